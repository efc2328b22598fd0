// state.db: connection settings, the fresh schema, migrations of older files, failed steps that
// leave the file as it was, seeding, and a write lock held by another process.
#include "store/state_db.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "support/sqlite_shell.hpp"
#include "support/state_db_fixture.hpp"

// Builds database files in a throwaway home, runs the migration on them and compares the result
// with literal expectations. The tests shape a file with raw SQL, call migrate(), which opens its
// own connection and captures stderr, and then read the file back as text rows. The file on disk
// is the state that passes from one step to the next, so loops over cases remove it before
// building the next one. Expected layouts come from kSchema, expected output from kFreshLines and
// expected balances from seed_rows(), so a schema change has to be matched there. The later tests
// add a second process or thread to see how connections behave under locks.
extern char** environ;

using namespace orbeline;
using orbeline::testing::StateDbTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Each column as name|type|notnull|default|primary-key position.
const std::map<std::string, std::vector<std::string>> kSchema = {
    {"kill_switch", {"id|INTEGER|0|NULL|1", "active|INTEGER|1|0|0", "reason|TEXT|0|NULL|0", "set_at_ms|INTEGER|0|NULL|0"}},
    {"theses",
     {"id|INTEGER|0|NULL|1", "fill_id|INTEGER|0|NULL|0", "symbol|TEXT|1|NULL|0", "side|TEXT|0|NULL|0",
      "qty_intended|REAL|0|NULL|0", "expected_value_pct|REAL|0|NULL|0", "rationale|TEXT|1|NULL|0",
      "created_at_ms|INTEGER|1|NULL|0"}},
    {"schema_version", {"id|INTEGER|0|NULL|1", "version|INTEGER|1|NULL|0"}},
    {"balance",
     {"asset|TEXT|1|NULL|1", "amount|REAL|1|0|0", "paper_mode|INTEGER|1|1|2", "exchange|TEXT|1|'global'|3"}},
    {"positions",
     {"exchange|TEXT|1|NULL|1", "symbol|TEXT|1|NULL|2", "qty|REAL|1|0|0", "avg_price|REAL|1|0|0",
      "opened_at_ms|INTEGER|0|NULL|0", "paper_mode|INTEGER|1|1|3"}},
    {"fills",
     {"id|INTEGER|0|NULL|1", "exchange|TEXT|1|NULL|0", "symbol|TEXT|1|NULL|0", "side|TEXT|1|NULL|0",
      "qty|REAL|1|NULL|0", "price|REAL|1|NULL|0", "fee_usd|REAL|1|0|0", "timestamp_ms|INTEGER|1|NULL|0",
      "paper_mode|INTEGER|1|1|0", "thesis_id|INTEGER|0|NULL|0", "trigger_type|TEXT|0|NULL|0"}},
    {"open_orders",
     {"id|TEXT|0|NULL|1", "exchange|TEXT|1|NULL|0", "symbol|TEXT|1|NULL|0", "side|TEXT|1|NULL|0",
      "order_type|TEXT|1|'limit'|0", "qty|REAL|1|NULL|0", "limit_price|REAL|0|NULL|0", "stop_price|REAL|0|NULL|0",
      "status|TEXT|1|'open'|0", "created_at_ms|INTEGER|1|NULL|0", "paper_mode|INTEGER|1|1|0",
      "expires_at_ms|INTEGER|0|NULL|0"}},
    {"equity_snapshots",
     {"ts_ms|INTEGER|1|NULL|1", "exchange|TEXT|1|'_global'|2", "equity_usd|REAL|1|NULL|0", "paper_mode|INTEGER|1|1|3"}},
    {"memories",
     {"id|INTEGER|0|NULL|1", "content|TEXT|1|NULL|0", "category|TEXT|1|'general'|0", "created_at_ms|INTEGER|1|NULL|0",
      "embedding|BLOB|0|NULL|0", "active|INTEGER|1|1|0", "access_count|INTEGER|1|0|0",
      "last_accessed_ms|INTEGER|0|NULL|0", "cloud_id|TEXT|0|NULL|0"}},
    {"insomnia_runs",
     {"id|TEXT|0|NULL|1", "started_at_ms|INTEGER|1|NULL|0", "ended_at_ms|INTEGER|0|NULL|0",
      "phase|TEXT|1|'running'|0", "goal_description|TEXT|0|NULL|0", "start_equity_usd|REAL|0|NULL|0",
      "end_equity_usd|REAL|0|NULL|0", "iterations|INTEGER|1|0|0", "stop_reason|TEXT|0|NULL|0",
      "cash_mode|TEXT|1|'test'|0", "exchange|TEXT|0|NULL|0", "origin_session_id|TEXT|0|NULL|0"}},
};

