#include "platform/gtk/app.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "agent/app_server.hpp"
#include "context/app_context.hpp"
#include "platform/child_process.hpp"
#include "lib/diag_filter.hpp"
#include "lib/panic.hpp"
#include "lib/run_log.hpp"
#include "app/startup.hpp"
#include "platform/gtk/bridge.hpp"
#include "platform/gtk/glib_log.hpp"
#include "platform/gtk/system_plugins.hpp"
#include "platform/gtk/webview.hpp"
#include "platform/single_instance.hpp"
#include "platform/updater.hpp"
#include "lib/runtime.hpp"
#include "agent/mcp_bootstrap.hpp"
#include "auth/link_delivery.hpp"
#include "auth/sign_in_callback.hpp"
#include "lib/dispatch.hpp"
#include "app/setup.hpp"
#include "platform/gtk/window.hpp"
#include "store/data_root.hpp"

namespace orbeline {
namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_started;

long resident_kb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// ORBELINE_EXIT_AFTER_LOAD=1 (benchmarks and desktop tests): once the front end's first frame is
// painted, print the time since start and the resident memory on stdout, and quit. "Painted" is a
// requestAnimationFrame and then a zero timeout after the first change that makes the condition true:
// by default the root element has content; ORBELINE_FIRST_PAINT_WHEN may name another condition (a
// script expression, e.g. the workstation shown with no gate above it).
// The longest gap between ticks of a 5 ms timer: how long the main loop was kept from the window.
Clock::time_point g_last_tick;
long long g_longest_stall_ms = 0;

std::string first_paint_script(const char* condition) {
  return fmt::format(R"((() => {{
  const ready = () => {{ try {{ return Boolean({0}); }} catch {{ return false; }} }};
  const report = () => requestAnimationFrame(() => setTimeout(() =>
    window.webkit.messageHandlers.orbelineFirstPaint.postMessage(0), 0));
  const watch = new MutationObserver(() => {{ if (ready()) {{ watch.disconnect(); report(); }} }});
  watch.observe(document, {{ childList: true, subtree: true, attributes: true }});
}})();)",
                     condition);
}

void watch_first_paint(WebKitWebView* view) {
  g_last_tick = Clock::now();
  g_timeout_add(5, +[](gpointer) -> gboolean {
    auto now = Clock::now();
    g_longest_stall_ms = std::max<long long>(
        g_longest_stall_ms, std::chrono::duration_cast<std::chrono::milliseconds>(now - g_last_tick).count());
    g_last_tick = now;
    return G_SOURCE_CONTINUE;
  }, nullptr);
  const char* when = std::getenv("ORBELINE_FIRST_PAINT_WHEN");
  const std::string script =
      first_paint_script(when && *when ? when : "(document.getElementById('root')?.childElementCount ?? 0) > 0");
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler(content, "orbelineFirstPaint");
  g_signal_connect(content, "script-message-received::orbelineFirstPaint",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                     static bool reported = false;
                     if (reported) return;
                     reported = true;
                     auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_started).count();
                     std::printf("page loaded %lld ms rss %ld kB longest-stall %lld ms\n", static_cast<long long>(ms),
                                 resident_kb(), g_longest_stall_ms);
                     std::fflush(stdout);
                     gtk_main_quit();
                   }),
                   nullptr);
}

// A WebDriver (end-to-end tests) starts the program with --automation; only then may it be driven.
bool started_for_automation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
  return false;
}

void allow_automation(MainWindow& w, const AppContext& ctx) {
  WebKitWebContext* web_ctx = webkit_web_view_get_context(w.view);
  webkit_web_context_set_automation_allowed(web_ctx, TRUE);
  static std::string name;
  name = ctx.product_name;
  g_signal_connect(web_ctx, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                                                  gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
      return static_cast<WebKitWebView*>(view);
    }), data);
  }), w.view);
}

// Later starts are accepted on a thread of their own from the moment this instance listens, so a
// slow peer never stalls the window and a start during a slow window build is answered at once (a
// later start gives up on an instance that does not answer). Hand-offs taken before the window
// exists wait for it, in their order.
struct LaterStarts {
  std::mutex mutex;
  MainWindow* window = nullptr;
  std::vector<Handoff> waiting;
};
LaterStarts& later_starts() {
  static auto* starts = new LaterStarts();  // the accepting thread outlives static destruction
  return *starts;
}

void deliver_handoff(MainWindow* w, Handoff h) {
  post_to_main_thread([w, h = std::move(h)] {
    on_second_instance(app_handle(), h.args, h.cwd);
    gtk_window_present(GTK_WINDOW(w->window));
  });
}

// Raised before the listening socket is shut down, so its accepting thread ends.
std::atomic<unsigned> g_listen_generation{0};

