/*
 * Takes the text messages the page posts, decides whether each may run, and answers with a JSON
 * envelope through the caller's sink. handle_bridge_message peeks at the command name: store
 * commands from the program's own page are read on a store thread and their answers posted back to
 * the main thread, and other messages are read at once on the calling thread. Both ways end in
 * handle_read_message, which checks the key, then the origin, and only then hands the call to a
 * plugin or to dispatch. bridge_script produces the page's half, and it must carry the same key as
 * env.invoke_key, or its messages are dropped.
 */
#include "lib/bridge.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include "lib/command_table.hpp"
#include "lib/runtime.hpp"
#include "lib/strict_json.hpp"

namespace orbeline {
namespace {

// What the page sent, bounded so a hostile page cannot flood the log.
std::string shorten(std::string_view s) {
  // A text of 80 bytes is kept whole; one of 81 becomes its first 64 bytes and "(81 bytes)".
  if (s.size() <= 80) return std::string(s);
  return fmt::format("{}… ({} bytes)", s.substr(0, 64), s.size());
}

// The received key as the drop report names it. One that holds this run's key, part of it or its
// first characters is withheld: the log would otherwise carry the secret, or enough of it to help.
std::string received_key_for_log(std::string_view expected, std::string_view received) {
  if (received.empty()) return "(none)";
  const std::string_view head = expected.substr(0, std::min<std::size_t>(8, expected.size()));
  // Two tests: the received text contains the key's first eight characters, or is itself a piece
  // of the key at least four long. Shorter pieces are shown, as a few hex digits match by chance.
  // The check for an empty expected key is needed because an empty head is found in every text.
  if (!expected.empty() && (received.find(head) != std::string_view::npos ||
                            (received.size() >= 4 && expected.find(received) != std::string_view::npos)))
    return fmt::format("({} characters, withheld)", received.size());
  return shorten(received);
}

// The sizes are compared first because sodium_memcmp reads the same number of bytes from both
// sides; it takes the same time wherever they differ. An empty expected key matches nothing, so an
// environment without a key refuses every message.
bool keys_match(std::string_view expected, std::string_view received) {
  return expected.size() == received.size() && !expected.empty() &&
         sodium_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

// Reads four hex digits in either case, so "00e9" gives 233. Returns -1 when fewer than four
// characters are left or one is not a hex digit; valid results are never negative, so callers can
// range-test without a separate check.
int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Reads a message only as far as its top-level "command" (the page's shim writes it before the
// payload), so the loop can route a message without reading a list of many records.
struct CommandPeek {
  // Counts open objects and arrays; the keys of the message itself are seen at depth 1.
  int depth = 0;
  // True only between the top-level "command" key and its value. Any value other than a string
  // clears it, so strings nested inside that value are not taken for the name.
  bool at_command = false;
  std::optional<std::string> command;

  bool scalar() {
    at_command = false;
    return true;
  }
  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(nlohmann::json::number_integer_t) { return scalar(); }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return scalar(); }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return scalar(); }
  bool binary(nlohmann::json::binary_t&) { return scalar(); }
  // Returning false stops the parser, so whatever follows the name has not been checked for syntax
  // when the message is routed.
  bool string(std::string& s) {
    if (!at_command) return true;
    command = std::move(s);
    return false;  // found: the rest is not read here
  }
  bool start_object(std::size_t) {
    at_command = false;
    return ++depth > 0;
  }
  // The depth test keeps a payload's own field out: in {"payload":{"command":"x"}} the inner key
  // is at depth 2 and is ignored.
  bool key(std::string& k) {
    at_command = depth == 1 && k == "command";
    return true;
  }
  bool end_object() {
    --depth;
    return true;
  }
  bool start_array(std::size_t) {
    at_command = false;
    ++depth;
    return true;
  }
  bool end_array() {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// The parser's result is ignored because it is false both when the name was found and when the
// text is broken; the command field tells the two apart. Empty means no name was reached: bad
// syntax before it, no such key, or a value that is not a string.
std::optional<std::string> peek_command(std::string_view message_json) {
  CommandPeek peek;
  try {
    (void)nlohmann::json::sax_parse(message_json.begin(), message_json.end(), &peek);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(peek.command);
}

// Gives nullptr for unknown names and for commands of other modes alike, since both take the
// ordinary path.
const CommandEntry* store_command_named(std::string_view name) {
  const CommandEntry* entry = builtin_commands().find(name);
  return entry && (entry->mode == ExecMode::store || entry->mode == ExecMode::store_read) ? entry : nullptr;
}

}  // namespace

std::string replace_lone_surrogates(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      continue;
    }
    if (c == '"') in_string = false;
    if (c != '\\' || i + 1 >= json_text.size()) {
      out += c;
      continue;
    }
    const int unit = json_text[i + 1] == 'u' ? hex4(json_text, i + 2) : -1;
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // substr cannot throw here: hex4 succeeded, so at least six characters exist from i on. If the
    // second escape is not a low half, only the first is replaced and the second is judged on its
    // own in a later turn.
    if (high && json_text.substr(i + 6, 2) == "\\u") {
      const int next = hex4(json_text, i + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(json_text.substr(i, 12));
        // With the loop's own increment this steps over the pair's 12 characters.
        i += 11;
        continue;
      }
    }
    if (high || low) {
      // Six characters replace six, so the output stays as long as the input and the reserved
      // space is enough.
      out += "\\ufffd";
      i += 5;
      continue;
    }
    // Any other escape is copied whole, so an escaped quote or backslash is never taken for an end.
    out.append(json_text.substr(i, 2));
    ++i;
  }
  return out;
}

// The empty name is for messages whose command is unknown or cannot be relied on.
std::string unreadable_message_text(std::string_view command) {
  return command.empty() ? std::string("the shell could not read the message")
                         : fmt::format("the shell could not read the arguments of {}", command);
}

// Makes 32 random bytes into 64 hex digits; the buffer has one more place for the terminating zero
// that sodium_bin2hex writes and the string conversion stops at. sodium_init must come before the
// random call; it returns 1, not an error, when the library is already running, so repeated calls
// work.
std::string generate_invoke_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

// Splits at the first bar only: "plugin:a|b|c" gives "a" and "b|c". Without a bar the second part
// is empty, and a name without the prefix gives no result, which sends it to the ordinary
// commands.
std::optional<PluginCall> parse_plugin_command(std::string_view name) {
  if (!name.starts_with("plugin:")) return std::nullopt;
  auto rest = name.substr(7);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCall{std::string(rest), ""};
  return PluginCall{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

std::string acl_refusal_text(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

// json_text is put in as it stands, so it must already be JSON: a text error has to arrive with
// its quotes and escapes.
std::string reply_envelope(bool ok, const std::string& json_text) {
  return ok ? fmt::format(R"({{"ok":true,"value":{}}})", json_text)
            : fmt::format(R"({{"ok":false,"error":{}}})", json_text);
}

std::optional<nlohmann::ordered_json> read_bridge_message(std::string_view message_json) {
  // The page's shim refuses deeper payloads too (the message wraps the payload in one more level);
  // the payload is copied on its way to the command, once per level.
  if (!json_depth_within(message_json, kMaxJsonDepth + 1)) return std::nullopt;
  try {
    // Text cut in the middle of an emoji leaves half of it: read as U+FFFD, like a text encoder.
    return nlohmann::ordered_json::parse(replace_lone_surrogates(message_json));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Moves the payload out, which spares copying a large one and leaves msg without it. A message
// with "bytes" goes to the copying overload, which holds the rule for which of the two counts.
Payload message_payload(nlohmann::ordered_json&& msg) {
  if (auto p = msg.find("payload"); p != msg.end() && !msg.contains("bytes"))
    return Payload(std::in_place_index<0>, std::move(*p));
  return message_payload(static_cast<const nlohmann::ordered_json&>(msg));
}

// An array under "bytes" wins over "payload"; when neither is there the command gets an empty
// object, so its required arguments fail as missing, not as a wrong payload.
Payload message_payload(const nlohmann::ordered_json& msg) {
  if (auto bytes = msg.find("bytes"); bytes != msg.end() && bytes->is_array()) {
    std::vector<std::uint8_t> raw;
    raw.reserve(bytes->size());
    // Each element yields exactly one byte, so the length is kept: a value that is not an unsigned
    // number becomes 0, and a larger one keeps its low eight bits (257 gives 1).
    for (const auto& b : *bytes) raw.push_back(b.is_number_unsigned() ? static_cast<std::uint8_t>(b.get<unsigned>()) : 0);
    return Payload(std::in_place_index<1>, std::move(raw));
  }
  if (auto p = msg.find("payload"); p != msg.end()) return Payload(std::in_place_index<0>, *p);
  return Payload(std::in_place_index<0>, nlohmann::ordered_json::object());
}

namespace {

// `routed` names the store command the loop saw when it handed the message to the store's thread.
void handle_read_message(const BridgeEnv& env, std::optional<nlohmann::ordered_json> read, bool from_local_origin,
                         std::function<void(std::string envelope)> sink, std::string_view routed) {
  auto report = [&](std::string_view line) {
    if (env.report) env.report(line);
  };
  if (!read) {
    // Only our own page is answered: the key cannot be checked in a message that cannot be read.
    if (from_local_origin) sink(reply_envelope(false, nlohmann::json(unreadable_message_text("")).dump()));
    report("[bridge] a message that is not JSON");
    return;
  }
  nlohmann::ordered_json& msg = *read;
  if (!msg.is_object()) {
    report("[bridge] dropped a message that is not an object");
    return;
  }
  // A missing field and one that is not a string both read as empty, and an empty key never
  // matches.
  auto field = [&](const char* k) -> std::string {
    auto it = msg.find(k);
    return (it != msg.end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  const std::string key = field("key"), name = field("command");
  // Checked before anything is answered or run. A drop here or at the origin check below does not
  // call the sink, so only the report tells of it.
  if (!keys_match(env.invoke_key, key)) {
    report(fmt::format("[bridge] dropped `{}`: invoke key {} is not this run's", shorten(name),
                       received_key_for_log(env.invoke_key, key)));
    return;
  }
  if (!from_local_origin) {
    report(fmt::format("[bridge] dropped `{}` from a page that is not the program's own", shorten(name)));
    return;
  }

  // Made only after both checks; from here on each outcome is answered through it.
  Reply reply([sink = std::move(sink)](bool ok, std::string json_text) { sink(reply_envelope(ok, json_text)); });

  // The window could not turn the page's arguments into JSON (a BigInt, say); the command runs not.
  if (auto unreadable = msg.find("unreadable_payload"); unreadable != msg.end() && *unreadable == true) {
    reply.fail(unreadable_message_text(name));
    return;
  }

  // Only a message that names a store command all through may run on the store's thread.
  if (!routed.empty() && name != routed) {
    // The peek stops at the first "command", while the full parse keeps the last of duplicate
    // keys: {"command":"a","command":"b"} is routed as a but read as b. Without this test b would
    // run on a thread chosen for a.
    reply.fail(unreadable_message_text(""));
    return;
  }

  // msg is spent after this; name was copied out of it earlier.
  Payload payload = message_payload(std::move(msg));

  if (auto plugin = parse_plugin_command(name)) {
    // Without a permission set every plugin command is refused.
    if (!env.permissions || !admit_plugin_command(*env.permissions, name, env.window_label, from_local_origin)) {
      reply.fail(acl_refusal_text(name));
      return;
    }
    const auto* json_payload = std::get_if<nlohmann::ordered_json>(&payload);
    // A byte payload reaches a plugin as an empty object. The conversion to nlohmann::json also
    // sorts the keys, so plugins do not see the page's key order.
    env.run_plugin(*plugin, json_payload ? nlohmann::json(*json_payload) : nlohmann::json::object(), std::move(reply));
    return;
  }

  Request req{name, std::move(payload), std::move(reply)};
  // The reply has moved into the request, so the answer for an unknown command must go through
  // req.reply.
  if (!dispatch(req, env.app)) req.reply.fail(command_not_found_text(name));
}

}  // namespace

void handle_bridge_message(const BridgeEnv& env, std::string message_json, bool from_local_origin,
                           std::function<void(std::string envelope)> sink) {
  // A store command's message (20,000 memories, say) is read on the store's thread of its kind, in
  // the page's order, and its answer written there too: the loop only moves the text on and the
  // answer back.
  if (from_local_origin) {
    // The name is a string of its own, so it stays valid when message_json is moved into the job.
    const auto name = peek_command(message_json);
    if (const CommandEntry* entry = name ? store_command_named(*name) : nullptr) {
      // The job runs after this function may have returned, so it owns all it uses: a copy of the
      // environment, the text, the sink and the name.
      auto job = [env = std::make_shared<const BridgeEnv>(env), text = std::move(message_json), sink = std::move(sink),
                  name = *name]() mutable {
        // The sink is thus called on the main thread only, though the envelope is built on the
        // store's thread.
        auto to_loop = [sink = std::move(sink)](std::string envelope) {
          post_to_main_thread([sink, envelope = std::move(envelope)]() mutable { sink(std::move(envelope)); });
        };
        auto read = read_bridge_message(text);
        // Frees the raw text before the command runs, so a long message is not held in both forms
        // meanwhile.
        text = std::string();
        handle_read_message(*env, std::move(read), true, std::move(to_loop), name);
      };
      // store_command_named admits two modes only, so the other branch is always a store_read.
      if (entry->mode == ExecMode::store) spawn_store_write(entry->store_topic, std::move(job));
      else spawn_store_read(entry->store_topic, std::move(job));
      return;
    }
  }
  // The empty last argument turns off the routed-name test, as no thread was chosen by name.
  auto read = read_bridge_message(message_json);
  handle_read_message(env, std::move(read), from_local_origin, std::move(sink), {});
}

// Builds the script that gives the page invoke and listen. Its invoke writes key, command and
// payload in that order, and peek_command depends on it: a payload written first would be scanned
// through before the name is found. An event of the held kinds that arrives with no listener is
// queued, the oldest being discarded at the 33rd, and the queue is handed over in a microtask,
// after listen has returned.
std::string bridge_script(std::string_view invoke_key, const nlohmann::json& page_config) {
  // Values go in as JSON literals (ASCII-only), never as raw text.
  const std::string key_literal = nlohmann::json(std::string(invoke_key)).dump();
  const std::string config_literal = page_config.dump(-1, ' ', true);
  // The script is an fmt format string: {{ and }} stand for single braces, and {0} and {1} take
  // the literals, so every brace added to the script must be doubled. The quick count over the
  // text includes the message's own level, so a payload 1000 levels deep counts 1001 and goes on
  // to tooDeep, which measures the payload alone and lets it pass.
  return fmt::format(R"JS((() => {{
  const KEY = {0};
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orbeline;
  if (!handler) return;
  const listeners = new Map();
  let nextId = 1;
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  // The shell refuses a message nested deeper; it is refused here, before it is sent.
  const MAX_DEPTH = 1000;
  // The deepest nesting of a JSON text, counted over its brackets outside strings.
  function textDepth(text) {{
    let depth = 0, deepest = 0, inString = false;
    for (let i = 0; i < text.length; i++) {{
      const c = text.charCodeAt(i);
      if (inString) {{
        if (c === 92) i++;
        else if (c === 34) inString = false;
      }} else if (c === 34) inString = true;
      else if (c === 123 || c === 91) {{
        if (++depth > deepest) deepest = depth;
      }} else if (c === 125 || c === 93) depth--;
    }}
    return deepest;
  }}
  function tooDeep(value) {{
    const seen = new Set();
    const stack = [[value, 0]];
    while (stack.length) {{
      const [v, depth] = stack.pop();
      if (v === null || typeof v !== 'object' || seen.has(v)) continue;
      if (depth >= MAX_DEPTH) return true;
      seen.add(v);
      for (const k of Object.keys(v)) stack.push([v[k], depth + 1]);
    }}
    return false;
  }}
  // The message crosses as one JSON text, as the reply comes back: WebKit copies a text whole, where
  // an object is turned into script values member by member on both sides of the crossing, and a
  // long list held the page and the window's loop for seconds.
  async function invoke(command, args) {{
    const message = {{ key: KEY, command: String(command) }};
    if (isBytes(args)) message.bytes = Array.from(new Uint8Array(args.buffer || args));
    else message.payload = args === undefined ? {{}} : args;
    let text;
    try {{
      text = JSON.stringify(message);
    }} catch (e) {{
      text = undefined;
    }}
    if (text === undefined || textDepth(text) > MAX_DEPTH) {{
      if (message.payload !== undefined && tooDeep(message.payload))
        throw 'the arguments of ' + message.command + ' are nested deeper than ' + MAX_DEPTH + ' levels';
    }}
    // Arguments that cannot be written as JSON (a BigInt, a cycle): the command is told so.
    if (text === undefined) text = JSON.stringify({{ key: KEY, command: message.command, unreadable_payload: true }});
    let reply;
    try {{
      reply = await handler.postMessage(text);
    }} catch (e) {{
      throw String((e && e.message) || e);
    }}
    if (typeof reply === 'string') {{
      try {{
        reply = JSON.parse(reply);
      }} catch (e) {{
        throw 'unreadable reply from the shell for ' + message.command;
      }}
    }}
    if (!reply || typeof reply !== 'object' || !('ok' in reply)) throw 'no reply from the shell for ' + message.command;
    if (reply.ok) return reply.value === undefined ? null : reply.value;
    throw reply.error;
  }}
  // Events the page must not miss are held while nobody listens, and go to the first listener.
  const HELD = new Set(['ui-action', 'ui-action-approval']);
  const HOLD_LIMIT = 32;
  const held = new Map();
  function listen(event, callback) {{
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    const waiting = held.get(event);
    if (waiting) {{
      held.delete(event);
      queueMicrotask(() => {{
        for (const payloadJson of waiting) {{
          const set = listeners.get(event);
          if (!set || !set.has(id)) return;
          call(callback, payloadJson, event);
        }}
      }});
    }}
    let live = true;
    return Promise.resolve(() => {{
      if (!live) return;
      live = false;
      const set = listeners.get(event);
      if (set) set.delete(id);
    }});
  }}
  function call(callback, payloadJson, event) {{
    let payload = null;
    try {{ payload = JSON.parse(payloadJson); }} catch (e) {{ return; }}
    try {{ callback(payload, event); }} catch (e) {{ console.error('[bridge] listener of ' + event + ' failed', e); }}
  }}
  function deliver(event, payloadJson) {{
    const set = listeners.get(event);
    if (!set || set.size === 0) {{
      if (!HELD.has(event)) return;
      const waiting = held.get(event) || [];
      waiting.push(String(payloadJson));
      if (waiting.length > HOLD_LIMIT) waiting.shift();
      held.set(event, waiting);
      return;
    }}
    for (const callback of Array.from(set.values())) call(callback, payloadJson, event);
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
