#pragma once
#include "context/app_context.hpp"
#include "platform/gtk/window.hpp"

namespace orbeline {

// The web view as an application surface: no zoom or browser shortcuts, no default context menu,
// permissions for our own page only, recovery from a crashed or hung page (bounded), and the
// loading page when an address cannot be reached.
void configure_webview(MainWindow& w, const AppContext& ctx);

// Where the page's storage lives between runs.
WebKitWebContext* create_web_context(const AppContext& ctx, bool automation);

}  // namespace orbeline