// A new file is created in its v5 layout and then goes through the v6 and v7 steps, hence three
// lines. The tests compare the whole text, so wording, order and line ends all count.
const char* const kFreshLines =
    "[db] bootstrapped fresh schema v5\n"
    "[db] migrated to schema v6 (open_orders.expires_at_ms)\n"
    "[db] migrated to schema v7 (memories: active, access_count, last_accessed_ms)\n";

// Gives the twelve expected balance rows in the order seeding inserts them, as
// exchange|asset|amount|paper_mode. With "5000.0" a USD entry ends in |USD|5000.0|1. The amount is
// text and must look the way rows() prints a REAL, so "5000" would not match. The last entry has
// to stay last, because one test replaces want.back().
std::vector<std::string> seed_rows(const std::string& amount) {
  std::vector<std::string> out;
  for (const char* row : {"binance|USD", "binanceusdm|USDT", "binancecoinm|BTC", "bybit|USDT", "okx|USDT",
                          "coinbase|USD", "kraken|USD", "exness|USD", "oanda|USD", "alpaca|USD", "ibkr|USD",
                          "tradier|USD"}) {
    out.push_back(std::string(row) + "|" + amount + "|1");
  }
  return out;
}

// Helpers for looking at the file from outside and for migrating it. The class adds no fields, so
// a test can delete and rebuild the file between two calls without stale state.
class StateDb : public StateDbTest {
 protected:
  // ORDER BY name gives the same order as the keys of the std::map kSchema, which lets the two
  // lists be compared directly. The filter drops SQLite's own tables, such as the sqlite_sequence
  // that AUTOINCREMENT brings with it.
  std::vector<std::string> user_tables() const {
    return rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  }
  // The word notnull is quoted because it is also an SQL keyword in SQLite. The table name is
  // pasted into the text, so pass plain names such as the keys of kSchema. The last value is the
  // 1-based place in the primary key, 0 for a column outside it: balance has the key (asset,
  // paper_mode, exchange), so its paper_mode ends in 2.
  std::vector<std::string> columns(const std::string& table) const {
    return rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')");
  }
  // Rowid order is insertion order here: a row that is added later gets a rowid above the largest
  // present and is listed last. The comparisons with seed_rows() depend on that.
  std::vector<std::string> balances() const {
    return rows("SELECT exchange, asset, amount, paper_mode FROM balance ORDER BY rowid");
  }
  // Schema and every row of every table, to see that nothing changed.
  std::vector<std::string> dump() const {
    // No filter on type, so indexes and triggers are included, and the stored SQL text reveals a
    // changed default or constraint even in an empty table.
    auto out = rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    for (const auto& t : user_tables()) {
      // The table name in front keeps equal rows of two tables apart. Rowid gives a stable order,
      // so two dumps of an unchanged file are equal.
      for (auto& r : rows("SELECT * FROM \"" + t + "\" ORDER BY rowid")) out.push_back(t + ": " + r);
    }
    return out;
  }
  // Runs migrate_schema on a fresh connection; returns its result and what it printed.
  std::pair<std::expected<void, std::string>, std::string> migrate() const {
    // The connection is opened before the capture starts, so the returned text holds what
    // migrate_schema prints and nothing from opening the file.
    auto db = open_state_db();
    EXPECT_TRUE(db) << db.error();
    ::testing::internal::CaptureStderr();
    auto result = migrate_schema(db->get());
    return {result, ::testing::internal::GetCapturedStderr()};
  }
};

}  // namespace

