// The cloud sync's database work on a large state.db: the push's snapshot with 100,000 fills and
// the cursor near the end, and the merge of a pulled document with 10,000 fills, 2,000 theses and
// 2,000 memories into a file that has none of them (every item inserted) and into one that has
// them all (every item found). Counters: rows per second and the median time per call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/profiles.hpp"
#include "per_call.hpp"
#include "platform/home.hpp"
#include "store/state_db.hpp"
#include "sync/reconcile.hpp"
#include "sync/snapshot.hpp"

namespace {

using namespace orbeline;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kFills = 100'000;
constexpr int kPulledFills = 10'000;
constexpr int kPulledTheses = 2'000;
constexpr int kPulledMemories = 2'000;
constexpr std::int64_t kFirstMs = 1'700'000'000'000;

void check(const std::expected<void, std::string>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
    std::exit(1);
  }
}

// A migrated state.db in a temporary data root (no session): `fills` fills, one per millisecond.
struct Store {
  fs::path dir;
  fs::path root() const { return dir / "home" / ".orbeline"; }

  explicit Store(int fills) {
    std::string tmpl = (fs::temp_directory_path() / "orbeline-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    override_home_dirs_for_tests(HomeDirs{dir / "home", dir / "data"});
    clear_active_profile();
    fs::create_directories(root());
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    auto db = open_state_db_migrated();
    ::dup2(saved, STDERR_FILENO);
    ::close(null);
    ::close(saved);
    if (!db) std::exit(1);
    check(sql::exec(db->get(), ("BEGIN; WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " +
                                std::to_string(fills) +
                                ") INSERT INTO fills (exchange, symbol, side, qty, price, fee_usd, timestamp_ms) "
                                "SELECT 'paper', 'BTC', 'buy', 0.01, 60000, 0.1, " +
                                std::to_string(kFirstMs) + " + i FROM k; COMMIT;")
                                   .c_str()),
          "fills");
    std::printf("plan:");
    auto plan = sql::prepare(db->get(),
                             "EXPLAIN QUERY PLAN SELECT id FROM fills WHERE (timestamp_ms > 1 OR (timestamp_ms = 1 AND "
                             "id > 1)) ORDER BY timestamp_ms ASC, id ASC LIMIT 100");
    while (plan && sqlite3_step(plan->get()) == SQLITE_ROW)
      std::printf(" [%s]", reinterpret_cast<const char*>(sqlite3_column_text(plan->get(), 3)));
    std::printf("\n");
  }
  ~Store() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    override_home_dirs_for_tests(std::nullopt);
  }
};

json pulled_document() {
  json fills = json::array(), theses = json::array(), memories = json::array();
  for (int i = 0; i < kPulledFills; ++i)
    fills.push_back({{"id", 1'000'000 + i}, {"exchange", "phone"}, {"symbol", "ETH"}, {"side", i % 2 ? "buy" : "sell"},
                     {"qty", 0.5}, {"price", 3000.0 + i}, {"fee_usd", 0.2}, {"timestamp_ms", kFirstMs + 500'000 + i}});
  for (int i = 0; i < kPulledTheses; ++i)
    theses.push_back({{"cloud_id", "thesis-" + std::to_string(i)}, {"symbol", "ETH"}, {"side", "buy"},
                      {"rationale", "momentum"}, {"created_at_ms", kFirstMs + i},
                      {"fill_timestamp_ms", kFirstMs + 500'000 + i * 5}, {"fill_symbol", "ETH"}});
  for (int i = 0; i < kPulledMemories; ++i)
    memories.push_back({{"cloud_id", "memory-" + std::to_string(i)}, {"content", "note " + std::to_string(i)},
                        {"created_at_ms", kFirstMs + i}});
  return {{"account", {{"balance_amount", 9000.0}}}, {"fills", fills}, {"theses", theses}, {"memories", memories},
          {"version", 3}};
}

void BM_ReadLocalStateNearTheEnd(benchmark::State& state) {
  static Store store(kFills);
  const FillCursor cursor{kFirstMs + kFills - 51, kFills - 50};  // 50 fills left
  std::size_t rows = 0;
  bench::per_call(state, [&] {
    auto local = read_local_state(store.root(), cursor);
    if (local) rows += local->fills.size();
    return local;
  });
  state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLocalStateNearTheEnd)->Unit(benchmark::kMillisecond);

// A fresh copy of the empty-of-pulled-rows file for every call; copying is not timed.
void BM_ReconcileInsertingEverything(benchmark::State& state) {
  static Store store(1000);
  static const json doc = pulled_document();
  const fs::path base = store.dir / "base";
  fs::create_directories(base);
  fs::copy_file(store.root() / "state.db", base / "state.db", fs::copy_options::overwrite_existing);
  std::size_t rows = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(store.root() / "state.db-wal");
    fs::remove(store.root() / "state.db-shm");
    fs::copy_file(base / "state.db", store.root() / "state.db", fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    auto version = reconcile_pulled_state(store.root(), doc);
    if (!version) {
      state.SkipWithError(version.error().c_str());
      break;
    }
    rows += kPulledFills + kPulledTheses + kPulledMemories;
  }
  state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReconcileInsertingEverything)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReconcileFindingEverything(benchmark::State& state) {
  static Store store(1000);
  static const json doc = pulled_document();
  if (auto first = reconcile_pulled_state(store.root(), doc); !first) check(std::unexpected(first.error()), "first merge");
  std::size_t rows = 0;
  bench::per_call(state, [&] {
    auto version = reconcile_pulled_state(store.root(), doc);
    rows += kPulledFills + kPulledTheses + kPulledMemories;
    return version;
  });
  state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReconcileFindingEverything)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
