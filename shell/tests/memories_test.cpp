// Long-term memories: the list's filters, soft delete and the cloud sync's inserts, over real
// state.db files and through the dispatcher.
#include "store/memories.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/runtime.hpp"
#include "support/sqlite_shell.hpp"
#include "support/state_db_fixture.hpp"
#include "sync/reconcile.hpp"

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

using namespace orbeline;
using orbeline::testing::SqliteShell;
using orbeline::testing::StateDbTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

using nlohmann::json;

class Memories : public StateDbTest {
 protected:
  // A migrated file has no exchange or account_id columns until something adds them.
  void SetUp() override {
    StateDbTest::SetUp();
    migrated();
  }
  std::vector<std::string> columns() const { return rows("SELECT name FROM pragma_table_info('memories')"); }

  // The ids a list call answers, newest first.
  static std::vector<long long> listed(const json& args) {
    auto answer = call("list_all_memories", args);
    EXPECT_TRUE(answer.ok) << answer.json;
    std::vector<long long> ids;
    if (!answer.ok) return ids;
    for (const auto& m : json::parse(answer.json)) ids.push_back(m["id"].get<long long>());
    return ids;
  }
};

}  // namespace

TEST_F(Memories, ListFilters) {
  ASSERT_TRUE(list_all_memories(std::nullopt, std::nullopt, std::nullopt, std::nullopt));  // adds the columns
  exec(
      "INSERT INTO memories (id, category, content, created_at_ms, exchange, account_id, active) VALUES"
      " (1, 'insight', 'one', 100, 'binance', 'A1', 1),"
      " (2, 'risk', 'two', 200, 'Binance', 'A2', 1),"
      " (3, '*', 'three', 300, NULL, NULL, 1),"
      " (4, 'insight', 'four', 400, 'okx', 'A1', 1),"
      " (5, 'insight', 'deleted', 500, 'binance', 'A1', 0)");
  const std::vector<long long> every = {4, 3, 2, 1};
  struct Case {
    const char* name;
    json args;
    std::vector<long long> want;
  } cases[] = {
      {"no arguments", json::object(), every},
      {"category all", {{"category", "all"}}, every},
      {"category empty", {{"category", ""}}, every},
      {"category null", {{"category", nullptr}}, every},
      {"category * is a category", {{"category", "*"}}, {3}},
      {"category", {{"category", "insight"}}, {4, 1}},
      {"category is case-sensitive", {{"category", "Insight"}}, {}},
      {"category ALL is a category", {{"category", "ALL"}}, {}},
      {"exchange", {{"exchange", "binance"}}, {1}},
      {"exchange is case-sensitive", {{"exchange", "Binance"}}, {2}},
      {"exchange all", {{"exchange", "all"}}, every},
      {"exchange *", {{"exchange", "*"}}, every},
      {"exchange empty", {{"exchange", ""}}, every},
      {"account", {{"accountId", "A1"}}, {4, 1}},
      {"account replaces exchange", {{"accountId", "A1"}, {"exchange", "binance"}}, {4, 1}},
      {"empty account lifts both", {{"accountId", ""}, {"exchange", "binance"}}, every},
      {"account * lifts both", {{"accountId", "*"}, {"exchange", "binance"}}, every},
      {"account all lifts both", {{"accountId", "all"}, {"exchange", "binance"}}, every},
      {"null account is absent", {{"accountId", nullptr}, {"exchange", "binance"}}, {1}},
      {"category and account", {{"category", "insight"}, {"accountId", "A1"}}, {4, 1}},
      {"category and exchange", {{"category", "insight"}, {"exchange", "okx"}}, {4}},
      {"quote in a value", {{"category", "x' OR '1'='1"}}, {}},
      {"limit 0", {{"limit", 0}}, {}},
      {"limit", {{"limit", 2}}, {4, 3}},
      {"limit with a filter", {{"limit", 1}, {"category", "insight"}}, {4}},
  };
  for (const auto& c : cases) EXPECT_THAT(listed(c.args), ElementsAreArray(c.want)) << c.name;
}

