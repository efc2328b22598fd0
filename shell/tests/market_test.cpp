// Quotes and mark prices from the backend's tickers of the active exchange, matched by name; and
// the direct hourly candles of Kraken and Coinbase: pairs, products, row shapes, failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "market/candles.hpp"
#include "market/quotes.hpp"
#include "store/equity.hpp"
#include "support/http_peer.hpp"
#include "support/live_backend.hpp"
#include "support/temp_dir.hpp"

using namespace orbeline;
using nlohmann::json;
using nlohmann::ordered_json;
using orbeline::testing::HttpPeer;
using orbeline::testing::LiveBackendTest;
using ::testing::ElementsAre;

namespace {

// Feeds fixed JSON answers to the ticker and candle readers, first to the pure matching and
// parsing functions and then through whole fetches from a local HTTP server. Ticker matching
// returns positions, not prices, so a case can tell a wrong pick from a missing one. The Quotes
// fixture writes the active exchange into config.toml before a call, and the request path then
// shows which exchange was used. DirectCandleRequests points a PublicHosts at its own peer, so
// venue requests stay local. An answer has to be set before the call that fetches it.
std::vector<Ticker> tickers(const char* answer) { return read_tickers(ordered_json::parse(answer)).value(); }

// Separators, blanks and letters outside ASCII are all dropped, so " x_1:b " becomes X1B. A text
// with nothing left gives an empty key, which cannot tell one instrument from another.
TEST(ComparisonKey, KeepsLettersAndDigitsInUpperCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"btc/usd", "BTCUSD"}, {"BTC-USD", "BTCUSD"}, {"BTCUSD", "BTCUSD"}, {" x_1:b ", "X1B"},
      {"€ü/é", ""},          {"", ""},              {"/-", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(comparison_key(text), key) << text;
}

TEST(QuoteTicker, TakesTheTickerNamedForTheSymbol) {
  struct Case {
    const char* answer;
    const char* requested;
    const char* normalized;
    // Index into the answer's tickers; nullopt means that no ticker may be used, even though the
    // answer holds some.
    std::optional<std::size_t> picked;
  };
  const Case cases[] = {
      // A ticker for another instrument first: its price must not reach the risk checks.
      {R"({"tickers":[{"symbol":"ETHUSD","price":2000},{"symbol":"BTCUSD","price":60000}]})", "BTC/USD", "BTCUSD", 1},
      {R"({"tickers":[{"symbol":"ETHUSDT","price":2000}]})", "BTC/USD", "BTCUSD", std::nullopt},
      // The venue's spelling and the requested one both name it.
      {R"({"tickers":[{"symbol":"XBTUSD","price":1}]})", "BTC/USD", "XBTUSD", 0},
      {R"({"tickers":[{"symbol":"btc-usd","price":1}]})", "BTC/USD", "XBTUSD", 0},
      {R"({"tickers":[{"symbol":"BTCUSD","price":1},{"symbol":"BTC/USD","price":2}]})", "BTC/USD", "BTCUSD", 0},
      // An unnamed ticker only when it is the only one.
      {R"({"tickers":[{"price":5}]})", "BTC/USD", "BTCUSD", 0},
      {R"({"tickers":[{"symbol":"","price":5}]})", "BTC/USD", "BTCUSD", 0},
      {R"({"tickers":[{"symbol":7,"price":5}]})", "BTC/USD", "BTCUSD", 0},
      {R"({"tickers":[{"price":5},{"price":6}]})", "BTC/USD", "BTCUSD", std::nullopt},
      {R"({"tickers":[{"price":5},{"symbol":"BTCUSD","price":6}]})", "BTC/USD", "BTCUSD", 1},
  };
  // Names are compared by key, so "btc-usd" answers a request for BTC/USD although the venue's
  // name is XBTUSD. When two tickers share the key, the earlier one is picked. A missing, empty or
  // non-text symbol counts as unnamed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(quote_ticker(tickers(c.answer), c.requested, c.normalized), c.picked);
  }
}

