/*
 * Installs a search override built from a given folder and variable map for as long as the object
 * lives. Each change to the map installs a fresh override, and destruction removes it.
 */
#pragma once
// The tool-server lookups pointed at a test's own folder and variables instead of the process's.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "agent/mcp_bootstrap.hpp"

namespace orbeline::testing {

class McpSearchOverride {
 public:
  McpSearchOverride(std::filesystem::path exe_dir, std::map<std::string, std::string> env)
      : exe_dir_(std::move(exe_dir)), env_(std::move(env)) {
    apply();
  }
  ~McpSearchOverride() { override_mcp_search_for_tests(std::nullopt); }
  McpSearchOverride(const McpSearchOverride&) = delete;
  McpSearchOverride& operator=(const McpSearchOverride&) = delete;

  void set(const std::string& name, std::string value) {
    env_[name] = std::move(value);
    apply();
  }
  void unset(const std::string& name) {
    env_.erase(name);
    apply();
  }
  McpSearch search() const { return current_mcp_search(); }

 private:
  void apply() {
    // The lambda holds its own copy of env_, so an edit to the map reaches lookups only through
    // another apply().
    override_mcp_search_for_tests(McpSearch{
        [env = env_](std::string_view name) -> std::optional<std::string> {
          auto it = env.find(std::string(name));
          // A variable set to empty text is still returned; only a missing one gives nullopt.
          return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        exe_dir_});
  }
  std::filesystem::path exe_dir_;
  std::map<std::string, std::string> env_;
};

}  // namespace orbeline::testing
