#include "store/memory_sync_queue.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/strict_json.hpp"
#include "platform/private_files.hpp"
#include "store/data_root.hpp"

namespace orbeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kQueueName = "memory_sync_queue.jsonl";
constexpr const char* kDrainingName = "memory_sync_queue.draining.jsonl";

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The file at `path`, opened and under our exclusive lock, provided `path` still names it once the
// lock is held (another drain may have moved or removed it meanwhile). Empty when missing or held.
UniqueFd open_locked(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
  struct stat open_file{}, named{};
  if (::fstat(fd.get(), &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return UniqueFd();
  if (open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino) return UniqueFd();
  return fd;
}

// Appends from the descriptor's offset to the end of the file.
bool read_rest(int fd, std::string& out) {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// Reads the locked file that `name` names, then removes the name. A file that cannot be read is
// kept whole for a later drain. Lines appended without the lock until the removal still reach the
// open descriptor, so it is read once more afterwards.
std::string take(const UniqueFd& fd, const fs::path& name) {
  std::string text;
  if (!read_rest(fd.get(), text)) return {};
  (void)::unlink(name.c_str());
  (void)read_rest(fd.get(), text);
  return text;
}

// Unicode white space beyond ASCII, as UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool only_white_space(std::string_view line) {
  while (!line.empty()) {
    const char c = line.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      line.remove_prefix(1);
      continue;
    }
    std::size_t width = 0;
    for (auto space : kWideSpaces) {
      if (line.starts_with(space)) width = space.size();
    }
    if (width == 0) return false;
    line.remove_prefix(width);
  }
  return true;
}

}  // namespace

void parse_memory_sync_lines(std::string_view text, ordered_json& ops) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (only_white_space(line) || !json_depth_within(line)) continue;
    auto value = ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) ops.push_back(std::move(value));
  }
}

MemorySyncOps read_and_clear_memory_sync_queue() {
  const fs::path root = data_root();
  const fs::path queue = root / kQueueName;
  const fs::path draining = root / kDrainingName;
  MemorySyncOps result;
  // A drain cut off between the rename and the removal left lines that were never returned; they
  // are older than the queue's.
  if (auto leftover = open_locked(draining)) parse_memory_sync_lines(take(leftover, draining), result.ops);
  // Held by a writer (or another drain): the queue stays for a later call. It never replaces a
  // draining file whose lines were not returned yet.
  if (auto held = open_locked(queue); held && rename_no_replace(queue, draining)) {
    parse_memory_sync_lines(take(held, draining), result.ops);
  }
  return result;
}

}  // namespace orbeline
