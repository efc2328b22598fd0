#include "agent/trading_config.hpp"

#include <fstream>
#include <iterator>

#include <toml++/toml.h>

#include "store/data_root.hpp"

namespace orbeline {
namespace {

// The [trading] table, or none for every way the file can fail to give one.
std::optional<toml::table> read_trading_table() {
  const auto path = config_toml_path();  // outside the try: no home directory stops the program
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    toml::table doc = toml::parse(text);
    if (auto* trading = doc["trading"].as_table()) return std::move(*trading);
  } catch (const std::exception&) {
    // unreadable or not TOML: the defaults
  }
  return std::nullopt;
}

void take_float(const toml::table& t, std::string_view key, double& field) {
  if (auto* v = t.get_as<double>(key)) field = v->get();
}
void take_bool(const toml::table& t, std::string_view key, bool& field) {
  if (auto* v = t.get_as<bool>(key)) field = v->get();
}
void take_text(const toml::table& t, std::string_view key, std::string& field) {
  if (auto* v = t.get_as<std::string>(key)) field = v->get();
}
void take_text(const toml::table& t, std::string_view key, std::optional<std::string>& field) {
  if (auto* v = t.get_as<std::string>(key)) field = v->get();
}

}  // namespace

TradingConfig default_trading_config() { return {}; }

std::filesystem::path config_toml_path() { return data_root() / "config.toml"; }

TradingConfig trading_config() {
  TradingConfig c;
  auto table = read_trading_table();
  if (!table) return c;
  const toml::table& t = *table;
  take_float(t, "starting_capital_usd", c.starting_capital_usd);
  take_float(t, "max_total_exposure_usd", c.max_total_exposure_usd);
  take_float(t, "max_position_pct", c.max_position_pct);
  take_float(t, "max_daily_loss_pct", c.max_daily_loss_pct);
  take_float(t, "leverage_cap", c.leverage_cap);
  take_bool(t, "allow_short", c.allow_short);
  if (auto* list = t.get_as<toml::array>("allowed_exchanges")) {
    c.allowed_exchanges.clear();
    for (const auto& e : *list) {
      if (auto* s = e.as_string()) c.allowed_exchanges.push_back(s->get());
    }
  }
  take_bool(t, "paper_mode", c.paper_mode);
  take_float(t, "kill_switch_drawdown_pct", c.kill_switch_drawdown_pct);
  take_float(t, "trade_approval_threshold_usd", c.trade_approval_threshold_usd);
  take_text(t, "active_exchange", c.active_exchange);
  take_text(t, "active_exchange_account_id", c.active_exchange_account_id);
  take_text(t, "model", c.model);
  take_text(t, "model_provider", c.model_provider);
  return c;
}

std::string read_active_exchange() {
  if (auto table = read_trading_table()) {
    if (auto* v = table->get_as<std::string>("active_exchange")) return v->get();
  }
  return "binance";
}

}  // namespace orbeline
