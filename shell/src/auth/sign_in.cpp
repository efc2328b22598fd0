/*
 * Builds the browser address that begins a PKCE sign-in or sign-up, and turns the token service's
 * answers into a session. start_browser_flow makes a fresh pair, keeps the verifier in memory and
 * puts only the challenge in the URL; take_pending_verifier hands the verifier over later. A token
 * answer passes through post_token_form, parse_token_response, id_token_claims and
 * session_from_claims in that order, as refresh_session shows. The config override and the pending
 * verifier are shared state, each under its own mutex.
 */
#include "auth/sign_in.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context/deployment.hpp"
#include "lib/strict_json.hpp"
#include "lib/text_utils.hpp"

namespace orbeline {
namespace {

std::mutex g_config_mutex;
std::optional<AuthConfig> g_config_override;  // guarded by g_config_mutex

std::mutex g_verifier_mutex;
std::optional<std::string> g_verifier;  // guarded by g_verifier_mutex

std::string base64url(const unsigned char* bytes, std::size_t size) {
  // The encoded length counts the NUL that sodium_bin2base64 writes: 32 bytes need 44, and 43
  // characters remain after the resize.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Decoded data is never longer than its base64 text, so a buffer of the input's size is enough.
// With no end pointer passed, libsodium fails on trailing characters it cannot decode instead of
// stopping there.
std::optional<std::string> base64_decode(std::string_view text, int variant) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &size, nullptr, variant) != 0)
    return std::nullopt;
  out.resize(size);
  return out;
}