TEST(MarkPriceMatching, NamesWinAndOnlyUnnamedTickersGoByPosition) {
  struct Case {
    std::vector<std::string> requested;
    const char* answer;
    // One slot for each requested symbol, holding the index of its ticker in the answer.
    std::vector<std::optional<std::size_t>> matched;
  };
  using V = std::vector<std::optional<std::size_t>>;
  const auto none = std::nullopt;
  // Position counts only where the number of tickers equals the number of symbols: two unnamed
  // tickers for two symbols give 0 and 1, three give nothing. For AAA and BBB against a ticker
  // named BBB and an unnamed one, BBB takes index 0 by name, and AAA gets nothing although a
  // ticker stands at its position.
  const Case cases[] = {
      {{"BTC/USD", "ETH/USD"}, R"([{"symbol":"ETHUSD"},{"symbol":"BTCUSD"}])", V{1, 0}},
      // Tickers named for other instruments are not taken by position, however the counts compare.
      {{"AAA", "BBB"}, R"([{"symbol":"X1"},{"symbol":"X2"}])", V{none, none}},
      {{"AAA", "BBB"}, R"([{},{"symbol":""}])", V{0, 1}},
      {{"AAA", "BBB"}, R"([{},{},{}])", V{none, none}},
      {{"AAA", "BBB"}, R"([{"symbol":"BBB"},{}])", V{none, 0}},
      {{"BTC/USD", "ETH/USD", "SOL/USD"}, R"([{"symbol":"BTCUSD"}])", V{0, none, none}},
      // A ticker may serve several symbols; the first of a name wins.
      {{"btc-usd", "BTC/USD"}, R"([{"symbol":"BTCUSD"},{"symbol":"BTC/USD"}])", V{0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::vector<Ticker> priced;
    // The prices are all alike, so only names and order can decide the match.
    for (const auto& t : json::parse(c.answer))
      priced.push_back({t.value("symbol", std::string()), 1.0});
    // The requested list also stands in for the venue's spellings, so each symbol has a single
    // name to match here.
    EXPECT_EQ(match_mark_prices(priced, c.requested, c.requested), c.matched);
  }
}

TEST(ReadTickers, KeepsEveryElementAndReadsOnlyNumbersAsPrices) {
  // An answer without a ticker array is told apart from one with an empty array: the first gives
  // nullopt, the second an empty list.
  EXPECT_EQ(read_tickers(ordered_json::parse(R"({"tickers":{}})")), std::nullopt);
  EXPECT_EQ(read_tickers(ordered_json::parse(R"({"other":[]})")), std::nullopt);
  EXPECT_EQ(read_tickers(ordered_json::parse(R"([])")), std::nullopt);
  // Even the bare number 3 keeps its place as an unnamed element. Dropping it would shift the
  // later indexes and change the count on which matching by position depends.
  auto read = tickers(R"({"tickers":[{"symbol":"A","price":"10"},{"symbol":"B","price":-3},{"symbol":"C","price":7},3]})");
  ASSERT_EQ(read.size(), 4u);
  // The text "10" is not converted. A negative number is kept as it is, so the sign is not checked
  // at this step.
  EXPECT_EQ(read[0].price, std::nullopt);
  EXPECT_EQ(read[1].price, -3.0);
  EXPECT_EQ(read[2].price, 7.0);
  EXPECT_EQ(read[3].symbol, "");
}

class Quotes : public LiveBackendTest {
 protected:
  // Kraken is the default; a test that needs another exchange calls exchange again, which replaces
  // the setting.
  void SetUp() override {
    LiveBackendTest::SetUp();
    exchange("kraken");
  }
  // Writes the whole file, so this setting is all it holds afterwards. The id goes in without
  // escaping and must not contain a quote or a backslash.
  void exchange(const std::string& id) {
    std::filesystem::create_directories(home.root());
    orbeline::testing::write_text(home.root() / "config.toml", "[trading]\nactive_exchange = \"" + id + "\"\n");
  }
  // Within the fixture's tests this name hides the one-argument parsing helper of the same name.
  void tickers(const std::string& path, const char* answer) { reply_text(path, 200, answer); }
};

TEST_F(Quotes, QuoteOfTheNamedTickerWithItsSpread) {
  tickers("/exchanges/kraken/ticker", R"({"tickers":[{"symbol":"ETHUSD","price":2000},{"symbol":"XBTUSD","price":100}]})");
  // The two clock readings bracket the call, so the time stamp can be checked without knowing its
  // exact value.
  const auto before = static_cast<std::uint64_t>(unix_now_ms());
  auto quote = market_quote("BTC/USD");
  const auto after = static_cast<std::uint64_t>(unix_now_ms());
  ASSERT_TRUE(quote) << quote.error();
  // Kraken is asked for XBTUSD, while the quote below keeps the caller's spelling, BTC/USD.
  EXPECT_EQ(last_target(), "/exchanges/kraken/ticker?symbols=XBTUSD");
  EXPECT_EQ(quote->symbol, "BTC/USD");
  // The ticker carries one price, so bid and ask are derived from it: a last of 100 gives 99.99
  // and 100.01.
  EXPECT_DOUBLE_EQ(quote->bid, 99.99);
  EXPECT_DOUBLE_EQ(quote->ask, 100.01);
  EXPECT_EQ(quote->last, 100);
  EXPECT_GE(quote->timestamp_ms, before);
  EXPECT_LE(quote->timestamp_ms, after);
  // A fixed time makes the whole text comparable. The comparison also pins the order of the keys,
  // which ordered_json keeps.
  quote->timestamp_ms = 5;
  EXPECT_EQ(ordered_json(*quote).dump(),
            R"({"symbol":"BTC/USD","bid":99.99,"ask":100.01,"last":100.0,"change_pct_24h":0.0,"timestamp_ms":5})");
}

TEST_F(Quotes, QuoteFailuresAndPricesThatAreNotNumbers) {
  struct Case {
    int status;
    const char* answer;
    std::optional<std::string> error;  // none: a quote of price 0
  };
  // A ticker with the right name but a text price still gives a quote, with all prices 0. A
  // missing array, an empty array and an array without the right name each have their own message.
  const Case cases[] = {
      {200, R"({"tickers":[{"symbol":"XBTUSD","price":"100"}]})", std::nullopt},
      {200, R"({"tickers":[]})", "empty tickers"},
      {200, R"({"tickers":{"XBTUSD":1}})", "no tickers in response"},
      {200, R"({})", "no tickers in response"},
      {200, R"({"tickers":[{"symbol":"ETHUSDT","price":2000}]})", "no ticker for BTC/USD"},
      {502, R"({"error":"upstream_down","detail":"kraken is down"})", "upstream_down: kraken is down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    reply_text("/exchanges/kraken/ticker", c.status, c.answer);
    // The symbol stays the same in every case, so the messages differ only because of the answer
    // or its status.
    auto quote = market_quote("BTC/USD");
    if (c.error) {
      ASSERT_FALSE(quote);
      EXPECT_EQ(quote.error(), *c.error);
    } else {
      ASSERT_TRUE(quote) << quote.error();
      EXPECT_EQ(quote->bid + quote->ask + quote->last, 0);
    }
  }
}

TEST_F(Quotes, MarkPricesInRequestedOrderAndSpelling) {
  exchange("binance");
  // With nothing to price no request goes out, which the request count confirms.
  EXPECT_TRUE(get_mark_prices({}).empty());
  EXPECT_EQ(request_count(), 0u);

  tickers("/exchanges/binance/ticker",
          R"({"tickers":[{"symbol":"ETHUSD","price":2000},{"symbol":"SOLUSD","price":"150"},{"symbol":"BTCUSD","price":60000}]})");
  // SOL has a text price and DOGE has no ticker, so both are left out. Four symbols give two
  // marks, and a caller has to go by the symbol in each mark, not by its index.
  auto marks = get_mark_prices({"btc-usd", "ETH/USD", "SOL/USD", "DOGE/USD"});
  // For this exchange the separators go but the case stays, so btcusd is sent in lower case. The
  // answer's BTCUSD still matches, because keys ignore case.
  EXPECT_EQ(last_target(), "/exchanges/binance/ticker?symbols=btcusd,ETHUSD,SOLUSD,DOGEUSD");
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].symbol, "btc-usd");
  EXPECT_EQ(marks[0].price, 60000);
  EXPECT_EQ(marks[1].symbol, "ETH/USD");
  EXPECT_EQ(marks[1].price, 2000);
  // All marks of one answer share a single time stamp.
  EXPECT_EQ(marks[0].timestamp_ms, marks[1].timestamp_ms);

  // Unlike market_quote, which returns an error text, this call turns unusable answers and failed
  // requests into an empty list.
  for (const char* answer : {R"({"tickers":[]})", R"({})", R"({"tickers":{}})"}) {
    reply_text("/exchanges/binance/ticker", 200, answer);
    EXPECT_TRUE(get_mark_prices({"BTC/USD"}).empty()) << answer;
  }
  reply_text("/exchanges/binance/ticker", 500, R"({"error":"boom"})");
  EXPECT_TRUE(get_mark_prices({"BTC/USD"}).empty());
}

TEST_F(Quotes, TheExchangeOfTheConfigurationIsOnePathSegment) {
  // The slashes have to be encoded, or the id would spread over several path segments and could
  // lead to another address.
  exchange("coin/../x");
  // The peer hands the handler the decoded path; the target shows what went out.
  tickers("/exchanges/coin/../x/ticker", R"({"tickers":[{"symbol":"A-B","price":3}]})");
  auto quote = market_quote("A/B");
  ASSERT_TRUE(quote) << quote.error();
  EXPECT_EQ(last_target(), "/exchanges/coin%2F..%2Fx/ticker?symbols=AB");
  // As a whole segment, two dots mean the parent path. This id therefore gives an error for the
  // quote and no marks.
  exchange("..");
  EXPECT_FALSE(market_quote("A/B"));
  EXPECT_TRUE(get_mark_prices({"A/B"}).empty());
}

// Direct candles.

TEST(DirectCandles, KrakenPairsAndCoinbaseProducts) {
  // BTC is replaced wherever it occurs, so WBTC/USD becomes WXBTUSD, without the X and Z that the
  // listed majors get. The replacement is case-sensitive: btc/usd only loses its slash.
  const std::pair<const char*, const char*> kraken[] = {
      {"BTC/USD", "XXBTZUSD"}, {"ETH-USD", "XETHZUSD"}, {"DOGE/USD", "XDGUSD"}, {"LTC/USD", "XLTCZUSD"},
      {"XRP/USD", "XXRPZUSD"}, {"SOL/USD", "SOLUSD"},   {"btc/usd", "btcusd"},  {"WBTC/USD", "WXBTUSD"},
  };
  for (const auto& [symbol, pair] : kraken) EXPECT_EQ(kraken_pair(symbol), pair) << symbol;
  // Only the first slash becomes a dash, and a symbol without one is passed on unchanged.
  const std::pair<const char*, const char*> coinbase[] = {
      {"BTC/USD", "BTC-USD"}, {"BTCUSD", "BTCUSD"}, {"BTC-USD", "BTC-USD"}, {"A/B/C", "A-B/C"},
  };
  for (const auto& [symbol, product] : coinbase) EXPECT_EQ(coinbase_product(symbol), product) << symbol;
}

TEST(DirectCandles, AddressesEncodeThePairAndTheProduct) {
  PublicHosts hosts;
  hosts.kraken_rest = "https://k.example";
  hosts.coinbase_rest = "https://c.example";
  struct Case {
    const char* symbol;
    const char* exchange;
    std::uint64_t now;
    std::string url;
  };
  // The window is the last 86400 seconds: a clock of 100000 asks from 13600, and 86401 asks from
  // 1. The characters & and = are encoded in the pair so that they cannot add query parameters. A
  // product of two dots becomes %2E%2E, so it is not read as a parent path.
  const Case cases[] = {
      {"BTC/USD", "kraken", 100000, "https://k.example/0/public/OHLC?pair=XXBTZUSD&interval=60&since=13600"},
      {"A&b=c", "kraken", 100000, "https://k.example/0/public/OHLC?pair=A%26b%3Dc&interval=60&since=13600"},
      // A clock within a day of 1970 asks from the epoch.
      {"BTC/USD", "kraken", 5, "https://k.example/0/public/OHLC?pair=XXBTZUSD&interval=60&since=0"},
      {"BTC/USD", "coinbase", 86400,
       "https://c.example/api/v3/brokerage/market/products/BTC-USD/candles?start=0&end=86400&granularity=ONE_HOUR"},
      {"A/B/C?x", "coinbase", 86401,
       "https://c.example/api/v3/brokerage/market/products/A-B%2FC%3Fx/candles?start=1&end=86401&granularity=ONE_HOUR"},
      {"..", "coinbase", 86401,
       "https://c.example/api/v3/brokerage/market/products/%2E%2E/candles?start=1&end=86401&granularity=ONE_HOUR"},
  };
  for (const auto& c : cases) EXPECT_EQ(direct_candles_url(hosts, c.symbol, c.exchange, c.now), c.url) << c.symbol;
  // Exchange names are compared exactly, so "Kraken" with a capital is refused like an unknown
  // one.
  for (const char* exchange : {"binance", "Kraken", ""}) {
    auto url = direct_candles_url(hosts, "BTC/USD", exchange, 1);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), std::string("unsupported exchange for direct candles: ") + exchange);
  }
}

