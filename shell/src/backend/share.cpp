/*
 * Saves shared pictures and media into the Downloads folder, opens links and reveals saved files.
 * Both save commands put their content into a StagedFile inside Downloads, then hand it to
 * place_in_downloads, which finds it a final name and can copy the picture to the clipboard. A
 * drawn picture is decoded from base64 in memory first, while a media download is streamed piece
 * by piece into the staged file. The staged file belongs to the running command, so an early
 * return also removes the hidden file. The admitted origins are shared between calls and are read
 * and replaced under their mutex.
 */
#include "backend/share.hpp"

#include <fcntl.h>
#include <png.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "backend/http.hpp"
#include "context/permissions.hpp"
#include "lib/text_utils.hpp"
#include "platform/downloads.hpp"
#include "platform/private_files.hpp"

namespace orbeline {
namespace {

namespace fs = std::filesystem;

std::mutex g_admitted_mutex;
std::vector<std::string> g_admitted_origins;

std::string errno_text(int err) { return std::strerror(err); }

// The content being saved, in a hidden file of its own in the Downloads folder until it is given
// its final name; removed unless it has been renamed to that name.
class StagedFile {
 public:
  StagedFile() = default;
  // Not copyable, because two owners would close the same descriptor and unlink the same path.
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Makes the hidden file in the same folder as the final name, so that the later rename or link
  // stays within one directory. O_EXCL makes an existing name fail with EEXIST, and only that
  // error leads to another random name, for at most 16 tries.
  std::expected<void, std::string> create(const fs::path& dir) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path candidate = dir / fmt::format(".orbeline-{:08x}{:08x}.part", random(), random());
      // Default permissions (the umask applies), never through a link planted at the name.
      int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        // The path is recorded only once the open has succeeded, so the destructor never unlinks a
        // file that this object did not create.
        path_ = std::move(candidate);
        return {};
      }
      if (errno != EEXIST) return std::unexpected(errno_text(errno));
    }
    return std::unexpected(errno_text(EEXIST));
  }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

  bool append(std::string_view bytes) {
    if (!write_all(fd_, bytes)) return false;
    size_ += bytes.size();
    return true;
  }
  // Empties the file so that the next redirect hop starts from nothing. Truncating does not move
  // the file offset, so without the seek the next write would land at the old position and leave a
  // gap of zero bytes before it.
  bool clear() {
    size_ = 0;
    return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
  }

  enum class Take { taken, exists };
  // Gives the content `name` unless something already has it; never replaces anything.
  std::expected<Take, std::string> take(const fs::path& name) {
    // After a successful rename the hidden name no longer exists, and clearing path_ keeps the
    // destructor from unlinking anything. The link fallback below leaves path_ set on purpose: the
    // content then has two names, and the destructor removes only the hidden one.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      path_.clear();
      return Take::taken;
    }
    if (errno == EEXIST) return Take::exists;
    // These three codes mean that the no-replace flag or the call itself is not supported, so the
    // link is tried. Any other error, such as a full disk or a missing permission, is final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(errno_text(errno));
    // A file system without the no-replace rename: a second link also never replaces a name.
    if (::link(path_.c_str(), name.c_str()) == 0) return Take::taken;
    if (errno == EEXIST) return Take::exists;
    return std::unexpected(errno_text(errno));
  }

  // Whether the regular file at `other` (links followed) holds exactly the staged bytes.
  bool same_content(const fs::path& other) const {
    // Non-blocking: a pipe planted at the name must not hold the save up.
    int fd = ::open(other.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    // Comparing type and size first means that the contents are read only for a regular file of
    // equal length. Two empty files count as the same, since the loop then has nothing to compare.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size_;
    char mine[65536], theirs[65536];
    for (off_t at = 0; same && static_cast<std::uint64_t>(at) < size_;) {
      // pread leaves the descriptor's own offset alone. The second read asks for exactly as many
      // bytes as the first one returned, and a shorter answer, an error or an early end counts as
      // different content, which also ends the loop.
      ssize_t a = ::pread(fd_, mine, sizeof mine, at);
      ssize_t b = a > 0 ? ::pread(fd, theirs, static_cast<std::size_t>(a), at) : -1;
      same = a > 0 && b == a && std::memcmp(mine, theirs, static_cast<std::size_t>(a)) == 0;
      at += a > 0 ? a : 0;
    }
    ::close(fd);
    return same;
  }

 private:
  int fd_ = -1;
  fs::path path_;  // empty once renamed to its final name
  std::uint64_t size_ = 0;
};

