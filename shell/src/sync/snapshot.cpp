/*
 * Gathers what one push sends from a profile's state.db and turns it into request bodies.
 * read_local_state opens the file and fills a LocalState in turn with the fills after the cursor,
 * the balance, the open positions and the equity points. The body builders touch no database; they
 * end in compact_json, which writes floats through json_float_text. account_fingerprint uses
 * plain_float_text instead, and a change to that format changes the fingerprint of an unchanged
 * account. Both number formats start from the digits found by shortest_decimal.
 */
#include "sync/snapshot.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace orbeline {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kSnapshotBusyTimeoutMs = 5000;

// The shortest digits that read back as |v| (no leading zeros) and the position of the decimal
// point relative to them: |v| = 0.DIGITS × 10^point.
struct Decimal {
  std::string digits;
  int point = 0;
};

// Zero, infinities and NaN must be handled by the caller first: the text of the last two has no
// exponent to read.
Decimal shortest_decimal(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view text(buf, ec == std::errc() ? end - buf : 0);
  const auto e = text.find('e');
  Decimal d;
  for (char c : text.substr(0, e))
    if (c != '.') d.digits += c;
  // In scientific form the point follows the first digit, here it precedes it, hence the + 1. 1500
  // is written 1.5e+03, giving digits 15 and point 4: 0.15 × 10^4.
  d.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return d;
}

// Clamped because a negative count cast to size_t would ask for an enormous string.
std::string zeros(int n) { return std::string(std::size_t(std::max(n, 0)), '0'); }

// Walks objects and arrays itself to reach the floats, which dump would lay out differently (1e+16
// instead of 1e16). Other values and the keys still go through dump with the replace handler, so
// invalid UTF-8 becomes U+FFFD where the default handler would throw.
template <class J>
void write_json(const J& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::detail::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += J(it.key()).dump(-1, ' ', false, J::error_handler_t::replace);
        out += ':';
        write_json(it.value(), out);
      }
      out += '}';
      break;
    }
    case nlohmann::detail::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_json(item, out);
      }
      out += ']';
      break;
    }
    case nlohmann::detail::value_t::number_float:
      out += json_float_text(value.template get<double>());
      break;
    default:
      out += value.dump(-1, ' ', false, J::error_handler_t::replace);
  }
}

// The cursor just past a row that cannot be read, so that the next read starts after it: its own
// position when its stamp is an integer (stored as such or as a whole real), else the first
// position of the next whole millisecond. None for a stamp that is not a number: such rows sort
// after every number and never hold back a readable fill.
std::optional<FillCursor> cursor_past(sqlite3_stmt* stmt, int col, std::int64_t id) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: return FillCursor{sqlite3_column_int64(stmt, col), id};
    case SQLITE_FLOAT: {
      const double t = sqlite3_column_double(stmt, col);
      const double next = std::ceil(t);
      // Keeps the casts below in range: 9.2e18 lies just under 2^63. Written as a negated test so
      // that NaN is turned away too.
      if (!(next >= -9.2e18 && next <= 9.2e18)) return std::nullopt;
      if (next == t) return FillCursor{std::int64_t(t), id};
      // A stamp of 1000.5 gives (1001, smallest id), so fills stamped 1001 still come after the
      // cursor whatever their id.
      return FillCursor{std::int64_t(next), std::numeric_limits<std::int64_t>::min()};
    }
    default: return std::nullopt;
  }
}