TEST_F(Memories, ListDefaultsTo200NewestAndShapesRows) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205)"
       " INSERT INTO memories (content, created_at_ms) SELECT 'm' || i, i FROM n");
  auto ids = listed(json::object());
  ASSERT_EQ(ids.size(), 200u);
  EXPECT_EQ(ids.front(), 205);
  EXPECT_EQ(ids.back(), 6);

  exec("DELETE FROM memories;"
       "INSERT INTO memories (id, category, content, created_at_ms, access_count, exchange) VALUES"
       " (7, 'risk', 'say \"hi\"', 10, 3, 'okx')");
  EXPECT_EQ(call("list_all_memories").json,
            R"([{"id":7,"content":"say \"hi\"","category":"risk","created_at_ms":10,"access_count":3,)"
            R"("exchange":"okx","account_id":null}])");
}

// A long list read in pages, each after the last row of the page before, is the whole list: rows of
// one millisecond split across pages neither repeat nor go missing, the filters hold on every page,
// and a memory added meanwhile comes in no page after it.
TEST_F(Memories, ListsInPagesAfterTheLastRowOfThePageBefore) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2345)"
       " INSERT INTO memories (content, created_at_ms, category, active) SELECT 'm' || i, i / 7,"
       " CASE WHEN i % 3 = 0 THEN 'risk' ELSE 'insight' END, i % 11 <> 0 FROM n");
  for (const json& filter : {json::object(), json{{"category", "risk"}}}) {
    std::vector<long long> every;
    for (const auto& id : rows(std::string("SELECT id FROM memories WHERE active = 1") +
                               (filter.contains("category") ? " AND category = 'risk'" : "") +
                               " ORDER BY created_at_ms DESC, id DESC")) {
      every.push_back(std::stoll(id));
    }
    ASSERT_GT(every.size(), 500u);
    std::vector<long long> paged;
    json page = filter;
    page["limit"] = 97;
    for (int pages = 0; pages < 100; ++pages) {
      auto answer = call("list_all_memories", page);
      ASSERT_TRUE(answer.ok) << answer.json;
      const auto rows = json::parse(answer.json);
      for (const auto& m : rows) paged.push_back(m["id"].get<long long>());
      if (rows.size() < 97) break;
      page["after"] = {{"created_at_ms", rows.back()["created_at_ms"]}, {"id", rows.back()["id"]}};
      if (pages == 3) exec("INSERT INTO memories (content, created_at_ms, category) VALUES ('new', 99999, 'risk')");
    }
    EXPECT_EQ(paged, every) << filter.dump();
    exec("DELETE FROM memories WHERE content = 'new'");
  }
  // Newest first, the higher id first within a millisecond.
  EXPECT_THAT(listed({{"limit", 4}}), ElementsAre(2345, 2344, 2342, 2341));
  EXPECT_THAT(listed({{"limit", 3}, {"after", {{"created_at_ms", 2}, {"id", 19}}}}), ElementsAre(18, 17, 16));
  EXPECT_THAT(listed({{"after", nullptr}, {"limit", 1}}), ElementsAre(2345));

  const std::string prefix = "\"invalid args `after` for command `list_all_memories`: ";
  struct Bad {
    json after;
    std::string error;
  } bad[] = {
      {5, "invalid type: integer"},
      {json::array({1, 2}), "invalid type: array"},
      {{{"id", 1}}, "missing field `created_at_ms`"},
      {{{"created_at_ms", 1}}, "missing field `id`"},
      {{{"created_at_ms", 1}, {"id", 1.5}}, "`id`: invalid type"},
      {{{"created_at_ms", "1"}, {"id", 1}}, "`created_at_ms`: invalid type"},
  };
  for (const auto& b : bad) {
    auto answer = call("list_all_memories", {{"after", b.after}});
    EXPECT_FALSE(answer.ok) << b.after.dump();
    EXPECT_THAT(answer.json, StartsWith(prefix + b.error)) << b.after.dump();
  }
}

