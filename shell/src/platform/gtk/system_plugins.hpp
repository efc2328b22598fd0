#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "lib/bridge.hpp"
#include "platform/gtk/window.hpp"
#include "platform/spawn.hpp"

namespace orbeline {

struct StartInfo {
  std::vector<std::string> argv;  // as this process was started
  std::vector<std::string> start_links;
  std::function<void()> release_single_instance;
};
void set_start_info(StartInfo info);

// opener, clipboard-manager, notification, process and deep-link. nullopt: not a command of theirs.
std::optional<std::expected<nlohmann::json, std::string>> run_system_plugin(MainWindow& w, const AppContext& ctx,
                                                                            const PluginCall& call,
                                                                            const nlohmann::json& payload);

}  // namespace orbeline
