// Renewal of the access token against an in-process fake sign-in service, and how renewals meet
// sign-ins and sign-outs.
#include "auth/session_refresh.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "auth/session_commands.hpp"
#include "support/sign_in_fixture.hpp"

using namespace orbeline;
using orbeline::testing::read_text;
using orbeline::testing::renewal_answer;
using orbeline::testing::SignInTest;
using orbeline::testing::user_session;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Two ways into the code under test. refresh() renews a session handed to it and leaves the store
// out of it, while ensure() starts from whatever session is stored, so tests using it call store()
// first.
class SessionRefresh : public SignInTest {
 protected:
  // An empty limit means the caller sets no deadline. The result is the renewed session or an
  // error with a kind, which callers branch on, and a message with causes.
  std::expected<StoredSession, RefreshError> refresh(const StoredSession& s,
                                                     std::optional<std::chrono::steady_clock::time_point> limit = {}) {
    return refresh_session(s, auth_config(), limit);
  }
  // Swallows what the call prints on standard error. The capture is global to the process, so the
  // tests that run a renewal on a second thread call ensure_fresh_session() directly.
  std::expected<StoredSession, std::string> ensure() {
    ::testing::internal::CaptureStderr();
    auto r = ensure_fresh_session();
    ::testing::internal::GetCapturedStderr();
    return r;
  }
};

}  // namespace

TEST_F(SessionRefresh, TheRefreshRequestAndTheRenewedSession) {
  answer_tokens(200, renewal_answer(/*with_refresh_token=*/false, 600));
  // Taken before the request. The expiry is the clock at renewal plus 600, and the clock may tick
  // during the call, so it is checked to lie between this value plus 600 and the time afterwards
  // plus 600.
  const auto before = unix_now();
  auto renewed = refresh(user_session(1));
  ASSERT_TRUE(renewed) << renewed.error().error.full();

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/oauth2/token");
  // The client is named in the form body, which is why no Authorization header is expected below.
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token&client_id=client-1&refresh_token=rt-SECRET-old");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].header("Authorization"), "<absent>");

  EXPECT_EQ(renewed->access_token, "at-SECRET-new");
  EXPECT_EQ(renewed->refresh_token, "rt-SECRET-old") << "kept when the answer has none";
  EXPECT_GE(renewed->expires_at_unix, before + 600);
  EXPECT_LE(renewed->expires_at_unix, unix_now() + 600);
  // The identity is the new ID token's alone.
  EXPECT_EQ(renewed->email, "ada@example.com");
  EXPECT_EQ(renewed->name, "Ada");
  EXPECT_EQ(renewed->picture, std::nullopt);
  EXPECT_EQ(renewed->sub, std::nullopt) << "an empty sub claim";

  // The same old session again, but now the answer carries a refresh token, which must replace the
  // stored one instead of being ignored.
  answer_tokens(200, renewal_answer(true));
  EXPECT_EQ(refresh(user_session(1))->refresh_token, "rt-SECRET-new");
}

TEST_F(SessionRefresh, Failures) {
  // Without a refresh token the renewal fails before anything is sent, hence the empty request
  // list.
  auto no_token = refresh(user_session(1, std::nullopt));
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().kind, RefreshFailure::no_refresh_token);
  EXPECT_EQ(no_token.error().error.message, "no refresh token available");
  EXPECT_TRUE(service.requests().empty());

  // The kind separates an answer that refuses the grant (400, 401) from one that says nothing
  // about it: 503, 429, or a 200 whose body cannot be used. The message carries status, reason and
  // body. A byte that is not UTF-8, such as \xff, appears in it as the replacement character EF BF
  // BD.
  struct Case {
    int status;
    std::string body;
    RefreshFailure kind;
    std::string message;
  } cases[] = {
      {400, R"({"error":"invalid_grant"})", RefreshFailure::rejected,
       R"(token refresh returned 400 Bad Request: {"error":"invalid_grant"})"},
      {401, R"({"error":"invalid_client"})", RefreshFailure::rejected,
       R"(token refresh returned 401 Unauthorized: {"error":"invalid_client"})"},
      {503, "busy \xff", RefreshFailure::unavailable, "token refresh returned 503 Service Unavailable: busy \xEF\xBF\xBD"},
      {429, "", RefreshFailure::unavailable, "token refresh returned 429 Too Many Requests: "},
      {200, "<html>", RefreshFailure::unavailable, "parsing refresh response"},
      {200, R"({"access_token":"a","id_token":"x.y","expires_in":1})", RefreshFailure::unavailable,
       "malformed id_token (expected 3 segments)"},
  };
  for (const auto& c : cases) {
    answer_tokens(c.status, c.body);
    auto r = refresh(user_session(1));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind, c.kind) << c.body;
    EXPECT_EQ(r.error().error.message, c.message);
  }
  // full() joins the message and its cause with a colon, so the missing field shows here, while
  // message alone would read "parsing refresh response".
  answer_tokens(200, R"({"access_token":"a","expires_in":1})");
  EXPECT_EQ(refresh(user_session(1)).error().error.full(), "parsing refresh response: missing field `id_token`");

  // No answer at all counts as unavailable, not rejected. The message names the path, and the
  // transport's reason is kept apart as the single cause.
  unreachable_service();
  auto refused = refresh(user_session(1));
  EXPECT_EQ(refused.error().kind, RefreshFailure::unavailable);
  EXPECT_EQ(refused.error().error.message, "posting refresh_token to /oauth2/token");
  EXPECT_EQ(refused.error().error.causes.size(), 1u);
}

