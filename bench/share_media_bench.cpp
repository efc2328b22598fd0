// save_share_media of a large body from the loopback fake backend (tests/fakes/backend.mjs,
// /media/bytes?size=N), whose address is given in ORBELINE_MEDIA_BASE (bench/share_media.sh starts
// it). Counters: the process's peak resident memory after the case, which must stay flat as the body
// grows (the body is streamed to disk), and throughput. Run the small case first: the peak only rises.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/share.hpp"
#include "platform/home.hpp"

namespace {

using namespace orbeline;
namespace fs = std::filesystem;

long peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_SaveShareMedia(benchmark::State& state) {
  const char* base = std::getenv("ORBELINE_MEDIA_BASE");
  if (!base) {
    state.SkipWithError("ORBELINE_MEDIA_BASE is not set: run bench/share_media.sh");
    return;
  }
  const fs::path home = fs::temp_directory_path() / ("orbeline-media-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  override_home_dirs_for_tests(HomeDirs{home, home / "data"});
  admit_media_origins_for_tests({base});
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const std::string url = std::string(base) + "/media/bytes?size=" + std::to_string(size);
  for (auto _ : state) {
    auto saved = save_share_media(AppHandle{}, url, "clip.bin", false);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    state.PauseTiming();
    fs::remove(saved->path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_rss_kB"] = static_cast<double>(peak_rss_kb());
  override_home_dirs_for_tests(std::nullopt);
  fs::remove_all(home);
}
BENCHMARK(BM_SaveShareMedia)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
