/*
 * Checks how sign-in links reach the handler, either from the arguments of a second program start
 * or from the JSON payload of a deep-link event. The fixture installs a handler that records every
 * link and an emit function that records page events; both wake wait_for, which holds each test
 * until the expected counts are reached. Failed links must also show up as a page event and a log
 * line, and logged links must have their values hidden.
 */
#include "auth/link_delivery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace orbeline;

// Each query value becomes "…" while its name stays, and a fragment is dropped whole because a
// token can sit there. Text before the scheme, such as "--url=", is kept.
TEST(LinkDelivery, RedactedLinksKeepNamesNotValues) {
  struct Case {
    const char* link;
    const char* logged;
  } cases[] = {
      {"orbeline://auth/callback?code=SECRET&state=xyz", "orbeline://auth/callback?code=…&state=…"},
      {"orbeline://auth/callback#access_token=abc", "orbeline://auth/callback"},
      {"orbeline://auth/callback?error=access_denied#frag", "orbeline://auth/callback?error=…"},
      {"orbeline://auth/callback", "orbeline://auth/callback"},
      {"--url=orbeline://auth/callback?code=1", "--url=orbeline://auth/callback?code=…"},
  };
  for (auto& c : cases) EXPECT_EQ(redact_link(c.link), c.logged) << c.link;
}

namespace {

// Records the links handed to the handler and the events sent to the page. Links naming "bad"
// fail with a cause, as a failed token request does.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The link is recorded before the outcome is chosen, so a failing link counts as handled too.
    // The error carries a message and a separate list of causes, which the page and the log treat
    // differently.
    set_deep_link_handler([this](const AppHandle&, const std::string& link) -> std::expected<void, AuthError> {
      std::lock_guard lock(m);
      handled.push_back(link);
      cv.notify_all();
      if (link.find("bad") != std::string::npos) return std::unexpected(AuthError{"posting to /oauth2/token", {"refused"}});
      return {};
    });
    app.emit = [this](std::string_view event, const nlohmann::json& payload) {
      std::lock_guard lock(m);
      events.push_back(std::string(event) + " " + payload.dump());
      cv.notify_all();
    };
  }
  // The handler captures this fixture, so it must be removed before the fixture is destroyed.
  void TearDown() override { set_deep_link_handler(nullptr); }

  // Waits (bounded) for `links` handled links and `failures` events; the captured standard error.
  std::string wait_for(std::size_t links, std::size_t failures) {
    std::unique_lock lock(m);
    // Waits for exact counts, not minimums: one link too many fails the wait just as a missing one
    // does.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20),
                            [&] { return handled.size() == links && events.size() == failures; }));
    // Lets go of the mutex first, so a callback still waiting for it is not held up while the
    // output is collected.
    lock.unlock();
    return ::testing::internal::GetCapturedStderr();
  }

  // Guards handled and events, which the callbacks fill while the test waits on cv.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> handled, events;
  AppHandle app;
};

}  // namespace

TEST_F(Delivery, EachLinkOfASecondStartIsHandledOnceAndFailuresReachThePage) {
  ::testing::internal::CaptureStderr();
  on_second_instance(app, {"/usr/bin/orbeline-gui", "orbeline://auth/callback?code=1", "--flag", "x=orbeline://bad"}, "/");
  on_second_instance(app, {"/usr/bin/orbeline-gui"}, "/");  // no link: nothing to do
  const std::string log = wait_for(2, 1);
  // Sorted because the order in which the links are handled is not part of the check.
  std::sort(handled.begin(), handled.end());
  EXPECT_EQ(handled, (std::vector<std::string>{"orbeline://auth/callback?code=1", "x=orbeline://bad"}));
  // The page gets the message; the log the causes too.
  EXPECT_EQ(events, (std::vector<std::string>{"auth-error \"posting to /oauth2/token\""}));
  EXPECT_THAT(log, ::testing::HasSubstr("[auth] deep-link failed: posting to /oauth2/token: refused\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("[auth] single-instance forwarded deep-link: orbeline://auth/callback?code=…\n"));
}

TEST_F(Delivery, AnEventPayloadIsTakenWholeOrNotAtAll) {
  // One bad element, a non-URL or a number, rejects the whole payload, good links included.
  // Accepted links arrive normalized: the scheme in lower case, "a/.." resolved, and a slash after
  // a bare host.
  struct Case {
    const char* payload;
    std::vector<std::string> links;
  } cases[] = {
      {R"(["orbeline://auth/callback?code=1"])", {"orbeline://auth/callback?code=1"}},
      {R"(["ORBELINE://auth/a/../callback?code=2", "orbeline://auth"])", {"orbeline://auth/", "orbeline://auth/callback?code=2"}},
      {R"("orbeline://auth/callback?code=3")", {}},
      {R"(["orbeline://auth/callback?code=4", "not a url"])", {}},
      {R"(["orbeline://auth/callback?code=5", 5])", {}},
      {"[", {}},
  };
  // handled is not emptied between cases, so the wait needs the running total: 1 after the first
  // case, 3 after the second, and still 3 after the rejected ones.
  std::size_t total = 0;
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    on_deep_link_event(app, c.payload);
    total += c.links.size();
    const std::string log = wait_for(total, 0);
    // The "forwarded" line belongs to links from a second start; a link from an event must not be
    // logged that way.
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("forwarded"))) << c.payload;
    // The newest entries belong to this case, and are sorted in a copy to match the expected
    // lists, which are written in sorted order.
    std::vector<std::string> got(handled.end() - static_cast<long>(c.links.size()), handled.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.links) << c.payload;
  }
}
