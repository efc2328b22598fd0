#pragma once
// Whether the user is active in the window, as the front end judges it. Not persisted; starts false,
// so the backend hears "not active" until the page first reports.
#include <atomic>

namespace orbeline {

// Stored by set_client_active on the main thread, loaded by backend requests on runtime threads;
// nothing is ordered with it (relaxed is enough).
extern std::atomic<bool> CLIENT_ACTIVE;
static_assert(std::atomic<bool>::is_always_lock_free);

// Body of the command of the same name.
void set_client_active(bool active) noexcept;

}  // namespace orbeline