TEST_F(StateDb, FreshFileHasExactlyTheTablesAndSeedRows) {
  // No file has been prepared, so this run has to create the whole schema.
  auto [result, printed] = migrate();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(printed, kFreshLines);

  // The map hands out its keys sorted, which matches the ORDER BY in user_tables(). Comparing the
  // full list also catches a table too many, which the column check below would miss.
  std::vector<std::string> want_tables;
  for (auto& [name, cols] : kSchema) want_tables.push_back(name);
  EXPECT_EQ(user_tables(), want_tables);
  for (auto& [name, cols] : kSchema) EXPECT_EQ(columns(name), cols) << name;
  // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE have a NULL sql column; the
  // condition leaves them out.
  EXPECT_THAT(rows("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              ElementsAre("equity_snapshots|idx_equity_snapshots_series", "fills|idx_fills_paper_mode_timestamp",
                          "fills|idx_fills_timestamp_id", "memories|idx_memories_cloud_id",
                          "memories|idx_memories_created_at_id", "theses|idx_theses_fill_id"));
  EXPECT_THAT(rows("SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('theses')"),
              ElementsAre("fills|fill_id|id"));
  // The row stays at 5 although the v6 and v7 steps have run, so it does not tell which of those
  // columns a file has.
  EXPECT_THAT(rows("SELECT id, version FROM schema_version"), ElementsAre("1|5"));
  EXPECT_EQ(rows("SELECT exchange, asset, amount, paper_mode FROM balance ORDER BY rowid"), seed_rows("10000.0"));
  // The other two tables, balance and schema_version, are left out because a fresh file already
  // has rows in them.
  for (auto& t : {"kill_switch", "theses", "positions", "fills", "open_orders", "equity_snapshots", "memories",
                  "insomnia_runs"}) {
    EXPECT_THAT(rows(std::string("SELECT COUNT(*) FROM ") + t), ElementsAre("0")) << t;
  }
  // CHECK constraints that table_info does not show.
  auto db = raw(db_path());
  // The required columns are all given or have defaults, so the value 'hold' is what gets the row
  // refused.
  EXPECT_FALSE(sql::exec(db.get(), "INSERT INTO fills (exchange, symbol, side, qty, price, timestamp_ms) "
                                   "VALUES ('x', 'y', 'hold', 1, 1, 1)"));
  // Id 2 is not taken and version is filled in, so neither the primary key nor NOT NULL explains
  // the refusal.
  EXPECT_FALSE(sql::exec(db.get(), "INSERT INTO schema_version (id, version) VALUES (2, 9)"));
}

TEST_F(StateDb, SecondMigrationChangesAndPrintsNothing) {
  ASSERT_TRUE(migrate().first);
  // A row that seeding did not write, with paper_mode 0 where the column default is 1. If a second
  // run rebuilt the table and fell back to defaults, the dumps would differ.
  exec("INSERT INTO positions (exchange, symbol, qty, avg_price, opened_at_ms, paper_mode) VALUES ('okx', 'BTC', 1, 2, 3, 0)");
  auto before = dump();
  auto [result, printed] = migrate();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(printed, "");
  EXPECT_EQ(dump(), before);
}

TEST_F(StateDb, EveryConnectionIsWalWithForeignKeysAndTheBusyTimeout) {
  auto db = open_state_db_migrated();
  ASSERT_TRUE(db) << db.error();
  auto one = [&](const char* pragma) {
    auto stmt = sql::prepare(db->get(), pragma);
    EXPECT_TRUE(stmt && sql::step(stmt->get()).value_or(false)) << pragma;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0)));
  };
  // WAL mode is stored in the file, while foreign_keys and busy_timeout belong to a connection and
  // are lost when it closes. That is why the opening code has to set the latter two again for a
  // new connection.
  EXPECT_EQ(one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one("PRAGMA foreign_keys"), "1");
  // In milliseconds. The lock test at the end relies on it: its 200 ms pause must stay well below
  // this value.
  EXPECT_EQ(one("PRAGMA busy_timeout"), "2500");
  // The thesis -> fill reference binds writers of this program.
  auto bad = sql::exec(db->get(), "INSERT INTO theses (fill_id, symbol, rationale, created_at_ms) VALUES (99, 'X', 'r', 1)");
  // Fills is empty, so fill 99 does not exist. The other required columns are given, which leaves
  // the reference as the one thing to object to.
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), HasSubstr("FOREIGN KEY"));
}

TEST_F(StateDb, OpeningWithoutTheFolder) {
  fs::remove_all(home.root());
  // The plain open does not create the folder and has to fail. The check that the folder is still
  // absent makes sure the attempt left nothing behind.
  auto plain = open_state_db();
  ASSERT_FALSE(plain);
  // rfind with position 0 tests for a prefix. What follows the path is the reason for the failure
  // and is left open.
  EXPECT_EQ(plain.error().rfind("failed to open rw " + db_path().string() + ": ", 0), 0u) << plain.error();
  EXPECT_FALSE(fs::exists(home.root()));

  ::testing::internal::CaptureStderr();
  // The migrating variant creates the missing folder, the file, the schema and the seed rows in
  // one call. What it prints is captured and dropped.
  auto migrated = open_state_db_migrated();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(balances().size(), 12u);

  fs::remove(db_path());
  // A directory under the database's name makes the open fail while its parent folder exists,
  // which separates this error from the missing folder above.
  fs::create_directories(db_path());  // a folder where the file should be
  auto failed = open_state_db_migrated();
  ASSERT_FALSE(failed);
  // This message says "failed to open", without the "rw" of the plain open, so a reader of the
  // error can tell the two paths apart.
  EXPECT_EQ(failed.error().rfind("failed to open " + db_path().string() + ": ", 0), 0u) << failed.error();
}

