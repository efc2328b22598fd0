// Agent rules per scope over real state.db files, directly and through the dispatcher.
#include "store/agent_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <thread>

#include "auth/profiles.hpp"
#include "store/equity.hpp"
#include "support/sqlite_shell.hpp"
#include "support/state_db_fixture.hpp"

using namespace orbeline;
using orbeline::testing::StateDbTest;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

namespace {

class AgentRulesTest : public StateDbTest {};

}  // namespace

TEST_F(AgentRulesTest, FreshDatabaseHasNoRulesAndGetsTheTable) {
  auto none = get_agent_rules(std::nullopt);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_THAT(rows("SELECT name FROM sqlite_master WHERE name = 'agent_rules'"), ElementsAre("agent_rules"));
  auto all = list_all_agent_rules();
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(all->empty());
  EXPECT_EQ(call("get_agent_rules").json, "null");
  EXPECT_EQ(call("list_all_agent_rules").json, "[]");
}

TEST_F(AgentRulesTest, AbsentOrNullScopeIsGlobal) {
  ASSERT_TRUE(save_agent_rules(std::nullopt, "no leverage"));
  EXPECT_THAT(rows("SELECT scope_key, rules FROM agent_rules"), ElementsAre("global|no leverage"));
  auto global = get_agent_rules("global");
  ASSERT_TRUE(global && global->has_value());
  EXPECT_EQ((*global)->rules, "no leverage");
  const auto want = call("get_agent_rules", {{"scopeKey", "global"}}).json;
  EXPECT_EQ(call("get_agent_rules").json, want);
  EXPECT_EQ(call("get_agent_rules", {{"scopeKey", nullptr}}).json, want);
  // The empty text is a scope of its own.
  EXPECT_EQ(call("get_agent_rules", {{"scopeKey", ""}}).json, "null");
  auto saved = call("save_agent_rules", {{"scopeKey", nullptr}, {"rules", "stops always"}});
  EXPECT_TRUE(saved.ok) << saved.json;
  EXPECT_THAT(rows("SELECT scope_key, rules FROM agent_rules"), ElementsAre("global|stops always"));
}

TEST_F(AgentRulesTest, ScopeKeysAreStoredAndFoundUnchanged) {
  const std::vector<std::string> scopes = {"global",    "",   "binance:paper:12345", "okx:live:a b:c", " global ",
                                           "Global",    "*",  "'; DROP TABLE agent_rules; --", "账户:ü"};
  for (const auto& scope : scopes) ASSERT_TRUE(save_agent_rules(scope, "rules of [" + scope + "]")) << scope;
  for (const auto& scope : scopes) {
    auto got = get_agent_rules(scope);
    ASSERT_TRUE(got && got->has_value()) << scope;
    EXPECT_EQ((*got)->scope_key, scope);
    EXPECT_EQ((*got)->rules, "rules of [" + scope + "]");
  }
  auto all = list_all_agent_rules();
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> listed;
  for (const auto& r : *all) listed.push_back(r.scope_key);
  EXPECT_THAT(listed, UnorderedElementsAreArray(scopes));
}

TEST_F(AgentRulesTest, SaveReplacesWhateverTheStoredTime) {
  // A stored row from the far future (a cloud copy, say) still gives way to a local save.
  ASSERT_TRUE(save_agent_rules("s", "first"));
  exec("UPDATE agent_rules SET updated_at_ms = 9000000000000000");
  const auto before = unix_now_ms();
  auto second = save_agent_rules("s", "second");
  const auto after = unix_now_ms();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->scope_key, "s");
  EXPECT_EQ(second->rules, "second");
  EXPECT_GE(second->updated_at_ms, before);
  EXPECT_LE(second->updated_at_ms, after);
  EXPECT_THAT(rows("SELECT scope_key, rules, updated_at_ms FROM agent_rules"),
              ElementsAre(fmt::format("s|second|{}", second->updated_at_ms)));

  // Empty rules are rules: stored as the empty text, not deleted.
  ASSERT_TRUE(save_agent_rules("s", ""));
  auto empty = get_agent_rules("s");
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_EQ((*empty)->rules, "");
}

