#pragma once
// The [trading] table of config.toml in the data root, read afresh on every call.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/json_fields.hpp"

namespace orbeline {

struct TradingConfig {
  double starting_capital_usd = 10000.0;
  double max_total_exposure_usd = 10000.0;
  double max_position_pct = 0.25;
  double max_daily_loss_pct = 0.05;
  double leverage_cap = 1.0;
  bool allow_short = false;
  std::vector<std::string> allowed_exchanges{"coinbase"};
  bool paper_mode = true;
  double kill_switch_drawdown_pct = 0.2;
  double trade_approval_threshold_usd = 1000000.0;
  std::string active_exchange;
  std::optional<std::string> active_exchange_account_id;
  std::optional<std::string> model;
  std::optional<std::string> model_provider;
  bool operator==(const TradingConfig&) const = default;
};

// Keys in the record's order.
template <class J>
void to_json(J& j, const TradingConfig& c) {
  j = J{{"starting_capital_usd", c.starting_capital_usd},
        {"max_total_exposure_usd", c.max_total_exposure_usd},
        {"max_position_pct", c.max_position_pct},
        {"max_daily_loss_pct", c.max_daily_loss_pct},
        {"leverage_cap", c.leverage_cap},
        {"allow_short", c.allow_short},
        {"allowed_exchanges", c.allowed_exchanges},
        {"paper_mode", c.paper_mode},
        {"kill_switch_drawdown_pct", c.kill_switch_drawdown_pct},
        {"trade_approval_threshold_usd", c.trade_approval_threshold_usd},
        {"active_exchange", c.active_exchange},
        {"active_exchange_account_id", json_or_null<J>(c.active_exchange_account_id)},
        {"model", json_or_null<J>(c.model)},
        {"model_provider", json_or_null<J>(c.model_provider)}};
}

TradingConfig default_trading_config();

// data_root()/config.toml
std::filesystem::path config_toml_path();

// Never fails: a missing, unreadable or invalid file, or no [trading] table, gives the defaults.
// A key replaces its default only when its TOML kind matches the field exactly (an integer does
// not replace a float).
TradingConfig trading_config();

// [trading].active_exchange when it is a string (the empty string included), else "binance".
std::string read_active_exchange();

// The writers: each edits config.toml through edit_config_toml and returns what it wrote, or the
// failure unchanged. When [trading] exists but is not a table it is left as it is and the file is
// still rewritten.
std::expected<bool, std::string> set_paper_mode(bool paper_mode);
std::expected<std::string, std::string> set_model(std::string model);

// Sets the active exchange and account (a missing account removes the key), drops
// active_connection_type and every [mcp_servers.*] entry, then runs the tool-server bootstrap for
// `exchange`, only when the write succeeded; the bootstrap's outcome does not change the result.
std::expected<std::string, std::string> set_active_exchange(std::string exchange, std::optional<std::string> account_id);

// The tool-server bootstrap that set_active_exchange runs after its write. Empty (nothing runs)
// until start-up installs it. The hook is called without the config.toml lock held, on the
// caller's thread (the main thread, or a runtime worker for the UI action poller); what it throws
// is dropped.
using McpBootstrapHook = std::function<void(const std::string& exchange)>;
void set_mcp_bootstrap_hook(McpBootstrapHook hook);

}  // namespace orbeline
