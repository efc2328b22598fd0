/*
 * Keeps recently fetched account data in four function-local caches: two maps keyed by an
 * account's text and two single slots that compare the account field by field. A caller reads the
 * generation before its request and passes it back with the answer, and the store drops the answer
 * if the counter has moved since. Lookups apply the caller's age limit against one replaceable
 * clock and leave entries that are too old in place, so a later lookup with a wider limit can
 * still use them. The balances in the summary cache also help to build the symbol list of a trades
 * request.
 */
#include "exchanges/live_cache.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "store/portfolio.hpp"

namespace orbeline {
namespace {

std::atomic<LiveClock::time_point (*)()> g_clock{nullptr};
// Grows by one in forget_live_account_data; stores test it for equality alone, so the number
// itself means nothing.
std::atomic<std::uint64_t> g_generation{0};

// The cast cuts off fractions: with a limit of 10 s an entry aged 9.9 s counts as 9 and passes,
// one aged 10.0 s does not.
bool young_enough(LiveClock::time_point stored_at, MaxAge younger_than) {
  if (!younger_than) return true;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(live_clock_now() - stored_at);
  return elapsed < *younger_than;
}

template <class V>
struct Stamped {
  V value;
  LiveClock::time_point at;
};

template <class V>
struct MapCache {
  std::mutex mutex;
  std::unordered_map<std::string, Stamped<V>> entries;

  // The copy is made before the lock is released, so a store on another thread cannot change the
  // value halfway.
  std::optional<V> find(const std::string& key, MaxAge younger_than) {
    std::lock_guard lock(mutex);
    auto it = entries.find(key);
    if (it == entries.end() || !young_enough(it->second.at, younger_than)) return std::nullopt;
    return it->second.value;
  }
  void store(const std::string& key, V value, std::uint64_t generation) {
    // Read before waiting for the lock, so the wait counts towards the entry's age.
    const auto now = live_clock_now();
    std::lock_guard lock(mutex);
    // Must be tested under the lock: otherwise the counter could move and the clearing finish
    // between test and insert, leaving the former user's data in the cache.
    if (generation != g_generation.load()) return;
    entries.insert_or_assign(key, Stamped<V>{std::move(value), now});
  }
  void clear() {
    std::lock_guard lock(mutex);
    entries.clear();
  }
};

struct SlotKey {
  std::string exchange;
  std::string account_id;
  bool testnet = false;
  std::string symbols;  // the trades slot only
};

// Holds one entry in all, so storing for a second account pushes out the first.
template <class V>
struct SlotCache {
  std::mutex mutex;
  std::optional<std::pair<SlotKey, Stamped<V>>> entry;