TEST_F(AgentRulesTest, RecordsInDeclaredOrder) {
  auto saved = call("save_agent_rules", {{"scopeKey", "k"}, {"rules", "r \"q\""}});
  ASSERT_TRUE(saved.ok) << saved.json;
  auto stored = get_agent_rules("k");
  ASSERT_TRUE(stored && stored->has_value());
  const auto want = fmt::format(R"({{"scope_key":"k","rules":"r \"q\"","updated_at_ms":{}}})", (*stored)->updated_at_ms);
  EXPECT_EQ(saved.json, want);
  EXPECT_EQ(call("get_agent_rules", {{"scopeKey", "k"}}).json, want);
  EXPECT_EQ(call("list_all_agent_rules").json, "[" + want + "]");
  auto missing = call("save_agent_rules", {{"scopeKey", "k"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.json, StartsWith("\"invalid args `rules` for command `save_agent_rules`"));
}

TEST_F(AgentRulesTest, UnreadableRowFailsItsGetAndIsLeftOutOfTheList) {
  ASSERT_TRUE(save_agent_rules("good", "g"));
  exec("INSERT INTO agent_rules VALUES ('bad time', 'x', 1.5), ('blob rules', X'00ff', 1)");
  for (const char* scope : {"bad time", "blob rules"}) {
    auto got = get_agent_rules(scope);
    ASSERT_FALSE(got) << scope;
    EXPECT_THAT(got.error(), StartsWith("row: ")) << scope;
  }
  auto all = list_all_agent_rules();
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().scope_key, "good");
}

TEST_F(AgentRulesTest, DatabaseFailuresNameTheirStep) {
  // A table of another shape survives the lazy CREATE, so every statement fails on it.
  exec("CREATE TABLE agent_rules (other TEXT)");
  auto got = get_agent_rules(std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith("prepare: "));
  auto listed = list_all_agent_rules();
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error(), StartsWith("prepare: "));
  auto saved = save_agent_rules(std::nullopt, "r");
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), StartsWith("save agent rules: "));

  // No data directory: nothing is created.
  std::filesystem::remove_all(home.root());
  auto unopened = call("get_agent_rules");
  EXPECT_FALSE(unopened.ok);
  EXPECT_THAT(unopened.json, StartsWith("\"failed to open rw "));
  EXPECT_FALSE(std::filesystem::exists(home.root()));
}

// Another process holds state.db's write lock for longer than the window's own busy timeout: the
// page's write, on the store's thread, waits it out and lands instead of failing "database is locked".
TEST_F(AgentRulesTest, AWriteOutlastsAForeignWriterHoldingTheLock) {
  migrated();
  orbeline::testing::SqliteShell writer(db_path());
  writer.send("BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS foreign_rows (v INTEGER); INSERT INTO foreign_rows VALUES (1);");
  ASSERT_TRUE(orbeline::testing::wait_until_locked(db_path()));
  std::thread release([&] {
    // The hold this scenario is about, not a wait for a condition.
    std::this_thread::sleep_for(std::chrono::milliseconds(kStateDbBusyTimeoutMs + 1500));
    writer.send("COMMIT;");
    writer.finish();
  });
  auto saved = call("save_agent_rules", {{"scopeKey", "global"}, {"rules", "no leverage"}});
  release.join();
  EXPECT_TRUE(saved.ok) << saved.json;
  EXPECT_THAT(rows("SELECT scope_key, rules FROM agent_rules"), ElementsAre("global|no leverage"));
  EXPECT_THAT(rows("SELECT v FROM foreign_rows"), ElementsAre("1"));
}

