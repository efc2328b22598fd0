// The live-data commands of an account and their caches: records read from the backend's answers,
// freshness and fallback windows on a hand-moved clock, what is stored, the slots, clearing, the
// symbols of the trades request, and polling while the caches are cleared.
#include "exchanges/live_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>
#include <thread>

#include "auth/profile_commands.hpp"
#include "auth/profiles.hpp"
#include "auth/session_commands.hpp"
#include "exchanges/live_cache.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"
#include "support/live_backend.hpp"

using namespace orbeline;
using orbeline::testing::LiveBackendTest;
using orbeline::testing::user_session;
using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::seconds;

namespace {

// The caches outlive a single call and are shared by all commands, so cases that need a clean
// start call forget_live_account_data() first. Tests tell a cached answer from a fetched one by
// whether request_count() moved.
class LiveData : public LiveBackendTest {
 protected:
  // Local fills of the active state.db: (exchange, symbol, paper) newest last.
  void fills(std::initializer_list<std::tuple<std::string, std::string, int>> rows) {
    ::testing::internal::CaptureStderr();
    // Opening also migrates, so the fills table exists. Standard error is captured to keep what
    // this step prints out of the test's output.
    auto db = open_state_db_migrated();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(db) << db.error();
    // Timestamps run 1, 2, 3 in list order, so the last fill given is the newest.
    int ts = 1;
    for (const auto& [exchange, symbol, paper] : rows) {
      // The values go into the SQL text as they are, so names passed here must not contain quotes.
      // paper is 0 or 1.
      const auto sql = fmt::format(
          "INSERT INTO fills (exchange, symbol, side, qty, price, timestamp_ms, paper_mode) VALUES ('{}', '{}', "
          "'buy', 1, 1, {}, {});",
          exchange, symbol, ts++, paper);
      ASSERT_TRUE(sql::exec(db->get(), sql.c_str()));
    }
  }
  // Stores a summary for the account through the command.
  void cache_summary(const std::string& exchange, bool testnet, const std::string& account, const json& balances) {
    // can_trade is set because a summary with neither trading rights nor a positive total is not
    // stored, and the callers count on it being in the cache.
    reply("/exchanges/" + exchange + "/account", 200, {{"ok", true}, {"can_trade", true}, {"balances", balances}});
    ASSERT_TRUE(live_exchange_account(exchange, testnet, account));
  }
};

// Gives a record as the text the page sees. ordered_json keeps the members in the order they were
// written, so a comparison of this text also checks field order.
template <class T>
std::string page(const T& value) {
  return ordered_json(value).dump();
}

}  // namespace

