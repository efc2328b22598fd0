// The window's loop during the two largest store calls the page makes: 20,000 memories synced
// (`sync_memories_to_local`) and 44,000 listed (`list_all_memories`). The bench thread stands in for
// the loop: it hands the page's message text to the bridge, then runs whatever is posted back to it
// (the reply's hop), timing each piece of work it runs. The counter `stall_ms` is the longest such
// piece within one call; `call_ms` is the whole call, message to reply.
//
// "as_table" runs the command table as it stands; "on_loop" runs the same bodies, arguments and
// bridge reading as main-thread commands, as the table had them before store work left the loop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/profiles.hpp"
#include "lib/bridge.hpp"
#include "lib/command.hpp"
#include "platform/home.hpp"
#include "quietly.hpp"
#include "store/memories.hpp"
#include "store/state_db.hpp"

namespace {

using namespace orbeline;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kListed = 44'000;
constexpr int kSynced = 20'000;
constexpr const char* kKey = "bench-invoke-key";

constexpr std::array kOnLoop = {
    command<"list_all_memories", ExecMode::main_thread, &list_all_memories, Arg<"category", arg::OptText>,
            Arg<"limit", arg::OptUnsigned32>, Arg<"exchange", arg::OptText>, Arg<"accountId", arg::OptText>,
            Arg<"after", arg::OptRecord<MemoryCursorArg>>>,
    command<"sync_memories_to_local", ExecMode::main_thread, &sync_memories_to_local,
            Arg<"memories", arg::Record<CloudMemoriesArg>>>,
};
const auto kOnLoopRegistry = make_registry(kOnLoop);

std::string memory_text(int i) {
  return "Prefers limit orders on BTC and ETH during the Asian session; keeps leverage under 3x. Note " +
         std::to_string(i);
}

// A home with a state.db of kListed memories, built once per run and removed at exit.
struct Fixture {
  fs::path dir;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "orbeline-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    override_home_dirs_for_tests(HomeDirs{dir / "home", dir / "data"});
    clear_active_profile();
    fs::create_directories(dir / "home" / ".orbeline");
    auto db = bench::quietly([] { return open_state_db_migrated(); });
    if (!db) std::exit(1);
    (void)sql::exec(db->get(), kCreateMemories);
    // A migrated file has its own declaration: the columns the commands add when they first run.
    for (const char* column : {"exchange", "account_id", "cloud_id"})
      (void)sql::exec(db->get(), (std::string("ALTER TABLE memories ADD COLUMN ") + column + " TEXT").c_str());
    (void)sql::exec(db->get(), "BEGIN;");
    auto insert = sql::prepare(db->get(), "INSERT INTO memories (category, content, created_at_ms, exchange) "
                                          "VALUES ('insight', ?1, ?2, 'binance')");
    if (!insert) {
      std::fprintf(stderr, "fixture: %s\n", insert.error().c_str());
      std::exit(1);
    }
    for (int i = 0; i < kListed; ++i) {
      sqlite3_reset(insert->get());
      (void)sql::bind_all(insert->get(), std::string_view(memory_text(i)), std::int64_t{1'700'000'000'000} + i);
      (void)sql::execute(insert->get());
    }
    (void)sql::exec(db->get(), "COMMIT;");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The loop: work posted to it waits here until the bench thread runs it.
struct Loop {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> work;
  Loop() {
    set_main_thread_poster([this](std::function<void()> w) {
      {
        std::lock_guard lock(mutex);
        work.push_back(std::move(w));
      }
      ready.notify_all();
    });
  }
  ~Loop() { set_main_thread_poster(nullptr); }

  // Runs `first` and then posted work until `done`; the longest piece, in milliseconds.
  template <class First, class Done>
  double run(First first, Done done) {
    auto start = Clock::now();
    first();
    double longest = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    while (!done()) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !work.empty(); });
        next = std::move(work.front());
        work.pop_front();
      }
      start = Clock::now();
      next();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return longest;
  }
};

std::string message(const char* command, const nlohmann::json& payload) {
  return nlohmann::json{{"key", kKey}, {"command", command}, {"payload", payload}}.dump();
}

std::string list_message() { return message("list_all_memories", {{"limit", kListed}}); }

std::string sync_message() {
  nlohmann::json memories = nlohmann::json::array();
  for (int i = 0; i < kSynced; ++i) {
    memories.push_back({{"id", 1'000'000 + i},
                        {"content", memory_text(i)},
                        {"category", "insight"},
                        {"created_at_ms", std::int64_t{1'700'000'000'000} + i},
                        {"exchange", "binance"},
                        {"account_id", nullptr}});
  }
  return message("sync_memories_to_local", {{"memories", memories}});
}

// The bridge as the window runs it, with the table as it stands or with the bodies on the loop.
void deliver(const std::string& text, bool on_loop, std::function<void(std::string)> sink) {
  if (!on_loop) {
    BridgeEnv env;
    env.invoke_key = kKey;
    handle_bridge_message(env, text, true, std::move(sink));
    return;
  }
  auto msg = read_bridge_message(text);
  Request req{(*msg)["command"].get<std::string>(), message_payload(*msg),
              Reply([sink = std::move(sink)](bool ok, std::string json) { sink(reply_envelope(ok, json)); })};
  dispatch_in(kOnLoopRegistry.view(), req, {});
}

void stall(benchmark::State& state, const std::string& text, bool on_loop, const char* undo) {
  fixture();
  Loop loop;
  double longest = 0, total = 0;
  int calls = 0;
  for (auto _ : state) {
    bool answered = false, ok = false;
    auto start = Clock::now();
    const double s = loop.run([&] { deliver(text, on_loop, [&](std::string envelope) {
                                answered = true;
                                ok = envelope.starts_with(R"({"ok":true)");
                              }); },
                              [&] { return answered; });
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("the command failed");
      break;
    }
    longest = std::max(longest, s);
    ++calls;
    state.PauseTiming();
    if (undo) {
      auto db = open_state_db();
      (void)sql::exec(db->get(), undo);
    }
    state.ResumeTiming();
  }
  state.counters["stall_ms"] = longest;
  state.counters["call_ms"] = calls ? total / calls : 0;
}

const char* kUndoSync = "DELETE FROM memories WHERE id >= 1000000;";

void BM_List44k_OnLoop(benchmark::State& s) { stall(s, list_message(), true, nullptr); }
void BM_List44k_AsTable(benchmark::State& s) { stall(s, list_message(), false, nullptr); }
void BM_Sync20k_OnLoop(benchmark::State& s) { stall(s, sync_message(), true, kUndoSync); }
void BM_Sync20k_AsTable(benchmark::State& s) { stall(s, sync_message(), false, kUndoSync); }

BENCHMARK(BM_List44k_OnLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_List44k_AsTable)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sync20k_OnLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sync20k_AsTable)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