TEST_F(StateDb, SeedingUsesTheConfiguredCapitalAndNeverChangesRows) {
  struct Case {
    const char* toml;
    const char* amount;
  } cases[] = {
      {"[trading]\nstarting_capital_usd = 5000.0\n", "5000.0"},
      {"[trading]\nstarting_capital_usd = 5000\n", "10000.0"},  // only a float replaces the default
      {"", "10000.0"},
  };
  for (const auto& c : cases) {
    // Starts without a file, so the amounts come from this case's config and not from rows seeded
    // by the case before.
    fs::remove(db_path());
    config(c.toml);
    ASSERT_TRUE(migrate().first);
    EXPECT_EQ(balances(), seed_rows(c.amount)) << c.toml;
  }
  // The file left by the last case holds twelve rows of 10000.0. With the new capital and one row
  // deleted, the run has one row to add and eleven to leave alone.
  config("[trading]\nstarting_capital_usd = 25000.0\n");
  exec("DELETE FROM balance WHERE exchange = 'tradier'");
  ASSERT_TRUE(migrate().first);
  auto after = balances();
  // The row removed above is the last one in the seeding order and comes back with the highest
  // rowid, so it is again at the end and want.back() is its counterpart.
  auto want = seed_rows("10000.0");
  want.back() = "tradier|USD|25000.0|1";  // only the missing row takes the new capital
  EXPECT_EQ(after, want);
}

