#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Ten of the page's polls hang on a slow backend, more than their share has threads: the UI action
// poller's work and cloud sync's still run at once.
TEST(Runtime, ThePollerAndSyncRunWhilePollsHang) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  constexpr int kPolls = 10;
  for (int i = 0; i < kPolls; ++i) {
    spawn_background([released, &finished] {
      released.wait();
      ++finished;
    });
  }
  std::promise<int> poller, sync;
  spawn_ui_actions([&] { poller.set_value(finished.load()); });
  spawn_sync([&] { sync.set_value(finished.load()); });
  auto poller_ran = poller.get_future();
  auto sync_ran = sync.get_future();
  // The bound only ends a starved run.
  const bool both = poller_ran.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                    sync_ran.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(both);
  EXPECT_EQ(poller_ran.get(), 0);
  EXPECT_EQ(sync_ran.get(), 0);
  while (finished.load() < kPolls) std::this_thread::yield();
}

// Store work runs on one thread other than the caller's, in the order it was handed in.
TEST(Runtime, StoreWorkKeepsItsOrder) {
  std::mutex m;
  std::vector<int> order;
  std::promise<void> done;
  std::thread::id store_thread;
  for (int i = 0; i < 50; ++i) {
    spawn_store([&, i] {
      std::lock_guard lock(m);
      if (i == 0) store_thread = std::this_thread::get_id();
      EXPECT_EQ(std::this_thread::get_id(), store_thread);
      EXPECT_TRUE(on_store_thread());
      order.push_back(i);
      if (i == 49) done.set_value();
    });
  }
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(on_store_thread());
  std::lock_guard lock(m);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}
