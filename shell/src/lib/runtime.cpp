#include "lib/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "lib/panic.hpp"

namespace orbeline {
namespace {

struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running = asio::make_work_guard(io);
  asio::thread_pool blocking{kBlockingThreads};
  asio::thread_pool background{kBackgroundThreads};
  asio::thread_pool ui_actions{kUiActionThreads};
  asio::thread_pool sync{kSyncThreads};
  asio::thread_pool store{1};  // one thread: the page's store writes keep their order
  asio::thread_pool store_reads{kStoreReadThreads};
  std::vector<std::thread> threads;

  Runtime() {
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), kMinRuntimeThreads, kMaxRuntimeThreads);
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] {
        pthread_setname_np(pthread_self(), "orbeline-rt");
        // Handlers are guarded; this only keeps the thread serving if one still throws.
        for (;;) {
          if (run_guarded([this] { io.run(); })) break;
        }
      });
    }
  }
};

// Never destroyed: worker threads may still be running while static destructors run at exit.
Runtime& rt() {
  static Runtime* instance = new Runtime();
  return *instance;
}

}  // namespace

asio::io_context& runtime() { return rt().io; }
asio::thread_pool& blocking_pool() { return rt().blocking; }

void spawn(std::move_only_function<void()> task) {
  asio::post(rt().io, [task = std::move(task)]() mutable { run_guarded([&] { task(); }); });
}

void spawn_blocking(std::move_only_function<void()> work) {
  asio::post(rt().blocking, [work = std::move(work)]() mutable { run_guarded([&] { work(); }); });
}

void spawn_background(std::move_only_function<void()> work) {
  asio::post(rt().background, [work = std::move(work)]() mutable { run_guarded([&] { work(); }); });
}

void spawn_ui_actions(std::move_only_function<void()> work) {
  asio::post(rt().ui_actions, [work = std::move(work)]() mutable { run_guarded([&] { work(); }); });
}

void spawn_sync(std::move_only_function<void()> work) {
  asio::post(rt().sync, [work = std::move(work)]() mutable { run_guarded([&] { work(); }); });
}

namespace {

thread_local bool t_store_thread = false;
thread_local bool t_store_writer = false;

struct StoreScopeSlot {
  std::mutex mutex;
  std::shared_ptr<const StoreScope> scope;
};
// Never destroyed, like the runtime.
StoreScopeSlot& store_scope_slot() {
  static auto* slot = new StoreScopeSlot();
  return *slot;
}

// The job with the scope of the moment it is handed in, entered and left around it on its thread.
std::move_only_function<void()> scoped(std::move_only_function<void()> work) {
  std::shared_ptr<const StoreScope> scope;
  {
    std::lock_guard lock(store_scope_slot().mutex);
    scope = store_scope_slot().scope;
  }
  std::shared_ptr<void> captured;
  if (scope && scope->capture) run_guarded([&] { captured = scope->capture(); });
  return [work = std::move(work), scope, captured]() mutable {
    if (scope && scope->enter) run_guarded([&] { scope->enter(captured); });
    run_guarded([&] { work(); });
    if (scope && scope->leave) run_guarded([&] { scope->leave(); });
  };
}

// Per topic: how many writes were handed in and how many have finished (they finish in the order
// they were handed in, on the one writing thread), and the reads waiting for a count of them.
struct TopicWrites {
  std::uint64_t handed = 0;
  std::uint64_t finished = 0;
  std::vector<std::pair<std::uint64_t, std::move_only_function<void()>>> waiting;
};
struct StoreOrder {
  std::mutex mutex;
  std::map<std::string, TopicWrites, std::less<>> topics;
};
StoreOrder& store_order() {
  static auto* order = new StoreOrder();
  return *order;
}

void post_read(std::move_only_function<void()> job) {
  asio::post(rt().store_reads, [job = std::move(job)]() mutable {
    t_store_thread = true;
    job();
  });
}

void write_finished(const std::string& topic, std::uint64_t number) {
  std::vector<std::move_only_function<void()>> ready;
  {
    std::lock_guard lock(store_order().mutex);
    TopicWrites& t = store_order().topics[topic];
    t.finished = number;
    auto first_waiting = std::stable_partition(t.waiting.begin(), t.waiting.end(),
                                               [&](const auto& w) { return w.first <= number; });
    for (auto it = t.waiting.begin(); it != first_waiting; ++it) ready.push_back(std::move(it->second));
    t.waiting.erase(t.waiting.begin(), first_waiting);
  }
  for (auto& job : ready) post_read(std::move(job));
}

}  // namespace

void set_store_scope(StoreScope scope) {
  auto next = std::make_shared<const StoreScope>(std::move(scope));
  std::lock_guard lock(store_scope_slot().mutex);
  store_scope_slot().scope = std::move(next);
}

void spawn_store(std::move_only_function<void()> work) { spawn_store_write({}, std::move(work)); }

void spawn_store_write(std::string_view topic, std::move_only_function<void()> work) {
  auto job = scoped(std::move(work));
  // Numbered and posted under one lock, so the numbers finish in the order they were given.
  std::lock_guard lock(store_order().mutex);
  std::uint64_t number = 0;
  if (!topic.empty()) number = ++store_order().topics[std::string(topic)].handed;
  asio::post(rt().store, [job = std::move(job), topic = std::string(topic), number]() mutable {
    t_store_thread = true;
    t_store_writer = true;
    job();
    if (number != 0) write_finished(topic, number);
  });
}

void spawn_store_read(std::string_view topic, std::move_only_function<void()> work) {
  auto job = scoped(std::move(work));
  {
    std::lock_guard lock(store_order().mutex);
    auto found = store_order().topics.find(topic);
    if (found != store_order().topics.end() && found->second.finished < found->second.handed) {
      found->second.waiting.emplace_back(found->second.handed, std::move(job));
      return;
    }
  }
  post_read(std::move(job));
}

bool on_store_thread() noexcept { return t_store_thread; }
bool on_store_writer() noexcept { return t_store_writer; }

}  // namespace orbeline