// A file that has positions and balance goes through the steps it lacks, while one with just fills
// and memories still takes the fresh path, as the expected lines show. The first case prints
// nothing for the rebuild of positions and balance; that it happened is seen from the columns and
// the copied rows.
TEST_F(StateDb, OlderFilesMigrate) {
  // The current layout without expires_at_ms, the column that the v6 step adds.
  const std::string open_orders_v5 =
      "CREATE TABLE open_orders (id TEXT PRIMARY KEY, exchange TEXT NOT NULL, symbol TEXT NOT NULL, side TEXT NOT NULL,"
      " order_type TEXT NOT NULL DEFAULT 'limit', qty REAL NOT NULL, limit_price REAL, stop_price REAL,"
      " status TEXT NOT NULL DEFAULT 'open', created_at_ms INTEGER NOT NULL, paper_mode INTEGER NOT NULL DEFAULT 1);";
  // The layout before the v7 columns; it has no cloud_id either, which the migration adds without
  // a line of its own.
  const std::string memories_v5 =
      "CREATE TABLE memories (id INTEGER PRIMARY KEY AUTOINCREMENT, content TEXT NOT NULL,"
      " category TEXT NOT NULL DEFAULT 'general', created_at_ms INTEGER NOT NULL, embedding BLOB);";
  struct Case {
    std::string name;
    bool on_current_file;  // the setup is applied to a migrated file
    std::string setup;
    // The exact stderr text of the first run. A step with nothing to do prints nothing, so an
    // extra line means a step ran without need.
    std::string lines;
  } cases[] = {
      {"version 1", false,
       "CREATE TABLE positions (exchange TEXT NOT NULL, symbol TEXT NOT NULL, qty REAL NOT NULL DEFAULT 0,"
       " avg_price REAL NOT NULL DEFAULT 0, opened_at_ms INTEGER, PRIMARY KEY (exchange, symbol));"
       "CREATE TABLE balance (asset TEXT PRIMARY KEY, amount REAL NOT NULL DEFAULT 0);"
       "CREATE TABLE fills (id INTEGER PRIMARY KEY AUTOINCREMENT, exchange TEXT NOT NULL, symbol TEXT NOT NULL,"
       " side TEXT NOT NULL CHECK (side IN ('buy', 'sell')), qty REAL NOT NULL, price REAL NOT NULL,"
       " fee_usd REAL NOT NULL DEFAULT 0, timestamp_ms INTEGER NOT NULL, paper_mode INTEGER NOT NULL DEFAULT 1,"
       " thesis_id INTEGER, trigger_type TEXT);"
       "CREATE TABLE equity_snapshots (ts_ms INTEGER NOT NULL, exchange TEXT NOT NULL DEFAULT '_global',"
       " equity_usd REAL NOT NULL, paper_mode INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (ts_ms, exchange, paper_mode));" +
           open_orders_v5 + memories_v5 +
           "INSERT INTO positions VALUES ('binance', 'BTCUSDT', 0.5, 60000, 1700000000000);"
           "INSERT INTO positions VALUES ('okx', 'ETHUSDT', 0, 3000, NULL);"
           "INSERT INTO balance VALUES ('USD', 1234.5);"
           "INSERT INTO balance VALUES ('BTC', 0.25);",
       "[db] migrated to schema v5 (insomnia_runs + origin_session_id)\n"
       "[db] migrated to schema v6 (open_orders.expires_at_ms)\n"
       "[db] migrated to schema v7 (memories: active, access_count, last_accessed_ms)\n"},
      {"version 4 (no insomnia_runs)", true, "DROP TABLE insomnia_runs;",
       "[db] migrated to schema v5 (insomnia_runs + origin_session_id)\n"},
      {"memories without last_accessed_ms", true,
       "DROP TABLE memories;"
       "CREATE TABLE memories (id INTEGER PRIMARY KEY AUTOINCREMENT, content TEXT NOT NULL,"
       " category TEXT NOT NULL DEFAULT 'general', created_at_ms INTEGER NOT NULL, embedding BLOB,"
       " active INTEGER NOT NULL DEFAULT 1, access_count INTEGER NOT NULL DEFAULT 0);",
       "[db] migrated to schema v7 (memories: active, access_count, last_accessed_ms)\n"},
      {"tables another process made first", false,
       "CREATE TABLE fills (id INTEGER PRIMARY KEY, symbol TEXT, note TEXT);"
       "INSERT INTO fills VALUES (7, 'SOLUSDT', 'kept');"
       "CREATE TABLE memories (id INTEGER PRIMARY KEY, content TEXT NOT NULL, created_at_ms INTEGER NOT NULL);",
       kFreshLines},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(db_path());
    // Such a file keeps its version row of 5 while the setup takes a table or column away. The
    // step has to run again because of what is missing, not because of the stored number.
    if (c.on_current_file) {
      ASSERT_TRUE(migrate().first);
    }
    exec(c.setup);
    auto [result, printed] = migrate();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(printed, c.lines);
    for (auto& [name, cols] : kSchema) {
      // In that case fills and memories belong to someone else and keep columns that kSchema does
      // not have. They are checked by themselves further down; the other tables must still match.
      if (c.name != "tables another process made first" || (name != "fills" && name != "memories")) {
        EXPECT_EQ(columns(name), cols) << name;
      }
    }
    // Running again on the upgraded file has to find nothing left to do, which shows that the
    // steps recognise their own result.
    auto [again, printed_again] = migrate();
    EXPECT_TRUE(again);
    EXPECT_EQ(printed_again, "");
  }

  // The version-1 file in detail.
  fs::remove(db_path());
  // Cases are picked by position here and below, so a new case goes at the end or these indexes
  // have to change.
  exec(cases[0].setup);
  ASSERT_TRUE(migrate().first);
  // The old table had no paper_mode, and both rows get 1. The second row shows that a zero
  // quantity and a NULL opened_at_ms are carried over and not skipped or filled in.
  EXPECT_THAT(rows("SELECT * FROM positions ORDER BY exchange"),
              ElementsAre("binance|BTCUSDT|0.5|60000.0|1700000000000|1", "okx|ETHUSDT|0.0|3000.0|NULL|1"));
  // The old balances had no exchange and are filed under 'global'. They do not count as seeded
  // rows, so all twelve follow them, which makes 14: two copied and twelve new.
  auto want = std::vector<std::string>{"global|USD|1234.5|1", "global|BTC|0.25|1"};
  for (auto& s : seed_rows("10000.0")) want.push_back(s);
  EXPECT_EQ(balances(), want);
  EXPECT_THAT(rows("SELECT id, version FROM schema_version"), ElementsAre("1|5"));
  // An unescaped underscore in LIKE stands for any one character; the ESCAPE clause makes it
  // literal. No table or index whose name begins with an underscore may remain after the rebuild.
  EXPECT_THAT(rows("SELECT name FROM sqlite_master WHERE name LIKE '\\_%' ESCAPE '\\'"), ::testing::IsEmpty());

  // The file another process made first keeps its own tables as they were.
  fs::remove(db_path());
  exec(cases[3].setup);
  ASSERT_TRUE(migrate().first);
  // The extra note column and its value are still there, so the table was neither rebuilt nor
  // altered.
  EXPECT_THAT(rows("SELECT * FROM fills"), ElementsAre("7|SOLUSDT|kept"));
  // The missing columns are appended after the table's own three. Category and embedding are not
  // added to a table that came without them.
  EXPECT_THAT(rows("SELECT name FROM pragma_table_info('memories')"),
              ElementsAre("id", "content", "created_at_ms", "active", "access_count", "last_accessed_ms", "cloud_id"));
  EXPECT_EQ(balances().size(), 12u);
}

