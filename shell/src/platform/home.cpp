/*
 * Resolves the user's home and XDG base folders afresh on each call, with nothing cached. A lookup
 * first asks for the override; while one is set, neither the environment nor the password database
 * is consulted. Failure is reported as an empty path, so callers must test for that before
 * building on the result.
 */
#include "platform/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace orbeline {
namespace {

std::mutex g_override_mutex;
std::optional<HomeDirs> g_override;

// Returns a copy, so callers can use it after the lock is released even if another thread replaces
// the override meanwhile.
std::optional<HomeDirs> current_override() {
  std::lock_guard lock(g_override_mutex);
  return g_override;
}

std::filesystem::path system_home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // pw_dir points into buf, so the path has to be built from it before buf goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  return {};
}

}  // namespace

std::filesystem::path home_dir() {
  if (auto o = current_override()) return o->home;
  return system_home_dir();
}

namespace {

// The XDG rule for a base folder: the variable when absolute (a relative value is invalid and is
// ignored), else home/`fallback`.
std::filesystem::path xdg_base(const char* variable, std::filesystem::path HomeDirs::*overridden,
                               std::filesystem::path fallback) {
  std::filesystem::path home;
  if (auto o = current_override()) {
    // An override with home /t and an empty data_home gives /t/.local/share, whatever
    // XDG_DATA_HOME holds.
    if (!((*o).*overridden).empty()) return (*o).*overridden;
    home = o->home;
  } else {
    if (const char* v = std::getenv(variable); v && *v == '/') return v;
    home = system_home_dir();
  }
  // Without this check an empty home would yield the relative path .local/share, which depends on
  // the working directory.
  if (home.empty()) return {};
  return home / fallback;
}

}  // namespace

std::filesystem::path xdg_data_home() { return xdg_base("XDG_DATA_HOME", &HomeDirs::data_home, ".local/share"); }

std::filesystem::path xdg_config_home() { return xdg_base("XDG_CONFIG_HOME", &HomeDirs::config_home, ".config"); }

void override_home_dirs_for_tests(std::optional<HomeDirs> dirs) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(dirs);
}

}  // namespace orbeline
