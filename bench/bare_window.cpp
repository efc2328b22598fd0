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
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// Opens one web view on a custom scheme, serves its page from memory and answers the page's script
// messages, then ends in one of two ways. By default the first paint with content prints the load
// line and quits the main loop. With --roundtrip=N the page times N messages itself and sends the
// result as a "report" message, which is printed before quitting. The callbacks run on the GTK
// main loop and share the globals without locks. The scheme, the handlers and the user script must
// be set up before main loads the URI.
Clock::time_point g_started;
// Set just before the timer is added, so the set-up work ahead of it does not count as a stall.
Clock::time_point g_last_tick;
// The longest gap between two ticks, which includes the timer's own interval: a loop that is never
// blocked still shows about 5 ms.
long long g_longest_stall_ms = 0;

// The script adds its paragraph only after the hello answer has come back, so the first content
// includes a full message round trip. The number of timed calls comes from the URL fragment;
// without one it is 0 and the script stops there. For N = 1000 the sorted times are read at index
// 500 for the median and 990 for p99, while the mean comes from the time of the whole loop.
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
// bare-window --roundtrip=N: once the page has settled as the program's page must (bench/settle.mjs),
// N script messages with reply in turn, as bench/bridge_roundtrip.mjs times the program's bridge.
const calls = Number(/roundtrip=(\d+)/.exec(location.hash)?.[1] ?? 0);
if (calls > 0) {
  const { settled } = await import('./settle.mjs');
  await settled();
  const t = [];
  const start = performance.now();
  for (let i = 0; i < calls; i++) {
    const s = performance.now();
    await window.webkit.messageHandlers.bench.postMessage({ command: 'hello' });
    t.push(performance.now() - s);
  }
  const mean = (performance.now() - start) / calls;
  t.sort((x, y) => x - y);
  const ms = (x) => x.toFixed(3) + ' ms';
  await window.webkit.messageHandlers.bench.postMessage({ command: 'report', text:
    `bare window script message: mean ${ms(mean)}, median ${ms(t[t.length >> 1])}, p99 ${ms(t[Math.floor(t.length * 0.99)])}` });
}
</script></body></html>)";

// Reads lines until VmRSS parses. Other lines fail on the literal text and leave kb alone, so -1
// comes back if the file cannot be opened or has no such line.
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

// The benchmarks' own settle module, read from the source tree (bare_window.sh names its folder).
void serve_settle_module(WebKitURISchemeRequest* request) {
  std::ifstream in(ORBELINE_BENCH_DIR "/settle.mjs", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A failed open shows up here too: the stream stays in its failed state and the copy above reads
  // nothing.
  if (!in) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, ORBELINE_BENCH_DIR "/settle.mjs unreadable");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Copies the text, because WebKit may read the stream after this function has returned.
  GBytes* bytes = g_bytes_new(text.str().data(), text.str().size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), "text/javascript");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Finishes each request exactly once, with the page, the module or a not-found error; a request
// left open would keep the page waiting.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && std::strcmp(path, "/settle.mjs") == 0) return serve_settle_module(request);
  if (path == nullptr || (std::strcmp(path, "/") != 0 && std::strcmp(path, "/index.html") != 0)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // No copy and no free function are needed, as kPage is static and outlives the stream.
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

// Answers each message, a report or an unknown command with "?", because the page awaits the
// reply.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* command = jsc_value_object_get_property(message, "command");
  char* text = jsc_value_to_string(command);
  const bool hello = text != nullptr && std::strcmp(text, "hello") == 0;
  const bool report = text != nullptr && std::strcmp(text, "report") == 0;
  g_free(text);
  g_object_unref(command);
  if (report) {
    JSCValue* line = jsc_value_object_get_property(message, "text");
    char* out = jsc_value_to_string(line);
    std::printf("%s\n", out);
    std::fflush(stdout);
    g_free(out);
    g_object_unref(line);
    // Only asks the loop to end; this callback still runs on and sends the reply below.
    gtk_main_quit();
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), hello ? "hello from the program" : "?");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// A timer cannot fire while another callback holds the loop, so a callback that takes 200 ms shows
// up as a gap of at least that length.
gboolean tick(gpointer) {
  auto now = Clock::now();
  g_longest_stall_ms = std::max<long long>(
      g_longest_stall_ms, std::chrono::duration_cast<std::chrono::milliseconds>(now - g_last_tick).count());
  g_last_tick = now;
  return G_SOURCE_CONTINUE;
}

// The same first-frame signal as orbeline-gui: a frame and a zero timeout after the root has content.
constexpr const char* kFirstPaint = R"((() => {
  const watch = new MutationObserver(() => {
    if ((document.getElementById('root')?.childElementCount ?? 0) === 0) return;
    watch.disconnect();
    requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.firstPaint.postMessage(0), 0));
  });
  watch.observe(document, { childList: true, subtree: true });
})();)";

// Keeps the first paint from quitting the loop, which would end the program before the page has
// sent its report.
bool g_roundtrip = false;

void on_first_paint(WebKitUserContentManager*, JSCValue*, gpointer) {
  static bool reported = false;
  if (reported || g_roundtrip) return;
  reported = true;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_started).count();
  std::printf("page loaded %lld ms rss %ld kB longest-stall %lld ms\n", static_cast<long long>(ms), resident_kb(),
              g_longest_stall_ms);
  std::fflush(stdout);
  gtk_main_quit();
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
  // Must precede the load, since the page's script uses messageHandlers.bench as soon as it runs.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  // Injected at document start, so the observer is already watching when the page adds its
  // paragraph.
  WebKitUserScript* first_paint = webkit_user_script_new(kFirstPaint, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, first_paint);
  webkit_user_script_unref(first_paint);
  webkit_user_content_manager_register_script_message_handler(content, "firstPaint");
  g_signal_connect(content, "script-message-received::firstPaint", G_CALLBACK(on_first_paint), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_last_tick = Clock::now();
  g_timeout_add(5, tick, nullptr);
  // --roundtrip=N times script messages instead of the first frame.
  std::string uri = "bare-app://localhost/index.html";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--roundtrip=", 12) == 0) uri += std::string("#roundtrip=") + (argv[i] + 12);
  // The plain address has no '#', so finding one means the argument was given.
  g_roundtrip = uri.find('#') != std::string::npos;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_main();
  return 0;
}
