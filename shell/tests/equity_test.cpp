// Equity now, the _global series and its history, over real state.db files.
#include "store/equity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "support/state_db_fixture.hpp"

using namespace orbeline;
using orbeline::testing::StateDbTest;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// One day in milliseconds: 24 * 60 * 60 * 1000.
constexpr long long kDay = 86'400'000;

// Gives each test a current database whose balances are all 0 and which holds no positions, so
// expected sums come from the rows the test adds.
class Equity : public StateDbTest {
 protected:
  void SetUp() override {
    // The base class goes first, since reset() works through the helpers it provides.
    StateDbTest::SetUp();
    reset();
  }
  // Only the seed rows, at 0, so that the next migration adds none; no positions.
  void reset() const {
    // The first call makes sure that the tables exist to delete from; the second puts the seed
    // rows back, whose amounts the last statement then clears.
    migrated();
    exec("DELETE FROM balance; DELETE FROM positions;");
    migrated();
    exec("UPDATE balance SET amount = 0;");
  }
  static std::vector<long long> times(const std::vector<EquityPoint>& points) {
    std::vector<long long> out;
    for (auto& p : points) out.push_back(p.timestamp_ms);
    return out;
  }
};

}  // namespace

TEST_F(Equity, SnapshotOfTheConfiguredMode) {
  struct Case {
    const char* name;
    std::string toml;
    std::string rows;
    // In field order: cash, position notional, total, number of positions, exposure as a fraction
    // of the capital.
    EquitySnapshot want;
  } cases[] = {
      {"nothing but empty seed rows", "", "", {0, 0, 0, 0, 0}},
      {"no balance rows of the live mode", "[trading]\npaper_mode = false\n", "", {0, 0, 0, 0, 0}},
      {"cash adds USD, USDT and BTC as they stand", "",
       "INSERT OR REPLACE INTO balance VALUES ('USD', 100, 1, 'binance'), ('USDT', 50, 1, 'okx'),"
       " ('BTC', 1, 1, 'binancecoinm'), ('ETH', 7, 1, 'okx'), ('USD', 999, 0, 'binance');",
       {151, 0, 151, 0, 0}},
      {"negative and zero quantities", "",
       "INSERT INTO positions VALUES ('okx', 'A', -2, 100, 1, 1), ('okx', 'B', 0, 50, 1, 1), ('okx', 'C', 23, 100, 1, 1),"
       " ('okx', 'D', 5, 5, 1, 0);",
       {0, 2500, 2500, 3, 0.25}},
      {"the live mode", "[trading]\npaper_mode = false\n",
       "INSERT OR REPLACE INTO balance VALUES ('USD', 999, 0, 'binance'), ('USD', 1, 1, 'binance');"
       "INSERT INTO positions VALUES ('okx', 'D', 5, 5, 1, 0), ('okx', 'E', 1, 1, 1, 1);",
       {999, 25, 1024, 1, 0.0025}},
      {"no capital gives no exposure", "[trading]\nstarting_capital_usd = 0.0\n",
       "INSERT INTO positions VALUES ('okx', 'A', 1, 100, 1, 1);", {0, 100, 100, 1, 0}},
      {"negative capital gives no exposure", "[trading]\nstarting_capital_usd = -5.0\n",
       "INSERT INTO positions VALUES ('okx', 'A', 1, 100, 1, 1);", {0, 100, 100, 1, 0}},
  };
  // In the cash case 100 USD + 50 USDT + 1 BTC gives 151: the coin counts as a plain 1 without a
  // price, and ETH and the other mode's 999 stay out. For positions the size counts without its
  // sign: 2 * 100 + 0 * 50 + 23 * 100 = 2500. The zero row still counts, giving 3 positions, and
  // 2500 over the default capital of 10000 gives 0.25.
  for (const auto& c : cases) {
    // Rows from the case before would add to the sums. The seed rows are also why the cases use
    // INSERT OR REPLACE for balances.
    reset();
    exec(c.rows);
    config(c.toml);
    auto snap = risk_equity_snapshot();
    ASSERT_TRUE(snap) << c.name << ": " << snap.error();
    EXPECT_EQ(*snap, c.want) << c.name;
  }
  reset();
  exec("INSERT OR REPLACE INTO balance VALUES ('USD', 100, 1, 'binance'), ('USDT', 50, 1, 'okx'), ('BTC', 1, 1, 'binancecoinm');");
  config("");
  // Fixes the key names and their order, and that whole amounts are written as 151.0 while the
  // count stays an integer.
  EXPECT_EQ(call("risk_equity_snapshot").json,
            R"({"cash_usd":151.0,"position_notional_usd":0.0,"total_equity_usd":151.0,"position_count":0,)"
            R"("exposure_pct_of_capital":0.0})");
}

