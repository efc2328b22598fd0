#pragma once
#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "lib/bridge.hpp"
#include "platform/gtk/window.hpp"

namespace orbeline {

// Runs an admitted plugin command of the page on the main thread and answers `reply`.
void run_plugin_command(MainWindow& window, const AppContext& ctx, const PluginCall& call,
                        const nlohmann::json& payload, Reply reply);

}  // namespace orbeline
