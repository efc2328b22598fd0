// auth_session and auth_sign_out against an in-process fake sign-in service.
#include "auth/session_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "auth/profiles.hpp"
#include "auth/session_refresh.hpp"
#include "support/sign_in_fixture.hpp"

using namespace orbeline;
using orbeline::testing::read_text;
using orbeline::testing::renewal_answer;
using orbeline::testing::SignInTest;
using orbeline::testing::user_session;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

namespace {

// Collects the events a command emits. The handle's callback keeps a pointer to this object, so
// the object must outlive each handle made from it. The lock is there because a command may emit
// from another thread, as in the test that runs auth_session through std::async.
struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> seen;
  AppHandle app() {
    AppHandle a;
    a.emit = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::string(event), payload);
    };
    return a;
  }
};

// A command's result with what it wrote to standard error.
// Lines are matched as parts of what was captured: a task of an earlier test may still be writing.
template <class R>
struct Printed {
  R result;
  std::string lines;
};

class SessionCommands : public SignInTest {
 protected:
  // The braces evaluate from left to right, and auth_session has returned before the capture ends,
  // so `lines` has all that the command printed itself.
  Printed<nlohmann::ordered_json> session_now() {
    ::testing::internal::CaptureStderr();
    auto r = auth_session(events.app());
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
  }
  Events events;
};

}  // namespace

TEST_F(SessionCommands, NoSessionAndAValidOne) {
  auto none = session_now();
  EXPECT_TRUE(none.result.is_null());
  EXPECT_THAT(none.lines, HasSubstr("[auth_session] called\n[auth_session] no session found\n"));

  // A session with 100 seconds left still counts as valid. The remaining time is checked as a
  // range because the clock moves between storing and asking.
  const auto expires = unix_now() + 100;
  store(user_session(expires));
  auto valid = session_now();
  EXPECT_EQ(valid.result["email"], "ana@example.com");
  EXPECT_EQ(valid.result["expires_at_unix"], expires);
  EXPECT_GT(valid.result["expires_in_seconds"].get<std::int64_t>(), 0);
  EXPECT_LE(valid.result["expires_in_seconds"].get<std::int64_t>(), 100);
  EXPECT_THAT(valid.lines,
              HasSubstr("[auth_session] called\n[auth_session] session loaded, expired=false\n[auth_session] returning valid session\n"));
  // Neither a missing session nor a valid one may cost a request to the sign-in service.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(events.seen.empty());
}

TEST_F(SessionCommands, AnExpiredSessionIsRenewedAndSaved) {
  store(user_session(unix_now() - 10));
  answer_tokens(200, renewal_answer());
  auto r = session_now();
  // The stored session belongs to ana and the renewal answer names ada, so the summary must be
  // built from the answer.
  EXPECT_EQ(r.result["email"], "ada@example.com");
  EXPECT_GT(r.result["expires_in_seconds"].get<std::int64_t>(), 3500);
  EXPECT_THAT(r.lines, ::testing::StartsWith("[auth_session] called\n[auth_session] session loaded, expired=true\n"));
  EXPECT_EQ(stored()->access_token, "at-SECRET-new");
  EXPECT_TRUE(events.seen.empty()) << "a renewal sends no event";
}

// Only the sign-in service's refusal, or a session with nothing to renew with, signs the user out;
// a fault on the way keeps the session and answers with its stale summary.
TEST_F(SessionCommands, WhichFailedRenewalsSignTheUserOut) {
  // In the row with status 200 and no refresh token the service would renew, yet the user is
  // signed out, because there is nothing to send. 429 is on the side of the faults although it is
  // a 4xx status like 400 and 401.
  struct Case {
    std::optional<int> status;  // none: the service cannot be reached
    bool has_refresh_token;
    bool signs_out;
  } cases[] = {
      {400, true, true}, {401, true, true}, {200, false, true},  {500, true, false},
      {503, true, false}, {429, true, false}, {std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status ? std::to_string(*c.status) : "unreachable");
    store(user_session(unix_now() - 10, c.has_refresh_token ? std::optional<std::string>("rt-SECRET-old") : std::nullopt));
    // Kept to show later that a failed renewal leaves the file unchanged to the byte.
    const std::string file = read_text(session_file());
    if (c.status) {
      answer_tokens(*c.status, *c.status == 200 ? renewal_answer() : R"({"error":"invalid_grant"})");
    } else {
      unreachable_service();
    }
    auto r = session_now();
    if (c.signs_out) {
      EXPECT_TRUE(r.result.is_null());
      EXPECT_FALSE(std::filesystem::exists(session_file()));
    } else {
      EXPECT_EQ(r.result["email"], "ana@example.com");
      // The session ended 10 seconds before it was stored, so a stale summary shows -10 or less,
      // not a value cut off at zero.
      EXPECT_LE(r.result["expires_in_seconds"].get<std::int64_t>(), -10);
      EXPECT_EQ(read_text(session_file()), file);
      EXPECT_THAT(r.lines, HasSubstr("[auth] token refresh failed — loading with stale session\n"));
    }
    // gtest runs SetUp once per test, so it is called by hand here to give the next row a fresh
    // start, also after the row with the unreachable service.
    SetUp();
  }
  EXPECT_TRUE(events.seen.empty());
}

