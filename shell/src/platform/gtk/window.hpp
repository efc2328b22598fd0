#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "context/app_context.hpp"

namespace orbeline {

struct ButtonPress {
  guint button = 0;
  double x_root = 0, y_root = 0;
  guint32 time = 0;
  bool held = false;  // released since: a move started now would follow the pointer until the next click
};

struct MainWindow {
  std::string label = "main";
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  ButtonPress last_press;  // the page's drag region starts a move from the press that led to it
};

// Whether the view shows our own page (served from the app scheme), not some other address.
bool is_app_page(WebKitWebView* view);

// Registers the app scheme on the default web context and creates "main"; the scheme serves the
// files of `assets` (which must outlive the window). `automation` lets a
// WebDriver session drive the window (only when the program was started for it). The page is not
// loaded yet: install the bridge, then call load_start_page.
MainWindow* create_main_window(const AppContext& ctx, UnpackedAssets& assets, bool automation);
void load_start_page(MainWindow& w, const AppContext& ctx);

}  // namespace orbeline