// Affects only which error page_url reports: text without a leading scheme gets the "relative URL"
// message, anything else libcurl's own.
bool has_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::expected<std::string, std::string> page_url(const AuthConfig& config, std::string_view page,
                                                 std::string_view challenge) {
  const std::string text = config.site_base + std::string(page);
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(has_scheme(text) ? std::string(curl_url_strerror(rc)) : "relative URL without a base");
  char* out = nullptr;
  if (auto rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  std::string url(out);
  curl_free(out);
  // The pairs go after any query the page URL has and before its fragment. Appended by hand:
  // libcurl would rewrite the escapes in lower case.
  std::string fragment;
  // libcurl returns an error when there is no fragment, which leaves the string empty. Otherwise
  // the fragment is the tail of the URL, so cutting its length plus the '#' off the end removes
  // exactly that part.
  if (char* f = nullptr; curl_url_get(u.get(), CURLUPART_FRAGMENT, &f, 0) == CURLUE_OK && f) {
    fragment = "#" + std::string(f);
    curl_free(f);
    url.erase(url.size() - fragment.size());
  }
  // A URL ending in /login gets "?", one ending in /login?a=1 gets "&", and one that already ends
  // in "?" gets nothing. With /login?a=1#top the result ends in /login?a=1&desktop=1, the other
  // pairs, then #top.
  const char* joint = url.find('?') == std::string::npos ? "?" : url.ends_with('?') ? "" : "&";
  return fmt::format("{}{}desktop=1&client_id={}&redirect_uri={}&code_challenge={}&code_challenge_method=S256{}", url,
                     joint, form_encode(config.client_id), form_encode(kRedirectUri), form_encode(challenge), fragment);
}

std::expected<void, std::string> start_browser_flow(const AppHandle& app, std::string_view page) {
  const AuthConfig config = auth_config();
  const PkcePair pair = new_pkce_pair();
  // Kept before anything can fail, so a failed open still leaves this attempt's verifier.
  set_pending_verifier(pair.verifier);
  auto url = page_url(config, page, pair.challenge);
  if (!url) return std::unexpected(url.error());
  if (!app.open_url) return std::unexpected(std::string("could not open browser: no browser opener"));
  if (auto opened = app.open_url(*url); !opened) return std::unexpected("could not open browser: " + opened.error());
  return {};
}

// A missing claim, a claim of another type and a payload that is not an object all read as absent,
// so odd claims do not fail the whole token.
std::optional<std::string> string_member(const nlohmann::json& claims, const char* key) {
  if (!claims.is_object()) return std::nullopt;
  auto it = claims.find(key);
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

AuthConfig auth_config_from(const std::function<const char*(const char*)>& lookup) {
  AuthConfig c{std::string(kDefaultCognitoDomain), std::string(kDefaultCognitoClientId), std::string(kDefaultApiBase),
               std::string(kDefaultSiteBase)};
  // An unset variable or one that is not UTF-8 leaves the default in place. The value is copied
  // into the field at once, so the looked-up pointer is not kept.
  auto read = [&](const char* name, std::string& field) {
    if (const char* v = lookup(name); v && is_valid_utf8(v)) field = v;
  };
  read("VORN_COGNITO_DOMAIN", c.cognito_domain);
  read("VORN_COGNITO_CLIENT_ID", c.client_id);
  read("VORN_API_BASE", c.api_base);
  read("VORN_SITE_BASE", c.site_base);
  return c;
}

// The override wins and is copied out under the lock. Without one the environment is read anew on
// each call, so two calls may differ if it changes between them.
AuthConfig auth_config() {
  {
    std::lock_guard lock(g_config_mutex);
    if (g_config_override) return *g_config_override;
  }
  return auth_config_from([](const char* name) { return std::getenv(name); });
}

void override_auth_config_for_tests(std::optional<AuthConfig> config) {
  std::lock_guard lock(g_config_mutex);
  g_config_override = std::move(config);
}

// Joins the message and its causes from the outside in: "parsing refresh response" with one cause
// "x" gives "parsing refresh response: x".
std::string AuthError::full() const {
  std::string out = message;
  for (const auto& cause : causes) out += ": " + cause;
  return out;
}

PkcePair new_pkce_pair() {
  // sodium_init returns 1 when the library is already set up, so repeated calls are fine and only
  // a negative result is a failure.
  if (sodium_init() < 0) std::abort();  // no safe source of randomness: nothing sensible to go on with
  unsigned char random[32];
  randombytes_buf(random, sizeof random);
  PkcePair pair;
  pair.verifier = base64url(random, sizeof random);
  sodium_memzero(random, sizeof random);
  unsigned char digest[crypto_hash_sha256_BYTES];
  // S256 hashes the verifier's 43 ASCII characters, not the 32 random bytes behind them, because
  // the server only ever receives the text.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(pair.verifier.data()), pair.verifier.size());
  pair.challenge = base64url(digest, sizeof digest);
  return pair;
}

// Only one attempt is pending at a time: a new one zeroes and replaces the previous verifier,
// which can then no longer be taken.
void set_pending_verifier(std::string verifier) {
  std::lock_guard lock(g_verifier_mutex);
  if (g_verifier) sodium_memzero(g_verifier->data(), g_verifier->size());
  g_verifier = std::move(verifier);
}

std::optional<std::string> take_pending_verifier() {
  std::lock_guard lock(g_verifier_mutex);
  // Taking empties the slot under the same lock, so a verifier is handed out once and a second
  // call gets none until another flow starts.
  return std::exchange(g_verifier, std::nullopt);
}

std::string form_encode(std::string_view text) {
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values, and each byte must print
  // as two hex digits. "a b/é" in UTF-8 becomes "a+b%2F%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::expected<std::string, std::string> login_url(const AuthConfig& config, std::string_view challenge) {
  return page_url(config, "/login", challenge);
}

std::expected<std::string, std::string> signup_url(const AuthConfig& config, std::string_view challenge) {
  return page_url(config, "/signup", challenge);
}

std::expected<void, std::string> auth_sign_in(const AppHandle& app) { return start_browser_flow(app, "/login"); }

std::expected<void, std::string> auth_sign_up(const AppHandle& app) { return start_browser_flow(app, "/signup"); }

// An answer with an error status still comes back as a response, so the caller has to check the
// status before parsing the body, as refresh_session does.
std::expected<HttpResponse, HttpError> post_token_form(const AuthConfig& config,
                                                       const std::vector<std::pair<std::string, std::string>>& form,
                                                       std::chrono::milliseconds timeout) {
  std::string body;
  for (const auto& [key, value] : form) {
    if (!body.empty()) body += '&';
    body += form_encode(key) + '=' + form_encode(value);
  }
  HttpRequest request{"POST", config.cognito_domain + "/oauth2/token",
                      {"Content-Type: application/x-www-form-urlencoded"}, std::move(body), timeout};
  // The body was moved into the request, so the request's buffer is the one to clear, and only
  // after the send has finished with it.
  auto result = http_send(request);
  sodium_memzero(request.body->data(), request.body->size());  // it carried a code or a refresh token
  return result;
}

std::expected<TokenResponse, std::string> parse_token_response(std::string_view body) {
  auto parsed = parse_strict_object(body, "struct TokenResponse");
  if (!parsed) return std::unexpected(parsed.error());
  FieldReader read{*parsed, {}};
  // Braced initialisation reads the fields in order, as in parse_session_json. expires_in is a
  // lifetime counted from now; session_from_claims makes it a point in time.
  TokenResponse t{read.text("access_token"), read.text("id_token"), read.optional_text("refresh_token"),
                  read.unsigned_integer("expires_in")};
  if (!read.error.empty()) return std::unexpected(read.error);
  return t;
}

std::expected<IdTokenClaims, AuthError> id_token_claims(std::string_view id_token) {
  const auto first = id_token.find('.');
  // Exactly two dots are required. In "a.b.c" they stand at 1 and 3, so the payload is the one
  // character from position 2; a missing second dot or a third one is refused.
  const auto second = first == std::string_view::npos ? first : id_token.find('.', first + 1);
  if (second == std::string_view::npos || id_token.find('.', second + 1) != std::string_view::npos)
    return std::unexpected(AuthError{"malformed id_token (expected 3 segments)", {}});
  const auto payload = id_token.substr(first + 1, second - first - 1);
  // The URL-safe alphabet is tried first, then the standard one with '+' and '/'. Both variants
  // refuse '=' padding.
  auto decoded = base64_decode(payload, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  if (!decoded) decoded = base64_decode(payload, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  if (!decoded) return std::unexpected(AuthError{"decoding id_token payload", {"invalid base64 (no padding allowed)"}});

  nlohmann::json claims;
  try {
    claims = nlohmann::json::parse(*decoded);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(AuthError{json_parse_error_text(e), {}});
  }
  IdTokenClaims out;
  // The session's email is a required field, so an absent claim gets a placeholder. An absent sub
  // is held as an empty string, which session_from_claims leaves out of the session.
  out.email = string_member(claims, "email").value_or("(unknown)");
  out.sub = string_member(claims, "sub").value_or("");
  out.picture = string_member(claims, "picture");
  out.name = string_member(claims, "name");
  if (!out.name) {
    // The joining space is trimmed when one part is missing: "Ana" alone gives "Ana ", then "Ana".
    // With neither part only the space is left, and the name stays absent.
    std::string joined = string_member(claims, "given_name").value_or("") + " " +
                         string_member(claims, "family_name").value_or("");
    const auto begin = joined.find_first_not_of(" \t\n\r\f\v");
    if (begin != std::string::npos) out.name = joined.substr(begin, joined.find_last_not_of(" \t\n\r\f\v") - begin + 1);
  }
  return out;
}

std::uint64_t unix_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A clock before 1970 gives 0; cast directly, the negative count would become a huge time and
  // make sessions look expired.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

StoredSession session_from_claims(TokenResponse tokens, IdTokenClaims claims, std::uint64_t now) {
  StoredSession s;
  s.access_token = std::move(tokens.access_token);
  s.id_token = std::move(tokens.id_token);
  s.refresh_token = std::move(tokens.refresh_token);
  // Saturates: a wrapped sum would put the expiry in the past.
  s.expires_at_unix = now + tokens.expires_in < now ? UINT64_MAX : now + tokens.expires_in;
  s.email = std::move(claims.email);
  s.name = std::move(claims.name);
  s.picture = std::move(claims.picture);
  if (!claims.sub.empty()) s.sub = std::move(claims.sub);
  return s;
}

}  // namespace orbeline