std::expected<fs::path, std::string> prepare_downloads() {
  auto dir = downloads_dir();
  if (!dir) return std::unexpected(fmt::format("could not resolve Downloads folder: {}", dir.error()));
  std::error_code ec;
  // A folder that already exists is not an error here; ec is set only when the folder cannot be
  // made or the name belongs to something else.
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(fmt::format("could not create Downloads folder: {}", ec.message()));
  return *dir;
}

// name, then stem-2.ext ... stem-500.ext; a leading dot does not start an extension.
std::string numbered_name(std::string_view name, int n) {
  if (n == 1) return std::string(name);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return fmt::format("{}-{}{}", name.substr(0, dot), n, name.substr(dot));
}

// The staged file as 8-bit RGBA on the clipboard; only PNG decodes. False for anything that does
// not decode, is too large, or that the clipboard refuses.
bool copy_to_clipboard(const AppHandle& app, const StagedFile& staged) {
  if (!app.copy_image) return false;
  // fclose closes the descriptor it was given, so it gets a duplicate and the staged file keeps
  // its own. Both share one offset, which the writes left at the end of the content, hence the
  // seek back to the start before decoding.
  int fd = ::dup(staged.fd());
  if (fd < 0) return false;
  ::lseek(fd, 0, SEEK_SET);
  FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<std::uint8_t> rgba;
  bool decoded = false;
  // The header alone says how much the pixels would take; a tiny file can declare gigabytes.
  if (png_image_begin_read_from_stdio(&image, file)) {
    // Widened to 64 bits before multiplying, so two large 32-bit sides cannot wrap round to a
    // small product. Both limits matter: 16384 x 16384 passes the side check but is 268435456
    // pixels, above the 67108864 allowed.
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    if (image.width > 0 && image.height > 0 && image.width <= kMaxClipboardSide && image.height <= kMaxClipboardSide &&
        pixels <= kMaxClipboardPixels) {
      // The format has to be set before PNG_IMAGE_SIZE, which works out the buffer size from it:
      // four bytes per pixel for RGBA.
      image.format = PNG_FORMAT_RGBA;
      rgba.resize(PNG_IMAGE_SIZE(image));
      decoded = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
    }
    png_image_free(&image);
  }
  std::fclose(file);
  if (!decoded) return false;
  return app.copy_image(image.width, image.height, std::move(rgba)).has_value();
}

// Tries the plain name first, then the numbered ones up to kMaxShareCopies. When a candidate
// already holds the same bytes, that file is reported as the result and the staged copy is dropped
// by its destructor. A candidate with different content just moves the search on to the next
// number.
std::expected<SavedShareMedia, std::string> place_in_downloads(const AppHandle& app, const fs::path& dir,
                                                               std::string_view name, StagedFile& staged,
                                                               bool copy_image) {
  std::optional<fs::path> chosen;
  for (int n = 1; n <= kMaxShareCopies && !chosen; ++n) {
    fs::path candidate = dir / numbered_name(name, n);
    auto taken = staged.take(candidate);
    if (!taken) return std::unexpected(fmt::format("could not save file: {}", taken.error()));
    // The same picture saved before keeps its file; nothing is written over it.
    if (*taken == StagedFile::Take::taken || staged.same_content(candidate)) chosen = std::move(candidate);
  }
  if (!chosen) return std::unexpected(std::string("too many copies in Downloads"));
  SavedShareMedia saved{utf8_lossy(chosen->string()), utf8_lossy(dir.string()), utf8_lossy(chosen->filename().string())};
  // The clipboard copy reads through the open descriptor, so it works whichever way the name was
  // settled. A failure here does not undo the save; it only leaves copied_image false.
  saved.copied_image = copy_image && copy_to_clipboard(app, staged);
  return saved;
}

std::string status_error(long status, std::string_view url) {
  return fmt::format("HTTP status {} error ({}) for url ({})", status < 500 ? "client" : "server",
                     http_status_text(status), url);
}

}  // namespace

