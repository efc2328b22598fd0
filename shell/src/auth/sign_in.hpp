#pragma once
// Browser sign-in with the hosted sign-in service: the endpoint configuration, PKCE (S256), the
// verifier kept for the callback, the page URLs, and the service's token endpoint with the readers
// of its answer and of an ID token.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/session_store.hpp"
#include "backend/http.hpp"
#include "lib/dispatch.hpp"

namespace orbeline {

inline constexpr std::string_view kRedirectUri = "orbeline://auth/callback";

// The endpoints, read from the environment on every call; nothing caches them.
struct AuthConfig {
  std::string cognito_domain;
  std::string client_id;
  std::string api_base;
  std::string site_base;
  bool operator==(const AuthConfig&) const = default;
};

// VORN_COGNITO_DOMAIN, VORN_COGNITO_CLIENT_ID, VORN_API_BASE, VORN_SITE_BASE, each used verbatim when
// set and UTF-8 (an empty value included); the deployment's defaults otherwise.
AuthConfig auth_config();
// The same rule over any variable lookup (nullptr: unset).
AuthConfig auth_config_from(const std::function<const char*(const char*)>& lookup);
// Test seam: while set, auth_config() returns this instead of reading the environment, which tests
// cannot change once threads run.
void override_auth_config_for_tests(std::optional<AuthConfig> config);

// An error's message and the causes under it, outermost first. The page is shown the message alone;
// a diagnostic line shows full().
struct AuthError {
  std::string message;
  std::vector<std::string> causes;
  std::string full() const;  // message and causes joined by ": "
};

struct PkcePair {
  std::string verifier;   // 43 base64url characters of 32 random bytes
  std::string challenge;  // base64url of SHA-256 of the verifier's text
};
PkcePair new_pkce_pair();

// The one verifier waiting for the sign-in callback; a new one replaces it.
void set_pending_verifier(std::string verifier);
std::optional<std::string> take_pending_verifier();

// {site_base}/login or /signup with desktop, client_id, redirect_uri, code_challenge and
// code_challenge_method appended to the query; the URL parser's message when it does not parse.
std::expected<std::string, std::string> login_url(const AuthConfig& config, std::string_view challenge);
std::expected<std::string, std::string> signup_url(const AuthConfig& config, std::string_view challenge);

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+", %XX otherwise.
std::string form_encode(std::string_view text);

// Commands: store a fresh verifier, then open the page in the system browser. Null on success;
// errors: the parser's message, "could not open browser: {e}".
std::expected<void, std::string> auth_sign_in(const AppHandle& app);
std::expected<void, std::string> auth_sign_up(const AppHandle& app);

// The token endpoint.
inline constexpr std::chrono::seconds kTokenRequestLimit{15};

// POSTs `form` (pairs in order) to {cognito_domain}/oauth2/token, without an Authorization header.
std::expected<HttpResponse, HttpError> post_token_form(const AuthConfig& config,
                                                       const std::vector<std::pair<std::string, std::string>>& form,
                                                       std::chrono::milliseconds timeout = kTokenRequestLimit);

struct TokenResponse {
  std::string access_token;
  std::string id_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;
};
// The strict reader: "missing field `{name}`", "duplicate field `{name}`", type faults.
std::expected<TokenResponse, std::string> parse_token_response(std::string_view body);

struct IdTokenClaims {
  std::string email;  // "(unknown)" when absent
  std::string sub;    // possibly empty
  std::optional<std::string> name;
  std::optional<std::string> picture;
};
// The payload's claims; the signature is not checked (the token comes straight from the service).
std::expected<IdTokenClaims, AuthError> id_token_claims(std::string_view id_token);

// Whole seconds since 1970; 0 for a clock set earlier.
std::uint64_t unix_now();

// A session of the tokens and the claims of their ID token, expiring `expires_in` seconds after
// `now`; a `sub` claim that is empty counts as none.
StoredSession session_from_claims(TokenResponse tokens, IdTokenClaims claims, std::uint64_t now);

}  // namespace orbeline
