#include "agent/app_server.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "agent/gateway_provider.hpp"
#include "agent/toml_writer.hpp"
#include "backend/http.hpp"
#include "agent/trading_config.hpp"
#include "auth/profiles.hpp"
#include "auth/session_store.hpp"
#include "lib/panic.hpp"
#include "lib/run_log.hpp"
#include "lib/runtime.hpp"
#include "platform/child_process.hpp"
#include "risk/god_mode.hpp"
#include "store/data_root.hpp"

namespace orbeline {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartDeadline = 15s;
constexpr auto kStopGrace = 5s;
constexpr auto kExitGrace = 2s;
constexpr std::string_view kNotStarted = "not started — call start_app_server";

struct Record {
  std::shared_ptr<ChildProcess> child;
  std::string url;
};

// The God State token as a child's environment holds it.
std::optional<std::string> token_in(const std::vector<std::string>& env) {
  // Built with append: g++ 12 warns (-Warray-bounds, a false positive) on operator+ here.
  std::string prefix(kGodModeTokenVar);
  prefix += '=';
  for (const auto& entry : env)
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  return std::nullopt;
}

// The "app-server lock" and the record. Never destroyed: a reader thread may still finish its
// child while the process exits.
struct RecordSlot {
  std::mutex mutex;
  std::optional<Record> record;
};
// Why the program ended a child, for the line its reader writes once it is reaped; guarded by
// slot().mutex. Never destroyed either, for the same reader: at exit it freed the map's node twice.
std::map<const ChildProcess*, std::string>& stop_reasons() {
  static auto* reasons = new std::map<const ChildProcess*, std::string>();
  return *reasons;
}

RecordSlot& slot() {
  static RecordSlot* s = new RecordSlot();
  return *s;
}

// Records why `child` is being ended; the caller holds slot().mutex. A child reaped already has
// had its line written: nothing is kept for it (its address may serve a later child).
void note_stop_locked(const std::shared_ptr<ChildProcess>& child, std::string_view why) {
  if (!child->reaped()) stop_reasons()[child.get()] = std::string(why);
}

void note_stop(const std::shared_ptr<ChildProcess>& child, std::string_view why) {
  std::lock_guard lock(slot().mutex);
  note_stop_locked(child, why);
}
// Starts run one at a time, so a second start finds the first one's child recorded.
std::mutex g_start_mutex;

std::mutex g_seam_mutex;
std::optional<std::filesystem::path> g_binary_override;
std::optional<std::chrono::milliseconds> g_deadline_override;
std::vector<std::string> g_extra_env;

// The one-shot channel from the stderr reader to the waiting start.
struct UrlChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> url;
  bool closed = false;

  void send(std::string value) {
    {
      std::lock_guard lock(mutex);
      url = std::move(value);
      closed = true;
    }
    changed.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    changed.notify_all();
  }
};

// One line: cleaned, searched for the address while the start still waits, logged.
void handle_stderr_line(std::string_view raw, std::shared_ptr<UrlChannel>& channel) {
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  const std::string line = clean_stderr_line(raw);
  if (channel) {
    if (auto url = find_ws_address(line)) {
      if (is_loopback_ws_address(*url)) {
        channel->send(std::move(*url));
        channel.reset();
      } else {
        log_line("[app-server-spawn] ignoring an address that is not on the loopback interface: " + *url);
      }
    }
  }
  note_line("[app-server] " + line);
}

void read_app_server_stderr(UniqueFd pipe, std::shared_ptr<UrlChannel> channel, std::shared_ptr<ChildProcess> child) {
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      const auto lf = pending.find('\n', start);
      if (lf == std::string::npos) break;
      handle_stderr_line(std::string_view(pending).substr(start, lf - start), channel);
      start = lf + 1;
    }
    pending.erase(0, start);
    // A child that never ends its line cannot grow this buffer without bound.
    while (pending.size() >= kMaxStderrLine) {
      handle_stderr_line(std::string_view(pending).substr(0, kMaxStderrLine), channel);
      pending.erase(0, kMaxStderrLine);
    }
  }
  if (!pending.empty()) handle_stderr_line(pending, channel);
  if (channel) channel->close();
  pipe = UniqueFd();

  // Standard error closes when the child ends: reap it, so the record never names a dead child.
  const int status = child->wait();
  // A child no longer recorded that ended cleanly or by our stop signal was stopped by us
  // (sign-out, close, restart): no failure to report.
  bool recorded = false;
  std::optional<std::string> reason;
  {
    std::lock_guard lock(slot().mutex);
    if (slot().record && slot().record->child == child) {
      slot().record.reset();
      recorded = true;
    }
    if (auto it = stop_reasons().find(child.get()); it != stop_reasons().end()) {
      reason = std::move(it->second);
      stop_reasons().erase(it);
    }
  }
  const bool stop_signal = WIFSIGNALED(status) && (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGKILL);
  const bool stopped_by_us = !recorded && (stop_signal || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  if (stopped_by_us)
    note_line(fmt::format("[app-server-spawn] stopped: {} ({})", reason.value_or("no longer recorded"), describe_wait_status(status)));
  else
    log_line(fmt::format("[app-server-spawn] stopped unexpectedly: {}; it starts again with the next message",
                         describe_wait_status(status)));
}

