#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

using namespace orbeline;

TEST(Runtime, AThrowingTaskDoesNotStopTheRuntime) {
  for (auto* start : {&spawn, &spawn_blocking}) {
    start([] { throw std::runtime_error("task failed"); });
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    start([&ran] { ran.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(id.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(id.get(), std::this_thread::get_id());
  }
}

// Background work hanging on a slow peer, more of it than both pools have threads: a command's
// blocking work still runs, while every background job is still waiting.
TEST(Runtime, CommandsRunWhileTheBackgroundShareIsFullyTaken) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  for (unsigned i = 0; i < kBlockingThreads + kBackgroundThreads; ++i) {
    spawn_background([released, &finished] {
      released.wait();
      ++finished;
    });
  }
  std::promise<int> ran;
  spawn_blocking([&] { ran.set_value(finished.load()); });
  auto answer = ran.get_future();
  // The bound only ends a starved run; the command runs at once otherwise.
  const bool answered = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer.get(), 0);
  while (finished.load() < static_cast<int>(kBlockingThreads + kBackgroundThreads)) std::this_thread::yield();
}
