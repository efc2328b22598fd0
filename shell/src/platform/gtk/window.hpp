#pragma once
#include <webkit2/webkit2.h>

#include "context/app_context.hpp"

namespace orbeline {

struct MainWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Registers the app scheme on the default web context and opens "main" on the start page.
MainWindow create_main_window(const AppContext& ctx);

}  // namespace orbeline
