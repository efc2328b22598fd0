/*
 * Saves, lists and clears run rows in the insomnia_runs table, and turns JSON into such rows. Each
 * command opens the database through open_with_table, so the late columns are in place before its
 * statement is prepared, and passes failures on as text. JSON takes a separate path: an object, or
 * an array of 15 values, is brought to one object form and read by read_fields.
 */
#include "risk/insomnia_runs.hpp"

#include <fmt/format.h>

#include "lib/args.hpp"
#include "lib/strict_json.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace orbeline {
namespace {

// The order is part of the format: it gives each position of the array form its field. The SQL
// statements below list their columns in the same order, so a new field must be added in all of
// these places and in read_fields.
constexpr const char* kFields[] = {"id",          "started_at_ms", "ended_at_ms",       "phase",     "goal_description",
                                   "start_equity_usd", "end_equity_usd", "iterations", "stop_reason", "cash_mode",
                                   "exchange",    "origin_session_id", "thread_id",     "run_summary", "runner"};
constexpr std::size_t kFieldCount = std::size(kFields);

constexpr std::uint32_t kDefaultListLimit = 50;
constexpr std::uint32_t kMaxListLimit = 200;

// Columns added after the first schema; each fails harmlessly once it exists.
constexpr const char* kLateColumns[] = {
    "ALTER TABLE insomnia_runs ADD COLUMN origin_session_id TEXT",
    "ALTER TABLE insomnia_runs ADD COLUMN thread_id TEXT",
    "ALTER TABLE insomnia_runs ADD COLUMN run_summary TEXT",
    "ALTER TABLE insomnia_runs ADD COLUMN runner TEXT",
};

// This runs on every open. SQLite's ADD COLUMN has no "if not exists" form, so the result is
// dropped and the other columns are still tried after a failure.
void add_late_columns(sqlite3* db) {
  for (const char* alter : kLateColumns) (void)sql::exec(db, alter);
}

// The opener of the list, used by every command: the table exists afterwards, whatever the file was.
std::expected<sql::Db, std::string> open_with_table() {
  auto db = open_state_db_migrated();
  if (db) add_late_columns(db->get());
  return db;
}

// Reads every field without stopping at a fault. The row means nothing until the caller has seen
// that the reader's error is empty.
InsomniaRunRow read_fields(FieldReader& r) {
  InsomniaRunRow row;
  row.id = r.text("id");
  row.started_at_ms = r.integer("started_at_ms");
  row.ended_at_ms = r.optional_integer("ended_at_ms");
  row.phase = r.text("phase");
  row.goal_description = r.optional_text("goal_description");
  row.start_equity_usd = r.optional_number("start_equity_usd");
  row.end_equity_usd = r.optional_number("end_equity_usd");
  row.iterations = r.integer("iterations");
  row.stop_reason = r.optional_text("stop_reason");
  row.cash_mode = r.text("cash_mode");
  row.exchange = r.optional_text("exchange");
  row.origin_session_id = r.optional_text("origin_session_id");
  row.thread_id = r.optional_text("thread_id");
  row.run_summary = r.optional_text("run_summary");
  row.runner = r.optional_text("runner");
  return row;
}

template <class T>
std::expected<void, std::string> bind_opt(sqlite3_stmt* stmt, int index, const std::optional<T>& value) {
  // This counts on a freshly prepared statement: SQLite keeps old bindings across a reset, so in a
  // reused one the previous row's value would remain.
  if (!value) return {};  // unbound parameters are NULL
  if constexpr (std::is_same_v<T, std::string>) return sql::bind(stmt, index, std::string_view(*value));
  else return sql::bind(stmt, index, *value);
}

}  // namespace

std::expected<InsomniaRunRow, std::string> InsomniaRunRowArg::read(const nlohmann::json& v) {
  nlohmann::json fields;
  if (v.is_array()) {
    // The count must match exactly. An array of 14 values fails here and one of 16 fails at the
    // next test, each with its own message.
    if (v.size() < kFieldCount)
      return std::unexpected(fmt::format("invalid length {}, expected struct InsomniaRunRow with 15 elements", v.size()));
    if (v.size() > kFieldCount)
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    // Each position is its field, so both forms report their faults by field name.
    fields = nlohmann::json::object();
    for (std::size_t i = 0; i < kFieldCount; ++i) fields[kFields[i]] = v[i];
  } else if (v.is_object()) {
    fields = v;
  } else {
    return std::unexpected(type_failure(v, wanted));
  }
  FieldReader reader{fields, {}};
  InsomniaRunRow row = read_fields(reader);
  // The one check for all the fields, made after the whole row has been read.
  if (!reader.error.empty()) return std::unexpected(std::move(reader.error));
  return row;
}

