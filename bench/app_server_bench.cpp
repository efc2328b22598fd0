// Time from start_app_server to its "started on" answer with the fake agent server (a node
// program, whose own start-up dominates), stopped again outside the timing. Median and p99 as
// counters (milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/app_server.hpp"
#include "platform/home.hpp"

namespace fs = std::filesystem;

namespace {

// Times repeated starts of the agent server within one process, stopping it after each start so
// that the next one begins afresh. The temporary home and the fake binary must be in place before
// the first start, and both overrides are lifted before the folder is deleted. A start counts only
// if its note begins with "started on "; otherwise the loop ends and the note or error becomes the
// message.
void BM_StartAppServer(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "orbeline-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  fs::create_directories(dir / "home" / ".orbeline");
  orbeline::override_home_dirs_for_tests(orbeline::HomeDirs{dir / "home", dir / "xdg"});
  orbeline::override_app_server_binary_for_tests(fs::path(ORBELINE_FAKES_DIR) / "bin" / "orbeline");
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto started = orbeline::start_app_server();
    const auto t1 = std::chrono::steady_clock::now();
    if (!started || !started->note.starts_with("started on ")) {
      state.SkipWithError(started ? started->note.c_str() : started.error().c_str());
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    state.PauseTiming();
    orbeline::stop_app_server();
    state.ResumeTiming();
  }
  // Empty if the very first start failed; there is then no sample to index.
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  orbeline::override_app_server_binary_for_tests(std::nullopt);
  orbeline::override_home_dirs_for_tests(std::nullopt);
  fs::remove_all(dir);
}
// Wall time, since the awaited work happens in another process and this thread's CPU time would
// miss it.
BENCHMARK(BM_StartAppServer)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
