// The agent server's standard error: line cleaning and the address it announces.
#include "agent/app_server.hpp"
#include "fuzz_target.hpp"
#include "lib/text_utils.hpp"

using namespace orbeline;

// Cleans arbitrary bytes into a line, searches it for an announced address, and aborts when the
// text, the scheme or the loopback verdict breaks a property.
ORBELINE_FUZZ_TARGET(app_server_stderr) {
  const std::string line = clean_stderr_line(fuzz::text_of(data, size));
  fuzz::check(is_valid_utf8(line), "a cleaned line is not UTF-8");
  auto address = find_ws_address(line);
  if (!address) return 0;
  fuzz::check(address->starts_with("ws://"), "an address without ws://");
  if (is_loopback_ws_address(*address)) {
    const std::string_view rest = std::string_view(*address).substr(5);
    fuzz::check(rest.starts_with("127.0.0.1:") || rest.starts_with("[::1]:") || rest.starts_with("localhost:"),
                "a foreign host taken for this machine");
  }
  return 0;
}
