/*
 * Reads and rewrites config.toml as a whole document under a lock that covers both threads and
 * cooperating processes. An edit takes the lock, parses the file, changes the tree in memory,
 * serialises it and only then replaces the file. The reading and replacing steps take the lock
 * object as an unused parameter, so a caller must hold one to call them.
 */
#include "agent/config_toml.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "agent/toml_writer.hpp"
#include "agent/trading_config.hpp"
#include "platform/private_files.hpp"
#include "store/data_root.hpp"

namespace orbeline {
namespace {

namespace fs = std::filesystem;

std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}

// Where the bytes of `path` really live: symbolic links followed, each relative to its own folder.
std::expected<fs::path, std::string> link_target(fs::path path) {
  // The hop limit ends a cycle of links with ELOOP. A link at /a/config.toml pointing to
  // sub/c.toml resolves to /a/sub/c.toml. A path that does not exist is not a link and is returned
  // as it stands, so a first write can create the file.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(ec.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(std::string(std::strerror(ELOOP)));
}

}  // namespace

std::expected<ConfigTomlLock, std::string> ConfigTomlLock::acquire() {
  std::unique_lock guard(config_mutex());
  const fs::path root = data_root();
  if (auto made = ensure_private_dir(root); !made) return std::unexpected(made.error());
  const fs::path lock_path = root / "config.toml.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // close may overwrite errno, so the reason flock failed is kept first.
    const int err = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(err)));
  }
  return ConfigTomlLock(std::move(guard), fd);
}

// The source is left with -1, so just one of the two objects closes the descriptor and drops the
// flock.
ConfigTomlLock::ConfigTomlLock(ConfigTomlLock&& other) noexcept
    : guard_(std::move(other.guard_)), fd_(std::exchange(other.fd_, -1)) {}

ConfigTomlLock::~ConfigTomlLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the flock before the mutex
}

std::expected<toml::table, std::string> read_config_toml(const ConfigTomlLock&) {
  const fs::path path = config_toml_path();
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    std::error_code ec;
    // Only a file known to be absent counts as empty. If the check itself fails, the read error is
    // returned, since an empty table here would let an edit overwrite settings that could not be
    // read.
    if (!fs::exists(path, ec) && !ec) return toml::table{};
    return std::unexpected(bytes.error());
  }
  return parse_config_toml(*bytes);
}

std::expected<toml::table, std::string> parse_config_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return std::unexpected("config.toml is not valid TOML: " + std::string(e.description()) + " (line " +
                           std::to_string(at.line) + ", column " + std::to_string(at.column) + ")");
  }
}

std::expected<void, std::string> replace_config_toml(const ConfigTomlLock&, std::string_view text) {
  auto target = link_target(config_toml_path());
  if (!target) return std::unexpected(target.error());
  return write_private_file(*target, text);
}

std::expected<void, std::string> edit_config_toml(const ConfigTomlEdit& edit) {
  auto held = ConfigTomlLock::acquire();
  if (!held) return std::unexpected(held.error());
  auto doc = read_config_toml(*held);
  if (!doc) return std::unexpected(doc.error());
  // The edit has touched only the in-memory tree, so returning here leaves the file alone.
  if (auto changed = edit(*doc); !changed) return std::unexpected(changed.error());
  auto text = write_toml(*doc);
  if (!text) return std::unexpected(text.error());
  return replace_config_toml(*held, *text);
}

}  // namespace orbeline
