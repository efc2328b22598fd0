/*
 * Ties each command name to the C++ function that answers it, the mode it runs under, and the
 * names and types of its arguments, all fixed at compile time. Entries built with command use the
 * main_thread, task or poll mode; those built with store_command use store or store_read and carry
 * one more string, such as "portfolio". The array feeds make_registry, the registry gives a view,
 * and builtin_commands hands out that view, so a caller needs none of the functions by name. The
 * table has no mutable state and runs no command itself.
 */
#include "lib/command_table.hpp"

#include "agent/app_server.hpp"
#include "agent/rollout.hpp"
#include "agent/trading_config.hpp"
#include "agent/ui_actions.hpp"
#include "auth/profile_commands.hpp"
#include "auth/session_commands.hpp"
#include "auth/sign_in.hpp"
#include "backend/proxy_commands.hpp"
#include "exchanges/account_commands.hpp"
#include "exchanges/live_cache.hpp"
#include "exchanges/live_commands.hpp"
#include "backend/share.hpp"
#include "lib/client_active.hpp"
#include "lib/command.hpp"
#include "market/candles.hpp"
#include "market/quotes.hpp"
#include "risk/god_mode.hpp"
#include "risk/insomnia_files.hpp"
#include "risk/insomnia_run_ends.hpp"
#include "risk/insomnia_runner.hpp"
#include "risk/insomnia_runs.hpp"
#include "risk/kill_switch.hpp"
#include "store/agent_rules.hpp"
#include "store/equity.hpp"
#include "store/memories.hpp"
#include "store/memory_sync_queue.hpp"
#include "store/portfolio.hpp"
#include "sync/cycle.hpp"

