/*
 * Answers the page's window, app, event and webview commands with GTK and WebKit calls, and hands
 * other plugins to the updater or the system plugins. run_plugin_command picks the handler by
 * plugin name. A handler returns a JSON value, which may be null for plain success, or nullopt for
 * a command it does not know, and nullopt ends as a "not supported" error. Positions and sizes
 * cross to the page in device pixels: GTK's logical values are multiplied by the scale factor on
 * the way out and divided by it on the way in.
 */
#include "platform/gtk/plugins.hpp"

#include <atomic>

#include <fmt/format.h>

#include "platform/gtk/bridge.hpp"
#include "platform/gtk/system_plugins.hpp"
#include "platform/updater.hpp"

namespace orbeline {
namespace {

using json = nlohmann::json;

std::string not_supported(const PluginCall& call) {
  return fmt::format("plugin:{}|{} is not supported on Linux", call.plugin, call.command);
}

// Whether the button of the last press is down now, as the X server sees it: the page asks for a
// move after its own mouse-down, which may come after a quick click is already over. A move started
// then would leave the window following the pointer until the next click.
bool press_still_held(const MainWindow& w) {
  if (!w.last_press.held) return false;
  GdkWindow* gw = gtk_widget_get_window(w.window);
  GdkSeat* seat = gw ? gdk_display_get_default_seat(gdk_window_get_display(gw)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  // The mask is asked from the display at this moment, because the held flag alone may lag behind
  // a release. Only buttons 1 to 3 can start a move; a press of another button counts as not held.
  GdkModifierType mask{};
  gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
  switch (w.last_press.button) {
    case 1: return (mask & GDK_BUTTON1_MASK) != 0;
    case 2: return (mask & GDK_BUTTON2_MASK) != 0;
    case 3: return (mask & GDK_BUTTON3_MASK) != 0;
    default: return false;
  }
}

// Before the window is realized there is no GdkWindow, and the empty state makes the minimized,
// fullscreen and always-on-top questions answer false.
GdkWindowState window_state(const MainWindow& w) {
  GdkWindow* gw = gtk_widget_get_window(w.window);
  return gw ? gdk_window_get_state(gw) : GdkWindowState{};
}

int scale(const MainWindow& w) { return gtk_widget_get_scale_factor(w.window); }

json monitor_json(GdkMonitor* m) {
  // GDK may know no such monitor, for example when no primary one is set; the page then gets null.
  if (!m) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  // The monitor's own scale is used, not the window's: a logical 1920x1080 at scale 2 is reported
  // as 3840x2160.
  int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", {{"width", r.width * s}, {"height", r.height * s}}},
          {"position", {{"x", r.x * s}, {"y", r.y * s}}},
          {"scaleFactor", s}};
}

std::optional<json> window_command(MainWindow& w, const std::string& c, const json& payload) {
  GtkWindow* win = GTK_WINDOW(w.window);
  auto state = window_state(w);
  int s = scale(w);
  if (c == "start_dragging") {
    if (!press_still_held(w)) return json(nullptr);  // no press to drag from, or a click already over
    // The move starts from the stored press, with its button, root coordinates and time, not from
    // the moment the page's message arrived, so the window keeps its place under the pointer.
    gtk_window_begin_move_drag(win, static_cast<gint>(w.last_press.button), static_cast<gint>(w.last_press.x_root),
                               static_cast<gint>(w.last_press.y_root), w.last_press.time);
    w.last_press.held = false;  // the window manager takes the release from here
    return json(nullptr);
  }
  if (c == "minimize") return gtk_window_iconify(win), json(nullptr);
  if (c == "maximize") return gtk_window_maximize(win), json(nullptr);
  if (c == "unmaximize") return gtk_window_unmaximize(win), json(nullptr);
  if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
    else gtk_window_maximize(win);
    return json(nullptr);
  }
  // This asks for a close as the title bar's button does, so a delete-event handler can still
  // refuse it.
  if (c == "close") return gtk_window_close(win), json(nullptr);
  if (c == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(win)));
  if (c == "is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (c == "is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (c == "is_focused") return json(static_cast<bool>(gtk_window_is_active(win)));
  if (c == "is_decorated") return json(static_cast<bool>(gtk_window_get_decorated(win)));
  if (c == "is_resizable") return json(static_cast<bool>(gtk_window_get_resizable(win)));
  if (c == "is_visible") return json(static_cast<bool>(gtk_widget_is_visible(w.window)));
  if (c == "is_enabled") return json(static_cast<bool>(gtk_widget_is_sensitive(w.window)));
  if (c == "is_always_on_top") return json((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (c == "is_maximizable" || c == "is_minimizable" || c == "is_closable") return json(true);
  // GTK returns null for a window without a title, and a JSON string cannot be built from null.
  if (c == "title") return json(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
  if (c == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json(dark ? "dark" : "light");
  }
  if (c == "scale_factor") return json(s);
  // Inner and outer size share one answer, the size GTK reports for the window; the positions
  // below are paired in the same way.
  if (c == "inner_size" || c == "outer_size") {
    int width, height;
    gtk_window_get_size(win, &width, &height);
    return json{{"width", width * s}, {"height", height * s}};
  }
  if (c == "inner_position" || c == "outer_position") {
    int x, y;
    gtk_window_get_position(win, &x, &y);
    return json{{"x", x * s}, {"y", y * s}};
  }
  if (c == "get_all_windows") return json::array({w.label});
  GdkDisplay* display = gtk_widget_get_display(w.window);
  if (c == "current_monitor") {
    GdkWindow* gw = gtk_widget_get_window(w.window);
    return gw ? monitor_json(gdk_display_get_monitor_at_window(display, gw)) : json(nullptr);
  }
  if (c == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (c == "available_monitors") {
    json all = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return all;
  }
  if (c == "monitor_from_point") {
    // Missing coordinates count as 0. A value of the wrong type throws and becomes the failure
    // reply in run_plugin_command.
    int x = payload.value("x", 0), y = payload.value("y", 0);
    // The page's device pixels go back to logical ones by integer division: x 3001 at scale 2 asks
    // for 1500.
    return monitor_json(gdk_display_get_monitor_at_point(display, x / s, y / s));
  }
  if (c == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return json{{"x", x * s}, {"y", y * s}};
  }
  return std::nullopt;
}

std::optional<json> app_command(const AppContext& ctx, const std::string& c) {
  if (c == "name") return json(ctx.product_name);
  if (c == "version") return json(ctx.version);
  if (c == "identifier") return json(ctx.identifier);
  if (c == "shell_version")
    return json(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()));
  if (c == "supports_multiple_windows") return json(false);
  if (c == "bundle_type") return json(nullptr);
  // Both are accepted with null so that the page's call succeeds; nothing is registered here.
  if (c == "register_listener" || c == "remove_listener") return json(nullptr);
  return std::nullopt;
}

std::optional<json> event_command(const MainWindow& w, const std::string& c, const json& payload) {
  // The counter lives as long as the process, so a number is not handed out again after a page
  // reload. No listener is stored with it, which is why unlisten has nothing to undo.
  static std::atomic<long> next_id{1};
  if (c == "listen") return json(next_id++);
  if (c == "unlisten") return json(nullptr);
  if (c == "emit" || c == "emit_to") {
    // Page events reach the page's listeners only, never the shell's own handlers.
    auto event = payload.find("event");
    // For the two emit commands nullopt means a bad event name, not an unknown command;
    // run_plugin_command tells the two apart and words the error accordingly.
    if (event == payload.end() || !event->is_string()) return std::nullopt;
    if (c == "emit_to") {
      auto target = payload.find("target");
      // The target may be a plain string or an object with a label, so "main" and {"label":
      // "main"} mean the same. A missing target gives an empty label.
      std::string label = target == payload.end() ? "" : target->is_string() ? target->get<std::string>()
                                                                             : target->value("label", "");
      // An event for another label is dropped but still answered as a success.
      if (label != w.label) return json(nullptr);
    }
    // An event sent without a payload reaches its listeners with null.
    emit_to_page(event->get<std::string>(), payload.value("payload", json(nullptr)));
    return json(nullptr);
  }
  return std::nullopt;
}

std::optional<json> webview_command(const MainWindow& w, const std::string& c) {
  // Answered before the allocation is read, since the list needs only the label: the one view
  // bears the name of its window.
  if (c == "get_all_webviews") return json::array({{{"label", w.label}, {"windowLabel", w.label}}});
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.view));
  if (c == "webview_position") return json{{"x", a.x * s}, {"y", a.y * s}};
  if (c == "webview_size") return json{{"width", a.width * s}, {"height", a.height * s}};
  return std::nullopt;
}

}  // namespace

void run_plugin_command(MainWindow& window, const AppContext& ctx, const PluginCall& call, const json& payload,
                        Reply reply) {
  try {
    std::optional<json> result;
    if (call.plugin == "window") result = window_command(window, call.command, payload);
    else if (call.plugin == "app") result = app_command(ctx, call.command);
    else if (call.plugin == "event") {
      result = event_command(window, call.command, payload);
      if (!result && (call.command == "emit" || call.command == "emit_to")) {
        // Reached only when event_command found no string under "event"; without this case the
        // page would be told that emit itself is unsupported.
        reply.fail("invalid args `event` for command `" + call.command + "`: expected a string");
        return;
      }
    } else if (call.plugin == "webview") {
      result = webview_command(window, call.command);
    } else if (serves_updater_command(call.plugin, call.command)) {
      // The updater takes the reply over and answers it itself, so nothing below may touch it
      // after this call.
      run_updater_command(call.plugin, call.command, payload, std::move(reply));
      return;
    } else if (auto system = run_system_plugin(window, ctx, call, payload)) {
      // Three outcomes are possible: a value is sent, an error text fails the reply, and an empty
      // optional skips this branch and ends in the "not supported" error below.
      if (*system) reply.ok(**system);
      else reply.fail(system->error());
      return;
    }
    if (result) reply.ok(*result);
    else reply.fail(not_supported(call));
  } catch (const std::exception& e) {
    // JSON access with an unexpected type throws; caught here, it fails this one command instead
    // of leaving through the caller.
    reply.fail(e.what());
  }
}

}  // namespace orbeline
