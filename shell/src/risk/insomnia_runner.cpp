/*
 * Starts one runner process per run id, stops it, and reports on it from its session file. A start
 * prepares the run directory, spawns the program, records its input pipe and process in the two
 * tables, then writes pid and start time to files. Stop and status ask known_runner, which tries
 * the table first and those files second, so a runner begun by an earlier start of the program is
 * still found. Both check the caller's id before they build a path from it.
 */
#include "risk/insomnia_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "agent/app_server.hpp"
#include "agent/trading_config.hpp"
#include "auth/profiles.hpp"
#include "auth/sign_in.hpp"
#include "lib/strict_json.hpp"
#include "lib/text_utils.hpp"
#include "risk/insomnia_files.hpp"
#include "risk/runner_process.hpp"
#include "store/data_root.hpp"

namespace orbeline {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultMaxTicks = 500;
constexpr const char* kPidFile = "runner.pid";
// The runner's start time beside its pid: a later start of the program recognises the runner by
// both, never by the pid alone (which the system hands out again).
constexpr const char* kStartFile = "runner.start";

struct RunnerRecord {
  pid_t pid = 0;
  // Zero means the start time is unknown, and alive() then counts the runner as gone.
  std::uint64_t start_time = 0;
  std::shared_ptr<ChildProcess> child;  // none for a runner another start of the program began
};

// The two tables. Never locked together; never destroyed (runners outlive static destruction).
struct InputTable {
  std::mutex mutex;
  // Each entry owns the write end of a runner's standard input, so erasing or overwriting it
  // closes the pipe. std::less<> lets a string_view be looked up without building a string.
  std::map<std::string, UniqueFd, std::less<>> pipes;
};
struct ProcessTable {
  std::mutex mutex;
  std::map<std::string, RunnerRecord, std::less<>> runners;
};
InputTable& inputs() {
  static InputTable* t = new InputTable();
  return *t;
}
ProcessTable& processes() {
  static ProcessTable* t = new ProcessTable();
  return *t;
}

// Guards both overrides below; readers copy what they need while holding it.
std::mutex g_seam_mutex;
std::optional<std::string> g_binary_var_override;
std::vector<std::string> g_extra_env;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An unsigned decimal with an optional "+", within `max`.
std::optional<std::uint64_t> read_decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "+42" gives 42, while "12x", "-1" and "++4" give none.
  // Overflow of 64 bits shows up in `ec`; `max` then applies the caller's narrower range.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_runner_start(std::string_view run_id) {
  auto text = read_run_file(insomnia_run_dir(run_id) / kStartFile);
  if (!text) return std::nullopt;
  return read_decimal(trim_white_space(*text), UINT64_MAX);
}

std::vector<std::string> runner_environment() {
  auto env = child_environment();
  // The inherited entry goes first, so that the one pushed below does not stand beside a second
  // value of the same name. The test entries come last.
  std::erase_if(env, [](const std::string& e) { return e.starts_with("VORN_API_BASE="); });
  // The shell's own backend, whether the environment set it or the default applies.
  env.push_back("VORN_API_BASE=" + auth_config().api_base);
  std::lock_guard lock(g_seam_mutex);
  env.insert(env.end(), g_extra_env.begin(), g_extra_env.end());
  return env;
}

// The runner known for the run: this process's table, else the files a start left behind.
std::optional<RunnerRecord> known_runner(std::string_view run_id, bool take) {
  {
    std::lock_guard lock(processes().mutex);
    auto it = processes().runners.find(run_id);
    if (it != processes().runners.end()) {
      // The record is copied before the erase, which would leave `it` dangling. The copy shares
      // ownership of the child, so the handle outlives the table entry.
      RunnerRecord record = it->second;
      if (take) processes().runners.erase(it);
      return record;
    }
  }
  const auto pid = read_runner_pid(run_id);
  if (!pid) return std::nullopt;
  // Without its start time a pid cannot be told from a later process that got the same number:
  // it counts as gone.
  return RunnerRecord{static_cast<pid_t>(*pid), read_runner_start(run_id).value_or(0), nullptr};
}

// The pid test also catches numbers too large for pid_t: 4294967295 fits the 32-bit value read
// from the file but becomes -1 in a 32-bit pid_t, and must not reach a call that signals a process
// group.
bool alive(const RunnerProcessOps& ops, const RunnerRecord& r) {
  return r.pid > 0 && r.start_time != 0 && ops.alive(r.pid, r.start_time);
}

}  // namespace

