#pragma once
// Readers of the paper portfolio in state.db: positions, fills with their thesis, open
// conditional and limit orders, the symbols traded lately, and the rows of the Auto Mode run
// history. The rows come from the agent's tool servers and the cloud pull; nothing here writes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "store/json_fields.hpp"

namespace orbeline {

struct PaperPosition {
  std::string exchange;
  std::string symbol;
  double qty = 0;
  double avg_price = 0;
  std::int64_t opened_at_ms = 0;
  bool operator==(const PaperPosition&) const = default;
};

struct FillRow {
  std::int64_t id = 0;
  std::string exchange;
  std::string symbol;
  std::string side;
  double qty = 0;
  double price = 0;
  double fee_usd = 0;
  std::int64_t timestamp_ms = 0;
  bool paper_mode = false;
  std::optional<std::string> trigger_type;
  std::optional<std::string> thesis;
  bool operator==(const FillRow&) const = default;
};

// Conditional and limit orders in one shape.
struct OpenOrderRow {
  std::string id;
  std::string exchange;
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::optional<double> trigger_price;
  std::optional<double> trail_pct;
  std::optional<double> trail_peak;
  std::optional<std::int64_t> linked_order_id;
  std::optional<std::string> rationale;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> expires_at_ms;
  bool operator==(const OpenOrderRow&) const = default;
};

// One Auto Mode run of the risk controls' history, in column order.
struct InsomniaRunRow {
  std::string id;
  std::int64_t started_at_ms = 0;
  std::optional<std::int64_t> ended_at_ms;
  std::string phase;
  std::optional<std::string> goal_description;
  std::optional<double> start_equity_usd;
  std::optional<double> end_equity_usd;
  std::int64_t iterations = 0;
  std::optional<std::string> stop_reason;
  std::string cash_mode;
  std::optional<std::string> exchange;
  std::optional<std::string> origin_session_id;
  std::optional<std::string> thread_id;
  std::optional<std::string> run_summary;
  std::optional<std::string> runner;
  bool operator==(const InsomniaRunRow&) const = default;
};

template <class J>
void to_json(J& j, const PaperPosition& p) {
  j = J{{"exchange", p.exchange}, {"symbol", p.symbol}, {"qty", p.qty}, {"avg_price", p.avg_price},
        {"opened_at_ms", p.opened_at_ms}};
}

template <class J>
void to_json(J& j, const FillRow& f) {
  j = J{{"id", f.id},
        {"exchange", f.exchange},
        {"symbol", f.symbol},
        {"side", f.side},
        {"qty", f.qty},
        {"price", f.price},
        {"fee_usd", f.fee_usd},
        {"timestamp_ms", f.timestamp_ms},
        {"paper_mode", f.paper_mode},
        {"trigger_type", json_or_null<J>(f.trigger_type)},
        {"thesis", json_or_null<J>(f.thesis)}};
}

template <class J>
void to_json(J& j, const OpenOrderRow& o) {
  j = J{{"id", o.id},
        {"exchange", o.exchange},
        {"symbol", o.symbol},
        {"side", o.side},
        {"qty", o.qty},
        {"order_type", o.order_type},
        {"trigger_price", json_or_null<J>(o.trigger_price)},
        {"trail_pct", json_or_null<J>(o.trail_pct)},
        {"trail_peak", json_or_null<J>(o.trail_peak)},
        {"linked_order_id", json_or_null<J>(o.linked_order_id)},
        {"rationale", json_or_null<J>(o.rationale)},
        {"created_at_ms", o.created_at_ms},
        {"expires_at_ms", json_or_null<J>(o.expires_at_ms)}};
}

// Commands. Each opens state.db through open_state_db_migrated and fails as a whole on the first
// row that does not convert ("collect ...").

// Positions stored with paper_mode 0, whatever the configured mode, newest first.
std::expected<std::vector<PaperPosition>, std::string> broker_list_positions();

// Fills of the configured mode, newest first; `limit` defaults to 50 and is capped at 500.
std::expected<std::vector<FillRow>, std::string> broker_recent_fills(std::optional<std::uint32_t> limit);

// Open stop-loss, take-profit and trailing-stop orders, then open limit orders, of the active
// exchange in the configured mode, newest first (a conditional order before a limit order of the
// same millisecond). An order id stored as text is taken as it is, one stored as an integer as its
// decimal digits.
std::expected<std::vector<OpenOrderRow>, std::string> list_conditional_orders();

// Up to 20 symbols recently filled on `exchange` (or an exchange id that starts with it or that it
// starts with), most recent first, joined with ","; when the active file has none, those of the
// data root's own state.db (opened read-only, failures ignored).
std::expected<std::string, std::string> recent_fill_symbols(const std::string& exchange, bool paper);

// Reads the prepared and bound run-history query; rows that do not convert are skipped, and an
// error while stepping fails the whole list.
std::expected<std::vector<InsomniaRunRow>, std::string> collect_insomnia_run_rows(sqlite3_stmt* stmt);

}  // namespace orbeline
