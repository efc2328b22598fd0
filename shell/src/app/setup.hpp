#pragma once
// The setup hook: run once on the main thread after the window "main" exists and before the page
// loads. It makes the stored user's profile active, migrates state.db, dresses the window and
// starts the background work of the other areas. Nothing here stops start-up: each step's failure
// is dropped or written as one line to standard error.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/dispatch.hpp"

namespace orbeline {

// 8-bit RGBA pixels, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// The parts of the window "main" the hook touches; the window shell fills them in.
struct SetupWindow {
  std::function<void(const RgbaImage& icon)> set_icon;  // failures are the window's own to ignore
  std::function<void()> configure_webview;
};

struct SetupApp {
  AppHandle handle;
  std::optional<SetupWindow> main_window;  // none: there is no window "main"
};

void setup_app(const SetupApp& app);

// PNG bytes as RGBA; the error is the decoder's text.
std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png);

// The background tasks of the hook, each started as a detached task on the runtime.
void start_cloud_sync_loop();
void start_startup_pull();

// The background work the hook starts, in its order; tests put recorders in their place.
struct SetupTasks {
  std::function<void()> start_sync_loop;
  std::function<void(AppHandle)> start_ui_poller;
  std::function<void()> start_startup_pull;
};
SetupTasks default_setup_tasks();
void override_setup_tasks_for_tests(std::optional<SetupTasks> tasks);

}  // namespace orbeline
