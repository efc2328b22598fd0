/*
 * Turns the backend's JSON into typed records without failing on missing or mistyped members.
 * Lookups by key go through one helper that gives null for an absent key or a value that is not an
 * object; small accessors then test the JSON type before converting, so a mismatch ends in a
 * default and not in an exception. The record readers are built from these accessors. Being
 * templates defined outside the header, they are instantiated at the end for the two JSON types,
 * and use with another type would not link.
 */
#include "exchanges/live_records.hpp"

#include <cmath>
#include <limits>

namespace orbeline {
namespace {

// The pointer leads into `object` and is valid only while that lives unchanged. A member holding
// JSON null is found, so it counts as present.
template <class J>
const J* member(const J& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Keeps "absent" apart from 0, which number_or_zero merges.
template <class J>
std::optional<double> number_member(const J& object, const char* key) {
  const J* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->template get<double>();
}

template <class J>
double number_or_zero(const J& object, const char* key) {
  return number_member(object, key).value_or(0);
}

// A JSON integer within the signed 64-bit range; anything else is 0.
template <class J>
std::int64_t integer_value(const J* v) {
  if (!v || !v->is_number_integer()) return 0;
  // nlohmann::json also reports unsigned values as integers, and its parser stores non-negative
  // numbers that way. The range test is needed before the cast: 9223372036854775808 is one too
  // large and gives 0.
  if (v->is_number_unsigned()) {
    const auto u = v->template get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  return v->template get<std::int64_t>();
}

// The fallback replaces a missing or non-text member; an empty string is kept.
template <class J>
std::string text_or(const J& object, const char* key, std::string fallback) {
  return text_member(object, key).value_or(std::move(fallback));
}

// Returns a view into `s`, so the caller's text must outlive it. For "  usd " the first kept index
// is 2 and the last 4, giving length 3.
std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(blanks);
  // Text of blanks alone must leave here, since substr throws when started at npos.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

template <class J>
std::optional<std::string> text_member(const J& object, const char* key) {
  const J* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->template get<std::string>();
}

// The number 1 or the text "true" does not count, so an answer with such an `ok` is treated as
// failed.
template <class J>
bool true_member(const J& object, const char* key) {
  const J* v = member(object, key);
  return v && v->is_boolean() && v->template get<bool>();
}

template <class J>
ExchangeAccountSummary read_account_summary(const J& answer) {
  ExchangeAccountSummary s;
  s.balances = read_each<AccountBalance>(answer, "balances", [](const J& b) {
    return AccountBalance{text_or(b, "asset", ""), number_or_zero(b, "free"), number_or_zero(b, "locked"),
                          number_or_zero(b, "usd_value")};
  });
  s.total_usd_estimate = number_or_zero(answer, "total_usd");
  s.can_trade = true_member(answer, "can_trade");
  // " usd " becomes "USD"; a blank text leaves the currency unset.
  if (auto currency = text_member(answer, "currency")) {
    const auto trimmed = trim_ascii(*currency);
    if (!trimmed.empty()) s.currency = upper_ascii(trimmed);
  }
  return s;
}

// Filled by position, so the order here must match the struct's declaration; swapping two text
// members there would still compile.
template <class J>
LiveOrder read_live_order(const J& o) {
  return {text_or(o, "id", ""),
          text_or(o, "symbol", ""),
          text_or(o, "side", "buy"),
          text_or(o, "type", "limit"),
          number_or_zero(o, "qty"),
          number_member(o, "price"),
          number_member(o, "trigger_price"),
          text_or(o, "status", "open"),
          integer_value(member(o, "timestamp_ms"))};
}

template <class J>
LivePosition read_live_position(const J& p, const std::string& exchange) {
  // Sets the first four members by position and the others by name.
  LivePosition out{exchange, text_or(p, "symbol", ""), text_or(p, "side", "buy"), number_or_zero(p, "qty")};
  // The presence of the first member decides, whatever its value.
  out.avg_price = number_or_zero(p, member(p, "avg_price") ? "avg_price" : "open_price");
  out.current_price = number_or_zero(p, "current_price");
  out.pnl = number_or_zero(p, "pnl");
  out.sl = number_or_zero(p, "sl");
  out.tp = number_or_zero(p, "tp");
  // Presence decides here too: a null `opened_at_ms` beside a valid `open_time_ms` gives 0.
  out.opened_at_ms = integer_value(member(p, member(p, "opened_at_ms") ? "opened_at_ms" : "open_time_ms"));
  // A notional of -250.5 is kept as 250.5.
  if (auto notional = number_member(p, "notional"); notional && std::isfinite(*notional) && *notional != 0)
    out.notional = std::fabs(*notional);
  return out;
}

template <class J>
LiveTrade read_live_trade(const J& t) {
  return {text_or(t, "id", ""),         text_or(t, "symbol", ""), text_or(t, "side", "buy"),
          number_or_zero(t, "qty"),     number_or_zero(t, "price"), number_or_zero(t, "fee"),
          text_or(t, "fee_asset", ""), integer_value(member(t, "timestamp_ms")),
          // The dashboard adds up today's realized profit from this list.
          number_member(t, "realized_pnl")};
}

// The members read without a fallback stay unset when missing, and to_json writes them as null.
template <class J>
ActivityItem read_activity_item(const J& a) {
  return {text_or(a, "id", ""),
          text_or(a, "type", ""),
          text_or(a, "asset", ""),
          number_or_zero(a, "amount"),
          number_or_zero(a, "usd_value"),
          text_member(a, "side"),
          text_member(a, "counter_asset"),
          number_member(a, "counter_amount"),
          text_member(a, "status"),
          integer_value(member(a, "timestamp_ms"))};
}

// A further reader template declared in the header and defined here needs its line in this list;
// read_each does not, as its body is in the header.
#define ORBELINE_LIVE_READERS(J)                                                   \
  template std::optional<std::string> text_member(const J&, const char*);          \
  template bool true_member(const J&, const char*);                                \
  template ExchangeAccountSummary read_account_summary(const J&);                  \
  template LiveOrder read_live_order(const J&);                                    \
  template LivePosition read_live_position(const J&, const std::string&);          \
  template LiveTrade read_live_trade(const J&);                                    \
  template ActivityItem read_activity_item(const J&);
ORBELINE_LIVE_READERS(nlohmann::json)
ORBELINE_LIVE_READERS(nlohmann::ordered_json)
#undef ORBELINE_LIVE_READERS

}  // namespace orbeline
