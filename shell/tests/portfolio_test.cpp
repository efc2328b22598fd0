// The paper portfolio readers over real state.db files.
#include "store/portfolio.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/state_db_fixture.hpp"

using namespace orbeline;
using orbeline::testing::StateDbTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// The columns the agent's tool servers add to open_orders.
constexpr const char* kToolServerOrderColumns =
    "ALTER TABLE open_orders ADD COLUMN trigger_price REAL;"
    "ALTER TABLE open_orders ADD COLUMN trail_pct REAL;"
    "ALTER TABLE open_orders ADD COLUMN trail_peak REAL;"
    "ALTER TABLE open_orders ADD COLUMN linked_order_id INTEGER;"
    "ALTER TABLE open_orders ADD COLUMN rationale TEXT;"
    "ALTER TABLE open_orders ADD COLUMN price REAL;";

// The arguments are pasted into the SQL as they are. thesis_id stays unquoted so that its default
// becomes a real NULL and "1" an integer. Side, qty, price and fee are fixed at 'buy', 1.5, 100
// and 0.25, and the tests that compare whole records depend on those values.
std::string fill_sql(int id, const std::string& exchange, const std::string& symbol, long long ts, int paper,
                     const std::string& thesis_id = "NULL") {
  return fmt::format(
      "INSERT INTO fills (id, exchange, symbol, side, qty, price, fee_usd, timestamp_ms, paper_mode, thesis_id, "
      "trigger_type) VALUES ({}, '{}', '{}', 'buy', 1.5, 100, 0.25, {}, {}, {}, NULL);",
      id, exchange, symbol, ts, paper, thesis_id);
}

// Reduces the rows to their timestamps, so one comparison checks both which fills came back and in
// what order. That works as long as the fills of a test have distinct timestamps.
std::vector<long long> fill_times(const std::vector<FillRow>& fills) {
  std::vector<long long> out;
  for (auto& f : fills) out.push_back(f.timestamp_ms);
  return out;
}

std::vector<std::string> order_ids(const std::vector<OpenOrderRow>& orders) {
  std::vector<std::string> out;
  for (auto& o : orders) out.push_back(o.id);
  return out;
}

class Portfolio : public StateDbTest {
 protected:
  // The base fixture has to be set up before migrated() runs. The tests then insert straight into
  // fills, positions and open_orders without creating those tables.
  void SetUp() override {
    StateDbTest::SetUp();
    migrated();
  }
};

}  // namespace

// The 600 rows exceed the largest answer expected, 500, so a missing cap would show up in the
// count. Row i has timestamp i, which makes 600 the newest.
TEST_F(Portfolio, RecentFillsLimit) {
  // One transaction around the batch spares SQLite a separate commit for each of the 600 inserts.
  std::string batch = "BEGIN;";
  for (int i = 1; i <= 600; ++i) batch += fill_sql(i, "binance", "BTCUSDT", i, 1);
  exec(batch + "COMMIT;");
  struct Case {
    std::optional<std::uint32_t> limit;
    std::size_t count;
  } cases[] = {{std::nullopt, 50}, {1000, 500}, {500, 500}, {0, 0}, {7, 7}, {UINT32_MAX, 500}};
  // No limit gives the default of 50, while 1000 is cut to 500. UINT32_MAX must be cut as well:
  // read as a signed 32-bit number it would be -1, and SQLite takes a negative LIMIT as no limit,
  // which would return all 600 rows.
  for (const auto& c : cases) {
    auto fills = broker_recent_fills(c.limit);
    ASSERT_TRUE(fills) << fills.error();
    EXPECT_EQ(fills->size(), c.count) << c.limit.value_or(0);
    // A limit of 0 succeeds with no rows, and front() on an empty vector is undefined, hence the
    // guard.
    if (!fills->empty()) EXPECT_EQ(fills->front().timestamp_ms, 600);  // newest first
  }
}

