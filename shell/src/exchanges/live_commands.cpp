/*
 * Answers the page's requests for one venue account by combining the caches, the backend and the
 * JSON readers. Apart from positions, a command first looks for a fresh cache entry, and only on a
 * miss builds the path, notes the generation, sends the GET and stores what it read. When the
 * request fails, the same cache is asked again with a wider age limit, and the error is returned
 * only if that finds nothing. Positions go straight to the backend and are read from the same
 * "account" path as the summary. Failures travel back as text in the `std::expected` result.
 */
#include "exchanges/live_commands.hpp"

#include <fmt/format.h>

#include "backend/requests.hpp"
#include "exchanges/account_key.hpp"
#include "exchanges/live_cache.hpp"
#include "lib/text_utils.hpp"

namespace orbeline {
namespace {

using std::chrono::seconds;

constexpr seconds kSummaryFresh{10};
// Wider than the fresh limit on purpose: a summary aged 12 s is refused by the first lookup, which
// leads to a request, but still stands in if that request fails.
constexpr seconds kSummaryFallback{20};
constexpr seconds kOpenOrdersFresh{10};
constexpr seconds kTradesFresh{30};
constexpr seconds kActivityFresh{60};

// "{error}: {detail}", or the error alone; `fallback` stands for an error that is not text.
template <class J>
std::string answer_error(const J& answer, const char* fallback) {
  std::string error = text_member(answer, "error").value_or(fallback);
  // An empty detail is left out, so the text does not end in a bare colon.
  if (auto detail = text_member(answer, "detail"); detail && !detail->empty()) error += ": " + *detail;
  return error;
}

// Leaves the detail out, unlike answer_error.
template <class J>
std::string error_or(const J& answer, const char* fallback) {
  return text_member(answer, "error").value_or(fallback);
}

// A case-sensitive search anywhere in the text, so a longer message such as "HTTP 429" matches
// too.
bool rate_limited(const std::string& error) {
  return error.find("rate_limited") != std::string::npos || error.find("429") != std::string::npos;
}

// "/exchanges/{exchange}/{what}".
std::expected<std::string, std::string> venue_path(const std::string& exchange, const char* what) {
  // A refused venue id ends the command here, before any request. `what` is appended without
  // encoding, so it must be a plain path segment.
  auto base = exchange_path(exchange);
  if (!base) return base;
  return *base + "/" + what;
}

}  // namespace

std::expected<ExchangeAccountSummary, std::string> live_exchange_account(std::string exchange,
                                                                         std::optional<bool> testnet,
                                                                         std::optional<std::string> account_id) {
  const ExchangeAccountKey account = account_key(std::move(exchange), testnet, account_id);
  const std::string key = account_cache_key(account);
  // Comes before the path is built, so a hit costs no request.
  if (auto fresh = cached_summary(key, kSummaryFresh)) return std::move(*fresh);

  auto path = venue_path(account.exchange, "account");
  if (!path) return std::unexpected(path.error());
  // Must be read before the request. Read afterwards, it would already be the new number after a
  // change of user, and the store would accept the former user's answer.
  const auto generation = live_data_generation();
  auto answer = backend_get(*path + account_query(account));
  if (!answer) {
    // Asks the cache anew, since the entry may have been replaced or cleared while the request
    // ran.
    if (auto recent = cached_summary(key, kSummaryFallback)) return std::move(*recent);
    return std::unexpected(std::move(answer.error()));
  }
  if (true_member(*answer, "ok")) {
    ExchangeAccountSummary summary = read_account_summary(*answer);
    // A connecting account, or an empty one that cannot trade, is asked again on the next call.
    const bool storable = (summary.can_trade || summary.total_usd_estimate > 0) && !true_member(*answer, "reconnecting") &&
                          text_member(*answer, "status") != "connecting";
    // An answer that is not storable is still returned, and an older entry stays in place for the
    // fallback.
    if (storable) store_summary(key, summary, generation);
    return summary;
  }
  // Looks at `error` alone, although the text returned below also carries the detail. The default
  // "unknown error" contains neither marker, so an answer without an error text is not taken for a
  // rate limit.
  if (rate_limited(error_or(*answer, "unknown error")))
    if (auto recent = cached_summary(key, kSummaryFallback)) return std::move(*recent);
  return std::unexpected(answer_error(*answer, "unknown error"));
}

std::expected<std::vector<LiveOrder>, std::string> live_open_orders(std::string exchange, std::optional<bool> testnet,
                                                                    std::optional<std::string> account_id) {
  const ExchangeAccountKey account = account_key(std::move(exchange), testnet, account_id);
  const std::string key = account_cache_key(account);
  if (auto fresh = cached_open_orders(key, kOpenOrdersFresh)) return std::move(*fresh);

  auto path = venue_path(account.exchange, "open-orders");
  if (!path) return std::unexpected(path.error());
  const auto generation = live_data_generation();
  auto answer = backend_get(*path + account_query(account));
  if (!answer) {
    // No age limit: old orders are preferred to an error here, whereas the summary's fallback
    // stops at 20 s.
    if (auto any = cached_open_orders(key, std::nullopt)) return std::move(*any);
    return std::unexpected(std::move(answer.error()));
  }
  using J = std::decay_t<decltype(*answer)>;
  if (true_member(*answer, "ok")) {
    auto orders = read_each<LiveOrder>(*answer, "orders", [](const J& o) { return read_live_order(o); });
    // An empty list is stored as well, so an account without orders is also answered from the
    // cache while fresh. The store gets a copy because the list is returned next.
    store_open_orders(key, orders, generation);
    return orders;
  }
  std::string error = error_or(*answer, "unknown");
  if (rate_limited(error))
    if (auto any = cached_open_orders(key, std::nullopt)) return std::move(*any);
  return std::unexpected(std::move(error));
}

std::expected<std::vector<LivePosition>, std::string> live_positions(std::string exchange, std::optional<bool> testnet,
                                                                     std::optional<std::string> account_id) {
  const ExchangeAccountKey account = account_key(std::move(exchange), testnet, account_id);
  auto path = venue_path(account.exchange, "account");
  if (!path) return std::unexpected(path.error());
  auto answer = backend_get(*path + account_query(account));
  if (!answer) return std::unexpected(std::move(answer.error()));
  using J = std::decay_t<decltype(*answer)>;
  // An empty array counts as present, so it gives an empty list even when `ok` is not true.
  const bool has_positions = answer->is_object() && answer->contains("positions") && answer->at("positions").is_array();
  // An ok answer without the array passes this test, and read_each then makes it an empty list.
  if (!has_positions && !true_member(*answer, "ok")) return std::unexpected(answer_error(*answer, "unknown error"));
  return read_each<LivePosition>(*answer, "positions",
                                 [&](const J& p) { return read_live_position(p, account.exchange); });
}

std::expected<std::vector<LiveTrade>, std::string> live_recent_trades(std::string exchange,
                                                                      std::optional<std::uint32_t> limit,
                                                                      std::optional<bool> testnet,
                                                                      std::optional<std::string> account_id) {
  const ExchangeAccountKey account = account_key(std::move(exchange), testnet, account_id);
  // Every call: the fresh lookup compares the symbols too.
  std::string symbols = trade_symbols(account.exchange, account.testnet);
  // Passing the symbols makes a changed list miss: a newly cached balance can add pairs that the
  // stored trades were not fetched for.
  if (auto fresh = cached_trades(account, &symbols, kTradesFresh)) return std::move(*fresh);

  auto path = venue_path(account.exchange, "trades");
  if (!path) return std::unexpected(path.error());
  *path += fmt::format("?limit={}", limit.value_or(20));
  // The limit has already opened the query with "?", so the rest is joined with "&" here;
  // account_query begins with its own "?" and would not fit.
  if (account.testnet) *path += "&testnet=true";
  // Encoded because the list holds commas, and pairs such as "BTC/USD" a slash.
  if (!symbols.empty()) *path += "&symbols=" + percent_encode(symbols);
  if (!account.account_id.empty()) *path += "&accountId=" + percent_encode(account.account_id);

  const auto generation = live_data_generation();
  auto answer = backend_get(*path);
  if (!answer) {
    // The null pointer drops the symbol comparison, so trades fetched for another symbol list of
    // this account are accepted.
    if (auto any = cached_trades(account, nullptr, std::nullopt)) return std::move(*any);
    return std::unexpected(std::move(answer.error()));
  }
  using J = std::decay_t<decltype(*answer)>;
  // An answer that arrived but is not ok becomes an error at once, a rate limit included; the slot
  // stands in only when the request itself failed.
  if (!true_member(*answer, "ok")) return std::unexpected(error_or(*answer, "unknown"));
  auto trades = read_each<LiveTrade>(*answer, "trades", [](const J& t) { return read_live_trade(t); });
  // `symbols` may be moved from here because the path already holds its own encoded copy.
  store_trades(account, std::move(symbols), trades, generation);
  return trades;
}

std::expected<std::vector<ActivityItem>, std::string> live_activity(std::string exchange,
                                                                    std::optional<std::uint32_t> limit,
                                                                    std::optional<bool> testnet,
                                                                    std::optional<std::string> account_id) {
  const ExchangeAccountKey account = account_key(std::move(exchange), testnet, account_id);
  // The symbols play no part for activity, so the account and the age alone decide.
  if (auto fresh = cached_activity(account, kActivityFresh)) return std::move(*fresh);

  auto path = venue_path(account.exchange, "activity");
  if (!path) return std::unexpected(path.error());
  *path += fmt::format("?limit={}", limit.value_or(100));
  if (account.testnet) *path += "&testnet=true";
  if (!account.account_id.empty()) *path += "&accountId=" + percent_encode(account.account_id);

  const auto generation = live_data_generation();
  auto answer = backend_get(*path);
  if (!answer) {
    if (auto any = cached_activity(account, std::nullopt)) return std::move(*any);
    return std::unexpected(std::move(answer.error()));
  }
  using J = std::decay_t<decltype(*answer)>;
  // As with trades, the older entry is not used for an answer that is not ok.
  if (!true_member(*answer, "ok")) return std::unexpected(error_or(*answer, "unknown"));
  auto items = read_each<ActivityItem>(*answer, "activity", [](const J& a) { return read_activity_item(a); });
  store_activity(account, items, generation);
  return items;
}

}  // namespace orbeline
