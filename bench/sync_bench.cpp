// The cloud sync's database work on a large state.db: the push's snapshot with 100,000 fills and
// the cursor near the end; the merge of a pulled document with 10,000 fills, 2,000 theses and
// 2,000 memories into a file that has none of them (every item inserted) and into one that has
// them all (every item found); a pull of 100,000 fills the file already has, with another writer
// beside it; and sync_memories_to_local with 20,000 memories. Counters: rows per second, the
// median time per call, and the longest wait of the other writer for the write lock.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/profiles.hpp"
#include "per_call.hpp"
#include "platform/home.hpp"
#include "store/memories.hpp"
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
  // Keeps the file as it is now, and puts that copy back (WAL files removed) for the next call.
  void keep_as_base() const {
    fs::create_directories(dir / "base");
    fs::copy_file(root() / "state.db", dir / "base" / "state.db", fs::copy_options::overwrite_existing);
  }
  void restore_base() const {
    fs::remove(root() / "state.db-wal");
    fs::remove(root() / "state.db-shm");
    fs::copy_file(dir / "base" / "state.db", root() / "state.db", fs::copy_options::overwrite_existing);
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
  store.keep_as_base();
  std::size_t rows = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    store.restore_base();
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

// The same 100,000 fills pulled back into the file that holds them, while another connection
// writes one row at a time with the program's busy timeout: its longest wait for the lock is what
// the tool servers would see.
void BM_PullOfAHundredThousandPresentFills(benchmark::State& state) {
  static Store store(kFills);
  static const json doc = [] {
    json fills = json::array();
    for (int i = 0; i < kFills; ++i)
      fills.push_back({{"id", i + 1}, {"exchange", "paper"}, {"symbol", "BTC"}, {"side", "buy"}, {"qty", 0.01},
                       {"price", 60000.0}, {"fee_usd", 0.1}, {"timestamp_ms", kFirstMs + i}});
    return json{{"fills", std::move(fills)}, {"version", 1}};
  }();
  double longest_wait_ms = 0;
  std::size_t writes = 0, refused = 0;
  for (auto _ : state) {
    std::atomic<bool> merging{true};
    std::thread other([&] {
      auto db = sql::open(store.root() / "state.db", kStateDbOpenFlags);
      if (!db) return;
      sqlite3_busy_timeout(db->get(), kStateDbBusyTimeoutMs);
      (void)sql::exec(db->get(), "CREATE TABLE IF NOT EXISTS other_writes (n INTEGER)");
      while (merging) {
        const auto start = std::chrono::steady_clock::now();
        if (!sql::exec(db->get(), "INSERT INTO other_writes (n) VALUES (1)")) ++refused;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        longest_wait_ms = std::max(longest_wait_ms, ms);
        ++writes;
      }
    });
    auto version = reconcile_pulled_state(store.root(), doc);
    merging = false;
    other.join();
    if (!version) {
      state.SkipWithError(version.error().c_str());
      break;
    }
  }
  state.counters["rows_per_s"] = benchmark::Counter(double(kFills) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["writer_longest_wait_ms"] = longest_wait_ms;
  state.counters["writer_refused"] = double(refused);
  state.counters["writer_writes"] = double(writes);
}
BENCHMARK(BM_PullOfAHundredThousandPresentFills)->Unit(benchmark::kMillisecond)->Iterations(3);

// sync_memories_to_local with 20,000 memories new to a migrated file (a fresh copy per call, not
// timed): the command runs on the main thread.
void BM_SyncTwentyThousandMemories(benchmark::State& state) {
  constexpr int kMemories = 20'000;
  static Store store(0);
  store.keep_as_base();
  std::vector<CloudMemory> memories;
  for (int i = 1; i <= kMemories; ++i)
    memories.push_back(CloudMemory{i, "note " + std::to_string(i), "insight", kFirstMs + i, "okx", std::nullopt});
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    store.restore_base();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto synced = sync_memories_to_local(memories);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!synced || *synced != kMemories) {
      state.SkipWithError(synced ? "not every memory inserted" : synced.error().c_str());
      break;
    }
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["rows_per_s"] = benchmark::Counter(double(kMemories) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyncTwentyThousandMemories)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
