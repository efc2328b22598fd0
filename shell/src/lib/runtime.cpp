#include "lib/runtime.hpp"

#include <pthread.h>

#include <algorithm>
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

}  // namespace orbeline
