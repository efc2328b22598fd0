// State.db reads of the page beside another process that takes the write lock again and again: the
// reads answer while the lock is held, the page's writes wait for it in their order, a read waits only
// for the page's earlier writes to what it reads, and nothing written is lost. Messages go through the
// bridge as the window hands them on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/bridge.hpp"
#include "lib/runtime.hpp"
#include "risk/insomnia_runs.hpp"
#include "store/agent_rules.hpp"
#include "store/memories.hpp"
#include "support/main_queue.hpp"
#include "support/sqlite_shell.hpp"
#include "support/state_db_fixture.hpp"

using namespace orbeline;
using orbeline::testing::MainQueue;
using orbeline::testing::SqliteShell;
using orbeline::testing::StateDbTest;
using ::testing::Contains;
using ::testing::ElementsAreArray;

namespace {

using nlohmann::json;

class StoreReads : public StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    migrated();
    env.invoke_key = generate_invoke_key();
    // The tables and columns the commands add on their first use, as a program that ran before has
    // them: adding one is a write, which waits for the lock like any other.
    ASSERT_TRUE(list_all_memories(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(get_agent_rules(std::nullopt));
    ASSERT_TRUE(insomnia_run_list(std::nullopt));
    exec("CREATE TABLE foreign_rows (round INTEGER)");
  }

  // Sends a message as the page does; its answer is kept under `label` when the main loop runs it.
  void send(const std::string& label, const std::string& command, json payload) {
    json msg = {{"key", env.invoke_key}, {"command", command}, {"payload", std::move(payload)}};
    handle_bridge_message(env, msg.dump(), true, [this, label](std::string envelope) {
      answers[label] = json::parse(envelope);
      order.push_back(label);
    });
  }
  bool answered(const std::string& label) const { return answers.contains(label); }
  // Runs the main loop until every label is answered; the bound only ends a hung run.
  bool wait_for(std::initializer_list<std::string> labels) {
    return queue.run_until(
        [&] {
          for (const auto& l : labels) {
            if (!answered(l)) return false;
          }
          return true;
        },
        std::chrono::seconds(120));
  }
  json value(const std::string& label) {
    const json& a = answers[label];
    EXPECT_EQ(a["ok"], true) << label << ": " << a.dump();
    return a.value("value", json());
  }
  static std::vector<long long> ids(const json& memories) {
    std::vector<long long> out;
    for (const auto& m : memories) out.push_back(m["id"].get<long long>());
    return out;
  }
  std::size_t position(const std::string& label) const {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), label) - order.begin());
  }

  MainQueue queue;
  BridgeEnv env;
  std::map<std::string, json> answers;
  std::vector<std::string> order;
};

}  // namespace

