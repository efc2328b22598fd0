// Merging the pulled cloud state into state.db, on real files.
#include "sync/reconcile.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <fmt/format.h>

#include "support/sqlite_shell.hpp"
#include "support/state_db_fixture.hpp"

using namespace orbeline;
using nlohmann::json;
using orbeline::testing::StateDbTest;

namespace {

// These tests merge JSON documents into a real state.db through reconcile_pulled_state, then read
// the tables back with SQL, so the stored rows are checked as well as the result. The fixture
// migrates the database before each test, and a merge gives either a version number or an error
// text. A case table covers the sections one by one; the tests after it cover what spans sections,
// such as colliding ids, a document refused before any write and a statement that fails midway.
// The last test reaches into the merge's own connection with a SQLite trace hook, which shares its
// state through file-level globals.
class SyncReconcile : public StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    migrated();
    // Some cases count the balance rows, so the table has to start empty whatever the migration
    // put there.
    exec("DELETE FROM balance;");
  }
  std::expected<std::int64_t, std::string> merge(const json& doc) { return reconcile_pulled_state(home.root(), doc); }
};

// Rows are compared as text: columns are joined with '|', NULL is spelled out, and a REAL column
// keeps its fraction, so a quantity of 2 reads as 2.0.
struct MergeCase {
  const char* name;
  const char* setup;  // SQL run first
  const char* doc;    // the pulled document
  const char* query;  // what is looked at afterwards
  std::vector<std::string> rows;
  // Zero is also what a document without a usable version gives, so cases that aren't about the
  // version can leave it out.
  std::int64_t version = 0;
};

}  // namespace

