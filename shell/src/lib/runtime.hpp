#pragma once
// The process's asynchronous runtime: an io_context on a few threads for tasks and timers, and a
// pool for blocking work (HTTP, files, databases, child processes). Started on first use and never
// stopped: tasks still running when the process exits simply end with it.
#include <functional>

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace orbeline {

inline constexpr unsigned kMinRuntimeThreads = 2;
inline constexpr unsigned kMaxRuntimeThreads = 4;
// Blocking work of overlapping commands runs side by side up to this many at once.
inline constexpr unsigned kBlockingThreads = 16;
// Background work (the page's repeated reads, the UI action poller, cloud sync) has a bounded
// share of its own: however long it waits on a slow peer, the user's commands still find the
// blocking pool free.
inline constexpr unsigned kBackgroundThreads = 8;

asio::io_context& runtime();
asio::thread_pool& blocking_pool();

// Runs `task` on the runtime / `work` on the blocking pool / `work` on the background share. An
// exception escaping any of them is logged as a panic; the thread goes on.
void spawn(std::move_only_function<void()> task);
void spawn_blocking(std::move_only_function<void()> work);
void spawn_background(std::move_only_function<void()> work);

}  // namespace orbeline
