/*
 * Works a queue of interface actions kept in the ui_actions table. A timer chain on the runtime
 * starts one pass at a time; a pass opens the database, announces parked rows to a new page, then
 * takes pending rows in id order. Each status change is an UPDATE guarded by the status expected
 * before it, and its changed-row count decides who may act. A row goes from pending to approved to
 * done at once, or waits in awaiting_approval until approve_ui_action or deny_ui_action settles
 * it. The poller's memory covers announcements only; the progress of a row lives in the database.
 */
#include "agent/ui_actions.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "agent/trading_config.hpp"
#include "lib/run_log.hpp"
#include "lib/strict_json.hpp"
#include "lib/runtime.hpp"
#include "risk/god_mode.hpp"
#include "risk/kill_switch.hpp"
#include "store/equity.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace orbeline {
namespace {

using nlohmann::json;

constexpr auto kPollPeriod = std::chrono::milliseconds(500);
// Inserters may leave out status and get 'pending', which is what the poller looks for;
// created_at_ms has no default and must be given. IF NOT EXISTS leaves an existing table as it is,
// so a status added to the CHECK list here does not reach databases that already have the table.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS ui_actions (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  action_type TEXT NOT NULL,\n"
    "  payload TEXT NOT NULL DEFAULT '{}',\n"
    "  requires_approval INTEGER NOT NULL DEFAULT 0,\n"
    "  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN "
    "('pending','awaiting_approval','approved','denied','done','error')),\n"
    "  result TEXT,\n"
    "  created_at_ms INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_ui_actions_status ON ui_actions(status);\n";
// The column order is fixed by the readers: collect_rows takes id from column 0 and read_row takes
// the rest from column 1 on. The trailing space lets a WHERE clause be appended directly.
constexpr std::string_view kRowColumns = "SELECT id, action_type, payload, requires_approval FROM ui_actions ";

// Counts page loads. The poller compares it with UiPollerState::page_life, so the loading thread
// never touches the poller's own state. Both start at 0, so a first pass before any page load
// resets nothing.
std::atomic<std::uint64_t> g_page_life{0};

void emit(const AppHandle& app, std::string_view event, const json& payload) {
  if (!app.emit) return;
  try {
    app.emit(event, payload);
  } catch (...) {
    // the page misses this one; the row's status already tells the tool server
  }
}

json parse_payload(const std::string& text) {
  // The row is copied into the page's event: too deep a payload would overflow the stack there.
  if (!json_depth_within(text)) return json::object();
  // With exceptions off, bad text gives a discarded value instead of a throw. Valid JSON that is
  // not an object, such as [1], is returned as it is, which is why payload_key tests is_object.
  json parsed = json::parse(text, nullptr, false);
  return parsed.is_discarded() ? json::object() : parsed;
}

// The pointer refers into payload and must not outlive it. A key holding JSON null gives a
// non-null pointer to that null; only a missing key gives nullptr.
const json* payload_key(const json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// Strings only, with no conversion: the number 5 counts as missing.
std::optional<std::string> payload_text(const json& payload, const char* key) {
  const json* v = payload_key(payload, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Takes an id that is already read, so a row whose other columns are wrong can still be named and
// marked as an error. The reads must follow the column order of kRowColumns, and the error is
// checked once after all three.
PendingUiAction read_row(sqlite3_stmt* stmt, std::int64_t id) {
  sql::Columns c(stmt, 1);
  UiActionRow row{id, c.text(), json::object(), false};
  const std::string payload = c.text();
  const std::int64_t requires_approval = c.integer();
  if (c.error()) return UnreadableUiAction{id, *c.error()};
  row.payload = parse_payload(payload);
  row.requires_approval = requires_approval != 0;
  return row;
}

// Steps through rows of kRowColumns; fails on the first step error.
std::expected<std::vector<PendingUiAction>, std::string> collect_rows(sqlite3_stmt* stmt) {
  std::vector<PendingUiAction> rows;
  // The flag only picks the error prefix: a failure on the first step is reported as the query's,
  // a later one as a row's.
  for (bool first = true;; first = false) {
    auto more = sql::step(stmt);
    if (!more) return sql::failed(first ? "query ui_actions" : "row", more.error());
    if (!*more) return rows;
    auto id = sql::integer(stmt, 0);
    // Without an id there is nothing to mark, so this fails the whole read instead of yielding an
    // unreadable entry.
    if (!id) return sql::failed("row", id.error());
    rows.push_back(read_row(stmt, *id));
  }
}

// dump throws on strings that are not valid UTF-8; such a value becomes empty text so the status
// can still be written.
std::string compact(const json& value) {
  try {
    return value.dump();
  } catch (...) {
    return {};
  }
}

// UPDATE of one row's status (and result, when given) under an optional status guard. True when
// the row changed.
std::expected<bool, std::string> set_status(sqlite3* db, std::int64_t id, std::string_view status,
                                            const std::optional<json>& result, std::string_view guard = {}) {
  // status and guard are pasted into the SQL, so they must be constants from this file and never
  // row data; id and result are bound. Status "done" with a result and kStillTaken gives: UPDATE
  // ui_actions SET status='done', result=?2 WHERE id=?1 AND status='approved'. Without a result
  // that column keeps its old value.
  const std::string text = fmt::format("UPDATE ui_actions SET status='{}'{} WHERE id=?1{}", status,
                                       result ? ", result=?2" : "", guard);
  auto stmt = sql::prepare(db, text);
  if (!stmt) return std::unexpected(stmt.error());
  auto bound = sql::bind(stmt->get(), 1, id);
  if (bound && result) bound = sql::bind(stmt->get(), 2, std::string_view(compact(*result)));
  if (!bound) return std::unexpected(bound.error());
  if (auto ran = sql::execute(stmt->get()); !ran) return std::unexpected(ran.error());
  // Zero rows changed means that the id is gone or the guard did not match. That is a normal
  // answer, kept apart from a database error.
  return sqlite3_changes(db) > 0;
}

json error_result(std::string_view message) { return json{{"error", message}}; }

// The guards are appended straight after "WHERE id=?1", so each needs its leading space and AND.
constexpr std::string_view kStillPending = " AND status='pending'";
// A row being carried out: taken by one caller from 'pending' or 'awaiting_approval', which the
// poller and the approval read, so nothing runs it a second time whatever its final mark does.
constexpr std::string_view kTaken = "approved";
constexpr std::string_view kStillTaken = " AND status='approved'";

// The row's status is written before anything is done or announced: when the write fails (the
// file is locked past the busy timeout) the row stays pending for the next pass and nothing has
// happened twice.
std::expected<bool, std::string> claim(sqlite3* db, std::int64_t id, std::string_view status,
                                       const std::optional<json>& result) {
  // There are three outcomes: an error means nothing was written, false means the row had already
  // left 'pending', and true means this caller moved it and may act on it.
  return set_status(db, id, status, result, kStillPending);
}

// The final marks of a taken row; a failure leaves it taken, never runnable again.
void finish_taken(sqlite3* db, std::int64_t id, const json& result) {
  (void)set_status(db, id, "done", result, kStillTaken);
}
void fail_taken(sqlite3* db, std::int64_t id, std::string_view message) {
  (void)set_status(db, id, "error", error_result(message), kStillTaken);
}

void announce(const AppHandle& app, const UiActionRow& row, std::set<std::int64_t>& announced) {
  // The id is recorded before the event goes out, so a row is told at most once per page life,
  // even when the page's handler throws.
  if (!announced.insert(row.id).second) return;
  emit(app, kUiActionApprovalEvent, row);
}

// After a new page (or another database) every row still awaiting consent is told again.
void announce_awaiting(const AppHandle& app, sqlite3* db, std::set<std::int64_t>& announced) {
  auto stmt = sql::prepare(db, std::string(kRowColumns) + "WHERE status='awaiting_approval' ORDER BY id ASC");
  if (!stmt) return;
  auto rows = collect_rows(stmt->get());
  if (!rows) return;
  for (const auto& entry : *rows)
    if (const auto* row = std::get_if<UiActionRow>(&entry)) announce(app, *row, announced);
}

// Tested before the consent check in serve, so such a row ends as an error and is never parked for
// approval.
bool refused(const UiActionRow& row) {
  if (row.action_type != "set_prompt_mode") return false;
  const json* mode = payload_key(row.payload, "mode");
  return mode && mode->is_string() && mode->get<std::string>() == "insomnia";
}

// False when the pass must stop here (the row's status could not be written).
bool serve(const AppHandle& app, sqlite3* db, const PendingUiAction& entry, std::set<std::int64_t>& announced) {
  if (const auto* bad = std::get_if<UnreadableUiAction>(&entry)) {
    auto claimed = claim(db, bad->id, "error", error_result("unreadable ui_actions row: " + bad->what));
    if (!claimed) return false;
    // Logged only by the caller whose claim changed the row, so each bad row is reported once.
    if (*claimed) stderr_line(fmt::format("[ui-poller] read error: row {}: {}", bad->id, bad->what));
    return true;
  }
  const auto& row = std::get<UiActionRow>(entry);
  // has_value asks whether the write worked, not whether the row changed. A row that someone else
  // moved on gives a false value and the pass continues.
  if (refused(row)) return claim(db, row.id, "error", error_result(kInsomniaRefusal)).has_value();
  // The type overrides the stored flag: an activate_kill_switch row inserted with
  // requires_approval 0 is parked all the same.
  if (row.requires_approval || is_approval_action(row.action_type)) {
    auto claimed = claim(db, row.id, "awaiting_approval", std::nullopt);
    if (!claimed) return false;
    if (*claimed) {
      // The page gets a copy with the flag set, so the event says consent is needed even when the
      // stored column is 0.
      UiActionRow parked = row;
      parked.requires_approval = true;
      announce(app, parked, announced);
    }
    return true;
  }
  auto claimed = claim(db, row.id, kTaken, std::nullopt);
  if (!claimed) return false;
  if (*claimed) {
    // Runs only after the claim is stored. Running first would repeat the action on the next pass
    // if the status write then failed.
    run_ui_action(app, row);
    finish_taken(db, row.id, json{{"ok", true}});
  }
  return true;
}

std::int64_t unix_now_s() { return unix_now_ms() / 1000; }

// Trimmed, ASCII lower case.
std::string normalized(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // Text with no blanks-only early return has at least one other character, so the last position
  // exists. For " Live\n" first is 1 and last is 4, so four characters, "Live", are kept.
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

// A mis-spelt target must never switch a paper user to live trading.
std::expected<bool, std::string> paper_target(const std::string& target) {
  // Compared after normalising, so " LIVE " means live, while "life" matches nothing and is an
  // error. The message quotes the target as it was given.
  const std::string t = normalized(target);
  if (t == "paper" || t == "demo" || t == "test" || t == "testnet") return true;
  if (t == "live") return false;
  return std::unexpected("unknown trading mode target: " + target);
}

constexpr std::int64_t kMinGodModeMinutes = 1;
constexpr std::int64_t kMaxGodModeMinutes = 60;
constexpr std::int64_t kDefaultGodModeMinutes = 5;

// Runs one approved action; the event's value, or the failure text.
std::expected<json, std::string> run_approved(const std::string& action_type, const json& payload) {
  if (action_type == "activate_god_mode") {
    std::int64_t minutes = kDefaultGodModeMinutes;
    // Non-negative integers parsed from JSON are held as unsigned, so both forms are handled. 12
    // stays 12, 500 becomes 60 and -3 becomes 1; a missing key, 2.5 or a value above INT64_MAX
    // leaves the default of 5.
    if (const json* v = payload_key(payload, "duration_minutes"); v && v->is_number_integer()) {
      if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) minutes = static_cast<std::int64_t>(u);
      } else {
        minutes = v->get<std::int64_t>();
      }
    }
    minutes = std::clamp(minutes, kMinGodModeMinutes, kMaxGodModeMinutes);
    // The clamp comes first, so the product is at most 3600 and cannot overflow.
    const std::int64_t expiry = unix_now_s() + minutes * 60;
    auto stored = enable_god_mode_config(expiry);
    if (!stored) return std::unexpected(stored.error());
    // Reports the expiry that the store returned, not the one requested.
    return json{{"duration_minutes", minutes}, {"expires_at_s", *stored}};
  }
  if (action_type == "activate_kill_switch") {
    if (auto ok = write_kill_switch(true, payload_text(payload, "reason")); !ok) return std::unexpected(ok.error());
    return json(true);
  }
  if (action_type == "release_kill_switch") {
    if (auto ok = write_kill_switch(false, std::nullopt); !ok) return std::unexpected(ok.error());
    return json(false);
  }
  if (action_type == "toggle_paper_live_mode") {
    // A missing or non-text target means paper, so live is reached only when it is spelled out.
    auto paper = paper_target(payload_text(payload, "target").value_or("paper"));
    if (!paper) return std::unexpected(paper.error());
    if (auto ok = set_paper_mode(*paper); !ok) return std::unexpected(ok.error());
    return json(*paper ? "paper" : "live");
  }
  return std::unexpected("unknown approval action: " + action_type);
}

// Kept alive by the handlers that capture it: each wait, pass and post holds a shared_ptr, and the
// object goes when the chain ends. state needs no lock because the next pass is queued only after
// the current one has returned.
struct Poller {
  Poller(AppHandle a, std::shared_ptr<UiPollerStop> s) : app(std::move(a)), stop(std::move(s)), timer(runtime()) {}
  AppHandle app;
  std::shared_ptr<UiPollerStop> stop;
  UiPollerState state;
  asio::steady_timer timer;
  std::chrono::steady_clock::time_point next_tick;
};

// Ticks are kept on a fixed grid: a pass that overruns lets the missed ticks complete at once.
void wait_for_tick(std::shared_ptr<Poller> poller) {
  // A time already past completes the wait at once. If the pass at 0 ms lasts 1200 ms, the ticks
  // for 500 and 1000 run back to back and the one for 1500 is waited for.
  poller->timer.expires_at(poller->next_tick);
  poller->timer.async_wait([poller](const std::error_code&) {
    // Advances from the planned tick, not from the clock, so the time a pass takes does not shift
    // the grid.
    poller->next_tick += kPollPeriod;
    if (poller->stop && poller->stop->requested.load()) {
      // No pass can be running here, since this wait was started after the last one finished. A
      // promise can be set only once, so a UiPollerStop must not be shared by two pollers.
      poller->stop->ended.set_value();
      return;
    }
    spawn_ui_actions([poller] {
      // Everything is caught so that the post below is always reached; an escaping exception would
      // end the polling chain.
      try {
        run_ui_poller_pass(poller->app, poller->state);
      } catch (const std::exception& e) {
        stderr_line(fmt::format("[ui-poller] pass failed: {}", e.what()));
      } catch (...) {
        stderr_line("[ui-poller] pass failed");
      }
      // Posted from inside the pass's own task, after its work. Starting the wait outside this
      // task would let two passes overlap on the same state.
      asio::post(runtime(), [poller] { wait_for_tick(poller); });
    });
  });
}

}  // namespace

// Used when announce hands a row to emit. The payload is nested as JSON, not as the text held in
// the database.
void to_json(json& j, const UiActionRow& row) {
  j = json{{"id", row.id},
           {"action_type", row.action_type},
           {"payload", row.payload},
           {"requires_approval", row.requires_approval}};
}

// Must name the same types as the branches of run_approved: one listed only here would be parked
// and then fail on approval, and one handled only there would go to run_ui_action unless its row
// asked for consent.
bool is_approval_action(std::string_view action_type) {
  return action_type == "activate_god_mode" || action_type == "activate_kill_switch" ||
         action_type == "release_kill_switch" || action_type == "toggle_paper_live_mode";
}

// Harmless to repeat, so each pass and consent command calls it first; the active database may be
// one that has no such table yet.
std::expected<void, std::string> ensure_ui_actions_table(sqlite3* db) {
  if (auto ran = sql::exec(db, kSchema); !ran) return sql::failed("ensure ui_actions table", ran.error());
  return {};
}

std::expected<std::vector<PendingUiAction>, std::string> fetch_pending_ui_actions(sqlite3* db) {
  // With 25 rows waiting, passes take 10, 10 and 5, because served rows leave 'pending' and drop
  // out of this query.
  auto stmt = sql::prepare(
      db, fmt::format("{}WHERE status = 'pending' ORDER BY id ASC LIMIT {}", kRowColumns, kUiActionsPerPass));
  if (!stmt) return sql::failed("prepare ui_actions", stmt.error());
  return collect_rows(stmt->get());
}

// Has no status guard, unlike finish_taken: the row is overwritten whatever its status.
void mark_ui_action_done(sqlite3* db, std::int64_t id, const json& result) { (void)set_status(db, id, "done", result); }

void mark_ui_action_error(sqlite3* db, std::int64_t id, std::string_view message) {
  (void)set_status(db, id, "error", error_result(message));
}

void run_ui_action(const AppHandle& app, const UiActionRow& row) {
  if (row.action_type == "switch_exchange") {
    auto exchange = payload_text(row.payload, "exchange");
    // Without a text exchange there is nothing to switch to, so neither the settings nor the page
    // are touched.
    if (!exchange) return;
    auto account_id = payload_text(row.payload, "accountId");
    (void)set_active_exchange(*exchange, account_id);
    emit(app, kUiActionEvent,
         json{{"type", row.action_type}, {"value", *exchange}, {"accountId", account_id ? json(*account_id) : json()}});
    return;
  }
  // Names the payload key that carries the event's value. A type not listed, or a missing key,
  // still produces an event, with a null value.
  const char* key = row.action_type == "set_prompt_mode" ? "mode"
                    : row.action_type == "set_theme"     ? "theme"
                    : row.action_type == "open_modal"    ? "modal"
                    : row.action_type == "switch_model"  ? "model_slug"
                                                         : nullptr;
  const json* value = key ? payload_key(row.payload, key) : nullptr;
  emit(app, kUiActionEvent, json{{"type", row.action_type}, {"value", value ? *value : json()}});
}

void run_ui_poller_pass(const AppHandle& app, UiPollerState& state) {
  auto db = open_state_db();
  if (!db) return;
  if (!ensure_ui_actions_table(db->get())) return;
  // The file name tells one database from another, since the active one can change between passes.
  // SQLite may return null here, which is stored as empty text.
  const char* file = sqlite3_db_filename(db->get(), "main");
  const std::string path = file ? file : "";

  // Loaded once, so the value compared is the value stored; a page load that arrives later in the
  // pass is noticed by the next one. Clearing announced_db forces the announcement below even when
  // the database is the same.
  if (const auto life = g_page_life.load(); life != state.page_life) {
    state.page_life = life;
    state.announced.clear();
    state.announced_db.clear();
  }
  auto& announced = state.announced[path];
  // Going from database A to B and back to A runs this again for A, but A's set of announced ids
  // is still there, so the same page is not told twice.
  if (state.announced_db != path) {
    announce_awaiting(app, db->get(), announced);
    state.announced_db = path;
  }

  auto rows = fetch_pending_ui_actions(db->get());
  if (!rows) {
    stderr_line("[ui-poller] read error: " + rows.error());
    return;
  }
  // Stops at the first row whose status cannot be written. The rows behind it stay pending, and
  // the next pass starts again with the oldest.
  for (const auto& entry : *rows)
    if (!serve(app, db->get(), entry, announced)) return;
}

void run_ui_poller(AppHandle app, std::shared_ptr<UiPollerStop> stop) {
  auto poller = std::make_shared<Poller>(std::move(app), std::move(stop));
  // Starting the grid at the present moment makes the first pass run without waiting a full
  // period.
  poller->next_tick = std::chrono::steady_clock::now();
  asio::post(runtime(), [poller] { wait_for_tick(poller); });
}

// Only bumps the atomic counter, so it can be called from a thread other than the poller's; the
// announcing itself happens in the next pass.
void note_page_loaded() { g_page_life.fetch_add(1); }

std::expected<void, std::string> approve_ui_action(const AppHandle& app, std::int64_t id) {
  auto db = open_state_db();
  if (!db) return std::unexpected(db.error());
  if (auto ok = ensure_ui_actions_table(db->get()); !ok) return std::unexpected(ok.error());

  // Read and taken in one transaction: of two approvals (or a retry after a failed final mark)
  // only one ever finds the row awaiting.
  auto fetch_failed = [&](const std::string& error) { return fmt::format("fetch action {}: {}", id, error); };
  struct Taken {
    std::string action_type, payload;
  };
  // Only the row's text leaves the transaction. An id that is unknown, still pending, denied or
  // already taken gives the same "no rows" error.
  auto taken = sql::in_write_transaction(db->get(), [&]() -> std::expected<Taken, std::string> {
    auto stmt = sql::prepare(db->get(), "SELECT action_type, payload FROM ui_actions WHERE id=? AND status='awaiting_approval'");
    if (!stmt) return std::unexpected(fetch_failed(stmt.error()));
    if (auto bound = sql::bind(stmt->get(), 1, id); !bound) return std::unexpected(fetch_failed(bound.error()));
    auto found = sql::step(stmt->get());
    if (!found) return std::unexpected(fetch_failed(found.error()));
    if (!*found) return std::unexpected(fetch_failed("Query returned no rows"));
    sql::Columns c(stmt->get());
    // Braced initialisers are evaluated left to right, so the first text is action_type and the
    // second is payload, as in the SELECT.
    Taken row{c.text(), c.text()};
    if (c.error()) return std::unexpected(fetch_failed(*c.error()));
    // Ends the SELECT before the same connection updates the row, so no read is still open when
    // the transaction finishes.
    stmt->reset();
    auto moved = set_status(db->get(), id, kTaken, std::nullopt, " AND status='awaiting_approval'");
    if (!moved) return std::unexpected(fetch_failed(moved.error()));
    return row;
  });
  if (!taken) return std::unexpected(taken.error());

  // Runs after the transaction, so the database is not kept locked while the action writes its own
  // settings. The row already says 'approved', so a second approval finds nothing to take.
  auto value = run_approved(taken->action_type, parse_payload(taken->payload));
  if (!value) {
    // The failure goes two ways: into the row's result for the tool server and back to the page as
    // this call's error. The row does not return to awaiting, so trying again needs a new row.
    fail_taken(db->get(), id, value.error());
    return std::unexpected(value.error());
  }
  emit(app, kUiActionEvent, json{{"type", taken->action_type}, {"value", *value}});
  finish_taken(db->get(), id, json{{"ok", true}});
  return {};
}

// Succeeds even when no row changed; an error comes only from opening the database or creating the
// table.
std::expected<void, std::string> deny_ui_action(std::int64_t id) {
  auto db = open_state_db();
  if (!db) return std::unexpected(db.error());
  if (auto ok = ensure_ui_actions_table(db->get()); !ok) return std::unexpected(ok.error());
  // A finished row keeps its outcome: the tool server must not read "denied" for what already ran.
  (void)set_status(db->get(), id, "denied", json{{"reason", "user denied"}},
                   " AND status IN ('pending','awaiting_approval')");
  return {};
}

}  // namespace orbeline
