// Push and pull runs against the fake backend program with its cloud copy of the paper state.
#include "sync/cycle.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "auth/profiles.hpp"
#include "auth/session_refresh.hpp"
#include "store/state_db.hpp"
#include "support/fake_backend_program.hpp"
#include "support/sign_in_fixture.hpp"
#include "support/state_db_fixture.hpp"
#include "sync/snapshot.hpp"
#include "sync/sync_meta.hpp"

using namespace orbeline;
using nlohmann::json;
using orbeline::testing::FakeBackendProgram;
using orbeline::testing::renewal_answer;
using orbeline::testing::StateDbTest;
using orbeline::testing::user_session;

namespace {

json route(const char* method, const char* path, json reply) {
  reply["method"] = method;
  reply["path"] = path;
  return reply;
}

class SyncCycle : public StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    ASSERT_FALSE(fake.url().empty()) << "the fake backend did not start";
    use_backend(fake.url());
    sign_in(user_session(unix_now() + 3600));
  }
  void TearDown() override {
    override_auth_config_for_tests(std::nullopt);
    StateDbTest::TearDown();
  }

  void use_backend(const std::string& api_base) {
    override_auth_config_for_tests(AuthConfig{fake.url(), "client-1", api_base, "https://site.example"});
  }
  // Stores the session and gives its profile a migrated state.db without balances.
  void sign_in(const StoredSession& s) {
    session = s;
    ::testing::internal::CaptureStderr();
    auto saved = save_signed_in_session(s);
    auto db = open_state_db_migrated();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(db) << db.error();
    exec("DELETE FROM balance; INSERT INTO balance (asset, amount, paper_mode) VALUES ('USD', 5000, 1);");
  }
  std::filesystem::path dir() const { return profile_dir(session); }
  void exec(const std::string& sql) const { exec_on(dir() / "state.db", sql); }
  // `n` paper fills with one stamp each from `first_ms`.
  void fills(int n, std::int64_t first_ms) const {
    exec(fmt::format("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < {0}) "
                     "INSERT INTO fills (exchange, symbol, side, qty, price, fee_usd, timestamp_ms) "
                     "SELECT 'paper', 'BTC', 'buy', 1, 100, 0, {1} + i FROM k;",
                     n, first_ms));
  }
  SyncMeta meta() const { return load_sync_meta(dir()); }

  struct Run {
    std::expected<void, SyncError> result;
    std::string err;  // what it wrote to standard error
  };
  static Run captured(std::expected<void, SyncError> (*run)()) {
    ::testing::internal::CaptureStderr();
    auto result = run();
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
  }
  static Run push() { return captured(&push_state); }
  static Run pull() { return captured(&pull_state); }
  std::size_t count(const char* method, const char* path) const { return fake.requests_to(method, path).size(); }

  FakeBackendProgram fake;
  StoredSession session;
};

}  // namespace

TEST_F(SyncCycle, TwoHundredFiftyFillsGoInThreeCyclesAndAnUnchangedAccountOnce) {
  fills(250, 1'000'000);
  for (int n : {100, 100, 50}) {
    auto run = push();
    ASSERT_TRUE(run.result) << run.result.error().full();
    EXPECT_EQ(run.err, fmt::format("[sync] pushed {} fills\n", n));
  }
  auto again = push();
  ASSERT_TRUE(again.result);
  EXPECT_EQ(again.err, "");

  auto uploads = fake.requests_to("POST", "/state/push-fills");
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[2]["body"]["fills"].size(), 50u);
  EXPECT_EQ(fake.cloud()["fills"].size(), 250u);
  EXPECT_EQ(count("PUT", "/state/account"), 1u) << "the account goes once while it does not change";
  const json& headers = uploads[0]["headers"];
  EXPECT_EQ(headers["authorization"], "Bearer at-SECRET-old");
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_FALSE(headers.contains("x-client"));

  const SyncMeta m = meta();
  EXPECT_EQ(m.last_fill_timestamp_ms, 1'000'249);
  EXPECT_EQ(m.last_fill_id, 250);
  EXPECT_EQ(m.cloud_version, 1) << "the fake answers the first accepted account with version 1";
  EXPECT_EQ(m.last_account_fingerprint, "USD:5000|");
  EXPECT_TRUE(m.last_push_at.ends_with("+00:00")) << m.last_push_at;
  EXPECT_FALSE(std::filesystem::exists(home.root() / "sync_meta.json")) << "the bookkeeping is the profile's";
}

TEST_F(SyncCycle, RefusedUploadsChangeNothingAndAreSentAgain) {
  fills(3, 100);
  fake.set_scenario({{"routes", {route("POST", "/state/push-fills", {{"status", 500}}),
                                 route("PUT", "/state/account", {{"status", 409}, {"body", {{"version", 9}}}})}}});
  auto refused = push();
  ASSERT_TRUE(refused.result) << "the run succeeds whatever the uploads answer";
  EXPECT_EQ(refused.err, "");
  EXPECT_EQ(meta(), (SyncMeta{0, meta().last_push_at, 0, "", 0}));

  fake.set_scenario(json::object());
  auto accepted = push();
  ASSERT_TRUE(accepted.result);
  EXPECT_EQ(accepted.err, "[sync] pushed 3 fills\n");
  auto uploads = fake.requests_to("POST", "/state/push-fills");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["body"], uploads[1]["body"]);
  EXPECT_EQ(count("PUT", "/state/account"), 2u);
}

