#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "support/temp_dir.hpp"

using namespace orbeline;
using orbeline::testing::TempDir;

TEST(SingleInstance, ASecondStartHandsItsArgumentsOverOnce) {
  TempDir dir;
  auto sock = dir / "app.sock";
  auto first = claim_single_instance(sock, {"/", {"orbeline-gui"}});
  ASSERT_TRUE(first) << first.error();
  auto* primary = std::get_if<Primary>(&*first);
  ASSERT_NE(primary, nullptr);

  std::vector<Handoff> received;
  std::thread running([&] {
    for (int i = 0; i < 2; ++i)
      if (auto h = accept_handoff(primary->listen_fd)) received.push_back(*h);
  });
  Handoff second{"/home/u/work", {"/usr/bin/orbeline-gui", "orbeline://auth/callback?code=abc", "--x=\"y\" z"}};
  for (int i = 0; i < 2; ++i) {
    auto r = claim_single_instance(sock, second);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*r));
  }
  running.join();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].cwd, second.cwd);
  EXPECT_EQ(received[0].args, second.args);
  release_single_instance(*primary);
  EXPECT_FALSE(std::filesystem::exists(sock));
}

TEST(SingleInstance, ASocketLeftByACrashDoesNotBlockTheNextStart) {
  TempDir dir;
  auto sock = dir / "app.sock";
  // What kill -9 leaves: a bound socket file nobody listens on any more.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(sock));

  auto r = claim_single_instance(sock, {"/", {"orbeline-gui"}});
  ASSERT_TRUE(r) << r.error();
  auto* primary = std::get_if<Primary>(&*r);
  ASSERT_NE(primary, nullptr);
  release_single_instance(*primary);
}

TEST(SingleInstance, APeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  auto sock = dir / "app.sock";
  auto r = claim_single_instance(sock, {"/", {"orbeline-gui"}});
  ASSERT_TRUE(r);
  auto primary = std::get<Primary>(*r);
  ::chmod(sock.c_str(), 0777);  // only the credential check stands in the way now

  // Forked before the accepting thread exists: a fork while another thread holds the allocator's
  // lock leaves the child waiting on it for ever. The listening socket queues the child's connection.
  pid_t child = fork();
  if (child == 0) {
    if (::setuid(65534) != 0) _exit(3);
    auto again = claim_single_instance(sock, {"/", {"intruder", "orbeline://auth/callback?code=x"}});
    // The running instance never acknowledges it, so this start cannot count as handed over.
    _exit(again && std::holds_alternative<HandedOver>(*again) ? 1 : 0);
  }
  std::optional<Handoff> got{Handoff{}};
  std::thread running([&] { got = accept_handoff(primary.listen_fd); });
  int status = 0;
  waitpid(child, &status, 0);
  running.join();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, std::nullopt);
  release_single_instance(primary);
}

// Our socket folder is private, so whatever else carries the socket's name is no running instance.
TEST(SingleInstance, SomethingElseAtTheSocketNameDoesNotBlockTheStart) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* line_part;
    bool stays;
  };
  const Case cases[] = {
      {"a regular file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "removed a file at ", false},
      {"an empty folder", [](const fs::path& p) { fs::create_directory(p); }, "removed a folder at ", false},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("/nonexistent/target", p); },
       "removed a symbolic link at ", false},
      {"a folder with files", [](const fs::path& p) { fs::create_directory(p); std::ofstream(p / "f") << "x"; },
       "cannot be removed; listening on ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto sock = dir / "app.sock";
    c.make(sock);

    ::testing::internal::CaptureStderr();
    auto first = claim_single_instance(sock, {"/", {"orbeline-gui"}});
    auto said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first) << first.error();
    auto* primary = std::get_if<Primary>(&*first);
    ASSERT_NE(primary, nullptr);
    EXPECT_NE(said.find(c.line_part), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(fs::exists(fs::symlink_status(sock)) && !fs::is_socket(fs::symlink_status(sock)), c.stays);

    std::optional<Handoff> received;
    std::thread running([&] { received = accept_handoff(primary->listen_fd); });
    auto second = claim_single_instance(sock, {"/w", {"orbeline-gui", "orbeline://x"}});
    running.join();
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->cwd, "/w");
    release_single_instance(*primary);
  }
}
