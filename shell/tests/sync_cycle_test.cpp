// Push and pull runs against the fake backend program with its cloud copy of the paper state.
#include "sync/cycle.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "auth/profiles.hpp"
#include "auth/session_refresh.hpp"
#include "lib/runtime.hpp"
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

// Completes `reply` into one entry for the "routes" list of a fake backend scenario. The caller
// gives just what the answer should hold, such as a status or a body; `reply` is a copy, so a
// shared case table stays unchanged.
json route(const char* method, const char* path, json reply) {
  reply["method"] = method;
  reply["path"] = path;
  return reply;
}

// Each test begins signed in to a fresh profile with one paper balance of 5000 USD and a fake
// backend of its own. The helpers work on the profile of `session`, so a second sign_in moves
// exec, fills, dir and meta to another profile at once.
class SyncCycle : public StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an empty
    // address.
    ASSERT_FALSE(fake.url().empty()) << "the fake backend did not start";
    use_backend(fake.url());
    sign_in(user_session(unix_now() + 3600));
  }
  void TearDown() override {
    // The override is not part of the fixture object and would last beyond it, so it is cleared
    // here before the next test sets its own.
    override_auth_config_for_tests(std::nullopt);
    StateDbTest::TearDown();
  }

  // The first address stays at the fake whatever `api_base` is. PullFailures uses this to make the
  // state calls unreachable without moving the token endpoint.
  void use_backend(const std::string& api_base) {
    override_auth_config_for_tests(AuthConfig{fake.url(), "client-1", api_base, "https://site.example"});
  }
  // Stores the session and gives its profile a migrated state.db without balances.
  void sign_in(const StoredSession& s) {
    // Both results are kept and checked after the capture has ended. A fatal check in between
    // would leave the capture open, and gtest allows one capture of standard error at a time.
    session = s;
    ::testing::internal::CaptureStderr();
    auto saved = save_signed_in_session(s);
    auto db = open_state_db_migrated();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(db) << db.error();
    // The table is emptied first, so there is exactly one row whatever the migration put there.
    // Signing in again to a known profile resets its balance too, but leaves its fills in place.
    exec("DELETE FROM balance; INSERT INTO balance (asset, amount, paper_mode) VALUES ('USD', 5000, 1);");
  }
  std::filesystem::path dir() const { return profile_dir(session); }
  void exec(const std::string& sql) const { exec_on(dir() / "state.db", sql); }
  // `n` paper fills with one stamp each from `first_ms`.
  void fills(int n, std::int64_t first_ms) const {
    // The recursion counts i from 0 to n - 1, and its first row is there regardless, so `n` must
    // be at least 1. With n = 250 and first_ms = 1'000'000 the last stamp is 1'000'249.
    exec(fmt::format("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < {0}) "
                     "INSERT INTO fills (exchange, symbol, side, qty, price, fee_usd, timestamp_ms) "
                     "SELECT 'paper', 'BTC', 'buy', 1, 100, 0, {1} + i FROM k;",
                     n, first_ms));
  }
  // Reads the record from disk on each call, so it shows what a run saved and not what it held in
  // memory.
  SyncMeta meta() const { return load_sync_meta(dir()); }

  struct Run {
    std::expected<void, SyncError> result;
    std::string err;  // what it wrote to standard error
  };
  // Push and pull may return different value types. Dropping the value on success and keeping the
  // error gives both the same Run, so the tests can check them alike.
  template <class Result>
  static Run captured(Result (*run)()) {
    ::testing::internal::CaptureStderr();
    auto result = run();
    return {result ? std::expected<void, SyncError>() : std::unexpected(result.error()),
            ::testing::internal::GetCapturedStderr()};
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
  // One run sends at most 100 fills, so 250 of them need 100 + 100 + 50.
  for (int n : {100, 100, 50}) {
    auto run = push();
    ASSERT_TRUE(run.result) << run.result.error().full();
    EXPECT_EQ(run.err, fmt::format("[sync] pushed {} fills\n", n));
  }
  auto again = push();
  ASSERT_TRUE(again.result);
  EXPECT_EQ(again.err, "");

  // Three uploads after four runs: a run with no new fills sends no empty list and prints nothing.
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
  // The cursor is a stamp and an id together: the last of the 250 fills has stamp 1'000'000 + 249
  // and id 250.
  EXPECT_EQ(m.last_fill_timestamp_ms, 1'000'249);
  EXPECT_EQ(m.last_fill_id, 250);
  EXPECT_EQ(m.cloud_version, 1) << "the fake answers the first accepted account with version 1";
  // The fingerprint is built from the balance rows, here one row of asset and amount. An account
  // whose fingerprint equals the stored one is not uploaded, which is why four runs made one PUT.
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
  // last_push_at is compared with itself, so it is the one field free to change. The cursor, the
  // fingerprint and the version stay at their defaults, and the 9 in the body of the 409 answer is
  // not taken over.
  EXPECT_EQ(meta(), (SyncMeta{0, meta().last_push_at, 0, "", 0}));

  fake.set_scenario(json::object());
  auto accepted = push();
  ASSERT_TRUE(accepted.result);
  EXPECT_EQ(accepted.err, "[sync] pushed 3 fills\n");
  auto uploads = fake.requests_to("POST", "/state/push-fills");
  ASSERT_EQ(uploads.size(), 2u);
  // The cursor did not move on the refusal, so the second run selects the same fills and builds an
  // equal body.
  EXPECT_EQ(uploads[0]["body"], uploads[1]["body"]);
  EXPECT_EQ(count("PUT", "/state/account"), 2u);
}

