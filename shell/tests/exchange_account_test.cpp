// The exchange account commands and the texts every exchange command builds: paths, queries and
// cache keys, what reaches the backend and what comes back.
#include "exchanges/account_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "exchanges/account_key.hpp"
#include "exchanges/live_commands.hpp"
#include "lib/wipe.hpp"
#include "support/live_backend.hpp"
#include "support/main_queue.hpp"

using namespace orbeline;
using orbeline::testing::answer_json;
using orbeline::testing::LiveBackendTest;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

namespace {

// Fixture for the commands that reach the backend. A test registers an answer per path with reply,
// runs a command directly or through page_call, then compares the result and the recorded requests
// with what it expects. Requests pile up over one test, so the checks compare counts or look at
// the last entry. The key, path and wipe tests use plain TEST because they call functions that
// need no backend.
class ExchangeAccounts : public LiveBackendTest {};

// The page's call through the dispatcher: ok and the reply's JSON text.
std::pair<bool, std::string> page_call(const std::string& name, json payload) {
  // The queue exists before the call is dispatched, and run_until drives it until the lambda has
  // filled the optional, so a reply that arrives after dispatch has returned is still caught.
  orbeline::testing::MainQueue queue;
  std::optional<std::pair<bool, std::string>> reply;
  Request req{name, nlohmann::ordered_json(std::move(payload)), Reply([&](bool ok, std::string text) { reply.emplace(ok, std::move(text)); })};
  // This holds for calls with bad arguments too: their failure is expected in the reply, not in
  // the result of dispatch.
  EXPECT_TRUE(dispatch(req, {}));
  EXPECT_TRUE(queue.run_until([&] { return reply.has_value(); }));
  // Without a reply the caller gets a failed pair rather than an empty optional, so its own checks
  // can still run.
  return reply.value_or(std::make_pair(false, std::string("no reply")));
}

}  // namespace

TEST(ExchangeAccountKey, QueriesAndCacheKeys) {
  // An absent testnet counts as false and an absent account as empty, so both spellings must share
  // one query and one cache key. The query drops false and empty parts, while the cache key keeps
  // both colons, as in "binance:false:". Only the query is percent-encoded: "a#b&c=d" becomes
  // "a%23b%26c%3Dd" there and stays raw in the key. The exchange keeps its letter case.
  struct Case {
    std::string exchange;
    std::optional<bool> testnet;
    std::optional<std::string> account;
    std::string query, cache_key;
  } cases[] = {
      {"binance", std::nullopt, std::nullopt, "", "binance:false:"},
      {"binance", false, "", "", "binance:false:"},
      {"okx", true, std::nullopt, "?testnet=true", "okx:true:"},
      {"okx", true, "", "?testnet=true", "okx:true:"},
      {"okx", true, "A1", "?testnet=true&accountId=A1", "okx:true:A1"},
      {"OKX", false, "A1", "?accountId=A1", "OKX:false:A1"},
      {"mt5", false, "a#b&c=d", "?accountId=a%23b%26c%3Dd", "mt5:false:a#b&c=d"},
      {"mt5", true, "x/../y z", "?testnet=true&accountId=x%2F..%2Fy%20z", "mt5:true:x/../y z"},
      {"oanda", false, "101-004_1.x", "?accountId=101-004_1.x", "oanda:false:101-004_1.x"},
  };
  for (const auto& c : cases) {
    const auto key = account_key(c.exchange, c.testnet, c.account);
    EXPECT_EQ(account_query(key), c.query) << c.exchange << " " << c.account.value_or("<none>");
    EXPECT_EQ(account_cache_key(key), c.cache_key);
  }
}

// A slash inside an id becomes %2F, so "x/../../state" stays one segment below /exchanges and
// cannot climb out of it.
TEST(ExchangeAccountKey, ExchangePathsAreOneEncodedSegment) {
  EXPECT_EQ(exchange_path("okx").value(), "/exchanges/okx");
  EXPECT_EQ(exchange_path("OKX").value(), "/exchanges/OKX");
  EXPECT_EQ(exchange_path("binance_usdm-2.x").value(), "/exchanges/binance_usdm-2.x");
  EXPECT_EQ(exchange_path("x/../../state").value(), "/exchanges/x%2F..%2F..%2Fstate");
  EXPECT_EQ(exchange_path("a#b?c").value(), "/exchanges/a%23b%3Fc");
  EXPECT_EQ(exchange_path("...").value(), "/exchanges/...");
  // Dots are not encoded, so these ids would still act as path steps or leave the segment empty;
  // they are refused with an error. Three dots have no such meaning and pass.
  for (const char* refused : {"", ".", ".."})
    EXPECT_EQ(exchange_path(refused).error(), fmt::format("invalid exchange id \"{}\"", refused));
}

