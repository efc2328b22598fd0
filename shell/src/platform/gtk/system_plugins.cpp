/*
 * Carries out the page's commands that reach beyond the window: opening links, showing files,
 * clipboard, notifications, restart and the links given at start. run_system_plugin chooses the
 * function by plugin and command. A function returns a value or an error text, and an empty error
 * text is the internal sign for an unknown command, which becomes nullopt for the caller.
 * set_start_info has to come first, because restart and the start links read what it stored. The
 * two public helpers for files and images also serve callers outside the plugin commands.
 */
#include "platform/gtk/system_plugins.hpp"

#include <libnotify/notify.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "platform/updater.hpp"

namespace orbeline {
namespace {

using json = nlohmann::json;
using Result = std::expected<json, std::string>;

// Until set_start_info fills it, the command line is empty, so restart fails and get_current
// answers null.
StartInfo g_start;

// Follows nested keys, so the path data, plainText, text reads the innermost string. A missing
// key, a step that is not an object and a value that is not a string all give an empty string; a
// caller that must tell missing from empty has to look at the payload itself.
std::string text_arg(const json& payload, std::initializer_list<const char*> path) {
  const json* cur = &payload;
  for (const char* k : path) {
    if (!cur->is_object()) return {};
    auto it = cur->find(k);
    if (it == cur->end()) return {};
    cur = &*it;
  }
  return cur->is_string() ? cur->get<std::string>() : std::string();
}

Result spawn(const std::vector<std::string>& argv) {
  if (auto started = spawn_detached(argv); !started) return std::unexpected(started.error());
  return json(nullptr);
}

Result open_url(const AppContext& ctx, const json& payload) {
  std::string url = text_arg(payload, {"url"});
  if (url.empty()) return std::unexpected("invalid args `url` for command `open_url`: missing field `url`");
  // The permission check stands before the spawn, so a refused URL never reaches xdg-open.
  if (!opener_url_allowed(ctx.permissions, url)) return std::unexpected(fmt::format("Not allowed to open url {}", url));
  return spawn({"xdg-open", url});
}

Result reveal_item(const json& payload) {
  std::string path = text_arg(payload, {"path"});
  // Without a single path the first entry of the list is taken: for ["/tmp/a", "/tmp/b"] only
  // /tmp/a is shown.
  if (path.empty() && payload.contains("paths") && payload["paths"].is_array() && !payload["paths"].empty() &&
      payload["paths"][0].is_string())
    path = payload["paths"][0].get<std::string>();
  if (path.empty()) return std::unexpected("invalid args `path` for command `reveal_item_in_dir`: missing field `path`");
  std::error_code ec;
  // With the error code a path that cannot be examined counts as not existing, where the other
  // overload would throw.
  if (!std::filesystem::exists(path, ec)) return std::unexpected(fmt::format("{} does not exist", path));
  if (auto shown = reveal_in_file_manager(path); !shown) return std::unexpected(shown.error());
  return json(nullptr);
}

Result clipboard(const std::string& command, const json& payload) {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (command == "read_text") {
    // GTK runs the main loop while it waits for the clipboard's owner, so other events may be
    // handled before this returns. The text belongs to the caller and is copied before it is
    // freed.
    gchar* text = gtk_clipboard_wait_for_text(cb);
    if (!text) return std::unexpected("the clipboard holds no text");
    json out = std::string(text);
    g_free(text);
    return out;
  }
  if (command == "write_text") {
    std::string text = text_arg(payload, {"text"});
    // The text may also come nested under data and plainText.
    if (text.empty()) text = text_arg(payload, {"data", "plainText", "text"});
    // An empty text is valid when the key is there: {"text": ""} empties the clipboard text, while
    // a payload with neither form is refused.
    if (!payload.contains("text") && text.empty())
      return std::unexpected("invalid args `text` for command `write_text`: missing field `text`");
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    // Asks a clipboard manager to keep the content, so that it can outlive this program.
    gtk_clipboard_store(cb);
    return json(nullptr);
  }
  if (command == "write_image") {
    // RGBA pixels, rows from top to bottom.
    auto width = payload.value("width", 0), height = payload.value("height", 0);
    const json& rgba = payload.contains("rgba") ? payload["rgba"] : json();
    // The length must match exactly, as the pixel buffer is later read by width and height alone:
    // 100x50 needs 20000 numbers. The cast comes first so that the product is computed as size_t
    // and not as int.
    if (width <= 0 || height <= 0 || !rgba.is_array() || rgba.size() != static_cast<std::size_t>(width) * height * 4)
      return std::unexpected("invalid args `rgba` for command `write_image`: expected width*height*4 bytes");
    std::vector<std::uint8_t> pixels(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); ++i) pixels[i] = static_cast<std::uint8_t>(rgba[i].get<int>());
    put_image_on_clipboard(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(pixels));
    return json(nullptr);
  }
  // The empty text marks an unknown command for run_system_plugin.
  return std::unexpected("");
}

// A server that renders markup in the body would garble "<" and "&" and show links or images that a
// text from outside smuggles in: the body goes to such a server escaped, to any other as it is.
bool server_renders_markup() {
  // The list and its strings belong to the caller, hence the full free after the search. The
  // server is asked anew each time, so an exchanged notification server is noticed.
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (c->data != nullptr && std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

Result notification(const AppContext& ctx, const std::string& command, const json& payload) {
  // Desktop notifications on Linux need no permission of their own.
  if (command == "is_permission_granted") return json(true);
  if (command == "request_permission" || command == "permission_state") return json("granted");
  if (command == "check_permissions") return json{{"display", "granted"}};
  if (command == "notify" || command == "show") {
    // The fields may sit under "options" or directly in the payload.
    const json& opts = payload.contains("options") ? payload["options"] : payload;
    std::string title = text_arg(opts, {"title"}), body = text_arg(opts, {"body"});
    // libnotify is initialised with the first notification, once per process, and before the
    // server is asked for its capabilities.
    static std::once_flag once;
    std::call_once(once, [&] { notify_init(ctx.product_name.c_str()); });
    // The body is tested first, so a notification without one spares the question to the server.
    if (!body.empty() && server_renders_markup()) {
      gchar* escaped = g_markup_escape_text(body.c_str(), -1);
      body = escaped;
      g_free(escaped);
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
      std::string text = error ? error->message : "the notification service refused it";
      if (error) g_error_free(error);
      return std::unexpected(text);
    }
    return json(nullptr);
  }
  return std::unexpected("");
}

// Starts the program again with its original arguments and then leaves the main loop. Pause, spawn
// and release must stay in this order; if the spawn fails, this instance resumes its role and goes
// on running.
Result restart() {
  std::vector<std::string> argv = g_start.argv;
  if (argv.empty()) return std::unexpected("restart: the command line is unknown");
  // The path read at start: after an update it names the new program (the running one is now in .previous).
  if (auto exe = start_executable(); !exe.empty()) argv[0] = exe.string();
  // The new program must not hand its start over to this one, yet no other start may take over
  // before it runs: this instance stops answering but keeps the lock until the spawn is done.
  if (g_start.pause_single_instance) g_start.pause_single_instance();
  if (auto r = spawn(argv); !r) {
    if (g_start.resume_single_instance) {
      // When resuming fails as well, the page gets both reasons, since later starts will no longer
      // reach this instance.
      if (auto again = g_start.resume_single_instance(); !again)
        return std::unexpected(r.error() + "; and this instance no longer takes later starts: " + again.error());
    }
    return r;
  }
  if (g_start.release_single_instance) g_start.release_single_instance();
  // This only asks the loop to end, so the function still returns its result to the caller.
  gtk_main_quit();
  return json(nullptr);
}

}  // namespace

std::expected<void, std::string> reveal_in_file_manager(const std::string& path) {
  // The file manager's own "show this item"; a plain open of the folder where there is none.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // A relative path yields no URI, and without a session bus there is nobody to ask; both cases go
  // to the folder fallback.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); bus && uri) {
    const char* uris[] = {uri, nullptr};
    GError* error = nullptr;
    // The call blocks its thread for at most 2000 milliseconds; a timeout or an absent service
    // returns null and leads to the fallback as well.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                                              nullptr, &error);
    g_object_unref(bus);
    g_free(uri);
    if (r) {
      g_variant_unref(r);
      return {};
    }
    if (error) g_error_free(error);
  } else {
    g_free(uri);
  }
  // Opens the folder without selecting the item: for /tmp/a.txt that is /tmp.
  return spawn_detached({"xdg-open", std::filesystem::path(path).parent_path().string()});
}

void put_image_on_clipboard(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  // The pixbuf uses the pixels in place without copying them, so they move to the heap and are
  // deleted by its destroy callback with the last reference. The caller must pass width*height*4
  // bytes; the row length of width*4 leaves no room for padding.
  auto* held = new std::vector<std::uint8_t>(std::move(rgba));
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(held->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                           static_cast<int>(height), static_cast<int>(width) * 4,
                                           [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                           held);
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_image(cb, pb);
  gtk_clipboard_store(cb);
  // Drops only this function's reference; the clipboard holds its own for as long as it offers the
  // image.
  g_object_unref(pb);
}

void set_start_info(StartInfo info) { g_start = std::move(info); }

// The outer optional says whether the command exists here, the inner result whether it succeeded.
std::optional<Result> run_system_plugin(MainWindow&, const AppContext& ctx, const PluginCall& call,
                                        const json& payload) {
  Result r = std::unexpected("");
  if (call.plugin == "opener" && call.command == "open_url") r = open_url(ctx, payload);
  else if (call.plugin == "opener" && call.command == "reveal_item_in_dir") r = reveal_item(payload);
  else if (call.plugin == "clipboard-manager") r = clipboard(call.command, payload);
  else if (call.plugin == "notification") r = notification(ctx, call.command, payload);
  else if (call.plugin == "process" && call.command == "restart") r = restart();
  else if (call.plugin == "deep-link" && call.command == "get_current")
    r = g_start.start_links.empty() ? json(nullptr) : json(g_start.start_links);
  else return std::nullopt;
  if (!r && r.error().empty()) return std::nullopt;  // a command of the plugin that is not built here
  return r;
}

}  // namespace orbeline