// However many rows are asked for, one answer carries at most a page: the rows after it are read
// from its last row on.
TEST_F(Memories, ALimitAboveAPageAnswersOnePage) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)"
       " INSERT INTO memories (content, created_at_ms) SELECT 'm' || i, i FROM n");
  struct Case {
    json limit;
    std::size_t rows;
  } const cases[] = {{999, 999}, {kMemoryPage, kMemoryPage}, {kMemoryPage + 1, kMemoryPage}, {44000, kMemoryPage},
                     {4294967295u, kMemoryPage}};
  for (const auto& c : cases) {
    const auto ids = listed({{"limit", c.limit}});
    ASSERT_EQ(ids.size(), c.rows) << c.limit;
    EXPECT_EQ(ids.front(), 2500) << c.limit;
    EXPECT_EQ(ids.back(), 2500 - static_cast<long long>(c.rows) + 1) << c.limit;
  }
  const auto next = listed({{"limit", 44000}, {"after", {{"created_at_ms", 1501}, {"id", 1501}}}});
  ASSERT_EQ(next.size(), kMemoryPage);
  EXPECT_EQ(next.front(), 1500);
  const auto last = listed({{"limit", 44000}, {"after", {{"created_at_ms", 501}, {"id", 501}}}});
  ASSERT_EQ(last.size(), 500u);
  EXPECT_EQ(last.back(), 1);
}

TEST_F(Memories, UnreadableRowsAreLeftOut) {
  exec("INSERT INTO memories (id, content, created_at_ms, access_count) VALUES"
       " (1, 'fine', 1, 0), (2, 'fractional count', 2, 1.5), (3, X'00ff', 3, 0), (4, 'text time', 'soon', 0),"
       " (5, 'fine too', 5, 0)");
  EXPECT_THAT(listed(json::object()), ElementsAre(5, 1));
}

TEST_F(Memories, AListThatCannotBeReadToTheEndIsAnErrorNotAShortList) {
  ASSERT_TRUE(list_all_memories(std::nullopt, std::nullopt, std::nullopt, std::nullopt));  // adds the columns
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
       " INSERT INTO memories (content, created_at_ms) SELECT hex(randomblob(200)), i FROM n");
  ASSERT_EQ(listed({{"limit", 1000}}).size(), 300u);

  // The table's last page, where its newest rows went, is wiped: the scan fails part way.
  const auto pages = rows("PRAGMA page_count"), page_size = rows("PRAGMA page_size");
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(page_size.size(), 1u);
  {
    std::fstream file(db_path(), std::ios::in | std::ios::out | std::ios::binary);
    const auto size = std::stoll(page_size[0]);
    file.seekp((std::stoll(pages[0]) - 1) * size);
    const std::string zeros(static_cast<std::size_t>(size), '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    ASSERT_TRUE(file.good());
  }
  // The wipe hit the table itself (a count would read only the smaller index).
  ASSERT_FALSE(sql::exec(raw(db_path()).get(), "SELECT sum(length(content)) FROM memories"));

  auto answer = call("list_all_memories", {{"limit", 1000}});
  EXPECT_FALSE(answer.ok) << "listed " << (answer.ok ? json::parse(answer.json).size() : 0) << " of 300";
  EXPECT_THAT(answer.json, StartsWith("\"read: ")) << answer.json;
}