TEST_F(SessionCommands, AStalledServiceGivesTheStaleSummaryAfterTheLimit) {
  store(user_session(unix_now() - 10));
  const std::string file = read_text(session_file());
  // The service keeps the request open until release(), which comes after the command has
  // returned, so nothing but the command's own time limit can end the wait.
  service.hold();
  auto r = session_now();
  service.release();
  EXPECT_EQ(r.result["email"], "ana@example.com");
  EXPECT_LE(r.result["expires_in_seconds"].get<std::int64_t>(), -10);
  EXPECT_THAT(r.lines, HasSubstr("[auth] token refresh timed out — loading with stale session\n"));
  EXPECT_EQ(read_text(session_file()), file);
}

TEST_F(SessionCommands, SignOutDuringARenewalWins) {
  store(user_session(unix_now() - 10));
  answer_tokens(200, renewal_answer());
  service.hold();
  // Standard error is captured by neither side: capturing is not for two threads at once.
  auto pending = std::async(std::launch::async, [&] { return auth_session(events.app()); });
  // The sign-out must fall in the middle of the renewal, so it waits until the request has arrived
  // while the answer is still held back.
  ASSERT_TRUE(service.wait_for_requests(1));
  ASSERT_TRUE(auth_sign_out(events.app()));
  service.release();
  // The good answer comes in after the sign-out, and it must be neither returned nor saved:
  // writing it would sign the user in again.
  EXPECT_TRUE(pending.get().is_null()) << "the page is not told of a session that is gone";
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(SessionCommands, SignOut) {
  store(user_session(unix_now() + 100));
  set_active_profile(home.root() / "profiles" / "sub-ana");
  // The second round finds no session file and no active profile. It must still succeed, print the
  // same line and send its event, which makes the two events counted below.
  for (int i = 0; i < 2; ++i) {
    ::testing::internal::CaptureStderr();
    auto r = auth_sign_out(events.app());
    const auto lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(lines, HasSubstr("[profile] deactivated on sign-out\n"));
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    EXPECT_FALSE(active_profile());
  }
  ASSERT_EQ(events.seen.size(), 2u);
  for (const auto& [event, payload] : events.seen) {
    EXPECT_EQ(event, "auth-changed");
    EXPECT_TRUE(payload.is_null());
  }
  // A default AppHandle has no emit function set, and calling an empty std::function would throw.
  EXPECT_TRUE(auth_sign_out(AppHandle{})) << "no event facility is no failure";
}

TEST_F(SessionCommands, SignOutThatCannotRemoveTheFileChangesNothing) {
  // A folder in the session file's place cannot be removed as a file, not even by root.
  std::filesystem::create_directories(session_file() / "x");
  set_active_profile(home.root() / "profiles" / "sub-ana");
  ::testing::internal::CaptureStderr();
  auto r = auth_sign_out(events.app());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error(), "removing session file");
  // The profile is still active and no event went out, so the file has to be removed first and the
  // other steps may follow only when that worked.
  EXPECT_TRUE(active_profile());
  EXPECT_TRUE(events.seen.empty());
}

// Runs the three ways a renewal can end: renewed, failed with the session kept, and refused. The
// tokens contain the word SECRET, and both error answers echo the old refresh token, so printing
// the body of an answer would be caught as well.
TEST_F(SessionCommands, NoTokenReachesTheLines) {
  std::string lines;
  answer_tokens(200, renewal_answer());
  store(user_session(unix_now() - 10));
  lines += session_now().lines;
  // The first call saved a renewed session, so an expired one must be stored again to cause
  // another request. After the 503 this is not needed, because the expired session stays in place.
  store(user_session(unix_now() - 10));
  answer_tokens(503, R"({"echo":"rt-SECRET-old"})");
  lines += session_now().lines;
  answer_tokens(400, R"({"error":"invalid_grant","echo":"rt-SECRET-old"})");
  lines += session_now().lines;
  EXPECT_THAT(lines, Not(HasSubstr("SECRET")));
  // Without this check the one above would also pass if nothing had been captured.
  EXPECT_THAT(lines, HasSubstr("[auth_session] called"));
}