// The command tells the caller which upload did not go through; the next run still sends it again.
TEST_F(SyncCycle, APushCommandWithARefusedUploadSaysWhatFailed) {
  fills(2, 100);
  // A snapshot stamped with the present time gives the run a third upload, so that fills, account
  // and equity can each be refused.
  exec(std::string(kCreateEquitySnapshots) +
       "INSERT INTO equity_snapshots (ts_ms, exchange, equity_usd, paper_mode) "
       "VALUES (CAST(strftime('%s','now') AS INTEGER) * 1000, '_global', 5000, 1);");
  struct Case {
    std::vector<json> routes;
    std::expected<std::string, std::string> answer;
  };
  // The cases run in this order on one profile, and each starts from what the one before left
  // behind. Refusals are listed as fills, account, equity and joined with "; ". The empty route
  // list of the last case lets the fake answer in its usual way.
  const Case cases[] = {
      {{route("POST", "/state/push-fills", {{"status", 500}}), route("PUT", "/state/account", {{"status", 409}}),
        route("POST", "/state/push", {{"status", 503}})},
       std::unexpected(std::string("push incomplete: fills upload: 500 Internal Server Error; account upload: 409 "
                                   "Conflict; equity upload: 503 Service Unavailable"))},
      // The refused account goes again and is taken this time.
      {{route("POST", "/state/push-fills", {{"status", 500}})},
       std::unexpected(std::string("push incomplete: fills upload: 500 Internal Server Error"))},
      {{}, "push complete"},
  };
  for (const auto& c : cases) {
    fake.set_scenario({{"routes", c.routes}});
    ::testing::internal::CaptureStderr();
    // sync_push reports a refused upload as an error, while push_state, used by the test above,
    // succeeds in the same situation.
    auto answer = sync_push();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.has_value(), c.answer.has_value());
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer ? *c.answer : c.answer.error());
  }
  auto uploads = fake.requests_to("POST", "/state/push-fills");
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0]["body"], uploads[2]["body"]) << "refused fills go again";
  // The account is sent in the first case and refused, sent in the second and taken, and left out
  // of the third because it has not changed. Fills go in all three cases, as they are taken in the
  // last one.
  EXPECT_EQ(count("PUT", "/state/account"), 2u);
  EXPECT_EQ(meta().last_fill_id, 2);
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
    // Without this the fingerprint stored by the case before would match, the account would not be
    // sent, and the reply under test would never be asked for. It also puts the version back to 0.
    std::filesystem::remove(sync_meta_path(dir()));
    fake.set_scenario({{"routes", {route("PUT", "/state/account", c.reply)}}});
    ASSERT_TRUE(push().result);
    EXPECT_EQ(meta().cloud_version, c.version);
    // An answer without a usable version still counts as accepted, so the account is not sent
    // again just because the version could not be read.
    EXPECT_EQ(meta().last_account_fingerprint, "USD:5000|") << "stored on every 2xx";
  }
  // The next account carries the version learnt.
  std::filesystem::remove(sync_meta_path(dir()));
  fake.set_scenario({{"routes", {route("PUT", "/state/account", {{"body", {{"version", 7}}}})}}});
  ASSERT_TRUE(push().result);
  // A new amount changes the fingerprint, which is what makes the next run send the account, now
  // with version 7 from the answer before.
  exec("UPDATE balance SET amount = 4000;");
  ASSERT_TRUE(push().result);
  EXPECT_EQ(fake.requests_to("PUT", "/state/account").back()["body"]["version"], 7);
}