// The readers do not fail: a member that is missing or of the wrong type takes its default, and
// even an input that is no object gives a complete record. Text is not turned into a number, so
// "qty":"2" reads as 0.
TEST(LiveRecords, MembersOfEveryKindAndTheirDefaults) {
  // The defaults have finer points. An element of balances that is no object becomes a blank
  // balance and is not dropped. Currency is trimmed and upper-cased, "  usdt\t" to "USDT", and
  // left out when blank. Times must be integers that fit 64 signed bits: 9223372036854775807 is
  // kept, one more gives 0. A position's open_price stands in for avg_price only when that member
  // is missing, not when it is null; open_time_ms does the same for opened_at_ms. A notional of
  // -250 becomes 250, while zero or text leaves it out.
  struct Case {
    std::string kind, in, want;
  } cases[] = {
      {"summary", R"({"ok":true})", R"({"balances":[],"total_usd_estimate":0,"can_trade":false})"},
      {"summary",
       R"({"balances":[{"asset":"BTC","free":"1","locked":null,"usd_value":2,"x":1},7,null],"total_usd":"5",
           "can_trade":1,"currency":"  usdt\t"})",
       R"({"balances":[{"asset":"BTC","free":0,"locked":0,"usd_value":2},{"asset":"","free":0,"locked":0,"usd_value":0},
           {"asset":"","free":0,"locked":0,"usd_value":0}],"total_usd_estimate":0,"can_trade":false,"currency":"USDT"})"},
      {"summary", R"({"balances":{"asset":"x"},"total_usd":18446744073709551615,"can_trade":true,"currency":"  "})",
       R"({"balances":[],"total_usd_estimate":1.8446744073709552e19,"can_trade":true})"},
      {"summary", R"({"total_usd":-3.25,"can_trade":"true","currency":7})",
       R"({"balances":[],"total_usd_estimate":-3.25,"can_trade":false})"},
      {"summary", R"([1,2])", R"({"balances":[],"total_usd_estimate":0,"can_trade":false})"},
      {"order", R"({})",
       R"({"id":"","symbol":"","side":"buy","type":"limit","qty":0,"price":null,"trigger_price":null,"status":"open","timestamp_ms":0})"},
      {"order",
       R"({"id":"o1","symbol":"BTCUSDT","side":"SELL","type":"stop","qty":"2","price":0,"trigger_price":99.5,
           "status":"NEW","timestamp_ms":1700000000000.0})",
       R"({"id":"o1","symbol":"BTCUSDT","side":"SELL","type":"stop","qty":0,"price":0,"trigger_price":99.5,"status":"NEW","timestamp_ms":0})"},
      {"order", R"({"id":7,"qty":1e300,"price":"5","timestamp_ms":9223372036854775807})",
       R"({"id":"","symbol":"","side":"buy","type":"limit","qty":1e300,"price":null,"trigger_price":null,"status":"open","timestamp_ms":9223372036854775807})"},
      {"order", R"({"timestamp_ms":9223372036854775808})",
       R"({"id":"","symbol":"","side":"buy","type":"limit","qty":0,"price":null,"trigger_price":null,"status":"open","timestamp_ms":0})"},
      {"order", R"("not an object")",
       R"({"id":"","symbol":"","side":"buy","type":"limit","qty":0,"price":null,"trigger_price":null,"status":"open","timestamp_ms":0})"},
      {"position", R"({"avg_price":null,"open_price":5,"notional":-250,"opened_at_ms":null,"open_time_ms":7})",
       R"({"exchange":"okx","symbol":"","side":"buy","qty":0,"avg_price":0,"current_price":0,"pnl":0,"sl":0,"tp":0,"opened_at_ms":0,"notional":250})"},
      {"position", R"({"symbol":"EURUSD","side":"sell","qty":-2,"open_price":5,"open_time_ms":-7,"notional":0,
           "current_price":"6","pnl":1.5,"sl":4,"tp":9})",
       R"({"exchange":"okx","symbol":"EURUSD","side":"sell","qty":-2,"avg_price":5,"current_price":0,"pnl":1.5,"sl":4,"tp":9,"opened_at_ms":-7})"},
      {"position", R"({"avg_price":3,"open_price":5,"opened_at_ms":2.5,"open_time_ms":7,"notional":"9"})",
       R"({"exchange":"okx","symbol":"","side":"buy","qty":0,"avg_price":3,"current_price":0,"pnl":0,"sl":0,"tp":0,"opened_at_ms":0})"},
      {"trade", R"({"id":"t1","symbol":"BTCUSDT","qty":1,"price":2,"fee":0.1,"timestamp_ms":5})",
       R"({"id":"t1","symbol":"BTCUSDT","side":"buy","qty":1,"price":2,"fee":0.1,"fee_asset":"","timestamp_ms":5})"},
      {"trade", R"({"side":"sell","fee_asset":"BNB","realized_pnl":-1.5,"qty":null})",
       R"({"id":"","symbol":"","side":"sell","qty":0,"price":0,"fee":0,"fee_asset":"BNB","timestamp_ms":0,"realized_pnl":-1.5})"},
      {"trade", R"({"realized_pnl":"2"})",
       R"({"id":"","symbol":"","side":"buy","qty":0,"price":0,"fee":0,"fee_asset":"","timestamp_ms":0})"},
      {"activity", R"({})",
       R"({"id":"","type":"","asset":"","amount":0,"usd_value":0,"side":null,"counter_asset":null,"counter_amount":null,"status":null,"timestamp_ms":0})"},
      {"activity",
       R"({"id":"a1","type":"convert","asset":"BTC","amount":0.5,"usd_value":"1","side":"","counter_asset":"ETH",
           "counter_amount":"3","status":7,"timestamp_ms":11})",
       R"({"id":"a1","type":"convert","asset":"BTC","amount":0.5,"usd_value":0,"side":"","counter_asset":"ETH","counter_amount":null,"status":null,"timestamp_ms":11})"},
      {"activity", R"({"counter_amount":3,"status":"done","side":null})",
       R"({"id":"","type":"","asset":"","amount":0,"usd_value":0,"side":null,"counter_asset":null,"counter_amount":3,"status":"done","timestamp_ms":0})"},
  };
  for (const auto& c : cases) {
    // Generic over the input so that json and ordered_json go through the same readers. The
    // declared return type turns each record into its page form.
    auto read = [&](const auto& in) -> ordered_json {
      if (c.kind == "summary") return read_account_summary(in);
      if (c.kind == "order") return read_live_order(in);
      // The exchange is handed in by the caller, since the backend's position does not name it.
      if (c.kind == "position") return read_live_position(in, std::string("okx"));
      if (c.kind == "trade") return read_live_trade(in);
      return read_activity_item(in);
    };
    // Numbers compare by value, so the 0 in an expected text matches a 0.0 in the record.
    const ordered_json got = read(json::parse(c.in));
    EXPECT_EQ(got, ordered_json::parse(c.want)) << c.kind << " " << c.in << "\n got " << got.dump();
    // The same from an order-keeping answer.
    EXPECT_EQ(read(ordered_json::parse(c.in)), got) << c.in;
  }
}

