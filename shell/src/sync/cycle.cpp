/*
 * Syncs the local trading state with the backend over HTTP: a push uploads new fills, the account
 * and equity snapshots, and a pull fetches the cloud's state and merges it into the local
 * database. Push and pull each take one process-wide lock, obtain a usable session, work in that
 * session's data directory and save the bookkeeping there last. The bookkeeping carries the fill
 * cursor, cloud version and account fingerprint from run to run, which is how a push knows what is
 * new. A timer loop runs push then pull on each tick; the startup pull and the two calls that
 * answer with text go through the same functions.
 */
#include "sync/cycle.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/profiles.hpp"
#include "auth/session_refresh.hpp"
#include "auth/session_store.hpp"
#include "backend/http.hpp"
#include "lib/run_log.hpp"
#include "lib/runtime.hpp"
#include "lib/strict_json.hpp"
#include "sync/reconcile.hpp"
#include "sync/snapshot.hpp"
#include "sync/sync_meta.hpp"

namespace orbeline {
namespace {

using std::chrono::steady_clock;

// Held for a whole push or pull, network waits included, because both load, change and save the
// same bookkeeping. The mutex is not recursive, so push_state and pull_state must not call each
// other.
std::mutex& sync_lock() {
  static std::mutex m;
  return m;
}

std::unexpected<SyncError> fail(std::string message, std::vector<std::string> causes = {}) {
  return std::unexpected(SyncError{std::move(message), std::move(causes)});
}

// What one run works with: the session's token, the backend, and the data directory resolved
// once, so state.db and the bookkeeping always belong to the same user.
struct SyncRun {
  std::string access_token;
  std::string api_base;
  std::filesystem::path dir;
};

// An expired session is renewed before the first request. The epoch from the load goes back in
// with the save, and only a stale result ends the run; after any other result the run goes on with
// the renewed token it holds.
std::expected<SyncRun, SyncError> session_prelude() {
  const AuthConfig config = auth_config();
  auto loaded = load_session();
  if (!loaded) return fail(loaded.error());
  if (!loaded->session) return fail("not signed in");
  StoredSession session = *loaded->session;
  if (session_expired(session, unix_now())) {
    auto renewed = refresh_session(session, config, steady_clock::now() + kRefreshLimit);
    if (!renewed) return fail(std::string(kSyncRefreshFailed));
    // A sign-out (or another sign-in) since the load ends this run: its session is gone.
    if (save_renewed_session(loaded->epoch, *renewed) == GuardedWrite::stale) return fail("not signed in");
    session = std::move(*renewed);
  }
  return SyncRun{session.access_token, config.api_base, data_dir()};
}

// The path is appended to api_base as it stands, so it starts with a slash. A refusal status can
// arrive as a value and not as an error, so callers test the result with accepted().
std::expected<HttpResponse, HttpError> send(const SyncRun& run, const char* method, const char* path,
                                            std::optional<std::string> body = std::nullopt) {
  HttpRequest req;
  req.method = method;
  req.url = run.api_base + path;
  req.headers = {"Authorization: Bearer " + run.access_token};
  if (body) req.headers.push_back("Content-Type: application/json");
  req.body = std::move(body);
  req.timeout = kSyncRequestLimit;
  return http_send(req);
}

bool accepted(const std::expected<HttpResponse, HttpError>& answer) {
  return answer && answer->status >= 200 && answer->status <= 299;
}

// Why an upload did not go through: the status it was answered with, or the transport's text.
std::string refusal_text(const std::expected<HttpResponse, HttpError>& answer) {
  return answer ? http_status_text(answer->status) : answer.error().detail;
}

// Runs database work, turning an exception into the run's error.
template <class Work>
auto database_work(Work work) -> std::expected<typename decltype(work())::value_type, SyncError> {
  try {
    auto result = work();
    // The message stays empty on purpose: named() puts the step's name there and this text remains
    // as the cause. Exceptions bring their own message, which named() does not replace.
    if (!result) return fail("", {result.error()});
    return std::move(*result);
  } catch (const std::exception& e) {
    return fail(std::string(kSyncBlockingFailed), {e.what()});
  } catch (...) {
    return fail(std::string(kSyncBlockingFailed), {"unknown exception"});
  }
}

template <class T>
std::expected<T, SyncError> named(std::expected<T, SyncError> result, const char* message) {
  if (!result && result.error().message.empty()) result.error().message = message;
  return result;
}

// Names at most 20 ids so the line stays bounded: 25 rows give the count 25, the first 20 ids and
// a trailing ellipsis.
std::string unreadable_fills_line(const std::vector<std::int64_t>& ids) {
  constexpr std::size_t kNamed = 20;
  std::vector<std::int64_t> named(ids.begin(), ids.begin() + std::ptrdiff_t(std::min(ids.size(), kNamed)));
  return fmt::format("[sync] {} unreadable fill rows left out of the push (ids {}{})", ids.size(), fmt::join(named, ", "),
                     ids.size() > kNamed ? ", …" : "");
}

// ", {n} unreadable item(s) skipped" when a pull left items out.
std::string skipped_text(std::size_t skipped) {
  if (skipped == 0) return {};
  return fmt::format(", {} unreadable {} skipped", skipped, skipped == 1 ? "item" : "items");
}

// An empty result makes the caller keep the cloud version it already has, so an accepted upload
// with an unreadable answer still counts as accepted.
std::optional<std::int64_t> answered_version(const std::string& body) {
  auto doc = parse_outside_json(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  if (auto it = doc->find("version"); it != doc->end()) return json_int64(*it);
  return std::nullopt;
}

// Without a keyring entry the cycle ends silently, so idle ticks log nothing. A failed push does
// not hold back the pull.
void run_sync_cycle() {
  auto loaded = keyring_load();
  if (!loaded || !*loaded) return;
  if (auto pushed = push_state(); !pushed) stderr_line("[sync] push failed: " + pushed.error().full());
  if (auto pulled = pull_state(); !pulled) stderr_line("[sync] pull failed: " + pulled.error().full());
}

// The pending handlers share ownership of this object, which keeps the timer alive during its
// wait; it goes away once no handler is queued again. next_tick starts at the present, so the
// first tick is due at once.
struct SyncLoop {
  explicit SyncLoop(std::shared_ptr<std::atomic<bool>> s, std::chrono::milliseconds p)
      : stop(std::move(s)), period(p), timer(runtime()), next_tick(steady_clock::now()) {}
  std::shared_ptr<std::atomic<bool>> stop;
  std::chrono::milliseconds period;
  asio::steady_timer timer;
  steady_clock::time_point next_tick;
};

// Ticks keep to a fixed grid: after a long cycle the missed ticks complete at once.
void wait_for_tick(std::shared_ptr<SyncLoop> loop) {
  // The deadline is absolute. With a 60 s period and a first cycle lasting 150 s, the ticks for 60
  // and 120 fire immediately one after the other, and the one for 180 waits again.
  loop->timer.expires_at(loop->next_tick);
  loop->timer.async_wait([loop](const std::error_code&) {
    loop->next_tick += loop->period;
    // The stop flag is read only when a tick fires, so a stop can take up to a period to show and
    // does not interrupt a running cycle. Clearing the running flag lets start_sync_loop_once
    // start a new loop.
    if (loop->stop->load()) {
      sync_loop_running().exchange(false);
      return;
    }
    // The next wait is posted only after the cycle ends, so cycles of one loop never overlap. The
    // exceptions are caught here because one that escaped would skip that post: the loop would end
    // with its running flag still set, and no other could start.
    spawn_sync([loop] {
      try {
        run_sync_cycle();
      } catch (const std::exception& e) {
        stderr_line(fmt::format("[sync] cycle failed: {}", e.what()));
      } catch (...) {
        stderr_line("[sync] cycle failed");
      }
      asio::post(runtime(), [loop] { wait_for_tick(loop); });
    });
  });
}

}  // namespace

std::string sync_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  // Times before 1970 become the epoch, which keeps the fraction below from turning negative.
  if (since.count() < 0) since = {};
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs).count();
  std::time_t tt = std::time_t(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string fraction;
  // Uses the shortest of 0, 3, 6 or 9 digits that loses nothing: 250,000,000 ns gives .250,
  // 250,500,000 ns gives .250500, and a whole second gives no fraction.
  if (nanos % 1'000'000 == 0 && nanos != 0) fraction = fmt::format(".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0 && nanos != 0) fraction = fmt::format(".{:06}", nanos / 1'000);
  else if (nanos != 0) fraction = fmt::format(".{:09}", nanos);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

// The three uploads are independent: a refused one is noted in the outcome and the next is still
// tried. Only a missing session or a failed local read returns an error. Progress is saved once,
// at the end, so a run cut short before that sends its accepted fills again.
std::expected<PushOutcome, SyncError> push_state() {
  std::lock_guard lock(sync_lock());
  auto run = session_prelude();
  if (!run) return std::unexpected(run.error());
  SyncMeta meta = load_sync_meta(run->dir);

  auto local = named(database_work([&] {
                       return read_local_state(run->dir, {meta.last_fill_timestamp_ms, meta.last_fill_id});
                     }),
                     "read local state");
  if (!local) return std::unexpected(local.error());

  // A batch of only unreadable rows has nothing to send: the cursor moves past it all the same.
  PushOutcome outcome;
  // For example, with the cursor at (1000, 7) and one unreadable row at (1000, 8), no request is
  // made but the cursor still moves to id 8.
  bool moved = local->fills.empty() && local->fill_cursor != FillCursor{meta.last_fill_timestamp_ms, meta.last_fill_id};
  if (!local->fills.empty()) {
    auto answer = send(*run, "POST", "/state/push-fills", fills_body(local->fills));
    if (accepted(answer)) {
      moved = true;
      note_line(fmt::format("[sync] pushed {} fills", local->fills.size()));
    } else {
      // The cursor stays where it was, so the next run reads and sends these fills again.
      outcome.failed.push_back("fills upload: " + refusal_text(answer));
    }
  }
  if (moved) {
    meta.last_fill_timestamp_ms = local->fill_cursor.timestamp_ms;
    meta.last_fill_id = local->fill_cursor.id;
    // Reported when the cursor passes them, so once.
    if (!local->unreadable_fills.empty()) log_line(unreadable_fills_line(local->unreadable_fills));
  }

  const AccountPush account{"USD", local->usd_balance, local->positions, meta.cloud_version};
  const std::string fingerprint = account_fingerprint(account);
  // An account equal to the last accepted one costs no request. The fingerprint is stored only on
  // acceptance, so a refused account is tried again.
  if (fingerprint != meta.last_account_fingerprint) {
    auto answer = send(*run, "PUT", "/state/account", account_body(account));
    if (accepted(answer)) {
      if (auto version = answered_version(answer->body)) meta.cloud_version = *version;
      meta.last_account_fingerprint = fingerprint;
    } else {
      outcome.failed.push_back("account upload: " + refusal_text(answer));
    }
  }

  if (!local->equity.empty()) {
    auto answer = send(*run, "POST", "/state/push", equity_ops_body(local->equity));
    // The transport error is tested first because there is a status to read only when an answer
    // came.
    if (!answer) stderr_line("[sync] equity snapshots push error: " + answer.error().detail);
    else if (!accepted(answer))
      stderr_line("[sync] equity snapshots push failed: HTTP " + http_status_text(answer->status));
    if (!accepted(answer)) outcome.failed.push_back("equity upload: " + refusal_text(answer));
  }

  meta.last_push_at = sync_time_text(std::chrono::system_clock::now());
  save_sync_meta(run->dir, meta);
  return outcome;
}

// Returns how many items were left out as unreadable. The bookkeeping is written only after the
// merge succeeded, so a failed pull leaves the known cloud version unchanged.
std::expected<std::size_t, SyncError> pull_state() {
  std::lock_guard lock(sync_lock());
  auto run = session_prelude();
  if (!run) return std::unexpected(run.error());

  auto answer = send(*run, "GET", "/state/pull");
  if (!answer) {
    // The status arrived but its body did not: the body could not be read.
    if (answer.error().stage == HttpStage::body) return fail("error decoding response body", {answer.error().detail});
    return fail("GET /state/pull", {answer.error().detail});
  }
  if (!accepted(answer)) return fail("pull returned " + http_status_text(answer->status));
  auto doc = parse_outside_json(answer->body);
  if (!doc) return fail("error decoding response body", {doc.error()});
  // Read whole before anything is written: an answer the merge cannot read changes nothing.
  auto pulled = read_pulled_state(*doc);
  if (!pulled) return fail("unreadable pull answer: " + pulled.error());
  *doc = nullptr;
  answer->body.clear();

  auto version = named(database_work([&] { return merge_pulled_state(run->dir, *pulled); }), "reconcile");
  if (!version) return std::unexpected(version.error());

  // Loaded afresh so that the fill cursor and account fingerprint are written back as they were;
  // the lock keeps a push from changing them in between.
  SyncMeta meta = load_sync_meta(run->dir);
  meta.cloud_version = *version;
  meta.last_push_at = sync_time_text(std::chrono::system_clock::now());
  save_sync_meta(run->dir, meta);
  note_line(fmt::format("[sync] pull complete, cloud version={}{}", *version, skipped_text(pulled->skipped)));
  return pulled->skipped;
}

std::atomic<bool>& sync_loop_running() {
  static std::atomic<bool> running{false};
  return running;
}

void run_sync_loop(std::shared_ptr<std::atomic<bool>> stop, std::chrono::milliseconds period) {
  auto loop = std::make_shared<SyncLoop>(std::move(stop), period);
  asio::post(runtime(), [loop] { wait_for_tick(loop); });
}

void startup_pull() {
  auto loaded = keyring_load();
  if (!loaded || !*loaded) return;
  if (auto pulled = pull_state(); !pulled)
    stderr_line("[sync] startup pull failed (non-fatal): " + pulled.error().full());
}

bool start_sync_loop_once() {
  // The exchange tests and sets in one step, so of two simultaneous callers only one starts a
  // loop.
  if (sync_loop_running().exchange(true)) return false;
  // Nothing else keeps this stop flag, so a loop started here is not stopped through it.
  run_sync_loop(std::make_shared<std::atomic<bool>>(false));
  return true;
}

void spawn_startup_pull() {
  spawn_sync([] {
    try {
      startup_pull();
    } catch (const std::exception& e) {
      stderr_line(fmt::format("[sync] startup pull failed (non-fatal): {}", e.what()));
    }
  });
}

// The error text is the top message alone, without the causes that the log lines include.
std::expected<std::string, std::string> sync_push() {
  auto pushed = push_state();
  if (!pushed) return std::unexpected(pushed.error().message);
  // What was refused goes again with the next run; the caller still learns it did not go now.
  if (!pushed->failed.empty()) return std::unexpected(fmt::format("push incomplete: {}", fmt::join(pushed->failed, "; ")));
  return "push complete";
}

// Skipped items do not make the pull fail; they show in its text, as in "pull complete, 3
// unreadable items skipped".
std::expected<std::string, std::string> sync_pull() {
  auto pulled = pull_state();
  if (!pulled) return std::unexpected(pulled.error().message);
  return "pull complete" + skipped_text(*pulled);
}

}  // namespace orbeline