TEST_F(StoreReads, ReadsAnswerWhileAnotherProcessHoldsTheWriteLockAndWritesWaitTheirTurn) {
  constexpr int kRounds = 4;
  SqliteShell tool_server(db_path());
  std::vector<long long> synced;
  for (int round = 0; round < kRounds; ++round) {
    const std::string r = std::to_string(round);
    tool_server.send("BEGIN IMMEDIATE; INSERT INTO foreign_rows VALUES (" + r + ");");
    ASSERT_TRUE(orbeline::testing::wait_until_locked(db_path()));

    // A read of memories, with none of the page's writes to them pending; then the page's writes;
    // then reads of other tables, and one of memories that must see the memory just written.
    send("memories before " + r, "list_all_memories", {{"limit", 1000}});
    send("rules " + r, "save_agent_rules", {{"scopeKey", "round-" + r}, {"rules", "rule " + r}});
    send("sync " + r, "sync_memories_to_local",
         {{"memories", json::array({{{"id", 1000 + round}, {"content", "m" + r}, {"category", "insight"},
                                     {"created_at_ms", 1000 + round}}})}});
    send("fills " + r, "broker_recent_fills", {{"limit", 50}});
    send("runs " + r, "insomnia_run_list", {{"limit", 50}});
    send("memories after " + r, "list_all_memories", {{"limit", 1000}});

    // Answered while the other process still holds the lock: these reads never waited for it.
    ASSERT_TRUE(wait_for({"memories before " + r, "fills " + r, "runs " + r})) << "round " << r;
    EXPECT_TRUE(orbeline::testing::write_locked(db_path()));
    EXPECT_THAT(ids(value("memories before " + r)), ElementsAreArray(std::vector<long long>(synced.rbegin(), synced.rend())));
    EXPECT_EQ(value("fills " + r), json::array());
    EXPECT_EQ(value("runs " + r), json::array());
    // The writes cannot have landed, and the read after the memory write waits for it.
    EXPECT_FALSE(answered("rules " + r));
    EXPECT_FALSE(answered("sync " + r));
    EXPECT_FALSE(answered("memories after " + r));

    tool_server.send("COMMIT;");
    ASSERT_TRUE(wait_for({"rules " + r, "sync " + r, "memories after " + r})) << "round " << r;
    EXPECT_EQ(value("rules " + r)["rules"], "rule " + r);
    EXPECT_EQ(value("sync " + r), 1);
    synced.push_back(1000 + round);
    EXPECT_THAT(ids(value("memories after " + r)), ElementsAreArray(std::vector<long long>(synced.rbegin(), synced.rend())));
    // The page's writes in the order it sent them, and the later read after the write it depends on.
    EXPECT_LT(position("rules " + r), position("sync " + r));
    EXPECT_LT(position("sync " + r), position("memories after " + r));
  }
  tool_server.finish();

  // Nothing written by either side is lost.
  EXPECT_EQ(rows("SELECT group_concat(round) FROM (SELECT round FROM foreign_rows ORDER BY round)"),
            std::vector<std::string>{"0,1,2,3"});
  EXPECT_EQ(rows("SELECT group_concat(scope_key) FROM (SELECT scope_key FROM agent_rules ORDER BY scope_key)"),
            std::vector<std::string>{"round-0,round-1,round-2,round-3"});
  EXPECT_EQ(rows("SELECT group_concat(id) FROM (SELECT id FROM memories WHERE active = 1 ORDER BY id)"),
            std::vector<std::string>{"1000,1001,1002,1003"});
}

// A read waits for the page's earlier writes to its own topic only, and reads and writes handed in
// from several threads keep that promise.
TEST(StoreOrder, AReadWaitsOnlyForEarlierWritesToItsTopic) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> done;
  auto note = [&](std::string what) {
    std::lock_guard lock(m);
    done.push_back(std::move(what));
    cv.notify_all();
  };
  // A write to "a" that holds the writing thread until released.
  spawn_store_write("a", [&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    done.push_back("write a");
  });
  spawn_store_write("b", [&] { note("write b"); });
  spawn_store_read("b", [&] { note("read b"); });  // waits for write b, which waits behind write a
  spawn_store_read("a", [&] { note("read a"); });
  spawn_store_read("c", [&] { note("read c"); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::find(done.begin(), done.end(), "read c") != done.end();
    }));
    EXPECT_EQ(done, std::vector<std::string>{"read c"});
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done.size() == 5; }));
  }
  auto at = [&](const char* what) { return std::find(done.begin(), done.end(), what) - done.begin(); };
  EXPECT_LT(at("write a"), at("read a"));
  EXPECT_LT(at("write a"), at("write b"));
  EXPECT_LT(at("write b"), at("read b"));

  // Once its writes are done a read runs at once, on a reading thread.
  std::promise<bool> on_reader;
  spawn_store_read("a", [&] { on_reader.set_value(on_store_thread() && !on_store_writer()); });
  auto read_ran = on_reader.get_future();
  ASSERT_EQ(read_ran.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(read_ran.get());
}
