#include "platform/gtk/bridge.hpp"

#include <cstdio>
#include <future>
#include <memory>

#include "agent/ui_actions.hpp"
#include "lib/bridge.hpp"
#include "lib/dispatch.hpp"
#include "lib/page_scripts.hpp"
#include "lib/run_log.hpp"
#include "platform/gtk/plugins.hpp"
#include "platform/gtk/system_plugins.hpp"

namespace orbeline {
namespace {

struct BridgeState {
  MainWindow* window = nullptr;
  const AppContext* ctx = nullptr;
  BridgeEnv env;
};
BridgeState* g_bridge = nullptr;  // main thread only

void post_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The page's arguments could not be written as JSON (a BigInt, a cycle): the key and the command
// alone, so that the command still gets its answer.
std::string unreadable_message(JSCValue* value) {
  jsc_context_clear_exception(jsc_value_get_context(value));
  nlohmann::json msg = {{"unreadable_payload", true}};
  for (const char* name : {"key", "command"}) {
    if (!jsc_value_is_object(value)) break;
    JSCValue* field = jsc_value_object_get_property(value, name);
    if (field && jsc_value_is_string(field)) {
      char* text = jsc_value_to_string(field);
      msg[name] = text ? text : "";
      g_free(text);
    }
    if (field) g_object_unref(field);
  }
  return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (!g_bridge) return FALSE;
  // The page's shim posts the message as its JSON text, taken as it is; anything else posted to the
  // handler is an object, written as JSON here (and checked like every message).
  char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string text = json ? json : unreadable_message(value);
  g_free(json);

  // The reply and its script context stay alive until the one answer goes back, possibly later.
  // They belong to the main thread: a command that answers on a worker may drop the last hold
  // there, and then they are released on the main thread all the same.
  auto* held_reply = webkit_script_message_reply_ref(reply);
  auto* context = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
  auto holder = std::shared_ptr<void>(nullptr, [held_reply, context](void*) {
    auto release = [held_reply, context] {
      webkit_script_message_reply_unref(held_reply);
      g_object_unref(context);
    };
    if (g_main_context_is_owner(g_main_context_default())) release();
    else post_main(release);
  });
  handle_bridge_message(g_bridge->env, std::move(text), is_app_page(g_bridge->window->view),
                        [held_reply, context, holder](std::string envelope) {
                          // The answer goes as its JSON text, which the page reads with its own
                          // parser: a long list built into script values here and copied value by
                          // value into the page held this loop and the page's thread for seconds.
                          post_main([held_reply, context, holder, envelope = std::move(envelope)] {
                            JSCValue* v = jsc_value_new_string(context, envelope.c_str());
                            if (v) {
                              webkit_script_message_reply_return_value(held_reply, v);
                              g_object_unref(v);
                            } else {
                              webkit_script_message_reply_return_error_message(held_reply, "unreadable reply");
                            }
                          });
                        });
  return TRUE;
}

void deliver_event(const std::string& event, const std::string& payload_json) {
  if (!g_bridge || !g_bridge->window->view || !is_app_page(g_bridge->window->view)) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "event", "s", event.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
  webkit_web_view_call_async_javascript_function(
      g_bridge->window->view,
      "const b = window.__ORBELINE_BRIDGE__; if (b) b.__deliver(event, payload); return null;", -1,
      g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A new page has none of the events sent to the one before.
void on_page_loaded(WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED && is_app_page(view)) note_page_loaded();
}

// xdg-open with an argument list, never through a shell. Safe from any thread.
std::expected<void, std::string> open_in_browser(std::string url) { return spawn_detached({"xdg-open", url}); }

// The D-Bus call and the fallback spawn are safe from any thread, so the window never waits on
// a slow file manager.
std::expected<void, std::string> reveal_file(std::string path) { return reveal_in_file_manager(path); }

// GTK's clipboard belongs to the main loop: the work is handed there and waited for.
std::expected<void, std::string> copy_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  if (g_main_context_is_owner(g_main_context_default())) {
    put_image_on_clipboard(width, height, std::move(rgba));
    return {};
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post_main([done, width, height, rgba = std::move(rgba)]() mutable {
    put_image_on_clipboard(width, height, std::move(rgba));
    done->set_value();
  });
  finished.wait();
  return {};
}

}  // namespace

void emit_to_page(std::string_view event, const nlohmann::json& payload) {
  std::string json;
  try {
    json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    json = "null";
  }
  post_main([event = std::string(event), json = std::move(json)] { deliver_event(event, json); });
}

const AppHandle& app_handle() {
  static const AppHandle none;
  return g_bridge ? g_bridge->env.app : none;
}

void install_bridge(MainWindow& window, const AppContext& ctx) {
  set_main_thread_poster(post_main);
  g_bridge = new BridgeState{&window, &ctx, {}};
  auto& env = g_bridge->env;
  env.invoke_key = generate_invoke_key();
  env.permissions = &ctx.permissions;
  env.window_label = ctx.window.label;
  env.app.emit = emit_to_page;
  env.app.open_url = open_in_browser;
  env.app.reveal_file = reveal_file;
  env.app.copy_image = copy_image;
  env.run_plugin = [&window, &ctx](const PluginCall& call, const nlohmann::json& payload, Reply reply) {
    run_plugin_command(window, ctx, call, payload, std::move(reply));
  };
  env.report = stderr_line;

  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(window.view);
  // Appended rather than built with operator+, which g++ 12 reports falsely under -Warray-bounds.
  std::string allow(kAppScheme);
  allow += "://*/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  std::string source = bridge_script(env.invoke_key, page_config(ctx));
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  WebKitUserScript* links = webkit_user_script_new(outside_links_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, links);
  webkit_user_script_unref(links);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "orbeline", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::orbeline", G_CALLBACK(on_message), nullptr);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_page_loaded), nullptr);
}

}  // namespace orbeline