TEST_F(SyncCycle, APullMergesTheCloudAndRecordsItsVersion) {
  // The cloud starts with data this device has never seen: a fill with its own id 40, a balance
  // and a memory. The local table is empty, so the fill can keep its id, and 777.5 replaces the
  // 5000 from sign_in.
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
  // A pull fills in last_push_at as well, although no push has run in this profile.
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
    // A port nobody listens on makes the connection itself fail, so there is no status or body to
    // report. The message then names the request, and full() adds the cause after a colon.
    if (c.unreachable) use_backend("http://127.0.0.1:" + std::to_string(orbeline::testing::closed_port()));
    auto command = sync_pull();
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), c.message) << "the command hands on the message alone";
    // The same failure is fetched a second time through pull_state, because sync_pull hands on a
    // plain string and the cause can be read from the SyncError alone.
    auto run = pull();
    ASSERT_FALSE(run.result);
    if (c.unreachable) {
      EXPECT_TRUE(run.result.error().full().starts_with("GET /state/pull: ")) << run.result.error().full();
    }
    // A profile without a record loads as a default SyncMeta, so equality here means that neither
    // of the two runs wrote one.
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
  // No request of any kind was made, so the session is checked before the network is used, and
  // there is no attempt at a renewal either.
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(SyncCycle, AnExpiredSessionIsRenewedAndSavedFirst) {
  sign_in(user_session(unix_now()));  // expires this very second: counts as expired
  // The token endpoint gives a fresh session. The upload must carry its token, and the keyring
  // must hold it afterwards, or the next run would begin with the expired one.
  fake.set_scenario({{"routes", {route("POST", "/oauth2/token", {{"body", json::parse(renewal_answer())}})}}});
  EXPECT_EQ(sync_push(), (std::expected<std::string, std::string>("push complete")));
  EXPECT_EQ(fake.requests_to("PUT", "/state/account")[0]["headers"]["authorization"], "Bearer at-SECRET-new");
  auto stored = keyring_load();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->access_token, "at-SECRET-new");
}

TEST_F(SyncCycle, ARefreshSlowerThanFiveSecondsSkipsTheRun) {
  sign_in(user_session(1));
  // The token endpoint accepts the request and never answers, so the run can end only by its own
  // time limit.
  fake.set_scenario({{"routes", {route("POST", "/oauth2/token", {{"hang", true}})}}});
  auto run = push();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().full(), kSyncRefreshFailed);
  // The run stops at the failed renewal and does not try the upload with the expired token.
  EXPECT_EQ(count("PUT", "/state/account"), 0u);
  auto stored = keyring_load();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, session) << "the stored session is left as it was";
}