// A model name as a TOML value on the command line; config.toml's texts are valid UTF-8 already.
std::string toml_argument(std::string_view value) {
  auto quoted = toml_basic_string(utf8_lossy(value));
  return quoted ? *quoted : std::string("\"\"");
}

std::string escaped_quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string> app_server_environment() {
  auto env = child_environment();
  std::string prefix(kAppServerLogFilterVar);
  prefix += '=';
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
  env.push_back(prefix + std::string(kAppServerLogFilter));
  std::lock_guard lock(g_seam_mutex);
  env.insert(env.end(), g_extra_env.begin(), g_extra_env.end());
  return env;
}

AppServerStatus status_of(std::string url, std::string_view note_prefix) {
  std::string note = std::string(note_prefix) + url;
  return AppServerStatus{true, std::move(url), std::move(note)};
}

// A child started with a God State token that was switched off (or replaced) while it started.
struct StaleToken {};

std::expected<std::variant<AppServerStatus, StaleToken>, std::string> start_locked() {
  {
    std::lock_guard lock(slot().mutex);
    if (slot().record) return status_of(slot().record->url, "already running on ");
  }

  // The gateway token as stored, without a refresh; a missing or unreadable session changes nothing.
  try {
    if (auto loaded = keyring_load(); loaded && *loaded) write_gateway_token((*loaded)->access_token);
  } catch (const std::exception& e) {
    log_line(std::string("[app-server-spawn] session not loaded: ") + e.what());
  }
  write_gateway_provider();

  std::filesystem::path binary;
  std::chrono::milliseconds deadline = kStartDeadline;
  {
    std::lock_guard lock(g_seam_mutex);
    binary = g_binary_override.value_or(std::filesystem::path());
    if (g_deadline_override) deadline = *g_deadline_override;
  }
  if (binary.empty()) binary = app_server_binary();
  note_line("[app-server-spawn] binary: " + binary.string());
  const auto profile = active_profile();
  note_line("[app-server-spawn] profile: " + (profile ? "found " + escaped_quoted(*profile) : std::string("not set")));

  const auto config = trading_config();
  auto env = app_server_environment();
  const auto token = token_in(env);
  SpawnOptions options{binary, app_server_args(config.model, config.model_provider), std::move(env), data_root(), true};
  auto spawned = spawn_child(options);
  if (!spawned) return std::unexpected(fmt::format("failed to spawn {}: {}", binary.string(), spawned.error()));
  auto child = spawned->process;
  note_line(fmt::format("[app-server-spawn] spawned pid={}", child->pid()));
  if (!spawned->stderr_pipe) {
    note_stop(child, "its standard error could not be read");
    child->end_group(kStopGrace);
    return std::unexpected("child stderr pipe missing");
  }

  auto channel = std::make_shared<UrlChannel>();
  std::thread([pipe = std::move(spawned->stderr_pipe), channel, child]() mutable {
    run_guarded([&] { read_app_server_stderr(std::move(pipe), channel, child); });
  }).detach();

  std::optional<std::string> url;
  bool closed;
  {
    std::unique_lock lock(channel->mutex);
    closed = channel->changed.wait_for(lock, deadline, [&] { return channel->closed; });
    url = channel->url;
  }
  if (url) {
    {
      std::lock_guard lock(slot().mutex);
      // Switching God State off clears the token, then ends the recorded child: a child started
      // with the token is recorded only while the token still stands, so neither order leaves it.
      if (!token || token == god_mode_token_slot().get()) {
        // The reader clears the record after reaping, under this lock: a child it has reaped
        // already is not recorded, so the record never outlives the process whichever comes first.
        if (!child->reaped()) slot().record = Record{child, *url};
        return status_of(*url, "started on ");
      }
    }
    note_stop(child, "God State changed while it started");
    child->end_group(kStopGrace);
    return StaleToken{};
  }
  if (closed) {
    // Its standard error is closed; a child that still runs would be left over unrecorded.
    note_stop(child, "it closed its standard error before giving its address");
    child->end_group(kStopGrace);
    return std::unexpected("stderr closed before announcing URL");
  }
  note_stop(child, "it gave no address in time");
  const int status = child->end_group(kStopGrace);
  log_line("[app-server-spawn] TIMEOUT — child status: " + describe_wait_status(status));
  return std::unexpected("timed out waiting for app-server to bind a port");
}

}  // namespace

