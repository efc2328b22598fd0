#pragma once
#include <expected>
#include <string>
#include <vector>

namespace orbeline {

// Starts a program with an argument list (looked up on the PATH, never through a shell) and does
// not wait for it. Its environment is child_environment(): the active profile included.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace orbeline