TEST_F(SyncCycle, TheVersionComesOnlyFromAnIntegerInTheAnswer) {
  struct Case {
    const char* name;
    json reply;
    std::int64_t version;
  };
  const Case cases[] = {
      {"integer", {{"body", {{"version", 7}}}}, 7},
      {"text", {{"body", {{"version", "7"}}}}, 0},
      {"fraction", {{"body", {{"version", 7.5}}}}, 0},
      {"empty body", {{"status", 200}}, 0},
      {"not JSON", {{"body", "seven"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sync_meta_path(dir()));
    fake.set_scenario({{"routes", {route("PUT", "/state/account", c.reply)}}});
    ASSERT_TRUE(push().result);
    EXPECT_EQ(meta().cloud_version, c.version);
    EXPECT_EQ(meta().last_account_fingerprint, "USD:5000|") << "stored on every 2xx";
  }
  // The next account carries the version learnt.
  std::filesystem::remove(sync_meta_path(dir()));
  fake.set_scenario({{"routes", {route("PUT", "/state/account", {{"body", {{"version", 7}}}})}}});
  ASSERT_TRUE(push().result);
  exec("UPDATE balance SET amount = 4000;");
  ASSERT_TRUE(push().result);
  EXPECT_EQ(fake.requests_to("PUT", "/state/account").back()["body"]["version"], 7);
}

TEST_F(SyncCycle, APullMergesTheCloudAndRecordsItsVersion) {
  fake.set_scenario({{"cloud",
                      {{"version", 5},
                       {"account", {{"balance_amount", 777.5}}},
                       {"fills", {{{"id", 40}, {"exchange", "other"}, {"symbol", "ETH"}, {"side", "sell"}, {"qty", 2},
                                   {"price", 3}, {"timestamp_ms", 50}}}},
                       {"memories", {{{"cloud_id", "m1"}, {"content", "from the phone"}}}}}}});
  auto run = pull();
  ASSERT_TRUE(run.result) << run.result.error().full();
  EXPECT_EQ(run.err, "[sync] pull complete, cloud version=5\n");
  EXPECT_EQ(meta().cloud_version, 5);
  EXPECT_FALSE(meta().last_push_at.empty());
  EXPECT_EQ(rows_of(dir() / "state.db", "SELECT id, symbol FROM fills"), (std::vector<std::string>{"40|ETH"}));
  EXPECT_EQ(rows_of(dir() / "state.db", "SELECT amount FROM balance"), (std::vector<std::string>{"777.5"}));
  EXPECT_EQ(fake.requests_to("GET", "/state/pull")[0]["headers"]["authorization"], "Bearer at-SECRET-old");
}

TEST_F(SyncCycle, PullFailures) {
  struct Case {
    const char* name;
    json routes;
    bool unreachable;
    const char* message;
  };
  const Case cases[] = {
      {"refused", {route("GET", "/state/pull", {{"status", 401}, {"body", {{"error", "no"}}}})}, false,
       "pull returned 401 Unauthorized"},
      {"not JSON", {route("GET", "/state/pull", {{"body", "<html>"}})}, false, "error decoding response body"},
      {"empty", {route("GET", "/state/pull", {{"status", 200}})}, false, "error decoding response body"},
      {"no answer", json::array(), true, "GET /state/pull"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set_scenario({{"routes", c.routes}});
    if (c.unreachable) use_backend("http://127.0.0.1:" + std::to_string(orbeline::testing::closed_port()));
    auto command = sync_pull();
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), c.message) << "the command hands on the message alone";
    auto run = pull();
    ASSERT_FALSE(run.result);
    if (c.unreachable) {
      EXPECT_TRUE(run.result.error().full().starts_with("GET /state/pull: ")) << run.result.error().full();
    }
    EXPECT_EQ(meta(), SyncMeta{}) << "a failed run saves nothing";
    use_backend(fake.url());
  }
}

TEST_F(SyncCycle, SignedOutRunsDoNothing) {
  ASSERT_TRUE(clear_signed_out_session());
  EXPECT_EQ(sync_push(), std::unexpected(std::string("not signed in")));
  EXPECT_EQ(sync_pull(), std::unexpected(std::string("not signed in")));
  ::testing::internal::CaptureStderr();
  startup_pull();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(SyncCycle, AnExpiredSessionIsRenewedAndSavedFirst) {
  sign_in(user_session(unix_now()));  // expires this very second: counts as expired
  fake.set_scenario({{"routes", {route("POST", "/oauth2/token", {{"body", json::parse(renewal_answer())}})}}});
  EXPECT_EQ(sync_push(), (std::expected<std::string, std::string>("push complete")));
  EXPECT_EQ(fake.requests_to("PUT", "/state/account")[0]["headers"]["authorization"], "Bearer at-SECRET-new");
  auto stored = keyring_load();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->access_token, "at-SECRET-new");
}

TEST_F(SyncCycle, ARefreshSlowerThanFiveSecondsSkipsTheRun) {
  sign_in(user_session(1));
  fake.set_scenario({{"routes", {route("POST", "/oauth2/token", {{"hang", true}})}}});
  auto run = push();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().full(), kSyncRefreshFailed);
  EXPECT_EQ(count("PUT", "/state/account"), 0u);
  auto stored = keyring_load();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, session) << "the stored session is left as it was";
}

