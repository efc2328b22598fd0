#pragma once
// The signed-in user's session on disk: session.dpapi (protected), the older plain session.json
// (migrated once), and .gateway-token (the access token for the local agent server). A stored
// session that cannot be read, unprotected or parsed is deleted and counts as signed out.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include "lib/text_utils.hpp"

namespace orbeline {

struct StoredSession {
  std::string access_token;
  std::string id_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_at_unix = 0;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> picture;
  std::optional<std::string> sub;
  bool operator==(const StoredSession&) const = default;
};

// Compact JSON, keys in field order, absent fields as null, UTF-8 unescaped.
std::string session_json(const StoredSession& session);

// The strict reader: required fields typed exactly, no key twice, nothing after the object,
// unknown keys skipped. The error is the reader's message.
std::expected<StoredSession, std::string> parse_session_json(std::string_view text);

// <home>/.orbeline/session.dpapi; relative (.orbeline/...) when the system reports no home.
std::filesystem::path session_file_path();
// <home>/.orbeline/.gateway-token, built the same way.
std::filesystem::path gateway_token_path();

// The stored session, or none when signed out. Every fault of the stored files ends in none after
// an "[auth]" line on standard error; the error branch is kept for callers but never taken.
std::expected<std::optional<StoredSession>, std::string> keyring_load();

// Writes .gateway-token first (whatever follows), then replaces session.dpapi whole.
// Errors: the folder's system error, "DPAPI encrypt failed: {error}", "writing DPAPI session file".
std::expected<void, std::string> keyring_save(const StoredSession& session);

// Removes session.dpapi (nothing else). Error: "removing session file".
std::expected<void, std::string> keyring_clear();

// Replaces .gateway-token with `access_token`. Failures are logged, never returned.
void write_gateway_token(std::string_view access_token);

// Whether `text` is well-formed UTF-8.


}  // namespace orbeline
