#pragma once
// Another process on the same state.db: the sqlite3 command-line shell on a pipe, as the agent's
// tool servers stand beside the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "store/sqlite.hpp"

extern char** environ;

namespace orbeline::testing {

// The sqlite3 command-line shell on a pipe: it runs each statement as its line arrives.
class SqliteShell {
 public:
  explicit SqliteShell(const std::filesystem::path& db) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    std::string path = db.string();
    char* argv[] = {const_cast<char*>("sqlite3"), path.data(), nullptr};
    int rc = ::posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input_ = fds[1];
    EXPECT_EQ(rc, 0) << "the sqlite3 command-line shell is needed (scripts/bootstrap installs it)";
    if (rc != 0) pid_ = -1;
    // Without a busy timeout its own statements fail when they meet a probe's short lock.
    if (pid_ > 0) send(".timeout 10000");
  }
  ~SqliteShell() { finish(); }
  void send(std::string_view line) {
    std::string text(line);
    text += "\n";
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Ends its input and waits for it to exit.
  void finish() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// Whether another connection holds the write lock: a write with no busy timeout is refused.
inline bool write_locked(const std::filesystem::path& path) {
  auto db = sql::open(path, SQLITE_OPEN_READWRITE);
  if (!db) return false;
  auto begun = sql::exec(db->get(), "BEGIN IMMEDIATE;");
  if (begun) (void)sql::exec(db->get(), "ROLLBACK;");
  return !begun;
}

inline bool wait_until_locked(const std::filesystem::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (write_locked(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs `sql` in a sqlite3 process of its own and waits for it to end.
inline void run_in_other_process(const std::filesystem::path& db, std::string_view sql) {
  SqliteShell other(db);
  other.send(sql);
  other.finish();
}

// Runs `sql` in a sqlite3 process of its own that waits up to `busy_timeout_ms` for a lock and stops
// at the first error: the empty text when it succeeded, else what it wrote to standard error.
inline std::string sqlite3_once(const std::filesystem::path& db, int busy_timeout_ms, std::string_view sql) {
  char err_path[] = "/tmp/orbeline-sqlite3-err-XXXXXX";
  const int err = ::mkstemp(err_path);
  if (err < 0) return "no temporary file";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string timeout = ".timeout " + std::to_string(busy_timeout_ms);
  std::string path = db.string();
  std::string statement(sql);
  char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-bail"), const_cast<char*>("-cmd"), timeout.data(),
                  path.data(), statement.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  std::string text;
  char buf[512];
  ::lseek(err, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(err, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  ::close(err);
  ::unlink(err_path);
  if (rc != 0) return "sqlite3 could not be started";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return text.empty() ? "sqlite3 failed" : text;
  return {};
}

}  // namespace orbeline::testing
