#pragma once
// A temporary home folder and XDG data folder for one test. They are put in place through the
// home seam, not the environment: setenv is unsafe once any thread runs.
#include <sys/stat.h>

#include <filesystem>

#include "platform/home.hpp"
#include "support/temp_dir.hpp"

namespace orbeline::testing {

class TempHome {
 public:
  TempHome() {
    std::filesystem::create_directories(home());
    override_home_dirs_for_tests(HomeDirs{home(), data_home()});
  }
  ~TempHome() { override_home_dirs_for_tests(std::nullopt); }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path data_home() const { return dir_.path() / "xdg-data"; }
  std::filesystem::path root() const { return home() / ".orbeline"; }

 private:
  TempDir dir_;
};

// Permission bits of `path` (0 when it cannot be read).
inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace orbeline::testing
