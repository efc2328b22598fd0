#pragma once
// Child processes: started with an argument list and an explicit environment, in a process group
// of their own, with only standard input, output and error inherited. A started child is a
// ChildProcess, shared by whoever needs to signal it or wait for it; it is reaped exactly once, and
// its group is signalled only while it is not reaped yet, so a signal never reaches a process that
// took over a recycled process id. Before the child is reaped, whatever it left running in its
// group is ended (SIGTERM, SIGKILL after a grace), however the child itself ended.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orbeline {

// A descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // "NAME=value" entries, the child's whole environment
  std::filesystem::path cwd;
  bool pipe_stderr = false;       // otherwise standard error is inherited
  bool discard_stderr = false;    // standard error to /dev/null (when not piped)
};

class ChildProcess {
 public:
  ChildProcess(pid_t pid, std::uint64_t start_time, int pidfd) : pid_(pid), start_time_(start_time), pidfd_(pidfd) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Clock ticks after boot (the 22nd field of /proc/<pid>/stat) when the child started.
  std::uint64_t start_time() const { return start_time_; }

  // Sends `sig` to the child's process group; false when the child was already reaped.
  bool signal_group(int sig);
  // Waits at most `limit` for the child to exit and reaps it; the wait status, or none while it runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  // Waits as long as it takes.
  int wait();
  // SIGTERM to the group, SIGKILL after `grace`, then reaps. The wait status.
  int end_group(std::chrono::milliseconds grace);
  // The wait status once reaped.
  std::optional<int> exit_status();
  // Whether the child has been reaped; never waits.
  bool reaped() const { return reaped_.load(); }

 private:
  std::optional<int> reap_if_exited();  // holds mutex_
  const pid_t pid_;
  const std::uint64_t start_time_;
  UniqueFd pidfd_;
  std::mutex mutex_;
  std::optional<int> status_;
  std::atomic<bool> reaped_{false};
};

struct SpawnedChild {
  std::shared_ptr<ChildProcess> process;
  UniqueFd stderr_pipe;  // the read end, when piped
};

// Starts the child: standard input and output /dev/null, every other descriptor closed, its own
// process group, SIGTERM when this process ends (also by SIGKILL). The fork happens on one thread
// that lives as long as the process, since the parent-death signal follows the forking thread.
// The error is "{system error text}", from the fork or from the child's exec.
std::expected<SpawnedChild, std::string> spawn_child(const SpawnOptions& options);

// "exit code N" or "signal N (name)".
std::string describe_wait_status(int status);

// What /proc/<pid>/stat says of a process (zombies included), or none when there is no such process.
struct ProcStat {
  char state = '?';             // 'Z' for a zombie waiting for its reaper
  pid_t process_group = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot
};
std::optional<ProcStat> read_proc_stat(pid_t pid);

// The start time of a running process, or none when there is no such process.
std::optional<std::uint64_t> process_start_time(pid_t pid);
// Whether `pid` still names the process that started at `start_time`.
bool process_alive(pid_t pid, std::uint64_t start_time);

// A regular file this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// The folder of this program's executable, read once from /proc/self/exe.
std::filesystem::path executable_dir();
// That folder joined with `name`; no other folder is searched.
std::filesystem::path locate_sibling_executable(std::string_view name);

}  // namespace orbeline
