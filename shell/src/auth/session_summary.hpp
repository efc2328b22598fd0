#pragma once
// What crosses the bridge of the signed-in user (never the tokens), and the sign-in events.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session_store.hpp"

namespace orbeline {

inline constexpr std::string_view kAuthChangedEvent = "auth-changed";
inline constexpr std::string_view kAuthErrorEvent = "auth-error";

struct SessionSummary {
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> picture;
  std::uint64_t expires_at_unix = 0;
  std::int64_t expires_in_seconds = 0;  // at the moment it was built; <= 0 once expired
  bool operator==(const SessionSummary&) const = default;
};

// A snapshot at `now` (whole Unix seconds; a clock before 1970 counts as 0).
SessionSummary session_summary(const StoredSession& session,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// {email, name, picture, expires_at_unix, expires_in_seconds} in that order, null for absent values.
nlohmann::ordered_json summary_json(const SessionSummary& summary);

// `auth-changed`: the summary after a sign-in, null after sign-out.
nlohmann::ordered_json auth_changed_payload(const std::optional<SessionSummary>& summary);
// `auth-error`: the error's message as a JSON string.
nlohmann::ordered_json auth_error_payload(std::string_view message);

}  // namespace orbeline
