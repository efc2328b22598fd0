/*
 * Builds the GTK main window with its WebKit view, answers the page's requests from the embedded
 * files, and lets the pointer resize the window at its edges. create_main_window has to come
 * first: it stores the context and asset pointers that the scheme handler reads, and registers the
 * scheme before a view exists that could ask for it. load_start_page then compiles the content
 * rules asynchronously and starts the page from their callback. Requests are answered on the spot
 * when the file is ready, else by way of a worker and back through the main context.
 */
#include "platform/gtk/window.hpp"

#include <optional>
#include <string>

#include "lib/run_log.hpp"
#include "lib/runtime.hpp"
#include "platform/gtk/webview.hpp"
#include "platform/home.hpp"
#include "platform/private_files.hpp"

namespace orbeline {
namespace {

// Borrowed from the caller of create_main_window, not copied, and also read on worker threads:
// both objects must outlive the view and every request still being served.
const AppContext* g_ctx = nullptr;
UnpackedAssets* g_assets = nullptr;

// Each request must be finished exactly once, or the page keeps waiting for it: nullopt becomes a
// "not found" error, anything else a 200 response with the whole body.
void finish_app_request(WebKitURISchemeRequest* request, const std::optional<ServedAsset>& asset) {
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The stream reads the kept bytes in place; its reference keeps them alive while WebKit reads.
  auto* owned = new std::shared_ptr<const std::string>(asset->body);
  GBytes* bytes = g_bytes_new_with_free_func((*owned)->data(), (*owned)->size(),
                                             [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference by now, so this drops only ours; the free function above
  // runs when the last one goes.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body->size()));
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  if (!asset->policy.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", asset->policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Carries a worker's result to the main thread. `request` holds the reference taken in
// serve_app_scheme, which the main-thread callback gives back before it deletes this.
struct LateAnswer {
  WebKitURISchemeRequest* request;
  std::optional<ServedAsset> asset;
};

// Files come from memory. One the background unpacking has not reached yet is unpacked (or waited
// for) on a worker, and its request finished back on the main thread: the main thread never unpacks.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = p ? p : "";
  if (!g_ctx || !g_assets) return finish_app_request(request, std::nullopt);
  const EmbeddedFile* file = resolve_asset(g_assets->table(), path);
  // A path that resolves to no file has nothing to wait for, so it is answered at once like a
  // ready one; serve_asset decides what it gets.
  if (!file || g_assets->ready(*file)) return finish_app_request(request, serve_asset(*g_assets, g_ctx->policy, path));
  // Taken before the worker starts, since this handler returns long before the answer is there and
  // WebKit's own reference need not last until then.
  g_object_ref(request);
  spawn_blocking([request, path = std::move(path)] {
    auto* late = new LateAnswer{request, serve_asset(*g_assets, g_ctx->policy, path)};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* late = static_cast<LateAnswer*>(data);
          finish_app_request(late->request, late->asset);
          g_object_unref(late->request);
          delete late;
          return G_SOURCE_REMOVE;
        },
        late);
  });
}

// An undecorated window has no borders to resize from: the outermost pixels of the page do it.
constexpr int kResizeBorder = 6;

// Which edge or corner a point lies on, nullopt for the inside or for a window that can't be
// resized. With a width of 800 the right border is x 794 to 799: 794 >= 800 - 6 holds, 793 does
// not. Corners are tested before sides because a corner point satisfies both: (2, 3) is left and
// top, and must give north-west, not north.
std::optional<GdkWindowEdge> edge_at(GtkWidget* window, double x, double y) {
  if (gtk_window_is_maximized(GTK_WINDOW(window)) || !gtk_window_get_resizable(GTK_WINDOW(window))) return std::nullopt;
  int w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
  bool left = x < kResizeBorder, right = x >= w - kResizeBorder, top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

// GTK sends a double click as extra events after the plain presses; those are skipped, so
// last_press keeps describing a real press. It is recorded for any button, and before the border
// check.
gboolean on_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  if (ev->type != GDK_BUTTON_PRESS) return FALSE;
  w->last_press = {ev->button, ev->x_root, ev->y_root, ev->time, true};
  if (ev->button == GDK_BUTTON_PRIMARY)
    if (auto edge = edge_at(w->window, ev->x, ev->y)) {
      gtk_window_begin_resize_drag(GTK_WINDOW(w->window), *edge, static_cast<gint>(ev->button),
                                   static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root), ev->time);
      // TRUE ends the handling here, so the page never sees a press that began a resize.
      return TRUE;
    }
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  // Only the button pressed last clears the flag: press 1, press 3, release 1 leaves it held until
  // 3 is released.
  if (ev->button == w->last_press.button) w->last_press.held = false;
  return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  auto edge = edge_at(w->window, ev->x, ev->y);
  if (!edge) return FALSE;  // the page sets its own cursor everywhere else
  GdkWindow* gw = gtk_widget_get_window(widget);
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gw), cursor_name(*edge));
  gdk_window_set_cursor(gw, cursor);
  if (cursor) g_object_unref(cursor);
  // Stops the view's own motion handling, which could otherwise set the page's cursor over this
  // one.
  return TRUE;
}

}  // namespace

