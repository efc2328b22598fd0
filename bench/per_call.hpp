#pragma once
// Times every call of a benchmark on its own and reports the median and the 99th percentile per
// call, in microseconds (counters p50_us and p99_us). A failed call stops the benchmark with its text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace orbeline::bench {

template <class Call>
void per_call(benchmark::State& state, Call call) {
  std::vector<double> us;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = call();
    auto end = std::chrono::steady_clock::now();
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

}  // namespace orbeline::bench
