#pragma once
// The Auto Mode run history: one row of insomnia_runs in the active state.db per run the page knows.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/json_fields.hpp"
#include "store/portfolio.hpp"

namespace orbeline {

template <class J>
void to_json(J& j, const InsomniaRunRow& r) {
  j = J{{"id", r.id},
        {"started_at_ms", r.started_at_ms},
        {"ended_at_ms", json_or_null<J>(r.ended_at_ms)},
        {"phase", r.phase},
        {"goal_description", json_or_null<J>(r.goal_description)},
        {"start_equity_usd", json_or_null<J>(r.start_equity_usd)},
        {"end_equity_usd", json_or_null<J>(r.end_equity_usd)},
        {"iterations", r.iterations},
        {"stop_reason", json_or_null<J>(r.stop_reason)},
        {"cash_mode", r.cash_mode},
        {"exchange", json_or_null<J>(r.exchange)},
        {"origin_session_id", json_or_null<J>(r.origin_session_id)},
        {"thread_id", json_or_null<J>(r.thread_id)},
        {"run_summary", json_or_null<J>(r.run_summary)},
        {"runner", json_or_null<J>(r.runner)}};
}

// The record reader: an object keyed by the field names (other keys ignored, null or absent is none
// for the optional fields) or an array of exactly 15 values in field order. Errors: "missing field
// `{name}`", "invalid length {n}, expected struct InsomniaRunRow with 15 elements", "invalid length
// {n}, expected fewer elements in array", "invalid type for field `{name}`: expected ...".
struct InsomniaRunRowArg {
  using value = InsomniaRunRow;
  static constexpr std::string_view wanted = "struct InsomniaRunRow";
  static std::expected<InsomniaRunRow, std::string> read(const nlohmann::json& v);
};

// The same reader over JSON text, where a key given twice is also seen: "duplicate field `{name}`".
std::expected<InsomniaRunRow, std::string> parse_insomnia_run_row(std::string_view text);

// Insert or replace the row with its id. Opens state.db through the schema routine, so that a
// database that never had the table gets it rather than losing the row.
std::expected<void, std::string> insomnia_run_save(InsomniaRunRow run);

// The newest rows by start: `limit` capped at 200, 50 when none is given.
std::expected<std::vector<InsomniaRunRow>, std::string> insomnia_run_list(std::optional<std::uint32_t> limit);

// Deletes every row.
std::expected<void, std::string> insomnia_run_clear();

}  // namespace orbeline
