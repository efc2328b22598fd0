// Command selection (hits and misses over the whole command table), argument reading and a whole
// main-thread command. Allocations are counted with a replaced operator new and reported per call.
// GCC takes free() on memory from the replaced operator new for a mismatch; here it is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "../shell/tests/support/command_table_data.hpp"
#include "lib/command.hpp"
#include "lib/command_table.hpp"

namespace {
std::atomic<std::size_t> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace orbeline;
using nlohmann::json;

void answer_name(Request& req, const AppHandle&) {
  Reply reply = std::move(req.reply);
  reply.ok(json(req.name));
}

// Every name of the table, as the registry will hold them once all bodies exist.
const CommandRegistry& full_registry() {
  static std::array<CommandEntry, std::size(testing::kCommandTable)> entries = [] {
    std::array<CommandEntry, std::size(testing::kCommandTable)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {testing::kCommandTable[i].name, ExecMode::main_thread, false, {}, &answer_name};
    return out;
  }();
  static const auto registry = make_registry(entries);
  static const CommandRegistry view = registry.view();
  return view;
}

void report_allocations(benchmark::State& state, std::size_t before) {
  state.counters["allocs_per_call"] =
      benchmark::Counter(double(g_allocations.load() - before) / double(state.iterations()));
}

void lookup(benchmark::State& state, const std::vector<std::string>& names, bool expect_hit) {
  const CommandRegistry& reg = full_registry();
  for (const auto& n : names) {
    if ((reg.find(n) != nullptr) != expect_hit) state.SkipWithError(("unexpected result for " + n).c_str());
  }
  std::size_t i = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(reg.find(names[i]));
    if (++i == names.size()) i = 0;
  }
  report_allocations(state, before);
}

void BM_LookupHit(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& row : testing::kCommandTable) names.emplace_back(row.name);
  lookup(state, names, true);
}
BENCHMARK(BM_LookupHit);

// Misses that share a length with registered names (compared against them).
void BM_LookupMissSameLength(benchmark::State& state) {
  lookup(state, {"API_GET", "api_gez", "sync_pusx", "exchange_portfolio", "trading_confiG", "live_positionz"}, false);
}
BENCHMARK(BM_LookupMissSameLength);

// Misses of lengths nothing is registered under (rejected before any comparison).
void BM_LookupMissOtherLength(benchmark::State& state) {
  lookup(state, {"", "abcdef", "api_get_xyz", "connected_exchanges_summary", std::string(33, 'a'), std::string(200, 'a')},
         false);
}
BENCHMARK(BM_LookupMissOtherLength);

std::expected<json, std::string> live_recent_trades_probe(std::string, std::optional<std::uint32_t>, std::optional<bool>,
                                                          std::optional<std::string>) {
  return json();
}
using LiveRecentTrades =
    Command<"live_recent_trades", ExecMode::task, "", &live_recent_trades_probe, Arg<"exchange", arg::Text>,
            Arg<"limit", arg::OptUnsigned32>, Arg<"testnet", arg::OptBool>, Arg<"accountId", arg::OptText>>;
constexpr std::string_view kTypicalArgs =
    R"({"exchange":"binance","limit":50,"testnet":false,"accountId":"acc-7f3c2a91-live"})";

// Reading four arguments out of an already parsed payload.
void BM_ReadArgs(benchmark::State& state) {
  const Payload payload = json::parse(kTypicalArgs);
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    auto values = LiveRecentTrades::read(payload);
    benchmark::DoNotOptimize(values);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_ReadArgs);

// The same with parsing the payload text first, as the bridge hands it over.
void BM_ParseAndReadArgs(benchmark::State& state) {
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    const Payload payload = json::parse(kTypicalArgs);
    auto values = LiveRecentTrades::read(payload);
    benchmark::DoNotOptimize(values);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_ParseAndReadArgs);

// A whole main-thread command: selection, reading, body and the reply's JSON text.
void BM_DispatchSetClientActive(benchmark::State& state) {
  std::size_t replies = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    Request req{"set_client_active", json{{"active", true}},
                Reply([&replies](bool ok, std::string text) { replies += ok && text == "null"; })};
    benchmark::DoNotOptimize(dispatch(req, AppHandle{}));
  }
  report_allocations(state, before);
  if (replies != static_cast<std::size_t>(state.iterations())) state.SkipWithError("missing replies");
}
BENCHMARK(BM_DispatchSetClientActive);

}  // namespace