// A thesis can be tied to a fill from either side, by fills.thesis_id or by theses.fill_id, and
// the mode read from the config decides which fills are listed at all.
TEST_F(Portfolio, FillsOfTheConfiguredModeWithTheNewestThesis) {
  // Fill 1 has two theses: number 1 through its own thesis_id, created at 10, and number 2 through
  // fill_id, created at 20. The later one is expected. Fill 3 has only the link to number 1, and
  // fill 2 has none.
  exec(fill_sql(1, "binance", "BTCUSDT", 100, 1, "1") + fill_sql(2, "binance", "ETHUSDT", 200, 1) +
       fill_sql(3, "okx", "SOLUSDT", 300, 0, "1") + fill_sql(4, "okx", "XRPUSDT", 400, 7) +
       "INSERT INTO theses (id, fill_id, symbol, rationale, created_at_ms) VALUES (1, NULL, 'BTCUSDT', 'older', 10);"
       "INSERT INTO theses (id, fill_id, symbol, rationale, created_at_ms) VALUES (2, 1, 'BTCUSDT', 'newer', 20);"
       "UPDATE fills SET trigger_type = 'stop_loss' WHERE id = 2;");

  auto paper = broker_recent_fills(std::nullopt);
  ASSERT_TRUE(paper) << paper.error();
  // Newest first: 200 comes before 100. The fill at 300 is live and the one at 400 has mode 7, so
  // neither belongs in the paper list.
  EXPECT_EQ(fill_times(*paper), (std::vector<long long>{200, 100}));
  EXPECT_EQ((*paper)[1], (FillRow{1, "binance", "BTCUSDT", "buy", 1.5, 100, 0.25, 100, true, std::nullopt, "newer"}));
  EXPECT_EQ((*paper)[0].thesis, std::nullopt);
  EXPECT_EQ((*paper)[0].trigger_type, "stop_loss");

  // The same database is read again after the config changes, so the difference in the answer
  // comes from the mode alone.
  config("[trading]\npaper_mode = false\n");
  auto live = broker_recent_fills(std::nullopt);
  ASSERT_TRUE(live) << live.error();
  ASSERT_EQ(fill_times(*live), (std::vector<long long>{300}));  // paper_mode 7 is neither
  EXPECT_FALSE((*live)[0].paper_mode);
  EXPECT_EQ((*live)[0].thesis, "older");

  // The record as the page receives it.
  auto answer = call("broker_recent_fills", {{"limit", 1}});
  EXPECT_TRUE(answer.ok);
  // The full text is compared, so key order and number format matter: a price stored as 100 is
  // written as 100.0, and a missing trigger_type is written as null rather than left out.
  EXPECT_EQ(answer.json,
            R"([{"id":3,"exchange":"okx","symbol":"SOLUSDT","side":"buy","qty":1.5,"price":100.0,"fee_usd":0.25,)"
            R"("timestamp_ms":300,"paper_mode":false,"trigger_type":null,"thesis":"older"}])");
  // A negative number does not fit the unsigned limit, so the command is refused. The error is
  // itself a JSON string, which is why the expected prefix starts with a quote; the rest of the
  // message is not pinned down.
  auto bad = call("broker_recent_fills", {{"limit", -1}});
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(bad.json, StartsWith(R"("invalid args `limit` for command `broker_recent_fills`: )"));
}

// One value of the wrong type fails the whole read instead of dropping its row. SQLite makes such
// rows possible, since a column keeps a value it cannot convert: 'lots' stays text and 1.5 stays
// real. Column numbers in the messages count from 0, so id is 0 and qty is 4.
TEST_F(Portfolio, RowsThatDoNotConvertFailTheCommand) {
  struct Case {
    const char* name;
    std::string rows;
    std::string error_start;
  } cases[] = {
      {"text qty", fill_sql(1, "binance", "A", 1, 1) + "UPDATE fills SET qty = 'lots';",
       "collect fills: column 4 (qty): expected real, found text"},
      {"real timestamp", fill_sql(1, "binance", "A", 1, 1) + "UPDATE fills SET timestamp_ms = 1.5;",
       "collect fills: column 7 (timestamp_ms): expected integer, found real"},
      {"blob symbol", fill_sql(1, "binance", "A", 1, 1) + "UPDATE fills SET symbol = x'00ff';",
       "collect fills: column 2 (symbol): expected text, found blob"},
      {"invalid UTF-8", fill_sql(1, "binance", "A", 1, 1) + "UPDATE fills SET symbol = CAST(x'c3' AS TEXT);",
       "collect fills: column 2: text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Each case inserts a fill with id 1, so the previous case's row has to go first.
    exec("DELETE FROM fills;" + c.rows);
    auto fills = broker_recent_fills(std::nullopt);
    ASSERT_FALSE(fills) << c.name;
    // The whole message is compared here, not just its beginning.
    EXPECT_EQ(fills.error(), c.error_start) << c.name;
  }
}

// Unlike fills, positions do not follow the configured mode: rows whose last value is 0 are listed
// under both configs, and SOLUSDT, with 1, is left out under both. A position with qty 0 is still
// listed.
TEST_F(Portfolio, PositionsAreTheLiveRowsWhateverTheMode) {
  exec("INSERT INTO positions VALUES ('binance', 'BTCUSDT', 0.5, 60000, 100, 0);"
       "INSERT INTO positions VALUES ('okx', 'ETHUSDT', 0, 3000, 300, 0);"
       "INSERT INTO positions VALUES ('okx', 'SOLUSDT', 2, 150, 200, 1);");
  // Ordered by opening time, newest first: 300 before 100.
  const std::vector<PaperPosition> want = {{"okx", "ETHUSDT", 0, 3000, 300}, {"binance", "BTCUSDT", 0.5, 60000, 100}};
  for (const char* toml : {"", "[trading]\npaper_mode = false\n"}) {
    config(toml);
    auto positions = broker_list_positions();
    ASSERT_TRUE(positions) << positions.error();
    EXPECT_EQ(*positions, want) << toml;
  }
  EXPECT_EQ(call("broker_list_positions").json,
            R"([{"exchange":"okx","symbol":"ETHUSDT","qty":0.0,"avg_price":3000.0,"opened_at_ms":300},)"
            R"({"exchange":"binance","symbol":"BTCUSDT","qty":0.5,"avg_price":60000.0,"opened_at_ms":100}])");

  // The last value is 0, so this row is among those read, and its NULL opening time fails the
  // whole list although the other two rows convert.
  exec("INSERT INTO positions VALUES ('kraken', 'ADAUSD', 1, 1, NULL, 0);");
  auto failed = broker_list_positions();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "collect positions: column 4 (opened_at_ms): expected integer, found null");
}

// The migrated open_orders table lacks the columns that kToolServerOrderColumns adds. SQLite
// resolves column names when it prepares a statement, so the call fails even with no orders
// stored.
TEST_F(Portfolio, ConditionalOrdersNeedTheToolServerColumns) {
  auto orders = list_conditional_orders();
  ASSERT_FALSE(orders);
  EXPECT_EQ(orders.error(), "prepare conditional orders: no such column: trigger_price");
}

TEST_F(Portfolio, ConditionalAndLimitOrdersOfTheActiveExchange) {
  exec(kToolServerOrderColumns);
  // The id brings its own SQL quotes. extra_cols and extra_vals are appended to the two lists, so
  // each must begin with a comma and both must name the same number of items.
  auto order = [](const std::string& id, const std::string& exchange, const std::string& type, long long created,
                  const std::string& extra_cols = "", const std::string& extra_vals = "") {
    return fmt::format(
        "INSERT INTO open_orders (id, exchange, symbol, side, order_type, qty, created_at_ms, paper_mode{}) "
        "VALUES ({}, '{}', 'BTCUSDT', 'sell', '{}', 0.5, {}, 1{});",
        extra_cols, id, exchange, type, created, extra_vals);
  };
  exec(order("'sl-100'", "binance", "stop_loss", 100, ", trigger_price, linked_order_id, rationale",
             ", 58000, 12, 'protect'") +
       order("'lim-100'", "binance", "limit", 100, ", price, expires_at_ms", ", 61000, 999") +
       order("'tp-200'", "binance", "take_profit", 200, ", trigger_price", ", 65000") +
       order("'ts-150'", "binance", "trailing_stop", 150, ", trail_pct, trail_peak", ", 0.02, 64000") +
       order("'lim-300'", "binance", "limit", 300) +
       // Left out: another status, another type, the other mode, another exchange spelling.
       order("'filled'", "binance", "stop_loss", 400, ", status", ", 'filled'") +
       order("'market'", "binance", "market", 400) +
       order("'live'", "binance", "stop_loss", 400) +
       order("'upper'", "Binance", "stop_loss", 400) + order("'okx-1'", "okx", "limit", 50));
  // The order helper writes paper_mode 1 for each row, so the live order has to be switched
  // afterwards.
  exec("UPDATE open_orders SET paper_mode = 0 WHERE id = 'live';");

  auto listed = list_conditional_orders();  // no active exchange configured: binance
  ASSERT_TRUE(listed) << listed.error();
  // Both kinds are merged into one list, newest first. sl-100 and lim-100 were both created at
  // 100, and on that tie the conditional order comes before the limit order.
  EXPECT_EQ(order_ids(*listed), (std::vector<std::string>{"lim-300", "tp-200", "ts-150", "sl-100", "lim-100"}));
  EXPECT_EQ(listed->at(3), (OpenOrderRow{"sl-100", "binance", "BTCUSDT", "sell", 0.5, "stop_loss", 58000.0,
                                         std::nullopt, std::nullopt, 12, "protect", 100, std::nullopt}));
  // A limit order carries its price in the trigger price field: 61000 was stored in the price
  // column. An expires_at_ms of 999 does not take the order off the list.
  EXPECT_EQ(listed->at(4), (OpenOrderRow{"lim-100", "binance", "BTCUSDT", "sell", 0.5, "limit", 61000.0,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, 100, 999}));
  EXPECT_THAT(call("list_conditional_orders").json,
            StartsWith(R"([{"id":"lim-300","exchange":"binance","symbol":"BTCUSDT","side":"sell","qty":0.5,"order_type":"limit",)"
            R"("trigger_price":null,"trail_pct":null,"trail_peak":null,"linked_order_id":null,"rationale":null,)"
            R"("created_at_ms":300,"expires_at_ms":null},{"id":"tp-200","exchange":"binance","symbol":"BTCUSDT",)"
            R"("side":"sell","qty":0.5,"order_typ)"));

  struct Case {
    const char* toml;
    std::vector<std::string> ids;
  } cases[] = {
      {"[trading]\nactive_exchange = \"okx\"\n", {"okx-1"}},
      {"[trading]\nactive_exchange = \"\"\n", {}},
      {"[trading]\nactive_exchange = \"binance\"\npaper_mode = false\n", {"live"}},
  };
  for (const auto& c : cases) {
    config(c.toml);
    auto got = list_conditional_orders();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(order_ids(*got), c.ids) << c.toml;
  }
}

TEST_F(Portfolio, OrderIdsStoredAsIntegersOrText) {
  // A file whose open_orders another process declared with integer ids.
  exec("DROP TABLE open_orders;"
       "CREATE TABLE open_orders (id INTEGER PRIMARY KEY, exchange TEXT, symbol TEXT, side TEXT, order_type TEXT,"
       " qty REAL, status TEXT DEFAULT 'open', created_at_ms INTEGER, paper_mode INTEGER, expires_at_ms INTEGER);" +
       std::string(kToolServerOrderColumns) +
       "INSERT INTO open_orders (id, exchange, symbol, side, order_type, qty, created_at_ms, paper_mode)"
       " VALUES (41, 'binance', 'ETHUSDT', 'buy', 'limit', 1, 5, 1), (42, 'binance', 'ETHUSDT', 'sell', 'stop_loss', 1, 6, 1);");
  // The ids are stored as integers here but must still come back as text. Order 42 was created at
  // 6 and order 41 at 5, so 42 leads.
  auto orders = list_conditional_orders();
  ASSERT_TRUE(orders) << orders.error();
  EXPECT_EQ(order_ids(*orders), (std::vector<std::string>{"42", "41"}));

  exec("INSERT INTO open_orders (id, exchange, symbol, side, order_type, qty, created_at_ms, paper_mode)"
       " VALUES (43, 'binance', 'ETHUSDT', 'sell', 'limit', 1, 7, 1);"
       "UPDATE open_orders SET price = 'high' WHERE id = 43;");
  auto failed = list_conditional_orders();  // the conditional orders read fine; the limit orders do not
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "collect limit orders: column 6 (price): expected real, found text");
}

// Exchanges match by prefix in both directions: "binance" finds the binanceusdm fill, and
// "okx-demo" finds the okx one. ETHUSDT has two matching fills but is named once. The mode is
// passed as an argument.
TEST_F(Portfolio, RecentFillSymbols) {
  exec(fill_sql(1, "binanceusdm", "BTCUSDT", 2, 0) + fill_sql(2, "binance", "ETHUSDT", 1, 0) +
       fill_sql(3, "binance", "SOLUSDT", 9, 1) + fill_sql(4, "okx", "XRPUSDT", 8, 0) +
       fill_sql(5, "binance", "ETHUSDT", 0, 0));
  struct Case {
    std::string exchange;
    bool paper;
    std::string want;
  } cases[] = {
      {"binance", false, "BTCUSDT,ETHUSDT"},
      {"BINANCE", false, "BTCUSDT,ETHUSDT"},      // LIKE ignores ASCII case
      {"okx-demo", false, "XRPUSDT"},  // a fill's exchange that prefixes the id
      {"binance", true, "SOLUSDT"},
      {"kraken", false, ""},
  };
  for (const auto& c : cases) {
    auto got = recent_fill_symbols(c.exchange, c.paper);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want) << c.exchange;
  }

  // In a profile whose file has no matching fills, the root file's symbols come back.
  set_active_profile(home.root() / "profiles" / "u1");
  auto from_root = recent_fill_symbols("okx", false);
  ASSERT_TRUE(from_root) << from_root.error();
  EXPECT_EQ(*from_root, "XRPUSDT");
  EXPECT_TRUE(fs::exists(home.root() / "profiles" / "u1" / "state.db"));
  // Once the profile's own file has a matching fill, its symbol alone is returned; XRPUSDT from
  // the root file is not added to it.
  exec_on(home.root() / "profiles" / "u1" / "state.db", fill_sql(1, "okx", "DOGEUSDT", 1, 0));
  EXPECT_EQ(recent_fill_symbols("okx", false).value_or("?"), "DOGEUSDT");
  fs::remove(db_path());
  // A failed read would turn into "?", so this also checks that the call succeeds after the file
  // at db_path() is removed.
  EXPECT_EQ(recent_fill_symbols("kraken", false).value_or("?"), "");
}

