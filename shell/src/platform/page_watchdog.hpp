#pragma once
// When the page counts as hung. The window's loop asks the page for a sign of life on a timer and
// hears the answer on that same loop, so a loop held up by the shell's own work hears nothing
// either: a tick that arrives late says the loop was stalled, and the wait starts over from the
// first moment the loop could deliver the ping and its answer again. Only a page that stays silent
// while the loop runs on time is hung, or one silent for longer than kLongestWaitFactor limits since
// its ping, however late the loop runs: a loop that is late on every tick would otherwise excuse a
// truly hung page for good.
#include <chrono>
#include <optional>

namespace orbeline {

class PageWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step { wait, ping, hung };
  static constexpr int kLongestWaitFactor = 10;

  PageWatchdog(std::chrono::milliseconds interval, std::chrono::milliseconds hung_after) noexcept
      : interval_(interval), hung_after_(hung_after) {}

  // One tick of the timer: send a ping, wait for its answer, or give the page up.
  Step tick(Clock::time_point now) noexcept;
  // The page answered a ping.
  void answered() noexcept { pending_ = false; }
  // A new page (or none yet): nothing is owed.
  void reset() noexcept {
    pending_ = false;
    last_tick_.reset();
  }
  bool waiting_for_answer() const noexcept { return pending_; }

  // A tick later than its interval by more than this means the loop itself was held up.
  std::chrono::milliseconds late_after() const noexcept { return interval_ / 5; }

 private:
  std::chrono::milliseconds interval_;
  std::chrono::milliseconds hung_after_;
  std::optional<Clock::time_point> last_tick_;
  Clock::time_point waiting_since_{};
  Clock::time_point pinged_at_{};
  bool pending_ = false;
};

}  // namespace orbeline