void accept_later_starts(int listen_fd) {
  const unsigned generation = g_listen_generation.load();
  std::thread([listen_fd, generation] {
    run_guarded([&] {
      while (true) {
        auto handoff = accept_handoff(listen_fd);
        if (!handoff) {
          if (g_listen_generation.load() != generation) return;  // stopped for a restart
          continue;
        }
        auto& starts = later_starts();
        std::lock_guard lock(starts.mutex);
        if (starts.window)
          deliver_handoff(starts.window, std::move(*handoff));
        else
          starts.waiting.push_back(std::move(*handoff));
      }
    });
  }).detach();
}

// The window "main" as the setup hook sees it.
SetupApp setup_parts(MainWindow& w, const AppContext& ctx) {
  SetupWindow window{
      .set_icon =
          [&w](const RgbaImage& icon) {
            // The pixels are copied: the window keeps the picture after `icon` is gone.
            GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                          static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
            g_bytes_unref(bytes);
            if (!pixbuf) return;
            gtk_window_set_icon(GTK_WINDOW(w.window), pixbuf);
            g_object_unref(pixbuf);
          },
      .configure_webview = [&w, &ctx] { configure_webview(w, ctx); },
  };
  return SetupApp{app_handle(), std::move(window)};
}

void end_children_at_exit() noexcept {
  end_app_server_at_exit();
  end_mcp_prewarm_at_exit();
}

// Main thread, once the window and the bridge exist.
void window_takes_later_starts(MainWindow* w) {
  auto& starts = later_starts();
  std::lock_guard lock(starts.mutex);
  starts.window = w;
  for (auto& h : starts.waiting) deliver_handoff(w, std::move(h));
  starts.waiting.clear();
}

}  // namespace

int run_app(int argc, char** argv) {
  g_started = Clock::now();
  // 1. No hook yet: a missing home directory reaches only the default report.
  const auto root = data_root();
  // 2-6. Logs folder, pruning, run log, banner, panic hook.
  prepare_run_log(root);
  executable_dir();  // read while /proc/self/exe still names this program (an update replaces it)
  // 7. Diagnostics of the platform libraries.
  install_glib_log_filter(diag_filter_from_env(std::getenv(kDiagFilterVar.data())));

  // 9-10. Embedded files (unpacked on a thread of their own while the rest starts), then the context
  // on a thread of its own.
  const AssetTable& assets = build_asset_table();
  UnpackedAssets& unpacked = unpack_in_background(assets);
  const Endpoints endpoints = endpoints_from_env();
  std::optional<AppContext> ctx;
  if (run_on_big_stack("ctx-create", [&] { ctx = build_app_context(assets, endpoints); }) != BigStackResult::Ok) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::exit(101);
  }

  // 11. One running instance: a later start hands its command line over and ends here.
  std::vector<std::string> args(argv, argv + argc);
  auto socket_path = instance_socket_path(ctx->identifier);
  if (!socket_path) panic("error while building Orbeline GUI: " + socket_path.error());
  char cwd[4096];
  Handoff handoff{::getcwd(cwd, sizeof cwd) ? cwd : "", args};
  auto claim = claim_single_instance(*socket_path, handoff);
  if (!claim) panic("error while building Orbeline GUI: " + claim.error());
  if (std::holds_alternative<HandedOver>(*claim)) {
    // Its run log would say only that it started: kept, such logs would crowd out real runs.
    discard_run_log();
    std::exit(0);
  }
  static Primary primary = std::get<Primary>(*claim);
  accept_later_starts(primary.listen_fd);
  // The terminal says where the details are; routine lines go only there.
  if (const auto log = run_log_path(); !log.empty()) stderr_line("Orbeline is running; its log: " + log.string());

  // 12. The application and its event loop.
  if (!gtk_init_check(&argc, &argv)) panic("error while building Orbeline GUI: cannot open display");
  const bool automation = started_for_automation(argc, argv);
  const auto executable = read_own_executable();
  set_updater_config(updater_config_from_env(*ctx, automation, executable));
  spawn_blocking([executable] { remove_previous_installation(executable); });
  MainWindow* main_window = create_main_window(*ctx, unpacked, automation);
  if (automation) allow_automation(*main_window, *ctx);
  install_bridge(*main_window, *ctx);
  setup_app(setup_parts(*main_window, *ctx));
  set_start_info({args, links_in(args),
                  [] {
                    ++g_listen_generation;
                    stop_listening(primary);
                  },
                  []() -> std::expected<void, std::string> {
                    auto again = listen_again(primary);
                    if (again) accept_later_starts(primary.listen_fd);
                    return again;
                  },
                  [] {
                    ++g_listen_generation;
                    release_single_instance(primary);
                  }});
  set_deep_link_handler(handle_deep_link);
  window_takes_later_starts(main_window);
  if (const char* v = std::getenv("ORBELINE_EXIT_AFTER_LOAD"); v && *v == '1') watch_first_paint(main_window->view);
  load_start_page(*main_window, *ctx);
  // The agent server and its tool servers end with the program, however it is asked to end.
  set_panic_cleanup(&end_children_at_exit);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  gtk_main();
  end_children_at_exit();
  return 0;
}

}  // namespace orbeline
