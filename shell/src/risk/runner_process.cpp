#include "risk/runner_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/panic.hpp"

namespace orbeline {
namespace {

std::mutex g_ops_mutex;
std::optional<RunnerProcessOps> g_ops_override;

std::string system_error_text(int err) { return std::strerror(err); }

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::expected<StartedRunner, std::string> spawn_runner(const RunnerLaunch& launch) {
  std::vector<std::string> arg_text{launch.program.string()};
  arg_text.insert(arg_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = launch.env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Both ends close on exec: later children (the agent server, other runners) never hold the write
  // end, so closing it here always gives this runner end of file.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  UniqueFd input_read(fds[0]), input_write(fds[1]);
  UniqueFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!devnull) return std::unexpected(system_error_text(errno));

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, input_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, devnull.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, launch.log_fd, STDERR_FILENO);
  // Descriptors that libraries opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // Its own group, so that stopping it reaches its children too; signals as a fresh program has them.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(system_error_text(rc));

  // Not reaped before this point, so the pid and its start time are still the runner's.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto start = process_start_time(pid).value_or(0);
  auto child = std::make_shared<ChildProcess>(pid, start, pidfd);
  std::thread([child] { run_guarded([&] { child->wait(); }); }).detach();
  return StartedRunner{pid, start, std::move(input_write), std::move(child)};
}

bool runner_process_alive(pid_t pid, std::uint64_t start_time) {
  const auto stat = read_proc_stat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X' && stat->start_time == start_time;
}

void kill_runner_group(pid_t pid) {
  if (pid > 1) ::kill(-pid, SIGKILL);
}

RunnerProcessOps runner_process_ops() {
  {
    std::lock_guard lock(g_ops_mutex);
    if (g_ops_override) return *g_ops_override;
  }
  return RunnerProcessOps{&spawn_runner, &runner_process_alive, &kill_runner_group};
}

void override_runner_process_ops_for_tests(std::optional<RunnerProcessOps> ops) {
  std::lock_guard lock(g_ops_mutex);
  g_ops_override = std::move(ops);
}

}  // namespace orbeline
