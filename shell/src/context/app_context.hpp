#pragma once
// Everything about the program fixed at build time, built once at start.
#include <string>
#include <string_view>

#include "context/assets.hpp"

namespace orbeline {

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Orbeline";
  int width = 1440, height = 900;
  int min_width = 1100, min_height = 700;
  bool decorations = false;
  bool dark_theme = true;
  bool resizable = true;
};

struct AppContext {
  std::string identifier = "com.kestrova.orbeline";
  std::string product_name = "Orbeline";
  std::string version = "2.3.68";
  WindowSettings window;
  AssetTable assets;
};

AppContext build_app_context(const AssetTable& assets);

// The URI scheme the embedded front end is served under (not the deep-link scheme).
inline constexpr std::string_view kAppScheme = "orbeline-app";
inline constexpr std::string_view kAppOrigin = "orbeline-app://localhost";

}  // namespace orbeline