// An unusable item is skipped alone and the merge still succeeds: the thesis with a numeric side
// leaves no row and no error, while t1 and t2 beside it are stored. A thesis finds its fill by
// stamp and symbol together: t1 asks for 77 and BTC and gets fill 4, t2 asks for 78 and BTC and
// gets NULL. A retrospective in the same situation stores 0, so the two tables mark a missing fill
// differently.
TEST_F(SyncReconcile, EachSectionByItsRule) {
  // Stored positions and rules give way only to a strictly later stamp. A position opened at 1000
  // keeps qty 2 against a pulled 1000 and takes qty 3 from a pulled 1001; rules stamped 10 behave
  // alike against 10 and 11. A new row without a stamp gets 0. For fills, the fee takes no part in
  // deciding whether two are the same, so the stored 0.5 stays although the cloud says 7.
  const MergeCase cases[] = {
      {"an empty object writes nothing", "", "{}", "SELECT count(*) FROM balance", {"0"}},
      {"version 12", "", R"({"version": 12})", "SELECT 1", {"1"}, 12},
      {"version 12.0", "", R"({"version": 12.0})", "SELECT 1", {"1"}, 0},
      {"version as text", "", R"({"version": "12"})", "SELECT 1", {"1"}, 0},
      {"balance replaced", "INSERT INTO balance (asset, amount, paper_mode) VALUES ('USD', 1, 1);",
       R"({"account": {"balance_amount": 250.5}})", "SELECT asset, amount, paper_mode, exchange FROM balance",
       {"USD|250.5|1|global"}},
      {"balance that is not a number", "", R"({"account": {"balance_amount": "5"}})", "SELECT count(*) FROM balance", {"0"}},
      {"a position with qty 0 leaves the local one; unmentioned ones stay",
       "INSERT INTO positions VALUES ('ex', 'A', 2, 10, 5, 1), ('ex', 'B', 1, 1, 1, 1);",
       R"({"positions": [{"exchange": "ex", "symbol": "A", "qty": 0, "avg_price": 99, "opened_at_ms": 9}]})",
       "SELECT exchange, symbol, qty, avg_price, opened_at_ms FROM positions ORDER BY symbol",
       {"ex|A|2.0|10.0|5", "ex|B|1.0|1.0|1"}},
      {"only a newer position overwrites", "INSERT INTO positions VALUES ('ex', 'A', 2, 10, 1000, 1), ('ex', 'B', 2, 10, 1000, 1);",
       R"({"positions": [{"exchange": "ex", "symbol": "A", "qty": 3, "avg_price": 11, "opened_at_ms": 1000},
                         {"exchange": "ex", "symbol": "B", "qty": 3, "avg_price": 11, "opened_at_ms": 1001}]})",
       "SELECT symbol, qty, avg_price, opened_at_ms FROM positions ORDER BY symbol", {"A|2.0|10.0|1000", "B|3.0|11.0|1001"}},
      {"a stored NULL opening time is never overwritten", "INSERT INTO positions VALUES ('ex', 'A', 2, 10, NULL, 1);",
       R"({"positions": [{"exchange": "ex", "symbol": "A", "qty": 3, "avg_price": 11, "opened_at_ms": 5}]})",
       "SELECT qty FROM positions", {"2.0"}},
      {"a position without exchange is skipped", "", R"({"positions": [{"symbol": "A", "qty": 3}]})",
       "SELECT count(*) FROM positions", {"0"}},
      {"a new position is a paper position", "", R"({"positions": [{"exchange": "ex", "symbol": "A", "qty": 3}]})",
       "SELECT exchange, symbol, qty, avg_price, opened_at_ms, paper_mode FROM positions", {"ex|A|3.0|0.0|0|1"}},
      {"a pulled fill whose id holds the same fill changes nothing",
       "INSERT INTO fills (id, exchange, symbol, side, qty, price, fee_usd, timestamp_ms) VALUES (5, 'ex', 'A', 'buy', 1, 2, 0.5, 9);",
       R"({"fills": [{"id": 5, "exchange": "ex", "symbol": "A", "side": "buy", "qty": 1, "price": 2, "fee_usd": 7, "timestamp_ms": 9}]})",
       "SELECT id, fee_usd, cloud_id FROM fills", {"5|0.5|NULL"}},
      {"a fill without id is not stored", "",
       R"({"fills": [{"exchange": "ex", "symbol": "A", "side": "buy", "qty": 1, "price": 2, "timestamp_ms": 9}]})",
       "SELECT count(*) FROM fills", {"0"}},
      {"paper_mode as a number is unreadable, false gives 0, absent gives 1", "",
       R"({"fills": [{"id": 1, "exchange": "e", "symbol": "A", "side": "buy", "qty": 1, "price": 1, "timestamp_ms": 1, "paper_mode": 0},
                     {"id": 2, "exchange": "e", "symbol": "A", "side": "sell", "qty": 1, "price": 1, "timestamp_ms": 1, "paper_mode": false},
                     {"id": 3, "exchange": "e", "symbol": "A", "side": "sell", "qty": 0, "price": 0, "timestamp_ms": 1}]})",
       "SELECT id, paper_mode FROM fills ORDER BY id", {"2|0", "3|1"}},
      {"a fill that breaks the side check is dropped", "",
       R"({"fills": [{"id": 1, "exchange": "e", "symbol": "A", "side": "hold", "qty": 1, "price": 1, "timestamp_ms": 1}]})",
       "SELECT count(*) FROM fills", {"0"}},
      {"a thesis pulled twice is inserted once, linked to its fill",
       "INSERT INTO fills (id, exchange, symbol, side, qty, price, timestamp_ms) VALUES (4, 'ex', 'BTC', 'buy', 1, 1, 77);",
       R"({"theses": [{"cloud_id": "t1", "symbol": "BTC", "rationale": "r", "created_at_ms": 3, "fill_timestamp_ms": 77, "fill_symbol": "BTC"},
                      {"cloud_id": "t1", "symbol": "BTC", "rationale": "again"},
                      {"cloud_id": "t2", "symbol": "ETH", "qty_intended": 2, "fill_timestamp_ms": 78, "fill_symbol": "BTC"},
                      {"cloud_id": "t3", "symbol": "ETH", "side": 5},
                      {"cloud_id": "", "symbol": "X"}]})",
       "SELECT cloud_id, symbol, side, qty_intended, rationale, created_at_ms, fill_id FROM theses ORDER BY id",
       {"t1|BTC|NULL|NULL|r|3|4", "t2|ETH|NULL|2.0||0|NULL"}},
      {"a retrospective without a local fill gets fill id 0", "",
       R"({"retrospectives": [{"cloud_id": "r1", "text": "ok", "realized_pnl_usd": -3, "fill_timestamp_ms": 1, "fill_symbol": "A"}]})",
       "SELECT cloud_id, fill_id, realized_pnl_usd, text FROM retrospectives", {"r1|0|-3.0|ok"}},
      {"memories: default category, empty content skipped, always active", "",
       R"({"memories": [{"cloud_id": "m1", "content": "c", "exchange": "ex"}, {"cloud_id": "m2", "content": ""},
                        {"cloud_id": "m3", "content": "d", "category": ""}, {"cloud_id": "m1", "content": "again"}]})",
       "SELECT cloud_id, category, content, active, exchange, account_id, access_count FROM memories ORDER BY cloud_id",
       {"m1|insight|c|1|ex|NULL|0", "m3||d|1|NULL|NULL|0"}},
      {"rules: equal stamps keep the stored text, newer ones replace it",
       "CREATE TABLE agent_rules (scope_key TEXT PRIMARY KEY, rules TEXT NOT NULL, updated_at_ms INTEGER NOT NULL);"
       "INSERT INTO agent_rules VALUES ('a', 'old a', 10), ('b', 'old b', 10);",
       R"({"agent_rules": [{"scope_key": "a", "rules": "new a", "updated_at_ms": 10},
                           {"scope_key": "b", "rules": "new b", "updated_at_ms": 11},
                           {"scope_key": "c", "rules": "new c"}, {"rules": "no scope"}]})",
       "SELECT scope_key, rules, updated_at_ms FROM agent_rules ORDER BY scope_key",
       {"a|old a|10", "b|new b|11", "c|new c|0"}},
      {"an empty theses array adds the column and its index once", "", R"({"theses": []})",
       "SELECT name FROM sqlite_master WHERE name = 'idx_theses_cloud_id'", {"idx_theses_cloud_id"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping three of the tables makes their cases show that the merge creates them when absent;
    // the rules case builds its own in its setup. The index on theses outlives the case that added
    // it, so the merge must cope with finding it there.
    exec("DELETE FROM balance; DELETE FROM positions; DELETE FROM fills; DELETE FROM theses;"
         "DROP TABLE IF EXISTS retrospectives; DROP TABLE IF EXISTS memories; DROP TABLE IF EXISTS agent_rules;");
    if (*c.setup) exec(c.setup);
    auto merged = merge(json::parse(c.doc));
    // This ends the whole test, not just the case, because reading the value of an expected that
    // holds an error is undefined.
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, c.version);
    EXPECT_EQ(rows(c.query), c.rows);
  }
}

