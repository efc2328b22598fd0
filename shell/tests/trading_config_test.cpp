// The [trading] table of config.toml: defaults, exact kinds, the active exchange and the writers.
#include "agent/trading_config.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/state_db_fixture.hpp"
#include "support/temp_home.hpp"

using namespace orbeline;
using orbeline::testing::TempHome;
using orbeline::testing::write_text;

// A file that is missing, malformed or unreadable counts as no settings: the readers report no
// error and fall back whole. A [trading] table defined twice is invalid TOML, so even the
// paper_mode = false of its first copy is ignored.
TEST(TradingConfig, DefaultsWheneverTheFileGivesNoTradingTable) {
  TempHome home;
  const TradingConfig defaults = default_trading_config();
  EXPECT_EQ(defaults.starting_capital_usd, 10000.0);
  EXPECT_TRUE(defaults.paper_mode);
  EXPECT_EQ(defaults.allowed_exchanges, std::vector<std::string>{"coinbase"});
  EXPECT_EQ(defaults.active_exchange, "");
  EXPECT_FALSE(defaults.model);

  EXPECT_EQ(trading_config(), defaults);  // no file
  // The two readers differ on a missing key: the config struct keeps an empty exchange, while this
  // one falls back to "binance".
  EXPECT_EQ(read_active_exchange(), "binance");
  for (const char* text : {"", "not toml = = =", "trading = 3\n", "[other]\npaper_mode = false\n",
                           "[trading]\npaper_mode = false\n[trading]\n", "\xff\xfe[trading]"}) {
    write_text(home.root() / "config.toml", text);
    EXPECT_EQ(trading_config(), defaults) << text;
    EXPECT_EQ(read_active_exchange(), "binance") << text;
  }
  // The file has to go first, because create_directories cannot make a folder where a regular file
  // stands.
  std::filesystem::remove(home.root() / "config.toml");
  std::filesystem::create_directories(home.root() / "config.toml");  // unreadable as a file
  EXPECT_EQ(trading_config(), defaults);
}

// Each key is judged alone, so one value of the wrong kind costs only its own setting. Nothing is
// converted: an integer does not become a float, nor a string a boolean.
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
  // The quoted "false" leaves paper mode on, so a mistyped value cannot switch to live trading.
  EXPECT_TRUE(c.paper_mode);
  // Inside an array only the element of the wrong kind is dropped; the strings around it keep
  // their order.
  EXPECT_EQ(c.allowed_exchanges, (std::vector<std::string>{"okx", "kraken"}));
  EXPECT_EQ(c.kill_switch_drawdown_pct, 0.1);
  EXPECT_EQ(c.trade_approval_threshold_usd, 1000000.0);
  EXPECT_EQ(c.active_exchange, "");
  EXPECT_EQ(c.active_exchange_account_id, "acc-1");
  EXPECT_FALSE(c.model);
  EXPECT_EQ(c.model_provider, "orbeline-gateway");
  EXPECT_EQ(read_active_exchange(), "");  // an empty string is a value

  // An empty array has the right kind, so it replaces the default list instead of bringing
  // "coinbase" back.
  write_text(home.root() / "config.toml", "[trading]\nallowed_exchanges = []\nactive_exchange = \"okx\"\npaper_mode = false\n");
  c = trading_config();
  EXPECT_TRUE(c.allowed_exchanges.empty());
  EXPECT_FALSE(c.paper_mode);
  EXPECT_EQ(read_active_exchange(), "okx");
  // A value of the wrong kind is treated like a missing key here, unlike the empty string above.
  write_text(home.root() / "config.toml", "[trading]\nactive_exchange = 5\n");
  EXPECT_EQ(read_active_exchange(), "binance");
}

namespace {

// Records each run of the bootstrap hook as "exchange|what config.toml says at that moment", so
// the tests can check both that the hook ran and that the file was written before it.
class TradingWriters : public orbeline::testing::StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    set_mcp_bootstrap_hook([this](const std::string& exchange) {
      // The hook sees the switch already written.
      bootstraps.push_back(exchange + "|" + read_active_exchange());
    });
  }
  void TearDown() override {
    // The hook captures this fixture; left set, a switch in a later test would call into a
    // destroyed object.
    set_mcp_bootstrap_hook(nullptr);
    StateDbTest::TearDown();
  }
  std::filesystem::path path() const { return home.root() / "config.toml"; }
  std::string file() const { return orbeline::testing::read_text(path()); }

  std::vector<std::string> bootstraps;
};