bool is_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // The slash is part of the test: without it, an address whose host merely begins with our
  // origin's text would pass. A view with no address yet is not our page.
  return uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
}

// Returns the window shown but with no page loaded. The signal handlers below keep the MainWindow
// pointer as their data, so it must live as long as the view.
MainWindow* create_main_window(const AppContext& ctx, UnpackedAssets& assets, bool automation) {
  g_ctx = &ctx;
  g_assets = &assets;
  const auto& ws = ctx.window;

  WebKitWebContext* web_ctx = create_web_context(ctx, automation);
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_ctx, scheme.c_str(), serve_app_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_ctx);
  // A secure scheme gives the page a secure context, which web features such as getUserMedia
  // require.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (ws.dark_theme)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  auto* w = new MainWindow{ws.label};
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), ws.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), ws.width, ws.height);
  GdkGeometry hints{};
  hints.min_width = ws.min_width;
  hints.min_height = ws.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(w->window), ws.decorations);
  gtk_window_set_resizable(GTK_WINDOW(w->window), ws.resizable);
  g_signal_connect(w->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // Both properties can be set only at construction, hence g_object_new with the properties
  // instead of setters afterwards.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx, "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
  // 0.039 of 255 is about 10 per channel, nearly black.
  GdkRGBA dark{0.039, 0.039, 0.039, 1.0};  // no white flash before the page paints
  webkit_web_view_set_background_color(w->view, &dark);
  // GDK delivers only the event kinds a widget asks for; the three handlers below depend on these.
  // Connected this way they run before the view's own handling, so their TRUE can hold an event
  // back.
  gtk_widget_add_events(GTK_WIDGET(w->view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_press), w);
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_release), w);
  g_signal_connect(w->view, "motion-notify-event", G_CALLBACK(on_motion), w);
  // A driver closing its session closes the window, which ends the program.
  g_signal_connect_swapped(w->view, "close", G_CALLBACK(gtk_widget_destroy), w->window);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show_all(w->window);
  return w;
}

namespace {

// State for the asynchronous save: made in load_start_page, freed in rules_compiled along with its
// store reference. The window is only borrowed.
struct PendingStart {
  MainWindow* w;
  std::string uri;
  WebKitUserContentFilterStore* store;
};

// Runs from the main loop once the rules are compiled or have failed; both ways end in loading the
// page, so a failure here never leaves the window empty.
void rules_compiled(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingStart*>(data);
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  if (filter) {
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(pending->w->view), filter);
    // The content manager keeps its own reference to the filter.
    webkit_user_content_filter_unref(filter);
  } else {
    // The policy still stands; only its loopback gap stays open.
    stderr_line(std::string("[webview] loopback content rules not installed: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
  }
  webkit_web_view_load_uri(pending->w->view, pending->uri.c_str());
  g_object_unref(pending->store);
  delete pending;
}

}  // namespace

// Needs the view from create_main_window. Returns before the page starts loading, except when the
// rules folder can't be made: then the load is started directly, without the rules.
void load_start_page(MainWindow& w, const AppContext& ctx) {
  std::string start = std::string(kAppOrigin) + "/" + ctx.window.url;
  // The page loads only once the rules that close the policy's loopback gap are in place.
  const auto dir = xdg_data_home() / ctx.identifier / "content-rules";
  if (auto made = create_private_dirs(dir); !made) {
    stderr_line("[webview] loopback content rules not installed: " + made.error());
    webkit_web_view_load_uri(w.view, start.c_str());
    return;
  }
  const std::string rules = loopback_rules(ctx.policy);
  // Copies the text, so `rules` may go out of scope while the compilation is still running.
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  auto* pending = new PendingStart{&w, std::move(start), webkit_user_content_filter_store_new(dir.c_str())};
  // Saving under the same name replaces the earlier filter, so each call compiles the rules of the
  // current policy instead of reusing those of an earlier run.
  webkit_user_content_filter_store_save(pending->store, "loopback", source, nullptr, rules_compiled, pending);
  g_bytes_unref(source);
}

}  // namespace orbeline