  // A null `symbols` accepts the account's entry whatever its symbol list; the activity cache and
  // the trades fallback depend on this.
  std::optional<V> find(const ExchangeAccountKey& account, const std::string* symbols, MaxAge younger_than) {
    std::lock_guard lock(mutex);
    if (!entry) return std::nullopt;
    const auto& [key, stamped] = *entry;
    if (key.exchange != account.exchange || key.account_id != account.account_id || key.testnet != account.testnet)
      return std::nullopt;
    if (symbols && key.symbols != *symbols) return std::nullopt;
    if (!young_enough(stamped.at, younger_than)) return std::nullopt;
    return stamped.value;
  }
  void store(const ExchangeAccountKey& account, std::string symbols, V value, std::uint64_t generation) {
    const auto now = live_clock_now();
    std::lock_guard lock(mutex);
    if (generation != g_generation.load()) return;
    entry.emplace(SlotKey{account.exchange, account.account_id, account.testnet, std::move(symbols)},
                  Stamped<V>{std::move(value), now});
  }
  void clear() {
    std::lock_guard lock(mutex);
    entry.reset();
  }
};

MapCache<ExchangeAccountSummary>& account_cache() {
  static MapCache<ExchangeAccountSummary> cache;
  return cache;
}
MapCache<std::vector<LiveOrder>>& open_orders_cache() {
  static MapCache<std::vector<LiveOrder>> cache;
  return cache;
}
SlotCache<std::vector<LiveTrade>>& trades_cache() {
  static SlotCache<std::vector<LiveTrade>> cache;
  return cache;
}
SlotCache<std::vector<ActivityItem>>& activity_cache() {
  static SlotCache<std::vector<ActivityItem>> cache;
  return cache;
}

// Changes ASCII letters alone, so the result does not depend on the locale and other bytes stay as
// they are.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

LiveClock::time_point live_clock_now() {
  // Loaded once, so the null test and the call see the same pointer even if it is replaced in
  // between.
  auto now = g_clock.load();
  return now ? now() : LiveClock::now();
}

void override_live_clock_for_tests(LiveClock::time_point (*now)()) { g_clock = now; }

std::uint64_t live_data_generation() { return g_generation.load(); }

std::optional<ExchangeAccountSummary> cached_summary(const std::string& key, MaxAge younger_than) {
  return account_cache().find(key, younger_than);
}
void store_summary(const std::string& key, ExchangeAccountSummary summary, std::uint64_t generation) {
  account_cache().store(key, std::move(summary), generation);
}

std::optional<std::vector<LiveOrder>> cached_open_orders(const std::string& key, MaxAge younger_than) {
  return open_orders_cache().find(key, younger_than);
}
void store_open_orders(const std::string& key, std::vector<LiveOrder> orders, std::uint64_t generation) {
  open_orders_cache().store(key, std::move(orders), generation);
}

std::optional<std::vector<LiveTrade>> cached_trades(const ExchangeAccountKey& account, const std::string* symbols,
                                                    MaxAge younger_than) {
  return trades_cache().find(account, symbols, younger_than);
}
void store_trades(const ExchangeAccountKey& account, std::string symbols, std::vector<LiveTrade> trades,
                  std::uint64_t generation) {
  trades_cache().store(account, std::move(symbols), std::move(trades), generation);
}

std::optional<std::vector<ActivityItem>> cached_activity(const ExchangeAccountKey& account, MaxAge younger_than) {
  return activity_cache().find(account, nullptr, younger_than);
}
void store_activity(const ExchangeAccountKey& account, std::vector<ActivityItem> items, std::uint64_t generation) {
  activity_cache().store(account, "", std::move(items), generation);
}

// Leaves the generation as it is, so a request already under way can still store its answer
// afterwards.
void clear_account_cache(std::optional<std::string> exchange, std::optional<bool> testnet,
                         std::optional<std::string> account_id) {
  if (exchange && testnet && account_id) {
    // The id as given: the empty text addresses a default account.
    const std::string key = account_cache_key({std::move(*exchange), *testnet, std::move(*account_id)});
    // Locked by hand because the map is touched directly; the lock ends with this branch, before
    // the other caches take theirs.
    std::lock_guard lock(account_cache().mutex);
    account_cache().entries.erase(key);
  } else {
    account_cache().clear();
  }
  open_orders_cache().clear();
  trades_cache().clear();
  activity_cache().clear();
}

// A request that began at generation 4 and ends after the counter reached 5 stores nothing. The
// caches are locked one after another, never together, so no lock order has to be kept.
void forget_live_account_data() {
  // First the generation, then the caches: a store that saw the old generation under a cache's lock
  // is removed by that cache's clearing, which waits for the lock.
  g_generation.fetch_add(1);
  account_cache().clear();
  open_orders_cache().clear();
  trades_cache().clear();
  activity_cache().clear();
}

std::string trade_symbols(const std::string& exchange, bool testnet) {
  std::vector<std::string> symbols;
  if (auto fills = recent_fill_symbols(exchange, testnet)) {
    std::string_view rest = *fills;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Without a further comma this takes the whole remainder and the loop then ends. "A,,B"
      // gives "A" and "B", the empty piece being skipped.
      const auto symbol = rest.substr(0, comma);
      if (!symbol.empty()) symbols.emplace_back(symbol);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  // Searches the list in order, so the fills' symbols stay in front and a candidate already among
  // them is not repeated.
  auto add = [&](std::string candidate) {
    if (std::find(symbols.begin(), symbols.end(), candidate) == symbols.end()) symbols.push_back(std::move(candidate));
  };
  {
    auto& cache = account_cache();
    // Held for the whole loop, which reads the entries in place instead of copying them.
    std::lock_guard lock(cache.mutex);
    for (const auto& [key, stamped] : cache.entries) {
      for (const auto& balance : stamped.value.balances) {
        // A balance that is wholly locked still counts; the negated form also skips NaN.
        if (!(balance.free > 0 || balance.locked > 0)) continue;
        const std::string asset = upper_ascii(balance.asset);
        if (asset == "USDT" || asset == "USDC" || asset == "USD" || asset == "EUR" || asset == "GBP") continue;
        // A balance in "btc" adds "BTCUSDT", "BTCUSD" and "BTC/USD".
        add(asset + "USDT");
        add(asset + "USD");
        add(asset + "/USD");
      }
    }
  }
  std::string out;
  for (const auto& s : symbols) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

}  // namespace orbeline
