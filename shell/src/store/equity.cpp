/*
 * Values the portfolio from the balance and position tables and keeps that value as a time series.
 * Both the live snapshot and the recorder go through snapshot_for, which takes the trading
 * configuration as an argument. The recorder writes the total under the configured mode, and the
 * history query filters by the mode configured when it is called. Positions are valued at their
 * average price, as no market price is read here.
 */
#include "store/equity.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "agent/trading_config.hpp"
#include "store/state_db.hpp"

namespace orbeline {
namespace {

using sql::failed;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::uint32_t kDefaultHistoryDays = 30;

// An empty balance table gives 0 through COALESCE, not the starting capital: the fallback is for a
// query that fails, so a database without this table still yields a figure.
double cash_or_capital(sqlite3* db, std::int64_t paper, double capital) {
  auto stmt =
      sql::prepare(db, "SELECT COALESCE(SUM(amount), 0) FROM balance WHERE asset IN ('USD','USDT','BTC') AND paper_mode = ?1");
  if (!stmt) return capital;
  sqlite3_stmt* s = stmt->get();
  if (!sql::bind(s, 1, paper)) return capital;
  auto row = sql::step(s);
  if (!row || !*row) return capital;
  return sql::real(s, 0).value_or(capital);
}

std::expected<EquitySnapshot, std::string> snapshot_for(const TradingConfig& config) {
  auto db = open_state_db_migrated();
  if (!db) return std::unexpected(std::move(db.error()));
  const std::int64_t paper = config.paper_mode ? 1 : 0;
  EquitySnapshot snap;
  snap.cash_usd = cash_or_capital(db->get(), paper, config.starting_capital_usd);

  auto stmt = sql::prepare(db->get(), "SELECT qty, avg_price FROM positions WHERE paper_mode = ?1");
  if (!stmt) return failed("prepare positions", stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (auto bound = sql::bind(s, 1, paper); !bound) return failed("query positions", bound.error());
  for (;;) {
    auto more = sql::step(s);
    if (!more) return failed("row positions", more.error());
    if (!*more) break;
    // Unlike the cash query, a position that cannot be read fails the whole snapshot, so the
    // recorder never stores a partial total.
    auto qty = sql::real(s, 0);
    if (!qty) return failed("row qty", qty.error());
    auto avg = sql::real(s, 1);
    if (!avg) return failed("row avg", avg.error());
    // Long and short quantities both add: 2 at 100 and -1 at 50 give a notional of 250, which is
    // 0.25 of a starting capital of 1,000.
    snap.position_notional_usd += std::fabs(*qty * *avg);
    ++snap.position_count;
  }
  snap.total_equity_usd = snap.cash_usd + snap.position_notional_usd;
  // Avoids dividing by zero; without a positive starting capital the exposure stays 0.
  if (config.starting_capital_usd > 0) {
    snap.exposure_pct_of_capital = snap.position_notional_usd / config.starting_capital_usd;
  }
  return snap;
}

std::expected<void, std::string> create_equity_table(sqlite3* db) {
  if (auto made = sql::exec(db, kCreateEquitySnapshots); !made) return failed("create equity_snapshots", made.error());
  return {};
}

}  // namespace

std::int64_t unix_now_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return duration_cast<milliseconds>(since).count();
}

std::expected<EquitySnapshot, std::string> risk_equity_snapshot() { return snapshot_for(trading_config()); }

std::expected<void, std::string> record_equity_snapshot(std::optional<std::string> /*exchange*/) {
  auto db = open_state_db();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto made = create_equity_table(db->get()); !made) return made;
  const std::int64_t now = unix_now_ms();
  // Read once and used for both the valuation and the row's mode, so a configuration change in
  // between cannot file one mode's value under the other.
  const TradingConfig config = trading_config();
  auto snap = snapshot_for(config);
  if (!snap) return std::unexpected(std::move(snap.error()));

  // The row carries the mode it was valued in, so that equity_history of that mode finds it.
  auto stmt = sql::prepare(db->get(),
                           "INSERT OR REPLACE INTO equity_snapshots (ts_ms, exchange, equity_usd, paper_mode)\n"
                           "VALUES (?1, '_global', ?2, ?3)");
  if (!stmt) return failed("insert global", stmt.error());
  sqlite3_stmt* s = stmt->get();
  auto ran = sql::bind_all(s, now, snap->total_equity_usd, std::int64_t{config.paper_mode ? 1 : 0});
  if (ran) ran = sql::execute(s);
  if (!ran) return failed("insert global", ran.error());
  return {};
}

std::expected<std::vector<EquityPoint>, std::string> equity_history(std::optional<std::uint32_t> days,
                                                                    std::optional<std::string> exchange) {
  auto db = open_state_db_migrated();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto made = create_equity_table(db->get()); !made) return std::unexpected(made.error());
  // Widened before multiplying, since even 30 days is 2,592,000,000 ms, beyond a signed 32-bit
  // integer; the largest 32-bit day count still fits in 64 bits.
  const std::int64_t since = unix_now_ms() - static_cast<std::int64_t>(days.value_or(kDefaultHistoryDays)) * kDayMs;
  const std::string series = exchange.value_or("_global");
  const std::int64_t paper = trading_config().paper_mode ? 1 : 0;

  // The inner query sorts newest first so that the limit drops the oldest points, and the outer
  // one restores time order. A single ascending query with the same limit would lose the latest
  // points instead.
  auto stmt = sql::prepare(db->get(),
                           "SELECT ts_ms, equity_usd FROM (SELECT ts_ms, equity_usd FROM equity_snapshots\n"
                           "WHERE ts_ms > ?1 AND exchange = ?2 AND paper_mode = ?3\n"
                           "ORDER BY ts_ms DESC LIMIT ?4) ORDER BY ts_ms ASC");
  if (!stmt) return failed("prepare", stmt.error());
  sqlite3_stmt* s = stmt->get();
  auto bound = sql::bind_all(s, since, series, paper, kEquityPage);
  if (!bound) return failed("query", bound.error());
  auto points = sql::collect_readable<EquityPoint>(s, [](sql::Columns& c) { return EquityPoint{c.integer(), c.real()}; });
  if (!points) return failed("read", points.error());
  return points;
}

}  // namespace orbeline
