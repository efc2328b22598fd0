// The smallest GTK + WebKitGTK program shaped like the product's window: one page served from a
// custom secure scheme, which asks the program one question through a script message with reply and
// draws the answer. It prints the same "page loaded" line as orbeline-gui under
// ORBELINE_EXIT_AFTER_LOAD=1, so bench/startup.sh measures both the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_started;
Clock::time_point g_last_tick;
long long g_longest_stall_ms = 0;

constexpr const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare</title>
<style>html,body{margin:0;height:100%;background:#0a0a0a;color:#eee;font:14px sans-serif}
#root{display:flex;height:100%;align-items:center;justify-content:center}</style></head>
<body><div id="root"></div>
<script type="module">
const answer = await window.webkit.messageHandlers.bench.postMessage({ command: 'hello' });
const p = document.createElement('p');
p.textContent = String(answer);
document.getElementById('root').appendChild(p);
</script></body></html>)";

long resident_kb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == nullptr || (std::strcmp(path, "/") != 0 && std::strcmp(path, "/index.html") != 0)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* command = jsc_value_object_get_property(message, "command");
  char* text = jsc_value_to_string(command);
  const bool hello = text != nullptr && std::strcmp(text, "hello") == 0;
  g_free(text);
  g_object_unref(command);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), hello ? "hello from the program" : "?");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

gboolean tick(gpointer) {
  auto now = Clock::now();
  g_longest_stall_ms = std::max<long long>(
      g_longest_stall_ms, std::chrono::duration_cast<std::chrono::milliseconds>(now - g_last_tick).count());
  g_last_tick = now;
  return G_SOURCE_CONTINUE;
}

void on_root_count(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  static bool reported = false;
  if (value != nullptr && jsc_value_to_int32(value) > 0 && !reported) {
    reported = true;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_started).count();
    std::printf("page loaded %lld ms rss %ld kB longest-stall %lld ms\n", static_cast<long long>(ms), resident_kb(),
                g_longest_stall_ms);
    std::fflush(stdout);
    gtk_main_quit();
  }
  if (value != nullptr) g_object_unref(value);
}

gboolean poll_root(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "document.getElementById('root')?.childElementCount ?? 0",
                                      -1, nullptr, nullptr, nullptr, on_root_count, nullptr);
  return G_SOURCE_CONTINUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_timeout_add(10, poll_root, view);
}

}  // namespace

int main(int argc, char** argv) {
  g_started = Clock::now();
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare-app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare-app");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_last_tick = Clock::now();
  g_timeout_add(5, tick, nullptr);
  webkit_web_view_load_uri(view, "bare-app://localhost/index.html");
  gtk_main();
  return 0;
}