TEST_F(Memories, ListAndSyncBringTheTableUpToDate) {
  EXPECT_THAT(columns(), ::testing::Not(::testing::Contains("exchange")));
  ASSERT_TRUE(list_all_memories(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_THAT(columns(), ::testing::IsSupersetOf({"exchange", "account_id"}));
  // A second pass finds the columns there and changes nothing.
  const auto before = columns();
  ASSERT_TRUE(sync_memories_to_local({}));
  EXPECT_EQ(columns(), before);

  // No table at all: the lazy declaration, with every column.
  std::filesystem::remove(db_path());
  auto synced = sync_memories_to_local({CloudMemory{9, "c", "k", 1, std::nullopt, std::nullopt}});
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(*synced, 1);
  EXPECT_THAT(columns(), ElementsAre("id", "category", "content", "created_at_ms", "last_accessed_ms", "access_count",
                                     "active", "cloud_id", "exchange", "account_id"));
}

TEST_F(Memories, DeleteFlagsTheRowAndAnswersItsCloudId) {
  exec("INSERT INTO memories (id, content, created_at_ms, cloud_id) VALUES"
       " (1, 'synced', 1, 'cloud-1'), (2, 'local only', 2, NULL), (3, 'odd cloud id', 3, X'01')");
  struct Case {
    long long id;
    const char* want;
  } cases[] = {
      {1, R"("cloud-1")"}, {1, R"("cloud-1")"},  // deleting again answers the id again
      {2, "null"},         {3, "null"},          // a cloud id that is not text counts as none
      {99, "null"},                              // no such row: nothing changes, no error
  };
  for (const auto& c : cases) {
    auto answer = call("delete_memory", {{"memoryId", c.id}});
    EXPECT_TRUE(answer.ok) << c.id << ": " << answer.json;
    EXPECT_EQ(answer.json, c.want) << c.id;
  }
  EXPECT_THAT(rows("SELECT id, active FROM memories ORDER BY id"), ElementsAre("1|0", "2|0", "3|0"));
  EXPECT_THAT(listed(json::object()), IsEmpty());
}

TEST_F(Memories, DeleteOfAMemoryWithoutCloudIdAnswersNull) {
  exec("INSERT INTO memories (id, content, created_at_ms) VALUES (1, 'a', 1)");
  auto deleted = delete_memory(1);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, std::nullopt);
  EXPECT_THAT(rows("SELECT active FROM memories"), ElementsAre("0"));
}

TEST_F(Memories, SyncInsertsOnlyIdsNotActiveLocally) {
  ASSERT_TRUE(list_all_memories(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  exec("INSERT INTO memories (id, category, content, created_at_ms, access_count, cloud_id, last_accessed_ms, active) VALUES"
       " (1, 'local', 'kept', 1, 4, 'c1', 7, 1),"
       " (2, 'local', 'was deleted', 2, 5, 'c2', 8, 0)");
  auto answer = call("sync_memories_to_local",
                     {{"memories",
                       {{{"id", 1}, {"content", "cloud one"}, {"category", "c"}, {"created_at_ms", 10}},
                        {{"id", 2}, {"content", "cloud two"}, {"category", "c"}, {"created_at_ms", 20},
                         {"exchange", "okx"}, {"account_id", "A"}, {"extra", true}},
                        {3, "cloud three", "c", 30, nullptr, "B"},
                        {{"id", 3}, {"content", "same id again"}, {"category", "c"}, {"created_at_ms", 40}}}}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "2");
  EXPECT_THAT(rows("SELECT id, category, content, created_at_ms, access_count, active, cloud_id, last_accessed_ms,"
                   " exchange, account_id FROM memories ORDER BY id"),
              ElementsAre("1|local|kept|1|4|1|c1|7|NULL|NULL",
                          // The deleted row is replaced whole: defaults for what the cloud does not send,
                          // and the cloud's id kept as its cloud id.
                          "2|c|cloud two|20|0|1|2|NULL|okx|A",
                          "3|c|cloud three|30|0|1|3|NULL|NULL|B"));
  EXPECT_EQ(call("sync_memories_to_local", {{"memories", json::array()}}).json, "0");
}

// A tool server inserts memories of its own (AUTOINCREMENT ids) while the cloud's arrive with ids
// from the same range: whatever it committed must stay its own.
TEST_F(Memories, SyncNeverReplacesARowAnotherWriterCommitted) {
  ASSERT_TRUE(list_all_memories(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // Every committed tool row is recorded in the same statement that writes it.
  exec("CREATE TABLE tool_rows (id INTEGER PRIMARY KEY);"
       "CREATE TRIGGER record_tool_row AFTER INSERT ON memories WHEN NEW.content = 'tool'"
       " BEGIN INSERT INTO tool_rows (id) VALUES (NEW.id); END");
  constexpr int kRows = 300;
  SqliteShell tool_server(db_path());
  tool_server.send(".timeout 60000");
  // One insert at a time, the next once the last is committed and the sync has moved on: a writer
  // in a tight loop would keep the lock to itself and starve the sync, which is not the point here.
  std::atomic<bool> sync_done{false};
  // Readers that wait for a busy file instead of failing; one per thread.
  auto count = [](sqlite3* reader, const char* query) {
    sqlite3_busy_timeout(reader, 60000);
    auto stmt = sql::prepare(reader, query);
    if (!stmt || !sql::step(stmt->get()).value_or(false)) return -1;
    return static_cast<int>(sql::integer(stmt->get(), 0).value_or(-1));
  };
  constexpr const char* kTools = "SELECT COUNT(*) FROM tool_rows";
  constexpr const char* kClouds = "SELECT COUNT(*) FROM memories WHERE content = 'cloud'";
  std::thread writing([&] {
    auto reader = raw(db_path());
    for (int i = 1; i <= kRows; ++i) {
      const int clouds_before = count(reader.get(), kClouds);
      // IMMEDIATE waits for the lock; a plain INSERT may fail at once when another commit came first.
      tool_server.send("BEGIN IMMEDIATE; INSERT INTO memories (content, category, created_at_ms) VALUES ('tool', 'k', 1); COMMIT;");
      while (count(reader.get(), kTools) != i) std::this_thread::yield();
      while (!sync_done && i > 1 && count(reader.get(), kClouds) == clouds_before) std::this_thread::yield();
    }
    tool_server.finish();
  });
  std::vector<CloudMemory> cloud;
  for (int id = 1; id <= 2 * kRows; ++id) cloud.push_back(CloudMemory{id, "cloud", "k", 2, std::nullopt, std::nullopt});
  // Start once the other writer is under way.
  auto reader = raw(db_path());
  while (count(reader.get(), kTools) < 1) std::this_thread::yield();
  // On the store's thread, as the page's command runs: there a busy file is waited out for longer
  // than a loaded machine may keep the other writer's lock.
  std::promise<decltype(sync_memories_to_local(cloud))> on_store;
  spawn_store([&] { on_store.set_value(sync_memories_to_local(cloud)); });
  auto synced = on_store.get_future().get();
  sync_done = true;
  writing.join();
  ASSERT_TRUE(synced) << synced.error();

  EXPECT_THAT(rows("SELECT COUNT(*) FROM tool_rows t LEFT JOIN memories m ON m.id = t.id WHERE m.content IS NOT 'tool'"),
              ElementsAre("0"));
  EXPECT_THAT(rows("SELECT COUNT(*) FROM memories WHERE content = 'cloud'"), ElementsAre(std::to_string(*synced)));
}

namespace {
sqlite3* g_other_writer = nullptr;
std::atomic<int> g_other_commits{0};
// Runs as the sync starts each transaction, before it asks for the write lock.
int commit_before_each_transaction(unsigned, void*, void* stmt, void*) {
  if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))) != "BEGIN IMMEDIATE;") return 0;
  if (sqlite3_exec(g_other_writer, "INSERT INTO memories (content, category, created_at_ms) VALUES ('tool', 'k', 1)",
                   nullptr, nullptr, nullptr) == SQLITE_OK) {
    ++g_other_commits;
  }
  return 0;
}
int trace_transactions(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &commit_before_each_transaction, nullptr);
  return SQLITE_OK;
}
}  // namespace

// Another writer that commits between two of a large sync's transactions must not make the next
// one fail: nothing of the sync may keep reading the file as it was before that commit.
TEST_F(Memories, ASyncGoesOnWhenAnotherWriterCommitsBetweenItsTransactions) {
  ASSERT_TRUE(list_all_memories(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  auto writer = raw(db_path());
  g_other_writer = writer.get();
  g_other_commits = 0;
  std::vector<CloudMemory> cloud;
  for (int id = 1; id <= 600; ++id) cloud.push_back(CloudMemory{id, "cloud", "k", 2, std::nullopt, std::nullopt});
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&trace_transactions));
  auto synced = sync_memories_to_local(cloud);
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&trace_transactions));
  g_other_writer = nullptr;
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_GE(g_other_commits.load(), 2) << "the other writer committed between the transactions";
  EXPECT_THAT(rows("SELECT COUNT(*) FROM memories WHERE content = 'cloud'"), ElementsAre(std::to_string(*synced)));
  EXPECT_THAT(rows("SELECT COUNT(*) FROM memories WHERE content = 'tool'"),
              ElementsAre(std::to_string(g_other_commits.load())));
}

