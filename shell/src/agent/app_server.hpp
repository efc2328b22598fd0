#pragma once
// The local agent server: a child program started as "app-server" that announces its loopback
// WebSocket address on standard error. One process-wide record holds the running child and its
// address; the stderr reader echoes the child's lines to the log for its whole life and clears the
// record when the child ends.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbeline {

// The agent server's log-filter variable and the value the shell gives it.
inline constexpr std::string_view kAppServerLogFilterVar = "RUST_LOG";
inline constexpr std::string_view kAppServerLogFilter = "vorn_app_server=info,info";
// A stderr line longer than this is cut into pieces of this size.
inline constexpr std::size_t kMaxStderrLine = 64 * 1024;

struct AppServerStatus {
  bool connected = false;
  std::optional<std::string> url;
  std::string note;
  bool operator==(const AppServerStatus&) const = default;
};

template <class J>
void to_json(J& j, const AppServerStatus& s) {
  j = J{{"connected", s.connected}, {"url", s.url ? J(*s.url) : J()}, {"note", s.note}};
}

// ORBELINE_BIN when it names an existing executable file, else the sibling "orbeline".
std::filesystem::path app_server_binary();
// The same rule over any variable lookup (nullptr: unset).
std::filesystem::path app_server_binary_from(const std::function<const char*(const char*)>& lookup);

// The line without terminal escape sequences (ESC '[' up to and including the first ASCII letter),
// every other byte read as Latin-1 and returned as UTF-8.
std::string clean_stderr_line(std::string_view bytes);

// The address in a cleaned line: from "ws://" up to white space, ')' or ','; none without "ws://".
std::optional<std::string> find_ws_address(std::string_view line);
// Whether the address is ws:// on 127.0.0.1, [::1] or localhost with a port.
bool is_loopback_ws_address(std::string_view url);

// The command line after the program name: "app-server", "--listen", "ws://127.0.0.1:0", then
// "-c" model="…" and "-c" model_provider="…" as TOML basic strings.
std::vector<std::string> app_server_args(const std::optional<std::string>& model,
                                         const std::optional<std::string>& model_provider);

// The bridge commands. One start runs at a time; a start that finds a child recorded answers
// "already running on {url}".
std::expected<AppServerStatus, std::string> start_app_server();
void stop_app_server();
AppServerStatus app_server_status();
// stop_app_server without waiting for the child: the record is cleared at once, so the next start
// spawns a new child, and the old one's group is ended on the blocking pool.
void stop_app_server_soon();

// Ends the recorded child's process group when the program exits: SIGTERM, then SIGKILL after a
// short grace. Safe from any thread; does nothing without a record.
void end_app_server_at_exit() noexcept;

// Test seams: the executable used in place of app_server_binary(), and the wait for the address.
void override_app_server_binary_for_tests(std::optional<std::filesystem::path> path);
void override_app_server_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline);
// "NAME=value" entries added to the child's environment.
void override_app_server_env_for_tests(std::vector<std::string> extra);
// The recorded child's pid, or none.
std::optional<int> app_server_pid_for_tests();

}  // namespace orbeline
