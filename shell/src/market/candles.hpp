#pragma once
// The last day of hourly candles straight from Kraken's or Coinbase's public REST API, without
// the backend and without credentials: the page's last resort when the backend has none.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/deployment.hpp"

namespace orbeline {

inline constexpr std::chrono::seconds kDirectCandlesLimit{12};

struct Candle {
  std::uint64_t time = 0;  // start of the hour, Unix seconds
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  bool operator==(const Candle&) const = default;
};

template <class J>
void to_json(J& j, const Candle& c) {
  j = J{{"time", c.time}, {"open", c.open}, {"high", c.high}, {"low", c.low}, {"close", c.close}};
}

// Kraken's pair for a symbol: "/" and "-" dropped, BTC written XBT, then the five legacy names
// (XBTUSD is XXBTZUSD ...). Case-sensitive.
std::string kraken_pair(std::string_view symbol);
// Coinbase's product id: the first "/" becomes "-".
std::string coinbase_product(std::string_view symbol);

// The rows of an answer; rows of another shape are skipped. Kraken's come under the first
// `result` member (in byte order) other than "last", as sent; Coinbase's are sorted oldest first.
std::vector<Candle> kraken_candles(const nlohmann::json& answer);
std::vector<Candle> coinbase_candles(const nlohmann::json& answer);
// A successful answer's body as `exchange`'s candles; a body that is not JSON (numbers beyond a
// double's range and nesting deeper than the readers allow included) is "error decoding response body: …".
std::expected<std::vector<Candle>, std::string> read_candles_answer(std::string_view exchange, std::string_view body);

// The request's address for `exchange` ("kraken" or "coinbase", exactly), with the pair or product
// encoded as a query value or a path segment; `now_s` is the end of the day asked for.
std::expected<std::string, std::string> direct_candles_url(const PublicHosts& hosts, std::string_view symbol,
                                                           std::string_view exchange, std::uint64_t now_s);

// The bridge command, against the public hosts the program started with. Failures:
// "unsupported exchange for direct candles: {exchange}", "{exchange} HTTP {status}", or the
// client's text for a request that got no usable answer.
std::expected<std::vector<Candle>, std::string> market_candles(std::string symbol, std::string exchange);
// The same against given hosts.
std::expected<std::vector<Candle>, std::string> fetch_direct_candles(const PublicHosts& hosts, std::string_view symbol,
                                                                     std::string_view exchange);

// Test seam: a shorter limit than kDirectCandlesLimit while set.
void override_direct_candles_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

}  // namespace orbeline
