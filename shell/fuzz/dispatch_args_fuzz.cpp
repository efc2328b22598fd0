// The argument phase of every registered command, fed a message as the page posts it and read the
// way the bridge reads it. No body runs.
#include <exception>
#include <string>

#include "fuzz_target.hpp"
#include "lib/bridge.hpp"
#include "lib/command_table.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(dispatch_args) {
  auto msg = read_bridge_message(fuzz::text_of(data, size));
  if (!msg || !msg->is_object()) return 0;
  const Payload payload = message_payload(*msg);
  const CommandRegistry& registry = builtin_commands();
  auto read = [&](const CommandEntry& entry) {
    fuzz::check(entry.read_args != nullptr, "a command without an argument reader");
    try {
      (void)entry.read_args(payload);
    } catch (const std::exception& e) {
      // The command would answer "failed unexpectedly" and log a panic for bad input.
      fuzz::fail(std::string(entry.name) + " threw while reading its arguments: " + e.what());
    }
  };
  // A registered name reads as that command; any other name tries the payload on all of them.
  const auto name = msg->find("command");
  const CommandEntry* named = name != msg->end() && name->is_string()
                                  ? registry.find(name->get_ref<const std::string&>())
                                  : nullptr;
  if (named) {
    read(*named);
  } else {
    for (const CommandEntry& entry : registry.entries) read(entry);
  }
  return 0;
}