TEST(DirectCandles, KrakenRowsOfTheFirstNamedResult) {
  struct Case {
    const char* answer;
    std::vector<Candle> rows;
  };
  // A row is time, open, high, low and close by position; further columns are ignored, and fewer
  // than five skip the row. The time must be a whole, non-negative number and the prices must be
  // finite numbers written as text: "1e2" gives 100, while a bare 1, "x" and "inf" skip the row.
  const Case cases[] = {
      {R"({"error":[],"result":{"last":1,"XXBTZUSD":[[3600,"1","2","0.5","1.5","1.2","10",4]]}})",
       {{3600, 1, 2, 0.5, 1.5}}},
      // Any name other than "last", the first in byte order.
      {R"({"result":{"ZZZ":[[2,"2","2","2","2"]],"AAA":[[1,"1","1","1","1"]],"last":9}})", {{1, 1, 1, 1, 1}}},
      {R"({"error":["EQuery:Unknown asset pair"]})", {}},
      {R"({"result":{"last":1}})", {}},
      {R"({"result":{"X":{"rows":[]}}})", {}},
      {R"({"result":[]})", {}},
      // Rows of another shape are skipped, the others kept in order.
      {R"({"result":{"X":[[7200,"1","1","1","1"],[3600,"1","1","1"],[-1,"1","1","1","1"],[1.5,"1","1","1","1"],
          [3600,1,"1","1","1"],[3600,"x","1","1","1"],["3600","1","1","1","1"],[3600,"1e2","+2","-1","0"],
          [3600,"1","1","1","inf"]]}})",
       {{7200, 1, 1, 1, 1}, {3600, 100, 2, -1, 0}}},
  };
  // Parsing into json sorts the object's keys, so AAA is found first although ZZZ comes first in
  // the text.
  for (const auto& c : cases) EXPECT_EQ(kraken_candles(json::parse(c.answer)), c.rows) << c.answer;
}

