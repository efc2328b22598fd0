/*
 * Turns the [trading] table of config.toml into settings and writes single settings back to it. No
 * parsed table is kept between calls, so readers and writers meet only in the file. Readers start
 * from the defaults and overlay the keys whose kind fits. Writers check their text first, then
 * change the table inside the callback they give to edit_config_toml. set_active_exchange goes one
 * step further and runs an installed hook after the write; that hook, behind its own mutex, is the
 * only state held in memory here.
 */
#include "agent/trading_config.hpp"

#include <fstream>
#include <iterator>
#include <mutex>

#include <toml++/toml.h>

#include "agent/config_toml.hpp"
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
    // Reaching the end of the file sets eof, not bad. A read that breaks off midway must stop
    // here, because the part already read could still parse as valid TOML with keys missing.
    if (in.bad()) return std::nullopt;
    toml::table doc = toml::parse(text);
    // Moves the table out of doc, which is destroyed on return. When "trading" is absent or is not
    // a table, as_table gives null and control falls through to the nullopt below.
    if (auto* trading = doc["trading"].as_table()) return std::move(*trading);
  } catch (const std::exception&) {
    // unreadable or not TOML: the defaults
  }
  return std::nullopt;
}

// get_as does no conversion: leverage_cap = 2 is an integer, so the field keeps 1.0, while
// leverage_cap = 2.0 replaces it.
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
  // A present array replaces the default list instead of adding to it. Elements that are not
  // strings are skipped, so ["binance", 3] gives just "binance" and [] gives an empty list.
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

// Has its own fallback: with no usable key this gives "binance", while trading_config() leaves
// active_exchange empty.
std::string read_active_exchange() {
  if (auto table = read_trading_table()) {
    if (auto* v = table->get_as<std::string>("active_exchange")) return v->get();
  }
  return "binance";
}

namespace {

// [trading], inserted as an empty table when the root has none; null when it is something else.
toml::table* trading_table(toml::table& root) {
  if (!root.contains("trading")) root.insert("trading", toml::table{});
  return root["trading"].as_table();
}

// Values from the agent or the page reach the file escaped anyway; refusing control characters and
// long texts also keeps such a value from carrying anything line-shaped to the file's readers.
std::expected<void, std::string> check_setting_text(std::string_view key, std::string_view value) {
  // Counts bytes, not characters: 256 bytes pass and 257 are refused, so 128 two-byte characters
  // fill the limit.
  constexpr std::size_t kMaxBytes = 256;
  if (value.size() > kMaxBytes) return std::unexpected("invalid " + std::string(key) + ": longer than 256 bytes");
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // In UTF-8 the control characters U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F. C2 85 is
    // therefore refused, while C2 A3, a pound sign, passes.
    const bool c1 = c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) {
      return std::unexpected("invalid " + std::string(key) + ": contains a control character");
    }
  }
  return {};
}

// A function-local static is built on first use, so the hook can be installed during start-up
// whatever the order of static initialisation.
std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
McpBootstrapHook& hook_slot() {
  static McpBootstrapHook hook;
  return hook;
}

void run_mcp_bootstrap_hook(const std::string& exchange) {
  // Copied under the lock and called outside it. The mutex is not recursive, so a hook that
  // installs another hook would deadlock if the lock were still held.
  McpBootstrapHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (!hook) return;
  try {
    hook(exchange);
  } catch (...) {
    // the bootstrap reports its own failures; the switch itself succeeded
  }
}

}  // namespace

void set_mcp_bootstrap_hook(McpBootstrapHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

std::expected<bool, std::string> set_paper_mode(bool paper_mode) {
  auto written = edit_config_toml([&](toml::table& root) -> std::expected<void, std::string> {
    // insert_or_assign also replaces a value of another kind, so the key is a boolean afterwards
    // and take_bool accepts it.
    if (auto* t = trading_table(root)) t->insert_or_assign("paper_mode", paper_mode);
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return paper_mode;
}

std::expected<std::string, std::string> set_model(std::string model) {
  // Checked before the edit, so refused text never touches the file. Empty text passes the check.
  if (auto ok = check_setting_text("model", model); !ok) return std::unexpected(ok.error());
  auto written = edit_config_toml([&](toml::table& root) -> std::expected<void, std::string> {
    if (auto* t = trading_table(root)) t->insert_or_assign("model", model);
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return model;
}

std::expected<std::string, std::string> set_active_exchange(std::string exchange, std::optional<std::string> account_id) {
  if (auto ok = check_setting_text("exchange", exchange); !ok) return std::unexpected(ok.error());
  if (account_id) {
    if (auto ok = check_setting_text("accountId", *account_id); !ok) return std::unexpected(ok.error());
  }
  auto written = edit_config_toml([&](toml::table& root) -> std::expected<void, std::string> {
    if (auto* t = trading_table(root)) {
      t->insert_or_assign("active_exchange", exchange);
      if (account_id) {
        t->insert_or_assign("active_exchange_account_id", *account_id);
      } else {
        // The stored account belongs to the exchange being left; keeping it would pair it with the
        // new one.
        t->erase("active_exchange_account_id");
      }
      t->erase("active_connection_type");
    }
    // Outside the [trading] branch, so these entries go even when that table cannot be edited.
    root.erase("mcp_servers");
    return {};
  });
  if (!written) return std::unexpected(written.error());
  run_mcp_bootstrap_hook(exchange);
  return exchange;
}

}  // namespace orbeline
