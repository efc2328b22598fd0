#pragma once
// Another process writing to a database: the sqlite3 command-line shell on a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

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
    // Without a busy timeout its statements fail outright when they meet another connection's
    // lock (a test's own lock probe included) instead of waiting for it.
    if (pid_ > 0) send(".timeout 30000");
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

}  // namespace orbeline::testing
