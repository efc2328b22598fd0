#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "lib/dispatch.hpp"
#include "platform/gtk/window.hpp"

namespace orbeline {

// Injects the bridge into "main", answers its messages, and makes the main loop the home of every
// reply and event. Call once, on the main thread, before the page loads.
void install_bridge(MainWindow& window, const AppContext& ctx);

// The application handle command bodies receive.
const AppHandle& app_handle();

// Sends an event to the page's listeners. Any thread; delivered on the main loop.
void emit_to_page(std::string_view event, const nlohmann::json& payload);

}  // namespace orbeline
