#pragma once
#include <cstdint>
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

// Shows a file (or folder) selected in its folder: the file manager's FileManager1 ShowItems over
// D-Bus, else the folder opened with xdg-open. Any thread.
std::expected<void, std::string> reveal_in_file_manager(const std::string& path);

// An 8-bit RGBA picture (rows top to bottom) onto the clipboard. Main thread.
void put_image_on_clipboard(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);

struct StartInfo {
  std::vector<std::string> argv;  // as this process was started
  std::vector<std::string> start_links;
  // A restart stops taking hand-offs but keeps the instance lock while it starts the new program,
  // listens again when that fails, and lets go of the instance once the new program runs.
  std::function<void()> pause_single_instance;
  std::function<std::expected<void, std::string>()> resume_single_instance;
  std::function<void()> release_single_instance;
};
void set_start_info(StartInfo info);

// opener, clipboard-manager, notification, process and deep-link. nullopt: not a command of theirs.
std::optional<std::expected<nlohmann::json, std::string>> run_system_plugin(MainWindow& w, const AppContext& ctx,
                                                                            const PluginCall& call,
                                                                            const nlohmann::json& payload);

}  // namespace orbeline
