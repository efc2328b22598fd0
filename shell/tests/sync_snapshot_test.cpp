// What a push reads from state.db and the bodies and fingerprint made of it.
#include "sync/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "support/state_db_fixture.hpp"
#include "sync/reconcile.hpp"

using namespace orbeline;
using orbeline::testing::StateDbTest;

namespace {

// The tests fill state.db with SQL, read it through read_local_state and check the resulting
// LocalState, above all how its fill cursor moves. The cursor pairs a stamp with an id, and the
// one a read returns is passed to the next, so a chain of reads must get past equal stamps and
// unreadable rows without losing a fill. The plain tests at the end need no database: they fix the
// exact characters of the fingerprint, the number texts and the request bodies. Balance is emptied
// before each database test, so the amount read comes from the test's rows or from the fallback.
class SyncSnapshot : public StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    migrated();
    exec("DELETE FROM balance;");
  }
  // Fills with ids from `first_id`, stamps from `first_ms` (one per fill unless `same_ms`).
  void fills(int n, std::int64_t first_ms, bool same_ms = false) {
    // SQLite assigns the ids, so on an empty table fills(3, 1000) gives ids 1 to 3 at 1000 to
    // 1002. The recursion starts with one row before it tests the limit, so n must be at least 1.
    exec(fmt::format("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < {0}) "
                     "INSERT INTO fills (exchange, symbol, side, qty, price, fee_usd, timestamp_ms, paper_mode) "
                     "SELECT 'paper', 'BTC', 'buy', 1, 100, 0.5, {1} + {2} * i, 1 FROM k;",
                     n, first_ms, same_ms ? 0 : 1));
  }
  LocalState read(FillCursor cursor = {}) {
    auto state = read_local_state(home.root(), cursor);
    // ASSERT can't be used in a function that returns a value, so a failed read is recorded here
    // and the caller goes on with an empty state.
    EXPECT_TRUE(state) << state.error();
    return state ? *state : LocalState{};
  }
};

}  // namespace

TEST_F(SyncSnapshot, FillsComeInBatchesOfAHundredAfterTheCursor) {
  fills(101, 1000);
  auto first = read();
  ASSERT_EQ(first.fills.size(), 100u);
  EXPECT_EQ(first.fills.front().timestamp_ms, 1000);
  // The 101 fills have ids 1 to 101 and stamps 1000 to 1100, so the hundredth is id 100 at 1099.
  EXPECT_EQ(first.fill_cursor, (FillCursor{1099, 100}));
  auto second = read(first.fill_cursor);
  ASSERT_EQ(second.fills.size(), 1u);
  EXPECT_EQ(second.fills[0].timestamp_ms, 1100);
  auto third = read(second.fill_cursor);
  EXPECT_TRUE(third.fills.empty());
  EXPECT_EQ(third.fill_cursor, second.fill_cursor) << "the cursor passed in when nothing is new";
}

TEST_F(SyncSnapshot, FillsOfOneMillisecondAcrossABatchBoundaryAllArrive) {
  fills(99, 1000);
  fills(2, 5000, /*same_ms=*/true);  // the 100th and the 101st share their stamp
  auto first = read();
  ASSERT_EQ(first.fills.size(), 100u);
  EXPECT_EQ(first.fill_cursor, (FillCursor{5000, 100}));
  // A cursor made of the stamp alone would ask for stamps above 5000 and lose fill 101; the id
  // breaks the tie.
  auto second = read(first.fill_cursor);
  ASSERT_EQ(second.fills.size(), 1u);
  EXPECT_EQ(second.fills[0].id, 101);
  EXPECT_EQ(second.fills[0].timestamp_ms, 5000);
}

// The order is by stamp first and id second. Fill 4 at 1001 lies before the cursor {1002, 3}
// despite its higher id, while fill 5 at 1002 lies after it.
TEST_F(SyncSnapshot, FillsAtOrBeforeTheCursorAreNotSelected) {
  fills(3, 1000);  // ids 1..3 at 1000..1002
  EXPECT_TRUE(read({1002, 3}).fills.empty());
  fills(1, 1001);  // id 4, inserted later with an older stamp
  EXPECT_TRUE(read({1002, 3}).fills.empty());
  fills(1, 1002);  // id 5: the cursor's millisecond, a later id
  ASSERT_EQ(read({1002, 3}).fills.size(), 1u);
}