TEST_F(ExchangeAccounts, EveryCommandRequestsItsPath) {
  // Answers are registered under the decoded path without a query: "/exchanges/a#b" serves the
  // target "/exchanges/a%23b" with any parameters behind it.
  for (const char* what : {"/account", "/open-orders", "/trades", "/activity"})
    for (const char* venue : {"/exchanges/okx", "/exchanges/OKX", "/exchanges/binance", "/exchanges/a#b"})
      reply(std::string(venue) + what, 200, {{"ok", true}});
  reply("/exchanges", 200, {{"exchanges", json::array()}, {"supported", json::array()}});
  reply("/exchanges/connect", 200, {{"ok", true}});
  for (const char* venue : {"/exchanges/okx", "/exchanges/binance", "/exchanges/kraken", "/exchanges/a#b"})
    reply(venue, 200, {{"ok", true}});

  using Call = std::function<bool()>;
  // Reduces results of different types to a bool, so one table can hold all the calls.
  auto ok = [](const auto& r) { return r.has_value(); };
  // The rows fix the order of the parameters: limit, testnet, accountId, action. An empty account
  // is left out by the live commands but sent as "accountId=" by exchanges_disconnect, where only
  // nullopt leaves it out. Absent limits become 20 for trades and 100 for activity, while an
  // explicit 0 is sent as 0. live_positions has no path of its own and requests /account.
  struct Case {
    std::string method, target;
    Call call;
  } cases[] = {
      {"GET", "/exchanges", [&] { return ok(exchanges_list()); }},
      {"POST", "/exchanges/connect", [&] { return ok(exchanges_connect(json{{"exchange", "okx"}})); }},
      {"DELETE", "/exchanges/okx?testnet=true&accountId=A1&action=disconnect",
       [&] { return ok(exchanges_disconnect("okx", true, "A1", "disconnect")); }},
      {"DELETE", "/exchanges/binance", [&] { return ok(exchanges_disconnect("binance", false, std::nullopt, std::nullopt)); }},
      {"DELETE", "/exchanges/kraken?action=disconnect",
       [&] { return ok(exchanges_disconnect("kraken", false, std::nullopt, "disconnect")); }},
      {"DELETE", "/exchanges/okx?accountId=", [&] { return ok(exchanges_disconnect("okx", false, "", std::nullopt)); }},
      {"DELETE", "/exchanges/okx?testnet=true", [&] { return ok(exchanges_disconnect("okx", true, std::nullopt, std::nullopt)); }},
      {"DELETE", "/exchanges/a%23b?accountId=id%2F..%2F1&action=x%26y%3Dz",
       [&] { return ok(exchanges_disconnect("a#b", false, "id/../1", "x&y=z")); }},
      {"GET", "/exchanges/binance/account", [&] { return ok(live_exchange_account("binance", false, "")); }},
      {"GET", "/exchanges/okx/account?testnet=true", [&] { return ok(live_exchange_account("okx", true, std::nullopt)); }},
      {"GET", "/exchanges/OKX/account?accountId=A1", [&] { return ok(live_exchange_account("OKX", std::nullopt, "A1")); }},
      {"GET", "/exchanges/okx/open-orders?testnet=true&accountId=A1",
       [&] { return ok(live_open_orders("okx", true, "A1")); }},
      {"GET", "/exchanges/a%23b/open-orders?accountId=1%232", [&] { return ok(live_open_orders("a#b", false, "1#2")); }},
      {"GET", "/exchanges/okx/account?accountId=A1", [&] { return ok(live_positions("okx", false, "A1")); }},
      {"GET", "/exchanges/binance/trades?limit=20", [&] { return ok(live_recent_trades("binance", std::nullopt, std::nullopt, std::nullopt)); }},
      {"GET", "/exchanges/okx/trades?limit=0&testnet=true&accountId=A%2B1",
       [&] { return ok(live_recent_trades("okx", 0, true, "A+1")); }},
      {"GET", "/exchanges/binance/activity?limit=100", [&] { return ok(live_activity("binance", std::nullopt, false, "")); }},
      {"GET", "/exchanges/okx/activity?limit=4294967295&testnet=true&accountId=A1",
       [&] { return ok(live_activity("okx", UINT32_MAX, true, "A1")); }},
  };
  for (const auto& c : cases) {
    // Several rows read account data, and live_positions shares its path with
    // live_exchange_account. Clearing before each call makes every row send its own request
    // instead of depending on the rows before it.
    forget_live_account_data();
    const auto before = request_count();
    EXPECT_TRUE(c.call()) << c.target;
    auto seen = backend.requests();
    // Exactly one more request: neither an answer without a request nor a second request passes.
    // It is an ASSERT because the lines below read the last element.
    ASSERT_EQ(seen.size(), before + 1) << c.target;
    EXPECT_EQ(seen.back().method, c.method);
    EXPECT_EQ(seen.back().target, c.target);
    EXPECT_EQ(seen.back().header("Authorization"), "Bearer at-SECRET-old");
  }
}