bool media_url_allowed(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return false;
  if (is_allowed_media_url(ParsedUrl{parts->scheme, parts->host, parts->host_is_ip})) return true;
  const std::string origin = parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
  std::lock_guard lock(g_admitted_mutex);
  return std::find(g_admitted_origins.begin(), g_admitted_origins.end(), origin) != g_admitted_origins.end();
}

void admit_media_origins_for_tests(std::vector<std::string> origins) {
  std::lock_guard lock(g_admitted_mutex);
  g_admitted_origins = std::move(origins);
}

std::expected<void, std::string> open_external_url(const AppHandle& app, std::string url) {
  // Only what the opener itself may open: a local file or another program's scheme is not a link.
  static const PermissionTable table = build_permission_table();
  if (!opener_url_allowed(table, url))
    return std::unexpected(std::string("could not open browser: only http, https, mailto and tel links can be opened"));
  if (!app.open_url) return std::unexpected(std::string("could not open browser: no browser is available"));
  if (auto opened = app.open_url(std::move(url)); !opened)
    return std::unexpected(fmt::format("could not open browser: {}", opened.error()));
  return {};
}

std::expected<SavedShareMedia, std::string> save_to_downloads(const AppHandle& app, std::string_view name,
                                                              std::string_view bytes, bool copy_image) {
  auto dir = prepare_downloads();
  if (!dir) return std::unexpected(dir.error());
  StagedFile staged;
  if (auto made = staged.create(*dir); !made) return std::unexpected(fmt::format("could not save file: {}", made.error()));
  if (!staged.append(bytes)) return std::unexpected(fmt::format("could not save file: {}", errno_text(errno)));
  return place_in_downloads(app, *dir, name, staged, copy_image);
}

std::expected<SavedShareMedia, std::string> save_share_image(const AppHandle& app, std::string data_base64,
                                                             std::string filename, bool copy_image) {
  // The name is settled and checked before anything is decoded or written, and the cleaned name,
  // not the one passed in, is used from here on. The extension test works on a lowercase copy, so
  // "Chart.PNG" is accepted and keeps its spelling.
  auto name = share_file_name(filename);
  if (!name) return std::unexpected(std::string("invalid filename"));
  std::string lower = *name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!lower.ends_with(".png")) return std::unexpected(std::string("only .png pictures can be saved"));
  if (data_base64.size() > kMaxShareImageBase64) return std::unexpected(std::string("picture too large"));

  const std::string_view text = trim_white_space(data_base64);
  // Rounds up to whatever the text could decode to: 10 characters give room for 2 * 3 + 3 = 9
  // bytes. The string is cut to the real length after decoding.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                                   text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  // Given an end pointer, the decoder can report success and still leave text unread, so the end
  // must also be the end of the input. "iVBO!" thus fails with symbol 33 at offset 4.
  if (rc != 0 || end != text.data() + text.size()) {
    // The decoder stops at the first byte it cannot take; at "=" or the end, the length is wrong.
    const std::size_t at = end ? static_cast<std::size_t>(end - text.data()) : text.size();
    if (at < text.size() && text[at] != '=')
      return std::unexpected(fmt::format("invalid picture data: invalid symbol {}, offset {}",
                                         static_cast<unsigned>(static_cast<unsigned char>(text[at])), at));
    return std::unexpected(std::string("invalid picture data: invalid length or padding"));
  }
  bytes.resize(length);
  if (bytes.size() < 4 || !bytes.starts_with("\x89PNG")) return std::unexpected(std::string("not a PNG picture"));
  return save_to_downloads(app, *name, bytes, copy_image);
}

