// The live account commands under polling. Latency of a cache-served live_exchange_account and of
// live_recent_trades with 100,000 fills in state.db (it reads the fills' symbols on every call, then
// answers from its slot); and the backend requests that four pollers per command cause over 60 s of
// the caches' clock, which the benchmark moves by hand (no waiting). The backend is an in-process
// HTTP peer on loopback; the session and state.db live in a temporary home.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "auth/profiles.hpp"
#include "auth/session_store.hpp"
#include "auth/sign_in.hpp"
#include "exchanges/live_cache.hpp"
#include "exchanges/live_commands.hpp"
#include "per_call.hpp"
#include "quietly.hpp"
#include "platform/home.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"
#include "support/http_peer.hpp"

namespace {

using namespace orbeline;
namespace fs = std::filesystem;

// Measures the live account commands against a local backend and a clock moved by hand. One
// Fixture, built on first use and shared by the benchmarks, prepares the home, the session, the
// fills and a handler that counts requests by path. Each benchmark first drops the cached account
// data, so nothing fetched by an earlier one answers for it. The clock stands still except in the
// polling benchmark, so cached data does not age during the latency loops.
constexpr int kFills = 100'000;

std::atomic<std::int64_t> g_clock_ms{1'000'000};
LiveClock::time_point manual_now() { return LiveClock::time_point(std::chrono::milliseconds(g_clock_ms.load())); }

// Ends the whole process instead of skipping one benchmark, so no figures are reported after a
// failed setup step or command.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
  }
}

// A signed-in home whose state.db holds 100,000 fills, and a backend answering every live path.
struct Fixture {
  fs::path dir;
  testing::HttpPeer backend;
  // Guards requests, which the backend's handler writes while the benchmark's own thread reads and
  // clears it.
  std::mutex mutex;
  std::map<std::string, int> requests;  // by path, query left out

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "orbeline-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    // Has to come before the session is saved and state.db is opened, so that both use the
    // temporary home.
    override_home_dirs_for_tests(HomeDirs{dir / "home", dir / "data"});
    fs::create_directories(dir / "home" / ".orbeline");
    clear_active_profile();
    override_live_clock_for_tests(&manual_now);
    // backend is a member and therefore built before this body runs, so its URL is already known
    // here.
    override_auth_config_for_tests(AuthConfig{"http://127.0.0.1:1", "client", backend.url(), "https://site.example"});
    const StoredSession session{"at-bench", "h.p.s", std::nullopt, unix_now() + 24 * 3600, "bench@example.com",
                                std::nullopt, std::nullopt, std::string("sub-bench")};
    check(bench::quietly([&] { return keyring_save(session).has_value(); }), "saving the session failed");
    backend.set_handler([this](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock covers only the count; the answer depends on nothing but the path and is built
        // outside it.
        std::lock_guard lock(mutex);
        ++requests[req.path];
      }
      res.set_content(answer_for(req.path), "application/json");
    });
    fill();
  }
  ~Fixture() {
    override_live_clock_for_tests(nullptr);
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would terminate the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Chooses the body by the end of the path, so the exchange's name does not matter:
  // /exchanges/binance/trades gets the trades body. A path that matches none of the three endings
  // gets the activity body.
  static std::string answer_for(const std::string& path) {
    if (path.ends_with("/account"))
      return R"({"ok":true,"can_trade":true,"total_usd":26000,"currency":"USDT","balances":[)"
             R"({"asset":"BTC","free":0.5,"usd_value":25000},{"asset":"USDT","free":1000,"usd_value":1000}],)"
             R"("positions":[{"symbol":"BTCUSDT","qty":0.5,"avg_price":48000}]})";
    if (path.ends_with("/open-orders")) return R"({"ok":true,"orders":[{"id":"o1","symbol":"BTCUSDT","qty":0.1}]})";
    if (path.ends_with("/trades")) return R"({"ok":true,"trades":[{"id":"t1","symbol":"BTCUSDT","qty":0.1}]})";
    return R"({"ok":true,"activity":[{"id":"a1","type":"deposit","amount":1000}]})";
  }

  // Inserts through one prepared statement inside one transaction, since parsing the SQL or
  // committing 100,000 times would slow the setup badly.
  void fill() {
    auto db = bench::quietly([] { return open_state_db_migrated(); });
    check(db.has_value(), "opening state.db failed");
    sqlite3* c = db->get();
    check(sql::exec(c, "BEGIN;").has_value(), "begin");
    // The fixed seed makes repeated runs of the same build insert the same rows.
    std::mt19937 rng(7);
    const char* exchanges[] = {"binance", "binanceusdm", "okx", "coinbase", "kraken"};
    auto insert = sql::prepare(c, "INSERT INTO fills (exchange, symbol, side, qty, price, timestamp_ms, paper_mode)"
                                  " VALUES (?1, ?2, 'buy', 1, 100, ?3, ?4)");
    check(insert.has_value(), "prepare");
    for (int i = 0; i < kFills; ++i) {
      sqlite3_stmt* s = insert->get();
      // SQLite refuses new bindings on a statement that has been stepped until it is reset; on the
      // first pass the reset has no effect.
      sqlite3_reset(s);
      const std::string symbol = "SYM" + std::to_string(rng() % 60) + "USDT";
      // 60 symbols on 5 exchanges give up to 300 pairs, with about 333 fills each. paper_mode is 1
      // for roughly nine rows in ten and 0 for the rest.
      check(sql::bind_all(s, std::string_view(exchanges[rng() % 5]), symbol, std::int64_t{i},
                          std::int64_t{rng() % 10 ? 1 : 0})
                .has_value(),
            "bind");
      check(sql::execute(s).has_value(), "insert");
    }
    check(sql::exec(c, "COMMIT;").has_value(), "commit");
  }

  // A path that was never requested gives 0, because the map's operator[] adds a zero entry for
  // it.
  int count(const std::string& path) {
    std::lock_guard lock(mutex);
    return requests[path];
  }
  void reset_counts() {
    std::lock_guard lock(mutex);
    requests.clear();
  }
};

