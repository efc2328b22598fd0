#pragma once
// Where the system says the user's folders are. Tests point these at a temporary folder through
// the override instead of changing the environment, which is unsafe once threads run.
#include <filesystem>
#include <optional>

namespace orbeline {

struct HomeDirs {
  std::filesystem::path home;       // empty: the system reports no home directory
  std::filesystem::path data_home;  // empty: home/.local/share
  std::filesystem::path config_home;  // empty: home/.config
};

// HOME when set and non-empty, else the password database's entry for this user; empty when
// neither gives one.
std::filesystem::path home_dir();

// $XDG_DATA_HOME when it is an absolute path, else home/.local/share; empty without a home.
std::filesystem::path xdg_data_home();

// $XDG_CONFIG_HOME when it is an absolute path, else home/.config; empty without a home.
std::filesystem::path xdg_config_home();

// Test seam: while set, `dirs` stands in for what the environment and the system report.
void override_home_dirs_for_tests(std::optional<HomeDirs> dirs);

}  // namespace orbeline