// The error text and the unchanged dump are checked together, since a step could report failure
// and still leave part of its work. In the first case the rows ('USD', 10) and ('USD', 20) both
// become the key (USD, 1, global), and by then positions has already been copied, so that copy has
// to be undone too.
TEST_F(StateDb, FailedStepLeavesTheFileAsItWas) {
  // The tables around the two being rebuilt, in a reduced form. Here open_orders lacks
  // expires_at_ms and memories lacks active, so a later step that ran in spite of the failure
  // would show in the dump.
  const std::string v1 =
      "CREATE TABLE kill_switch (id INTEGER PRIMARY KEY); CREATE TABLE theses (id INTEGER PRIMARY KEY);"
      "CREATE TABLE open_orders (id TEXT PRIMARY KEY, exchange TEXT, symbol TEXT, side TEXT, qty REAL,"
      " created_at_ms INTEGER, paper_mode INTEGER, status TEXT, order_type TEXT);"
      "CREATE TABLE memories (id INTEGER PRIMARY KEY, content TEXT, created_at_ms INTEGER);"
      "CREATE TABLE insomnia_runs (id TEXT PRIMARY KEY);";
  struct Case {
    const char* name;
    std::string setup;
    // The full message: the step's own prefix followed by SQLite's text.
    std::string error;
  } cases[] = {
      // The positions copy succeeds; the balance copy meets a key the old table allowed twice.
      {"balance rows that collide under the new key",
       v1 + "CREATE TABLE positions (exchange TEXT, symbol TEXT, qty REAL, avg_price REAL, opened_at_ms INTEGER);"
            "INSERT INTO positions VALUES ('okx', 'BTC', 1, 2, 3);"
            "CREATE TABLE balance (asset TEXT, amount REAL);"
            "INSERT INTO balance VALUES ('USD', 10), ('USD', 20);",
       "schema migration v1→v2 failed: UNIQUE constraint failed: balance.asset, balance.paper_mode, balance.exchange"},
      {"a position row the new table refuses",
       v1 + "CREATE TABLE positions (exchange TEXT, symbol TEXT, qty REAL, avg_price REAL, opened_at_ms INTEGER);"
            "INSERT INTO positions VALUES ('okx', 'BTC', NULL, 2, 3), ('okx', 'ETH', 1, 2, 3);"
            "CREATE TABLE balance (asset TEXT, amount REAL);"
            "INSERT INTO balance VALUES ('USD', 10);",
       "schema migration v1→v2 failed: NOT NULL constraint failed: positions.qty"},
      {"an old layout without a copied column",
       v1 + "CREATE TABLE positions (exchange TEXT, symbol TEXT, qty REAL, avg_price REAL);"
            "INSERT INTO positions VALUES ('okx', 'BTC', 1, 2);"
            "CREATE TABLE balance (asset TEXT, amount REAL);"
            "INSERT INTO balance VALUES ('USD', 10);",
       "schema migration v1→v2 failed: no such column: opened_at_ms"},
      // A fresh schema whose last statement fails creates none of the tables before it.
      {"a foreign schema_version",
       "CREATE TABLE kill_switch (id INTEGER PRIMARY KEY); CREATE TABLE theses (id INTEGER PRIMARY KEY);"
       "CREATE TABLE schema_version (id INTEGER PRIMARY KEY, note TEXT);",
       "schema bootstrap failed: table schema_version has no column named version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(db_path());
    exec(c.setup);
    // Taken after the setup and before the first run, so both runs are measured against the same
    // state.
    auto before = dump();
    // The second run must fail in the same way. Leftovers of the first, such as a half-built
    // table, would give another error or let the step pass.
    for (int run = 0; run < 2; ++run) {
      auto [result, printed] = migrate();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(printed, "");
      EXPECT_EQ(dump(), before);
    }
    // Commands still get their connection.
    EXPECT_TRUE(open_state_db_migrated());
  }
}

TEST_F(StateDb, MissingTableStopsTheLaterSteps) {
  // Positions and balance already have the current key and insomnia_runs exists, so the first
  // failure comes from v6, which needs open_orders.
  exec("CREATE TABLE positions (exchange TEXT NOT NULL, symbol TEXT NOT NULL, qty REAL NOT NULL DEFAULT 0,"
       " avg_price REAL NOT NULL DEFAULT 0, opened_at_ms INTEGER, paper_mode INTEGER NOT NULL DEFAULT 1,"
       " PRIMARY KEY (exchange, symbol, paper_mode));"
       "CREATE TABLE balance (asset TEXT NOT NULL, amount REAL NOT NULL DEFAULT 0, paper_mode INTEGER NOT NULL"
       " DEFAULT 1, exchange TEXT NOT NULL DEFAULT 'global', PRIMARY KEY (asset, paper_mode, exchange));"
       "CREATE TABLE insomnia_runs (id TEXT PRIMARY KEY);");
  // The same error twice shows that the first run did not create the missing table or skip past
  // the step.
  for (int run = 0; run < 2; ++run) {
    auto [result, printed] = migrate();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "schema migration v6 failed: no such table: open_orders");
    EXPECT_EQ(printed, "");
  }
  EXPECT_THAT(balances(), ::testing::IsEmpty());  // seeding never ran
  // A failed migration does not keep the caller from getting a connection, even when a table is
  // missing for good.
  EXPECT_TRUE(open_state_db_migrated());
}

