#include "lib/runtime.hpp"

#include <gtest/gtest.h>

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
