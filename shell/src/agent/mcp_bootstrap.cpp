/*
 * Locates the tool servers, writes their config.toml entries as text, and can run the frozen
 * bundle once ahead of use. mcp_bootstrap takes one McpSearch, picks the source tree or the bundle
 * from it, and lets rewrite_config read, edit and replace the file under a single lock. The
 * warm-up works apart from that: its detached thread and the program's exit share the child
 * pointer, the thread count and the exiting flag, all under g_prewarm_mutex. The exit has to call
 * end_mcp_prewarm_at_exit while these statics still exist.
 */
#include "agent/mcp_bootstrap.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "agent/config_toml.hpp"
#include "agent/toml_writer.hpp"
#include "auth/profiles.hpp"
#include "backend/http.hpp"
#include "context/deployment.hpp"
#include "lib/panic.hpp"
#include "lib/run_log.hpp"
#include "lib/text_utils.hpp"
#include "platform/child_process.hpp"
#include "platform/home.hpp"
#include "store/data_root.hpp"

namespace orbeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Must stay below kPrewarmThreadExitLimit, or the exit could stop waiting before the warm-up
// thread has seen its child end.
constexpr auto kPrewarmExitGrace = 2s;
// Stands in for an unset PATH only; a PATH that is set but empty is kept and finds nothing.
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Selects the variables a server's env table receives; env_for holds the mapping.
enum class EnvKind { Profile, ApiBase, Trading };

struct ToolServer {
  std::string_view name;  // the entry's name and the source tree's folder
  // Used in the source-tree form only; the bundle is given the server's name instead.
  std::string_view module;
  EnvKind env;
};

// In the order the entries are written; the trading ones only with an exchange.
constexpr std::array<ToolServer, 3> kCommonServers{{
    {"app-control", "vorn_app_control", EnvKind::Profile},
    {"memory", "vorn_memory", EnvKind::Profile},
    {"compute", "vorn_compute", EnvKind::ApiBase},
}};
constexpr std::array<ToolServer, 7> kTradingServers{{
    {"broker", "vorn_broker", EnvKind::Trading},
    {"market-data", "vorn_market_data", EnvKind::Trading},
    {"technical-analysis", "vorn_technical_analysis", EnvKind::Trading},
    {"risk", "vorn_risk", EnvKind::Trading},
    {"journal", "vorn_journal", EnvKind::Trading},
    {"research", "vorn_research", EnvKind::Trading},
    {"backtest", "vorn_backtest", EnvKind::Trading},
}};

std::mutex g_search_mutex;
std::optional<McpSearch> g_search_override;

// The warm-up run in progress, so that the program's exit can end it.
std::mutex g_prewarm_mutex;
// Shared ownership lets the exit go on using the process object after the warm-up thread has
// cleared this pointer.
std::shared_ptr<ChildProcess> g_prewarm_child;
bool g_exiting = false;  // a run that starts after the exit began is ended at once
// Warm-up threads still running: the exit waits for them, so none outlives the program's statics.
int g_prewarm_threads = 0;
std::condition_variable g_prewarm_done;
// Set at the start of the warm-up thread. An exit running on that thread must not wait for the
// count, which cannot reach zero before the thread itself returns.
thread_local bool t_on_prewarm_thread = false;
constexpr auto kPrewarmThreadExitLimit = 5s;

// Paths become text as the system spells them, with ill-formed parts replaced.
std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// Every value goes into the file as a basic string with escapes: a quote or a line break in an
// exchange, an account id or a path cannot end the value and add entries of its own.
std::string toml_value(std::string_view text) {
  // The writer refuses text that is not UTF-8, so the text is repaired first; if it is refused all
  // the same, an empty string keeps the line valid TOML.
  auto q = toml_basic_string(utf8_lossy(text));
  return q ? *q : std::string("\"\"");
}