TEST_F(SyncCycle, ASignOutDuringARunIsNotUndone) {
  sign_in(user_session(1));
  fake.set_scenario({{"routes", {route("POST", "/oauth2/token", {{"held", true}, {"body", json::parse(renewal_answer())}})}}});
  auto running = std::async(std::launch::async, [] { return push_state(); });
  ASSERT_TRUE(fake.wait_for("POST", "/oauth2/token"));
  ASSERT_TRUE(clear_signed_out_session());
  fake.release();
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "not signed in");
  auto stored = keyring_load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::nullopt) << "the renewal did not bring the session back";
  EXPECT_EQ(count("PUT", "/state/account"), 0u);
}

TEST_F(SyncCycle, OverlappingStartupPullAndFirstTickNeverMoveTheCursorBack) {
  SyncMeta last;
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 20; ++round) {
    fills(7, 10'000 + round * 10);
    std::thread tick([] { (void)push_state(); });
    std::thread start([] { startup_pull(); });
    tick.join();
    start.join();
    const SyncMeta now = meta();
    EXPECT_EQ(now.last_fill_id, (round + 1) * 7) << "round " << round;
    EXPECT_GE(now.last_fill_timestamp_ms, last.last_fill_timestamp_ms);
    EXPECT_GE(now.cloud_version, last.cloud_version);
    last = now;
  }
  ::testing::internal::GetCapturedStderr();
  std::size_t sent = 0;
  for (auto& upload : fake.requests_to("POST", "/state/push-fills")) sent += upload["body"]["fills"].size();
  EXPECT_EQ(sent, 140u) << "no fill pushed twice";
}

TEST_F(SyncCycle, EachProfileKeepsItsOwnBookkeeping) {
  fills(5, 100);
  ASSERT_TRUE(push().result);
  EXPECT_TRUE(std::filesystem::exists(dir() / "sync_meta.json"));

  StoredSession bob = user_session(unix_now() + 3600);
  bob.sub = "sub-bob";
  bob.email = "bob@example.com";
  sign_in(bob);
  fills(2, 50);  // older than everything Ana pushed
  auto run = push();
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.err, "[sync] pushed 2 fills\n");
  EXPECT_EQ(meta().last_fill_id, 2);
  EXPECT_EQ(load_sync_meta(profile_dir(user_session(0))).last_fill_id, 5) << "Ana's record is untouched";
}

TEST_F(SyncCycle, TheLoopPushesThenPullsAndPrintsFailures) {
  fills(2, 100);
  fake.set_scenario({{"routes", {route("GET", "/state/pull", {{"status", 401}})}}});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  sync_loop_running() = true;
  ::testing::internal::CaptureStderr();
  run_sync_loop(stop, std::chrono::milliseconds(10));
  ASSERT_TRUE(fake.wait_for("GET", "/state/pull"));
  stop->store(true);
  // The loop ends at the first tick after the cycle in progress.
  for (int i = 0; i < 3000 && sync_loop_running(); ++i) ::usleep(10'000);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(sync_loop_running());
  EXPECT_NE(err.find("[sync] pushed 2 fills\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[sync] pull failed: pull returned 401 Unauthorized\n"), std::string::npos) << err;
  auto seen = fake.requests();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0]["path"], "/state/push-fills");
  EXPECT_EQ(seen[1]["path"], "/state/account");
}

TEST(SyncTimeText, RfcThreeThreeThreeNineWithTheOffsetWritten) {
  using namespace std::chrono;
  const sys_days day = 2026y / December / 14;
  const auto at = day + 13h + 5min + 9s;
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {at, "2026-12-14T13:05:09+00:00"},
      {at + 120ms, "2026-12-14T13:05:09.120+00:00"},
      {at + 123456us, "2026-12-14T13:05:09.123456+00:00"},
      {at + 1ns, "2026-12-14T13:05:09.000000001+00:00"},
      {system_clock::time_point(-5s), "1970-01-01T00:00:00+00:00"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(sync_time_text(t), text);
}

TEST(SyncLoopStart, OnlyOneLoopPerProcess) {
  sync_loop_running() = true;
  EXPECT_FALSE(start_sync_loop_once()) << "a loop is running: nothing is started";
  EXPECT_TRUE(sync_loop_running());
}
