// The venue spellings of the page's symbols.
#include "exchanges/symbols.hpp"

#include <gtest/gtest.h>

using orbeline::normalize_exchange_symbol;

// Exchange ids match with their letter case, so "Kraken" gets the default, which drops "/" and
// "-". For kraken every upper-case "BTC" also becomes "XBT", even inside "WBTC". For coinbase only
// the first "/" turns into "-": "BTC/USD/EUR" gives "BTC-USD/EUR", and existing hyphens stay.
TEST(NormalizeExchangeSymbol, EachVenuesSpelling) {
  struct Case {
    const char *symbol, *exchange, *want;
  } cases[] = {
      {"BTC/USD", "kraken", "XBTUSD"},
      {"btc/usd", "kraken", "btcusd"},
      {"WBTC/USD", "kraken", "WXBTUSD"},
      {"BTC-BTC/USD", "kraken", "XBTXBTUSD"},
      {"BTC/USD", "Kraken", "BTCUSD"},
      {"BTC/USD", "coinbase", "BTC-USD"},
      {"BTC-USD", "coinbase", "BTC-USD"},
      {"BTCUSD", "coinbase", "BTCUSD"},
      {"BTC/USD/EUR", "coinbase", "BTC-USD/EUR"},
      {"BTC-USD/EUR", "coinbase", "BTC-USD-EUR"},
      {"BTC/USD", "Coinbase", "BTCUSD"},
      {"ETH-USDT-SWAP", "okx", "ETHUSDTSWAP"},
      {"BTC/USD", "binance", "BTCUSD"},
      {"/-/", "binance", ""},
      {"EUR/USD", "", "EURUSD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_exchange_symbol(c.symbol, c.exchange), c.want) << c.symbol << " for " << c.exchange;
  for (const char* exchange : {"kraken", "coinbase", "okx", ""}) EXPECT_EQ(normalize_exchange_symbol("", exchange), "");
}