TEST_F(Equity, CashFallsBackToTheCapitalWhenItsQueryFails) {
  // positions is current, so the old balance table is never converted.
  exec("DROP TABLE balance; CREATE TABLE balance (asset TEXT, amount REAL);"
       "INSERT INTO balance VALUES ('USD', 5);"
       "INSERT INTO positions VALUES ('okx', 'A', 1, 100, 1, 1);");
  // The rebuilt balance table has no mode column, so the cash query fails. The 5 USD in it are
  // ignored and cash becomes the capital: 7500 + 100 = 7600. The position is still read as usual.
  config("[trading]\nstarting_capital_usd = 7500.0\n");
  auto snap = risk_equity_snapshot();
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(*snap, (EquitySnapshot{7500, 100, 7600, 1, 100.0 / 7500}));
}

TEST_F(Equity, PositionRowsThatCannotBeRead) {
  struct Case {
    const char* row;
    const char* error;
  } cases[] = {
      {"('okx', 'A', 'two', 100, 1, 1)", "row qty: column 0 (qty): expected real, found text"},
      {"('okx', 'A', 2, x'01', 1, 1)", "row avg: column 1 (avg_price): expected real, found blob"},
  };
  for (const auto& c : cases) {
    // SQLite keeps text or a blob in a column meant for numbers, so such rows can exist. Unlike a
    // failed cash query, an unreadable position has no fallback: the snapshot reports the column,
    // and recording fails as well.
    exec(std::string("DELETE FROM positions; INSERT INTO positions VALUES ") + c.row + ";");
    auto snap = risk_equity_snapshot();
    ASSERT_FALSE(snap);
    EXPECT_EQ(snap.error(), c.error);
    EXPECT_FALSE(record_equity_snapshot(std::nullopt));
  }
}

TEST_F(Equity, RecordStoresTheGlobalPointOfTheConfiguredMode) {
  exec("INSERT OR REPLACE INTO balance VALUES ('USD', 100, 1, 'binance'), ('USD', 40, 0, 'binance');");
  // The time is taken inside the call, so the test can only bracket it between two readings of the
  // clock.
  const long long before = unix_now_ms();
  ASSERT_TRUE(record_equity_snapshot("okx"));  // the exchange argument changes nothing
  config("[trading]\npaper_mode = false\n");
  ASSERT_TRUE(record_equity_snapshot(std::nullopt));
  const long long after = unix_now_ms();
  auto stored = rows("SELECT exchange, equity_usd, paper_mode FROM equity_snapshots ORDER BY paper_mode DESC");
  // One point per mode under the same series name; the okx argument of the first call leaves no
  // trace.
  EXPECT_THAT(stored, ElementsAre("_global|100.0|1", "_global|40.0|0"));
  for (auto& ts : rows("SELECT ts_ms FROM equity_snapshots")) {
    EXPECT_GE(std::stoll(ts), before);
    EXPECT_LE(std::stoll(ts), after);
  }
  // Each mode's history finds its own point.
  auto live = equity_history(std::nullopt, std::nullopt);
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ(live->front().equity_usd, 40.0);
  config("");
  EXPECT_EQ(equity_history(std::nullopt, std::nullopt).value().front().equity_usd, 100.0);
  // The page may send null for the exchange, which is read as no value.
  EXPECT_EQ(call("record_equity_snapshot", {{"exchange", nullptr}}).json, "null");
}

TEST_F(Equity, RecordNeedsItsOwnFolderAndCreatesTheTable) {
  exec("DROP TABLE equity_snapshots;");
  ASSERT_TRUE(record_equity_snapshot(std::nullopt));
  // The order of the columns matters too, because rows are inserted by position in these tests.
  EXPECT_THAT(rows("SELECT name FROM pragma_table_info('equity_snapshots')"),
              ElementsAre("ts_ms", "exchange", "equity_usd", "paper_mode"));

  set_active_profile(home.root() / "profiles" / "missing");
  // The folder has to go first, since a file cannot be created where a directory stands.
  std::filesystem::remove_all(home.root() / "profiles");
  // data_dir() creates the profile folder; a file in its place makes every open fail.
  orbeline::testing::write_text(home.root() / "profiles", "");
  auto failed = record_equity_snapshot(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("failed to open rw " + (home.root() / "profiles" / "missing" / "state.db").string()));
  auto history = equity_history(std::nullopt, std::nullopt);
  ASSERT_FALSE(history);
  // The reading side reports a plain "open", the recording side "open rw", which tells the two
  // failures apart.
  EXPECT_THAT(history.error(), StartsWith("failed to open " + (home.root() / "profiles" / "missing" / "state.db").string()));
}

