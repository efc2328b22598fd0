#include "app/setup.hpp"

#include <png.h>

#include <filesystem>
#include <mutex>

#include "agent/mcp_bootstrap.hpp"
#include "agent/trading_config.hpp"
#include "agent/ui_actions.hpp"
#include "app/window_icon.hpp"
#include "auth/profiles.hpp"
#include "auth/session_store.hpp"
#include "backend/http.hpp"
#include "lib/panic.hpp"
#include "lib/run_log.hpp"
#include "platform/private_files.hpp"
#include "store/data_root.hpp"
#include "store/state_db.hpp"
#include "sync/cycle.hpp"

namespace orbeline {
namespace {

namespace fs = std::filesystem;

// The root file is opened as the database library opens a file by default: no journal-mode change,
// and a busy wait long enough for a tool server's write to finish.
constexpr int kRootDbBusyTimeoutMs = 5000;

std::mutex g_tasks_mutex;
std::optional<SetupTasks> g_tasks_override;

SetupTasks setup_tasks() {
  std::lock_guard lock(g_tasks_mutex);
  return g_tasks_override.value_or(default_setup_tasks());
}

// A step's own failure never stops start-up; a panic (a broken build) still does.
template <class Step>
void guarded(Step step) {
  try {
    step();
  } catch (const Panic&) {
    throw;
  } catch (...) {
  }
}

void activate_stored_profile() {
  auto loaded = keyring_load();
  if (!loaded || !*loaded) return;
  const fs::path dir = profile_dir(**loaded);
  (void)create_private_dirs(dir);
  set_active_profile(dir);
  // The e-mail address stays out of the output, as at sign-in.
  note_line("[profile] startup: activated for …: " + utf8_lossy(dir.string()));
}

void migrate_active_db() {
  auto db = open_state_db();
  if (!db) return;
  if (auto migrated = migrate_schema(db->get()); !migrated)
    stderr_line("[db] schema migration failed (non-fatal): " + migrated.error());
}

// A state.db left in the data root from before profiles existed is kept current too; nothing is
// said about it, and a missing one is not created.
void migrate_root_db() {
  if (!active_profile()) return;
  const fs::path path = data_root() / "state.db";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  auto db = sql::open(path, kStateDbOpenFlags);
  if (!db) return;
  sqlite3_busy_timeout(db->get(), kRootDbBusyTimeoutMs);
  (void)migrate_schema(db->get());
}

void dress_window(const SetupWindow& window) {
  auto icon = decode_png(kWindowIconPng);
  if (!icon) panic("embedded icon must be valid PNG");
  if (window.set_icon) guarded([&] { window.set_icon(*icon); });
  if (window.configure_webview) guarded([&] { window.configure_webview(); });
}

void bootstrap_tool_servers() {
  set_mcp_bootstrap_hook([](const std::string& exchange) { mcp_bootstrap(exchange); });
  const TradingConfig config = trading_config();
  mcp_bootstrap(config.active_exchange);
  spawn_mcp_prewarm();
}

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::unexpected(std::string(image.message));
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(std::move(message));
  }
  return out;
}

// run_sync_loop at most once per process, with a stop flag nobody else holds.
void start_cloud_sync_loop() { (void)start_sync_loop_once(); }

// One startup_pull task, detached.
void start_startup_pull() { spawn_startup_pull(); }

SetupTasks default_setup_tasks() {
  return SetupTasks{
      .start_sync_loop = start_cloud_sync_loop,
      .start_ui_poller = [](AppHandle app) { run_ui_poller(std::move(app)); },
      .start_startup_pull = start_startup_pull,
  };
}

void override_setup_tasks_for_tests(std::optional<SetupTasks> tasks) {
  std::lock_guard lock(g_tasks_mutex);
  g_tasks_override = std::move(tasks);
}

void setup_app(const SetupApp& app) {
  const SetupTasks tasks = setup_tasks();
  // 1-3. Before any database is opened the profile must be active: it decides which state.db.
  guarded(activate_stored_profile);
  guarded(migrate_active_db);
  guarded(migrate_root_db);
  // 4. The window.
  if (app.main_window) dress_window(*app.main_window);
  // 5. Cloud sync loop.
  guarded(tasks.start_sync_loop);
  // 6. The tool-server entries are in config.toml before anything that may start the agent server.
  guarded(bootstrap_tool_servers);
  // 7. Interface actions queued by the tool servers.
  guarded([&] { tasks.start_ui_poller(app.handle); });
  // 8. Start-up pull.
  guarded(tasks.start_startup_pull);
  // Links arrive only through the single-instance hand-off, which the window shell wires itself.
}

}  // namespace orbeline