TEST_F(SyncCycle, ASignOutDuringARunIsNotUndone) {
  sign_in(user_session(1));
  fake.set_scenario({{"routes", {route("POST", "/oauth2/token", {{"held", true}, {"body", json::parse(renewal_answer())}})}}});
  // The order matters: the push runs on its own thread until its renewal request has reached the
  // fake, the sign-out happens while that answer is held back, and release() then lets the renewal
  // finish into a profile that is already signed out.
  auto running = std::async(std::launch::async, [] { return push_state(); });
  ASSERT_TRUE(fake.wait_for("POST", "/oauth2/token"));
  ASSERT_TRUE(clear_signed_out_session());
  fake.release();
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "not signed in");
  auto stored = keyring_load();
  // The outer result says that the keyring could be read, the optional inside it whether a session
  // is there. Both are checked, so a keyring error cannot pass for a sign-out.
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::nullopt) << "the renewal did not bring the session back";
  EXPECT_EQ(count("PUT", "/state/account"), 0u);
}

TEST_F(SyncCycle, OverlappingStartupPullAndFirstTickNeverMoveTheCursorBack) {
  SyncMeta last;
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 20; ++round) {
    // Each round adds 7 fills, and the stamps start 10 apart so that rounds do not overlap: 10'000
    // to 10'006, then 10'010 to 10'016. One push can take a whole round, as 7 is far below its
    // limit of 100.
    fills(7, 10'000 + round * 10);
    std::thread tick([] { (void)push_state(); });
    std::thread start([] { startup_pull(); });
    tick.join();
    start.join();
    const SyncMeta now = meta();
    // Ids count up from 1, so round 2 must end at 21. That holds only if the pull running
    // alongside adds no second copy of fills this device pushed, and if neither run saves an older
    // cursor over a newer one.
    EXPECT_EQ(now.last_fill_id, (round + 1) * 7) << "round " << round;
    EXPECT_GE(now.last_fill_timestamp_ms, last.last_fill_timestamp_ms);
    EXPECT_GE(now.cloud_version, last.cloud_version);
    last = now;
  }
  ::testing::internal::GetCapturedStderr();
  std::size_t sent = 0;
  for (auto& upload : fake.requests_to("POST", "/state/push-fills")) sent += upload["body"]["fills"].size();
  // 20 rounds of 7 fills make 140. A cursor that had moved back would send some again and raise
  // the sum.
  EXPECT_EQ(sent, 140u) << "no fill pushed twice";
}

TEST_F(SyncCycle, EachProfileKeepsItsOwnBookkeeping) {
  fills(5, 100);
  ASSERT_TRUE(push().result);
  EXPECT_TRUE(std::filesystem::exists(dir() / "sync_meta.json"));

  StoredSession bob = user_session(unix_now() + 3600);
  // Another `sub` gives another profile folder, with its own state.db and its own record.
  bob.sub = "sub-bob";
  bob.email = "bob@example.com";
  sign_in(bob);
  // Stamps 50 and 51 lie before the first profile's cursor at 104. With a shared cursor these two
  // fills would be passed over and never sent.
  fills(2, 50);  // older than everything Ana pushed
  auto run = push();
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.err, "[sync] pushed 2 fills\n");
  EXPECT_EQ(meta().last_fill_id, 2);
  // The folder does not depend on the expiry time, so a session made with 0 still finds the first
  // profile.
  EXPECT_EQ(load_sync_meta(profile_dir(user_session(0))).last_fill_id, 5) << "Ana's record is untouched";
}

