#pragma once
// The process's asynchronous runtime: an io_context on a few threads for tasks and timers, and a
// pool for blocking work (HTTP, files, databases, child processes). Started on first use and never
// stopped: tasks still running when the process exits simply end with it.
#include <functional>
#include <memory>
#include <string_view>

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace orbeline {

inline constexpr unsigned kMinRuntimeThreads = 2;
inline constexpr unsigned kMaxRuntimeThreads = 4;
// Blocking work of overlapping commands runs side by side up to this many at once.
inline constexpr unsigned kBlockingThreads = 16;
// The page's repeated reads have a bounded share of their own: however long they wait on a slow
// peer, the user's commands still find the blocking pool free.
inline constexpr unsigned kBackgroundThreads = 8;
// The UI action poller (which also announces approval requests) and cloud sync each have threads
// no page poll can take: an approval is never queued behind reads hanging on a slow backend. The
// poller never runs two passes at once; sync runs are serialised, but the loop and the start-up
// pull may both be waiting at once.
inline constexpr unsigned kUiActionThreads = 1;
inline constexpr unsigned kSyncThreads = 2;

asio::io_context& runtime();
asio::thread_pool& blocking_pool();

// Runs `task` on the runtime / `work` on the blocking pool / on the background share / on the UI
// action poller's share / on cloud sync's share. An exception escaping any of them is logged as a
// panic; the thread goes on.
void spawn(std::move_only_function<void()> task);
void spawn_blocking(std::move_only_function<void()> work);
void spawn_background(std::move_only_function<void()> work);
void spawn_ui_actions(std::move_only_function<void()> work);
void spawn_sync(std::move_only_function<void()> work);
// Runs `work` on the store's one writing thread: state.db writes of the page's commands, one piece
// after another in the order it was handed in, so the window's loop never waits on the file's lock.
// `topic` names what the write changes (a table, say), so that later reads of it wait for it.
void spawn_store(std::move_only_function<void()> work);
void spawn_store_write(std::string_view topic, std::move_only_function<void()> work);
// Runs a read of `topic` on one of the store's reading threads, each read on a connection of its
// own: in WAL mode a reader never waits for a writer, so a read is not queued behind writes that wait
// for another process's lock. It waits only for the writes to the same topic handed in before it
// (the page reads what it wrote), never for writes to other topics.
void spawn_store_read(std::string_view topic, std::move_only_function<void()> work);
inline constexpr unsigned kStoreReadThreads = 2;
// True on any of the store's threads, writing or reading.
bool on_store_thread() noexcept;
// True on the store's one writing thread.
bool on_store_writer() noexcept;

// Whose data a store job touches is settled when it is handed in, not when its turn comes (the user
// may have changed meanwhile): `capture` runs on the handing thread, `enter` on the store's thread
// with what it took, before the job, and `leave` after it.
struct StoreScope {
  std::function<std::shared_ptr<void>()> capture;
  std::function<void(const std::shared_ptr<void>&)> enter;
  std::function<void()> leave;
};
void set_store_scope(StoreScope scope);

}  // namespace orbeline