std::expected<void, std::string> read_fills(sqlite3* db, LocalState& state, FillCursor cursor) {
  // Rows merged in from another device carry the cloud's id in cloud_id; the column exists only
  // once a pull has needed it.
  const bool has_cloud_id = bool(sql::prepare(db, "SELECT cloud_id FROM fills LIMIT 0"));
  // The order must match the cursor test: after (1000, 7) come (1000, 8), then the fills of 1001.
  // The limit counts rows before they are decoded, so fewer than kFillsPerPush fills does not
  // prove that the table is exhausted. The cloud_id condition is added only when the probe
  // compiled, since naming a missing column would fail the prepare.
  const std::string query = fmt::format(
      "SELECT id, exchange, symbol, side, qty, price, fee_usd, timestamp_ms, paper_mode FROM fills "
      "WHERE (timestamp_ms > ?1 OR (timestamp_ms = ?1 AND id > ?2)){} "
      "ORDER BY timestamp_ms ASC, id ASC LIMIT {}",
      has_cloud_id ? " AND cloud_id IS NULL" : "", kFillsPerPush);
  auto stmt = sql::prepare(db, query);
  if (!stmt) return sql::failed("prepare fills", stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (auto bound = sql::bind_all(s, cursor.timestamp_ms, cursor.id); !bound) return sql::failed("bind fills", bound.error());
  for (;;) {
    auto more = sql::step(s);
    // A failed step ends the scan as its normal end does. The rows read so far are kept and the
    // cursor stands at the last of them, so reading from there picks up the rest.
    if (!more || !*more) return {};
    sql::Columns c(s);
    // The calls take no column index, so they must run in the order of the SELECT; braces
    // guarantee left to right, parentheses would not. The error is checked once, after all the
    // columns.
    SyncFill fill{c.integer(), c.text(), c.text(), c.text(), c.real(), c.real(), c.real(), c.integer(), c.integer() != 0};
    if (!c.error()) {
      state.fill_cursor = {fill.timestamp_ms, fill.id};
      state.fills.push_back(std::move(fill));
      continue;
    }
    // The id is the rowid: always an integer.
    const std::int64_t id = sqlite3_column_int64(s, 0);
    state.unreadable_fills.push_back(id);
    // A text or blob stamp leaves the cursor alone, so a later read can meet that row and list its
    // id again.
    if (auto past = cursor_past(s, 7, id)) state.fill_cursor = *past;
  }
}

// A missing table, no matching row, a failed step and an unreadable amount all give
// kDefaultPaperBalance, without an error.
double read_usd_balance(sqlite3* db) {
  auto stmt = sql::prepare(db, "SELECT amount FROM balance WHERE asset = 'USD' AND paper_mode = 1");
  if (!stmt) return kDefaultPaperBalance;
  auto more = sql::step(stmt->get());
  if (!more || !*more) return kDefaultPaperBalance;
  auto amount = sql::real(stmt->get(), 0);
  return amount ? *amount : kDefaultPaperBalance;
}

// No table yet means no points; a scan that fails part way is an error, not a shorter series.
std::expected<std::vector<EquityPoint>, std::string> read_equity(sqlite3* db) {
  auto stmt = sql::prepare(db, fmt::format("SELECT ts_ms, equity_usd FROM equity_snapshots WHERE ts_ms > ?1 "
                                           "ORDER BY ts_ms ASC LIMIT {}",
                                           kEquityPointsPerPush));
  if (!stmt || !sql::bind_all(stmt->get(), unix_now_ms() - kDayMs)) return std::vector<EquityPoint>{};
  auto points =
      sql::collect_readable<EquityPoint>(stmt->get(), [](sql::Columns& c) { return EquityPoint{c.integer(), c.real()}; });
  if (!points) return sql::failed("read equity", points.error());
  return points;
}

}  // namespace

std::string json_float_text(double v) {
  if (!std::isfinite(v)) return "null";
  // signbit also sees the sign of negative zero, which v < 0 would miss: the result is -0.0.
  const std::string sign = std::signbit(v) ? "-" : "";
  if (v == 0) return sign + "0.0";
  const Decimal d = shortest_decimal(v);
  const int k = int(d.digits.size());
  const int n = d.point;
  // 1500 has 2 digits and point 4: two zeros are added, giving 1500.0. The next two cases cover a
  // point inside the digits (125 with point 2 is 12.5) and one before them (15 with point -3 is
  // 0.00015).
  if (k <= n && n <= 16) return sign + d.digits + zeros(n - k) + ".0";
  if (0 < n && n <= 16) return sign + d.digits.substr(0, std::size_t(n)) + "." + d.digits.substr(std::size_t(n));
  if (-5 < n && n <= 0) return sign + "0." + zeros(-n) + d.digits;
  // 1.5e-7 has digits 15 and point -6; with the point back behind the first digit the exponent is
  // -6 - 1 = -7.
  std::string mantissa = d.digits.substr(0, 1);
  if (k > 1) mantissa += "." + d.digits.substr(1);
  return sign + mantissa + "e" + std::to_string(n - 1);
}

std::string plain_float_text(double v) {
  // Tested before the sign is taken, so NaN never gets a minus.
  if (std::isnan(v)) return "NaN";
  const std::string sign = std::signbit(v) ? "-" : "";
  if (std::isinf(v)) return sign + "inf";
  if (v == 0) return sign + "0";
  const Decimal d = shortest_decimal(v);
  const int k = int(d.digits.size());
  const int n = d.point;
  // 1e20 has one digit and point 21, so twenty zeros follow the 1.
  if (n >= k) return sign + d.digits + zeros(n - k);
  if (n > 0) return sign + d.digits.substr(0, std::size_t(n)) + "." + d.digits.substr(std::size_t(n));
  return sign + "0." + zeros(-n) + d.digits;
}

