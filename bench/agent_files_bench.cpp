// Main-thread latency of the agent host's file commands: set_paper_mode on a realistic
// config.toml, and read_rollout_items on a 20 MB rollout in a sessions tree of 1,000 day folders.
// Both hold the window while they run. And one pass of the UI action poller over a state.db that
// holds 10,000 finished rows: idle, and with 10 rows to carry out. Each iteration is timed on its own; the median and p99 are
// reported as counters (milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/rollout.hpp"
#include "agent/trading_config.hpp"
#include "agent/ui_actions.hpp"
#include "platform/home.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace fs = std::filesystem;

namespace {

// Times the agent host's file commands and the UI action poller against files built in a throwaway
// home. Each benchmark first constructs a Home, which points the program's home lookup at a
// temporary folder, then puts its input there and only then starts timing; the timed calls are
// given no path, so they depend on that override. The time of each iteration goes into a vector
// that report turns into counters. Home must outlive the timed calls, and in the poller benchmarks
// it is declared before the database, so the connection closes before the folder is deleted.
struct Home {
  fs::path dir;
  Home() {
    std::string tmpl = (fs::temp_directory_path() / "orbeline-bench-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so the template has to be a mutable string. The
    // pointer it returns points into tmpl, and the assignment to dir copies the path before tmpl
    // goes away.
    dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "home" / ".orbeline");
    orbeline::override_home_dirs_for_tests(orbeline::HomeDirs{dir / "home", dir / "xdg"});
  }
  ~Home() {
    // The override goes first, so no lookup can still lead into the folder once it is removed.
    orbeline::override_home_dirs_for_tests(std::nullopt);
    fs::remove_all(dir);
  }
  fs::path root() const { return dir / "home" / ".orbeline"; }
};

// Replaces the whole file, after creating any missing parent folders. The stream is a temporary
// that is flushed and closed at the end of the statement, so the file is complete before the
// caller starts timing.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Needs at least one sample, and sorts the caller's vector in place, so the order of the
// iterations is lost.
void report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  // The upper of the two middle values for an even count: 300 samples give index 150.
  state.counters["median_ms"] = ms[ms.size() / 2];
  // Integer division picks the rank: 300 samples give index 297. With 100 samples or fewer it is
  // the last index, so the figure is then the slowest call.
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Clocks each call of f on its own, because the library reports an average over the iterations,
// which hides the slow ones. The second clock read comes before push_back, so growth of the vector
// is not part of a sample.
template <class F>
void timed(benchmark::State& state, F&& f) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, ms);
}

std::string realistic_config() {
  std::string text = R"([trading]
active_exchange = "binance"
active_exchange_account_id = "acc-7f3a"
allow_short = true
allowed_exchanges = ["binance", "coinbase", "kraken", "okx"]
kill_switch_drawdown_pct = 0.2
leverage_cap = 3.0
max_daily_loss_pct = 0.05
max_position_pct = 0.25
max_total_exposure_usd = 25000.0
model = "gemini-2.5-pro"
model_provider = "orbeline-gateway"
paper_mode = true
starting_capital_usd = 10000.0
trade_approval_threshold_usd = 1000000.0

[model_providers.orbeline-gateway]
base_url = "https://api.example.invalid/v1"
name = "Orbeline Gateway"
wire_api = "responses"

[model_providers.orbeline-gateway.auth]
args = ["/home/user/.orbeline/.gateway-token"]
command = "cat"
cwd = "/home/user/.orbeline"
refresh_interval_ms = 300000
timeout_ms = 5000

[god_mode]
enabled = false
)";
  const char* names[] = {"app-control", "memory", "compute", "broker", "market-data", "risk",
                         "portfolio",   "news",   "screener", "journal"};
  for (const char* name : names) {
    // Each name adds two tables: "risk" gives [mcp_servers.risk], which runs the module vorn_risk,
    // and then [mcp_servers.risk.env].
    text += std::string("\n[mcp_servers.") + name + "]\ncommand = \"/usr/bin/uv\"\nargs = [\"--directory\", "
            "\"/home/user/src/vorn-mcp/" + name + "\", \"run\", \"python\", \"-m\", \"vorn_" + name +
            "\"]\nstartup_timeout_sec = 60\n\n[mcp_servers." + name +
            ".env]\nORBELINE_PROFILE = \"/home/user/.orbeline/profiles/u-1\"\nVORN_API_BASE = "
            "\"https://api.example.invalid\"\nVORN_ACTIVE_EXCHANGE = \"binance\"\n"
            "VORN_ACTIVE_EXCHANGE_ACCOUNT_ID = \"acc-7f3a\"\n";
  }
  return text;
}

void BM_SetPaperMode(benchmark::State& state) {
  Home home;
  write(home.root() / "config.toml", realistic_config());
  // Starts opposite to the paper_mode = true in the file and flips after each call, so each call
  // asks for another value than the call before it.
  bool paper = false;
  timed(state, [&] {
    auto written = orbeline::set_paper_mode(paper);
    if (!written) state.SkipWithError(written.error().c_str());
    paper = !paper;
  });
}
BENCHMARK(BM_SetPaperMode)->Iterations(300)->Unit(benchmark::kMillisecond);

