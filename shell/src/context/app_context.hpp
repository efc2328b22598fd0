#pragma once
// Everything about the program fixed at build time, built once at start.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/assets.hpp"
#include "context/csp.hpp"
#include "context/deployment.hpp"
#include "context/permissions.hpp"

namespace orbeline {

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Orbeline";
  int width = 1440, height = 900;
  int min_width = 1100, min_height = 700;
  bool decorations = false;
  bool dark_theme = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, shadow = true;
  bool fullscreen = false, maximized = false;
  bool zoom_hotkeys = false;
  bool incognito = false;
};

struct SemVer {
  int major, minor, patch;
};

struct ProductInfo {
  std::string name = "Orbeline";
  SemVer version{2, 3, 68};
  std::string description = "The desktop shell of the Orbeline trading desk.";
  std::string package_name = "orbeline-gui";
};

struct AppContext {
  std::string identifier = "com.kestrova.orbeline";
  std::string product_name = "Orbeline";
  std::string version = "2.3.68";
  WindowSettings window;
  Endpoints endpoints;
  ContentSecurityPolicy policy;
  nlohmann::json plugin_settings;
  ProductInfo product;
  AssetTable assets;
  PermissionTable permissions;
};

// `endpoints` come from the environment at start (endpoints_from_env); the context reads nothing itself.
AppContext build_app_context(const AssetTable& assets, const Endpoints& endpoints);

// The URI scheme the embedded front end is served under (not the deep-link scheme).
inline constexpr std::string_view kAppScheme = "orbeline-app";
inline constexpr std::string_view kAppOrigin = "orbeline-app://localhost";

// The configuration the page receives on the desktop (the endpoints its own code talks to).
nlohmann::json page_config(const AppContext& ctx);

}  // namespace orbeline