// Each command that takes an exchange id must return the path error before it sends anything; the
// single count at the end covers all six calls.
TEST_F(ExchangeAccounts, RefusedExchangeIdsSendNothing) {
  EXPECT_EQ(exchanges_disconnect("..", false, std::nullopt, std::nullopt).error(), "invalid exchange id \"..\"");
  EXPECT_EQ(live_exchange_account(".", false, std::nullopt).error(), "invalid exchange id \".\"");
  EXPECT_EQ(live_open_orders("", false, std::nullopt).error(), "invalid exchange id \"\"");
  EXPECT_EQ(live_positions("..", false, std::nullopt).error(), "invalid exchange id \"..\"");
  EXPECT_EQ(live_recent_trades("..", 5, false, std::nullopt).error(), "invalid exchange id \"..\"");
  EXPECT_EQ(live_activity("..", 5, false, std::nullopt).error(), "invalid exchange id \"..\"");
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(ExchangeAccounts, AnswersAndFailuresPassThroughUnchanged) {
  // The nested null, the fraction and the unknown "extra" field would show it if the command
  // rebuilt the answer from known fields instead of handing it on.
  const json listed = {{"exchanges", json::array({json{{"exchange", "okx"}, {"testnet", true}, {"odd", {{"x", nullptr}}}}})},
                       {"supported", {"okx", "binance"}},
                       {"extra", 1.5}};
  reply("/exchanges", 200, listed);
  EXPECT_EQ(exchanges_list().value(), listed);

  // With both fields present the error text is "error: detail".
  reply("/exchanges/connect", 400, {{"error", "invalid_credentials"}, {"detail", "bad key"}});
  EXPECT_EQ(exchanges_connect(json{{"exchange", "okx"}}).error(), "invalid_credentials: bad key");
  // An answer without an error field falls back to the method, path and status line. The null
  // payload is still sent, as the four-character body "null".
  reply("/exchanges/connect", 500, json::object());
  EXPECT_EQ(exchanges_connect(json(nullptr)).error(), "POST /exchanges/connect → HTTP 500 Internal Server Error");
  EXPECT_EQ(backend.requests().back().body, "null");

  // Disconnect reports the status line with its full query even though the answer has error and
  // detail, unlike connect above.
  reply("/exchanges/okx", 404, {{"error", "e"}, {"detail", "d"}});
  EXPECT_EQ(exchanges_disconnect("okx", true, "A1", "disconnect").error(),
            "DELETE /exchanges/okx?testnet=true&accountId=A1&action=disconnect → HTTP 404 Not Found");
  // With no detail the error field stands alone, without a colon or the status.
  reply("/exchanges", 502, {{"error", "upstream"}});
  EXPECT_EQ(exchanges_list().error(), "upstream");
}

TEST_F(ExchangeAccounts, ConnectSendsThePayloadAndKeepsItsSecretsOutOfTextsAndLogs) {
  const json payload = {{"exchange", "okx"},       {"api_key", "key-1"},    {"api_secret", "SECRET-api"},
                        {"passphrase", "SECRET-pp"}, {"testnet", true},      {"scopes", {"read", "trade"}},
                        {"mt5_password", "SECRET-mt5"}, {"accountName", "Main"}};
  reply("/exchanges/connect", 200, {{"ok", true}, {"accountId", "acc-9"}});
  ::testing::internal::CaptureStderr();
  // Standard error is captured across a successful and a failed call, since either could write the
  // payload to the log.
  auto connected = exchanges_connect(payload);
  unreachable_backend();
  auto unreachable = exchanges_connect(payload);
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(connected.value(), (json{{"ok", true}, {"accountId", "acc-9"}}));
  // The second call never reached the backend, so the last recorded request is still the one from
  // the first call.
  EXPECT_EQ(json::parse(backend.requests().back().body), payload);
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.error(), HasSubstr("error sending request"));
  // The three secret fields and the bearer token all contain "SECRET", so one substring check
  // covers them in both the error text and the log.
  EXPECT_THAT(unreachable.error() + log, Not(HasSubstr("SECRET")));
}