// Two age limits apply to an entry. Below the fresh limit it is served without a request; from
// that limit on the backend is asked, and the entry only stands in if the request fails. For
// summaries this ends at 20 s, while the other three fall back at any age.
TEST_F(LiveData, FreshAndFallbackWindows) {
  using Call = std::function<bool()>;
  // fresh and fallback are in seconds, counted from the moment the entry was stored.
  struct Case {
    std::string name, path;
    json ok_answer;
    Call call;
    int fresh;
    std::optional<int> fallback;  // none: any age
  } cases[] = {
      {"summary", "/exchanges/okx/account", {{"ok", true}, {"can_trade", true}},
       [] { return live_exchange_account("okx", true, "A1").has_value(); }, 10, 20},
      {"open orders", "/exchanges/okx/open-orders", {{"ok", true}, {"orders", json::array()}},
       [] { return live_open_orders("okx", true, "A1").has_value(); }, 10, std::nullopt},
      {"trades", "/exchanges/okx/trades", {{"ok", true}, {"trades", json::array()}},
       [] { return live_recent_trades("okx", 50, true, "A1").has_value(); }, 30, std::nullopt},
      {"activity", "/exchanges/okx/activity", {{"ok", true}},
       [] { return live_activity("okx", std::nullopt, true, "A1").has_value(); }, 60, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share the caches and the clock, so each starts from empty caches and counts requests
    // from its own start.
    forget_live_account_data();
    reply(c.path, 200, c.ok_answer);
    const auto start = request_count();
    EXPECT_TRUE(c.call());
    // One millisecond short of the limit: for summaries 9.999 s, still served from the cache.
    clock.advance(seconds(c.fresh - 1) + std::chrono::milliseconds(999));
    EXPECT_TRUE(c.call());
    EXPECT_EQ(request_count(), start + 1) << "served fresh at " << c.fresh - 1 << " s";
    // Exactly at the limit, 10.000 s for summaries, the entry is no longer fresh. The successful
    // request stores a new one, so the ages below count from here.
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(c.call());
    EXPECT_EQ(request_count(), start + 2) << "asked again at " << c.fresh << " s";

    // From now on every request fails, so a success can only come from the stored entry.
    reply(c.path, 500, {{"error", "down"}});
    // For summaries this is an age of 19 s, past the fresh 10 s but inside the fallback of 20 s.
    // The others are tried at an hour.
    clock.advance(c.fallback ? seconds(*c.fallback - 1) : seconds(3600));
    EXPECT_TRUE(c.call()) << "fallback";
    EXPECT_EQ(request_count(), start + 3);
    if (c.fallback) {
      // Age 20 s, where the summary fallback ends. The failed request before did not renew the
      // entry, otherwise it would be only 1 s old here.
      clock.advance(seconds(1));
      EXPECT_FALSE(c.call()) << "no fallback at " << *c.fallback << " s";
    }
  }
  // Later cases emptied the caches while the account path still answers 500, so there is nothing
  // to fall back on and the backend's own error text comes through.
  EXPECT_EQ(live_exchange_account("okx", true, "A1").error(), "down");
}

// A summary is stored when it can trade or has a total above zero, and does not say that the
// account is still connecting. Those markers are matched exactly: "Connecting", "connecting…" and
// a reconnecting given as text do not count as such.
TEST_F(LiveData, WhichSummariesAreStored) {
  struct Case {
    json answer;
    bool stored;
  } cases[] = {
      {{{"ok", true}}, false},
      {{{"ok", true}, {"can_trade", true}}, true},
      {{{"ok", true}, {"can_trade", true}, {"total_usd", 0}}, true},
      {{{"ok", true}, {"total_usd", 12.5}}, true},
      {{{"ok", true}, {"total_usd", -1}}, false},
      {{{"ok", true}, {"can_trade", true}, {"status", "connecting"}}, false},
      {{{"ok", true}, {"can_trade", true}, {"status", "Connecting"}}, true},
      {{{"ok", true}, {"can_trade", true}, {"status", "connecting…"}}, true},
      {{{"ok", true}, {"can_trade", true}, {"reconnecting", true}}, false},
      {{{"ok", true}, {"can_trade", true}, {"reconnecting", "true"}}, true},
  };
  for (const auto& c : cases) {
    forget_live_account_data();
    reply("/exchanges/binance/account", 200, c.answer);
    // No testnet flag and no account mean the same cache key as false and "", which the second
    // call uses on purpose.
    const auto first = live_exchange_account("binance", std::nullopt, std::nullopt);
    ASSERT_TRUE(first) << c.answer.dump();
    const auto before = request_count();
    const auto second = live_exchange_account("binance", false, "");
    // The answer is equal either way, since the backend repeats it; only the request count below
    // shows whether it came from the cache.
    EXPECT_EQ(second, first);
    EXPECT_EQ(request_count(), before + (c.stored ? 0 : 1)) << c.answer.dump();
  }
}

// These answers arrive with HTTP 200, so only the body marks the failure. ok must be the boolean
// true: "true", 1 or a missing member all count as failed. Summaries join error and detail with ":
// " and default to "unknown error"; the others ignore detail and default to "unknown".
TEST_F(LiveData, AnswersThatAreNotOk) {
  struct Case {
    std::string command;
    json answer;
    std::string error;
  } cases[] = {
      {"summary", {{"ok", false}, {"error", "bad key"}, {"detail", ""}}, "bad key"},
      {"summary", {{"ok", false}, {"error", "bad key"}, {"detail", "expired"}}, "bad key: expired"},
      {"summary", {{"ok", "true"}, {"detail", 5}}, "unknown error"},
      {"summary", {{"detail", "d"}}, "unknown error: d"},
      {"summary", {{"ok", false}, {"error", "connecting"}, {"detail", "wait"}}, "connecting: wait"},
      {"open orders", {{"ok", false}, {"error", "bad key"}, {"detail", "expired"}}, "bad key"},
      {"open orders", {{"ok", false}}, "unknown"},
      {"trades", {{"ok", false}, {"error", "e"}, {"detail", "d"}}, "e"},
      {"trades", {{"ok", 1}}, "unknown"},
      {"activity", {{"ok", false}}, "unknown"},
      {"activity", {{"error", "closed"}}, "closed"},
  };
  for (const auto& c : cases) {
    // Keeps an entry of an earlier case from standing in for the error that is expected.
    forget_live_account_data();
    std::string got;
    if (c.command == "summary") {
      reply("/exchanges/okx/account", 200, c.answer);
      got = live_exchange_account("okx", std::nullopt, std::nullopt).error();
    } else if (c.command == "open orders") {
      reply("/exchanges/okx/open-orders", 200, c.answer);
      got = live_open_orders("okx", std::nullopt, std::nullopt).error();
    } else if (c.command == "trades") {
      reply("/exchanges/okx/trades", 200, c.answer);
      got = live_recent_trades("okx", std::nullopt, std::nullopt, std::nullopt).error();
    } else {
      reply("/exchanges/okx/activity", 200, c.answer);
      got = live_activity("okx", std::nullopt, std::nullopt, std::nullopt).error();
    }
    EXPECT_EQ(got, c.error) << c.command << " " << c.answer.dump();
  }
}

// A rate limit inside an ok:false answer is treated like a failed request, so a stored entry may
// stand in. It is found in the error member only, by "429" or "rate_limited" in that exact case:
// "Rate_Limited", or a 429 in detail, is reported as a plain error.
TEST_F(LiveData, RateLimitsFallBackToStoredEntries) {
  const json summary_ok = json::parse(R"({"ok":true,"can_trade":true,"balances":[{"asset":"BTC","free":1}]})");
  // age is in seconds and lies past the fresh window of 10 in every case, so the limited answer is
  // really fetched. 19 and 20 sit on both sides of the point where the fallback ends.
  struct Case {
    json limited;
    int age;
    std::optional<std::string> error;  // none: the stored summary
  } cases[] = {
      {{{"ok", false}, {"error", "HTTP 429 Too Many Requests"}}, 15, std::nullopt},
      {{{"ok", false}, {"error", "HTTP 429 Too Many Requests"}}, 25, "HTTP 429 Too Many Requests"},
      {{{"ok", false}, {"error", "rate_limited"}, {"detail", "slow down"}}, 19, std::nullopt},
      {{{"ok", false}, {"error", "rate_limited"}, {"detail", "slow down"}}, 20, "rate_limited: slow down"},
      {{{"ok", false}, {"error", "Rate_Limited"}}, 15, "Rate_Limited"},
      {{{"ok", false}, {"error", "bad"}, {"detail", "429"}}, 15, "bad: 429"},
  };
  for (const auto& c : cases) {
    forget_live_account_data();
    reply("/exchanges/okx/account", 200, summary_ok);
    const auto stored = live_exchange_account("okx", std::nullopt, std::nullopt);
    ASSERT_TRUE(stored);
    // Moves the clock only after the good summary is stored, so its age at the next call is
    // exactly c.age.
    clock.advance(seconds(c.age));
    reply("/exchanges/okx/account", 200, c.limited);
    const auto got = live_exchange_account("okx", std::nullopt, std::nullopt);
    if (c.error) {
      // If the stored summary is served by mistake, "<stored>" appears in the failure message;
      // asking a success for its error would not be valid.
      EXPECT_EQ(got ? std::string("<stored>") : got.error(), *c.error) << c.limited.dump() << " at " << c.age;
    } else {
      EXPECT_EQ(got, stored) << c.limited.dump() << " at " << c.age;
    }
  }

  // Open orders: an entry of any age stands in for a rate limit, not for another error.
  forget_live_account_data();
  reply("/exchanges/okx/open-orders", 200, {{"ok", false}, {"error", "rate_limited"}});
  // With an empty cache there is nothing to serve, so the rate limit itself becomes the error.
  EXPECT_EQ(live_open_orders("okx", std::nullopt, std::nullopt).error(), "rate_limited");
  reply("/exchanges/okx/open-orders", 200, json::parse(R"({"ok":true,"orders":[{"id":"o1"}]})"));
  const auto orders = live_open_orders("okx", std::nullopt, std::nullopt);
  ASSERT_EQ(orders.value().size(), 1u);
  // An hour is far beyond the fresh window and beyond the fallback that summaries have.
  clock.advance(seconds(3600));
  reply("/exchanges/okx/open-orders", 200, {{"ok", false}, {"error", "HTTP 429"}});
  EXPECT_EQ(live_open_orders("okx", std::nullopt, std::nullopt), orders);
  reply("/exchanges/okx/open-orders", 200, {{"ok", false}, {"error", "bad key"}});
  // The stored orders are still there, but an error that is no rate limit must reach the page and
  // not be hidden behind them.
  EXPECT_EQ(live_open_orders("okx", std::nullopt, std::nullopt).error(), "bad key");
  // Stored also when empty.
  reply("/exchanges/okx/open-orders", 200, {{"ok", true}});
  // The old entry is an hour old, so this call fetches and replaces it with an empty list.
  EXPECT_EQ(live_open_orders("okx", std::nullopt, std::nullopt).value(), std::vector<LiveOrder>{});
  reply("/exchanges/okx/open-orders", 500, json::object());
  // The clock has not moved, so the empty list is still fresh and the failing path is not even
  // asked. Had it not been stored, the hour-old "o1" or an error would come back.
  EXPECT_EQ(live_open_orders("okx", std::nullopt, std::nullopt).value(), std::vector<LiveOrder>{});
}

// Positions come from the account answer. A list with elements is used even if ok is false;
// without one, ok decides between "no positions" and an error. The page must not take a failed
// request for an account whose positions are all closed.
TEST_F(LiveData, PositionsTellAFailureFromNoPositions) {
  // An HTTP failure gives the body's error text if there is one, otherwise the request line and
  // status, as in the 401 case.
  struct Case {
    int status;
    json answer;
    std::expected<std::string, std::string> want;  // the positions as the page sees them, or the error
  } cases[] = {
      {200, json::parse(R"({"ok":true,"positions":[{"symbol":"BTCUSDT","qty":1}]})"),
       R"([{"exchange":"okx","symbol":"BTCUSDT","side":"buy","qty":1.0,"avg_price":0.0,"current_price":0.0,"pnl":0.0,"sl":0.0,"tp":0.0,"opened_at_ms":0}])"},
      {200, json::parse(R"({"ok":false,"error":"stale","positions":[{}]})"),
       R"([{"exchange":"okx","symbol":"","side":"buy","qty":0.0,"avg_price":0.0,"current_price":0.0,"pnl":0.0,"sl":0.0,"tp":0.0,"opened_at_ms":0}])"},
      {200, {{"ok", true}}, "[]"},
      {200, {{"ok", true}, {"positions", "none"}}, "[]"},
      {200, {{"ok", false}, {"error", "bad key"}, {"detail", "expired"}}, std::unexpected("bad key: expired")},
      {200, {{"ok", false}, {"positions", {{"a", 1}}}}, std::unexpected("unknown error")},
      {200, json::object(), std::unexpected("unknown error")},
      {500, {{"error", "boom"}}, std::unexpected("boom")},
      {401, json::object(), std::unexpected("GET /exchanges/okx/account?testnet=true → HTTP 401 Unauthorized")},
  };
  for (const auto& c : cases) {
    reply("/exchanges/okx/account", c.status, c.answer);
    auto got = live_positions("okx", true, std::nullopt);
    // Turns the records into page text but keeps the error side, so a single comparison covers
    // value, error and which of the two it is.
    const std::expected<std::string, std::string> seen =
        got ? std::expected<std::string, std::string>(page(*got)) : std::unexpected(got.error());
    EXPECT_EQ(seen, c.want) << c.answer.dump();
  }
  // Never cached: every call asks.
  const auto before = request_count();
  (void)live_positions("okx", true, std::nullopt);
  EXPECT_EQ(request_count(), before + 1);
}

// Trades and activity have one slot each, not one per account: a fetch for another account
// overwrites what was there.
TEST_F(LiveData, TheSlotsHoldOneAccount) {
  const json trades = json::parse(R"({"ok":true,"trades":[{"id":"t1"}]})");
  const json activity = json::parse(R"({"ok":true,"activity":[{"id":"a1"}]})");
  reply("/exchanges/okx/trades", 200, trades);
  reply("/exchanges/okx/activity", 200, activity);
  ASSERT_TRUE(live_recent_trades("okx", std::nullopt, false, "A"));
  ASSERT_TRUE(live_activity("okx", std::nullopt, false, "A"));
  // Replaces A's trades with B's, and the next line does the same for activity.
  ASSERT_TRUE(live_recent_trades("okx", std::nullopt, false, "B"));
  ASSERT_TRUE(live_activity("okx", std::nullopt, false, "B"));

  reply("/exchanges/okx/trades", 503, {{"error", "trades down"}});
  reply("/exchanges/okx/activity", 503, {{"error", "activity down"}});
  // Past both fresh windows, so each call below goes to the backend, fails, and depends on whose
  // data the slot holds.
  clock.advance(seconds(3600));
  // A was pushed out by B. Serving B's trades under A's name would be wrong, so A gets the error.
  EXPECT_EQ(live_recent_trades("okx", std::nullopt, false, "A").error(), "trades down");
  EXPECT_EQ(live_activity("okx", std::nullopt, false, "A").error(), "activity down");
  // The limit of 100 differs from the one the entry was fetched with, yet the entry still serves
  // as fallback.
  EXPECT_EQ(page(live_recent_trades("okx", 100, false, "B").value()),
            R"([{"id":"t1","symbol":"","side":"buy","qty":0.0,"price":0.0,"fee":0.0,"fee_asset":"","timestamp_ms":0}])");
  EXPECT_EQ(live_activity("okx", 5, false, "B").value().size(), 1u);
  // Another mode of the same account is another account.
  EXPECT_EQ(live_activity("okx", 5, true, "B").error(), "activity down");

  // The trades fallback ignores the symbols the entry was fetched for.
  cache_summary("kraken", false, "", json::parse(R"([{"asset":"ETH","free":1}])"));
  // Confirms that the balance stored above changed the symbol list, which was empty when B's
  // trades were fetched. Only then does the next line show that the fallback does not compare
  // symbols.
  EXPECT_EQ(trade_symbols("okx", false), "ETHUSDT,ETHUSD,ETH/USD");
  EXPECT_EQ(live_recent_trades("okx", std::nullopt, false, "B").value().size(), 1u);

  // An ok answer without trades replaces the slot with an empty list.
  reply("/exchanges/okx/trades", 200, {{"ok", true}});
  EXPECT_EQ(live_recent_trades("okx", std::nullopt, false, "B").value().size(), 0u);
  reply("/exchanges/okx/trades", 503, {{"error", "trades down"}});
  // Exactly the end of the trades' fresh window: the request goes out and fails, and the fallback
  // must be the empty list, not the "t1" of before.
  clock.advance(seconds(30));
  EXPECT_EQ(live_recent_trades("okx", std::nullopt, false, "B").value().size(), 0u);
}

// The query is built from what is known: a limit of 20 by default, and testnet, symbols and
// accountId only when there is something to send.
TEST_F(LiveData, TradesAskForTheSymbolsOfFillsAndCachedBalances) {
  reply("/exchanges/okx/trades", 200, {{"ok", true}});
  reply("/exchanges/binance/trades", 200, {{"ok", true}});
  // With no fills and no cached balances the symbols parameter is left out altogether.
  ASSERT_TRUE(live_recent_trades("binance", std::nullopt, false, std::nullopt));
  EXPECT_EQ(last_target(), "/exchanges/binance/trades?limit=20");

  // A testnet request looks at paper fills only, so SOLUSDT with paper 0 is not asked for.
  fills({{"okx", "BTC/USD", 1}, {"okx", "ETHUSDT", 1}, {"okx", "SOLUSDT", 0}});
  ASSERT_TRUE(live_recent_trades("okx", std::nullopt, true, "A1"));
  // Newest fill first: ETHUSDT has timestamp 2, BTC/USD has 1. The comma and the slash are
  // percent-encoded as %2C and %2F.
  EXPECT_EQ(last_target(), "/exchanges/okx/trades?limit=20&testnet=true&symbols=ETHUSDT%2CBTC%2FUSD&accountId=A1");
}

// Fills count only for their own exchange and mode, but balances come from every cached summary,
// so a bybit testnet account adds symbols to both kraken lists.
TEST_F(LiveData, TradeSymbolsFromFillsThenEveryCachedBalance) {
  // Neither source has anything yet, which gives an empty string.
  EXPECT_EQ(trade_symbols("kraken", false), "");
  fills({{"kraken", "ETH/USD", 0}, {"kraken", "BTC/USD", 0}, {"kraken", "DOGE/USD", 1}});
  // An asset counts when free or locked is above zero, so btc with 0.1 locked is in and ADA with 0
  // and -1 is out. USDT, usdc and eur add nothing although they have balances.
  cache_summary("bybit", true, "A9", json::parse(R"([{"asset":"SOL","free":2},{"asset":"USDT","free":100},
      {"asset":"btc","locked":0.1},{"asset":"usdc","free":5},{"asset":"eur","free":5},{"asset":"ADA","free":0,"locked":-1}])"));
  // Each counted asset gives three spellings, in upper case: SOLUSDT, SOLUSD, SOL/USD. BTC/USD is
  // already there from the fills and is not repeated at the end.
  EXPECT_EQ(trade_symbols("kraken", false), "BTC/USD,ETH/USD,SOLUSDT,SOLUSD,SOL/USD,BTCUSDT,BTCUSD");
  // In paper mode the only fill is DOGE/USD, so here BTC/USD does come from the balance.
  EXPECT_EQ(trade_symbols("kraken", true), "DOGE/USD,SOLUSDT,SOLUSD,SOL/USD,BTCUSDT,BTCUSD,BTC/USD");
}

// With exchange, testnet and account all given, only the summary under that exact key goes; a
// missing part empties all summaries, even those of another exchange. An empty account is a full
// key, not a missing one, and "OKX" does not match "okx".
TEST_F(LiveData, ClearingByFullAndPartialKeys) {
  struct Case {
    std::optional<std::string> exchange;
    std::optional<bool> testnet;
    std::optional<std::string> account;
    std::vector<bool> summary_kept;  // okx:true:A1, okx:true:A2, binance:false:
  } cases[] = {
      {"okx", true, "A1", {false, true, true}},
      {"okx", true, std::nullopt, {false, false, false}},
      {std::nullopt, std::nullopt, std::nullopt, {false, false, false}},
      {"binance", false, "", {true, true, false}},
      {"binance", true, "", {true, true, true}},
      {"OKX", true, "A1", {true, true, true}},
  };
  reply("/exchanges/okx/open-orders", 200, {{"ok", true}});
  reply("/exchanges/okx/trades", 200, {{"ok", true}});
  reply("/exchanges/okx/activity", 200, {{"ok", true}});
  for (const auto& c : cases) {
    // The checks at the end of each round fetch and store again, so every round has to build its
    // entries anew.
    forget_live_account_data();
    cache_summary("okx", true, "A1", json::array());
    cache_summary("okx", true, "A2", json::array());
    cache_summary("binance", false, "", json::array());
    ASSERT_TRUE(live_open_orders("okx", true, "A1"));
    ASSERT_TRUE(live_recent_trades("okx", std::nullopt, true, "A1"));
    ASSERT_TRUE(live_activity("okx", std::nullopt, true, "A1"));

    clear_account_cache(c.exchange, c.testnet, c.account);

    // In the same order as summary_kept, so index i refers to the same account in both.
    const std::pair<std::string, std::string> accounts[] = {{"okx", "A1"}, {"okx", "A2"}, {"binance", ""}};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto before = request_count();
      ASSERT_TRUE(live_exchange_account(accounts[i].first, accounts[i].first == "okx", accounts[i].second));
      // No new request means that the summary was still in the cache. The clock stands still, so
      // age plays no part.
      EXPECT_EQ(request_count() == before, c.summary_kept[i])
          << c.exchange.value_or("null") << " " << c.account.value_or("null") << " account " << i;
    }
    // Open orders, trades and activity go whatever the arguments.
    const auto before = request_count();
    ASSERT_TRUE(live_open_orders("okx", true, "A1"));
    ASSERT_TRUE(live_recent_trades("okx", std::nullopt, true, "A1"));
    ASSERT_TRUE(live_activity("okx", std::nullopt, true, "A1"));
    EXPECT_EQ(request_count(), before + 3);
  }
}

