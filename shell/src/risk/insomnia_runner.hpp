#pragma once
// The Auto Mode runner controller: starts the runner program for a new run, stops it, and reports
// its state from the run directory data_root()/insomnia/runs/<run id>. Two process-wide tables
// remember each runner this process started: the write end of its standard input, and its process
// id with its start time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/json_fields.hpp"

namespace orbeline {

inline constexpr std::string_view kInvalidRunId = "invalid run id";
inline constexpr std::string_view kRunnerBinaryVar = "ORBELINE_INSOMNIA_BIN";
inline constexpr std::string_view kRunnerExecutable = "orbeline-insomnia";

struct InsomniaStatus {
  std::uint64_t tick_count = 0;
  std::optional<double> start_equity_usd;
  std::optional<double> last_equity_usd;
  std::string cash_mode = "test";
  std::string goal_description;
  std::int64_t started_at_unix_secs = 0;
  bool tick_running = false;
  bool stopped = false;
  std::optional<std::string> stop_reason;
  bool operator==(const InsomniaStatus&) const = default;
};

template <class J>
void to_json(J& j, const InsomniaStatus& s) {
  j = J{{"tick_count", s.tick_count},
        {"start_equity_usd", json_or_null<J>(s.start_equity_usd)},
        {"last_equity_usd", json_or_null<J>(s.last_equity_usd)},
        {"cash_mode", s.cash_mode},
        {"goal_description", s.goal_description},
        {"started_at_unix_secs", s.started_at_unix_secs},
        {"tick_running", s.tick_running},
        {"stopped", s.stopped},
        {"stop_reason", json_or_null<J>(s.stop_reason)}};
}

// A new version 4 UUID, 36 lower-case characters, from libsodium's random bytes.
std::string new_run_id();
// Whether `id` has the form new_run_id gives: 8-4-4-4-12 lower-case hexadecimal digits. Every
// command that takes a run id from the page checks it before a path is built from it.
bool is_valid_run_id(std::string_view id);
// The run id as it may be used in a path, or "invalid run id".
std::expected<std::string, std::string> checked_run_id(std::string_view id);

// data_root()/insomnia/runs/<run id>; the id must have passed is_valid_run_id.
std::filesystem::path insomnia_run_dir(std::string_view run_id);

// runner.pid trimmed and read as a decimal unsigned 32-bit number ("+" allowed); none otherwise.
std::optional<std::uint32_t> read_runner_pid(std::string_view run_id);
// Deletes runner.pid and the start time beside it; errors ignored.
void remove_runner_pid(std::string_view run_id);

// The runner program: ORBELINE_INSOMNIA_BIN when it names an existing executable file, else
// "orbeline-insomnia" next to this program. Never a bare name for a search of the PATH.
std::filesystem::path insomnia_binary();
// The same rule over any variable lookup (nullptr: unset).
std::filesystem::path insomnia_binary_from(const std::function<const char*(const char*)>& lookup);

struct InsomniaStartParams {
  std::optional<double> target_equity;
  std::optional<double> target_pct;
  std::optional<std::string> time_limit;
  std::optional<std::uint64_t> max_iterations;
  std::optional<std::string> operator_context;
  std::optional<std::string> exchange;
  std::optional<std::string> cash_mode;
  std::optional<std::string> origin_session_id;
  std::optional<double> max_loss_usd;
  std::optional<double> max_exposure_usd;
  std::optional<double> max_single_trade_usd;
};

// The runner's command line after the program name.
std::vector<std::string> insomnia_args(const InsomniaStartParams& p, std::string_view run_id,
                                       const std::filesystem::path& agent_server,
                                       const std::optional<std::string>& model,
                                       const std::optional<std::string>& model_provider);
// A number in its shortest decimal form without exponent: 1100, 0.5.
std::string plain_number(double value);

// The bridge commands.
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
                                                       std::optional<double> max_single_trade_usd);
std::expected<void, std::string> insomnia_stop(const std::string& run_id);
std::expected<std::optional<InsomniaStatus>, std::string> insomnia_status(const std::string& run_id);

// Drops the run's entry of the input table, which closes the runner's standard input (the first
// step of a stop).
void close_runner_input(std::string_view run_id);

// Test seams: the value of ORBELINE_INSOMNIA_BIN in place of the environment's (nullopt: read the
// environment; an empty text: unset), and "NAME=value" entries added to the runner's environment.
void override_insomnia_binary_var_for_tests(std::optional<std::string> value);
void override_insomnia_env_for_tests(std::vector<std::string> extra);

}  // namespace orbeline