// A pulled id can't be used when a different local fill has it. Cloud 1 equals ours and adds
// nothing. Cloud 2 meets our unrelated fill 2 and gets 4, one past the highest local id, 3, with
// its cloud id kept in cloud_id. Cloud 9 finds its id free and keeps it. Cloud 3 comes last, when
// the highest id is 9, and so gets 10.
TEST_F(SyncReconcile, AnotherDevicesFillUnderAnIdOfOursIsKeptUnderANewId) {
  exec("INSERT INTO fills (id, exchange, symbol, side, qty, price, timestamp_ms) VALUES (1, 'ex', 'A', 'buy', 1, 10, 100), "
       "(2, 'ex', 'B', 'buy', 1, 10, 200), (3, 'ex', 'C', 'buy', 1, 10, 300);");
  // Cloud fill 3 differs from ours only in price: another fill all the same.
  const json doc = json::parse(R"({"fills": [
      {"id": 1, "exchange": "ex", "symbol": "A", "side": "buy", "qty": 1, "price": 10, "timestamp_ms": 100},
      {"id": 2, "exchange": "other", "symbol": "Z", "side": "sell", "qty": 5, "price": 3, "fee_usd": 0.1, "timestamp_ms": 150},
      {"id": 9, "exchange": "other", "symbol": "Y", "side": "buy", "qty": 1, "price": 1, "timestamp_ms": 160},
      {"id": 3, "exchange": "ex", "symbol": "C", "side": "buy", "qty": 1, "price": 10.5, "timestamp_ms": 300}],
      "theses": [{"cloud_id": "t", "symbol": "Z", "rationale": "r", "fill_timestamp_ms": 150, "fill_symbol": "Z"}],
      "version": 3})");
  // The second pass must recognise the renumbered fills by cloud_id. Compared by id alone, cloud 2
  // would again differ from our fill 2 and be stored once more under another new id.
  for (int pull = 0; pull < 2; ++pull) {
    SCOPED_TRACE(pull == 0 ? "first pull" : "the same document again");
    auto merged = merge(doc);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, 3);
    // Fill 1 keeps a NULL cloud_id although the cloud has it too: a match does not mark our own
    // row as a pulled one. Rows with a cloud_id are left out when a push reads the fills.
    EXPECT_EQ(rows("SELECT id, exchange, symbol, qty, price, timestamp_ms, cloud_id FROM fills ORDER BY timestamp_ms, id"),
              (std::vector<std::string>{"1|ex|A|1.0|10.0|100|NULL", "4|other|Z|5.0|3.0|150|2", "9|other|Y|1.0|1.0|160|9",
                                        "2|ex|B|1.0|10.0|200|NULL", "3|ex|C|1.0|10.0|300|NULL",
                                        "10|ex|C|1.0|10.5|300|3"}));
    // The thesis names its fill by stamp 150 and symbol Z, so it finds the new id 4 and not the
    // cloud's 2. This needs the fills to be stored before the theses are linked.
    EXPECT_EQ(rows("SELECT cloud_id, fill_id FROM theses"), (std::vector<std::string>{"t|4"}));
  }
}

