#pragma once
// The short-lived caches of an account's live data: summaries and open orders by account, and one
// slot each for the last recent-trades and activity answer. Entries are never dropped for age:
// age only decides which lookup may use them. Each cache has its own mutex, held for one lookup,
// store or removal and never across a request or a query; lookups hand out copies.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchanges/account_key.hpp"
#include "exchanges/live_records.hpp"

namespace orbeline {

using LiveClock = std::chrono::steady_clock;

// Ages are whole elapsed seconds on this clock. Tests move it by hand (nullptr: the real clock).
LiveClock::time_point live_clock_now();
void override_live_clock_for_tests(LiveClock::time_point (*now)());

// Younger than N seconds: at most N - 1 whole seconds elapsed. None: any age.
using MaxAge = std::optional<std::chrono::seconds>;

// Taken before a request and handed to the store after it: an answer fetched for a user who has
// since signed out or switched profile is not stored.
std::uint64_t live_data_generation();

std::optional<ExchangeAccountSummary> cached_summary(const std::string& key, MaxAge younger_than);
void store_summary(const std::string& key, ExchangeAccountSummary summary, std::uint64_t generation);

std::optional<std::vector<LiveOrder>> cached_open_orders(const std::string& key, MaxAge younger_than);
void store_open_orders(const std::string& key, std::vector<LiveOrder> orders, std::uint64_t generation);

// The slots' entries hold one account; `symbols` is compared only when given.
std::optional<std::vector<LiveTrade>> cached_trades(const ExchangeAccountKey& account, const std::string* symbols,
                                                    MaxAge younger_than);
void store_trades(const ExchangeAccountKey& account, std::string symbols, std::vector<LiveTrade> trades,
                  std::uint64_t generation);

std::optional<std::vector<ActivityItem>> cached_activity(const ExchangeAccountKey& account, MaxAge younger_than);
void store_activity(const ExchangeAccountKey& account, std::vector<ActivityItem> items, std::uint64_t generation);

// The page's command: with all three given only that account's summary goes, otherwise every
// summary; open orders, trades and activity always go.
void clear_account_cache(std::optional<std::string> exchange, std::optional<bool> testnet,
                         std::optional<std::string> account_id);

// Empties all four caches when the signed-in user or the active profile changes: they are not keyed
// by user, and another user must not be served this one's balances and orders.
void forget_live_account_data();

// The symbols of the recent-trades request: the newest local fills of the exchange in that mode,
// then for every positive balance of every cached summary (USDT, USDC, USD, EUR, GBP skipped) its
// asset followed by "USDT", "USD" and "/USD"; each once, joined with ",".
std::string trade_symbols(const std::string& exchange, bool testnet);

}  // namespace orbeline