TEST(DirectCandles, CoinbaseRowsOldestFirst) {
  struct Case {
    const char* answer;
    std::vector<Candle> rows;
  };
  // Fields are read by name, so their order in the row does not matter. The start must be text
  // holding a whole, non-negative number that fits: "+10" is read as 10, but the number 10, "1.5"
  // and a twenty-digit value skip their rows. So does a row that lacks its start or close.
  const Case cases[] = {
      {R"({"candles":[{"start":"7200","low":"1","high":"4","open":"2","close":"3","volume":"9"},
                      {"start":"3600","low":"5","high":"8","open":"6","close":"7"}]})",
       {{3600, 6, 8, 5, 7}, {7200, 2, 4, 1, 3}}},
      // Equal starts keep the order they came in.
      {R"({"candles":[{"start":"+10","open":"1","high":"1","low":"1","close":"1"},
                      {"start":"10","open":"2","high":"2","low":"2","close":"2"},
                      {"start":"5","open":"3","high":"3","low":"3","close":"3"}]})",
       {{5, 3, 3, 3, 3}, {10, 1, 1, 1, 1}, {10, 2, 2, 2, 2}}},
      {R"({"candles":[{"start":"10","open":1,"high":"1","low":"1","close":"1"},
                      {"start":10,"open":"1","high":"1","low":"1","close":"1"},
                      {"start":"-10","open":"1","high":"1","low":"1","close":"1"},
                      {"start":"1.5","open":"1","high":"1","low":"1","close":"1"},
                      {"start":"99999999999999999999","open":"1","high":"1","low":"1","close":"1"},
                      {"open":"1","high":"1","low":"1","close":"1"},
                      {"start":"20","open":"1","high":"1","low":"1"}]})",
       {}},
      {R"({"candles":{}})", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(coinbase_candles(json::parse(c.answer)), c.rows) << c.answer;
}

