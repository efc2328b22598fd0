#pragma once
#include <cstddef>
#include <functional>

namespace orbeline {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

enum class BigStackResult { Ok, Panicked };

// Runs `body` on a new named thread with an 8 MiB stack and waits for it. A panic inside is logged
// on that thread. Panics ("unable to create thread with 8MiB stack") when the thread cannot start.
BigStackResult run_on_big_stack(const char* thread_name, const std::function<void()>& body);

}  // namespace orbeline