TEST_F(StateDb, SeedFailureNamesTheExchange) {
  ASSERT_TRUE(migrate().first);
  // The trigger refuses one exchange and lets others through. The three deleted rows lie before,
  // at and after it in the seeding order, whatever the order in the IN list.
  exec("CREATE TRIGGER no_okx BEFORE INSERT ON balance WHEN NEW.exchange = 'okx' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
       "DELETE FROM balance WHERE exchange IN ('okx', 'coinbase', 'bybit');");
  auto db = open_state_db();
  // Called directly, so its error arrives without going through migrate_schema. The row seeded
  // before the refusal stays, so the inserts are not undone as a group.
  auto seeded = seed_paper_balances(db->get());
  ASSERT_FALSE(seeded);
  EXPECT_EQ(seeded.error(), "seed balance okx: refused");
  // Rows before it are back, rows after it are not tried.
  EXPECT_THAT(rows("SELECT exchange FROM balance WHERE exchange IN ('bybit', 'okx', 'coinbase')"), ElementsAre("bybit"));
}

// ---- a write lock held by another process --------------------------------------------------------

using orbeline::testing::SqliteShell;
using orbeline::testing::wait_until_locked;

TEST_F(StateDb, WriteLockOfAnotherProcess) {
  ASSERT_TRUE(migrate().first);
  {
    // A current file needs no write: reads are not held up by another process's write.
    SqliteShell other(db_path());
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write.
    other.send("BEGIN IMMEDIATE;");
    other.send("INSERT INTO kill_switch (id, active, reason) VALUES (1, 1, 'other process');");
    // The shell is a separate process that works through its input in its own time. Without this
    // wait the migration could run before the lock is taken and prove nothing.
    ASSERT_TRUE(wait_until_locked(db_path()));
    // Success under the lock means that a current file makes migrate_schema write nothing, seeding
    // included.
    auto [current, printed] = migrate();
    EXPECT_TRUE(current) << current.error();
    // Undoing the insert leaves id 1 free for the same INSERT below.
    other.send("ROLLBACK;");
  }

  // Leaves memories without last_accessed_ms, while active and access_count are present, so the
  // migration now has something to write. This has to happen before the second shell takes the
  // lock, or this statement would itself be blocked.
  exec("ALTER TABLE memories RENAME TO memories_full; CREATE TABLE memories (id INTEGER PRIMARY KEY, content TEXT,"
       " created_at_ms INTEGER, active INTEGER NOT NULL DEFAULT 1, access_count INTEGER NOT NULL DEFAULT 0);"
       "DROP TABLE memories_full;");
  SqliteShell other(db_path());
  other.send("BEGIN IMMEDIATE;");
  other.send("INSERT INTO kill_switch (id, active, reason) VALUES (1, 1, 'other process');");
  ASSERT_TRUE(wait_until_locked(db_path()));

  // The ALTER waits out the busy timeout and fails; the command still gets its connection.
  auto [blocked, printed] = migrate();
  ASSERT_FALSE(blocked);
  // The letter in v7c sets this step apart from the earlier v7 ones, which had nothing to do as
  // their columns exist.
  EXPECT_EQ(blocked.error(), "schema migration v7c failed: database is locked");
  EXPECT_EQ(printed, "");
  {
    ::testing::internal::CaptureStderr();
    // The lock is still held, so this call meets the same blocked step, yet it returns a
    // connection and not the error.
    auto db = open_state_db_migrated();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(db);
  }

  // A writer that meets the lock waits for it: released while it waits, the step goes through.
  std::expected<void, std::string> waited = std::unexpected(std::string("not run"));
  std::string waited_lines;
  // The thread assigns both outer variables through std::tie; they are read after join(), so they
  // need no mutex. Stderr capture covers the whole process, so the main thread must not start one
  // of its own meanwhile.
  std::thread writer([&] { std::tie(waited, waited_lines) = migrate(); });
  // Gives the writer time to reach the lock, and at 200 ms of the 2500 ms timeout it is far from
  // giving up. If the thread starts late, it finds the lock released and the checks below still
  // hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  other.send("COMMIT;");
  writer.join();
  other.finish();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(waited_lines, "[db] migrated to schema v7 (memories: active, access_count, last_accessed_ms)\n");
  // The other process's committed row survives beside the schema change that waited for it.
  EXPECT_THAT(rows("SELECT reason FROM kill_switch"), ElementsAre("other process"));
  EXPECT_THAT(rows("SELECT name FROM pragma_table_info('memories') WHERE name = 'last_accessed_ms'"),
              ElementsAre("last_accessed_ms"));
}

