#pragma once
// The [trading] table of config.toml in the data root, read afresh on every call.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

TradingConfig default_trading_config();

// data_root()/config.toml
std::filesystem::path config_toml_path();

// Never fails: a missing, unreadable or invalid file, or no [trading] table, gives the defaults.
// A key replaces its default only when its TOML kind matches the field exactly (an integer does
// not replace a float).
TradingConfig trading_config();

// [trading].active_exchange when it is a string (the empty string included), else "binance".
std::string read_active_exchange();

}  // namespace orbeline
