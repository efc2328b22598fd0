// Matching mark prices: 200 requested symbols against an answer of 2,000 tickers (the requested
// ones spread among them, last), read from the parsed answer as get_mark_prices reads it; beside it
// the same matching done by walking the tickers for every symbol. And the latency of the
// kill-switch and God State status reads on the main thread, with a state.db of 100,000 fills:
// each call is the whole command (resolve, open, schema routine, query; config.toml read and parse).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/profiles.hpp"
#include "exchanges/symbols.hpp"
#include "market/quotes.hpp"
#include "per_call.hpp"
#include "quietly.hpp"
#include "risk/god_mode.hpp"
#include "risk/kill_switch.hpp"
#include "store/equity.hpp"
#include "store/state_db.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace orbeline;

constexpr int kSymbols = 200;
constexpr int kTickers = 2000;
constexpr int kFills = 100'000;

struct Answer {
  nlohmann::ordered_json body;
  std::vector<std::string> requested;
  std::vector<std::string> normalized;
};

const Answer& answer() {
  static const Answer a = [] {
    Answer out;
    nlohmann::ordered_json tickers = nlohmann::ordered_json::array();
    for (int i = 0; i < kTickers - kSymbols; ++i)
      tickers.push_back({{"symbol", "OTHER" + std::to_string(i) + "USDT"}, {"price", 1.0 + i}});
    for (int i = 0; i < kSymbols; ++i) {
      out.requested.push_back("C" + std::to_string(i) + "/USDT");
      out.normalized.push_back(normalize_exchange_symbol(out.requested.back(), "binance"));
      tickers.push_back({{"symbol", "C" + std::to_string(i) + "USDT"}, {"price", 10.0 + i}});
    }
    out.body = {{"tickers", std::move(tickers)}};
    return out;
  }();
  return a;
}

std::vector<Ticker> priced_tickers() {
  std::vector<Ticker> priced;
  auto tickers = read_tickers(answer().body);
  for (auto& t : *tickers)
    if (t.price) priced.push_back(std::move(t));
  return priced;
}

void BM_read_tickers(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(priced_tickers());
}
BENCHMARK(BM_read_tickers)->Unit(benchmark::kMicrosecond);

void BM_mark_price_matching(benchmark::State& state) {
  const Answer& a = answer();
  for (auto _ : state) {
    auto matched = match_mark_prices(priced_tickers(), a.requested, a.normalized);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_mark_price_matching)->Unit(benchmark::kMicrosecond);

// The tickers walked from the start for every symbol, their keys made anew each time.
void BM_mark_price_matching_by_walk(benchmark::State& state) {
  const Answer& a = answer();
  for (auto _ : state) {
    const auto priced = priced_tickers();
    std::vector<std::optional<std::size_t>> matched;
    for (std::size_t i = 0; i < a.requested.size(); ++i) {
      const std::string keys[] = {comparison_key(a.normalized[i]), comparison_key(a.requested[i])};
      std::optional<std::size_t> found;
      for (std::size_t t = 0; t < priced.size() && !found; ++t) {
        const auto key = comparison_key(priced[t].symbol);
        if (!key.empty() && (key == keys[0] || key == keys[1])) found = t;
      }
      matched.push_back(found);
    }
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_mark_price_matching_by_walk)->Unit(benchmark::kMicrosecond);

// A home folder whose state.db holds 100,000 fills and whose config.toml opts in to God State.
struct Fixture {
  testing::TempHome home;
  Fixture() {
    clear_active_profile();
    testing::write_text(home.root() / "config.toml",
                        "[god_mode]\nenabled = true\nsession_token = 1\n\n[trading]\nactive_exchange = \"binance\"\n");
    god_mode_token_slot().set(std::to_string(unix_now_ms() / 1000 + 1800));
    auto db = bench::quietly([] { return open_state_db_migrated(); });
    if (!db) std::exit(1);
    sqlite3* c = db->get();
    (void)sql::exec(c, "BEGIN;");
    auto fills = sql::prepare(c, "INSERT INTO fills (id, exchange, symbol, side, qty, price, fee_usd, timestamp_ms, paper_mode)"
                                 " VALUES (?1, 'binance', 'BTCUSDT', 'buy', 0.1, 100.0, 0.1, ?2, 1)");
    for (int i = 1; i <= kFills; ++i) {
      sqlite3_reset(fills->get());
      if (!sql::bind_all(fills->get(), std::int64_t{i}, std::int64_t{i} * 60'000) || !sql::execute(fills->get())) std::exit(1);
    }
    (void)sql::exec(c, "COMMIT;");
    if (!write_kill_switch(true, std::string("bench"))) std::exit(1);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_risk_kill_switch_status(benchmark::State& state) {
  fixture();
  bench::per_call(state, [] { return risk_kill_switch_status(); });
}
BENCHMARK(BM_risk_kill_switch_status)->Unit(benchmark::kMicrosecond);

void BM_risk_god_mode_status(benchmark::State& state) {
  fixture();
  bench::per_call(state, []() -> std::expected<GodModeState, std::string> {
    auto s = risk_god_mode_status();
    if (!s.active) return std::unexpected(s.reason);
    return s;
  });
}
BENCHMARK(BM_risk_god_mode_status)->Unit(benchmark::kMicrosecond);

}  // namespace
