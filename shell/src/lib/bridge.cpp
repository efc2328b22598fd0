#include "lib/bridge.hpp"

#include <sodium.h>

#include <fmt/format.h>

namespace orbeline {
namespace {

// What the page sent, bounded so a hostile page cannot flood the log.
std::string shorten(std::string_view s) {
  if (s.size() <= 80) return std::string(s);
  return fmt::format("{}… ({} bytes)", s.substr(0, 64), s.size());
}

bool keys_match(std::string_view expected, std::string_view received) {
  return expected.size() == received.size() && !expected.empty() &&
         sodium_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

}  // namespace

std::string generate_invoke_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

std::optional<PluginCall> parse_plugin_command(std::string_view name) {
  if (!name.starts_with("plugin:")) return std::nullopt;
  auto rest = name.substr(7);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCall{std::string(rest), ""};
  return PluginCall{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

std::string acl_refusal_text(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

std::string reply_envelope(bool ok, const std::string& json_text) {
  return ok ? fmt::format(R"({{"ok":true,"value":{}}})", json_text)
            : fmt::format(R"({{"ok":false,"error":{}}})", json_text);
}

void handle_bridge_message(const BridgeEnv& env, std::string_view message_json, bool from_local_origin,
                           std::function<void(std::string envelope)> sink) {
  auto report = [&](std::string_view line) {
    if (env.report) env.report(line);
  };
  // In the page's key order: a JSON argument is passed on as written.
  nlohmann::ordered_json msg;
  try {
    msg = nlohmann::ordered_json::parse(message_json);
  } catch (const std::exception&) {
    report("[bridge] dropped a message that is not JSON");
    return;
  }
  if (!msg.is_object()) {
    report("[bridge] dropped a message that is not an object");
    return;
  }
  auto field = [&](const char* k) -> std::string {
    auto it = msg.find(k);
    return (it != msg.end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  const std::string key = field("key"), name = field("command");
  if (!keys_match(env.invoke_key, key)) {
    report(fmt::format("[bridge] dropped `{}`: invoke key {} is not this run's", shorten(name),
                       key.empty() ? "(none)" : shorten(key)));
    return;
  }
  if (!from_local_origin) {
    report(fmt::format("[bridge] dropped `{}` from a page that is not the program's own", shorten(name)));
    return;
  }

  Reply reply([sink = std::move(sink)](bool ok, std::string json_text) { sink(reply_envelope(ok, json_text)); });

  Payload payload = nlohmann::ordered_json::object();
  if (auto bytes = msg.find("bytes"); bytes != msg.end() && bytes->is_array()) {
    std::vector<std::uint8_t> raw;
    raw.reserve(bytes->size());
    for (const auto& b : *bytes) raw.push_back(b.is_number_unsigned() ? static_cast<std::uint8_t>(b.get<unsigned>()) : 0);
    payload = std::move(raw);
  } else if (auto p = msg.find("payload"); p != msg.end()) {
    payload = *p;
  }

  if (auto plugin = parse_plugin_command(name)) {
    if (!env.permissions || !admit_plugin_command(*env.permissions, name, env.window_label, from_local_origin)) {
      reply.fail(acl_refusal_text(name));
      return;
    }
    const auto* json_payload = std::get_if<nlohmann::ordered_json>(&payload);
    env.run_plugin(*plugin, json_payload ? nlohmann::json(*json_payload) : nlohmann::json::object(), std::move(reply));
    return;
  }

  Request req{name, std::move(payload), std::move(reply)};
  if (!dispatch(req, env.app)) req.reply.fail(command_not_found_text(name));
}

std::string bridge_script(std::string_view invoke_key, const nlohmann::json& page_config) {
  // Values go in as JSON literals (ASCII-only), never as raw text.
  const std::string key_literal = nlohmann::json(std::string(invoke_key)).dump();
  const std::string config_literal = page_config.dump(-1, ' ', true);
  return fmt::format(R"JS((() => {{
  const KEY = {0};
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orbeline;
  if (!handler) return;
  const listeners = new Map();
  let nextId = 1;
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  async function invoke(command, args) {{
    const message = {{ key: KEY, command: String(command) }};
    if (isBytes(args)) message.bytes = Array.from(new Uint8Array(args.buffer || args));
    else message.payload = args === undefined ? {{}} : args;
    let reply;
    try {{
      reply = await handler.postMessage(message);
    }} catch (e) {{
      throw String((e && e.message) || e);
    }}
    if (!reply || typeof reply !== 'object' || !('ok' in reply)) throw 'no reply from the shell for ' + message.command;
    if (reply.ok) return reply.value === undefined ? null : reply.value;
    throw reply.error;
  }}
  function listen(event, callback) {{
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    let live = true;
    return Promise.resolve(() => {{
      if (!live) return;
      live = false;
      const set = listeners.get(event);
      if (set) set.delete(id);
    }});
  }}
  function deliver(event, payloadJson) {{
    const set = listeners.get(event);
    if (!set) return;
    let payload = null;
    try {{ payload = JSON.parse(payloadJson); }} catch (e) {{ return; }}
    for (const callback of Array.from(set.values())) {{
      try {{ callback(payload, event); }} catch (e) {{ console.error('[bridge] listener of ' + event + ' failed', e); }}
    }}
  }}
  Object.defineProperty(window, '__ORBELINE_BRIDGE__', {{
    value: Object.freeze({{ invoke, listen, __deliver: deliver }}), writable: false, configurable: false,
  }});
  Object.defineProperty(window, '__ORBELINE_CONFIG__', {{
    value: Object.freeze({1}), writable: false, configurable: false,
  }});
}})();
)JS",
                     key_literal, config_literal);
}

}  // namespace orbeline