// A memory that came from the cloud and is deleted here stays deleted: the delete answers its cloud
// id, which the page sends to the cloud, and a pull that still carries it does not bring it back.
TEST_F(Memories, ADeletedSyncedMemoryStaysDeleted) {
  EXPECT_THAT(columns(), ::testing::Contains("cloud_id")) << "the schema routine adds the column";
  auto synced = sync_memories_to_local({CloudMemory{42, "likes ETH", "insight", 5, std::nullopt, std::nullopt}});
  ASSERT_TRUE(synced) << synced.error();
  auto deleted = delete_memory(42);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, std::optional<std::string>("42"));
  auto merged = reconcile_pulled_state(
      home.root(), json::parse(R"({"memories": [{"cloud_id": "42", "content": "likes ETH", "created_at_ms": 5}]})"));
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_THAT(listed(json::object()), IsEmpty());
}

namespace {
std::atomic<int> g_commits{0};
int count_commit(void*) {
  ++g_commits;
  return 0;
}
int hook_commits(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, &count_commit, nullptr);
  return SQLITE_OK;
}
}  // namespace

// Every commit is a sync of the file and a turn of the write lock: many memories go in a few.
TEST_F(Memories, SyncWritesManyMemoriesInFewTransactions) {
  constexpr int kMemories = 2'000;
  std::vector<CloudMemory> cloud;
  for (int id = 1; id <= kMemories; ++id) cloud.push_back(CloudMemory{id, "m", "k", id, std::nullopt, std::nullopt});
  g_commits = 0;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&hook_commits));
  auto synced = sync_memories_to_local(cloud);
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&hook_commits));
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(*synced, kMemories);
  EXPECT_LE(g_commits.load(), kMemories / 100);
  EXPECT_THAT(rows("SELECT count(*), count(DISTINCT cloud_id) FROM memories WHERE active = 1"),
              ElementsAre(std::to_string(kMemories) + "|" + std::to_string(kMemories)));
}

