/*
 * Checks how several starts of a program settle on one running instance, using a Unix socket and a
 * lock file beside it. A claim yields either a Primary, whose listening socket is served with
 * accept_handoff, or HandedOver once the running instance has acknowledged the start's folder and
 * arguments. Because the claim waits for that answer, tests that expect a hand-over accept on one
 * thread and claim on another. Fresh temporary folders keep the sockets and locks of different
 * cases apart, and a Primary is given up with release_single_instance.
 */
#include "platform/single_instance.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "support/temp_dir.hpp"

using namespace orbeline;
using orbeline::testing::TempDir;

namespace {

// A socket file nobody accepts on: what kill -9 leaves, and what an instance between its bind and
// its listen looks like from outside.
void bind_without_listening(const std::filesystem::path& sock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  // Binding creates the socket file and closing the descriptor does not remove it, so the name
  // stays behind with no listener. ASSERT_EQ returns from the function on failure, which is why
  // the helper returns void.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

}  // namespace

TEST(SingleInstance, ASecondStartHandsItsArgumentsOverOnce) {
  TempDir dir;
  auto sock = dir / "app.sock";
  auto first = claim_single_instance(sock, {"/", {"orbeline-gui"}});
  ASSERT_TRUE(first) << first.error();
  // Points into first, which has to stay alive while primary is used.
  auto* primary = std::get_if<Primary>(&*first);
  ASSERT_NE(primary, nullptr);

  std::vector<Handoff> received;
  // Has to run before the claims below, since they wait for an acknowledgement. It accepts twice,
  // once for each claim.
  std::thread running([&] {
    for (int i = 0; i < 2; ++i)
      if (auto h = accept_handoff(primary->listen_fd)) received.push_back(*h);
  });
  // Quotes, an equals sign and spaces in the arguments show whether they cross the socket
  // unchanged and still separate.
  Handoff second{"/home/u/work", {"/usr/bin/orbeline-gui", "orbeline://auth/callback?code=abc", "--x=\"y\" z"}};
  for (int i = 0; i < 2; ++i) {
    auto r = claim_single_instance(sock, second);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*r));
  }
  // The join is what makes received readable here without a mutex.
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
  bind_without_listening(sock);
  ASSERT_TRUE(std::filesystem::exists(sock));

  // Nobody holds the lock, so the leftover socket is replaced and this start becomes the instance
  // instead of failing on the taken name.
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
  ::chmod((sock.string() + ".lock").c_str(), 0666);

  // Forked before the accepting thread exists: a fork while another thread holds the allocator's
  // lock leaves the child waiting on it for ever. The listening socket queues the child's connection.
  pid_t child = fork();
  if (child == 0) {
    // _exit ends the child without running destructors or exit handlers, so the parent's temporary
    // folder is not deleted from under it. Code 3 tells a failed user change apart from 1, an
    // accepted hand-over.
    if (::setuid(65534) != 0) _exit(3);
    // One hand-over attempt, no waiting for an answer that never comes.
    auto again = claim_single_instance(sock, {"/", {"intruder", "orbeline://auth/callback?code=x"}},
                                       std::chrono::milliseconds(0));
    // The running instance never acknowledges it, so this start cannot count as handed over.
    _exit(again && std::holds_alternative<HandedOver>(*again) ? 1 : 0);
  }
  // Starts out holding an empty Handoff, so the nullopt expected at the end can come only from
  // accept_handoff turning the peer away.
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
    // Expected part of the one line that the claim writes to stderr.
    const char* line_part;
    // True when the obstacle cannot be removed and is still at the name afterwards; the instance
    // then listens somewhere else.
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
    // symlink_status does not follow links, so a dangling link counts as existing. A socket at the
    // name means that the obstacle was replaced, which is why it does not count as staying.
    EXPECT_EQ(fs::exists(fs::symlink_status(sock)) && !fs::is_socket(fs::symlink_status(sock)), c.stays);

    std::optional<Handoff> received;
    std::thread running([&] { received = accept_handoff(primary->listen_fd); });
    // Claims with the original path even where the instance had to listen elsewhere, so later
    // starts must find that other place by themselves.
    auto second = claim_single_instance(sock, {"/w", {"orbeline-gui", "orbeline://x"}});
    running.join();
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->cwd, "/w");
    release_single_instance(*primary);
  }
}


