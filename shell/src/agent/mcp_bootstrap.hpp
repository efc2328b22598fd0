#pragma once
// The agent's tool servers: where they are (a source tree run through uv, or the frozen bundle),
// and their [mcp_servers.*] entries in config.toml, which the local agent server reads at its next
// start. Rewritten at start-up for the configured exchange and after every exchange switch.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orbeline {

// Where the lookups look. The program uses its own environment and folder; tests hand in theirs.
struct McpSearch {
  // A variable's value, none when unset.
  std::function<std::optional<std::string>(std::string_view name)> env;
  std::filesystem::path exe_dir;
  // How long `uv --version` may take before uv counts as not found.
  std::chrono::milliseconds uv_version_limit{5000};
};

// The process's search, or the one a test installed.
McpSearch current_mcp_search();
void override_mcp_search_for_tests(std::optional<McpSearch> search);

// VORN_MCP_SERVERS_DIR, then "mcp-servers" in the executable's folder and its five nearest
// ancestors: the first that exists.
std::optional<std::filesystem::path> find_mcp_source_tree(const McpSearch& search = current_mcp_search());

// VORN_MCP_BIN when it names an executable file, then vorn-mcp/vorn-mcp under the executable's
// folder, its resources folder, its parent and the parent's resources folder.
std::optional<std::filesystem::path> find_frozen_mcp_bundle(const McpSearch& search = current_mcp_search());

// "uv" when `uv --version` found on PATH could be started (and ended within the limit), else
// ~/.local/bin/uv when it exists, else "uv" with a log line.
std::string find_uv(const McpSearch& search = current_mcp_search());

enum class McpForm { SourceTree, FrozenBundle };
using McpEnv = std::vector<std::pair<std::string, std::string>>;

// One [mcp_servers.<name>] entry with its env table; every value a TOML basic string.
std::string mcp_server_block(McpForm form, const std::filesystem::path& source_tree, const std::filesystem::path& bundle,
                             std::string_view uv, std::string_view name, std::string_view folder,
                             std::string_view module, const McpEnv& env);

// Rewrites the [mcp_servers.*] entries of config.toml for `exchange` (empty: no trading servers).
// Never fails towards its caller: failures are logged.
void mcp_bootstrap(const std::string& exchange);

// When only the frozen bundle exists, warms it up once on a detached thread. Returns at once,
// telling whether it started the warm-up.
bool spawn_mcp_prewarm();
// Runs the bundle with "--warm" and waits for it; logs when it is over, however it ended.
void prewarm_frozen_bundle(const std::filesystem::path& bundle);
// Ends a warm-up run still going when the program exits, and waits (a few seconds at most) for the
// warm-up threads to finish. Safe from any thread.
void end_mcp_prewarm_at_exit() noexcept;

}  // namespace orbeline
