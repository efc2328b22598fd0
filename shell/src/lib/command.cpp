/*
 * Turns an exception caught while running a command into a log entry and a failed reply.
 */
#include "lib/command.hpp"

#include <fmt/format.h>

#include "lib/panic.hpp"

namespace orbeline {

void fail_unexpectedly(Reply& reply, std::string_view command, std::exception_ptr error) noexcept {
  log_panic_exception(error, std::source_location::current());
  try {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    reply.fail(fmt::format("command {} failed unexpectedly: {}", command, what));
  } catch (...) {
    // Copying or formatting the message can itself throw; this fixed text needs neither.
    reply.fail("command failed unexpectedly");
  }
}

}  // namespace orbeline
