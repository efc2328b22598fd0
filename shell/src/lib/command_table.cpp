/*
 * Fixes at compile time which command names are built in, and which function, mode and argument
 * list each one gets. The entries are sorted by name length into a registry, and dispatch searches
 * a view of it.
 */
#include "lib/command_table.hpp"

#include "auth/profile_commands.hpp"
#include "lib/client_active.hpp"
#include "lib/command.hpp"
#include "store/equity.hpp"
#include "store/portfolio.hpp"

namespace orbeline {
namespace {

// One line per command whose body is built; the whole table lives in the dispatcher's tests, which
// hold every entry here against it.
constexpr std::array kCommands = {
    command<"set_client_active", ExecMode::main_thread, &set_client_active, Arg<"active", arg::Bool>>,
    command<"broker_list_positions", ExecMode::main_thread, &broker_list_positions>,
    command<"broker_recent_fills", ExecMode::main_thread, &broker_recent_fills, Arg<"limit", arg::OptUnsigned32>>,
    command<"list_conditional_orders", ExecMode::main_thread, &list_conditional_orders>,
    command<"equity_history", ExecMode::main_thread, &equity_history, Arg<"days", arg::OptUnsigned32>,
            Arg<"exchange", arg::OptText>>,
    command<"record_equity_snapshot", ExecMode::main_thread, &record_equity_snapshot, Arg<"exchange", arg::OptText>>,
    command<"risk_equity_snapshot", ExecMode::main_thread, &risk_equity_snapshot>,
    command<"activate_user_profile", ExecMode::main_thread, &activate_user_profile>,
    command<"deactivate_user_profile", ExecMode::main_thread, &deactivate_user_profile>,
};

// Evaluated by the compiler, so an empty name, one over 32 characters or a duplicate stops the
// build.
constexpr auto kRegistry = make_registry(kCommands);
// Holds a span into kRegistry, so that object must keep its static storage.
constexpr CommandRegistry kView = kRegistry.view();

}  // namespace

const CommandRegistry& builtin_commands() noexcept { return kView; }

}  // namespace orbeline
