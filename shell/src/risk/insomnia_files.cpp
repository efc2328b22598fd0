/*
 * Moves text in and out of a run's folder: messages into its inbox, tick records and log text back
 * out. The functions that take a requested run id pass it through checked_run_id first and build
 * paths only from the id that returns. Nothing is kept in memory between calls, so a caller
 * follows growing output by handing back a position: the last tick number for ticks, a byte offset
 * for the log. Failures come back as text, while a missing tick or log file counts as no output
 * yet.
 */
#include "risk/insomnia_files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "backend/http.hpp"
#include "lib/text_utils.hpp"
#include "platform/child_process.hpp"
#include "risk/insomnia_runner.hpp"

namespace orbeline {
namespace {

std::string errno_text() { return std::strerror(errno); }

// A write may take only part of the text, so the loop drops what was accepted and goes on until
// nothing is left; empty text succeeds without a write.
std::expected<void, std::string> write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text());
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would become a huge number if cast to
  // unsigned.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Puts `from` in place as `to` unless `to` exists; errno EEXIST when it does.
bool link_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Neither call replaces an existing target. After a link both names exist; after the fallback
  // rename `from` is gone.
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EPERM && errno != EOPNOTSUPP) return false;
  // A file system without hard links.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

std::expected<void, std::string> write_run_file(const std::filesystem::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(errno_text());
  return write_text(fd.get(), text);
}

std::expected<std::string, std::string> read_run_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_text());
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text());
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The message is trimmed, and the inbox folder is created when missing.
std::expected<void, std::string> insomnia_inbox_send(const std::string& requested, const std::string& message) {
  auto run_id = checked_run_id(requested);
  if (!run_id) return std::unexpected(run_id.error());
  const auto inbox = insomnia_run_dir(*run_id) / "inbox";
  std::error_code ec;
  std::filesystem::create_directories(inbox, ec);
  if (ec) return std::unexpected("create inbox: " + ec.message());

  // Written whole under a name the runner does not read, then linked into place.
  unsigned char nonce[8];
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) std::abort();
  randombytes_buf(nonce, sizeof nonce);
  std::string hex;
  for (unsigned char c : nonce) hex += fmt::format("{:02x}", c);
  const auto temporary = inbox / (".sending-" + hex);
  {
    // O_EXCL makes an existing file of the same name an error instead of overwriting it. The inner
    // scope closes the descriptor before the file gets its final name.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected("write inbox: " + errno_text());
    if (auto written = write_text(fd.get(), trim_white_space(message)); !written) {
      std::filesystem::remove(temporary, ec);
      return std::unexpected("write inbox: " + written.error());
    }
  }
  std::expected<void, std::string> result;
  // Two messages in the same millisecond would want the same name, so the number goes up until one
  // is free: if 1000_user.txt exists, 1001_user.txt is tried next.
  for (std::uint64_t ms = unix_ms_now();; ++ms) {
    if (link_no_replace(temporary, inbox / fmt::format("{}_user.txt", ms))) break;
    if (errno != EEXIST) {
      result = std::unexpected("write inbox: " + errno_text());
      break;
    }
  }
  // Drops the second name a link leaves, or the unsent file after a failure. After a rename
  // nothing is there, which is no error.
  std::filesystem::remove(temporary, ec);
  return result;
}

// Returns, in file order, at most kTicksPage objects whose tickN is above `after`: with `after` 5,
// ticks 4, 5, 6 and 7 yield 6 and 7.
std::expected<std::vector<nlohmann::ordered_json>, std::string> insomnia_local_ticks(const std::string& requested,
                                                                                    std::uint64_t after) {
  auto run_id = checked_run_id(requested);
  if (!run_id) return std::unexpected(run_id.error());
  std::vector<nlohmann::ordered_json> ticks;
  auto text = read_run_file(insomnia_run_dir(*run_id) / "ticks.jsonl");
  if (!text || !is_valid_utf8(*text)) return ticks;
  std::string_view rest = *text;
  while (!rest.empty() && ticks.size() < kTicksPage) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty()) continue;
    auto value = nlohmann::ordered_json::parse(line, nullptr, false);
    // A line that does not parse, such as one only partly written, is skipped without failing the
    // page.
    if (value.is_discarded() || !value.is_object()) continue;
    auto tick = value.find("tickN");
    if (tick == value.end() || !tick->is_number_unsigned() || tick->get<std::uint64_t>() <= after) continue;
    ticks.push_back(std::move(value));
  }
  return ticks;
}

std::expected<std::uint64_t, std::string> insomnia_log_size(const std::string& requested) {
  auto run_id = checked_run_id(requested);
  if (!run_id) return std::unexpected(run_id.error());
  struct stat st{};
  if (::stat((insomnia_run_dir(*run_id) / "insomnia.log").c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::pair<std::string, std::uint64_t>, std::string> insomnia_read_log(const std::string& requested,
                                                                                   std::uint64_t offset) {
  auto run_id = checked_run_id(requested);
  if (!run_id) return std::unexpected(run_id.error());
  const auto path = insomnia_run_dir(*run_id) / "insomnia.log";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::pair{std::string(), offset};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("open insomnia.log: " + errno_text());
  // Measures the opened file again, since the path may have changed after the first look.
  if (::fstat(fd.get(), &st) != 0) return std::pair{std::string(), std::uint64_t{0}};
  const auto length = static_cast<std::uint64_t>(st.st_size);
  // An offset past the end falls back to the current length: 500 in a file of 200 bytes returns
  // 200, so reading resumes after a log shrinks.
  if (offset >= length) return std::pair{std::string(), length};
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected("seek: " + errno_text());
  std::string bytes(static_cast<std::size_t>(std::min(length - offset, kLogReadChunk)), '\0');
  ssize_t n;
  do {
    n = ::read(fd.get(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected("read: " + errno_text());
  bytes.resize(static_cast<std::size_t>(n));
  // The next offset counts raw bytes read, not the returned text, whose length can differ once
  // invalid UTF-8 is replaced.
  return std::pair{utf8_lossy(bytes), offset + static_cast<std::uint64_t>(n)};
}

}  // namespace orbeline
