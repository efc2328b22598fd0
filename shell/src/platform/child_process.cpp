#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/updater.hpp"

namespace orbeline {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string system_error_text(int err) { return std::strerror(err); }

// Runs work on one thread that is never stopped (see spawn_child).
class ForkThread {
 public:
  static ForkThread& instance() {
    static ForkThread* thread = new ForkThread();  // never destroyed: children outlive static destruction
    return *thread;
  }

  template <class F>
  auto run(F work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back([&task] { task(); });
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  ForkThread() {
    std::thread([this] {
      for (;;) {
        std::function<void()> next;
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [&] { return !queue_.empty(); });
          next = std::move(queue_.front());
          queue_.pop_front();
        }
        next();
      }
    }).detach();
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// In the child between fork and exec: only async-signal-safe calls. A failure is written to
// `report` as an errno and the child ends.
[[noreturn]] void exec_child(const SpawnOptions& options, char* const* argv, char* const* envp, pid_t parent,
                             int devnull, int stderr_write, int report) {
  auto fail = [&] [[noreturn]] (int err) {
    ssize_t ignored = ::write(report, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  };
  if (::setpgid(0, 0) != 0) fail(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);  // the parent ended before the request took hold
  // Signal dispositions and mask come from the forking thread; the child starts clean.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
  }
  if (::dup2(devnull, 0) < 0 || ::dup2(devnull, 1) < 0) fail(errno);
  if (stderr_write >= 0 && ::dup2(stderr_write, 2) < 0) fail(errno);
  if (stderr_write < 0 && options.discard_stderr && ::dup2(devnull, 2) < 0) fail(errno);
  // Descriptors opened elsewhere in the process without close-on-exec are not passed on either.
  ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
  if (::chdir(options.cwd.c_str()) != 0) fail(errno);
  ::execve(argv[0], argv, envp);
  fail(errno);
}

std::expected<SpawnedChild, std::string> fork_child(const SpawnOptions& options) {
  std::vector<std::string> arg_text{options.program.string()};
  arg_text.insert(arg_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = options.env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull) return std::unexpected(system_error_text(errno));
  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  UniqueFd report_read(report_fds[0]), report_write(report_fds[1]);
  UniqueFd stderr_read, stderr_write;
  if (options.pipe_stderr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
    stderr_read = UniqueFd(fds[0]);
    stderr_write = UniqueFd(fds[1]);
  }

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(system_error_text(errno));
  if (pid == 0) exec_child(options, argv.data(), envp.data(), parent, devnull.get(), stderr_write.get(), report_write.get());

  // Set the group from this side too, so it exists before anyone signals it.
  ::setpgid(pid, pid);
  report_write = UniqueFd();
  stderr_write = UniqueFd();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(system_error_text(child_errno));
  }
  // The child is a zombie at worst until reaped, so its pid and start time are still its own.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto start = process_start_time(pid).value_or(0);
  return SpawnedChild{std::make_shared<ChildProcess>(pid, start, pidfd), std::move(stderr_read)};
}

}  // namespace

std::expected<SpawnedChild, std::string> spawn_child(const SpawnOptions& options) {
  return ForkThread::instance().run([&] { return fork_child(options); });
}

namespace {

// Members of group `group` other than its leader that still run (zombies have ended already).
bool group_has_others(pid_t group) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = 0;
    try {
      pid = static_cast<pid_t>(std::stol(name));
    } catch (...) {
      continue;
    }
    if (pid == group) continue;
    const auto stat = read_proc_stat(pid);
    if (stat && stat->process_group == group && stat->state != 'Z' && stat->state != 'X') return true;
  }
  return false;
}

constexpr auto kOrphanGrace = std::chrono::seconds(2);

// The leader has exited but is not reaped, so no other process can hold its id as a group id yet:
// what it left running in its group is asked to end, then killed.
void end_left_behind(pid_t group) {
  if (::kill(-group, SIGTERM) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kOrphanGrace;
  while (group_has_others(group)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-group, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::optional<int> ChildProcess::reap_if_exited() {
  if (status_) return status_;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    status_ = -1;  // not our child any more: nothing left to wait for
    reaped_ = true;
    return status_;
  }
  if (info.si_pid != pid_) return std::nullopt;  // still running
  // Its group goes with it: a child the leader started must not outlive it.
  end_left_behind(pid_);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  status_ = reaped == pid_ ? status : -1;
  reaped_ = true;
  return status_;
}

bool ChildProcess::signal_group(int sig) {
  std::lock_guard lock(mutex_);
  if (reap_if_exited()) return false;
  return ::kill(-pid_, sig) == 0;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (auto s = reap_if_exited()) return s;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    } else {
      // No pidfd (an old kernel): look again shortly.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
}

int ChildProcess::wait() {
  for (;;) {
    if (auto s = wait_for(std::chrono::hours(1))) return *s;
  }
}

int ChildProcess::end_group(std::chrono::milliseconds grace) {
  signal_group(SIGTERM);
  if (auto s = wait_for(grace)) return *s;
  signal_group(SIGKILL);
  return wait();
}

std::optional<int> ChildProcess::exit_status() {
  std::lock_guard lock(mutex_);
  return reap_if_exited();
}

std::string describe_wait_status(int status) {
  if (status < 0) return "unknown (not a child of this process)";
  if (WIFEXITED(status)) return fmt::format("exit code {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return fmt::format("signal {} (SIG{})", WTERMSIG(status), name ? name : "?");
  }
  return fmt::format("wait status {}", status);
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // Plain reads: a process that ends while its file is open fails the read (ESRCH), which a
  // stream would throw from.
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // The command name in field 2 may hold spaces and parentheses: count from the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  ProcStat stat;
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return std::nullopt;
    try {
      if (i == 3) stat.state = field.empty() ? '?' : field[0];
      else if (i == 5) stat.process_group = static_cast<pid_t>(std::stol(field));
      else if (i == 22) stat.start_time = std::stoull(field);
    } catch (...) {
      return std::nullopt;
    }
  }
  return stat;
}

std::optional<std::uint64_t> process_start_time(pid_t pid) {
  auto stat = read_proc_stat(pid);
  if (!stat) return std::nullopt;
  return stat->start_time;
}

bool process_alive(pid_t pid, std::uint64_t start_time) {
  auto now = process_start_time(pid);
  return now && *now == start_time;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path executable_dir() {
  static const std::filesystem::path dir = read_own_executable().parent_path();
  return dir;
}

std::filesystem::path locate_sibling_executable(std::string_view name) { return executable_dir() / name; }

}  // namespace orbeline