std::string compact_json(const nlohmann::json& value) {
  std::string out;
  write_json(value, out);
  return out;
}

// ordered_json keeps members in insertion order, while the nlohmann::json overload writes them
// sorted by key.
std::string compact_json(const nlohmann::ordered_json& value) {
  std::string out;
  write_json(value, out);
  return out;
}

std::expected<LocalState, std::string> read_local_state(const std::filesystem::path& dir, FillCursor cursor) {
  LocalState state;
  state.fill_cursor = cursor;
  const auto path = dir / "state.db";
  std::error_code ec;
  // A failed existence check counts as a missing file; the cursor passed in is handed back
  // unchanged.
  if (!std::filesystem::exists(path, ec) || ec) return state;

  // Without SQLITE_OPEN_CREATE, a file that vanishes after the check is not created anew. NOMUTEX
  // requires that no two threads use the connection at once; it stays local to this call.
  auto db = sql::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected("open state.db: " + db.error());
  configure_state_connection(db->get(), kSnapshotBusyTimeoutMs, true);

  if (auto read = read_fills(db->get(), state, cursor); !read) return std::unexpected(read.error());

  state.usd_balance = read_usd_balance(db->get());

  auto positions = sql::prepare(
      db->get(), "SELECT exchange, symbol, qty, avg_price, opened_at_ms FROM positions WHERE qty != 0 AND paper_mode = 1");
  if (!positions) return sql::failed("prepare positions", positions.error());
  auto open_positions = sql::collect_readable<PaperPosition>(positions->get(), [](sql::Columns& c) {
    return PaperPosition{c.text(), c.text(), c.real(), c.real(), c.integer()};
  });
  if (!open_positions) return sql::failed("read positions", open_positions.error());
  state.positions = std::move(*open_positions);

  auto equity = read_equity(db->get());
  if (!equity) return std::unexpected(std::move(equity.error()));
  state.equity = std::move(*equity);
  return state;
}

// The version is left out, so a new version alone does not change the fingerprint. Without
// positions the text ends at the bar, as in USD:10000|.
std::string account_fingerprint(const AccountPush& push) {
  std::vector<std::string> parts;
  parts.reserve(push.positions.size());
  for (const auto& p : push.positions)
    parts.push_back(fmt::format("{}|{}|{}|{}|{}", p.exchange, p.symbol, plain_float_text(p.qty),
                                plain_float_text(p.avg_price), p.opened_at_ms));
  std::stable_sort(parts.begin(), parts.end());
  return fmt::format("{}:{}|{}", push.asset, plain_float_text(push.amount), fmt::join(parts, ";"));
}

// The sk depends on the timestamp alone, so a point sent again carries the same key.
std::vector<nlohmann::json> equity_upsert_ops(const std::vector<EquityPoint>& points) {
  std::vector<nlohmann::json> ops;
  ops.reserve(points.size());
  for (const auto& p : points) {
    nlohmann::json data;
    data["timestamp_ms"] = p.timestamp_ms;
    data["equity_usd"] = std::isfinite(p.equity_usd) ? nlohmann::json(p.equity_usd) : nlohmann::json(nullptr);
    ops.push_back(nlohmann::json{{"type", "upsert"}, {"sk", fmt::format("EQUITY#{}", p.timestamp_ms)}, {"data", data}});
  }
  return ops;
}

std::string fills_body(const std::vector<SyncFill>& fills) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : fills)
    list.push_back(nlohmann::json{{"id", f.id},
                                  {"exchange", f.exchange},
                                  {"symbol", f.symbol},
                                  {"side", f.side},
                                  {"qty", f.qty},
                                  {"price", f.price},
                                  {"fee_usd", f.fee_usd},
                                  {"timestamp_ms", f.timestamp_ms},
                                  {"paper_mode", f.paper_mode}});
  return compact_json(nlohmann::json{{"fills", std::move(list)}});
}

std::string account_body(const AccountPush& push) {
  nlohmann::ordered_json body;
  body["balance"]["asset"] = push.asset;
  body["balance"]["amount"] = push.amount;
  // Set explicitly so that an account without positions sends an empty array instead of lacking
  // the member.
  body["positions"] = nlohmann::ordered_json::array();
  for (const auto& p : push.positions) body["positions"].push_back(nlohmann::ordered_json(p));
  body["version"] = push.version;
  return compact_json(body);
}

std::string equity_ops_body(const std::vector<EquityPoint>& points) {
  nlohmann::json ops = nlohmann::json::array();
  for (auto& op : equity_upsert_ops(points)) ops.push_back(std::move(op));
  return compact_json(nlohmann::json{{"ops", std::move(ops)}});
}

}  // namespace orbeline
