#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/run_log.hpp"

namespace orbeline {
namespace {

constexpr int kIoTimeoutMs = 5000;
constexpr std::size_t kMaxHandoffBytes = 1 << 20;

std::string errno_text() { return std::strerror(errno); }

bool private_dir_ok(const std::filesystem::path& dir) {
  struct stat st{};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::expected<sockaddr_un, std::string> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int rc;
  do rc = ::poll(&p, 1, kIoTimeoutMs);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer shuts its side down or the limit is reached.
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  while (out.size() <= kMaxHandoffBytes) {
    if (!wait_for(fd, POLLIN)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// True when an instance answered and took the hand-off.
bool try_hand_over(const sockaddr_un& addr, const Handoff& handoff) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    nlohmann::json msg = {{"cwd", handoff.cwd}, {"args", handoff.args}};
    if (send_all(fd, msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
      ::shutdown(fd, SHUT_WR);
      auto ack = read_all(fd);
      ok = ack && *ack == "ok";
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::expected<std::filesystem::path, std::string> instance_socket_path(const std::string& identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/' && private_dir_ok(runtime))
    return std::filesystem::path(runtime) / (identifier + ".sock");
  // No runtime directory of ours: a folder that only this user can enter.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("orbeline-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(fmt::format("creating {}: {}", dir.string(), errno_text()));
  if (!private_dir_ok(dir)) return std::unexpected(fmt::format("{} is not a private folder of this user", dir.string()));
  return dir / (identifier + ".sock");
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "something other than a socket";
}

// Where a non-socket entry sits at our name and cannot be removed (a folder with files in it), the
// socket goes beside it under this name; every start looks there the same way.
std::filesystem::path alternate_path(const std::filesystem::path& socket_path) {
  auto alt = socket_path;
  alt.replace_filename(socket_path.stem().string() + "-1" + socket_path.extension().string());
  return alt;
}

enum class Cleared { Retry, Blocked };

// The socket folder is private to this user, so a non-socket entry at our name is no running
// instance: something left there by accident. Removed unless it is a folder with content.
Cleared clear_non_socket(const std::filesystem::path& path, mode_t mode) {
  const int rc = S_ISDIR(mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc != 0 && errno != ENOENT) return Cleared::Blocked;
  stderr_line(fmt::format("[single-instance] removed {} at {}, where the instance socket belongs", kind_of(mode),
                          path.string()));
  return Cleared::Retry;
}

// Binds and listens at `socket_path`, or beside it when something that cannot be removed holds
// the name. Only the holder of the instance lock calls this, so whatever socket sits there is
// left over from an instance that has ended.
std::expected<Primary, std::string> listen_at(const std::filesystem::path& socket_path, bool may_use_alternate) {
  auto addr = address_of(socket_path);
  if (!addr) return std::unexpected(addr.error());
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected("socket: " + errno_text());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      if (::listen(fd, 64) != 0) {
        auto err = errno_text();
        ::close(fd);
        return std::unexpected("listen: " + err);
      }
      return Primary{fd, socket_path};
    }
    int bind_errno = errno;
    ::close(fd);
    if (bind_errno != EADDRINUSE) return std::unexpected(fmt::format("bind {}: {}", socket_path.string(), std::strerror(bind_errno)));
    struct stat st{};
    if (::lstat(socket_path.c_str(), &st) != 0) continue;
    if (S_ISSOCK(st.st_mode)) {
      ::unlink(socket_path.c_str());
      continue;
    }
    if (clear_non_socket(socket_path, st.st_mode) == Cleared::Retry) continue;
    if (!may_use_alternate)
      return std::unexpected(fmt::format("{} is {} that cannot be removed", socket_path.string(), kind_of(st.st_mode)));
    auto alt = alternate_path(socket_path);
    auto claimed = listen_at(alt, false);
    if (claimed)
      stderr_line(fmt::format("[single-instance] {} is {} that cannot be removed; listening on {} instead",
                              socket_path.string(), kind_of(st.st_mode), alt.string()));
    return claimed;
  }
  return std::unexpected(fmt::format("could not listen on {}", socket_path.string()));
}

std::filesystem::path lock_path_of(const std::filesystem::path& socket_path) {
  auto lock = socket_path;
  lock += ".lock";
  return lock;
}

}  // namespace

std::expected<std::variant<Primary, HandedOver>, std::string> claim_single_instance(
    const std::filesystem::path& socket_path, const Handoff& handoff, std::chrono::milliseconds answer_wait) {
  auto addr = address_of(socket_path);
  if (!addr) return std::unexpected(addr.error());
  auto alt_addr = address_of(alternate_path(socket_path));
  const auto lock_path = lock_path_of(socket_path);
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(fmt::format("opening {}: {}", lock_path.string(), errno_text()));

  // The lock is held for the instance's whole life, so it alone says whether an instance runs: a
  // socket nobody answers on is removed only by the start that holds the lock. A holder that does
  // not answer yet is starting (or restarting): it is asked again until the wait runs out.
  const auto deadline = std::chrono::steady_clock::now() + answer_wait;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto primary = listen_at(socket_path, true);
      if (!primary) {
        ::close(lock_fd);
        return std::unexpected(primary.error());
      }
      primary->lock_fd = lock_fd;
      return *primary;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      auto err = errno_text();
      ::close(lock_fd);
      return std::unexpected(fmt::format("locking {}: {}", lock_path.string(), err));
    }
    if (try_hand_over(*addr, handoff) || (alt_addr && try_hand_over(*alt_addr, handoff))) {
      ::close(lock_fd);
      return HandedOver{};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(lock_fd);
      return std::unexpected("an instance is running but does not take the hand-off");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<Handoff> accept_handoff(int listen_fd) {
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<Handoff> out;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid()) {
    if (auto text = read_all(fd)) {
      try {
        auto msg = nlohmann::json::parse(*text);
        Handoff h{msg.at("cwd").get<std::string>(), msg.at("args").get<std::vector<std::string>>()};
        if (send_all(fd, "ok")) out = std::move(h);
      } catch (const std::exception&) {
      }
    }
  }
  ::close(fd);
  return out;
}

void stop_listening(Primary& primary) {
  // The shutdown wakes a thread waiting in accept and refuses new connections at once.
  if (primary.listen_fd >= 0) {
    ::shutdown(primary.listen_fd, SHUT_RDWR);
    ::close(primary.listen_fd);
  }
  primary.listen_fd = -1;
}

std::expected<void, std::string> listen_again(Primary& primary) {
  stop_listening(primary);
  auto again = listen_at(primary.path, false);
  if (!again) return std::unexpected(again.error());
  primary.listen_fd = again->listen_fd;
  return {};
}

void release_single_instance(Primary& primary) {
  stop_listening(primary);
  // Removed while the lock is still held: the next holder's socket is never the one unlinked.
  ::unlink(primary.path.c_str());
  if (primary.lock_fd >= 0) ::close(primary.lock_fd);
  primary.lock_fd = -1;
}

}  // namespace orbeline
