// Main-thread time of the Auto Mode runner commands the page polls: insomnia_status of a running
// run (session.json read, liveness from /proc), insomnia_stop (inbox, STOP.txt, liveness, pid files;
// the group signal itself replaced by a no-op, since the "runner" here is this process), and
// insomnia_local_ticks over a ticks.jsonl of 5,000 checks, from the start and after the last but
// ten. Each call is timed on its own; median and p99 per call in microseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "per_call.hpp"
#include "platform/child_process.hpp"
#include "platform/home.hpp"
#include "risk/insomnia_files.hpp"
#include "risk/insomnia_runner.hpp"
#include "risk/runner_process.hpp"

namespace fs = std::filesystem;

namespace {

struct Run {
  fs::path base;
  std::string id = orbeline::new_run_id();
  Run() {
    std::string tmpl = (fs::temp_directory_path() / "orbeline-bench-XXXXXX").string();
    base = ::mkdtemp(tmpl.data());
    orbeline::override_home_dirs_for_tests(orbeline::HomeDirs{base / "home", base / "xdg"});
    fs::create_directories(dir() / "inbox");
  }
  ~Run() {
    orbeline::override_home_dirs_for_tests(std::nullopt);
    fs::remove_all(base);
  }
  fs::path dir() const { return base / "home" / ".orbeline" / "insomnia" / "runs" / id; }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir() / name) << text; }
  // This process stands in for the runner: alive by pid and start time.
  void plant_runner() const {
    write("runner.pid", std::to_string(::getpid()));
    write("runner.start", std::to_string(orbeline::process_start_time(::getpid()).value_or(0)));
  }
};

const char* kSession =
    R"({"tick_count":1234,"start_equity_usd":10000.0,"last_equity_usd":10234.5,"cash_mode":"test",)"
    R"("goal_description":"Grow the paper account by 5% without exceeding a 2% drawdown",)"
    R"("started_at_unix_secs":1765700000,"tick_running":true,"stopped":false,"stop_reason":null})";

void BM_InsomniaStatus(benchmark::State& state) {
  Run run;
  run.write("session.json", kSession);
  run.plant_runner();
  orbeline::bench::per_call(state, [&] { return orbeline::insomnia_status(run.id); });
}
BENCHMARK(BM_InsomniaStatus)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_InsomniaStop(benchmark::State& state) {
  Run run;
  int signalled = 0;
  auto ops = orbeline::runner_process_ops();
  ops.kill_group = [&](pid_t) { ++signalled; };
  orbeline::override_runner_process_ops_for_tests(ops);
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    run.plant_runner();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto stopped = orbeline::insomnia_stop(run.id);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!stopped) {
      state.SkipWithError(stopped.error().c_str());
      break;
    }
  }
  orbeline::override_runner_process_ops_for_tests(std::nullopt);
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["signalled"] = signalled;
}
BENCHMARK(BM_InsomniaStop)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_InsomniaLocalTicks(benchmark::State& state) {
  Run run;
  std::string lines;
  for (int i = 1; i <= 5000; ++i) {
    lines += R"({"tickN":)" + std::to_string(i) +
             R"(,"toolCalls":["get_price","get_positions","place_order"],"narration":"Checked BTC/USD and ETH/USD; )"
             R"(held the position, trailing stop moved up.","equityUsd":)" + std::to_string(10000 + i) + ".25}\n";
  }
  run.write("ticks.jsonl", lines);
  const std::uint64_t after = static_cast<std::uint64_t>(state.range(0));
  orbeline::bench::per_call(state, [&] { return orbeline::insomnia_local_ticks(run.id, after); });
  state.counters["file_kb"] = static_cast<double>(lines.size()) / 1024;
}
BENCHMARK(BM_InsomniaLocalTicks)->Arg(0)->Arg(4990)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
