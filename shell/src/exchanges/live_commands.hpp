#pragma once
// The page's reads of one account's live data: summary, open orders, positions, recent trades and
// activity. Each makes at most one authenticated GET; summaries, orders, trades and activity go
// through the caches (live_cache.hpp), positions never do.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "exchanges/live_records.hpp"

namespace orbeline {

// Fresh within 10 s; after a failed request, or an answer reporting a rate limit, an entry younger
// than 20 s stands in. Stored only when the account can trade or holds value, and is neither
// reconnecting nor "connecting". Errors: the request's text, "{error}: {detail}", "{error}",
// "unknown error".
std::expected<ExchangeAccountSummary, std::string> live_exchange_account(std::string exchange,
                                                                         std::optional<bool> testnet,
                                                                         std::optional<std::string> account_id);

// Fresh within 10 s; after a failed request or a rate limit any older entry stands in. Every ok
// answer is stored. Errors: the request's text, the answer's `error`, "unknown".
std::expected<std::vector<LiveOrder>, std::string> live_open_orders(std::string exchange, std::optional<bool> testnet,
                                                                    std::optional<std::string> account_id);

// The account answer's `positions`, also from an answer that is not ok. A failed request, or an
// answer without positions that is not ok, rejects (as the summary does), so "no positions" and
// "could not read the account" stay apart.
std::expected<std::vector<LivePosition>, std::string> live_positions(std::string exchange, std::optional<bool> testnet,
                                                                     std::optional<std::string> account_id);

// limit defaults to 20. Fresh within 30 s for the same account and symbols; after a failed request
// the slot's answer for the account stands in whatever its age and symbols.
std::expected<std::vector<LiveTrade>, std::string> live_recent_trades(std::string exchange,
                                                                      std::optional<std::uint32_t> limit,
                                                                      std::optional<bool> testnet,
                                                                      std::optional<std::string> account_id);

// limit defaults to 100. Fresh within 60 s; after a failed request the slot's answer for the
// account stands in whatever its age.
std::expected<std::vector<ActivityItem>, std::string> live_activity(std::string exchange,
                                                                    std::optional<std::uint32_t> limit,
                                                                    std::optional<bool> testnet,
                                                                    std::optional<std::string> account_id);

}  // namespace orbeline
