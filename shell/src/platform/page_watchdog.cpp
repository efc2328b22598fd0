#include "platform/page_watchdog.hpp"

namespace orbeline {

PageWatchdog::Step PageWatchdog::tick(Clock::time_point now) noexcept {
  const bool late = last_tick_ && now - *last_tick_ > interval_ + late_after();
  last_tick_ = now;
  if (!pending_) {
    pending_ = true;
    waiting_since_ = now;
    pinged_at_ = now;
    return Step::ping;
  }
  if (now - pinged_at_ > hung_after_ * kLongestWaitFactor) return Step::hung;
  // The answer may be sitting behind the stall: count from now, when the loop runs again.
  if (late) {
    waiting_since_ = now;
    return Step::wait;
  }
  return now - waiting_since_ > hung_after_ ? Step::hung : Step::wait;
}

}  // namespace orbeline
