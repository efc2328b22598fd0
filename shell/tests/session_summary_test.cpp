/*
 * Checks the part of a session that is passed on for display: the seconds left until expiry,
 * worked out against a given time, and the JSON forms sent with the two events.
 */
#include "auth/session_summary.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace orbeline;
using namespace std::chrono;

namespace {

StoredSession with_expiry(std::uint64_t expires_at) {
  return {"at", "it", "rt", expires_at, "ana@example.com", std::nullopt, std::nullopt, "sub"};
}

system_clock::time_point at_unix(std::int64_t secs) { return system_clock::time_point(seconds(secs)); }

}  // namespace

TEST(SessionSummary, ExpiresInIsASnapshotAgainstNow) {
  constexpr auto kMaxU = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMaxI = std::numeric_limits<std::int64_t>::max();
  // The result is the expiry minus now in whole seconds, negative once expired. Now is cut down to
  // the second, so 400.999 counts as 400 and leaves 600. An expiry too large for the signed result
  // is held at its maximum instead of wrapping to a negative number.
  struct Case {
    std::uint64_t expires_at;
    system_clock::time_point now;
    std::int64_t want;
  } cases[] = {
      {1000, at_unix(1010), -10},
      {1000, at_unix(1000), 0},
      {1000, at_unix(400) + milliseconds(999), 600},
      {1000, at_unix(-50), 1000},  // a clock before 1970 counts as 0
      {kMaxU, at_unix(0), kMaxI},
      {0, at_unix(5), -5},
  };
  for (auto& c : cases) EXPECT_EQ(session_summary(with_expiry(c.expires_at), c.now).expires_in_seconds, c.want) << c.expires_at;
}

TEST(SessionSummary, BridgeFormCarriesNoTokens) {
  auto bare = session_summary(with_expiry(1000), at_unix(1010));
  // The exact text is compared, so any extra field, such as a token or the sub, would fail the
  // test.
  EXPECT_EQ(summary_json(bare).dump(),
            R"({"email":"ana@example.com","name":null,"picture":null,"expires_at_unix":1000,"expires_in_seconds":-10})");

  auto full = with_expiry(2000);
  full.name = "Ana";
  full.picture = "https://example.com/a.png";
  EXPECT_EQ(auth_changed_payload(session_summary(full, at_unix(1000))).dump(),
            R"({"email":"ana@example.com","name":"Ana","picture":"https://example.com/a.png",)"
            R"("expires_at_unix":2000,"expires_in_seconds":1000})");
  // Signed out is sent as a JSON null, not as an empty object.
  EXPECT_EQ(auth_changed_payload(std::nullopt).dump(), "null");
  EXPECT_EQ(auth_error_payload("posting to /oauth2/token").dump(), R"("posting to /oauth2/token")");
  EXPECT_EQ(kAuthChangedEvent, "auth-changed");
  EXPECT_EQ(kAuthErrorEvent, "auth-error");
}
