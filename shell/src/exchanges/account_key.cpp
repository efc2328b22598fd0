/*
 * Turns an exchange account's identity into the forms requests and caches need: a path, a query
 * and a flat text key.
 */
#include "exchanges/account_key.hpp"

#include <fmt/format.h>

#include "lib/text_utils.hpp"

namespace orbeline {

// An absent testnet flag equals false and an absent id equals an empty one, so both spellings give
// the same key.
ExchangeAccountKey account_key(std::string exchange, std::optional<bool> testnet,
                               const std::optional<std::string>& account_id) {
  return {std::move(exchange), testnet.value_or(false), account_id.value_or("")};
}

std::expected<std::string, std::string> exchange_path(std::string_view exchange) {
  // As path segments these would address the collection itself or its parent.
  if (exchange.empty() || exchange == "." || exchange == "..")
    return std::unexpected(fmt::format("invalid exchange id \"{}\"", exchange));
  return "/exchanges/" + percent_encode(exchange);
}

std::string account_query(const ExchangeAccountKey& key) {
  std::string query = key.testnet ? "?testnet=true" : "";
  // An empty id is left out here, whereas exchanges_disconnect sends one it is given.
  if (!key.account_id.empty()) {
    query += query.empty() ? "?" : "&";
    query += "accountId=" + percent_encode(key.account_id);
  }
  return query;
}

std::string account_cache_key(const ExchangeAccountKey& key) {
  return fmt::format("{}:{}:{}", key.exchange, key.testnet ? "true" : "false", key.account_id);
}

}  // namespace orbeline