// Streams the media file to disk, following redirects by hand so that each target can be checked
// first. The address, host and file name are checked before the Downloads folder is touched.
std::expected<SavedShareMedia, std::string> save_share_media(const AppHandle& app, std::string url,
                                                             std::string filename, bool copy_image) {
  std::string current(trim_white_space(url));
  if (auto parsed = parse_url(current); !parsed) return std::unexpected(fmt::format("invalid media url: {}", parsed.error()));
  if (!media_url_allowed(current)) return std::unexpected(std::string("media host not allowed"));
  auto name = share_file_name(filename);
  if (!name) return std::unexpected(std::string("invalid filename"));

  // The body goes straight to a file in the Downloads folder: memory stays flat at any size.
  auto dir = prepare_downloads();
  if (!dir) return std::unexpected(dir.error());
  StagedFile staged;
  if (auto made = staged.create(*dir); !made) return std::unexpected(fmt::format("could not save file: {}", made.error()));

  // One deadline covers the whole chain: each hop is given only the time that is left, so
  // redirects cannot stretch the total beyond kMediaRequestLimit.
  const auto deadline = std::chrono::steady_clock::now() + kMediaRequestLimit;
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("download failed: operation timed out"));
    // Drops whatever body the previous redirect answer carried; otherwise it would end up in front
    // of the media bytes and count towards the size limit.
    if (!staged.clear()) return std::unexpected(fmt::format("could not save file: {}", errno_text(errno)));
    bool too_large = false;
    int write_error = 0;
    HttpRequest request{"GET", current, {}, std::nullopt, left};
    HttpStream stream;
    stream.on_body = [&](std::string_view piece) {
      // Checked before the piece is written, so the file never grows past kMaxMediaBytes; a body
      // of exactly that size is still accepted.
      if (staged.size() + piece.size() > kMaxMediaBytes) {
        too_large = true;
        return false;
      }
      if (!staged.append(piece)) {
        // Kept at once, because later calls may change errno before the message is built.
        write_error = errno;
        return false;
      }
      return true;
    };
    auto answer = http_stream(request, stream);
    // The callback's own reasons for stopping are reported ahead of the transfer's result, so the
    // page gets the cause rather than a general download error.
    if (too_large) return std::unexpected(std::string("download too large"));
    if (write_error) return std::unexpected(fmt::format("could not save file: {}", errno_text(write_error)));
    if (!answer) {
      if (answer.error().stage == HttpStage::build) return std::unexpected(answer.error().detail);
      return std::unexpected(fmt::format("download failed: {}", answer.error().detail));
    }
    const long status = answer->status;
    // A 3xx answer without a location is not followed: it leaves the loop, and its body, if there
    // is one, is treated as the download. With a limit of 5, the sixth redirect in a row is
    // refused.
    if (status >= 300 && status <= 399 && !answer->location.empty()) {
      // Every hop is held to the allow-list before it is requested.
      if (redirects == kMaxMediaRedirects) return std::unexpected(std::string("download failed: too many redirects"));
      if (!media_url_allowed(answer->location))
        return std::unexpected(fmt::format("download failed: redirect to a host that is not allowed ({})",
                                           answer->location));
      current = answer->location;
      continue;
    }
    if (status >= 400 && status <= 599) return std::unexpected(fmt::format("download failed: {}", status_error(status, current)));
    break;
  }
  if (staged.size() == 0) return std::unexpected(std::string("download returned no data"));
  return place_in_downloads(app, *dir, *name, staged, copy_image);
}

std::expected<void, std::string> reveal_share_media(const AppHandle& app, std::string path) {
  auto dir = downloads_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // canonical needs the file to exist and resolves links and "..", so the folder check below sees
  // the real location. An empty path is handled apart and reported as a missing file.
  fs::path file = path.empty() ? fs::path() : fs::canonical(fs::absolute(path, ec), ec);
  if (path.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return std::unexpected(fmt::format("file not found: {}", ec.message()));
  // The folder is resolved the same way, so a Downloads folder that is itself a link still
  // matches. The check passes when every component of the folder was matched, which means that
  // Downloads itself may be shown too.
  const fs::path folder = fs::canonical(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  // Component by component: "Downloads-old" is not inside "Downloads".
  if (std::mismatch(folder.begin(), folder.end(), file.begin(), file.end()).first != folder.end())
    return std::unexpected(std::string("path outside Downloads"));
  // The path that was checked is the one shown, never the text the page passed.
  if (!app.reveal_file) return std::unexpected(std::string("could not open folder: no file manager is available"));
  if (auto shown = app.reveal_file(file.string()); !shown)
    return std::unexpected(fmt::format("could not open folder: {}", shown.error()));
  return {};
}

}  // namespace orbeline
