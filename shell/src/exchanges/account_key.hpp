#pragma once
// One account of one venue as every exchange command names it, and the texts built from it: the
// backend path of the venue, the account's query and its cache key.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orbeline {

struct ExchangeAccountKey {
  std::string exchange;    // the venue id as the page passed it; never case-changed
  bool testnet = false;    // paper, demo or testnet
  std::string account_id;  // empty: the venue's default account
};

// The live-data commands' reading of their arguments: absent testnet is false, absent or null
// accountId is the empty text.
ExchangeAccountKey account_key(std::string exchange, std::optional<bool> testnet,
                               const std::optional<std::string>& account_id);

// "/exchanges/{exchange}" with the id percent-encoded as one path segment, so an id such as
// "x/../state" or "a#b" cannot name another path. An empty id and the dot segments "." and ".."
// are refused: no encoding keeps a server from reading them as path steps.
std::expected<std::string, std::string> exchange_path(std::string_view exchange);

// "?testnet=true", "?testnet=true&accountId={id}", "?accountId={id}" or the empty text; the id
// percent-encoded as a query value.
std::string account_query(const ExchangeAccountKey& key);

// "{exchange}:{true|false}:{accountId}", the key of the summary and open-orders caches.
std::string account_cache_key(const ExchangeAccountKey& key);

}  // namespace orbeline
