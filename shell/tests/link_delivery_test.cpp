#include "auth/link_delivery.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace orbeline;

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

TEST(LinkDelivery, EachLinkOfASecondStartIsHandledOnceAndFailuresReachThePage) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> handled, events;
  set_deep_link_handler([&](const AppHandle&, const std::string& link) -> std::expected<void, std::string> {
    std::lock_guard lock(m);
    handled.push_back(link);
    cv.notify_all();
    if (link.find("bad") != std::string::npos) return std::unexpected("parsing deep-link URL");
    return {};
  });
  AppHandle app;
  app.emit = [&](std::string_view event, const nlohmann::json& payload) {
    std::lock_guard lock(m);
    events.push_back(std::string(event) + " " + payload.dump());
    cv.notify_all();
  };
  on_second_instance(app, {"/usr/bin/orbeline-gui", "orbeline://auth/callback?code=1", "--flag", "x=orbeline://bad"}, "/");
  on_second_instance(app, {"/usr/bin/orbeline-gui"}, "/");  // no link: nothing to do
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return handled.size() == 2 && events.size() == 1; }));
  std::sort(handled.begin(), handled.end());
  EXPECT_EQ(handled, (std::vector<std::string>{"orbeline://auth/callback?code=1", "x=orbeline://bad"}));
  EXPECT_EQ(events, (std::vector<std::string>{"auth-error \"parsing deep-link URL\""}));
  set_deep_link_handler(nullptr);
}
