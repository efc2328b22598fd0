#pragma once
// Current prices of the active exchange from the backend's ticker endpoint: one quote with a
// synthetic spread, or mark prices for a list of symbols. Tickers are matched to symbols by name;
// the backend may answer with more, fewer or other instruments than were asked for.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbeline {

struct Quote {
  std::string symbol;  // as requested
  double bid = 0;
  double ask = 0;
  double last = 0;
  double change_pct_24h = 0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const Quote&) const = default;
};

template <class J>
void to_json(J& j, const Quote& q) {
  j = J{{"symbol", q.symbol}, {"bid", q.bid}, {"ask", q.ask}, {"last", q.last},
        {"change_pct_24h", q.change_pct_24h}, {"timestamp_ms", q.timestamp_ms}};
}

struct MarkPrice {
  std::string symbol;  // as requested
  double price = 0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const MarkPrice&) const = default;
};

template <class J>
void to_json(J& j, const MarkPrice& m) {
  j = J{{"symbol", m.symbol}, {"price", m.price}, {"timestamp_ms", m.timestamp_ms}};
}

// One element of the backend's `tickers`: its symbol (empty when missing or not text) and its
// price when it is a JSON number.
struct Ticker {
  std::string symbol;
  std::optional<double> price;
};

// The answer's `tickers`, or none when the answer has no such array.
std::optional<std::vector<Ticker>> read_tickers(const nlohmann::ordered_json& answer);

// ASCII letters and digits of `text` in order, letters upper case: btc/usd, BTC-USD and BTCUSD
// are all BTCUSD. A ticker whose key is empty is unnamed.
std::string comparison_key(std::string_view text);

// The ticker that prices `requested` (whose venue form is `normalized`): the first one named like
// either form; an unnamed ticker only when it is the only one.
std::optional<std::size_t> quote_ticker(const std::vector<Ticker>& tickers, std::string_view requested,
                                        std::string_view normalized);

// For each requested symbol, the index of its ticker among `priced` (tickers with a price): the
// first named like either form; failing that, with as many tickers as symbols, the unnamed ticker
// at the symbol's own position. `normalized` runs parallel to `requested`.
std::vector<std::optional<std::size_t>> match_mark_prices(const std::vector<Ticker>& priced,
                                                          const std::vector<std::string>& requested,
                                                          const std::vector<std::string>& normalized);

// The bridge commands. market_quote fails with the request's text, "no tickers in response",
// "empty tickers" or "no ticker for {symbol}"; get_mark_prices answers an empty or shorter list
// for every failure.
std::expected<Quote, std::string> market_quote(std::string symbol);
std::vector<MarkPrice> get_mark_prices(std::vector<std::string> symbols);

}  // namespace orbeline