// set_paper_mode answers with a bool and the other writers with a string. Bringing both to one
// type lets a single table hold every writer; an error passes through unchanged.
std::expected<std::string, std::string> as_text(std::expected<bool, std::string> written) {
  if (!written) return std::unexpected(written.error());
  return *written ? "true" : "false";
}

}  // namespace

// The answers are compared as text, so this also fixes the order of the keys, the floats written
// with a decimal point and null for optional settings that are not set.
TEST_F(TradingWriters, CommandsReadAndWriteThroughTheDispatcher) {
  EXPECT_EQ(call("trading_config").json,
            R"({"starting_capital_usd":10000.0,"max_total_exposure_usd":10000.0,"max_position_pct":0.25,)"
            R"("max_daily_loss_pct":0.05,"leverage_cap":1.0,"allow_short":false,"allowed_exchanges":["coinbase"],)"
            R"("paper_mode":true,"kill_switch_drawdown_pct":0.2,"trade_approval_threshold_usd":1000000.0,)"
            R"("active_exchange":"","active_exchange_account_id":null,"model":null,"model_provider":null})");

  // No file: the first write creates it with only what was set.
  std::filesystem::remove_all(home.root());
  // The whole home folder was removed, so this write has to create the folder as well as the file.
  auto answer = call("set_paper_mode", {{"paperMode", false}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "false");
  EXPECT_EQ(file(), "[trading]\npaper_mode = false\n");

  answer = call("set_model", {{"model", "gpt-x"}});
  EXPECT_EQ(answer.json, R"("gpt-x")");
  answer = call("set_active_exchange", {{"exchange", "okx"}, {"accountId", "acc-1"}});
  EXPECT_EQ(answer.json, R"("okx")");
  // Keys come out sorted by name, not in the order they were set: model was written after
  // paper_mode but stands before it.
  EXPECT_EQ(file(), "[trading]\nactive_exchange = \"okx\"\nactive_exchange_account_id = \"acc-1\"\nmodel = \"gpt-x\"\n"
                    "paper_mode = false\n");
  // Only the exchange switch runs the hook; the paper mode and model writes before it left no
  // entry.
  EXPECT_EQ(bootstraps, std::vector<std::string>{"okx|okx"});
  answer = call("set_active_exchange", {{"exchange", "kraken"}});  // accountId missing: removed
  EXPECT_EQ(answer.json, R"("kraken")");
  TradingConfig c = trading_config();
  EXPECT_EQ(c.active_exchange, "kraken");
  // The account belonged to okx, so it must not survive the switch to kraken.
  EXPECT_FALSE(c.active_exchange_account_id);
  EXPECT_EQ(c.model, "gpt-x");
  EXPECT_FALSE(c.paper_mode);
}

// A write parses the file and prints it anew, which sorts the tables, expands inline ones and
// loses comments. The values must keep their kinds: 5000.0 printed as 5000 would be an integer,
// and the reader would then ignore it.
TEST_F(TradingWriters, EditsKeepEverythingElse) {
  struct Case {
    const char* label;
    const char* before;
    std::function<std::expected<std::string, std::string>()> write;
    const char* after;
  };
  const Case cases[] = {
      {"floats stay floats, comments and inline tables go",
       "# mine\n[trading]\nstarting_capital_usd = 5000.0 # not 5000\nallowed_exchanges = [\"okx\", 3]\n"
       "[model_providers]\norbeline-gateway = { name = \"g\", auth = { timeout_ms = 5000 } }\n",
       [] { return as_text(set_paper_mode(true)); },
       "[model_providers.orbeline-gateway]\nname = \"g\"\n\n[model_providers.orbeline-gateway.auth]\n"
       "timeout_ms = 5000\n\n[trading]\nallowed_exchanges = [\n    \"okx\",\n    3,\n]\npaper_mode = true\n"
       "starting_capital_usd = 5000.0\n"},
      {"trading that is not a table stays as it is", "trading = 3\n", [] { return set_model("m1"); }, "trading = 3\n"},
      {"switch: tool servers and connection type go, a null account removes the key",
       "[trading]\nactive_connection_type = \"api\"\nactive_exchange_account_id = \"old\"\nactive_exchange = \"okx\"\n"
       "[mcp_servers.app-control]\ncommand = \"x\"\n[mcp_servers.broker.env]\nK = \"v\"\n[god_mode]\nenabled = true\n",
       [] { return set_active_exchange("binance", std::nullopt); },
       "[god_mode]\nenabled = true\n\n[trading]\nactive_exchange = \"binance\"\n"},
      {"switch: an empty account is stored", "", [] { return set_active_exchange("", std::string()); },
       "[trading]\nactive_exchange = \"\"\nactive_exchange_account_id = \"\"\n"},
      {"switch with trading not a table still drops the tool servers", "trading = [1]\n[mcp_servers.a]\nx = 1\n",
       [] { return set_active_exchange("okx", std::nullopt); }, "trading = [1]\n"},
  };
  for (const auto& c : cases) {
    config(c.before);
    auto result = c.write();
    EXPECT_TRUE(result) << c.label << ": " << (result ? "" : result.error());
    EXPECT_EQ(file(), c.after) << c.label;
  }
  EXPECT_EQ(trading_config().starting_capital_usd, 10000.0);  // the last case: trading is an array
  // Only the three switches appear, in table order. In the last one trading is an array that
  // cannot take the new exchange, so the hook is told "okx" while the reader still falls back to
  // "binance".
  EXPECT_EQ(bootstraps, (std::vector<std::string>{"binance|binance", "|", "okx|binance"}));
}

// A writer refuses before it touches the disk, either because the present file cannot be parsed or
// read, or because the value has a control character or is too long. Overwriting a file that does
// not parse would lose the user's settings.
TEST_F(TradingWriters, RefusalsLeaveTheFileUntouched) {
  const std::string long_text(257, 'a');
  struct Case {
    const char* before;  // nullptr: config.toml is a folder
    std::function<std::expected<std::string, std::string>()> write;
    std::string error;
  };
  const std::string invalid = "config.toml is not valid TOML: ";
  const Case cases[] = {
      {"[trading\npaper_mode = 1", [] { return as_text(set_paper_mode(false)); },
       invalid},
      {"a = 1\na = 2\n", [] { return set_model("m"); }, invalid},
      {"\xff\xfe", [] { return set_active_exchange("okx", std::nullopt); }, invalid},
      {nullptr, [] { return set_active_exchange("okx", std::nullopt); }, "Is a directory"},
      {nullptr, [] { return set_model("m"); }, "Is a directory"},
      {"[trading]\n", [] { return set_model("a\nb"); }, "invalid model: contains a control character"},
      {"[trading]\n", [&] { return set_model(long_text); }, "invalid model: longer than 256 bytes"},
      {"[trading]\n", [] { return set_active_exchange("okx\"]\n[x", std::nullopt); },
       "invalid exchange: contains a control character"},
      {"[trading]\n", [] { return set_active_exchange("okx", std::string("a\x7f")); },
       "invalid accountId: contains a control character"},
      {"[trading]\n", [&] { return set_active_exchange("okx", long_text); }, "invalid accountId: longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    // The previous case may have left a folder here, which a plain file write could not replace.
    std::filesystem::remove_all(path());
    if (c.before) {
      config(c.before);
    } else {
      std::filesystem::create_directories(path());
    }
    auto result = c.write();
    ASSERT_FALSE(result) << c.error;
    // Only the start is compared, since the parser adds its own description after the prefix.
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    if (c.before) {
      EXPECT_EQ(file(), c.before) << c.error;
    }
    // This holds for each case, as a broken file, a folder and an empty [trading] table all read
    // as defaults.
    EXPECT_EQ(trading_config(), default_trading_config());
  }
  EXPECT_TRUE(bootstraps.empty());  // the bootstrap runs only after a successful write
  // A model of exactly 256 bytes is fine.
  const std::string longest(256, 'm');
  // The last case left an empty [trading] table, so nothing but the length could refuse this
  // model. With the 257-byte cases above it fixes the limit from both sides.
  EXPECT_EQ(set_model(longest), longest);
}
