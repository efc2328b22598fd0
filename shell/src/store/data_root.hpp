#pragma once
#include <filesystem>

namespace orbeline {

// ~/.orbeline, resolved anew on every call; creates nothing. Stops the program (Panic) when the
// system reports no home directory.
std::filesystem::path data_root();

}  // namespace orbeline