// The shape is checked for the whole document before the first write: the account section is good
// here, but the wrong type of `theses` still keeps the amount at 1 and not 5.
TEST_F(SyncReconcile, ADocumentThatCannotBeReadChangesNothing) {
  exec("INSERT INTO balance (asset, amount, paper_mode) VALUES ('USD', 1, 1);");
  EXPECT_EQ(merge(json::parse("[1]")), std::unexpected(std::string("expected an object, found array")));
  EXPECT_EQ(merge(json::parse(R"({"account": {"balance_amount": 5}, "theses": "none"})")),
            std::unexpected(std::string("`theses` must be an array, found string")));
  EXPECT_EQ(rows("SELECT amount FROM balance"), (std::vector<std::string>{"1.0"}));
  // The missing index shows that schema changes wait for that check as well.
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE name = 'idx_theses_cloud_id'"), (std::vector<std::string>{"0"}));
}

TEST_F(SyncReconcile, AMissingDatabaseGivesZeroAndCreatesNothing) {
  // The -wal and -shm files belong to the database file, so they go with it. Removing a file that
  // doesn't exist only returns false, so it doesn't matter whether SQLite left them behind.
  std::filesystem::remove(db_path());
  std::filesystem::remove(home.root() / "state.db-wal");
  std::filesystem::remove(home.root() / "state.db-shm");
  auto merged = merge(json::parse(R"({"version": 5, "account": {"balance_amount": 1}})"));
  ASSERT_TRUE(merged);
  // The result is 0 and not the document's 5, because nothing of the document was stored.
  EXPECT_EQ(*merged, 0);
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

// A failure here stops the merge but undoes nothing stored before it: the balance is 42 and
// position A stays, although B with qty 500 breaks the CHECK. Fills are treated differently, since
// one that breaks its own CHECK is just dropped.
TEST_F(SyncReconcile, AFailingPositionKeepsTheBalanceAndEndsTheMerge) {
  // A positions table whose CHECK refuses the item stands in for a statement that fails.
  exec("DROP TABLE positions; CREATE TABLE positions (exchange TEXT NOT NULL, symbol TEXT NOT NULL, "
       "qty REAL NOT NULL CHECK (qty < 100), avg_price REAL, opened_at_ms INTEGER, paper_mode INTEGER NOT NULL DEFAULT 1, "
       "PRIMARY KEY (exchange, symbol, paper_mode));");
  auto merged = merge(json::parse(R"({"account": {"balance_amount": 42},
      "positions": [{"exchange": "ex", "symbol": "A", "qty": 1}, {"exchange": "ex", "symbol": "B", "qty": 500}],
      "fills": [{"id": 1, "exchange": "e", "symbol": "A", "side": "buy", "qty": 1, "price": 1, "timestamp_ms": 1}],
      "agent_rules": [{"scope_key": "a", "rules": "r", "updated_at_ms": 1}]})"));
  ASSERT_FALSE(merged);
  EXPECT_NE(merged.error().find("CHECK constraint failed"), std::string::npos) << merged.error();
  EXPECT_EQ(rows("SELECT amount FROM balance"), (std::vector<std::string>{"42.0"}));
  EXPECT_EQ(rows("SELECT symbol FROM positions"), (std::vector<std::string>{"A"}));
  EXPECT_EQ(rows("SELECT count(*) FROM fills"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE name = 'agent_rules'"), (std::vector<std::string>{"0"}))
      << "later sections did not run";
}

namespace {
// The hook is a plain function registered with a null context, so it reaches the second connection
// through this pointer, which is set only around the merge.
sqlite3* g_other_writer = nullptr;
// Counts attempts, refused ones included, and doubles as the value to insert. It equals the number
// of stored rows only if no write was refused.
int g_other_writes = 0;
// Messages are collected here so that a refusal doesn't interrupt the merge, and the test can show
// them together afterwards.
std::vector<std::string> g_refused;
// Runs as the merge starts each of its transactions: another writer that will not wait at all gets
// the lock there, unless the merge still holds it or reads the file as it was before the last write.
int write_between_transactions(unsigned, void*, void* stmt, void*) {
  // SQLite calls the hook as a statement starts to run, and only this exact text marks a new
  // transaction. If the merge began its transactions with other words, no write would be tried and
  // the minimum count in the test would fail.
  if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))) != "BEGIN IMMEDIATE;") return 0;
  const std::string insert = fmt::format("INSERT INTO other_writes (n) VALUES ({})", g_other_writes++);
  if (sqlite3_exec(g_other_writer, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    g_refused.emplace_back(sqlite3_errmsg(g_other_writer));
  return 0;
}
// SQLite runs an automatic extension on each connection as it opens, which is how the hook gets
// onto the one that the merge opens for itself.
int trace_transactions(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &write_between_transactions, nullptr);
  return SQLITE_OK;
}
}  // namespace