// Escapes text for the inside of a JSON string. Quotes, backslashes and newlines are handled;
// other control characters pass through as they are, so the input must not contain them.
std::string json_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// About 20 MB of a long conversation: messages, reasoning, tool calls with large outputs, and the
// other record types the agent server writes.
std::string rollout_text() {
  std::string text;
  const std::string output_body(1500, 'x');
  // The size is tested once per turn, so the text ends on a complete turn, just past 20 MiB. A
  // turn takes about 2.5 kB, which makes some 8,000 turns.
  for (int turn = 0; text.size() < 20u * 1024 * 1024; ++turn) {
    const std::string n = std::to_string(turn);
    auto add = [&](const std::string& payload) {
      text += R"({"timestamp":"2026-01-02T03:04:05.678Z","type":"response_item","payload":)" + payload + "}\n";
    };
    add(R"({"type":"user_message","message":"Turn )" + n + R"(: how is my BTC position doing today?","images":[]})");
    add(R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":12345,"output_tokens":678}}})");
    add(R"({"type":"reasoning","text":"Checking the position and the recent fills before answering turn )" + n + "\"}");
    add(R"({"type":"function_call","call_id":"call_)" + n + R"(","name":"get_positions","arguments":"{\"exchange\":\"binance\"}"})");
    // The header of the output has real newlines, which would break the record over several lines
    // without json_text.
    add(R"({"type":"function_call_output","call_id":"call_)" + n + R"(","output":")" +
        json_text("Exit code: 0\nWall time: 0.2 seconds\nOutput:\n" + output_body) + "\"}");
    add(R"({"type":"agent_message","message":"Your BTC position is up 2.4% today; the stop sits at 61,200."})");
  }
  return text;
}

void BM_ReadRolloutItems(benchmark::State& state) {
  Home home;
  const fs::path sessions = home.root() / "sessions";
  int days = 0;
  // Using 28 days keeps the dates valid in each month and gives 336 folders a year, so the 1,000
  // folders fill 2023 and 2024 and end at 2025/12/20. All three loops test days, so they stop
  // together.
  for (int year = 2023; days < 1000; ++year) {
    for (int month = 1; month <= 12 && days < 1000; ++month) {
      for (int day = 1; day <= 28 && days < 1000; ++day, ++days) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "%04d/%02d/%02d", year, month, day);
        write(sessions / folder / ("rollout-" + std::string(folder, 4) + "-other-" + std::to_string(days) + ".jsonl"),
              "{}\n");
      }
    }
  }
  // The thread sits in the day folder that the listing reaches last, so the walk sees them all.
  fs::path last = sessions;
  for (int level = 0; level < 3; ++level) {
    fs::path pick;
    // Each entry overwrites pick, which leaves the one listed last. That order is the file
    // system's own and need not follow the dates. Three rounds lead from sessions through year and
    // month to a day folder.
    for (const auto& e : fs::directory_iterator(last)) pick = e.path();
    last = pick;
  }
  write(last / "rollout-2026-01-02T03-04-05-thread-bench.jsonl", rollout_text());
  std::size_t items = 0;
  timed(state, [&] { items = orbeline::read_rollout_items("thread-bench").size(); });
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_ReadRolloutItems)->Iterations(30)->Unit(benchmark::kMillisecond);

// state.db with the queue's table and `finished` rows already done; returns the open connection.
orbeline::sql::Db queue_with_finished_rows(int finished) {
  auto db = orbeline::open_state_db();
  if (!db || !orbeline::ensure_ui_actions_table(db->get())) std::abort();
  // A single transaction means one commit for all rows instead of one per row, which would make
  // the setup slow.
  std::string sql = "BEGIN;";
  for (int i = 0; i < finished; ++i)
    sql += "INSERT INTO ui_actions (action_type, payload, status, result, created_at_ms) VALUES "
           "('set_theme', '{\"theme\":\"dark\"}', 'done', '{\"ok\":true}', 1);";
  sql += "COMMIT;";
  if (!orbeline::sql::exec(db->get(), sql.c_str())) std::abort();
  // The connection sits inside the wrapper db, so a plain return of *db would try to copy it; the
  // move hands it to the caller.
  return std::move(*db);
}

void BM_UiPollerIdlePass(benchmark::State& state) {
  Home home;
  auto db = queue_with_finished_rows(10000);
  orbeline::AppHandle app;
  orbeline::UiPollerState poller;
  timed(state, [&] { orbeline::run_ui_poller_pass(app, poller); });
}
BENCHMARK(BM_UiPollerIdlePass)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_UiPollerPassOfTenRows(benchmark::State& state) {
  Home home;
  auto db = queue_with_finished_rows(10000);
  int events = 0;
  orbeline::AppHandle app{[&](std::string_view, const nlohmann::json&) { ++events; }, {}};
  orbeline::UiPollerState poller;
  // These rows leave out status and result, so the table's defaults apply, unlike the setup rows,
  // which spell out 'done'.
  std::string ten = "BEGIN;";
  for (int i = 0; i < 10; ++i)
    ten += "INSERT INTO ui_actions (action_type, payload, created_at_ms) VALUES ('open_modal', '{\"modal\":\"help\"}', 1);";
  ten += "COMMIT;";
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    if (!orbeline::sql::exec(db.get(), ten.c_str())) std::abort();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    orbeline::run_ui_poller_pass(app, poller);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, ms);
  // A total over all iterations, not a figure per pass.
  state.counters["events"] = events;
}
BENCHMARK(BM_UiPollerPassOfTenRows)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
