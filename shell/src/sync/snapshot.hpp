#pragma once
// What a push sends: the paper fills after the cursor, the paper account and the last day's equity
// points, read from the profile's state.db, and the request bodies made of them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/equity.hpp"
#include "store/portfolio.hpp"

namespace orbeline {

inline constexpr int kFillsPerPush = 100;
inline constexpr int kEquityPointsPerPush = 50;
inline constexpr double kDefaultPaperBalance = 10000.0;

// The position of the last fill the backend accepted: fills are pushed in (timestamp_ms, id) order,
// so two fills of one millisecond on either side of a batch boundary are both sent.
struct FillCursor {
  std::int64_t timestamp_ms = 0;
  std::int64_t id = 0;
  bool operator==(const FillCursor&) const = default;
};

struct SyncFill {
  std::int64_t id = 0;
  std::string exchange;
  std::string symbol;
  std::string side;
  double qty = 0;
  double price = 0;
  double fee_usd = 0;
  std::int64_t timestamp_ms = 0;
  bool paper_mode = true;
  bool operator==(const SyncFill&) const = default;
};

struct LocalState {
  std::vector<SyncFill> fills;
  std::vector<PaperPosition> positions;
  std::vector<EquityPoint> equity;
  double usd_balance = kDefaultPaperBalance;
  // Just past the last row read, readable or not; the cursor passed in when no row was read. Rows
  // that cannot be read are left out of `fills` but not in front of the cursor, so they can never
  // hold back the fills after them.
  FillCursor fill_cursor;
  std::vector<std::int64_t> unreadable_fills;  // ids of the rows left out, in the order read
};

struct AccountPush {
  std::string asset = "USD";
  double amount = kDefaultPaperBalance;
  std::vector<PaperPosition> positions;
  std::int64_t version = 0;
};

// Reads <dir>/state.db: up to 100 fill rows after `cursor`, of which the readable ones are sent
// (rows that came from the cloud's pull are never sent back), the open paper positions, the USD paper balance and up to 50 equity
// points of the last 24 hours. A missing file gives the empty snapshot and creates nothing.
// Errors: "open state.db: …", "prepare fills: …", "bind fills: …", "prepare positions: …".
std::expected<LocalState, std::string> read_local_state(const std::filesystem::path& dir, FillCursor cursor);

// "USD:{amount}|" then the positions' "exchange|symbol|qty|avg_price|opened_at_ms" texts sorted
// and joined by ";": independent of the positions' order.
std::string account_fingerprint(const AccountPush& push);

// One {"type":"upsert","sk":"EQUITY#{ts}","data":{timestamp_ms, equity_usd}} per point.
std::vector<nlohmann::json> equity_upsert_ops(const std::vector<EquityPoint>& points);

// The request bodies, compact.
std::string fills_body(const std::vector<SyncFill>& fills);
std::string account_body(const AccountPush& push);
std::string equity_ops_body(const std::vector<EquityPoint>& points);

// Number texts. JSON: shortest round-trip form, ".0" on whole numbers, exponent form from 1e16 up
// and below 1e-5 (1e16, 1.5e-7), null when not finite. Plain: never an exponent, no ".0" on whole
// numbers, "inf"/"NaN" when not finite.
std::string json_float_text(double v);
std::string plain_float_text(double v);

// Compact JSON text of `value` with floats written by json_float_text.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace orbeline