std::expected<InsomniaRunRow, std::string> parse_insomnia_run_row(std::string_view text) {
  auto value = parse_without_duplicates(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return InsomniaRunRowArg::read(*value);
}

// Writes the whole row, not a change to it. Where the id clashes with a stored row under a unique
// key, REPLACE deletes that row first, so an optional left empty becomes NULL instead of keeping
// its old value.
std::expected<void, std::string> insomnia_run_save(InsomniaRunRow run) {
  auto db = open_with_table();
  if (!db) return std::unexpected(db.error());
  auto stmt = sql::prepare(db->get(),
                           "INSERT OR REPLACE INTO insomnia_runs (id, started_at_ms, ended_at_ms, phase, "
                           "goal_description, start_equity_usd, end_equity_usd, iterations, stop_reason, cash_mode, "
                           "exchange, origin_session_id, thread_id, run_summary, runner) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  if (!stmt) return sql::failed("insomnia_run_save", stmt.error());
  sqlite3_stmt* s = stmt->get();
  std::expected<void, std::string> bound = sql::bind(s, 1, std::string_view(run.id));
  // Each bind runs only if the ones before it worked, so `bound` ends up holding the first error.
  // The numbers must match the ?1 to ?15 placeholders and the column list above.
  if (bound) bound = sql::bind(s, 2, run.started_at_ms);
  if (bound) bound = bind_opt(s, 3, run.ended_at_ms);
  if (bound) bound = sql::bind(s, 4, std::string_view(run.phase));
  if (bound) bound = bind_opt(s, 5, run.goal_description);
  if (bound) bound = bind_opt(s, 6, run.start_equity_usd);
  if (bound) bound = bind_opt(s, 7, run.end_equity_usd);
  if (bound) bound = sql::bind(s, 8, run.iterations);
  if (bound) bound = bind_opt(s, 9, run.stop_reason);
  if (bound) bound = sql::bind(s, 10, std::string_view(run.cash_mode));
  if (bound) bound = bind_opt(s, 11, run.exchange);
  if (bound) bound = bind_opt(s, 12, run.origin_session_id);
  if (bound) bound = bind_opt(s, 13, run.thread_id);
  if (bound) bound = bind_opt(s, 14, run.run_summary);
  if (bound) bound = bind_opt(s, 15, run.runner);
  if (!bound) return sql::failed("insomnia_run_save", bound.error());
  if (auto ran = sql::execute(s); !ran) return sql::failed("insomnia_run_save", ran.error());
  return {};
}

std::expected<std::vector<InsomniaRunRow>, std::string> insomnia_run_list(std::optional<std::uint32_t> limit) {
  auto db = open_with_table();
  if (!db) return std::unexpected(db.error());
  auto stmt = sql::prepare(db->get(),
                           "SELECT id, started_at_ms, ended_at_ms, phase, goal_description, start_equity_usd, "
                           "end_equity_usd, iterations, stop_reason, cash_mode, exchange, origin_session_id, thread_id, "
                           "run_summary, runner FROM insomnia_runs ORDER BY started_at_ms DESC LIMIT ?1");
  if (!stmt) return sql::failed("prepare insomnia_run_list", stmt.error());
  // No limit gives 50, 500 is cut to 200, and 0 returns no rows. The unsigned type matters as
  // well: SQLite takes a negative LIMIT to mean no limit at all.
  const std::int64_t bound_limit = std::min(limit.value_or(kDefaultListLimit), kMaxListLimit);
  if (auto bound = sql::bind(stmt->get(), 1, bound_limit); !bound)
    return sql::failed("query insomnia_run_list", bound.error());
  auto rows = collect_insomnia_run_rows(stmt->get());
  if (!rows) return sql::failed("read insomnia_run_list", rows.error());
  return rows;
}

// Deletes all rows but keeps the table; clearing an empty table also succeeds.
std::expected<void, std::string> insomnia_run_clear() {
  auto db = open_with_table();
  if (!db) return std::unexpected(db.error());
  if (auto ran = sql::exec(db->get(), "DELETE FROM insomnia_runs"); !ran)
    return sql::failed("insomnia_run_clear", ran.error());
  return {};
}

}  // namespace orbeline
