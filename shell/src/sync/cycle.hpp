#pragma once
// The cloud sync of the paper state: every 30 s one push (new fills, the account when it changed,
// the last day's equity points) and one pull (the cloud's copy merged into state.db), a pull at
// start-up, and the commands that run one push or pull on demand. Every failure is one "[sync]"
// line on standard error; nothing stops the loop.
//
// Runs never overlap: each push and pull holds one process-wide lock for its whole length, so a
// slower run can never save bookkeeping older than what a faster one already saved.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "auth/sign_in.hpp"

namespace orbeline {

inline constexpr std::chrono::seconds kSyncPeriod{30};
inline constexpr std::chrono::seconds kSyncRequestLimit{15};
inline constexpr std::string_view kSyncRefreshFailed = "token expired and refresh failed — skipping sync";
inline constexpr std::string_view kSyncBlockingFailed = "database work on the blocking pool failed";

// A run's error: the message, and the causes under it (full() joins them with ": ").
using SyncError = AuthError;

// What a push could not send, one entry per upload ("fills upload: 500 Internal Server Error");
// the next run sends it again.
struct PushOutcome {
  std::vector<std::string> failed;
};

// One push or one pull, blocking (HTTP and the database): call them on the blocking pool.
// Errors: the session store's text, "not signed in", kSyncRefreshFailed, "read local state"
// (push), "GET /state/pull", "pull returned {status}", "error decoding response body",
// "unreadable pull answer: {what}", "reconcile" (pull), kSyncBlockingFailed. The pull answers how
// many unreadable items it left out.
std::expected<PushOutcome, SyncError> push_state();
std::expected<std::size_t, SyncError> pull_state();

// Starts the loop on the runtime and returns: a tick at once, then one every `period` (ticks missed
// by a long cycle complete at once, one after another). Each tick with a stored session runs a push
// and then a pull on sync's own share of threads, which no page poll can take. Ends at the first tick that finds `stop` set, clearing
// sync_loop_running().
void run_sync_loop(std::shared_ptr<std::atomic<bool>> stop, std::chrono::milliseconds period = kSyncPeriod);

// With a stored session, one pull; a failure is printed. Blocking.
void startup_pull();

// Whether a sync loop has been started and has not ended; false at process start.
std::atomic<bool>& sync_loop_running();

// The setup hook's steps: start the loop unless one was started already (true when this call
// started it), with a stop flag nobody else holds; start the start-up pull as a detached task.
bool start_sync_loop_once();
void spawn_startup_pull();

// The commands: "push complete" / "pull complete" (with ", {n} unreadable items skipped" when the
// pull left items out), or the error's message alone; a push whose uploads were not all accepted
// fails with "push incomplete: " and what was not, joined by "; ".
std::expected<std::string, std::string> sync_push();
std::expected<std::string, std::string> sync_pull();

// Now in UTC as RFC 3339 with the offset +00:00 and a fraction only when there is one (3, 6 or 9
// digits).
std::string sync_time_text(std::chrono::system_clock::time_point t);

}  // namespace orbeline
