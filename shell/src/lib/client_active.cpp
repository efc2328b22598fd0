/*
 * Defines the process-wide activity flag and its relaxed setter.
 */
#include "lib/client_active.hpp"

namespace orbeline {

std::atomic<bool> CLIENT_ACTIVE{false};

void set_client_active(bool active) noexcept { CLIENT_ACTIVE.store(active, std::memory_order_relaxed); }

}  // namespace orbeline
