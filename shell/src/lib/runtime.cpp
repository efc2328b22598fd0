#include "lib/runtime.hpp"

#include <pthread.h>

#include <algorithm>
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
  asio::thread_pool store{1};  // one thread: the page's store commands keep their order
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

struct StoreScopeSlot {
  std::mutex mutex;
  std::shared_ptr<const StoreScope> scope;
};
// Never destroyed, like the runtime.
StoreScopeSlot& store_scope_slot() {
  static auto* slot = new StoreScopeSlot();
  return *slot;
}

}  // namespace

void set_store_scope(StoreScope scope) {
  auto next = std::make_shared<const StoreScope>(std::move(scope));
  std::lock_guard lock(store_scope_slot().mutex);
  store_scope_slot().scope = std::move(next);
}

void spawn_store(std::move_only_function<void()> work) {
  std::shared_ptr<const StoreScope> scope;
  {
    std::lock_guard lock(store_scope_slot().mutex);
    scope = store_scope_slot().scope;
  }
  std::shared_ptr<void> captured;
  if (scope && scope->capture) run_guarded([&] { captured = scope->capture(); });
  asio::post(rt().store, [work = std::move(work), scope, captured]() mutable {
    t_store_thread = true;
    if (scope && scope->enter) run_guarded([&] { scope->enter(captured); });
    run_guarded([&] { work(); });
    if (scope && scope->leave) run_guarded([&] { scope->leave(); });
  });
}

bool on_store_thread() noexcept { return t_store_thread; }

}  // namespace orbeline