// Opening a connection never takes the locks of the ones already open on other threads (closing any
// descriptor of the file drops all of the process's locks on it). Without them, another process
// ending its connection took the file for unused and deleted the WAL under the open connection,
// whose later writes went to a log no one else reads.
TEST_F(StateDb, OpeningAConnectionKeepsTheLocksOfTheOpenOnes) {
  migrated();
  auto open = open_state_db();
  ASSERT_TRUE(open) << open.error();
  // A read: in WAL the connection holds its shared lock on the file from then on.
  ASSERT_TRUE(sql::exec(open->get(), "SELECT count(*) FROM balance;"));
  // The temporary connection is closed at the end of the statement, and join() makes sure that has
  // happened before the outside process looks at the file.
  std::thread([] { ASSERT_TRUE(open_state_db()); }).join();

  using orbeline::testing::sqlite3_once;
  // This process opens the file, reads and exits. If it saw no lock of another connection, its
  // exit would count as the last close and SQLite would remove the WAL.
  EXPECT_EQ(sqlite3_once(db_path(), 10000, "SELECT count(*) FROM balance;"), "");
  EXPECT_TRUE(std::filesystem::exists(db_path().string() + "-wal"));
  // Id 7 comes from outside and id 8 from the connection that stayed open. The last check counts
  // both in a further process, where CHECK (n = 2) turns any other count into an error.
  EXPECT_EQ(sqlite3_once(db_path(), 10000, "INSERT INTO kill_switch (id, active) VALUES (7, 0);"), "");
  auto wrote = sql::exec(open->get(), "INSERT INTO kill_switch (id, active) VALUES (8, 0);");
  ASSERT_TRUE(wrote) << wrote.error();
  // Another process sees both writes.
  EXPECT_EQ(sqlite3_once(db_path(), 10000,
                         "CREATE TEMP TABLE seen (n INTEGER CHECK (n = 2));"
                         "INSERT INTO seen SELECT count(*) FROM kill_switch WHERE id IN (7, 8);"),
            "");
}

TEST_F(StateDb, ListsReadThroughAFailingStepAreErrorsNotShortLists) {
  // A bare connection without the migration, since the test needs no more than its own table t.
  auto db = raw(db_path());
  // refuse(x) fails its row when x is 3, the way a damaged page or an interrupted read fails a step.
  ASSERT_EQ(sqlite3_create_function_v2(
                db.get(), "refuse", 1, SQLITE_UTF8, nullptr,
                [](sqlite3_context* ctx, int, sqlite3_value** args) {
                  // The -1 tells SQLite that the message ends at its terminating zero.
                  if (sqlite3_value_int64(args[0]) == 3) return sqlite3_result_error(ctx, "row 3 cannot be read", -1);
                  sqlite3_result_int64(ctx, sqlite3_value_int64(args[0]));
                },
                nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Column x has no declared type, so 'two and a half' is stored as text. It is the one row that
  // cannot be read as an integer.
  ASSERT_TRUE(sql::exec(db.get(), "CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), ('two and a half'), (3), (4);"));
  struct Case {
    const char* name;
    const char* query;
    // Either the full list or a fragment of the error. From 1, 2, text, 3, 4 the plain query has
    // to give 1, 2, 3, 4, leaving out the text row.
    std::expected<std::vector<std::int64_t>, std::string> listed;
  } cases[] = {
      {"every row readable but one", "SELECT x FROM t ORDER BY rowid", std::vector<std::int64_t>{1, 2, 3, 4}},
      {"a step fails part way", "SELECT refuse(x) FROM t ORDER BY rowid", std::unexpected("row 3 cannot be read")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stmt = sql::prepare(db.get(), c.query);
    ASSERT_TRUE(stmt) << stmt.error();
    // Two kinds of trouble are kept apart: a row whose value does not fit is skipped, while a
    // failed step turns the whole list into an error. With refuse(x), the values 1 and 2 have been
    // read before the failure and must not come back as a short list.
    auto listed = sql::collect_readable<std::int64_t>(stmt->get(), [](sql::Columns& col) { return col.integer(); });
    // Has to hold before the next lines, which take the value or the error of both sides according
    // to listed alone.
    ASSERT_EQ(listed.has_value(), c.listed.has_value());
    if (listed) EXPECT_EQ(*listed, *c.listed);
    else EXPECT_THAT(listed.error(), HasSubstr(c.listed.error()));
  }
}