bool path_exists(const fs::path& path) {
  // The error_code form reports an unreadable folder as "not there" instead of throwing.
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// Calling an empty std::function would throw, so a search without a lookup behaves as if every
// variable were unset.
std::optional<std::string> env_text(const McpSearch& search, std::string_view name) {
  if (!search.env) return std::nullopt;
  return search.env(name);
}

// Set and valid Unicode, as the program reads its settings from the environment.
std::optional<std::string> env_unicode(const McpSearch& search, std::string_view name) {
  auto v = env_text(search, name);
  if (v && !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// Walks PATH from left to right and returns the first executable match. Empty parts are passed
// over, so "/a::/b" tries /a and then /b, never the current folder.
std::optional<fs::path> on_path(const McpSearch& search, std::string_view program) {
  const std::string path = env_text(search, "PATH").value_or(std::string(kDefaultPath));
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    // Without a further colon the length is npos, which takes the whole remainder: the last folder
    // is still tried before the loop ends.
    const auto dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Whether `uv --version` could be started and ended in time. A uv that hangs is ended and counts
// as not found: the start-up of the window waits for it.
bool uv_answers(const McpSearch& search) {
  auto uv = on_path(search, "uv");
  if (!uv) return false;
  SpawnOptions options{*uv, {"--version"}, child_environment(), "/", false, true};
  auto spawned = spawn_child(options);
  if (!spawned) return false;
  // Ending within the limit is enough; the exit status is not looked at.
  if (spawned->process->wait_for(search.uv_version_limit)) return true;
  spawned->process->end_group(0ms);
  return false;
}

// The trading set contains both smaller sets plus the exchange. The account id is added only when
// there is one, so a server never sees an empty value for it.
McpEnv env_for(EnvKind kind, const std::string& exchange, const std::string& api_base, const std::string& profile,
               const std::optional<std::string>& account_id) {
  switch (kind) {
    case EnvKind::Profile: return {{"ORBELINE_PROFILE", profile}};
    case EnvKind::ApiBase: return {{"VORN_API_BASE", api_base}};
    case EnvKind::Trading: break;
  }
  McpEnv env{{"VORN_ACTIVE_EXCHANGE", exchange}, {"VORN_API_BASE", api_base}, {"ORBELINE_PROFILE", profile}};
  if (account_id && !account_id->empty()) env.emplace_back("VORN_ACTIVE_EXCHANGE_ACCOUNT_ID", *account_id);
  return env;
}

// get_as gives null for a missing key and for one of another kind alike, so an id written as an
// integer counts as none.
std::optional<std::string> account_id_in(const toml::table& doc) {
  if (const auto* trading = doc.get_as<toml::table>("trading")) {
    if (const auto* id = trading->get_as<std::string>("active_exchange_account_id")) return id->get();
  }
  return std::nullopt;
}

void log_write_failure(std::string_view error) { log_line(fmt::format("[mcp-bootstrap] failed to write config: {}", error)); }

// Steps 3 to 7 under the config.toml lock; the error text when the file was not written.
std::expected<void, std::string> rewrite_config(const std::string& exchange, McpForm form, const fs::path& tree,
                                                const fs::path& bundle, const std::string& uv,
                                                const std::string& api_base) {
  // Held until the function returns, so that no other holder of the lock can change the file
  // between the read and the replacement.
  auto held = ConfigTomlLock::acquire();
  if (!held) return std::unexpected(held.error());
  auto doc = read_config_toml(*held);
  if (!doc) return std::unexpected(doc.error());
  // The old entries go as a whole. Servers that no longer apply vanish with them, and the blocks
  // appended below cannot define a table twice.
  doc->erase("mcp_servers");
  auto rest = write_toml(*doc);
  if (!rest) return std::unexpected(rest.error());

  const std::string profile = path_text(data_dir());
  const auto account_id = account_id_in(*doc);
  std::string entries;
  for (const auto& server : kCommonServers)
    entries += mcp_server_block(form, tree, bundle, uv, server.name, server.name, server.module,
                                env_for(server.env, exchange, api_base, profile, account_id));
  // Without an exchange the trading entries are left out, and since the old ones were erased
  // above, switching to none removes them.
  if (!exchange.empty()) {
    for (const auto& server : kTradingServers) {
      entries += '\n';
      entries += mcp_server_block(form, tree, bundle, uv, server.name, server.name, server.module,
                                  env_for(server.env, exchange, api_base, profile, account_id));
    }
  }

  std::string content;
  // Trailing blanks are cut and one line feed put back, so repeated rewrites do not pile up empty
  // lines. A document with nothing left gives npos, and the file then starts with the entries.
  const auto end = rest->find_last_not_of(" \t\r\n\v\f");
  if (end != std::string::npos) {
    content = rest->substr(0, end + 1);
    content += '\n';
  }
  content += entries;
  return replace_config_toml(*held, content);
}

}  // namespace

McpSearch current_mcp_search() {
  {
    std::lock_guard lock(g_search_mutex);
    // Returns a copy, so the lookup runs later without the lock.
    if (g_search_override) return *g_search_override;
  }
  // Read only; nothing in the program changes its environment once threads run.
  return McpSearch{[](std::string_view name) -> std::optional<std::string> {
                     // A string_view need not end in a null byte, which getenv requires, hence the
                     // temporary string.
                     const char* v = std::getenv(std::string(name).c_str());
                     return v ? std::optional<std::string>(v) : std::nullopt;
                   },
                   executable_dir()};
}

// Passing nullopt brings back the process's own environment and folder.
void override_mcp_search_for_tests(std::optional<McpSearch> search) {
  std::lock_guard lock(g_search_mutex);
  g_search_override = std::move(search);
}

std::optional<fs::path> find_mcp_source_tree(const McpSearch& search) {
  // An empty value or a path that does not exist is not an error; the search goes on from the
  // executable's folder.
  if (auto dir = env_text(search, "VORN_MCP_SERVERS_DIR"); dir && path_exists(*dir)) return fs::path(*dir);
  fs::path dir = search.exe_dir;
  // From /opt/app/bin this tries /opt/app/bin, /opt/app, /opt and /, then stops at the root
  // although two levels are left.
  for (int level = 0; level < 6 && !dir.empty(); ++level) {
    if (path_exists(dir / "mcp-servers")) return dir / "mcp-servers";
    if (!dir.has_relative_path()) break;  // the root has no folder above it
    dir = dir.parent_path();
  }
  return std::nullopt;
}

std::optional<fs::path> find_frozen_mcp_bundle(const McpSearch& search) {
  // A value that names no executable file is ignored and the fixed places are tried.
  if (auto bin = env_text(search, "VORN_MCP_BIN"); bin && !bin->empty() && is_executable_file(*bin))
    return fs::path(*bin);
  const fs::path& dir = search.exe_dir;
  if (dir.empty()) return std::nullopt;
  const fs::path up = dir.parent_path();
  for (const fs::path& candidate : {dir / "vorn-mcp" / "vorn-mcp", dir / "resources" / "vorn-mcp" / "vorn-mcp",
                                    up / "vorn-mcp" / "vorn-mcp", up / "resources" / "vorn-mcp" / "vorn-mcp"}) {
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string find_uv(const McpSearch& search) {
  // The bare name is returned, not the path found, so the reader of config.toml does its own PATH
  // lookup.
  if (uv_answers(search)) return "uv";
  const fs::path home = home_dir();
  if (home.empty()) panic("OS must report a home directory");
  // Only existence is checked here; this uv is not started.
  if (const fs::path local = home / ".local" / "bin" / "uv"; path_exists(local)) return path_text(local);
  log_line("[mcp-bootstrap] uv not found — MCP Python servers may fail to start");
  return "uv";
}

std::string mcp_server_block(McpForm form, const fs::path& source_tree, const fs::path& bundle, std::string_view uv,
                             std::string_view name, std::string_view folder, std::string_view module,
                             const McpEnv& env) {
  // The name goes into the header unquoted, so it may hold only bare-key characters, as the names
  // in the tables above do.
  std::string out = fmt::format("[mcp_servers.{}]\n", name);
  if (form == McpForm::SourceTree) {
    out += fmt::format("command = {}\n", toml_value(uv));
    // For "memory" under /src/mcp-servers this gives args = ["run", "--project",
    // "/src/mcp-servers/memory", "python", "-m", "vorn_memory"].
    out += fmt::format("args = [\"run\", \"--project\", {}, \"python\", \"-m\", {}]\n",
                       toml_value(path_text(source_tree / folder)), toml_value(module));
    out += "startup_timeout_sec = 120\n";
  } else {
    out += fmt::format("command = {}\n", toml_value(path_text(bundle)));
    out += fmt::format("args = [{}]\n", toml_value(name));
    out += "startup_timeout_sec = 300\n";
  }
  // Has to follow command, args and the timeout: a key written after this header would belong to
  // the env table.
  out += fmt::format("\n[mcp_servers.{}.env]\n", name);
  for (const auto& [key, value] : env) out += fmt::format("{} = {}\n", key, toml_value(value));
  return out;
}

void mcp_bootstrap(const std::string& exchange) {
  try {
    const McpSearch search = current_mcp_search();
    const auto tree = find_mcp_source_tree(search);
    const auto bundle = find_frozen_mcp_bundle(search);
    if (!tree && !bundle) {
      note_line("[mcp-bootstrap] no MCP servers found (no source tree, no frozen bundle) — skipping");
      return;
    }
    // With both forms present the source tree wins unless VORN_USE_FROZEN_MCP is set; only its
    // presence counts, so "0" selects the bundle too.
    const bool frozen = bundle && (!tree || env_unicode(search, "VORN_USE_FROZEN_MCP"));
    // The bundle needs no uv, and looking for it may cost the whole version limit.
    const std::string uv = frozen ? std::string() : find_uv(search);
    const std::string api_base = env_unicode(search, "VORN_API_BASE").value_or(std::string(kDefaultApiBase));

    auto written = rewrite_config(exchange, frozen ? McpForm::FrozenBundle : McpForm::SourceTree,
                                  tree.value_or(fs::path()), bundle.value_or(fs::path()), uv, api_base);
    if (!written) return log_write_failure(written.error());
    note_line(fmt::format("[mcp-bootstrap] wrote config: exchange={}, trading_servers={}", toml_value(exchange),
                            exchange.empty() ? "off" : "on"));
  } catch (const Panic&) {
    // A panic, such as find_uv's when there is no home folder, passes through instead of being
    // logged as a write failure.
    throw;
  } catch (const std::exception& e) {
    log_write_failure(e.what());
  }
}

bool spawn_mcp_prewarm() {
  const McpSearch search = current_mcp_search();
  // With a source tree present no warm-up is started, even if the bundle is the form chosen for
  // config.toml.
  if (find_mcp_source_tree(search)) return false;
  auto bundle = find_frozen_mcp_bundle(search);
  if (!bundle) return false;
  {
    std::lock_guard lock(g_prewarm_mutex);
    // Counted before the thread exists; otherwise the exit could read zero while a thread is about
    // to start.
    ++g_prewarm_threads;
  }
  std::thread([path = *bundle] {
    t_on_prewarm_thread = true;
    run_guarded([&] { prewarm_frozen_bundle(path); });
    std::lock_guard lock(g_prewarm_mutex);
    --g_prewarm_threads;
    g_prewarm_done.notify_all();  // under the lock: the waiter cannot return before this thread is done with it
  }).detach();
  return true;
}

void prewarm_frozen_bundle(const fs::path& bundle) {
  SpawnOptions options{bundle, {"--warm"}, child_environment(), data_root(), false, true};
  if (auto spawned = spawn_child(options)) {
    auto child = spawned->process;
    bool exiting;
    {
      std::lock_guard lock(g_prewarm_mutex);
      // The flag is read and the child published under one lock. Either the exit finds the child,
      // or this thread finds the flag and ends the child itself.
      exiting = g_exiting;
      if (!exiting) g_prewarm_child = child;
    }
    if (exiting) child->end_group(kPrewarmExitGrace);
    child->wait();
    std::lock_guard lock(g_prewarm_mutex);
    // Another run may have stored its own child meanwhile; that one must stay reachable for the
    // exit.
    if (g_prewarm_child == child) g_prewarm_child.reset();
  }
  note_line("[mcp-prewarm] frozen bundle warm complete");
}

// Sets the flag, ends the published child, then waits for the thread count. Exceptions are
// swallowed, because one leaving a noexcept function would terminate the program.
void end_mcp_prewarm_at_exit() noexcept {
  try {
    std::shared_ptr<ChildProcess> child;
    {
      std::lock_guard lock(g_prewarm_mutex);  // held only for assignments, never across a wait
      g_exiting = true;
      child = g_prewarm_child;
    }
    // Called without the lock, which the warm-up thread needs to clear its child and lower the
    // count.
    if (child) child->end_group(kPrewarmExitGrace);
    if (t_on_prewarm_thread) return;  // a panic on the warm-up thread itself
    std::unique_lock lock(g_prewarm_mutex);
    g_prewarm_done.wait_for(lock, kPrewarmThreadExitLimit, [] { return g_prewarm_threads == 0; });
  } catch (...) {
  }
}

}  // namespace orbeline
