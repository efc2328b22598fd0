#include "platform/gtk/webview.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <fmt/format.h>

#include "lib/page_scripts.hpp"
#include "lib/run_log.hpp"
#include "platform/home.hpp"
#include "platform/page_watchdog.hpp"
#include "platform/gtk/render_probe.hpp"

namespace orbeline {
namespace {

using Clock = std::chrono::steady_clock;

// A page that keeps failing is given up on instead of being reloaded for ever.
constexpr int kMaxRecoveries = 3;

// Whole seconds from the environment, else `fallback`.
std::chrono::seconds seconds_setting(const char* name, unsigned fallback) {
  unsigned seconds = fallback;
  if (const char* v = std::getenv(name)) {
    unsigned parsed = 0;
    const char* end = v + std::char_traits<char>::length(v);
    if (auto [p, ec] = std::from_chars(v, end, parsed); ec == std::errc() && p == end && parsed > 0) seconds = parsed;
  }
  return std::chrono::seconds(seconds);
}

// ORBELINE_RECOVERY_WINDOW_S sets another window: the desktop test counts failures it causes one
// after another, which a busy machine may spread over more than a minute.
std::chrono::seconds recovery_window() {
  static const auto window = seconds_setting("ORBELINE_RECOVERY_WINDOW_S", 60);
  return window;
}
// The page is asked for a sign of life this often, and counted hung after this long without one.
// ORBELINE_HANG_AFTER_S sets another limit: on a heavily loaded test machine a healthy page can
// take longer than ten seconds to run its first script.
constexpr guint kPingIntervalMs = 2000;
std::chrono::seconds hung_after() {
  static const auto limit = seconds_setting("ORBELINE_HANG_AFTER_S", 10);
  return limit;
}

struct Recovery {
  MainWindow* w = nullptr;
  std::deque<Clock::time_point> recent;
  PageWatchdog watchdog{std::chrono::milliseconds(kPingIntervalMs), hung_after()};
  // A verdict of "hung" waits for the loop to run dry first (an idle call of low priority): an
  // answer already delivered to us but still queued is heard before it.
  bool verdict_scheduled = false;
  // A page process is counted as hung only once it runs our page: one still being started (slow on
  // a busy machine) answers nothing either, and ending it would only start the next one as slowly.
  bool page_committed = false;
  bool gave_up = false;
  bool terminating_for_hang = false;
  std::string app_url;
};
Recovery g_recovery;

void recover(int kind) {
  stderr_line(fmt::format("[webview] process failed: kind={}", kind));
  auto now = Clock::now();
  while (!g_recovery.recent.empty() && now - g_recovery.recent.front() > recovery_window()) g_recovery.recent.pop_front();
  if (g_recovery.recent.size() >= kMaxRecoveries) {
    if (!g_recovery.gave_up)
      stderr_line(fmt::format("[webview] page failed {} times within {}s; not reloading again", kMaxRecoveries,
                              recovery_window().count()));
    g_recovery.gave_up = true;
    g_recovery.page_committed = false;
    // Not a blank window: a page of our own that says so, whose Reload starts a fresh count.
    webkit_web_view_load_alternate_html(g_recovery.w->view, failure_page_html(g_recovery.app_url).c_str(),
                                        "about:blank", nullptr);
    return;
  }
  g_recovery.recent.push_back(now);
  g_recovery.watchdog.reset();
  g_recovery.page_committed = false;
  webkit_web_view_reload(g_recovery.w->view);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && g_recovery.terminating_for_hang) {
    g_recovery.terminating_for_hang = false;
    recover(2);  // hung, and ended by us
    return;
  }
  recover(1);  // crashed or killed
}

gboolean give_up_hung_page(gpointer) {
  g_recovery.verdict_scheduled = false;
  if (g_recovery.gave_up || !g_recovery.page_committed || g_recovery.terminating_for_hang) return G_SOURCE_REMOVE;
  if (!g_recovery.watchdog.waiting_for_answer()) return G_SOURCE_REMOVE;  // the answer was queued
  // A page stuck in a loop answers nothing, reload included: end its process, then reload.
  g_recovery.terminating_for_hang = true;
  webkit_web_view_terminate_web_process(g_recovery.w->view);
  return G_SOURCE_REMOVE;
}

gboolean ping_page(gpointer) {
  auto* view = g_recovery.w->view;
  if (g_recovery.gave_up) return G_SOURCE_CONTINUE;
  if (!g_recovery.page_committed) {
    g_recovery.watchdog.reset();
    return G_SOURCE_CONTINUE;
  }
  switch (g_recovery.watchdog.tick(Clock::now())) {
    case PageWatchdog::Step::wait:
      return G_SOURCE_CONTINUE;
    case PageWatchdog::Step::hung:
      if (!g_recovery.verdict_scheduled && !g_recovery.terminating_for_hang) {
        g_recovery.verdict_scheduled = true;
        g_idle_add_full(G_PRIORITY_LOW, give_up_hung_page, nullptr, nullptr);
      }
      return G_SOURCE_CONTINUE;
    case PageWatchdog::Step::ping:
      break;
  }
  webkit_web_view_evaluate_javascript(
      view, "1", -1, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer) {
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        if (v) g_object_unref(v);
        g_recovery.watchdog.answered();
      },
      nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Microphone, clipboard, notifications and the rest: for our own page only.
  if (is_app_page(view)) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // the page draws its own menu
}

gboolean swallow_zoom_and_browser_keys(GtkWidget*, GdkEvent* ev, gpointer) {
  if (ev->type == GDK_TOUCHPAD_PINCH) return TRUE;
  if (ev->type == GDK_SCROLL && (ev->scroll.state & GDK_CONTROL_MASK)) return TRUE;
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_COMMITTED && !g_recovery.page_committed) {
    g_recovery.page_committed = true;
    g_recovery.watchdog.reset();
    note_line("[webview] page committed; watching it for hangs");
  }
  if (ev != WEBKIT_LOAD_FINISHED) return;
  if (g_recovery.gave_up && is_app_page(view)) {
    // Reloaded from the failure page: count afresh, and watch the page again.
    stderr_line("[webview] page reloaded after it failed; counting failures afresh");
    g_recovery.gave_up = false;
    g_recovery.recent.clear();
    g_recovery.watchdog.reset();
  }
  // An error page of an unreachable address becomes the loading page, which waits for it.
  webkit_web_view_evaluate_javascript(view, error_page_check_script().c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  webkit_web_view_load_alternate_html(view, loading_page_html().c_str(), uri, nullptr);
  return TRUE;
}

}  // namespace

