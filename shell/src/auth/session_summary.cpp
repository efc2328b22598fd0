/*
 * Turns a stored session into the token-free JSON that the page receives, with the remaining
 * lifetime worked out once from the given clock reading.
 */
#include "auth/session_summary.hpp"

#include <algorithm>
#include <limits>

namespace orbeline {

SessionSummary session_summary(const StoredSession& session, std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto now_unix = static_cast<std::uint64_t>(secs > 0 ? secs : 0);
  // Saturate rather than wrap for expiry times beyond the signed range.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The larger value is always the one subtracted from, since unsigned subtraction would wrap. An
  // expiry of 1000 gives 60 at 940, 0 at 1000 and -30 at 1030.
  std::int64_t expires_in = session.expires_at_unix >= now_unix
                                ? static_cast<std::int64_t>(std::min(session.expires_at_unix - now_unix, kMax))
                                : -static_cast<std::int64_t>(std::min(now_unix - session.expires_at_unix, kMax));
  return {session.email, session.name, session.picture, session.expires_at_unix, expires_in};
}

nlohmann::ordered_json summary_json(const SessionSummary& s) {
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json j;
  j["email"] = s.email;
  j["name"] = opt(s.name);
  j["picture"] = opt(s.picture);
  j["expires_at_unix"] = s.expires_at_unix;
  j["expires_in_seconds"] = s.expires_in_seconds;
  return j;
}

nlohmann::ordered_json auth_changed_payload(const std::optional<SessionSummary>& summary) {
  return summary ? summary_json(*summary) : nlohmann::ordered_json(nullptr);
}

// The string becomes a JSON string value and is not parsed, so a message that looks like JSON
// stays text.
nlohmann::ordered_json auth_error_payload(std::string_view message) { return std::string(message); }

}  // namespace orbeline
