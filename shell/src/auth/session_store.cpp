/*
 * Keeps one signed-in session on disk as JSON text passed through dpapi_protect, with the access
 * token written beside it in a file of its own. The public keyring calls take g_store_mutex once
 * and hand over to the _unlocked helpers, which call one another and so must not lock it
 * themselves: std::mutex is not recursive. A load turns to the older session.json only when
 * session.dpapi is absent, and a usable old file is saved through the same steps as a new session.
 */
#include "auth/session_store.hpp"

#include <sodium.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/run_log.hpp"
#include "lib/strict_json.hpp"
#include "lib/wipe.hpp"
#include "platform/home.hpp"
#include "platform/private_files.hpp"
#include "platform/protect.hpp"

namespace orbeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One lock over the store's files: a load that overlaps a save must not read a file the save is
// replacing and then delete the good session as invalid.
std::mutex g_store_mutex;

fs::path store_dir() {
  auto home = home_dir();
  return home.empty() ? fs::path(".orbeline") : home / ".orbeline";
}

fs::path legacy_session_path() { return store_dir() / "session.json"; }

// A status error counts as absent, so a path that cannot be examined takes the same branch as a
// missing file.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

std::expected<void, std::string> clear_unlocked() {
  auto path = session_file_path();
  if (!file_exists(path)) return {};
  std::error_code ec;
  // remove returns false without an error code when nothing was there, so a file that vanishes
  // after the check above is also reported as a failure.
  if (!fs::remove(path, ec) || ec) return std::unexpected(std::string("removing session file"));
  return {};
}

std::expected<void, std::string> save_unlocked(const StoredSession& session) {
  write_gateway_token(session.access_token);
  std::string text;
  try {
    text = session_json(session);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("serializing session: ") + e.what());
  }
  auto path = session_file_path();
  if (auto dir = ensure_private_dir(path.parent_path()); !dir) {
    wipe(text);
    return std::unexpected(dir.error());
  }
  auto blob = dpapi_protect(text);
  // Wiped before the result is looked at, so this buffer's plain tokens are gone on the failure
  // path as well.
  wipe(text);
  if (!blob) return std::unexpected(blob.error());
  if (!write_private_file(path, *blob)) return std::unexpected(std::string("writing DPAPI session file"));
  note_line("[auth] session saved (DPAPI) to " + path.string());
  return {};
}

// The older plain form; its faults are silent.
std::optional<StoredSession> load_legacy_unlocked() {
  auto path = legacy_session_path();
  if (!file_exists(path)) return std::nullopt;
  std::error_code ec;
  // Plain tokens: owner-only for as long as the file exists.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  auto text = read_file_bytes(path);
  // A file that cannot be read or is not UTF-8 stays in place; one that reads but does not parse
  // is deleted below.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto session = parse_session_json(*text);
  wipe(*text);
  if (!session) {
    fs::remove(path, ec);
    return std::nullopt;
  }
  // The plain file goes only after the protected copy is written. If the save fails it stays, and
  // a later load tries the migration again; the session is returned either way.
  if (save_unlocked(*session)) {
    fs::remove(path, ec);
    note_line("[auth] migrated session.json → DPAPI store");
  }
  return *session;
}

std::optional<StoredSession> load_unlocked() {
  auto path = session_file_path();
  if (!file_exists(path)) return load_legacy_unlocked();
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    stderr_line("[auth] error reading session file (" + path.string() + "): " + bytes.error());
    (void)clear_unlocked();
    return std::nullopt;
  }
  if (bytes->empty()) {
    stderr_line("[auth] session file is empty (0 bytes); clearing");
    (void)clear_unlocked();
    return std::nullopt;
  }
  auto plain = dpapi_unprotect(*bytes);
  if (!plain) {
    stderr_line("[auth] DPAPI decrypt failed (" + plain.error() + "); clearing invalid session file");
    (void)clear_unlocked();
    return std::nullopt;
  }
  auto session = parse_session_json(*plain);
  wipe(*plain);
  if (!session) {
    stderr_line("[auth] failed to parse session JSON (" + session.error() + "); clearing invalid session file");
    (void)clear_unlocked();
    return std::nullopt;
  }
  return *session;
}

}  // namespace

// ordered_json keeps insertion order, so the assignments below fix the key order. dump throws on
// text that is not UTF-8, which save_unlocked turns into its "serializing session" error.
std::string session_json(const StoredSession& s) {
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json j;
  j["access_token"] = s.access_token;
  j["id_token"] = s.id_token;
  j["refresh_token"] = opt(s.refresh_token);
  j["expires_at_unix"] = s.expires_at_unix;
  j["email"] = s.email;
  j["name"] = opt(s.name);
  j["picture"] = opt(s.picture);
  j["sub"] = opt(s.sub);
  return j.dump();
}

std::expected<StoredSession, std::string> parse_session_json(std::string_view text) {
  auto parsed = parse_strict_object(text, "a session object");
  if (!parsed) return std::unexpected(parsed.error());
  const json& obj = *parsed;

  FieldReader read{obj, {}};
  // Braced initialisation runs in order, so the first fault reported is in field order.
  StoredSession s{
      read.text("access_token"),
      read.text("id_token"),
      read.optional_text("refresh_token"),
      read.unsigned_integer("expires_at_unix"),
      read.text("email"),
      read.optional_text("name"),
      read.optional_text("picture"),
      read.optional_text("sub"),
  };
  // Field faults gather in read.error while the session is being filled, so it must not be used
  // before this check.
  if (!read.error.empty()) return std::unexpected(read.error);
  return s;
}

std::filesystem::path session_file_path() { return store_dir() / "session.dpapi"; }

std::filesystem::path gateway_token_path() { return store_dir() / ".gateway-token"; }

std::expected<std::optional<StoredSession>, std::string> keyring_load() {
  std::lock_guard lock(g_store_mutex);
  return load_unlocked();
}

std::expected<void, std::string> keyring_save(const StoredSession& session) {
  std::lock_guard lock(g_store_mutex);
  return save_unlocked(session);
}

std::expected<void, std::string> keyring_clear() {
  std::lock_guard lock(g_store_mutex);
  return clear_unlocked();
}

// Takes no lock of its own; during a save it runs under the g_store_mutex that keyring_save holds.
void write_gateway_token(std::string_view access_token) {
  auto path = gateway_token_path();
  (void)ensure_private_dir(path.parent_path());
  if (auto written = write_private_file(path, access_token); !written)
    stderr_line("[auth] failed to write gateway token: " + written.error());
}

}  // namespace orbeline