std::filesystem::path app_server_binary_from(const std::function<const char*(const char*)>& lookup) {
  if (const char* v = lookup("ORBELINE_BIN"); v && *v && is_executable_file(v)) return v;
  return locate_sibling_executable("orbeline");
}

std::filesystem::path app_server_binary() {
  return app_server_binary_from([](const char* name) { return std::getenv(name); });
}

std::string clean_stderr_line(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 27 && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < bytes.size() && !((bytes[j] >= 'A' && bytes[j] <= 'Z') || (bytes[j] >= 'a' && bytes[j] <= 'z'))) ++j;
      i = j;  // past the letter (or the end of an unfinished sequence)
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> find_ws_address(std::string_view line) {
  const auto at = line.find("ws://");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(at);
  const auto end = rest.find_first_of(" \t\n\v\f\r),");
  return std::string(rest.substr(0, end));
}

bool is_loopback_ws_address(std::string_view url) {
  if (!url.starts_with("ws://")) return false;
  auto rest = url.substr(5);
  std::string_view host;
  for (std::string_view h : {"127.0.0.1:", "[::1]:", "localhost:"}) {
    if (rest.starts_with(h)) host = h;
  }
  if (host.empty()) return false;
  rest.remove_prefix(host.size());
  const auto end = rest.find('/');
  const auto port = rest.substr(0, end);
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::vector<std::string> app_server_args(const std::optional<std::string>& model,
                                         const std::optional<std::string>& model_provider) {
  std::vector<std::string> args{"app-server", "--listen", "ws://127.0.0.1:0"};
  if (model) {
    args.push_back("-c");
    args.push_back("model=" + toml_argument(*model));
  }
  if (model_provider) {
    args.push_back("-c");
    args.push_back("model_provider=" + toml_argument(*model_provider));
  }
  return args;
}

std::expected<AppServerStatus, std::string> start_app_server() {
  std::lock_guard start(g_start_mutex);
  for (;;) {
    auto started = start_locked();
    if (!started) return std::unexpected(started.error());
    if (auto* status = std::get_if<AppServerStatus>(&*started)) return *status;
    log_line("[app-server-spawn] God State changed while starting: starting again with the current environment");
  }
}

void stop_app_server() {
  std::optional<Record> taken;
  {
    std::lock_guard lock(slot().mutex);
    taken.swap(slot().record);
    // The page stops it when the user signs out or changes, or before it starts it afresh.
    if (taken) note_stop_locked(taken->child, "the page asked (sign-out, a change of user or a restart)");
  }
  if (taken) taken->child->end_group(kStopGrace);
}

void stop_app_server_soon() {
  std::shared_ptr<ChildProcess> child;
  {
    std::lock_guard lock(slot().mutex);
    if (!slot().record) return;
    child = slot().record->child;
    slot().record.reset();
    note_stop_locked(child, "God State changed; the next message starts it with the new setting");
  }
  spawn_blocking([child = std::move(child)] { child->end_group(kStopGrace); });
}

AppServerStatus app_server_status() {
  std::lock_guard lock(slot().mutex);
  if (!slot().record) return AppServerStatus{false, std::nullopt, std::string(kNotStarted)};
  return status_of(slot().record->url, "running on ");
}

void end_app_server_at_exit() noexcept {
  try {
    std::shared_ptr<ChildProcess> child;
    {
      // A panic may strike while the lock is held: then the child is left to its parent-death signal.
      std::unique_lock lock(slot().mutex, std::try_to_lock);
      if (!lock.owns_lock() || !slot().record) return;
      child = slot().record->child;
      slot().record.reset();
      note_stop_locked(child, "the program is closing");
    }
    child->end_group(kExitGrace);
  } catch (...) {
  }
}

void override_app_server_binary_for_tests(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(g_seam_mutex);
  g_binary_override = std::move(path);
}

void override_app_server_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline) {
  std::lock_guard lock(g_seam_mutex);
  g_deadline_override = deadline;
}

void override_app_server_env_for_tests(std::vector<std::string> extra) {
  std::lock_guard lock(g_seam_mutex);
  g_extra_env = std::move(extra);
}

std::optional<int> app_server_pid_for_tests() {
  std::lock_guard lock(slot().mutex);
  if (!slot().record) return std::nullopt;
  return slot().record->child->pid();
}

}  // namespace orbeline
