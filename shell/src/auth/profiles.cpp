#include "auth/profiles.hpp"

#include <sodium.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "exchanges/live_cache.hpp"
#include "platform/private_files.hpp"
#include "store/data_root.hpp"

extern char** environ;

namespace orbeline {
namespace {

constexpr std::string_view kProfileVar = "ORBELINE_PROFILE";
constexpr std::size_t kMaxSubLength = 128;

struct ProfileSlot {
  std::mutex mutex;
  bool initialised = false;
  std::optional<std::string> value;
};

ProfileSlot& profile_slot() {
  static ProfileSlot slot;
  return slot;
}

// Under the slot's lock: the first use takes the inherited value.
void init_locked(ProfileSlot& slot) {
  if (slot.initialised) return;
  slot.initialised = true;
  if (const char* v = std::getenv(kProfileVar.data())) slot.value = v;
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

std::optional<std::string> active_profile() {
  auto& slot = profile_slot();
  std::lock_guard lock(slot.mutex);
  init_locked(slot);
  return slot.value;
}

// Sign-in, sign-out and profile switches all pass here: the live account caches are not keyed by
// user, so they are emptied whenever the user's directory changes.
void set_active_profile(const std::filesystem::path& dir) {
  {
    auto& slot = profile_slot();
    std::lock_guard lock(slot.mutex);
    slot.initialised = true;
    slot.value = dir.string();
  }
  forget_live_account_data();
}

void clear_active_profile() {
  {
    auto& slot = profile_slot();
    std::lock_guard lock(slot.mutex);
    slot.initialised = true;
    slot.value.reset();
  }
  forget_live_account_data();
}

void reset_profile_slot_for_tests() {
  auto& slot = profile_slot();
  std::lock_guard lock(slot.mutex);
  slot.initialised = false;
  slot.value.reset();
}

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
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with(kProfileVar) && entry.size() > kProfileVar.size() && entry[kProfileVar.size()] == '=')
      continue;
    env.emplace_back(entry);
  }
  if (auto active = active_profile()) env.push_back(std::string(kProfileVar) + "=" + *active);
  return env;
}

}  // namespace orbeline
