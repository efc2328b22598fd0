// Latency of the portfolio and equity commands on a large state.db: 100,000 fills, 10,000 theses,
// 1,000,000 equity rows. Every call is the whole command: resolve the file, open, migrate (probes
// and seeding on a current file), read config.toml, query, read rows. Each call is timed on its
// own; the counters give the median and the 99th percentile per call, in microseconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "auth/profiles.hpp"
#include "per_call.hpp"
#include "platform/home.hpp"
#include "store/equity.hpp"
#include "store/portfolio.hpp"
#include "store/state_db.hpp"

namespace {

using namespace orbeline;
namespace fs = std::filesystem;

constexpr int kFills = 100'000;
constexpr int kTheses = 10'000;
constexpr int kEquityRows = 1'000'000;
constexpr std::int64_t kFiveMinutes = 5 * 60 * 1000;

void check(const std::expected<void, std::string>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
    std::exit(1);
  }
}

// A home folder with a filled state.db, built once per run and removed at exit.
struct Fixture {
  fs::path dir;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "orbeline-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    override_home_dirs_for_tests(HomeDirs{dir / "home", dir / "data"});
    clear_active_profile();
    fs::create_directories(dir / "home" / ".orbeline");
    std::ofstream(dir / "home" / ".orbeline" / "config.toml") << "[trading]\nactive_exchange = \"binance\"\n";
    fill();
    print_plans();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void fill() {
    // Quiet the "[db]" lines of the first migration.
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    auto db = open_state_db_migrated();
    ::dup2(saved, STDERR_FILENO);
    ::close(null);
    ::close(saved);
    if (!db) std::exit(1);
    sqlite3* c = db->get();
    check(sql::exec(c, "BEGIN;"), "begin");
    const std::int64_t now = unix_now_ms();
    std::mt19937 rng(7);
    const char* exchanges[] = {"binance", "binanceusdm", "okx", "coinbase", "kraken"};
    const char* symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT", "DOGEUSDT", "ADAUSDT", "AVAXUSDT", "LINKUSDT"};

    auto fills = sql::prepare(c, "INSERT INTO fills (id, exchange, symbol, side, qty, price, fee_usd, timestamp_ms,"
                                 " paper_mode, thesis_id, trigger_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, NULL)");
    for (int i = 1; i <= kFills; ++i) {
      sqlite3_stmt* s = fills->get();
      sqlite3_reset(s);
      std::string_view exchange = exchanges[rng() % 5];
      std::string_view symbol = symbols[rng() % 8];
      std::string_view side = rng() % 2 ? "buy" : "sell";
      check(sql::bind_all(s, std::int64_t{i}, exchange, symbol, side, 0.01 * (1 + rng() % 100), 100.0 + rng() % 1000,
                          0.1, now - std::int64_t{kFills - i} * 60'000, std::int64_t{rng() % 10 ? 1 : 0}),
            "bind fill");
      // Every twentieth fill names its thesis; the others are found through the thesis's fill_id.
      if (i % 20 == 0 && i / 20 <= kTheses) {
        check(sql::bind(s, 10, std::int64_t{i / 20}), "bind thesis id");
      } else {
        sqlite3_bind_null(s, 10);
      }
      check(sql::execute(s), "insert fill");
    }
    auto theses = sql::prepare(c, "INSERT INTO theses (id, fill_id, symbol, side, rationale, created_at_ms)"
                                  " VALUES (?1, ?2, 'BTCUSDT', 'buy', ?3, ?4)");
    for (int i = 1; i <= kTheses; ++i) {
      sqlite3_stmt* s = theses->get();
      sqlite3_reset(s);
      check(sql::bind_all(s, std::int64_t{i}, std::int64_t{1 + static_cast<std::int64_t>(rng() % kFills)},
                          std::string("rationale ") + std::to_string(i), now - std::int64_t{kTheses - i} * 1000),
            "bind thesis");
      check(sql::execute(s), "insert thesis");
    }
    // Ten series (five exchanges, two modes), one point every five minutes going back.
    auto points = sql::prepare(c, "INSERT INTO equity_snapshots (ts_ms, exchange, equity_usd, paper_mode) VALUES (?1, ?2, ?3, ?4)");
    const char* series[] = {"_global", "binance", "okx", "coinbase", "kraken"};
    for (int i = 0; i < kEquityRows; ++i) {
      sqlite3_stmt* s = points->get();
      sqlite3_reset(s);
      const int k = i % 10;
      check(sql::bind_all(s, now - std::int64_t{i / 10} * kFiveMinutes, std::string_view(series[k / 2]),
                          10000.0 + (rng() % 1000), std::int64_t{k % 2}),
            "bind point");
      check(sql::execute(s), "insert point");
    }
    for (int i = 0; i < 40; ++i) {
      std::string q = "INSERT INTO positions VALUES ('" + std::string(exchanges[i % 5]) + "', 'SYM" + std::to_string(i) +
                      "', 1.5, 100, 1, " + std::to_string(i % 2) + ");";
      check(sql::exec(c, q.c_str()), "insert position");
    }
    check(sql::exec(c, "COMMIT;"), "commit");
  }

  // The plan of each query, as the commands run it.
  void print_plans() {
    auto db = open_state_db_migrated();
    const char* queries[] = {
        "SELECT f.id, (SELECT t.rationale FROM theses t WHERE t.id = f.thesis_id OR t.fill_id = f.id"
        " ORDER BY t.created_at_ms DESC LIMIT 1) FROM fills f WHERE f.paper_mode = 1 ORDER BY f.timestamp_ms DESC LIMIT 50",
        "SELECT COALESCE(SUM(amount), 0) FROM balance WHERE asset IN ('USD','USDT','BTC') AND paper_mode = 1",
        "SELECT qty, avg_price FROM positions WHERE paper_mode = 1",
        "SELECT ts_ms, equity_usd FROM equity_snapshots WHERE ts_ms > 0 AND exchange = 'binance' AND paper_mode = 1"
        " ORDER BY ts_ms ASC",
    };
    for (const char* q : queries) {
      std::fprintf(stdout, "plan: %s\n", q);
      auto stmt = sql::prepare(db->get(), std::string("EXPLAIN QUERY PLAN ") + q);
      while (stmt && sql::step(stmt->get()).value_or(false)) {
        std::fprintf(stdout, "    %s\n", reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 3)));
      }
    }
    std::fflush(stdout);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Every call timed on its own, on the filled file.
template <class Call>
void per_call(benchmark::State& state, Call call) {
  fixture();
  bench::per_call(state, call);
}

void BM_broker_recent_fills(benchmark::State& state) {
  const auto limit = static_cast<std::uint32_t>(state.range(0));
  per_call(state, [&] { return broker_recent_fills(limit); });
}
BENCHMARK(BM_broker_recent_fills)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_risk_equity_snapshot(benchmark::State& state) {
  per_call(state, [] { return risk_equity_snapshot(); });
}
BENCHMARK(BM_risk_equity_snapshot)->Unit(benchmark::kMicrosecond);

void BM_equity_history(benchmark::State& state) {
  const auto days = static_cast<std::uint32_t>(state.range(0));
  per_call(state, [&] { return equity_history(days, std::string("binance")); });
}
BENCHMARK(BM_equity_history)->Arg(1)->Arg(30)->Unit(benchmark::kMicrosecond);

// What every read pays first: open and migrate a current file.
void BM_open_state_db_migrated(benchmark::State& state) {
  per_call(state, [] { return open_state_db_migrated(); });
}
BENCHMARK(BM_open_state_db_migrated)->Unit(benchmark::kMicrosecond);

}  // namespace