// The cache keys name exchange, mode and account but no user, so entries left behind would be
// shown to the next person on this machine. Each way of changing the user must therefore empty all
// four caches.
TEST_F(LiveData, AChangeOfUserEmptiesEveryCache) {
  reply("/exchanges/okx/account", 200, {{"ok", true}, {"can_trade", true}});
  reply("/exchanges/okx/open-orders", 200, {{"ok", true}});
  reply("/exchanges/okx/trades", 200, {{"ok", true}});
  reply("/exchanges/okx/activity", 200, {{"ok", true}});
  // Adds up four booleans, so 4 means that every command succeeded, whether from the cache or the
  // backend.
  auto poll_all = [] {
    return live_exchange_account("okx", true, std::nullopt).has_value() + live_open_orders("okx", true, std::nullopt).has_value() +
           live_recent_trades("okx", std::nullopt, true, std::nullopt).has_value() +
           live_activity("okx", std::nullopt, true, std::nullopt).has_value();
  };
  struct Case {
    std::string name;
    // Runs the change itself. signed_out marks the case that also leaves no session for later
    // requests.
    std::function<void()> change;
    bool signed_out;
  } cases[] = {
      {"sign-in (the new user's profile)", [&] { set_active_profile(home.root() / "profiles" / "other"); }, false},
      {"profile activation", [] { ASSERT_TRUE(activate_user_profile()); }, false},
      {"profile deactivation", [] { deactivate_user_profile(); }, false},
      {"sign-out", [] { ASSERT_TRUE(auth_sign_out(AppHandle{})); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure that all four entries are there before the change; some may already be left from
    // the case before.
    ASSERT_EQ(poll_all(), 4);
    auto before = request_count();
    ASSERT_EQ(poll_all(), 4);
    ASSERT_EQ(request_count(), before);  // all four served from the caches

    ::testing::internal::CaptureStderr();
    c.change();
    ::testing::internal::GetCapturedStderr();
    // Without a session the requests fail, which is just the moment when a fallback entry would be
    // served if one had survived.
    if (c.signed_out) {
      // Nothing of the previous user stands in for the failed requests.
      EXPECT_EQ(live_exchange_account("okx", true, std::nullopt).error(), "not signed in");
      EXPECT_EQ(live_open_orders("okx", true, std::nullopt).error(), "not signed in");
      EXPECT_EQ(live_recent_trades("okx", std::nullopt, true, std::nullopt).error(), "not signed in");
      EXPECT_EQ(live_activity("okx", std::nullopt, true, std::nullopt).error(), "not signed in");
      // Signs in again so that the final poll can reach the backend.
      store(user_session(unix_now() + 3600));
    }
    before = request_count();
    EXPECT_EQ(poll_all(), 4);
    // One request per command: all four caches were empty, and none was filled in the meantime.
    EXPECT_EQ(request_count(), before + 4);
  }
}

// A request may be on its way when the caches are emptied. After a plain clear its answer still
// belongs to the same user and is stored; after a change of user it must not be, or the old user's
// summary would turn up for the new one.
TEST_F(LiveData, AnAnswerInFlightIsStoredAfterAClearButNotAfterAChangeOfUser) {
  reply("/exchanges/okx/account", 200, {{"ok", true}, {"can_trade", true}});
  struct Case {
    std::string name;
    std::function<void()> clear;
    bool stored;
  } cases[] = {
      {"clear_account_cache", [] { clear_account_cache(std::nullopt, std::nullopt, std::nullopt); }, true},
      {"profile change", [] { clear_active_profile(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_live_account_data();
    // Makes the backend keep its answers back, so the clear can be placed between request and
    // answer without relying on timing.
    backend.hold();
    const auto before = request_count();
    std::thread poller([] { EXPECT_TRUE(live_exchange_account("okx", std::nullopt, std::nullopt)); });
    // The clear must not run before the request has reached the backend, or nothing would be in
    // flight.
    ASSERT_TRUE(backend.wait_for_requests(before + 1));
    c.clear();
    backend.release();
    // Once the poller has ended, its answer has been either stored or dropped, so the next call
    // sees a settled cache.
    poller.join();
    ASSERT_TRUE(live_exchange_account("okx", std::nullopt, std::nullopt));
    // One request in total if the late answer was stored and served the second call, two if that
    // call had to ask again.
    EXPECT_EQ(request_count(), before + (c.stored ? 1 : 2));
  }
}

// Reads, stores, expiry and clearing run at the same time on several threads. Whatever the
// interleaving, each call must give a complete answer; with a backend that does not fail, any
// error or short list counts as a failure.
TEST_F(LiveData, PollingWhileTheCachesAreCleared) {
  reply("/exchanges/okx/account", 200,
        json::parse(R"({"ok":true,"can_trade":true,"balances":[{"asset":"BTC","free":1}],"positions":[]})"));
  reply("/exchanges/okx/open-orders", 200, json::parse(R"({"ok":true,"orders":[{"id":"o1"}]})"));
  reply("/exchanges/okx/trades", 200, json::parse(R"({"ok":true,"trades":[{"id":"t1"}]})"));
  reply("/exchanges/okx/activity", 200, json::parse(R"({"ok":true,"activity":[{"id":"a1"}]})"));

  // Counts the pollers still at work and tells the clearer when to stop.
  std::atomic<int> running{8};
  std::atomic<int> failures{0};
  std::vector<std::thread> pollers;
  for (int t = 0; t < 8; ++t) {
    pollers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Odd threads use account A1 and even ones none, so two accounts keep pushing each other
        // out of the single trades and activity slots.
        const std::optional<std::string> account = (t % 2) ? std::optional<std::string>("A1") : std::nullopt;
        auto summary = live_exchange_account("okx", true, account);
        // The backend sends exactly one balance, so any other size would mean a record that was
        // lost or damaged on its way through the cache.
        if (!summary || summary->balances.size() != 1) ++failures;
        auto orders = live_open_orders("okx", true, account);
        if (!orders || orders->size() != 1) ++failures;
        if (!live_positions("okx", true, account)) ++failures;
        auto trades = live_recent_trades("okx", 20, true, account);
        if (!trades || trades->size() != 1) ++failures;
        auto activity = live_activity("okx", std::nullopt, true, account);
        if (!activity || activity->size() != 1) ++failures;
      }
      --running;
    });
  }
  // Clears for as long as any poller runs, switching between one full key and everything, so both
  // ways of clearing meet the running calls.
  std::thread clearer([&] {
    for (int i = 0; running > 0; ++i) {
      if (i % 2) {
        clear_account_cache("okx", true, "A1");
      } else {
        clear_account_cache(std::nullopt, std::nullopt, std::nullopt);
      }
      (void)trade_symbols("okx", true);
      // Each round ages the entries by a second, so calls also cross the fresh limits of 10, 30
      // and 60 s and fetch again without a clear.
      clock.advance(seconds(1));
      std::this_thread::yield();
    }
  });
  // The pollers are joined first, since the clearer's loop ends only once running has dropped to
  // 0.
  for (auto& p : pollers) p.join();
  clearer.join();
  EXPECT_EQ(failures.load(), 0);
}
