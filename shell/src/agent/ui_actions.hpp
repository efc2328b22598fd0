#pragma once
// The agent's interface actions: its tool servers (other processes sharing state.db) insert rows
// into ui_actions; the poller carries each pending row out and tells the page with "ui-action", or
// parks it for the user's consent and announces it with "ui-action-approval". Risk actions are
// always parked, whatever the inserting process asked for. The page answers a parked row with
// approve_ui_action or deny_ui_action.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "lib/dispatch.hpp"

namespace orbeline {

inline constexpr std::string_view kUiActionEvent = "ui-action";
inline constexpr std::string_view kUiActionApprovalEvent = "ui-action-approval";
inline constexpr int kUiActionsPerPass = 10;
inline constexpr std::string_view kInsomniaRefusal =
    "set_prompt_mode(insomnia) is not allowed. To start an insomnia run you MUST emit an "
    "<insomnia_proposal> JSON block in your response. The UI renders it as a card that the user "
    "accepts. Do not call this tool for insomnia.";

struct UiActionRow {
  std::int64_t id = 0;
  std::string action_type;
  nlohmann::json payload = nlohmann::json::object();  // {} when the stored text is not JSON
  bool requires_approval = false;
};
void to_json(nlohmann::json& j, const UiActionRow& row);

// A pending row whose columns do not have the kinds the queue needs; `what` says which.
struct UnreadableUiAction {
  std::int64_t id = 0;
  std::string what;
};
using PendingUiAction = std::variant<UiActionRow, UnreadableUiAction>;

// The types that only ever run after the user's consent.
bool is_approval_action(std::string_view action_type);

// Creates the table and its status index when missing. Error: "ensure ui_actions table: {error}".
std::expected<void, std::string> ensure_ui_actions_table(sqlite3* db);

// The oldest pending rows, at most kUiActionsPerPass, in id order. A row that does not convert is
// returned as unreadable in its place, so the rows behind it are still served. Errors:
// "prepare ui_actions: …", "query ui_actions: …", "row: …"; any error discards what was read.
std::expected<std::vector<PendingUiAction>, std::string> fetch_pending_ui_actions(sqlite3* db);

// Finish a row; failures are ignored (the row keeps its last status).
void mark_ui_action_done(sqlite3* db, std::int64_t id, const nlohmann::json& result);
void mark_ui_action_error(sqlite3* db, std::int64_t id, std::string_view message);

// Carries out a row that needs no consent and tells the page. Never fails.
void run_ui_action(const AppHandle& app, const UiActionRow& row);

// What the poller remembers between passes: which parked rows it has announced to the current page.
struct UiPollerState {
  std::uint64_t page_life = 0;
  std::string announced_db;  // the database whose awaiting rows were announced for this page life
  std::map<std::string, std::set<std::int64_t>> announced;  // per database file
};

// One pass over the active state.db. Safe to call from any thread but not from two at once.
void run_ui_poller_pass(const AppHandle& app, UiPollerState& state);

// Ends a poller at its next tick; `ended` is set once no pass of it runs any more.
struct UiPollerStop {
  std::atomic<bool> requested{false};
  std::promise<void> ended;
};

// A row carried out at once is taken ('approved') first, then run, then marked done: a row whose
// final mark fails stays taken and is never run again.
// Starts the poller on the runtime: a pass every 500 ms (missed ticks are caught up one after
// another), each on the poller's own share of threads, never two at once. Without a stop, for the
// life of the process.
void run_ui_poller(AppHandle app, std::shared_ptr<UiPollerStop> stop = nullptr);

// Called on each load of the program's page: the next pass announces again every row still
// awaiting approval, since the events of the page before are gone.
void note_page_loaded();

// The consent commands. approve takes the parked row (status 'approved', in one transaction, so
// only one caller ever gets it), runs its risk action, tells the page and finishes the row; deny
// finishes a pending or parked row as denied (a taken or finished row is left alone).
std::expected<void, std::string> approve_ui_action(const AppHandle& app, std::int64_t id);
std::expected<void, std::string> deny_ui_action(std::int64_t id);

}  // namespace orbeline