// Another process writes state.db while a pull merges thousands of new fills: the merge
// takes the write lock in short turns and lets it go between them, so the other writer gets in
// before each of the merge's transactions without waiting, and the merge goes on after its commit.
TEST_F(SyncReconcile, AnotherWriterIsNeverLockedOutByALargePull) {
  constexpr int kFills = 5'000;
  exec("CREATE TABLE other_writes (n INTEGER);");
  json fills = json::array();
  for (int i = 0; i < kFills; ++i)
    fills.push_back({{"id", i + 1}, {"exchange", "paper"}, {"symbol", "BTC"}, {"side", "buy"}, {"qty", 1},
                     {"price", 100}, {"fee_usd", 0}, {"timestamp_ms", 1000 + i}});
  const json doc = {{"fills", std::move(fills)}, {"version", 2}};

  auto other = raw(db_path());
  // With no waiting time, a lock that is held gives an error at once. Any wait would hide an
  // overlap with the merge, as the insert could succeed after a delay.
  sqlite3_busy_timeout(other.get(), 0);
  g_other_writer = other.get();
  g_other_writes = 0;
  g_refused.clear();
  // The registration holds for the whole process, so it lasts only as long as the merge. The other
  // writer was opened before it and is not traced. SQLite declares the parameter as a function
  // without arguments, hence the cast, and cancelling needs the same pointer.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&trace_transactions));
  auto result = merge(doc);
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&trace_transactions));
  // Cleared before the assertions, since a failing ASSERT_TRUE returns at once and `other` then
  // closes the connection this points to.
  g_other_writer = nullptr;

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 2);
  // 5000 / 250 gives at least 20 transactions; one big transaction would leave the count at 1.
  EXPECT_GE(g_other_writes, kFills / 250) << "the fills are merged a few hundred per transaction";
  EXPECT_EQ(g_refused, std::vector<std::string>{}) << "of " << g_other_writes << " writes";
  EXPECT_EQ(rows("SELECT count(*) FROM other_writes"), (std::vector<std::string>{std::to_string(g_other_writes)}));
  // Equal counts of rows and distinct cloud ids mean that no fill was lost or stored twice where
  // one transaction ends and the next begins.
  EXPECT_EQ(rows("SELECT count(*), count(DISTINCT cloud_id) FROM fills"),
            (std::vector<std::string>{std::to_string(kFills) + "|" + std::to_string(kFills)}));
}
