#pragma once
// Stands in for the GTK main loop: installs a main-thread poster that queues work, which the test
// thread runs when it drains the queue.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/dispatch.hpp"

namespace orbeline::testing {

class MainQueue {
 public:
  MainQueue() : state_(std::make_shared<State>()) {
    set_main_thread_poster([state = state_](std::function<void()> work) {
      {
        std::lock_guard lock(state->mutex);
        state->work.push_back(std::move(work));
      }
      state->ready.notify_all();
    });
  }
  ~MainQueue() { set_main_thread_poster(nullptr); }
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Runs queued work on this thread until `done()` holds; false when it did not within `limit`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> next;
      {
        std::unique_lock lock(state_->mutex);
        if (!state_->ready.wait_until(lock, deadline, [&] { return !state_->work.empty(); })) return done();
        next = std::move(state_->work.front());
        state_->work.pop_front();
      }
      next();
    }
    return true;
  }

  std::size_t pending() {
    std::lock_guard lock(state_->mutex);
    return state_->work.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> work;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orbeline::testing
