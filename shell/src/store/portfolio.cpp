/*
 * Turns rows of the state database into typed structs for positions, fills, open orders and run
 * history, and into a comma-joined list of symbols. Each query here runs in the same order: open
 * the database, prepare, bind any parameters, collect; the first step that fails ends it with an
 * error naming that step. Column readers take values strictly by position, so a SELECT list and
 * the reader beside it must change together. The run-history reader differs in that its caller
 * supplies the statement. No state is kept between calls.
 */
#include "store/portfolio.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/trading_config.hpp"
#include "store/data_root.hpp"
#include "store/state_db.hpp"

namespace orbeline {
namespace {

using sql::failed;

constexpr std::uint32_t kDefaultFillLimit = 50;
constexpr std::uint32_t kMaxFillLimit = 500;

// open_orders.id is declared TEXT, so SQLite stores ids as text; older rows may hold integers.
std::expected<std::string, std::string> order_id(sqlite3_stmt* stmt, int col) {
  // The stored type is checked before any value is read, because SQLite leaves the reported type
  // undefined once a column has been converted. An integer 42 becomes "42".
  if (sqlite3_column_type(stmt, col) == SQLITE_INTEGER) return std::to_string(sqlite3_column_int64(stmt, col));
  return sql::text(stmt, col);
}

// The prefix test runs both ways: with ?1 = "abc", rows stored as "abc", "abcd" and "ab" all
// match. Grouping leaves one row per symbol, so the limit counts symbols rather than fills, and
// MAX ranks each by its latest fill.
constexpr const char* kFillSymbolsQuery =
    "SELECT f.symbol, MAX(f.timestamp_ms) AS last_ts\n"
    "FROM fills f\n"
    "WHERE (f.exchange = ?1 OR f.exchange LIKE ?1 || '%' OR ?1 LIKE f.exchange || '%')\n"
    "AND f.paper_mode = ?2\n"
    "GROUP BY f.symbol\n"
    "ORDER BY last_ts DESC\n"
    "LIMIT 20";

// Symbols of one file, appended to `out` unless already there. Errors name the failed step.
std::expected<void, std::string> fill_symbols(sqlite3* db, const std::string& exchange, bool paper,
                                              std::vector<std::string>& out) {
  auto stmt = sql::prepare(db, kFillSymbolsQuery);
  if (!stmt) return failed("prepare fill symbols", stmt.error());
  sqlite3_stmt* s = stmt->get();
  auto bound = sql::bind_all(s, exchange, std::int64_t{paper ? 1 : 0});
  if (!bound) return failed("query fill symbols", bound.error());
  auto symbols = sql::collect_readable<std::string>(s, [](sql::Columns& c) { return c.text(); });
  if (!symbols) return failed("read fill symbols", symbols.error());
  // Reached only after the whole read succeeded, so a failure leaves `out` as it was. The linear
  // search stays cheap because one query yields at most 20 symbols.
  for (auto& symbol : *symbols) {
    if (std::find(out.begin(), out.end(), symbol) == out.end()) out.push_back(std::move(symbol));
  }
  return {};
}

}  // namespace

std::expected<std::vector<PaperPosition>, std::string> broker_list_positions() {
  auto db = open_state_db_migrated();
  if (!db) return std::unexpected(std::move(db.error()));
  auto stmt = sql::prepare(db->get(),
                           "SELECT exchange, symbol, qty, avg_price, opened_at_ms\n"
                           "FROM positions WHERE paper_mode = 0\n"
                           "ORDER BY opened_at_ms DESC");
  if (!stmt) return failed("prepare positions", stmt.error());
  auto rows = sql::collect_all<PaperPosition>(stmt->get(), [](sql::Columns& c) {
    // Braced initialisation evaluates left to right, which is what ties each read to its column;
    // the same reads as ordinary function arguments would have no fixed order.
    return PaperPosition{c.text(), c.text(), c.real(), c.real(), c.integer()};
  });
  if (!rows) return failed("collect positions", rows.error());
  return rows;
}

std::expected<std::vector<FillRow>, std::string> broker_recent_fills(std::optional<std::uint32_t> limit) {
  auto db = open_state_db_migrated();
  if (!db) return std::unexpected(std::move(db.error()));
  // No limit gives 50, 2000 gives 500, and 0 stays 0 and returns no rows. The value is never
  // negative, which SQLite would take as no limit at all.
  const std::int64_t rows_wanted = std::min(limit.value_or(kDefaultFillLimit), kMaxFillLimit);
  const std::int64_t paper = trading_config().paper_mode ? 1 : 0;
  // A thesis may be linked from either side, by the fill's thesis_id or by its own fill_id. The
  // subquery keeps the newest match, so a fill with several theses still yields one row, and one
  // with none yields NULL.
  auto stmt = sql::prepare(db->get(),
                           "SELECT f.id, f.exchange, f.symbol, f.side, f.qty, f.price, f.fee_usd,\n"
                           "f.timestamp_ms, f.paper_mode, f.trigger_type,\n"
                           "(SELECT t.rationale FROM theses t\n"
                           "WHERE t.id = f.thesis_id OR t.fill_id = f.id\n"
                           "ORDER BY t.created_at_ms DESC LIMIT 1) AS thesis\n"
                           "FROM fills f\n"
                           "WHERE f.paper_mode = ?2\n"
                           "ORDER BY f.timestamp_ms DESC\n"
                           "LIMIT ?1");
  if (!stmt) return failed("prepare fills", stmt.error());
  sqlite3_stmt* s = stmt->get();
  // Arguments follow the parameter numbers, not their place in the text: ?1 is the limit although
  // it appears last.
  auto bound = sql::bind_all(s, rows_wanted, paper);
  if (!bound) return failed("query fills", bound.error());
  auto rows = sql::collect_all<FillRow>(s, [](sql::Columns& c) {
    return FillRow{c.integer(), c.text(),        c.text(),      c.text(),     c.real(), c.real(),
                   c.real(),    c.integer(),     c.integer() != 0, c.opt_text(), c.opt_text()};
  });
  if (!rows) return failed("collect fills", rows.error());
  return rows;
}

std::expected<std::vector<OpenOrderRow>, std::string> list_conditional_orders() {
  auto db = open_state_db_migrated();
  if (!db) return std::unexpected(std::move(db.error()));
  const std::int64_t paper = trading_config().paper_mode ? 1 : 0;
  const std::string exchange = read_active_exchange();

  // Shared by both order queries, so each must use ?1 for the paper flag and ?2 for the exchange.
  // `what` only labels the errors.
  auto run = [&](const char* sql_text, std::string_view what,
                 auto read_row) -> std::expected<std::vector<OpenOrderRow>, std::string> {
    auto stmt = sql::prepare(db->get(), sql_text);
    if (!stmt) return failed(fmt::format("prepare {}", what), stmt.error());
    sqlite3_stmt* s = stmt->get();
    auto bound = sql::bind_all(s, paper, exchange);
    if (!bound) return failed(fmt::format("query {}", what), bound.error());
    auto rows = sql::collect_all<OpenOrderRow>(s, read_row);
    if (!rows) return failed(fmt::format("collect {}", what), rows.error());
    return rows;
  };

  auto orders = run(
      "SELECT id, exchange, symbol, side, qty, order_type, trigger_price,\n"
      "trail_pct, trail_peak, linked_order_id, rationale, created_at_ms\n"
      "FROM open_orders\n"
      "WHERE status = 'open'\n"
      "AND order_type IN ('stop_loss', 'take_profit', 'trailing_stop')\n"
      "AND paper_mode = ?1\n"
      "AND exchange = ?2\n"
      "ORDER BY created_at_ms DESC",
      "conditional orders", [](sql::Columns& c) {
        // The last member has no column in this query, so a conditional order carries no expiry.
        return OpenOrderRow{c.take(&order_id), c.text(),        c.text(),        c.text(),
                            c.real(),          c.text(),        c.opt_real(),    c.opt_real(),
                            c.opt_real(),      c.opt_integer(), c.opt_text(),    c.integer(),
                            std::nullopt};
      });
  // A failure in either query fails the call; a partial order list is never returned.
  if (!orders) return orders;

  auto limits = run(
      "SELECT id, exchange, symbol, side, qty, order_type,\n"
      "price,\n"
      "status, created_at_ms, expires_at_ms\n"
      "FROM open_orders\n"
      "WHERE status = 'open'\n"
      "AND order_type = 'limit'\n"
      "AND paper_mode = ?1\n"
      "AND exchange = ?2\n"
      "ORDER BY created_at_ms DESC",
      "limit orders", [](sql::Columns& c) {
        // Filled member by member because the columns do not follow the struct's order. The limit
        // price lands in trigger_price, and the trailing, link and rationale members stay empty.
        OpenOrderRow o;
        o.id = c.take(&order_id);
        o.exchange = c.text();
        o.symbol = c.text();
        o.side = c.text();
        o.qty = c.real();
        o.order_type = c.text();
        o.trigger_price = c.opt_real();
        // The column must still be consumed, or created_at_ms would be read from status.
        c.skip();  // status
        o.created_at_ms = c.integer();
        o.expires_at_ms = c.opt_integer();
        return o;
      });
  if (!limits) return limits;

  orders->insert(orders->end(), std::make_move_iterator(limits->begin()), std::make_move_iterator(limits->end()));
  // Both lists arrive sorted but need interleaving. Stability keeps the conditional order first on
  // a tie: conditional 300, 100 and limit 300, 200 become conditional 300, limit 300, limit 200,
  // conditional 100.
  std::stable_sort(orders->begin(), orders->end(),
                   [](const OpenOrderRow& a, const OpenOrderRow& b) { return a.created_at_ms > b.created_at_ms; });
  return orders;
}

std::expected<std::string, std::string> recent_fill_symbols(const std::string& exchange, bool paper) {
  std::vector<std::string> symbols;
  {
    auto db = open_state_db_migrated();
    if (!db) return std::unexpected(std::move(db.error()));
    if (auto read = fill_symbols(db->get(), exchange, paper, symbols); !read) return std::unexpected(read.error());
  }
  // The root file is consulted only when the first lookup found nothing; the two results are never
  // merged.
  if (symbols.empty()) {
    // Fills written before the profile folders existed stay in the root file.
    auto root_file = data_root() / "state.db";
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    if (std::filesystem::is_regular_file(root_file, ec)) {
      // Without the create flag, opening cannot leave a new file behind; NOMUTEX is acceptable
      // because this connection stays within this call.
      if (auto root = sql::open(root_file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)) {
        sqlite3_busy_timeout(root->get(), state_db_busy_timeout_ms());
        (void)fill_symbols(root->get(), exchange, paper, symbols);
      }
    }
  }
  // With no symbols found, the answer is an empty string, not an error.
  return fmt::format("{}", fmt::join(symbols, ","));
}

// The query must select fifteen columns in the order of InsomniaRunRow's members, since they are
// read by position.
std::expected<std::vector<InsomniaRunRow>, std::string> collect_insomnia_run_rows(sqlite3_stmt* stmt) {
  return sql::collect_readable<InsomniaRunRow>(stmt, [](sql::Columns& c) {
    return InsomniaRunRow{c.text(),     c.integer(),  c.opt_integer(), c.text(),     c.opt_text(),
                          c.opt_real(), c.opt_real(), c.integer(),     c.opt_text(), c.text(),
                          c.opt_text(), c.opt_text(), c.opt_text(),    c.opt_text(), c.opt_text()};
  });
}

}  // namespace orbeline