TEST(DirectCandles, CandleJsonShape) {
  // The time is written as a whole number and the prices as floating point, hence 1.0 rather than
  // 1.
  EXPECT_EQ(ordered_json(Candle{3600, 1, 2, 0.5, 1.5}).dump(),
            R"({"time":3600,"open":1.0,"high":2.0,"low":0.5,"close":1.5})");
}

class DirectCandleRequests : public ::testing::Test {
 protected:
  // One peer serves both venues; the path prefix shows which host address a request used.
  void SetUp() override {
    hosts.kraken_rest = peer.url() + "/kraken";
    hosts.coinbase_rest = peer.url() + "/coinbase";
  }
  // Releasing the peer frees a request that a test may have left held. The time limit is set
  // outside the fixture and would otherwise carry over into later tests.
  void TearDown() override {
    peer.release();
    override_direct_candles_limit_for_tests(std::nullopt);
  }
  // The handler keeps its own copies of status and body, since it runs after this method has
  // returned.
  void answer(int status, std::string body) {
    peer.set_handler([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  HttpPeer peer;
  PublicHosts hosts;
};

TEST_F(DirectCandleRequests, FetchesTheVenueAndReadsItsAnswer) {
  answer(200, R"({"error":[],"result":{"XXBTZUSD":[[3600,"1","2","0.5","1.5","1","1",1]],"last":3600}})");
  auto candles = fetch_direct_candles(hosts, "BTC/USD", "kraken");
  ASSERT_TRUE(candles) << candles.error();
  EXPECT_THAT(*candles, ElementsAre(Candle{3600, 1, 2, 0.5, 1.5}));
  ASSERT_EQ(peer.requests().size(), 1u);
  // The start time depends on the clock, so only the target up to that value is compared.
  EXPECT_THAT(peer.requests()[0].target, ::testing::StartsWith("/kraken/0/public/OHLC?pair=XXBTZUSD&interval=60&since="));
  // Public market data is asked for without credentials.
  EXPECT_EQ(peer.requests()[0].header("Authorization"), "<absent>");

  answer(200, R"({"candles":[{"start":"7200","open":"2","high":"2","low":"2","close":"2"}]})");
  candles = fetch_direct_candles(hosts, "ETH/USD", "coinbase");
  ASSERT_TRUE(candles) << candles.error();
  EXPECT_THAT(*candles, ElementsAre(Candle{7200, 2, 2, 2, 2}));
  // The peer's list grows over the whole test, so the second fetch is at index 1.
  EXPECT_THAT(peer.requests()[1].target, ::testing::StartsWith("/coinbase/api/v3/brokerage/market/products/ETH-USD/candles?start="));
}

TEST_F(DirectCandleRequests, Failures) {
  struct Case {
    const char* exchange;
    int status;
    const char* body;
    // Compared as a prefix, because the parser's own wording may follow.
    std::string error;
  };
  // A redirect is reported as a failure, not followed. A number too large for a double spoils the
  // whole body, even in a Kraken column that the candles do not use.
  const Case cases[] = {
      {"kraken", 429, R"({"error":"slow down"})", "kraken HTTP 429 Too Many Requests"},
      {"coinbase", 503, "", "coinbase HTTP 503 Service Unavailable"},
      {"kraken", 302, "", "kraken HTTP 302 Found"},
      {"coinbase", 200, "<html>", "error decoding response body: "},
      {"coinbase", 200, R"({"candles":[{"start":"1","open":1e999}]})", "error decoding response body: "},
      {"kraken", 200, R"({"result":{"XXBTZUSD":[[3600,"1","2","0.5","1.5",-1e400]]}})", "error decoding response body: "},
  };
  // The brackets are balanced, so depth is the only unusual thing here. It has to end as a
  // decoding error and not as an exhausted stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  answer(200, deep);
  auto nested = fetch_direct_candles(hosts, "BTC/USD", "kraken");
  ASSERT_FALSE(nested);
  EXPECT_THAT(nested.error(), ::testing::StartsWith("error decoding response body: "));
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto candles = fetch_direct_candles(hosts, "BTC/USD", c.exchange);
    ASSERT_FALSE(candles) << c.body;
    EXPECT_THAT(candles.error(), ::testing::StartsWith(c.error));
  }
  // A port without a listener makes the connection itself fail, so the message names the address
  // instead of an HTTP status.
  PublicHosts closed;
  closed.kraken_rest = "http://127.0.0.1:" + std::to_string(orbeline::testing::closed_port());
  auto refused = fetch_direct_candles(closed, "BTC/USD", "kraken");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("error sending request for url (" + closed.kraken_rest));
}

TEST_F(DirectCandleRequests, AVenueThatDoesNotAnswerInTimeFails) {
  // The short limit keeps the test from waiting out the usual one. The prepared answer is valid,
  // so the delay caused by hold is the only reason to fail.
  override_direct_candles_limit_for_tests(std::chrono::milliseconds(300));
  answer(200, R"({"candles":[]})");
  peer.hold();
  auto candles = fetch_direct_candles(hosts, "BTC/USD", "coinbase");
  ASSERT_FALSE(candles);
  EXPECT_THAT(candles.error(), ::testing::HasSubstr("operation timed out"));
}

}  // namespace
