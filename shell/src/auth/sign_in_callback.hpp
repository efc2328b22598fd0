#pragma once
// The end of a browser sign-in: the orbeline://auth/callback link turned into a saved session, an
// active profile and an auth-changed event.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/session_store.hpp"
#include "auth/sign_in.hpp"
#include "lib/dispatch.hpp"

namespace orbeline {

// A link of our scheme as the URL parser reads it.
struct ParsedLink {
  std::string serialized;            // written back by the parser
  std::optional<std::string> query;  // raw, without the "?"
};
// Error: the parser's message.
std::expected<ParsedLink, std::string> parse_link(std::string_view link);

// The query's pairs as application/x-www-form-urlencoded, in order: "&"-separated (empty pieces
// skipped), split at the first "=", "+" as a space, percent escapes decoded, ill-formed UTF-8
// replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query);
// The same pairs as a map; the last of a repeated key wins.
using QueryMap = std::map<std::string, std::string>;
QueryMap parse_query_map(std::string_view query);

// The link's `code`. Errors: "parsing deep-link URL", "Cognito returned error: {value}" (an
// `error` pair wins wherever it stands), "deep-link URL had no `code` parameter".
std::expected<std::string, AuthError> extract_code(std::string_view link);

// The authorization-code grant at {cognito_domain}/oauth2/token (15 s). Errors: "posting to
// /oauth2/token" (with the transport's text), "token exchange returned {status}: {body}",
// "parsing /oauth2/token response" (with the reader's text).
std::expected<TokenResponse, AuthError> exchange_code(const AuthConfig& config, std::string_view code,
                                                      std::string_view verifier);

// A session of directly delivered tokens, expiring `expires_in` seconds from now; the error is
// the ID-token reader's.
std::expected<StoredSession, AuthError> session_from_tokens(std::string access_token, std::string id_token,
                                                            std::optional<std::string> refresh_token,
                                                            std::uint64_t expires_in);

// Lifetime of directly delivered tokens: an optional "+" and decimal digits that fit 64 bits;
// anything else (absent included) is 3600.
std::uint64_t direct_lifetime(const std::optional<std::string>& value);

// Signs the user in from a callback link: tokens in the link (only while a sign-in started by
// this process is pending) or a code exchanged with the pending verifier; then the session is
// saved, the profile activated and migrated, and auth-changed emitted. Blocks; run it as a task.
std::expected<void, AuthError> handle_deep_link(const AppHandle& app, const std::string& link);

}  // namespace orbeline