TEST_F(SessionRefresh, ALimitAbandonsTheRequest) {
  // The fake service takes the request but holds back its answer, so the limit is what ends the
  // call.
  service.hold();
  // Long enough for a busy machine to send the request before the limit, which the test checks.
  auto r = refresh(user_session(1), std::chrono::steady_clock::now() + std::chrono::milliseconds(1500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RefreshFailure::limit_expired);
  EXPECT_TRUE(service.wait_for_requests(1));
}

TEST_F(SessionRefresh, EnsureFreshSession) {
  EXPECT_EQ(ensure().error(), "not signed in");
  EXPECT_TRUE(service.requests().empty());

  // Not expired: returned as stored, nothing sent.
  store(user_session(unix_now() + 100));
  EXPECT_EQ(ensure()->access_token, "at-SECRET-old");
  EXPECT_TRUE(service.requests().empty());

  // Expiring this very second counts as expired: renewed and saved.
  EXPECT_TRUE(session_expired(user_session(500), 500));
  EXPECT_FALSE(session_expired(user_session(501), 500));
  // By the time ensure() reads the clock it may be a second later, and the session is expired
  // either way.
  store(user_session(unix_now()));
  answer_tokens(200, renewal_answer());
  EXPECT_EQ(ensure()->access_token, "at-SECRET-new");
  EXPECT_EQ(stored()->access_token, "at-SECRET-new");
  // Saving a renewed session also rewrites the plain token file, so its readers get the new access
  // token.
  EXPECT_EQ(read_text(home.root() / ".gateway-token"), "at-SECRET-new");

  // A failed renewal leaves the stored session as it was, and the next call tries again.
  store(user_session(unix_now() - 1));
  // The raw file is compared later, so a change to any part of the stored record would show.
  const std::string file = read_text(session_file());
  answer_tokens(400, R"({"error":"invalid_grant"})");
  EXPECT_EQ(ensure().error(), "session expired. Please sign in again.");
  EXPECT_EQ(ensure().error(), "session expired. Please sign in again.");
  EXPECT_EQ(read_text(session_file()), file);
  store(user_session(unix_now() - 1, std::nullopt));
  EXPECT_EQ(ensure().error(), "session expired. Please sign in again.");
  // One request for the successful renewal and one for each of the two rejected ones. The session
  // without a refresh token adds none.
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(SessionRefresh, ARenewalThatEndsAfterSignOutDoesNotBringTheSessionBack) {
  // Expired by one second, so the call has to go to the service.
  store(user_session(unix_now() - 1));
  answer_tokens(200, renewal_answer());
  service.hold();
  // Standard error is captured by neither side: capturing is not for two threads at once.
  auto pending = std::async(std::launch::async, [] { return ensure_fresh_session(); });
  // Waiting until the request has arrived puts the sign-out in the middle of the renewal. Signing
  // out earlier would end the call before it sent anything.
  ASSERT_TRUE(service.wait_for_requests(1));
  ASSERT_TRUE(auth_sign_out(AppHandle{}));
  service.release();

  // The service did answer with good tokens, but the renewal must find that its session is gone
  // and drop them, writing no file.
  EXPECT_EQ(pending.get().error(), "not signed in");
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  EXPECT_FALSE(stored());
}

TEST_F(SessionRefresh, ARenewalThatEndsAfterANewSignInKeepsTheNewUser) {
  store(user_session(unix_now() - 1));
  answer_tokens(200, renewal_answer());
  service.hold();
  auto pending = std::async(std::launch::async, [] { return ensure_fresh_session(); });
  ASSERT_TRUE(service.wait_for_requests(1));

  // Valid for another hour, so once the renewal notices the new session it can return it without
  // renewing again.
  StoredSession bob{"at-bob", "it-bob", "rt-bob", unix_now() + 3600, "bob@example.com", {}, {}, "sub-bob"};
  ASSERT_TRUE(save_signed_in_session(bob));
  service.release();

  auto result = pending.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->email, "bob@example.com") << "the request goes out for the user signed in now";
  // The whole record is compared, so tokens from the first user's late answer cannot have slipped
  // into the new user's session.
  EXPECT_EQ(stored(), bob);
}
