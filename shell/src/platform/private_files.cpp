/*
 * Whole-file writes go through a temporary file in the target's own folder. write_temp_beside
 * fills and flushes it; write_private_file then renames it over the target, while
 * create_private_file hard-links it into place so that an existing target wins. Errors travel back
 * as the system's text, so errno is saved before a cleanup call can change it.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orbeline {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the bytes: if 4 of 10 are accepted, the next pass sends the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    struct stat st{};
    if (::stat(so_far.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // EEXIST is tolerated because another process may create the folder between the stat and the
    // mkdir. If the last name turns out to be a file, the check after the loop reports ENOTDIR.
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_text(ENOTDIR));
  return {};
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  if (auto made = create_private_dirs(dir); !made) return made;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  // The 07777 mask also covers the setuid, setgid and sticky bits, so a folder with one of those
  // set is reset to plain 0700 too.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(errno_text(errno));
  return {};
}

namespace {

// A complete, flushed 0600 file beside `path` under a fresh name; returns that name.
std::expected<std::string, std::string> write_temp_beside(const std::filesystem::path& path, std::string_view bytes) {
  // For /a/key the template is /a/.key.tmp-XXXXXX. It stays in the same folder because rename and
  // link cannot cross file systems.
  std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp creates the file 0600 and exclusively, so nothing else can have opened it.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  int err = 0;
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) err = errno;
  // A close error counts only when nothing failed earlier, so the first cause is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmpl.c_str());
    return std::unexpected(errno_text(err));
  }
  return tmpl;
}

}  // namespace

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto tmp = write_temp_beside(path, bytes);
  if (!tmp) return std::unexpected(tmp.error());
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp->c_str());
    return std::unexpected(errno_text(err));
  }
  return {};
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // File systems without the flag (NFS among them): a check first. Callers that race other
  // renamers hold a lock of their own around this.
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st{};
  // Only ENOENT shows that the name is free. lstat does not follow links, so a dangling symbolic
  // link at the target also counts as taken.
  if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::expected<bool, std::string> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto tmp = write_temp_beside(path, bytes);
  if (!tmp) return std::unexpected(tmp.error());
  // link() never replaces an existing name, unlike rename().
  int rc = ::link(tmp->c_str(), path.c_str());
  // Saved before the unlink, which drops the temporary name on success and failure alike; after a
  // successful link the contents live on under the final name.
  int err = errno;
  ::unlink(tmp->c_str());
  if (rc == 0) return true;
  if (err == EEXIST) return false;
  return std::unexpected(errno_text(err));
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string out;
  struct stat st{};
  // The size is only a hint for the reservation. The loop reads until end of file, so a file that
  // grows or reports size zero is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace orbeline
