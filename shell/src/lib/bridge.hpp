#pragma once
// The page side of the command bridge, without the window: reading a posted message, checking the
// run's invoke key and the page's origin, sending plugin commands through the permission table and
// everything else to the dispatcher, and wrapping every answer in one envelope.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/permissions.hpp"
#include "lib/dispatch.hpp"

namespace orbeline {

// 32 random bytes as hex, fresh for every run of the program.
std::string generate_invoke_key();

// The script injected at document start on our own page: the bridge global and the configuration.
std::string bridge_script(std::string_view invoke_key, const nlohmann::json& page_config);

struct PluginCall {
  std::string plugin;
  std::string command;
};
// "plugin:<plugin>|<command>", or nullopt for an application command.
std::optional<PluginCall> parse_plugin_command(std::string_view name);

std::string acl_refusal_text(std::string_view name);

// {"ok":true,"value":<json>} or {"ok":false,"error":<json string>}.
std::string reply_envelope(bool ok, const std::string& json_text);

struct BridgeEnv {
  std::string invoke_key;
  const PermissionTable* permissions = nullptr;
  std::string window_label = "main";
  AppHandle app;
  // Runs an admitted plugin command; must answer the reply exactly once.
  std::function<void(const PluginCall&, const nlohmann::json& payload, Reply reply)> run_plugin;
  // Where refused messages are reported (standard error in the program).
  std::function<void(std::string_view line)> report;
};

// The JSON text with every lone UTF-16 surrogate escape (half an emoji) written as \ufffd, the way
// text encoders replace them; well-formed pairs and everything else stay as they are.
std::string replace_lone_surrogates(std::string_view json_text);

// The failure text for a message whose arguments cannot be read; the general one without a command.
std::string unreadable_message_text(std::string_view command);

// A posted message as JSON, in the page's key order (a JSON argument is passed on as written), lone
// surrogates read as U+FFFD; none when it is not JSON.
std::optional<nlohmann::ordered_json> read_bridge_message(std::string_view message_json);
// What a message object carries to its command: raw bytes from "bytes", else "payload", else {}.
Payload message_payload(const nlohmann::ordered_json& msg);
// The same, moving the payload out of the message instead of copying it.
Payload message_payload(nlohmann::ordered_json&& msg);

// Handles one message posted by the page. `from_local_origin` says whether the calling page is the
// one served from the embedded files. `sink` receives the envelope text, at most once; it is never
// called for a dropped message (wrong key, foreign page). A message that is not JSON is answered
// only on our own page, with the general unreadable-message text. A message carrying
// "unreadable_payload": true (set by the window when the page's arguments cannot be written as
// JSON) is answered with the command's unreadable-message text. A store command's message is read,
// checked and answered on the store's thread; its envelope reaches `sink` through the main-thread
// poster, like every answer that comes later.
void handle_bridge_message(const BridgeEnv& env, std::string message_json, bool from_local_origin,
                           std::function<void(std::string envelope)> sink);

}  // namespace orbeline