std::string new_run_id() {
  // sodium_init may be called again for each id: it returns 1 when the library is already set up,
  // and only a negative result is a failure.
  if (sodium_init() < 0) std::abort();  // no safe source of randomness
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // The masks keep the random low bits and fix the high ones: 0xab here becomes 0x4b, and 0xff in
  // byte 8 becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes go in before bytes 4, 6, 8 and 10. Four bytes are eight digits, so the first lands at
    // index 8 and the others at 13, 18 and 23, the places is_valid_run_id tests.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

// Since only lower-case hexadecimal digits and dashes pass, an accepted id holds no slash or dot
// and stays a single directory name. The version and variant digits are not checked.
bool is_valid_run_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_lower_hex(id[i])) return false;
  }
  return true;
}

std::expected<std::string, std::string> checked_run_id(std::string_view id) {
  if (!is_valid_run_id(id)) return std::unexpected(std::string(kInvalidRunId));
  return std::string(id);
}

std::filesystem::path insomnia_run_dir(std::string_view run_id) {
  return data_root() / "insomnia" / "runs" / std::string(run_id);
}

std::optional<std::uint32_t> read_runner_pid(std::string_view run_id) {
  auto text = read_run_file(insomnia_run_dir(run_id) / kPidFile);
  if (!text) return std::nullopt;
  // The limit keeps the cast below from losing bits: 4294967296 gives none instead of wrapping to
  // 0.
  auto value = read_decimal(trim_white_space(*text), UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

void remove_runner_pid(std::string_view run_id) {
  std::error_code ec;
  std::filesystem::remove(insomnia_run_dir(run_id) / kPidFile, ec);
  std::filesystem::remove(insomnia_run_dir(run_id) / kStartFile, ec);
}

std::filesystem::path insomnia_binary_from(const std::function<const char*(const char*)>& lookup) {
  const std::string var(kRunnerBinaryVar);
  if (const char* v = lookup(var.c_str()); v && *v && is_executable_file(v)) return v;
  return locate_sibling_executable(kRunnerExecutable);
}

std::filesystem::path insomnia_binary() {
  std::optional<std::string> overridden;
  {
    std::lock_guard lock(g_seam_mutex);
    overridden = g_binary_var_override;
  }
  // The lambda may return a pointer into `overridden`. That local copy lives until the call is
  // over, so the mutex need not be held while the file is checked.
  return insomnia_binary_from([&](const char* name) -> const char* {
    if (!overridden) return std::getenv(name);
    return overridden->empty() ? nullptr : overridden->c_str();
  });
}

std::string plain_number(double value) {
  // Fixed notation can be long: the largest double takes 309 digits, and the smallest positive one
  // 326 characters. A value such as 1e21 is written out as 1 and 21 zeros, not as 1e+21.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

// Absent options are left out, except the tick limit, cash mode and exchange, which are always
// passed, as 500, "test" and "binance" by default. A flag and its value are separate arguments, so
// spaces in the operator context need no quoting. With only target_pct = 5 the line begins
// --target-pct 5 --max-ticks 500 --cash-mode test.
std::vector<std::string> insomnia_args(const InsomniaStartParams& p, std::string_view run_id,
                                       const std::filesystem::path& agent_server,
                                       const std::optional<std::string>& model,
                                       const std::optional<std::string>& model_provider) {
  std::vector<std::string> args;
  auto add = [&](const char* flag, std::string value) {
    args.emplace_back(flag);
    args.push_back(std::move(value));
  };
  if (p.target_equity) add("--target-equity", plain_number(*p.target_equity));
  if (p.target_pct) add("--target-pct", plain_number(*p.target_pct));
  if (p.time_limit) add("--time-limit", *p.time_limit);
  add("--max-ticks", std::to_string(p.max_iterations.value_or(kDefaultMaxTicks)));
  if (p.operator_context) add("--operator-context", *p.operator_context);
  add("--cash-mode", p.cash_mode.value_or("test"));
  add("--exchange", p.exchange.value_or("binance"));
  add("--run-id", std::string(run_id));
  if (p.max_loss_usd) add("--max-loss", plain_number(*p.max_loss_usd));
  if (p.max_exposure_usd) add("--max-exposure", plain_number(*p.max_exposure_usd));
  if (p.max_single_trade_usd) add("--max-single-trade", plain_number(*p.max_single_trade_usd));
  add("--bin", agent_server.string());
  if (model) add("--model", *model);
  if (model_provider) add("--model-provider", *model_provider);
  // This flag takes no value, so it does not go through `add`.
  args.emplace_back("--watch-stdin");
  return args;
}

std::expected<std::string, std::string> insomnia_start(std::optional<double> target_equity,
                                                       std::optional<double> target_pct,
                                                       std::optional<std::string> time_limit,
                                                       std::optional<std::uint64_t> max_iterations,
                                                       std::optional<std::string> operator_context,
                                                       std::optional<std::string> exchange,
                                                       std::optional<std::string> cash_mode,
                                                       std::optional<std::string> origin_session_id,
                                                       std::optional<double> max_loss_usd,
                                                       std::optional<double> max_exposure_usd,
                                                       std::optional<double> max_single_trade_usd) {
  // The values are matched to the members by position. Several neighbours have the same type, so
  // swapping two of them, such as max_loss_usd and max_exposure_usd, would compile and send the
  // wrong limits.
  const InsomniaStartParams params{target_equity,    target_pct,        std::move(time_limit),
                                   max_iterations,   std::move(operator_context), std::move(exchange),
                                   std::move(cash_mode), std::move(origin_session_id), max_loss_usd,
                                   max_exposure_usd, max_single_trade_usd};
  const std::string run_id = new_run_id();
  const auto dir = insomnia_run_dir(run_id);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("create run dir: " + ec.message());
  std::filesystem::create_directory(dir / "inbox", ec);
  if (ec) return std::unexpected("create run inbox: " + ec.message());
  // A failure here is ignored and the start goes on without the file.
  if (params.origin_session_id) (void)write_run_file(dir / "origin_session_id.txt", *params.origin_session_id);

  const auto config = trading_config();
  const auto args = insomnia_args(params, run_id, app_server_binary(), config.model, config.model_provider);
  const auto program = insomnia_binary();

  // Append mode puts each write at the end of the log, and close-on-exec keeps this descriptor out
  // of other programs started meanwhile. This process's copy is closed when the function returns.
  UniqueFd log(::open((dir / "insomnia.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!log) return std::unexpected(fmt::format("open insomnia.log: {}", std::strerror(errno)));

  const auto ops = runner_process_ops();
  auto started = ops.spawn(RunnerLaunch{program, args, runner_environment(), log.get()});
  if (!started)
    return std::unexpected(fmt::format("failed to spawn insomnia: {} (tried {})", started.error(), program.string()));

  {
    std::lock_guard lock(inputs().mutex);
    // Moving the pipe into the table keeps the runner's input open after this function returns;
    // left in `started`, it would be closed on return.
    inputs().pipes[run_id] = std::move(started->input);  // an earlier pipe under the id is closed
  }
  {
    std::lock_guard lock(processes().mutex);
    processes().runners[run_id] = RunnerRecord{started->pid, started->start_time, started->child};
  }
  // From here on errors are ignored, because the runner is already going and the table knows it.
  // The two files matter to a later start of the program, which has no table entry to go by.
  std::filesystem::create_directories(dir, ec);
  (void)write_run_file(dir / kPidFile, std::to_string(started->pid));
  (void)write_run_file(dir / kStartFile, std::to_string(started->start_time));
  return run_id;
}

void close_runner_input(std::string_view run_id) {
  // Declared outside the locked block, so the descriptor is closed after the mutex is released.
  UniqueFd taken;
  {
    std::lock_guard lock(inputs().mutex);
    auto it = inputs().pipes.find(run_id);
    if (it == inputs().pipes.end()) return;
    taken = std::move(it->second);
    inputs().pipes.erase(it);
  }
}

// Halts a run in a fixed order: close the runner's input, leave STOP.txt in the inbox, kill the
// process group if the runner is still alive, then delete the pid files. A run with no known
// runner, or one that is already gone, also ends in success.
std::expected<void, std::string> insomnia_stop(const std::string& requested) {
  auto run_id = checked_run_id(requested);
  if (!run_id) return std::unexpected(run_id.error());
  const auto inbox = insomnia_run_dir(*run_id) / "inbox";
  std::error_code ec;
  std::filesystem::create_directories(inbox, ec);
  if (ec) return std::unexpected("create inbox: " + ec.message());
  close_runner_input(*run_id);
  if (auto written = write_run_file(inbox / "STOP.txt", "halt"); !written)
    return std::unexpected("write STOP.txt: " + written.error());

  // Passing true takes the entry out of the table, whether or not the process turns out to be
  // alive.
  if (auto runner = known_runner(*run_id, true)) {
    const auto ops = runner_process_ops();
    if (alive(ops, *runner)) {
      // A child of ours is signalled only while it is not reaped, so its group is still its own.
      if (runner->child) runner->child->signal_group(SIGKILL);
      else ops.kill_group(runner->pid);
    }
  }
  // This must come after known_runner, which may have to read the pid and start time from these
  // very files.
  remove_runner_pid(*run_id);
  return {};
}

// Combines what session.json says with whether the runner is alive. No session file gives an empty
// optional, not an error; a file that cannot be read or parsed is an error. Fields that are
// missing or of the wrong type keep the defaults of InsomniaStatus.
std::expected<std::optional<InsomniaStatus>, std::string> insomnia_status(const std::string& requested) {
  auto run_id = checked_run_id(requested);
  if (!run_id) return std::unexpected(run_id.error());
  const auto session_path = insomnia_run_dir(*run_id) / "session.json";
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(session_path, ec)) || ec) return std::nullopt;
  auto text = read_run_file(session_path);
  if (!text) return std::unexpected("read session.json: " + text.error());
  auto parsed = parse_outside_json(*text);
  if (!parsed) return std::unexpected("parse session.json: " + parsed.error());
  json session = parsed->is_object() ? std::move(*parsed) : json::object();
  // The pointer returned refers into `session`, so `session` must not be changed while one is in
  // use.
  auto field = [&](const char* key) -> const json* {
    auto it = session.find(key);
    return it == session.end() ? nullptr : &*it;
  };

  bool stopped = false;
  const auto runner = known_runner(*run_id, false);
  const json* file_stopped = field("stopped");
  // A recorded runner that is no longer alive means stopped, whatever the file claims. The table
  // entry is left in place, since this lookup does not take it.
  if (runner && !alive(runner_process_ops(), *runner)) {
    remove_runner_pid(*run_id);
    stopped = true;
  } else if (!runner && !(file_stopped && file_stopped->is_boolean() && file_stopped->get<bool>())) {
    // With no runner known and no stop recorded, the session is a leftover and its file is
    // deleted. Its content is already parsed, so this call still reports the values; the next one
    // finds no file and returns an empty optional.
    std::filesystem::remove(session_path, ec);
    stopped = true;
  } else {
    // Reached with a live runner, or with none when the file already records the stop. The file's
    // own flag decides.
    stopped = file_stopped && file_stopped->is_boolean() && file_stopped->get<bool>();
  }

  InsomniaStatus status;
  // The unsigned test comes first because a count above INT64_MAX would turn negative when read as
  // signed and be refused. A negative count leaves the default 0.
  if (const json* v = field("tick_count"); v && v->is_number_integer() && (v->is_number_unsigned() || v->get<std::int64_t>() >= 0))
    status.tick_count = v->get<std::uint64_t>();
  if (const json* v = field("start_equity_usd"); v && v->is_number()) status.start_equity_usd = v->get<double>();
  if (const json* v = field("last_equity_usd"); v && v->is_number()) status.last_equity_usd = v->get<double>();
  if (const json* v = field("cash_mode"); v && v->is_string()) status.cash_mode = v->get<std::string>();
  if (const json* v = field("goal_description"); v && v->is_string()) status.goal_description = v->get<std::string>();
  // An unsigned value above INT64_MAX does not fit the signed field and is skipped.
  if (const json* v = field("started_at_unix_secs");
      v && v->is_number_integer() && (!v->is_number_unsigned() || v->get<std::uint64_t>() <= INT64_MAX))
    status.started_at_unix_secs = v->get<std::int64_t>();
  if (const json* v = field("tick_running"); v && v->is_boolean()) status.tick_running = v->get<bool>();
  status.stopped = stopped;
  // A runner that was killed in the middle of a tick may have left tick_running true in its file.
  if (stopped) status.tick_running = false;
  if (const json* v = field("stop_reason"); v && v->is_string()) status.stop_reason = v->get<std::string>();
  return status;
}

void override_insomnia_binary_var_for_tests(std::optional<std::string> value) {
  std::lock_guard lock(g_seam_mutex);
  g_binary_var_override = std::move(value);
}

// Each call replaces the earlier list, so an empty vector removes the additions.
void override_insomnia_env_for_tests(std::vector<std::string> extra) {
  std::lock_guard lock(g_seam_mutex);
  g_extra_env = std::move(extra);
}

}  // namespace orbeline
