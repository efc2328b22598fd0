/*
 * Builds the data directory's path from the user's home, without caching it.
 */
#include "store/data_root.hpp"

#include "lib/panic.hpp"
#include "platform/home.hpp"

namespace orbeline {

std::filesystem::path data_root() {
  auto home = home_dir();
  if (home.empty()) panic("OS must report a home directory");
  return home / ".orbeline";
}

}  // namespace orbeline