// The byte ff never occurs in UTF-8, and c3 starts a two-byte character that is cut short here.
// One stands in a value and the other in a key, so both have to be checked. The error is a fixed
// text that quotes nothing of the payload.
TEST_F(ExchangeAccounts, ConnectRefusesTextThatIsNotUtf8BeforeSending) {
  json payload = {{"exchange", "okx"}, {"api_secret", std::string("SECRET-\xff-tail")}};
  EXPECT_EQ(exchanges_connect(payload).error(), "the connection request holds text that is not UTF-8");
  payload = {{std::string("k\xc3"), "v"}};
  EXPECT_EQ(exchanges_connect(payload).error(), "the connection request holds text that is not UTF-8");
  EXPECT_EQ(request_count(), 0u);
}

// Strings are emptied at every depth, in objects and arrays alike, while keys, numbers, booleans
// and the structure stay. The ordered_json half shows that the function takes both JSON types.
TEST(Wipe, EmptiesEveryStringOfAJsonValue) {
  json value = {{"a", "secret"}, {"b", {1, "two", {{"c", "three"}}}}, {"d", true}};
  wipe_json_strings(value);
  EXPECT_EQ(value, (json{{"a", ""}, {"b", {1, "", {{"c", ""}}}}, {"d", true}}));
  nlohmann::ordered_json ordered = {{"z", "x"}};
  wipe_json_strings(ordered);
  EXPECT_EQ(ordered.dump(), R"({"z":""})");
}

TEST_F(ExchangeAccounts, PageCallsReadTheirArgumentsFirst) {
  reply("/exchanges/okx", 200, {{"ok", true}});
  // The page must send testnet for this command; leaving it out is an error, not false.
  auto missing = page_call("exchanges_disconnect", {{"exchange", "okx"}, {"accountId", "A1"}});
  EXPECT_FALSE(missing.first);
  EXPECT_THAT(missing.second, HasSubstr("invalid args `testnet` for command `exchanges_disconnect`"));
  auto fractional = page_call("live_recent_trades", {{"exchange", "okx"}, {"limit", 2.5}});
  EXPECT_FALSE(fractional.first);
  EXPECT_THAT(fractional.second, HasSubstr("invalid args `limit` for command `live_recent_trades`"));
  auto no_payload = page_call("exchanges_connect", json::object());
  EXPECT_FALSE(no_payload.first);
  // All three calls failed while their arguments were read, so nothing was sent although an answer
  // for okx was ready.
  EXPECT_EQ(request_count(), 0u);

  // A null accountId and a missing action both count as absent, so the target has no query at all.
  auto done = page_call("exchanges_disconnect", {{"exchange", "okx"}, {"testnet", false}, {"accountId", nullptr}});
  EXPECT_EQ(done, std::make_pair(true, std::string(R"({"ok":true})")));
  EXPECT_EQ(last_target(), "/exchanges/okx");
  // A command without a result still replies, with the JSON text "null".
  EXPECT_EQ(page_call("clear_account_cache", json::object()), std::make_pair(true, std::string("null")));
}