TEST_F(SyncSnapshot, RowsThatDoNotConvertAreLeftOutAndFillsFromTheCloudAreNotSentBack) {
  // SQLite keeps 'lots' as text even in a numeric column, so the row can be inserted but its
  // quantity can't be read as a number. Fill 2 names no fee and is expected to read as 0.
  exec("INSERT INTO fills (id, exchange, symbol, side, qty, price, timestamp_ms, paper_mode) VALUES "
       "(1, 'ex', 'A', 'buy', 'lots', 1, 10, 1),"
       "(2, 'ex', 'B', 'sell', 2, 3, 20, 0);");
  auto state = read();
  ASSERT_EQ(state.fills.size(), 1u);
  EXPECT_EQ(state.fills[0], (SyncFill{2, "ex", "B", "sell", 2, 3, 0, 20, false})) << "a live fill carries paper_mode false";

  sql::Db db = raw(db_path());
  // The insert below names cloud_id, so the column has to exist first.
  ensure_cloud_id_column(db.get(), "fills");
  exec("INSERT INTO fills (exchange, symbol, side, qty, price, timestamp_ms, cloud_id) VALUES ('ex', 'C', 'buy', 1, 1, 30, '7');");
  auto after = read();
  ASSERT_EQ(after.fills.size(), 1u) << "a fill merged in from another device stays out of the push";
}

// A batch of rows that cannot be read still moves the cursor past them, whatever the column that
// fails (a time with a fraction included), so the fills after them are read next.
TEST_F(SyncSnapshot, UnreadableRowsMoveTheCursorPastThem) {
  // 99 rows fail on the quantity and the hundredth on its stamp of 1099.5, so the first batch has
  // nothing to deliver. A cursor that followed only readable rows would stay put, and later reads
  // would meet the same hundred again.
  exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < 99) "
       "INSERT INTO fills (exchange, symbol, side, qty, price, fee_usd, timestamp_ms) "
       "SELECT 'paper', 'BTC', 'buy', 'lots', 100, 0, 1000 + i FROM k;"
       "INSERT INTO fills (exchange, symbol, side, qty, price, timestamp_ms) VALUES ('paper', 'BTC', 'buy', 1, 1, 1099.5);");
  fills(1, 1100);  // id 101
  auto first = read();
  EXPECT_TRUE(first.fills.empty());
  auto second = read(first.fill_cursor);
  ASSERT_EQ(second.fills.size(), 1u);
  EXPECT_EQ(second.fills[0].id, 101);
  EXPECT_TRUE(read(second.fill_cursor).fills.empty());
}