TEST(SingleInstance, ASocketIsTakenForStaleOnlyWhenNoInstanceHoldsTheLock) {
  TempDir dir;
  auto sock = dir / "app.sock";
  bind_without_listening(sock);
  {
    // An instance that has the lock but does not listen yet.
    const int held = ::open((sock.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // flock ties the lock to this open of the file, so a claim that opens the file again conflicts
    // with it even within one process. That lets the test play the other instance itself.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The connection is refused and the lock is taken, so the claim can neither hand over nor take
    // the place. The short limit makes it give up after 100 ms instead of waiting on.
    auto r = claim_single_instance(sock, {"/", {"orbeline-gui"}}, std::chrono::milliseconds(100));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "an instance is running but does not take the hand-off");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(sock)));  // not removed
    ::close(held);
  }
  // Closing the descriptor dropped the lock, and the same leftover socket now counts as stale.
  auto r = claim_single_instance(sock, {"/", {"orbeline-gui"}});
  ASSERT_TRUE(r) << r.error();
  release_single_instance(std::get<Primary>(*r));
}

TEST(SingleInstance, TwentyStartsAtOnceGiveExactlyOneInstance) {
  TempDir dir;
  auto sock = dir / "app.sock";
  // Starting from a leftover socket makes the starts compete over replacing it too, not just over
  // an unused name.
  bind_without_listening(sock);
  constexpr int kStarts = 20;
  // Guards primaries, errors and handed_over while the threads run.
  std::mutex m;
  std::vector<Primary> primaries;
  std::vector<std::string> errors;
  int handed_over = 0;
  {
    // The jthreads join when this block ends, so the checks below it read the results without the
    // mutex.
    std::vector<std::jthread> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] {
        auto r = claim_single_instance(sock, {"/", {"orbeline-gui", std::to_string(i)}}, std::chrono::minutes(2));
        if (!r) {
          std::lock_guard lock(m);
          errors.push_back(r.error());
          return;
        }
        if (std::holds_alternative<HandedOver>(*r)) {
          std::lock_guard lock(m);
          ++handed_over;
          return;
        }
        // A copy of the handle; both it and the one stored in primaries refer to the same
        // listening socket.
        auto primary = std::get<Primary>(*r);
        {
          std::lock_guard lock(m);
          primaries.push_back(primary);
        }
        // The instance takes every other start's hand-off.
        for (int taken = 0; taken < kStarts - 1;)
          if (accept_handoff(primary.listen_fd)) ++taken;
      });
    }
  }
  EXPECT_THAT(errors, ::testing::IsEmpty());
  ASSERT_EQ(primaries.size(), 1u);
  // With 20 starts, one becomes the instance and the other 19 are handed over. The winner's loop
  // counts to the same 19, and an accept that yields nothing is not counted.
  EXPECT_EQ(handed_over, kStarts - 1);
  release_single_instance(primaries[0]);
}

TEST(SingleInstance, AnInstanceThatStopsListeningKeepsItsPlaceUntilItLetsGo) {
  TempDir dir;
  auto sock = dir / "app.sock";
  auto first = claim_single_instance(sock, {"/", {"orbeline-gui"}});
  ASSERT_TRUE(first) << first.error();
  auto primary = std::get<Primary>(*first);

  // A restart whose new program failed to start: meanwhile a start waits, then is handed over.
  stop_listening(primary);
  // The outer optional is empty until the thread has stored a result; the inner expected tells
  // success from an error. It is read only after a join.
  std::optional<std::expected<std::variant<Primary, HandedOver>, std::string>> waiting;
  std::thread start([&] { waiting = claim_single_instance(sock, {"/w", {"orbeline-gui"}}, std::chrono::minutes(2)); });
  // The order against the waiting thread is open: the start may try before or after listening
  // resumes. The lock is held throughout, so either way it ends as a hand-over.
  ASSERT_TRUE(listen_again(primary));
  std::optional<Handoff> received;
  while (!received) received = accept_handoff(primary.listen_fd);
  start.join();
  ASSERT_TRUE(waiting && *waiting);
  EXPECT_TRUE(std::holds_alternative<HandedOver>(**waiting));
  EXPECT_EQ(received->cwd, "/w");

  // A restart whose new program started: it waits for the lock and becomes the instance.
  stop_listening(primary);
  // Reuses waiting, which still holds the earlier HandedOver until this thread overwrites it, so
  // the join has to come before the checks.
  std::thread next([&] { waiting = claim_single_instance(sock, {"/", {"orbeline-gui"}}, std::chrono::minutes(2)); });
  // Gives up the lock without listening again, so the waiting start finds nobody to hand over to
  // and takes the place. The outcome is the same if that start gets going only after the release.
  release_single_instance(primary);
  next.join();
  ASSERT_TRUE(waiting && *waiting);
  ASSERT_TRUE(std::holds_alternative<Primary>(**waiting));
  release_single_instance(std::get<Primary>(**waiting));
}
