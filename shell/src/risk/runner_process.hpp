#pragma once
// The Auto Mode runner as a process: started with posix_spawn (never a search of the PATH) as the
// leader of its own process group, its standard input a pipe that only it holds the read end of,
// its standard output /dev/null and its standard error appended to a log. Liveness is by process
// id and start time; a process that fails the check is never signalled. Tests and benchmarks can
// put their own operations in place of these.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace orbeline {

struct RunnerLaunch {
  std::filesystem::path program;  // used as it is: a bare name is not looked up on the PATH
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // "NAME=value", the runner's whole environment
  int log_fd = -1;                // standard error (opened for appending by the caller)
};

struct StartedRunner {
  pid_t pid = 0;
  std::uint64_t start_time = 0;
  UniqueFd input;                       // the write end of its standard input
  std::shared_ptr<ChildProcess> child;  // set when this process is its parent (and reaps it)
};

struct RunnerProcessOps {
  // The error is the system's text.
  std::function<std::expected<StartedRunner, std::string>(const RunnerLaunch&)> spawn;
  // Whether `pid` is a live process (not a zombie) that started at `start_time`.
  std::function<bool(pid_t pid, std::uint64_t start_time)> alive;
  // SIGKILL to the process group led by `pid` (a runner this process did not start).
  std::function<void(pid_t pid)> kill_group;
};

// The operations in use: the real ones unless a test put others in place.
RunnerProcessOps runner_process_ops();
void override_runner_process_ops_for_tests(std::optional<RunnerProcessOps> ops);

// The real operations. A started runner is reaped by a thread of its own when it ends, so it never
// stays behind as a zombie.
std::expected<StartedRunner, std::string> spawn_runner(const RunnerLaunch& launch);
bool runner_process_alive(pid_t pid, std::uint64_t start_time);
void kill_runner_group(pid_t pid);

}  // namespace orbeline