// A write waits its turn behind another process's lock while the user changes: it lands in the
// file of the user whose page sent it, never in the next user's.
TEST_F(AgentRulesTest, AWriteSentBeforeTheUserChangesLandsInTheSendersFile) {
  migrated();
  const auto next_user = home.root() / "profiles" / "next";
  std::filesystem::create_directories(next_user);
  orbeline::testing::SqliteShell writer(db_path());
  writer.send("BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS foreign_rows (v INTEGER);");
  ASSERT_TRUE(orbeline::testing::wait_until_locked(db_path()));

  std::promise<std::pair<bool, std::string>> answered;
  Request req{"save_agent_rules", nlohmann::ordered_json{{"scopeKey", "global"}, {"rules", "sender's rule"}},
              Reply([&](bool ok, std::string text) { answered.set_value({ok, std::move(text)}); })};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(dispatch(req, {}));
  set_active_profile(next_user);  // sign-out and the next sign-in, while the write waits
  writer.send("COMMIT;");
  writer.finish();
  auto reply = answered.get_future();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(reply.get().first);
  EXPECT_THAT(rows("SELECT rules FROM agent_rules"), ElementsAre("sender's rule"));
  EXPECT_FALSE(std::filesystem::exists(next_user / "state.db"));
}

// state.db connections are opened without SQLite's own locking of a connection, so each thread
// that touches the file (the window's loop, the store's thread, the poller and sync workers) must
// work on a connection of its own. All of them at once on one file: every call answers, every
// write lands and the file stays sound.
TEST_F(AgentRulesTest, TheLoopTheStoreThreadAndAWorkerUseTheFileAtOnce) {
  migrated();
  exec("CREATE TABLE worker_rows (v INTEGER);");
  constexpr int kRounds = 40;
  std::mutex mutex;
  std::condition_variable answered;
  int replies = 0;
  std::vector<std::string> refused;
  auto on_reply = [&](bool ok, std::string text) {
    std::lock_guard lock(mutex);
    ++replies;
    if (!ok) refused.push_back(std::move(text));
    answered.notify_all();
  };

  // A worker as the poller and sync use the file: a connection of its own for each pass.
  std::vector<std::string> worker_errors;
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto db = open_state_db();
      if (!db) {
        worker_errors.push_back(db.error());
        continue;
      }
      auto wrote = sql::exec(db->get(), fmt::format("INSERT INTO worker_rows VALUES ({});", i).c_str());
      if (!wrote) worker_errors.push_back(wrote.error());
    }
  });
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < kRounds; ++i) {
    // Store commands queue on the store's thread; the kill switch's status runs here, on the loop.
    for (auto& [name, payload] : std::initializer_list<std::pair<const char*, nlohmann::ordered_json>>{
             {"save_agent_rules", {{"scopeKey", fmt::format("scope {}", i)}, {"rules", "no leverage"}}},
             {"list_all_agent_rules", nlohmann::ordered_json::object()},
             {"record_equity_snapshot", nlohmann::ordered_json::object()},
             {"risk_kill_switch_status", nlohmann::ordered_json::object()}}) {
      Request req{name, payload, Reply(on_reply)};
      ASSERT_TRUE(dispatch(req, {})) << name;
    }
  }
  worker.join();
  {
    std::unique_lock lock(mutex);
    answered.wait_for(lock, std::chrono::seconds(120), [&] { return replies == 4 * kRounds; });
  }
  ::testing::internal::GetCapturedStderr();
  std::lock_guard lock(mutex);
  EXPECT_EQ(replies, 4 * kRounds);
  EXPECT_THAT(refused, ::testing::IsEmpty());
  EXPECT_THAT(worker_errors, ::testing::IsEmpty());
  EXPECT_THAT(rows("SELECT count(*) FROM agent_rules"), ElementsAre(std::to_string(kRounds)));
  EXPECT_THAT(rows("SELECT count(*) FROM worker_rows"), ElementsAre(std::to_string(kRounds)));
  EXPECT_THAT(rows("PRAGMA integrity_check"), ElementsAre("ok"));
}