WebKitWebContext* create_web_context(const AppContext& ctx, bool automation) {
  // Storage and cache under the user's XDG folders, kept between runs; a driven test run gets a
  // context of its own so it never sees the user's data.
  auto data = xdg_data_home() / ctx.identifier / "webview";
  const char* cache_env = std::getenv("XDG_CACHE_HOME");
  auto cache = (cache_env && *cache_env == '/') ? std::filesystem::path(cache_env) : home_dir() / ".cache";
  cache = cache / ctx.identifier / "webview";
  WebKitWebsiteDataManager* manager =
      automation ? webkit_website_data_manager_new_ephemeral()
                 : webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
  WebKitWebContext* web_ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return web_ctx;
}

void configure_webview(MainWindow& w, const AppContext& ctx) {
  g_recovery.w = &w;
  g_recovery.app_url = std::string(kAppOrigin) + "/" + ctx.window.url;
  WebKitSettings* s = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_zoom_text_only(s, FALSE);
  webkit_settings_set_enable_media_stream(s, TRUE);
  webkit_settings_set_enable_webaudio(s, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  // A driven test run has no sound hardware: WebKit's own stand-in microphone and camera (a tone and
  // a test picture) answer getUserMedia instead of GStreamer's real devices.
  if (webkit_web_view_is_controlled_by_automation(w.view)) webkit_settings_set_enable_mock_capture_devices(s, TRUE);
  // Without a GPU, hardware compositing is done by a software GL renderer that repaints the whole
  // window on every animation frame: composite only where a GPU exists. A driven view does the same
  // (its WebDriver screenshots then never complete; the desktop tests take the X window instead).
  const RenderEnvironment render = probe_render_environment();
  if (software_rendering(render)) {
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    note_line(fmt::format("[webview] software rendering (render node: {}, software GL forced: {}, X without DRI: {}):"
                         " hardware compositing off",
                         render.gpu_render_node, render.software_gl_forced, render.x11_without_dri));
  }
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(w.view, "event", G_CALLBACK(swallow_zoom_and_browser_keys), nullptr);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_timeout_add(kPingIntervalMs, ping_page, nullptr);
}

}  // namespace orbeline