TEST_F(Equity, HistoryWindowSeriesAndUnreadableRows) {
  const long long now = unix_now_ms();
  std::string batch;
  auto point = [&](long long ts, const std::string& exchange, double equity, int paper = 1) {
    batch += fmt::format("INSERT INTO equity_snapshots VALUES ({}, '{}', {}, {});", ts, exchange, equity, paper);
  };
  // The equity values 1 to 7 serve as labels, so the lists below name the rows they expect. Row 4
  // belongs to the other mode and appears in none of them.
  point(now - 40 * kDay, "_global", 1);
  point(now - 29 * kDay, "_global", 2);
  point(now - 1 * kDay, "_global", 3);
  point(now - 2 * kDay, "_global", 4, 0);
  point(now - 3 * kDay, "okx", 5);
  point(now - 3 * kDay, "", 6);
  point(now + kDay, "_global", 7);
  exec(batch);

  struct Case {
    const char* name;
    // Sets only a lower limit at now minus this many days, so the point dated tomorrow is always
    // included. UINT32_MAX days are about 3.7e17 ms, which needs 64-bit arithmetic.
    std::optional<std::uint32_t> days;
    // No value means _global, while an empty string is a series name of its own and selects only
    // row 6.
    std::optional<std::string> exchange;
    std::vector<double> equity;
  } cases[] = {
      {"defaults: 30 days of _global", std::nullopt, std::nullopt, {2, 3, 7}},
      {"one day back", 2, std::nullopt, {3, 7}},
      {"no days: only rows after now", 0, std::nullopt, {7}},
      {"every day there is", UINT32_MAX, std::nullopt, {1, 2, 3, 7}},
      {"another series", std::nullopt, "okx", {5}},
      {"the empty series name", std::nullopt, "", {6}},
      {"an unknown series", std::nullopt, "kraken", {}},
  };
  for (const auto& c : cases) {
    auto points = equity_history(c.days, c.exchange);
    ASSERT_TRUE(points) << c.name << ": " << points.error();
    std::vector<double> got;
    for (auto& p : *points) got.push_back(p.equity_usd);
    EXPECT_EQ(got, c.equity) << c.name;
  }

  // Rows that cannot be read are left out; the others come back oldest first.
  exec("DELETE FROM equity_snapshots;");
  // The three middle rows are bad in different ways: a fractional timestamp, a text timestamp and
  // a text equity. Only the first and last can be read.
  exec(fmt::format("INSERT INTO equity_snapshots VALUES ({0}, '_global', 1, 1), ({1}.5, '_global', 2, 1),"
                   " ('soon{2}', '_global', 3, 1), ({3}, '_global', 'lots', 1), ({4}, '_global', 5, 1);",
                   now - 5000, now - 4000, now - 3000, now - 2000, now - 1000));
  auto points = equity_history(std::nullopt, std::nullopt);
  ASSERT_TRUE(points) << points.error();
  EXPECT_EQ(times(*points), (std::vector<long long>{now - 5000, now - 1000}));
  // Doubled braces are how fmt writes a literal brace.
  EXPECT_THAT(call("equity_history", {{"days", 1}}).json,
              StartsWith(fmt::format(R"([{{"timestamp_ms":{},"equity_usd":1.0}},)", now - 5000)));
}

// However long the window, one answer carries at most a page of points: the newest, oldest first.
TEST_F(Equity, AHistoryLongerThanAPageAnswersItsNewestPage) {
  const long long now = unix_now_ms();
  // Makes one point per minute going back from now, with the age in minutes as its equity, 250
  // more than fit on a page.
  exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})"
                   " INSERT INTO equity_snapshots SELECT {1} - i * 60000, '_global', i, 1 FROM n",
                   kEquityPage + 250, now));
  // The default window of 30 days spans 43200 minutes, so it too holds more than a page as long as
  // kEquityPage stays well below that.
  for (std::optional<std::uint32_t> days : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{UINT32_MAX}}) {
    auto points = equity_history(days, std::nullopt);
    ASSERT_TRUE(points) << points.error();
    ASSERT_EQ(points->size(), static_cast<std::size_t>(kEquityPage));
    // The oldest point kept is kEquityPage minutes old and the newest 1 minute; the 250 older ones
    // are dropped. A limit applied from the oldest end would start at kEquityPage + 250.
    EXPECT_EQ(points->front().equity_usd, static_cast<double>(kEquityPage));
    EXPECT_EQ(points->back().equity_usd, 1.0);
    EXPECT_TRUE(std::is_sorted(points->begin(), points->end(),
                               [](const EquityPoint& a, const EquityPoint& b) { return a.timestamp_ms < b.timestamp_ms; }));
  }
}
