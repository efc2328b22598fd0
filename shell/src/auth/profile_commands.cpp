/*
 * Switches the active profile directory for the page. Activation goes from stored session to
 * directory to active profile, and only then opens state.db, because the active profile decides
 * which database that is; deactivation just clears the profile.
 */
#include "auth/profile_commands.hpp"

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "auth/profiles.hpp"
#include "auth/session_store.hpp"
#include "lib/run_log.hpp"
#include "platform/private_files.hpp"
#include "store/state_db.hpp"

namespace orbeline {
namespace {

// The path as UTF-8 text, invalid bytes replaced by U+FFFD.
std::string lossy_text(const std::filesystem::path& path) {
  using nlohmann::json;
  // dump writes U+FFFD in place of invalid bytes, and parse then undoes the JSON quoting and
  // escapes, leaving plain text.
  return json::parse(json(path.string()).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

}  // namespace

std::expected<std::string, std::string> activate_user_profile() {
  auto loaded = keyring_load();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::unexpected(std::string("no session — cannot activate profile"));
  const auto dir = profile_dir(**loaded);
  if (auto made = create_private_dirs(dir); !made) return std::unexpected(std::move(made.error()));
  set_active_profile(dir);
  // A database that does not open or migrate is ignored here: the profile stays active and the
  // command still returns its directory.
  if (auto db = open_state_db()) (void)migrate_schema(db->get());
  const std::string text = lossy_text(dir);
  note_line("[profile] activated: " + text);
  return text;
}

void deactivate_user_profile() {
  clear_active_profile();
  note_line("[profile] deactivated — using root dir");
}

}  // namespace orbeline
