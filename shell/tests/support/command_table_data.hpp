#pragma once
// The whole command table as data: names, argument keys and kinds in reading order, mode, and whether
// the body gets the application handle. Registered entries are held against it; later commands only
// add their bodies. Kinds: bool, bool?, text, text?, integer, unsigned, unsigned32?, unsigned?,
// number?, text list, JSON, record, record?.
#include <string_view>

#include "lib/command_table.hpp"

namespace orbeline::testing {

struct CommandRow {
  std::string_view name;
  std::string_view args;  // "key:kind, key:kind"
  ExecMode mode;
  bool app;
  std::string_view topic = {};  // store work: what it reads or writes
};

inline constexpr auto M = ExecMode::main_thread;
inline constexpr auto T = ExecMode::task;
inline constexpr auto P = ExecMode::poll;  // a task whose body runs on the background share
inline constexpr auto S = ExecMode::store;  // a state.db write on the store's thread, in the page's order
inline constexpr auto R = ExecMode::store_read;  // a state.db read, after the page's earlier writes to its topic

inline constexpr CommandRow kCommandTable[] = {
    {"set_client_active", "active:bool", M, false},
    {"broker_list_positions", "", R, false, "portfolio"},
    {"broker_recent_fills", "limit:unsigned32?", R, false, "portfolio"},
    {"delete_memory", "memoryId:integer", S, false, "memories"},
    {"equity_history", "days:unsigned32?, exchange:text?", R, false, "equity"},
    {"get_agent_rules", "scopeKey:text?", R, false, "agent_rules"},
    {"list_all_agent_rules", "", R, false, "agent_rules"},
    {"list_all_memories", "category:text?, limit:unsigned32?, exchange:text?, accountId:text?, after:record?", R, false, "memories"},
    {"list_conditional_orders", "", R, false, "portfolio"},
    {"read_and_clear_memory_sync_queue", "", S, false, "memory_sync_queue"},
    {"record_equity_snapshot", "exchange:text?", S, false, "equity"},
    {"risk_equity_snapshot", "", R, false, "portfolio"},
    {"save_agent_rules", "scopeKey:text?, rules:text", S, false, "agent_rules"},
    {"sync_memories_to_local", "memories:record", S, false, "memories"},
    {"activate_user_profile", "", M, false},
    {"auth_session", "", T, true},
    {"auth_sign_in", "", T, true},
    {"auth_sign_out", "", T, true},
    {"auth_sign_up", "", T, true},
    {"deactivate_user_profile", "", M, false},
    {"api_delete", "path:text", T, false},
    {"api_get", "path:text", P, false},
    {"api_post", "path:text, body:JSON", T, false},
    {"open_external_url", "url:text", T, true},
    {"reveal_share_media", "path:text", T, true},
    {"save_share_image", "dataBase64:text, filename:text, copyImage:bool", T, true},
    {"save_share_media", "url:text, filename:text, copyImage:bool", T, true},
    {"sync_pull", "", T, false},
    {"sync_push", "", T, false},
    {"app_server_status", "", M, false},
    {"approve_ui_action", "id:integer", M, true},
    {"deny_ui_action", "id:integer", M, false},
    {"read_rollout_items", "threadId:text", M, false},
    {"read_rollout_tool_calls", "threadId:text", M, false},
    {"set_active_exchange", "exchange:text, accountId:text?", M, false},
    {"set_model", "model:text", M, false},
    {"set_paper_mode", "paperMode:bool", M, false},
    {"start_app_server", "", T, false},
    {"stop_app_server", "", T, false},
    {"trading_config", "", M, false},
    {"clear_account_cache", "exchange:text?, testnet:bool?, accountId:text?", M, false},
    {"exchanges_connect", "payload:JSON", T, false},
    {"exchanges_disconnect", "exchange:text, testnet:bool, accountId:text?, action:text?", T, false},
    {"exchanges_list", "", T, false},
    {"live_activity", "exchange:text, limit:unsigned32?, testnet:bool?, accountId:text?", P, false},
    {"live_exchange_account", "exchange:text, testnet:bool?, accountId:text?", P, false},
    {"live_open_orders", "exchange:text, testnet:bool?, accountId:text?", P, false},
    {"live_positions", "exchange:text, testnet:bool?, accountId:text?", P, false},
    {"live_recent_trades", "exchange:text, limit:unsigned32?, testnet:bool?, accountId:text?", P, false},
    {"get_mark_prices", "symbols:text list", P, false},
    {"market_candles", "symbol:text, exchange:text", P, false},
    {"market_quote", "symbol:text", P, false},
    {"insomnia_end_forget", "runId:text", T, false},
    {"insomnia_end_list", "", T, false},
    {"insomnia_end_note", "run:record", T, false},
    {"insomnia_inbox_send", "runId:text, message:text", M, false},
    {"insomnia_local_ticks", "runId:text, after:unsigned", M, false},
    {"insomnia_log_size", "runId:text", M, false},
    {"insomnia_read_log", "runId:text, offset:unsigned", M, false},
    {"insomnia_run_clear", "", S, false, "insomnia_runs"},
    {"insomnia_run_list", "limit:unsigned32?", R, false, "insomnia_runs"},
    {"insomnia_run_save", "run:record", S, false, "insomnia_runs"},
    {"insomnia_start",
     "targetEquity:number?, targetPct:number?, timeLimit:text?, maxIterations:unsigned?, operatorContext:text?, "
     "exchange:text?, cashMode:text?, originSessionId:text?, maxLossUsd:number?, maxExposureUsd:number?, "
     "maxSingleTradeUsd:number?",
     M, false},
    {"insomnia_status", "runId:text", M, false},
    {"insomnia_stop", "runId:text", M, false},
    {"risk_activate_god_mode", "durationMinutes:integer", M, false},
    {"risk_deactivate_god_mode", "", M, false},
    {"risk_god_mode_status", "", M, false},
    {"risk_kill_switch_status", "", M, false},
    {"risk_set_kill_switch", "active:bool, reason:text?", M, false},
};

// Names the front end's bridge can invoke that are deliberately not commands.
inline constexpr std::string_view kUnregisteredBridgeNames[] = {"exchange_portfolio", "connected_exchanges_summary"};

}  // namespace orbeline::testing