TEST_F(Memories, MalformedMemoriesAreRejectedBeforeAnyWrite) {
  const json good = {{"id", 1}, {"content", "c"}, {"category", "k"}, {"created_at_ms", 1}};
  auto with = [&](const char* key, json value) {
    json m = good;
    m[key] = std::move(value);
    return m;
  };
  json without_content = good;
  without_content.erase("content");
  struct Case {
    const char* name;
    json memories;
    const char* says;
  } cases[] = {
      {"not a list", good, "expected a sequence of memories"},
      {"null", nullptr, "expected a sequence of memories"},
      {"missing content", {good, without_content}, "missing field `content` at index 1"},
      {"id with a fraction", {with("id", 1.5)}, "`id`"},
      {"id written as 1.0", {with("id", 1.0)}, "`id`"},
      {"id beyond 64 bits", {with("id", 9223372036854775808ULL)}, "`id`"},
      {"time as text", {with("created_at_ms", "5")}, "`created_at_ms`"},
      {"category null", {with("category", nullptr)}, "`category`"},
      {"exchange a number", {with("exchange", 5)}, "`exchange`"},
      {"account id an object", {with("account_id", json::object())}, "`account_id`"},
      {"array of five", {json::array({1, "c", "k", 1, nullptr})}, "invalid length 5"},
      {"array of seven", {json::array({1, "c", "k", 1, nullptr, nullptr, nullptr})}, "invalid length 7"},
      {"a string", {good, "memory"}, "at index 1"},
  };
  for (const auto& c : cases) {
    auto answer = call("sync_memories_to_local", {{"memories", c.memories}});
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_THAT(answer.json, StartsWith("\"invalid args `memories` for command `sync_memories_to_local`: ")) << c.name;
    EXPECT_THAT(answer.json, HasSubstr(c.says)) << c.name;
  }
  EXPECT_THAT(rows("SELECT COUNT(*) FROM memories"), ElementsAre("0"));

  // Integers as large as they come are ids.
  auto big = call("sync_memories_to_local", {{"memories", {with("id", 9223372036854775807LL)}}});
  EXPECT_EQ(big.json, "1");
}