// Built on the first call, so the 100,000 inserts happen once, and only if a benchmark that needs
// them runs.
Fixture& fixture() {
  static Fixture f;
  return f;
}

const std::optional<std::string> kNone;

void BM_live_exchange_account_cached(benchmark::State& state) {
  fixture();
  forget_live_account_data();
  // This untimed call fetches from the backend, so the timed ones find the summary cached.
  check(live_exchange_account("binance", false, kNone).has_value(), "first summary failed");
  bench::per_call(state, [] { return live_exchange_account("binance", false, kNone); });
}
BENCHMARK(BM_live_exchange_account_cached)->Unit(benchmark::kMicrosecond);

void BM_live_recent_trades_100k_fills(benchmark::State& state) {
  fixture();
  forget_live_account_data();
  const bool paper = state.range(0) != 0;
  // Uses the same arguments as the timed calls, so the slot it fills is the one they ask for.
  check(live_recent_trades("binance", 100, paper, kNone).has_value(), "first trades failed");
  bench::per_call(state, [&] { return live_recent_trades("binance", 100, paper, kNone); });
}
BENCHMARK(BM_live_recent_trades_100k_fills)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Four pollers per command, each at its own period (5 to 10 s, as the panels poll) and phase, over
// 60 s of clock time, taken in time order. Counters: backend requests per command.
void BM_requests_of_four_pollers_over_60s(benchmark::State& state) {
  auto& f = fixture();
  struct Command {
    const char* name;
    const char* path;
    std::function<bool()> call;
  };
  // "positions" must stay last, because the poll loop recognises it by the index kCommands - 1.
  const Command commands[] = {
      {"summary", "/exchanges/binance/account", [] { return live_exchange_account("binance", false, kNone).has_value(); }},
      {"open_orders", "/exchanges/binance/open-orders", [] { return live_open_orders("binance", false, kNone).has_value(); }},
      {"trades", "/exchanges/binance/trades", [] { return live_recent_trades("binance", 20, false, kNone).has_value(); }},
      {"activity", "/exchanges/binance/activity", [] { return live_activity("binance", 100, false, kNone).has_value(); }},
      {"positions", "/exchanges/binance/account", [] { return live_positions("binance", false, kNone).has_value(); }},
  };
  constexpr int kCommands = std::size(commands);
  // Poller p starts at phases_ms[p] and repeats every periods_ms[p]. Within 60 s the four make 12,
  // 10, 8 and 6 polls, so 36 per command and 180 in all.
  const std::int64_t periods_ms[] = {5000, 6500, 8000, 10000};
  const std::int64_t phases_ms[] = {0, 1300, 2700, 4100};
  std::map<std::string, int> counted;
  for (auto _ : state) {
    forget_live_account_data();
    f.reset_counts();
    const std::int64_t start = g_clock_ms.load();
    struct Poll {
      std::int64_t at;
      int command;
    };
    std::vector<Poll> polls;
    for (int c = 0; c < kCommands; ++c)
      for (int p = 0; p < 4; ++p)
        for (std::int64_t t = phases_ms[p]; t < 60'000; t += periods_ms[p]) polls.push_back({t, c});
    // Sorted so that the clock only moves forward. The commands share the same poll times, and the
    // stable sort keeps them in table order at each instant.
    std::stable_sort(polls.begin(), polls.end(), [](const Poll& a, const Poll& b) { return a.at < b.at; });
    int position_polls = 0;
    for (const Poll& poll : polls) {
      g_clock_ms = start + poll.at;
      check(commands[poll.command].call(), std::string(commands[poll.command].name) + " failed");
      position_polls += poll.command == kCommands - 1;
    }
    // Leaves the clock an hour after the start, well past the last poll, so it does not run
    // backwards for whatever comes next.
    g_clock_ms = start + 3'600'000;
    for (const auto& c : commands) counted[c.name] = f.count(c.path);
    // Positions share the summary's path and ask on every poll.
    counted["positions"] = position_polls;
    // The shared path's total covers both commands; with 36 position polls, a total of 40 would
    // leave 4 for the summary.
    counted["summary"] -= position_polls;
    counted["polls_per_command"] = static_cast<int>(polls.size()) / kCommands;
  }
  for (const auto& [name, n] : counted) state.counters[name] = n;
}
// One iteration is enough, since the counters hold request counts driven by the manual clock, not
// measured times.
BENCHMARK(BM_requests_of_four_pollers_over_60s)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
