#include "platform/gtk/window.hpp"

#include <string>

#include "lib/run_log.hpp"

namespace orbeline {
namespace {

const AppContext* g_ctx = nullptr;

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = g_ctx ? lookup_asset(g_ctx->assets, path ? path : "") : std::nullopt;
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* owned = new std::string(std::move(asset->bytes));
  const auto size = static_cast<gint64>(owned->size());
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

MainWindow create_main_window(const AppContext& ctx) {
  g_ctx = &ctx;
  const auto& ws = ctx.window;

  WebKitWebContext* web_ctx = webkit_web_context_get_default();
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_ctx, scheme.c_str(), serve_app_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (ws.dark_theme)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  MainWindow w;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), ws.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), ws.width, ws.height);
  GdkGeometry hints{};
  hints.min_width = ws.min_width;
  hints.min_height = ws.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(w.window), ws.decorations);
  gtk_window_set_resizable(GTK_WINDOW(w.window), ws.resizable);
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_ctx));
  GdkRGBA dark{0.039, 0.039, 0.039, 1.0};  // no white flash before the page paints
  webkit_web_view_set_background_color(w.view, &dark);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

  std::string start = std::string(kAppOrigin) + "/" + ws.url;
  webkit_web_view_load_uri(w.view, start.c_str());
  gtk_widget_show_all(w.window);
  return w;
}

}  // namespace orbeline
