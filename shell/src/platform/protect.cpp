#include "platform/protect.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "lib/run_log.hpp"
#include "platform/home.hpp"
#include "platform/private_files.hpp"

namespace orbeline {
namespace {

// Wiped when it goes out of scope.
struct SecretKey {
  unsigned char bytes[crypto_secretbox_KEYBYTES];
  SecretKey() = default;
  SecretKey(const SecretKey& other) { std::memcpy(bytes, other.bytes, sizeof bytes); }
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

// Key creation by two threads at once must not leave them with different keys.
std::mutex g_key_mutex;

std::expected<SecretKey, std::string> read_key(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected("key file " + path.string() + ": " + bytes.error());
  if (bytes->size() != crypto_secretbox_KEYBYTES) {
    sodium_memzero(bytes->data(), bytes->size());
    return std::unexpected("key file " + path.string() + " does not hold a " +
                           std::to_string(crypto_secretbox_KEYBYTES) + "-byte key");
  }
  SecretKey key;
  std::memcpy(key.bytes, bytes->data(), sizeof key.bytes);
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

// A key file of the wrong size, or something other than a file at its name, can never open
// anything. Left in place it would block every later sign-in, so a save moves it aside (kept for
// inspection, owner-only) and makes a new key. Read errors of a sound file are not damage.
bool is_damaged_key(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) || st.st_size != crypto_secretbox_KEYBYTES;
}

std::expected<void, std::string> move_damaged_key_aside(const std::filesystem::path& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  for (int n = 0; n < 100; ++n) {
    auto aside = path;
    aside += ".damaged-" + std::string(stamp) + (n == 0 ? "" : "-" + std::to_string(n));
    if (rename_no_replace(path, aside)) {
      struct stat st{};
      if (::lstat(aside.c_str(), &st) == 0) ::chmod(aside.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600);
      stderr_line("[auth] the session key " + path.string() + " was damaged; moved it to " + aside.string() +
               " and made a new key");
      return {};
    }
    // Another process moved it first: the name is free for a new key.
    if (errno == ENOENT) return {};
    if (errno != EEXIST) break;
  }
  return std::unexpected("key file " + path.string() + " is damaged and could not be moved aside: " +
                         std::strerror(errno));
}

std::expected<SecretKey, std::string> load_key(bool create_when_missing) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
  auto path = protect_key_path();
  if (path.empty()) return std::unexpected(std::string("no home directory for the key file"));
  std::lock_guard lock(g_key_mutex);
  if (create_when_missing && is_damaged_key(path)) {
    if (auto moved = move_damaged_key_aside(path); !moved) return std::unexpected(moved.error());
  }
  struct stat st{};
  if (!create_when_missing || ::stat(path.c_str(), &st) == 0) return read_key(path);

  if (auto dir = ensure_private_dir(path.parent_path()); !dir)
    return std::unexpected("key folder " + path.parent_path().string() + ": " + dir.error());
  SecretKey key;
  crypto_secretbox_keygen(key.bytes);
  auto created = create_private_file(
      path, std::string_view(reinterpret_cast<const char*>(key.bytes), sizeof key.bytes));
  if (!created) return std::unexpected("key file " + path.string() + ": " + created.error());
  // Another process made the key first: use that one.
  if (!*created) return read_key(path);
  return key;
}

}  // namespace

std::filesystem::path protect_key_path() {
  auto base = xdg_data_home();
  if (base.empty()) return {};
  return base / "orbeline" / "session.key";
}

std::expected<std::string, std::string> dpapi_protect(std::string_view plain) {
  auto key = load_key(true);
  if (!key) return std::unexpected("DPAPI encrypt failed: " + key.error());
  // Blob: nonce, then the box (MAC and cipher text).
  std::string blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), out, key->bytes);
  return blob;
}

std::expected<std::string, std::string> dpapi_unprotect(std::string_view blob) {
  if (blob.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::unexpected(std::string("DPAPI decrypt failed: the data is too short to be protected data"));
  auto key = load_key(false);
  if (!key) return std::unexpected("DPAPI decrypt failed: " + key.error());
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  std::string plain(blob.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                 blob.size() - crypto_secretbox_NONCEBYTES, in, key->bytes) != 0)
    return std::unexpected(
        std::string("DPAPI decrypt failed: the data was altered or protected with another key"));
  return plain;
}

}  // namespace orbeline