TEST_F(SyncCycle, TheLoopPushesThenPullsAndPrintsFailures) {
  fills(2, 100);
  // The pull is refused on purpose: the loop has to print the failure, and the pushed fills must
  // be reported all the same.
  fake.set_scenario({{"routes", {route("GET", "/state/pull", {{"status", 401}})}}});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The test calls run_sync_loop directly and so raises the flag itself. The loop lowers it when
  // it ends, and the wait below relies on that.
  sync_loop_running() = true;
  ::testing::internal::CaptureStderr();
  run_sync_loop(stop, std::chrono::milliseconds(10));
  // The pull comes after the push within a cycle, so once this request is seen the uploads of the
  // first cycle are over.
  ASSERT_TRUE(fake.wait_for("GET", "/state/pull"));
  stop->store(true);
  // The loop ends at the first tick after the cycle in progress.
  for (int i = 0; i < 3000 && sync_loop_running(); ++i) ::usleep(10'000);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(sync_loop_running());
  EXPECT_NE(err.find("[sync] pushed 2 fills\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[sync] pull failed: pull returned 401 Unauthorized\n"), std::string::npos) << err;
  auto seen = fake.requests();
  // At 10 ms a tick, more cycles may run before the stop is noticed, so the count is a lower bound
  // and just the first two places are checked.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0]["path"], "/state/push-fills");
  EXPECT_EQ(seen[1]["path"], "/state/account");
}

TEST_F(SyncCycle, TheLoopRunsWhileEveryOtherPoolIsTaken) {
  fills(2, 100);
  // Page polls hanging on a slow backend and long commands hold every blocking and background
  // thread; the sync loop has threads of its own.
  struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned inside = 0;
    bool released = false;
  };
  // The tasks own a share of this state, because the test does not wait for them and may return
  // before the last one has woken.
  auto held = std::make_shared<Held>();
  auto hold = [held] {
    std::unique_lock lock(held->mutex);
    ++held->inside;
    held->changed.notify_all();
    // The condition is checked under the lock, so neither a wake-up without cause nor a release
    // that came before the wait can leave a task in the wrong state.
    held->changed.wait(lock, [&] { return held->released; });
  };
  auto release = [held] {
    {
      std::lock_guard lock(held->mutex);
      held->released = true;
    }
    held->changed.notify_all();
  };
  for (unsigned i = 0; i < kBlockingThreads; ++i) spawn_blocking(hold);
  for (unsigned i = 0; i < kBackgroundThreads; ++i) spawn_background(hold);
  bool all_held = false;
  {
    std::unique_lock lock(held->mutex);
    // A task counts itself on entry and then stays, so reaching the sum means that each thread of
    // both pools is taken. Until then the test would prove nothing about the loop.
    all_held = held->changed.wait_for(lock, std::chrono::seconds(60), [&] {
      return held->inside == kBlockingThreads + kBackgroundThreads;
    });
  }
  if (!all_held) {
    // The tasks are let go before the test gives up; otherwise they would hold the pool threads
    // for good.
    release();
    FAIL() << "the pools were not all taken";
  }

  auto stop = std::make_shared<std::atomic<bool>>(false);
  sync_loop_running() = true;
  ::testing::internal::CaptureStderr();
  run_sync_loop(stop, std::chrono::milliseconds(10));
  // The result is kept and checked at the end, so the loop is stopped and the pools are freed even
  // when no pull arrives.
  const bool pulled = fake.wait_for("GET", "/state/pull");
  const unsigned still_held = [&] {
    std::lock_guard lock(held->mutex);
    return held->inside;
  }();
  stop->store(true);
  release();
  // At most 3000 waits of 10 ms, about 30 seconds, for the loop to notice the stop and lower its
  // flag.
  for (int i = 0; i < 3000 && sync_loop_running(); ++i) ::usleep(10'000);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pulled) << err;
  EXPECT_EQ(still_held, kBlockingThreads + kBackgroundThreads);
  // The loop may have run several cycles by now, but the two fills went with the first, and later
  // cycles find nothing new.
  EXPECT_EQ(count("POST", "/state/push-fills"), 1u);
  EXPECT_FALSE(sync_loop_running());
}

// What the pull answers and what state.db holds after each hostile body: nothing unreadable is
// stored, a body the merge cannot read changes nothing, and the answer says what was left out.
TEST_F(SyncCycle, HostilePullBodies) {
  const std::string good_fill =
      R"({"id": 77, "exchange": "ex", "symbol": "ETH", "side": "sell", "qty": 2, "price": 30, "timestamp_ms": 900})";
  auto fill_with = [](const std::string& fields) {
    return R"({"fills": [{"exchange": "ex", "symbol": "ETH", "side": "buy", )" + fields + "}]}";
  };
  // The list opens with one item and the loop adds 299,999 more, which gives the 300,000 skipped
  // items the case expects.
  std::string many = R"({"fills": [0)";
  for (int i = 1; i < 300'000; ++i) many += ",0";
  many += "]}";
  const std::string deep = R"({"fills": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";

  // The columns are id, exchange, symbol, qty, price, timestamp_ms and cloud_id. The local fill
  // has no cloud id; the pulled one keeps 77 as both its id and its cloud id.
  const std::vector<std::string> untouched = {"1|ex|BTC|1.0|100.0|500|NULL"};
  const std::vector<std::string> with_good = {"1|ex|BTC|1.0|100.0|500|NULL", "77|ex|ETH|2.0|30.0|900|77"};
  struct Case {
    const char* name;
    std::string body;
    std::string answer;  // the command's result or its error
    std::vector<std::string> fills;
    std::string balance = "5000.0";
  };
  // There are three kinds of refusal. Text that cannot be decoded fails the pull, and so does a
  // top-level part of the wrong type. A single bad item is skipped and counted across all lists:
  // one bad fill and one bad position make 2. The cases with a good fill or balance beside a part
  // of the wrong type show that the whole body is checked before anything is written.
  const Case cases[] = {
      {"an array", "[]", "unreadable pull answer: expected an object, found array", untouched},
      {"a string", R"("state")", "unreadable pull answer: expected an object, found string", untouched},
      {"null", "null", "unreadable pull answer: expected an object, found null", untouched},
      {"fills that are an object", R"({"fills": {"id": 1}})",
       "unreadable pull answer: `fills` must be an array, found object", untouched},
      {"an account that is a list, beside a good fill", R"({"account": [1], "fills": [)" + good_fill + "]}",
       "unreadable pull answer: `account` must be an object, found array", untouched},
      {"memories that are a number", R"({"memories": 3, "account": {"balance_amount": 1}})",
       "unreadable pull answer: `memories` must be an array, found number", untouched},
      {"items that are not objects", R"({"fills": [1, "x", null, []]})", "pull complete, 4 unreadable items skipped",
       untouched},
      {"id and qty as text", fill_with(R"("id": "424205", "qty": "1", "price": 1, "timestamp_ms": 5)"),
       "pull complete, 1 unreadable item skipped", untouched},
      {"a time that is a word", fill_with(R"("id": 5, "qty": 1, "price": 1, "timestamp_ms": "now")"),
       "pull complete, 1 unreadable item skipped", untouched},
      {"an id that is SQL", fill_with(R"("id": "1; DROP TABLE fills; --", "qty": 1, "price": 1, "timestamp_ms": 5)"),
       "pull complete, 1 unreadable item skipped", untouched},
      {"a negative quantity", fill_with(R"("id": 5, "qty": -1, "price": 1, "timestamp_ms": 5)"),
       "pull complete, 1 unreadable item skipped", untouched},
      {"a negative price", fill_with(R"("id": 5, "qty": 1, "price": -3, "timestamp_ms": 5)"),
       "pull complete, 1 unreadable item skipped", untouched},
      {"no id", fill_with(R"("qty": 1, "price": 1, "timestamp_ms": 5)"), "pull complete, 1 unreadable item skipped",
       untouched},
      {"a fractional time", fill_with(R"("id": 5, "qty": 1, "price": 1, "timestamp_ms": 5.5)"),
       "pull complete, 1 unreadable item skipped", untouched},
      {"paper_mode as a number", fill_with(R"("id": 5, "qty": 1, "price": 1, "timestamp_ms": 5, "paper_mode": 0)"),
       "pull complete, 1 unreadable item skipped", untouched},
      {"one good fill among bad ones",
       R"({"fills": [)" + good_fill + R"(, {"id": 78, "qty": "x"}], "positions": [{"exchange": "ex", "qty": "2"}]})",
       "pull complete, 2 unreadable items skipped", with_good},
      {"a balance that is text", R"({"account": {"balance_amount": "9"}})", "pull complete, 1 unreadable item skipped",
       untouched},
      {"300,000 items that are not fills", many, "pull complete, 300000 unreadable items skipped", untouched},
      {"a balance beyond a double's range", R"({"account": {"balance_amount": 1e999}})", "error decoding response body",
       untouched},
      {"a fill quantity beyond a double's range", fill_with(R"("id": 5, "qty": 1e400, "price": 1, "timestamp_ms": 5)"),
       "error decoding response body", untouched},
      {"nesting 100,000 levels deep", deep, "error decoding response body", untouched},
      {"a readable answer", R"({"fills": [)" + good_fill + R"(], "account": {"balance_amount": 250}, "version": 4})",
       "pull complete", with_good, "250.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one database, so the rows are put back each time. A case that stores a fill
    // or a balance would otherwise spoil the next one.
    exec("DELETE FROM fills; DELETE FROM balance; INSERT INTO balance (asset, amount, paper_mode) VALUES ('USD', 5000, 1);"
         "INSERT INTO fills (id, exchange, symbol, side, qty, price, timestamp_ms) VALUES (1, 'ex', 'BTC', 'buy', 1, 100, 500);");
    // The body is given as a string and sent as it stands, which allows answers that a json value
    // could not express, such as 1e999 or broken nesting.
    fake.set_scenario({{"routes", {route("GET", "/state/pull", {{"body", c.body}})}}});
    ::testing::internal::CaptureStderr();
    auto answer = sync_pull();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer);
    // The column may be missing until a pull has added it, and naming a missing column is an error
    // in SQLite. The query then puts NULL in its place, so the expected rows look the same either
    // way. Deleting rows does not remove the column, hence the check in each round.
    auto has_cloud_id = rows_of(dir() / "state.db", "SELECT count(*) FROM pragma_table_info('fills') WHERE name = 'cloud_id'");
    EXPECT_EQ(rows_of(dir() / "state.db",
                      has_cloud_id == std::vector<std::string>{"1"}
                          ? "SELECT id, exchange, symbol, qty, price, timestamp_ms, cloud_id FROM fills ORDER BY id"
                          : "SELECT id, exchange, symbol, qty, price, timestamp_ms, NULL FROM fills ORDER BY id"),
              c.fills);
    EXPECT_EQ(rows_of(dir() / "state.db", "SELECT amount FROM balance"), std::vector<std::string>{c.balance});
    EXPECT_EQ(rows_of(dir() / "state.db", "SELECT count(*) FROM positions"), std::vector<std::string>{"0"});
  }
}

// Rows another writer left unreadable right after the cursor: they are passed over, reported once,
// and the fills after them still reach the cloud.
TEST_F(SyncCycle, UnreadableFillRowsDoNotStopTheUpload) {
  // The text 'lots' cannot become a quantity. A hundred such rows fill one whole batch, so a
  // cursor that moved only past fills it had sent would meet the same batch on each run and never
  // reach id 101.
  exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < 100) "
       "INSERT INTO fills (exchange, symbol, side, qty, price, fee_usd, timestamp_ms) "
       "SELECT 'paper', 'BTC', 'buy', 'lots', 100, 0, 1000 + i FROM k;");
  fills(1, 5000);  // id 101
  std::string err;
  // Several runs give the cursor time to pass the bad rows and would also show a report that is
  // repeated. Their output is joined so that the reports can be counted over all of them.
  for (int run = 0; run < 3; ++run) {
    auto pushed = push();
    ASSERT_TRUE(pushed.result) << pushed.result.error().full();
    err += pushed.err;
  }
  auto cloud_fills = fake.cloud()["fills"];
  ASSERT_EQ(cloud_fills.size(), 1u) << err;
  EXPECT_EQ(cloud_fills[0]["id"], 101);
  std::size_t reports = 0;
  // Each search starts one character after the last match, so the loop counts every occurrence in
  // the joined output.
  for (std::size_t at = err.find("unreadable fill"); at != std::string::npos; at = err.find("unreadable fill", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << err;
  // The stamp is that of the good fill, so the cursor is past the unreadable rows and later runs
  // do not meet them again.
  EXPECT_EQ(meta().last_fill_timestamp_ms, 5000);
}

// Device A pushes, device B pulls and pushes, A pulls: each fill once on each device and once in
// the cloud, and no device sends the other's fills back. The two profiles stand for two devices.
TEST_F(SyncCycle, TwoDevicesEndWithEveryFillOnceEverywhere) {
  const StoredSession device_a = session;
  StoredSession device_b = user_session(unix_now() + 3600);
  device_b.sub = "sub-device-b";
  device_b.email = "b@example.com";

  fills(3, 1000);  // A's ids 1..3
  ASSERT_TRUE(push().result);
  sign_in(device_b);
  ASSERT_TRUE(pull().result);
  fills(1, 5000);  // B's own fill
  ASSERT_TRUE(push().result);
  // dir() follows the current session, so this path has to be taken before device A signs in
  // again.
  const auto device_b_dir = dir();
  sign_in(device_a);
  ASSERT_TRUE(pull().result);
  // After the pull, B's fill lies in A's table as a new row. This push would send it back if
  // pulled rows were not told apart from A's own.
  ASSERT_TRUE(push().result);  // nothing of B's goes back

  const std::vector<std::string> each_once = {"1000|1", "1001|1", "1002|1", "5000|1"};
  // Fills are grouped by stamp and not by id, as the same fill may have different ids on two
  // devices. "1000|1" means one fill with stamp 1000.
  const char* per_stamp = "SELECT timestamp_ms, count(*) FROM fills GROUP BY timestamp_ms ORDER BY timestamp_ms";
  EXPECT_EQ(rows_of(dir() / "state.db", per_stamp), each_once) << "device A";
  EXPECT_EQ(rows_of(device_b_dir / "state.db", per_stamp), each_once) << "device B";
  std::map<std::int64_t, int> in_cloud;
  const json cloud = fake.cloud();
  for (auto& f : cloud["fills"]) ++in_cloud[f["timestamp_ms"].get<std::int64_t>()];
  EXPECT_EQ(in_cloud, (std::map<std::int64_t, int>{{1000, 1}, {1001, 1}, {1002, 1}, {5000, 1}}));
  // The cloud could hide a fill sent twice by keeping one copy, so the uploads themselves are
  // counted as well: A's three and B's one.
  std::map<std::int64_t, int> sent;
  for (auto& upload : fake.requests_to("POST", "/state/push-fills"))
    for (auto& f : upload["body"]["fills"]) ++sent[f["timestamp_ms"].get<std::int64_t>()];
  EXPECT_EQ(sent, in_cloud) << "every fill uploaded once, by the device that made it";
}

TEST(SyncTimeText, RfcThreeThreeThreeNineWithTheOffsetWritten) {
  using namespace std::chrono;
  const sys_days day = 2026y / December / 14;
  const auto at = day + 13h + 5min + 9s;
  // The fraction has no digits, three, six or nine, whichever is the shortest that loses nothing:
  // 120 ms is written .120, and 1 ns needs all nine. A time before 1970 becomes the epoch itself.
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
  // The flag alone stands for a running loop. A refused start must leave it raised, since lowering
  // it would let a second loop start beside the first.
  sync_loop_running() = true;
  EXPECT_FALSE(start_sync_loop_once()) << "a loop is running: nothing is started";
  EXPECT_TRUE(sync_loop_running());
}