// This collector skips a row that does not convert, where the fills reader fails. r2 has text in
// start_equity_usd and is dropped, while the NULL in r3 is accepted.
TEST_F(Portfolio, InsomniaRunRowsSkipWhatDoesNotConvert) {
  exec("ALTER TABLE insomnia_runs ADD COLUMN thread_id TEXT;"
       "ALTER TABLE insomnia_runs ADD COLUMN run_summary TEXT;"
       "ALTER TABLE insomnia_runs ADD COLUMN runner TEXT;"
       "INSERT INTO insomnia_runs (id, started_at_ms, start_equity_usd, cash_mode, runner) VALUES"
       " ('r1', 10, 1000, 'test', 'local'), ('r2', 20, 'lots', 'test', NULL), ('r3', 30, NULL, 'live', 'cloud');");
  // The connection must outlive the statement prepared on it, so it is declared first and
  // destroyed last.
  auto db = open_state_db();
  ASSERT_TRUE(db);
  auto stmt = sql::prepare(db->get(),
                           "SELECT id, started_at_ms, ended_at_ms, phase, goal_description,"
                           "start_equity_usd, end_equity_usd, iterations, stop_reason, cash_mode, exchange,"
                           "origin_session_id, thread_id, run_summary, runner"
                           " FROM insomnia_runs ORDER BY started_at_ms DESC LIMIT ?1");
  ASSERT_TRUE(stmt) << stmt.error();
  // SQLite numbers parameters from 1. The limit of 10 is above the three stored runs, so it cannot
  // be the reason one is absent.
  ASSERT_TRUE(sql::bind(stmt->get(), 1, std::int64_t{10}));
  auto read = collect_insomnia_run_rows(stmt->get());
  ASSERT_TRUE(read) << read.error();
  const auto& runs = *read;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].id, "r3");
  EXPECT_EQ(runs[0].runner, "cloud");
  // The insert does not set phase, yet the row must report "running".
  EXPECT_EQ(runs[0].phase, "running");
  EXPECT_EQ(runs[1].id, "r1");
  EXPECT_EQ(runs[1].start_equity_usd, 1000.0);
}
