#pragma once
// For the exchange commands' tests: a hand-moved clock for the live caches, and a signed-in home
// whose in-process backend answers each path (the query ignored) with a scripted reply.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "exchanges/live_cache.hpp"
#include "support/sign_in_fixture.hpp"

namespace orbeline::testing {

// While it lives, the caches' clock stands still until advanced.
class ManualLiveClock {
 public:
  ManualLiveClock() {
    ms() = 1'000'000;
    override_live_clock_for_tests(&now);
  }
  ~ManualLiveClock() { override_live_clock_for_tests(nullptr); }
  ManualLiveClock(const ManualLiveClock&) = delete;
  ManualLiveClock& operator=(const ManualLiveClock&) = delete;

  void advance(std::chrono::milliseconds by) { ms() += by.count(); }
  static LiveClock::time_point now() { return LiveClock::time_point(std::chrono::milliseconds(ms().load())); }

 private:
  static std::atomic<std::int64_t>& ms() {
    static std::atomic<std::int64_t> value{0};
    return value;
  }
};

class LiveBackendTest : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    store(user_session(unix_now() + 3600));
    backend.set_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = replies_.find(req.path);
      if (it == replies_.end()) return answer_json(res, 404, R"({"error":"not found"})");
      answer_json(res, it->second.first, it->second.second);
    });
  }
  void TearDown() override {
    forget_live_account_data();
    SignInTest::TearDown();
  }

  // From now on `path` is answered with this status and body.
  void reply(const std::string& path, int status, const nlohmann::json& body) { reply_text(path, status, body.dump()); }
  void reply_text(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    replies_.insert_or_assign(path, std::make_pair(status, std::move(body)));
  }
  // The backend at a port where connections are refused.
  void unreachable_backend() {
    override_auth_config_for_tests(AuthConfig{service.url(), "client-1",
                                              "http://127.0.0.1:" + std::to_string(closed_port()), "https://site.example"});
  }
  std::size_t request_count() { return backend.requests().size(); }
  std::string last_target() {
    auto seen = backend.requests();
    return seen.empty() ? std::string("<none>") : seen.back().target;
  }

  ManualLiveClock clock;

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> replies_;
};

// A record as the page receives it.
template <class T>
std::string page_json(const T& value) {
  return nlohmann::ordered_json(value).dump();
}

}  // namespace orbeline::testing
