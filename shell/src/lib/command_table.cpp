#include "lib/command_table.hpp"

#include "lib/client_active.hpp"
#include "lib/command.hpp"

namespace orbeline {
namespace {

// One line per command whose body is built; the whole table lives in the dispatcher's tests, which
// hold every entry here against it.
constexpr std::array kCommands = {
    command<"set_client_active", ExecMode::main_thread, &set_client_active, Arg<"active", arg::Bool>>,
};

constexpr auto kRegistry = make_registry(kCommands);
constexpr CommandRegistry kView = kRegistry.view();

}  // namespace

const CommandRegistry& builtin_commands() noexcept { return kView; }

}  // namespace orbeline