namespace orbeline {
namespace {

// One line per command whose body is built; the whole table lives in the dispatcher's tests, which
// hold every entry here against it. Work on state.db runs on the store's thread, never on the
// window's: another process holding the file's lock, or a long list of rows, would freeze it.
constexpr std::array kCommands = {
    command<"set_client_active", ExecMode::main_thread, &set_client_active, Arg<"active", arg::Bool>>,
    store_command<"broker_list_positions", ExecMode::store_read, "portfolio", &broker_list_positions>,
    store_command<"broker_recent_fills", ExecMode::store_read, "portfolio", &broker_recent_fills, Arg<"limit", arg::OptUnsigned32>>,
    store_command<"list_conditional_orders", ExecMode::store_read, "portfolio", &list_conditional_orders>,
    store_command<"equity_history", ExecMode::store_read, "equity", &equity_history, Arg<"days", arg::OptUnsigned32>,
            Arg<"exchange", arg::OptText>>,
    store_command<"record_equity_snapshot", ExecMode::store, "equity", &record_equity_snapshot, Arg<"exchange", arg::OptText>>,
    store_command<"risk_equity_snapshot", ExecMode::store_read, "portfolio", &risk_equity_snapshot>,
    store_command<"get_agent_rules", ExecMode::store_read, "agent_rules", &get_agent_rules, Arg<"scopeKey", arg::OptText>>,
    store_command<"save_agent_rules", ExecMode::store, "agent_rules", &save_agent_rules, Arg<"scopeKey", arg::OptText>,
            Arg<"rules", arg::Text>>,
    store_command<"list_all_agent_rules", ExecMode::store_read, "agent_rules", &list_all_agent_rules>,
    store_command<"list_all_memories", ExecMode::store_read, "memories", &list_all_memories, Arg<"category", arg::OptText>,
            Arg<"limit", arg::OptUnsigned32>, Arg<"exchange", arg::OptText>, Arg<"accountId", arg::OptText>,
            Arg<"after", arg::OptRecord<MemoryCursorArg>>>,
    store_command<"delete_memory", ExecMode::store, "memories", &delete_memory, Arg<"memoryId", arg::Integer>>,
    store_command<"sync_memories_to_local", ExecMode::store, "memories", &sync_memories_to_local,
            Arg<"memories", arg::Record<CloudMemoriesArg>>>,
    store_command<"read_and_clear_memory_sync_queue", ExecMode::store, "memory_sync_queue", &read_and_clear_memory_sync_queue>,
    command<"activate_user_profile", ExecMode::main_thread, &activate_user_profile>,
    command<"deactivate_user_profile", ExecMode::main_thread, &deactivate_user_profile>,
    command<"auth_session", ExecMode::task, &auth_session>,
    command<"auth_sign_in", ExecMode::task, &auth_sign_in>,
    command<"auth_sign_out", ExecMode::task, &auth_sign_out>,
    command<"auth_sign_up", ExecMode::task, &auth_sign_up>,
    command<"api_get", ExecMode::poll, &api_get, Arg<"path", arg::Text>>,
    command<"api_post", ExecMode::task, &api_post, Arg<"path", arg::Text>, Arg<"body", arg::Json>>,
    command<"api_delete", ExecMode::task, &api_delete, Arg<"path", arg::Text>>,
    command<"sync_push", ExecMode::task, &sync_push>,
    command<"sync_pull", ExecMode::task, &sync_pull>,
    command<"trading_config", ExecMode::main_thread, &trading_config>,
    command<"set_paper_mode", ExecMode::main_thread, &set_paper_mode, Arg<"paperMode", arg::Bool>>,
    command<"set_active_exchange", ExecMode::main_thread, &set_active_exchange, Arg<"exchange", arg::Text>,
            Arg<"accountId", arg::OptText>>,
    command<"set_model", ExecMode::main_thread, &set_model, Arg<"model", arg::Text>>,
    command<"read_rollout_items", ExecMode::main_thread, &read_rollout_items, Arg<"threadId", arg::Text>>,
    command<"read_rollout_tool_calls", ExecMode::main_thread, &read_rollout_tool_calls, Arg<"threadId", arg::Text>>,
    command<"clear_account_cache", ExecMode::main_thread, &clear_account_cache, Arg<"exchange", arg::OptText>,
            Arg<"testnet", arg::OptBool>, Arg<"accountId", arg::OptText>>,
    command<"exchanges_connect", ExecMode::task, &exchanges_connect, Arg<"payload", arg::Json>>,
    command<"exchanges_disconnect", ExecMode::task, &exchanges_disconnect, Arg<"exchange", arg::Text>,
            Arg<"testnet", arg::Bool>, Arg<"accountId", arg::OptText>, Arg<"action", arg::OptText>>,
    command<"exchanges_list", ExecMode::task, &exchanges_list>,
    command<"live_activity", ExecMode::poll, &live_activity, Arg<"exchange", arg::Text>, Arg<"limit", arg::OptUnsigned32>,
            Arg<"testnet", arg::OptBool>, Arg<"accountId", arg::OptText>>,
    command<"live_exchange_account", ExecMode::poll, &live_exchange_account, Arg<"exchange", arg::Text>,
            Arg<"testnet", arg::OptBool>, Arg<"accountId", arg::OptText>>,
    command<"live_open_orders", ExecMode::poll, &live_open_orders, Arg<"exchange", arg::Text>,
            Arg<"testnet", arg::OptBool>, Arg<"accountId", arg::OptText>>,
    command<"live_positions", ExecMode::poll, &live_positions, Arg<"exchange", arg::Text>, Arg<"testnet", arg::OptBool>,
            Arg<"accountId", arg::OptText>>,
    command<"live_recent_trades", ExecMode::poll, &live_recent_trades, Arg<"exchange", arg::Text>,
            Arg<"limit", arg::OptUnsigned32>, Arg<"testnet", arg::OptBool>, Arg<"accountId", arg::OptText>>,
    command<"open_external_url", ExecMode::task, &open_external_url, Arg<"url", arg::Text>>,
    command<"save_share_image", ExecMode::task, &save_share_image, Arg<"dataBase64", arg::Text>,
            Arg<"filename", arg::Text>, Arg<"copyImage", arg::Bool>>,
    command<"save_share_media", ExecMode::task, &save_share_media, Arg<"url", arg::Text>, Arg<"filename", arg::Text>,
            Arg<"copyImage", arg::Bool>>,
    command<"reveal_share_media", ExecMode::task, &reveal_share_media, Arg<"path", arg::Text>>,
    command<"approve_ui_action", ExecMode::main_thread, &approve_ui_action, Arg<"id", arg::Integer>>,
    command<"deny_ui_action", ExecMode::main_thread, &deny_ui_action, Arg<"id", arg::Integer>>,
    command<"start_app_server", ExecMode::task, &start_app_server>,
    command<"stop_app_server", ExecMode::task, &stop_app_server>,
    command<"app_server_status", ExecMode::main_thread, &app_server_status>,
    store_command<"insomnia_run_save", ExecMode::store, "insomnia_runs", &insomnia_run_save, Arg<"run", arg::Record<InsomniaRunRowArg>>>,
    store_command<"insomnia_run_list", ExecMode::store_read, "insomnia_runs", &insomnia_run_list, Arg<"limit", arg::OptUnsigned32>>,
    store_command<"insomnia_run_clear", ExecMode::store, "insomnia_runs", &insomnia_run_clear>,
    // Off the store's thread: a note must not wait behind a state.db write held up by another process.
    command<"insomnia_end_note", ExecMode::task, &insomnia_end_note, Arg<"run", arg::Record<InsomniaRunRowArg>>>,
    command<"insomnia_end_list", ExecMode::task, &insomnia_end_list>,
    command<"insomnia_end_forget", ExecMode::task, &insomnia_end_forget, Arg<"runId", arg::Text>>,
    command<"insomnia_start", ExecMode::main_thread, &insomnia_start, Arg<"targetEquity", arg::OptNumber>,
            Arg<"targetPct", arg::OptNumber>, Arg<"timeLimit", arg::OptText>, Arg<"maxIterations", arg::OptUnsigned>,
            Arg<"operatorContext", arg::OptText>, Arg<"exchange", arg::OptText>, Arg<"cashMode", arg::OptText>,
            Arg<"originSessionId", arg::OptText>, Arg<"maxLossUsd", arg::OptNumber>,
            Arg<"maxExposureUsd", arg::OptNumber>, Arg<"maxSingleTradeUsd", arg::OptNumber>>,
    command<"insomnia_stop", ExecMode::main_thread, &insomnia_stop, Arg<"runId", arg::Text>>,
    command<"insomnia_status", ExecMode::main_thread, &insomnia_status, Arg<"runId", arg::Text>>,
    command<"insomnia_inbox_send", ExecMode::main_thread, &insomnia_inbox_send, Arg<"runId", arg::Text>,
            Arg<"message", arg::Text>>,
    command<"insomnia_local_ticks", ExecMode::main_thread, &insomnia_local_ticks, Arg<"runId", arg::Text>,
            Arg<"after", arg::Unsigned>>,
    command<"insomnia_log_size", ExecMode::main_thread, &insomnia_log_size, Arg<"runId", arg::Text>>,
    command<"insomnia_read_log", ExecMode::main_thread, &insomnia_read_log, Arg<"runId", arg::Text>,
            Arg<"offset", arg::Unsigned>>,
    command<"market_quote", ExecMode::poll, &market_quote, Arg<"symbol", arg::Text>>,
    command<"get_mark_prices", ExecMode::poll, &get_mark_prices, Arg<"symbols", arg::TextList>>,
    command<"market_candles", ExecMode::poll, &market_candles, Arg<"symbol", arg::Text>, Arg<"exchange", arg::Text>>,
    command<"risk_kill_switch_status", ExecMode::main_thread, &risk_kill_switch_status>,
    command<"risk_set_kill_switch", ExecMode::main_thread, &risk_set_kill_switch, Arg<"active", arg::Bool>,
            Arg<"reason", arg::OptText>>,
    command<"risk_god_mode_status", ExecMode::main_thread, &risk_god_mode_status>,
    command<"risk_activate_god_mode", ExecMode::main_thread, &risk_activate_god_mode,
            Arg<"durationMinutes", arg::Integer>>,
    command<"risk_deactivate_god_mode", ExecMode::main_thread, &risk_deactivate_god_mode>,
};

// Built by the compiler from the whole array: an entry that cannot be evaluated as a constant
// stops the build instead of failing at start-up. The array's element type and length are deduced,
// so command and store_command must yield one common type, and a new entry needs no count changed
// by hand. Names are string literals, so a spelling that differs from the caller's still compiles.
// For example, live_activity is entered with the poll mode and four arguments: exchange as Text,
// limit as OptUnsigned32, testnet as OptBool and accountId as OptText.
constexpr auto kRegistry = make_registry(kCommands);
// A constexpr object may hold pointers or references only to things with static storage, so
// kRegistry has to be a named namespace-scope constant and not a temporary inside this expression;
// whatever the view refers to in it then lives as long as the program. This line must stay below
// kRegistry, whose value the initialiser reads. The view is kept as an object of its own because
// the accessor below returns a reference, which would dangle if the view were made inside that
// function.
constexpr CommandRegistry kView = kRegistry.view();

}  // namespace

// Returns the same object on every call, with no lock, allocation or first-use check. The view is
// constant-initialised, so it is complete before any dynamic initialiser runs, and other source
// files may call this even while their own globals are being built. The object is const, so
// threads can read it at the same time without coordination. The arrays above sit in the unnamed
// namespace, which leaves this function as the way for other source files to reach them.
const CommandRegistry& builtin_commands() noexcept { return kView; }

}  // namespace orbeline
