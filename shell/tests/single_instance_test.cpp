#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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

  std::optional<Handoff> got{Handoff{}};
  std::thread running([&] { got = accept_handoff(primary.listen_fd); });
  pid_t child = fork();
  if (child == 0) {
    if (::setuid(65534) != 0) _exit(3);
    auto again = claim_single_instance(sock, {"/", {"intruder", "orbeline://auth/callback?code=x"}});
    // The running instance never acknowledges it, so this start cannot count as handed over.
    _exit(again && std::holds_alternative<HandedOver>(*again) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  running.join();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, std::nullopt);
  release_single_instance(primary);
}
