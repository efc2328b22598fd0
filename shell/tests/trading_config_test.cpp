// The [trading] table of config.toml: defaults, exact kinds, and the active exchange.
#include "agent/trading_config.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

using namespace orbeline;
using orbeline::testing::TempHome;
using orbeline::testing::write_text;

TEST(TradingConfig, DefaultsWheneverTheFileGivesNoTradingTable) {
  TempHome home;
  const TradingConfig defaults = default_trading_config();
  EXPECT_EQ(defaults.starting_capital_usd, 10000.0);
  EXPECT_TRUE(defaults.paper_mode);
  EXPECT_EQ(defaults.allowed_exchanges, std::vector<std::string>{"coinbase"});
  EXPECT_EQ(defaults.active_exchange, "");
  EXPECT_FALSE(defaults.model);

  EXPECT_EQ(trading_config(), defaults);  // no file
  EXPECT_EQ(read_active_exchange(), "binance");
  for (const char* text : {"", "not toml = = =", "trading = 3\n", "[other]\npaper_mode = false\n",
                           "[trading]\npaper_mode = false\n[trading]\n", "\xff\xfe[trading]"}) {
    write_text(home.root() / "config.toml", text);
    EXPECT_EQ(trading_config(), defaults) << text;
    EXPECT_EQ(read_active_exchange(), "binance") << text;
  }
  std::filesystem::remove(home.root() / "config.toml");
  std::filesystem::create_directories(home.root() / "config.toml");  // unreadable as a file
  EXPECT_EQ(trading_config(), defaults);
}

TEST(TradingConfig, KeysReplaceDefaultsOnlyWithTheirOwnKind) {
  TempHome home;
  write_text(home.root() / "config.toml", R"(
[trading]
starting_capital_usd = 5000        # an integer: the default stays
max_total_exposure_usd = 2500.5
max_position_pct = "0.5"           # a string: the default stays
leverage_cap = 3.0
allow_short = true
paper_mode = "false"               # not a boolean
allowed_exchanges = ["okx", 3, "kraken"]
kill_switch_drawdown_pct = 0.1
active_exchange = ""
active_exchange_account_id = "acc-1"
model = 7
model_provider = "orbeline-gateway"
active_connection_type = "api"
)");
  TradingConfig c = trading_config();
  EXPECT_EQ(c.starting_capital_usd, 10000.0);
  EXPECT_EQ(c.max_total_exposure_usd, 2500.5);
  EXPECT_EQ(c.max_position_pct, 0.25);
  EXPECT_EQ(c.leverage_cap, 3.0);
  EXPECT_TRUE(c.allow_short);
  EXPECT_TRUE(c.paper_mode);
  EXPECT_EQ(c.allowed_exchanges, (std::vector<std::string>{"okx", "kraken"}));
  EXPECT_EQ(c.kill_switch_drawdown_pct, 0.1);
  EXPECT_EQ(c.trade_approval_threshold_usd, 1000000.0);
  EXPECT_EQ(c.active_exchange, "");
  EXPECT_EQ(c.active_exchange_account_id, "acc-1");
  EXPECT_FALSE(c.model);
  EXPECT_EQ(c.model_provider, "orbeline-gateway");
  EXPECT_EQ(read_active_exchange(), "");  // an empty string is a value

  write_text(home.root() / "config.toml", "[trading]\nallowed_exchanges = []\nactive_exchange = \"okx\"\npaper_mode = false\n");
  c = trading_config();
  EXPECT_TRUE(c.allowed_exchanges.empty());
  EXPECT_FALSE(c.paper_mode);
  EXPECT_EQ(read_active_exchange(), "okx");
  write_text(home.root() / "config.toml", "[trading]\nactive_exchange = 5\n");
  EXPECT_EQ(read_active_exchange(), "binance");
}