TEST_F(SyncSnapshot, BalancePositionsAndEquity) {
  // Exchange 'aaa' sorts first, but its USD row is live and its paper row is BTC, so alpha's 200
  // is chosen over zeta's 300. Of the positions only A qualifies: Z has no quantity, N no opening
  // time, and L is live.
  exec("INSERT INTO balance (asset, amount, paper_mode, exchange) VALUES "
       "('USD', 300, 1, 'zeta'), ('USD', 200, 1, 'alpha'), ('USD', 100, 0, 'aaa'), ('BTC', 1, 1, 'aaa');"
       "INSERT INTO positions (exchange, symbol, qty, avg_price, opened_at_ms, paper_mode) VALUES "
       "('ex', 'A', 1.5, 10, 7, 1), ('ex', 'Z', 0, 10, 7, 1), ('ex', 'N', 2, 10, NULL, 1), ('ex', 'L', 3, 10, 7, 0);");
  // The first equity row is a minute older than a day and the rest about an hour old, so the time
  // that passes before the read doesn't change which ones count.
  const std::int64_t now = unix_now_ms();
  exec(fmt::format("INSERT INTO equity_snapshots (ts_ms, exchange, equity_usd, paper_mode) VALUES ({}, '_global', 1, 1);",
                   now - 86'400'000 - 60'000));
  exec(fmt::format("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < 60) "
                   "INSERT INTO equity_snapshots (ts_ms, exchange, equity_usd, paper_mode) "
                   "SELECT {} + i, 'ex', 100 + i, i % 2 FROM k;",
                   now - 3'600'000));
  auto state = read();
  EXPECT_EQ(state.usd_balance, 200) << "the row of the exchange that sorts first";
  EXPECT_EQ(state.positions, (std::vector<PaperPosition>{{"ex", "A", 1.5, 10, 7}}));
  ASSERT_EQ(state.equity.size(), 50u) << "the 50 oldest of the last day, every exchange and mode";
  EXPECT_EQ(state.equity.front(), (EquityPoint{now - 3'600'000, 100}));
  // The 60 recent points run from 100 to 159. Keeping the oldest 50 ends at 149; keeping the
  // newest would start at 110.
  EXPECT_EQ(state.equity.back().equity_usd, 149);

  // With no balance row and no equity table the read still succeeds, using 10000 and an empty
  // list.
  exec("DELETE FROM balance; DROP TABLE equity_snapshots;");
  auto fallback = read();
  EXPECT_EQ(fallback.usd_balance, 10000.0);
  EXPECT_TRUE(fallback.equity.empty());
}

TEST_F(SyncSnapshot, AMissingDatabaseGivesTheEmptySnapshotAndCreatesNothing) {
  std::filesystem::remove(db_path());
  std::filesystem::remove(home.root() / "state.db-wal");
  std::filesystem::remove(home.root() / "state.db-shm");
  auto state = read({77, 3});
  EXPECT_TRUE(state.fills.empty() && state.positions.empty() && state.equity.empty());
  EXPECT_EQ(state.usd_balance, 10000.0);
  // The caller's cursor comes back unchanged, as a reset one would make a later read start over
  // from the first fill.
  EXPECT_EQ(state.fill_cursor, (FillCursor{77, 3}));
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

TEST_F(SyncSnapshot, AFileThatIsNotADatabaseIsAnError) {
  std::filesystem::remove(home.root() / "state.db-wal");
  std::filesystem::remove(home.root() / "state.db-shm");
  orbeline::testing::write_text(db_path(), "not a database, just text that is long enough to have a header of its own");
  // Called directly because read() counts an error as a test failure. Unlike a missing file, an
  // unreadable one must not pass for an empty snapshot.
  auto state = read_local_state(home.root(), {});
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().find("file is not a database"), std::string::npos) << state.error();
}

TEST(SyncFingerprint, OrderFreeTextOfTheAccount) {
  EXPECT_EQ(account_fingerprint(AccountPush{}), "USD:10000|");
  EXPECT_EQ(account_fingerprint({"USD", 100.0, {{"ex", "S", 1.0, 2.5, 7}}, 0}), "USD:100|ex|S|1|2.5|7");
  const PaperPosition a{"ex", "A", 1e-7, 1e21, -3}, b{"ex", "B", -0.5, 3, 9};
  // Positions are put in a fixed order before they are joined, and the version, 4 against 9, takes
  // no part, so neither changes the fingerprint.
  EXPECT_EQ(account_fingerprint({"USD", 1.5, {a, b}, 4}), account_fingerprint({"USD", 1.5, {b, a}, 9}));
  EXPECT_EQ(account_fingerprint({"USD", 1.5, {a, b}, 0}),
            "USD:1.5|ex|A|0.0000001|1000000000000000000000|-3;ex|B|-0.5|3|9");
}

TEST(SyncNumbers, JsonAndPlainForms) {
  struct Case {
    double v;
    const char* json;
    const char* plain;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The JSON form keeps ".0" on whole numbers and turns to an exponent for 1e16 and 1.5e-7, while
  // 1e15 and 0.00001 stay decimal. The plain form drops the ".0" and writes out all the zeros.
  // JSON has no infinity or NaN, so those become null.
  const Case cases[] = {
      {10000.0, "10000.0", "10000"},
      {0.5, "0.5", "0.5"},
      {0.0, "0.0", "0"},
      {-2.25, "-2.25", "-2.25"},
      {1e15, "1000000000000000.0", "1000000000000000"},
      {1e16, "1e16", "10000000000000000"},
      {1.5e17, "1.5e17", "150000000000000000"},
      {0.00001, "0.00001", "0.00001"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {inf, "null", "inf"},
      {-inf, "null", "-inf"},
      {std::nan(""), "null", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_float_text(c.v), c.json) << c.plain;
    EXPECT_EQ(plain_float_text(c.v), c.plain) << c.json;
  }
}

// Fills and equity operations list their members alphabetically, but the account body doesn't:
// asset comes before amount, and symbol before qty.
TEST(SyncBodies, MembersInTheirOrder) {
  EXPECT_EQ(fills_body({{3, "ex", "S\"", "buy", 1.0, 2.5, 0, 9, true}}),
            R"({"fills":[{"exchange":"ex","fee_usd":0.0,"id":3,"paper_mode":true,"price":2.5,"qty":1.0,"side":"buy","symbol":"S\"","timestamp_ms":9}]})");
  EXPECT_EQ(account_body({"USD", 10000.0, {{"ex", "S", 1e-7, 2, 7}}, 12}),
            R"({"balance":{"asset":"USD","amount":10000.0},"positions":[{"exchange":"ex","symbol":"S","qty":1e-7,"avg_price":2.0,"opened_at_ms":7}],"version":12})");
  // The stamp appears both in the data and in the key, sign included (EQUITY#-5). A NaN equity is
  // still sent, as null.
  EXPECT_EQ(equity_ops_body({{-5, 1.5}, {6, std::nan("")}}),
            R"({"ops":[{"data":{"equity_usd":1.5,"timestamp_ms":-5},"sk":"EQUITY#-5","type":"upsert"},)"
            R"({"data":{"equity_usd":null,"timestamp_ms":6},"sk":"EQUITY#6","type":"upsert"}]})");
}
