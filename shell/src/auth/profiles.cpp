#include "auth/profiles.hpp"

#include <sodium.h>

#include <string_view>

#include "exchanges/live_cache.hpp"
#include "lib/env_slot.hpp"
#include "platform/private_files.hpp"
#include "risk/god_mode.hpp"
#include "store/data_root.hpp"

namespace orbeline {
namespace {

constexpr std::string_view kProfileVar = "ORBELINE_PROFILE";
constexpr std::size_t kMaxSubLength = 128;

EnvSlot& profile_slot() {
  static EnvSlot slot(kProfileVar);
  return slot;
}

// `sub` becomes one folder name: nothing that could climb out of profiles/ or hide a separator.
bool safe_folder_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxSubLength || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string profile_id(const StoredSession& session) {
  if (session.sub && safe_folder_name(*session.sub)) return *session.sub;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(session.email.data()), session.email.size());
  char hex[2 * 8 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, 8);
  return hex;
}

std::filesystem::path profile_dir(const StoredSession& session) {
  return data_root() / "profiles" / profile_id(session);
}

std::optional<std::string> active_profile() { return profile_slot().get(); }

// Sign-in, sign-out and profile switches all pass here: the live account caches are not keyed by
// user, so they are emptied whenever the user's directory changes.
void set_active_profile(const std::filesystem::path& dir) {
  profile_slot().set(dir.string());
  forget_live_account_data();
}

void clear_active_profile() {
  profile_slot().clear();
  forget_live_account_data();
}

void reset_profile_slot_for_tests() { profile_slot().reset_for_tests(); }

std::filesystem::path data_dir() {
  // An empty value would put state.db in the working directory: treat it as unset.
  if (auto active = active_profile(); active && !active->empty() && is_valid_utf8(*active)) {
    (void)create_private_dirs(*active);
    return *active;
  }
  if (auto loaded = keyring_load(); loaded && *loaded) {
    auto dir = profile_dir(**loaded);
    (void)create_private_dirs(dir);
    return dir;
  }
  return data_root();
}

std::vector<std::string> child_environment() {
  auto env = environment_with_slots({&profile_slot(), &god_mode_token_slot()});
  drop_unbounded_god_mode_token(env);
  return env;
}

}  // namespace orbeline
