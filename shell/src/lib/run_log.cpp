#include "lib/run_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "lib/text_utils.hpp"

#include "lib/panic.hpp"
#include "platform/private_files.hpp"

namespace orbeline {
namespace {

std::mutex& log_file_mutex() {
  static std::mutex m;
  return m;
}
int g_log_fd = -1;  // guarded by log_file_mutex()
std::filesystem::path g_log_path;  // the same

std::tm local_tm(std::time_t secs) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// write(2) until done or error; a short write must not cut a line in two.
void write_all(int fd, const char* data, std::size_t len) noexcept {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

// A run log that another live process holds share-locked must stay. We take the lock ourselves
// for the deletion so the check and the unlink see the same state.
void delete_unless_held(const std::filesystem::path& p) noexcept {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    ::unlink(p.c_str());
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // unlink, not remove: a folder that carries a run-log name is counted but never deleted.
    ::unlink(p.c_str());
  }
  ::close(fd);
}

}  // namespace

std::string format_log_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = system_clock::to_time_t(t);
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  std::tm tm = local_tm(secs);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return fmt::format("{}.{:03}", buf, ms);
}

std::string run_log_name(std::chrono::system_clock::time_point t) {
  std::tm tm = local_tm(std::chrono::system_clock::to_time_t(t));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return fmt::format("app-{}.log", buf);
}

bool counts_as_run_log(std::string_view name) {
  return is_valid_utf8(name) && name.starts_with("app-") && name.ends_with(".log");
}

void log_line(std::string_view message) noexcept {
  try {
    std::string line = format_log_time(std::chrono::system_clock::now());
    line.reserve(line.size() + message.size() + 2);
    line += ' ';
    line += message;
    line += '\n';
    // stderr first and outside the lock: it serialises whole writes itself.
    write_all(STDERR_FILENO, line.data(), line.size());
    std::lock_guard lock(log_file_mutex());
    if (g_log_fd >= 0) write_all(g_log_fd, line.data(), line.size());
  } catch (...) {
    // log_line never fails
  }
}

void stderr_line(std::string_view line) noexcept {
  try {
    std::string out(line);
    out += '\n';
    write_all(STDERR_FILENO, out.data(), out.size());
  } catch (...) {
  }
}

void note_line(std::string_view message) noexcept {
  try {
    std::lock_guard lock(log_file_mutex());
    if (g_log_fd < 0) {
      stderr_line(message);
      return;
    }
    std::string line = format_log_time(std::chrono::system_clock::now());
    line += ' ';
    line += message;
    line += '\n';
    write_all(g_log_fd, line.data(), line.size());
  } catch (...) {
  }
}

std::filesystem::path run_log_path() noexcept {
  try {
    std::lock_guard lock(log_file_mutex());
    return g_log_fd >= 0 ? g_log_path : std::filesystem::path();
  } catch (...) {
    return {};
  }
}

void prune_run_logs(const std::filesystem::path& logs_dir, std::size_t keep) noexcept {
  try {
    std::error_code ec;
    std::filesystem::directory_iterator it(logs_dir, ec), end;
    if (ec) return;
    std::vector<std::filesystem::path> counted;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const auto& p = it->path();
      if (counts_as_run_log(p.filename().native())) counted.push_back(p);
    }
    if (counted.size() <= keep) return;
    std::sort(counted.begin(), counted.end());
    for (std::size_t i = 0; i + keep < counted.size(); ++i) delete_unless_held(counted[i]);
  } catch (...) {
  }
}

bool open_run_log(const std::filesystem::path& logs_dir, std::chrono::system_clock::time_point now) noexcept {
  try {
    auto path = logs_dir / run_log_name(now);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Held for the life of the process: later starts see the file is in use and keep it.
    ::flock(fd, LOCK_SH);
    std::lock_guard lock(log_file_mutex());
    if (g_log_fd >= 0) ::close(g_log_fd);
    g_log_fd = fd;
    g_log_path = path;
    return true;
  } catch (...) {
    return false;
  }
}

void discard_run_log() noexcept {
  try {
    std::filesystem::path path;
    {
      std::lock_guard lock(log_file_mutex());
      if (g_log_fd < 0) return;
      ::close(g_log_fd);
      g_log_fd = -1;
      path = std::move(g_log_path);
      g_log_path.clear();
    }
    // Our own lock is gone with the descriptor: only another process's holds the file now.
    delete_unless_held(path);
  } catch (...) {
  }
}

void reset_run_log_for_tests() noexcept {
  std::lock_guard lock(log_file_mutex());
  if (g_log_fd >= 0) ::close(g_log_fd);
  g_log_fd = -1;
}

bool prepare_run_log(const std::filesystem::path& data_root) noexcept {
  try {
    auto logs = data_root / "logs";
    // The first start makes the data root: owner-only from the beginning, not only once a
    // session is saved. A folder that exists keeps the mode the user gave it.
    if (!create_private_dirs(logs)) return false;
    prune_run_logs(logs);
    open_run_log(logs);
    // The log's own first line: a later start that only hands its link over prints nothing.
    note_line(fmt::format("=== Orbeline desktop starting on {} ({}) ===", kBuildOs, kBuildArch));
    install_panic_hook();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace orbeline