TEST_F(Memories, FailedInsertKeepsEarlierOnesAndStops) {
  ASSERT_TRUE(list_all_memories(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  exec("CREATE TRIGGER no_boom BEFORE INSERT ON memories WHEN NEW.content = 'boom'"
       " BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  auto synced = sync_memories_to_local({CloudMemory{1, "fine", "k", 1, std::nullopt, std::nullopt},
                                        CloudMemory{2, "boom", "k", 2, std::nullopt, std::nullopt},
                                        CloudMemory{3, "never looked at", "k", 3, std::nullopt, std::nullopt}});
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), "insert memory: boom refused");
  EXPECT_THAT(rows("SELECT id FROM memories"), ElementsAre("1"));
}

TEST_F(Memories, DatabaseFailuresNameTheirStep) {
  // A table of an old shape with no active column: the lazy steps cannot mend that.
  std::filesystem::remove(db_path());
  exec("CREATE TABLE memories (id INTEGER PRIMARY KEY, content TEXT NOT NULL, created_at_ms INTEGER NOT NULL)");
  auto listed = list_all_memories(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error(), StartsWith("prepare: "));
  auto deleted = delete_memory(1);
  ASSERT_FALSE(deleted);
  EXPECT_THAT(deleted.error(), StartsWith("delete memory: "));
  auto synced = sync_memories_to_local({CloudMemory{1, "c", "k", 1, std::nullopt, std::nullopt}});
  ASSERT_FALSE(synced);
  EXPECT_THAT(synced.error(), StartsWith("insert memory: "));

  // An index holding the table's name makes the lazy CREATE itself fail.
  std::filesystem::remove(db_path());
  exec("CREATE TABLE other (x); CREATE INDEX memories ON other (x)");
  auto uncreated = list_all_memories(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(uncreated);
  EXPECT_THAT(uncreated.error(), StartsWith("create memories table: "));
  auto unsynced = sync_memories_to_local({});
  ASSERT_FALSE(unsynced);
  EXPECT_THAT(unsynced.error(), StartsWith("create memories table: "));

  std::filesystem::remove_all(home.root());
  for (const char* name : {"list_all_memories", "delete_memory", "sync_memories_to_local"}) {
    auto answer = call(name, {{"memoryId", 1}, {"memories", json::array()}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_THAT(answer.json, StartsWith("\"failed to open rw ")) << name;
  }
}
