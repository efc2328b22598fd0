/*
 * Each call with symbols to price makes at most one backend request: the symbols are put in the
 * active exchange's form and joined into a ticker path, and the JSON answer is read into a Ticker
 * list that is matched back to the symbols by comparison key. Both commands share the path
 * building and the reading but match differently: market_quote searches the tickers as answered,
 * while get_mark_prices first drops those without a price. Nothing is cached here, so the active
 * exchange is read anew for each request.
 */
#include "market/quotes.hpp"

#include <unordered_map>

#include "agent/trading_config.hpp"
#include "backend/requests.hpp"
#include "exchanges/account_key.hpp"
#include "exchanges/symbols.hpp"
#include "lib/text_utils.hpp"
#include "store/equity.hpp"

namespace orbeline {
namespace {

using nlohmann::ordered_json;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(unix_now_ms()); }

// "/exchanges/{exchange}/ticker?symbols={list}", each symbol in its venue form.
std::expected<std::string, std::string> ticker_path(const std::string& exchange, const std::vector<std::string>& normalized) {
  auto base = exchange_path(exchange);
  if (!base) return base;
  std::string path = *base + "/ticker?symbols=";
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    if (i > 0) path += ',';
    // Encoded one at a time, so the commas added between symbols stay plain separators.
    path += percent_encode(normalized[i]);
  }
  return path;
}

// Index of the first ticker per key; a later ticker of the same name never wins.
std::unordered_map<std::string, std::size_t> first_by_key(const std::vector<Ticker>& tickers) {
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(tickers.size());
  // Unnamed tickers get no entry, as they would all share the empty key; match_mark_prices places
  // them by position instead.
  for (std::size_t i = 0; i < tickers.size(); ++i)
    if (auto key = comparison_key(tickers[i].symbol); !key.empty()) index.emplace(std::move(key), i);
  return index;
}

// Keeps the lower index when both forms are found, which agrees with quote_ticker's front-to-back
// scan: normalized at 3 and requested at 1 gives 1.
std::optional<std::size_t> by_name(const std::unordered_map<std::string, std::size_t>& index, std::string_view requested,
                                   std::string_view normalized) {
  std::optional<std::size_t> found;
  for (const auto& key : {comparison_key(normalized), comparison_key(requested)}) {
    if (key.empty()) continue;
    if (auto it = index.find(key); it != index.end() && (!found || it->second < *found)) found = it->second;
  }
  return found;
}

}  // namespace

std::string comparison_key(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 'a' && c <= 'z') key += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key += static_cast<char>(c);
  }
  return key;
}

std::optional<std::vector<Ticker>> read_tickers(const ordered_json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("tickers");
  if (it == answer.end() || !it->is_array()) return std::nullopt;
  std::vector<Ticker> tickers;
  tickers.reserve(it->size());
  for (const auto& t : *it) {
    Ticker ticker;
    if (t.is_object()) {
      if (auto s = t.find("symbol"); s != t.end() && s->is_string()) ticker.symbol = s->get<std::string>();
      // A price sent as text leaves the field empty; it is not parsed.
      if (auto p = t.find("price"); p != t.end() && p->is_number()) ticker.price = p->get<double>();
    }
    // Malformed elements are kept as blank tickers, so count and positions stay those of the
    // answer.
    tickers.push_back(std::move(ticker));
  }
  return tickers;
}

std::optional<std::size_t> quote_ticker(const std::vector<Ticker>& tickers, std::string_view requested,
                                        std::string_view normalized) {
  const std::string keys[] = {comparison_key(normalized), comparison_key(requested)};
  for (std::size_t i = 0; i < tickers.size(); ++i) {
    const std::string key = comparison_key(tickers[i].symbol);
    if (!key.empty() && (key == keys[0] || key == keys[1])) return i;
  }
  // A sole ticker that carries another instrument's name is still refused; only a missing name is
  // excused.
  if (tickers.size() == 1 && comparison_key(tickers[0].symbol).empty()) return 0;
  return std::nullopt;
}

std::vector<std::optional<std::size_t>> match_mark_prices(const std::vector<Ticker>& priced,
                                                          const std::vector<std::string>& requested,
                                                          const std::vector<std::string>& normalized) {
  const auto index = first_by_key(priced);
  // Counts priced tickers only: three symbols answered by three tickers, one without a price,
  // compare as 2 and 3, so position is not used. Equal counts also keep priced[i] in range below.
  const bool same_count = priced.size() == requested.size();
  std::vector<std::optional<std::size_t>> matched;
  matched.reserve(requested.size());
  for (std::size_t i = 0; i < requested.size(); ++i) {
    auto found = by_name(index, requested[i], normalized[i]);
    // A ticker named for another instrument is never taken by position.
    if (!found && same_count && comparison_key(priced[i].symbol).empty()) found = i;
    matched.push_back(found);
  }
  return matched;
}

std::expected<Quote, std::string> market_quote(std::string symbol) {
  const std::string exchange = read_active_exchange();
  const std::string normalized = normalize_exchange_symbol(symbol, exchange);
  auto path = ticker_path(exchange, {normalized});
  if (!path) return std::unexpected(path.error());
  auto answer = backend_get(*path);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto tickers = read_tickers(*answer);
  if (!tickers) return std::unexpected(std::string("no tickers in response"));
  if (tickers->empty()) return std::unexpected(std::string("empty tickers"));
  auto at = quote_ticker(*tickers, symbol, normalized);
  if (!at) return std::unexpected("no ticker for " + symbol);
  // A matched ticker without a price yields a quote of zeros, not an error.
  const double price = (*tickers)[*at].price.value_or(0);
  // The spread is made up around the last price: 100 gives bid 99.99 and ask 100.01. The 24h
  // change is always 0, since Ticker carries none.
  return Quote{std::move(symbol), 0.9999 * price, 1.0001 * price, price, 0, now_ms()};
}

std::vector<MarkPrice> get_mark_prices(std::vector<std::string> symbols) {
  if (symbols.empty()) return {};
  const std::string exchange = read_active_exchange();
  std::vector<std::string> normalized;
  normalized.reserve(symbols.size());
  for (const auto& s : symbols) normalized.push_back(normalize_exchange_symbol(s, exchange));
  auto path = ticker_path(exchange, normalized);
  if (!path) return {};
  auto answer = backend_get(*path);
  if (!answer) return {};
  // Filtering before matching means a ticker without a price cannot hide a later priced one of the
  // same name, and it makes the dereference of price below valid.
  std::vector<Ticker> priced;
  if (auto tickers = read_tickers(*answer))
    for (auto& t : *tickers)
      if (t.price) priced.push_back(std::move(t));
  const std::uint64_t now = now_ms();
  const auto matched = match_mark_prices(priced, symbols, normalized);
  std::vector<MarkPrice> marks;
  // Symbols may be moved from only now that matching is done. Marks keep the request's order, and
  // a symbol asked for twice gets two marks.
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (matched[i]) marks.push_back(MarkPrice{std::move(symbols[i]), *priced[*matched[i]].price, now});
  return marks;
}

}  // namespace orbeline
