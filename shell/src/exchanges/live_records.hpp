#pragma once
// The shell's own records of an account's live data, built from the backend's answers with a
// default for every member that is missing or of another type:
//   text     counts only as a JSON string;
//   number   any JSON number, as a 64-bit float (a number written as a string does not count);
//   integer  a JSON integer that fits a signed 64 bits (a float or a larger unsigned gives 0);
//   boolean  only the JSON value true.
// Written as JSON objects with their members in declaration order; optional members of the
// summary, positions and trades are left out when absent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/json_fields.hpp"

namespace orbeline {

struct AccountBalance {
  std::string asset;
  double free = 0;
  double locked = 0;
  double usd_value = 0;
  bool operator==(const AccountBalance&) const = default;
};

struct ExchangeAccountSummary {
  std::vector<AccountBalance> balances;
  double total_usd_estimate = 0;
  bool can_trade = false;
  std::optional<std::string> currency;  // trimmed, upper case; none when empty
  bool operator==(const ExchangeAccountSummary&) const = default;
};

struct LiveOrder {
  std::string id;
  std::string symbol;
  std::string side = "buy";
  std::string type = "limit";
  double qty = 0;
  std::optional<double> price;
  std::optional<double> trigger_price;
  std::string status = "open";
  std::int64_t timestamp_ms = 0;
  bool operator==(const LiveOrder&) const = default;
};

struct LivePosition {
  std::string exchange;  // the command's argument
  std::string symbol;
  std::string side = "buy";
  double qty = 0;
  double avg_price = 0;
  double current_price = 0;
  double pnl = 0;
  double sl = 0;
  double tp = 0;
  std::int64_t opened_at_ms = 0;
  std::optional<double> notional;  // absolute value; none when 0 or not finite
  bool operator==(const LivePosition&) const = default;
};

struct LiveTrade {
  std::string id;
  std::string symbol;
  std::string side = "buy";
  double qty = 0;
  double price = 0;
  double fee = 0;
  std::string fee_asset;
  std::int64_t timestamp_ms = 0;
  std::optional<double> realized_pnl;
  bool operator==(const LiveTrade&) const = default;
};

struct ActivityItem {
  std::string id;
  std::string type;
  std::string asset;
  double amount = 0;
  double usd_value = 0;
  std::optional<std::string> side;
  std::optional<std::string> counter_asset;
  std::optional<double> counter_amount;
  std::optional<std::string> status;
  std::int64_t timestamp_ms = 0;
  bool operator==(const ActivityItem&) const = default;
};

// Readers of one answer (the summary) or one element (the rest); an element that is not an object
// gives the defaults. Defined for nlohmann::json and nlohmann::ordered_json.
template <class J>
ExchangeAccountSummary read_account_summary(const J& answer);
template <class J>
LiveOrder read_live_order(const J& element);
template <class J>
LivePosition read_live_position(const J& element, const std::string& exchange);
template <class J>
LiveTrade read_live_trade(const J& element);
template <class J>
ActivityItem read_activity_item(const J& element);

// One record per element of the answer's array `key`; empty when it is absent or not an array.
template <class R, class J, class Read>
std::vector<R> read_each(const J& answer, const char* key, Read read) {
  std::vector<R> out;
  if (!answer.is_object()) return out;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return out;
  out.reserve(it->size());
  for (const auto& element : *it) out.push_back(read(element));
  return out;
}

// Members of an answer by the same rules, for the commands' own tests of `ok`, `error` ...
template <class J>
std::optional<std::string> text_member(const J& object, const char* key);
template <class J>
bool true_member(const J& object, const char* key);

template <class J>
void to_json(J& j, const AccountBalance& b) {
  j = J{{"asset", b.asset}, {"free", b.free}, {"locked", b.locked}, {"usd_value", b.usd_value}};
}

template <class J>
void to_json(J& j, const ExchangeAccountSummary& s) {
  J balances = J::array();
  for (const auto& b : s.balances) balances.push_back(J(b));
  j = J{{"balances", std::move(balances)}, {"total_usd_estimate", s.total_usd_estimate}, {"can_trade", s.can_trade}};
  if (s.currency) j["currency"] = *s.currency;
}

template <class J>
void to_json(J& j, const LiveOrder& o) {
  j = J{{"id", o.id},
        {"symbol", o.symbol},
        {"side", o.side},
        {"type", o.type},
        {"qty", o.qty},
        {"price", json_or_null<J>(o.price)},
        {"trigger_price", json_or_null<J>(o.trigger_price)},
        {"status", o.status},
        {"timestamp_ms", o.timestamp_ms}};
}

template <class J>
void to_json(J& j, const LivePosition& p) {
  j = J{{"exchange", p.exchange}, {"symbol", p.symbol},   {"side", p.side},
        {"qty", p.qty},           {"avg_price", p.avg_price}, {"current_price", p.current_price},
        {"pnl", p.pnl},           {"sl", p.sl},           {"tp", p.tp},
        {"opened_at_ms", p.opened_at_ms}};
  if (p.notional) j["notional"] = *p.notional;
}

template <class J>
void to_json(J& j, const LiveTrade& t) {
  j = J{{"id", t.id},   {"symbol", t.symbol}, {"side", t.side},           {"qty", t.qty},
        {"price", t.price}, {"fee", t.fee},   {"fee_asset", t.fee_asset}, {"timestamp_ms", t.timestamp_ms}};
  if (t.realized_pnl) j["realized_pnl"] = *t.realized_pnl;
}

template <class J>
void to_json(J& j, const ActivityItem& a) {
  j = J{{"id", a.id},
        {"type", a.type},
        {"asset", a.asset},
        {"amount", a.amount},
        {"usd_value", a.usd_value},
        {"side", json_or_null<J>(a.side)},
        {"counter_asset", json_or_null<J>(a.counter_asset)},
        {"counter_amount", json_or_null<J>(a.counter_amount)},
        {"status", json_or_null<J>(a.status)},
        {"timestamp_ms", a.timestamp_ms}};
}

}  // namespace orbeline
