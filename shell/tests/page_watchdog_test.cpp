#include "platform/page_watchdog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orbeline;
using namespace std::chrono_literals;

namespace {

using Step = PageWatchdog::Step;

// A run of the window's loop: the times (ms from the start) at which the timer fired, and those at
// which the page's answer reached the loop.
struct LoopRun {
  const char* name;
  std::vector<int> ticks;
  std::vector<int> answers;
  int hung_at;  // the tick that declares the page hung, -1 for none
};

int first_hang(const LoopRun& run) {
  PageWatchdog dog(2000ms, 10s);
  const auto start = PageWatchdog::Clock::time_point{} + 1h;
  std::size_t next_answer = 0;
  for (int t : run.ticks) {
    while (next_answer < run.answers.size() && run.answers[next_answer] <= t) {
      if (dog.waiting_for_answer()) dog.answered();
      ++next_answer;
    }
    if (dog.tick(start + std::chrono::milliseconds(t)) == Step::hung) return t;
  }
  return -1;
}

std::vector<int> every(int from, int step, int until) {
  std::vector<int> out;
  for (int t = from; t <= until; t += step) out.push_back(t);
  return out;
}

}  // namespace

TEST(PageWatchdog, TellsAStalledLoopFromAHungPage) {
  // The shell's loop held for 12 s right after a ping; the page's answer waited behind the stall.
  LoopRun stalled{"stalled loop", {0, 12000, 14000, 16000, 18000}, {12001}, -1};
  // Thirty store writes of 2.5 s each held the loop one after another: every tick is half a second
  // late, the answer arrives only after the last write, 75 s on.
  std::vector<int> busy = every(0, 2500, 75000);
  for (int t : every(77000, 2000, 90000)) busy.push_back(t);
  std::vector<int> answers{75001};
  for (int t : every(77100, 2000, 90000)) answers.push_back(t);  // on time again afterwards
  LoopRun queued{"loop busy with queued work", busy, answers, -1};
  // The page never answers while the loop runs on time: hung once more than 10 s have passed.
  LoopRun hung{"page never answers", every(0, 2000, 30000), {}, 12000};
  // A stall first, then silence with the loop on time: counted from the end of the stall.
  std::vector<int> after_stall{0, 12000};
  for (int t : every(14000, 2000, 40000)) after_stall.push_back(t);
  LoopRun silent_after_stall{"silent after a stall", after_stall, {}, 24000};
  // A page that answers every ping is never hung, however slowly within the limit.
  LoopRun healthy{"answers each ping", every(0, 2000, 60000), every(1900, 2000, 60000), -1};
  // A loop late on every tick for good (a machine overloaded for minutes) and a page that never
  // answers: each late tick excuses the silence, but not for longer than ten times the limit.
  LoopRun late_for_good{"never answers under a loop late on every tick", every(0, 2500, 300000), {}, 102500};

  for (const LoopRun& run : {stalled, queued, hung, silent_after_stall, healthy, late_for_good}) {
    EXPECT_EQ(first_hang(run), run.hung_at) << run.name;
  }
}

TEST(PageWatchdog, PingsAgainOnceAnsweredAndForgetsOnReset) {
  PageWatchdog dog(2000ms, 10s);
  const auto t0 = PageWatchdog::Clock::time_point{} + 1h;
  EXPECT_EQ(dog.tick(t0), Step::ping);
  EXPECT_EQ(dog.tick(t0 + 2s), Step::wait);
  dog.answered();
  EXPECT_EQ(dog.tick(t0 + 4s), Step::ping);
  dog.reset();  // a new page: the old ping is owed by nobody
  EXPECT_FALSE(dog.waiting_for_answer());
  EXPECT_EQ(dog.tick(t0 + 60s), Step::ping);
  for (auto t = t0 + 62s; t <= t0 + 70s; t += 2s) EXPECT_EQ(dog.tick(t), Step::wait);
  EXPECT_EQ(dog.tick(t0 + 72s), Step::hung);
}
