/*
 * Fetches a day of hourly candles from one of two exchanges and reduces their differing answers to
 * one Candle form. The path runs from market_candles through fetch_direct_candles, which builds
 * the address, sends a GET, checks the status and hands the body to read_candles_answer. That
 * parses the JSON and passes it to the reader for the exchange. Problems with the request, status
 * or JSON syntax come back as error text, while rows or whole documents of an unexpected shape
 * yield fewer candles or none. The shared state is the atomic time limit override and the hosts,
 * which are read once.
 */
#include "market/candles.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "backend/http.hpp"
#include "exchanges/symbols.hpp"
#include "lib/strict_json.hpp"
#include "lib/text_utils.hpp"

namespace orbeline {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDaySeconds = 86400;

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kKrakenAliases{{
    {"XBTUSD", "XXBTZUSD"},
    {"ETHUSD", "XETHZUSD"},
    {"LTCUSD", "XLTCZUSD"},
    {"XRPUSD", "XXRPZUSD"},
    {"DOGEUSD", "XDGUSD"},
}};

// Zero means no override; it is atomic because requests may read it on one thread while another
// sets it.
std::atomic<std::int64_t> g_limit_override_ms{0};

std::chrono::milliseconds request_limit() {
  const auto ms = g_limit_override_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kDirectCandlesLimit);
}

std::uint64_t unix_now_s() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// A decimal number written as JSON text ("64000.5", "+1", "1e3"); nothing else, nothing infinite.
std::optional<double> decimal_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  const bool plus = text.starts_with('+');
  // from_chars does not accept a leading plus, so it is removed here; the test below then keeps
  // "+-1" from passing as -1.
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.starts_with('-'))) return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed, so "12abc" fails. from_chars also reads "inf" and "nan",
  // which is why isfinite is needed, and "1e999" fails through `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

// Decimal digits, optionally led by "+", that fit 64 bits unsigned.
std::optional<std::uint64_t> unsigned_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  // One plus has been removed at most, so "++5" fails on the second. A value such as
  // 18446744073709551616 passes this test and is refused by from_chars as out of range.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<Candle> kraken_row(const json& row) {
  // The first five columns are time, open, high, low and close; further columns are ignored. The
  // time must be a JSON number and the prices strings.
  if (!row.is_array() || row.size() < 5) return std::nullopt;
  if (!row[0].is_number_unsigned()) return std::nullopt;  // nlohmann reads a non-negative integer as unsigned
  auto open = decimal_text(row[1]), high = decimal_text(row[2]), low = decimal_text(row[3]), close = decimal_text(row[4]);
  if (!open || !high || !low || !close) return std::nullopt;
  return Candle{row[0].get<std::uint64_t>(), *open, *high, *low, *close};
}

std::optional<Candle> coinbase_row(const json& row) {
  if (!row.is_object()) return std::nullopt;
  auto member = [&](const char* name) -> const json& {
    // A missing member reads as this null, which the text readers refuse like any other
    // non-string. It is static because the lambda returns a reference that must outlive the call.
    static const json none;
    auto it = row.find(name);
    return it == row.end() ? none : *it;
  };
  auto start = unsigned_text(member("start"));
  auto open = decimal_text(member("open")), high = decimal_text(member("high")), low = decimal_text(member("low")),
       close = decimal_text(member("close"));
  if (!start || !open || !high || !low || !close) return std::nullopt;
  return Candle{*start, *open, *high, *low, *close};
}

// A path segment that is only dots would be read as a step up or in place: its dots are encoded too.
std::string path_segment(std::string_view text) {
  if (!text.empty() && text.find_first_not_of('.') == std::string_view::npos) {
    std::string out;
    // percent_encode keeps dots as they are, so ".." has to be written as "%2E%2E" here.
    for (std::size_t i = 0; i < text.size(); ++i) out += "%2E";
    return out;
  }
  return percent_encode(text);
}

// Words the failure by the stage the request reached. The client's own detail is quoted for a
// request that could not be built; send and body failures name the URL and, where it applies, the
// timeout.
std::string client_failure(const HttpError& e, std::string_view url) {
  switch (e.stage) {
    case HttpStage::build: return fmt::format("builder error for url ({}): {}", url, e.detail);
    case HttpStage::send:
      if (e.timed_out) return fmt::format("error sending request for url ({}): operation timed out", url);
      return fmt::format("error sending request for url ({})", url);
    case HttpStage::body:
      if (e.timed_out) return fmt::format("error reading response body for url ({}): operation timed out", url);
      return fmt::format("error reading response body for url ({})", url);
  }
  return std::string(e.detail);
}

}  // namespace

std::string kraken_pair(std::string_view symbol) {
  // Normalising comes first because the alias table is keyed by the normalised form: "BTC/USD"
  // becomes "XBTUSD" and then "XXBTZUSD". A pair outside the table is returned as normalised.
  std::string pair = normalize_exchange_symbol(symbol, "kraken");
  for (const auto& [from, to] : kKrakenAliases)
    if (pair == from) return std::string(to);
  return pair;
}

std::string coinbase_product(std::string_view symbol) { return normalize_exchange_symbol(symbol, "coinbase"); }

std::vector<Candle> kraken_candles(const json& answer) {
  std::vector<Candle> out;
  if (!answer.is_object()) return out;
  auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return out;
  // Kraken keys the rows by its own name for the pair, which need not be the one asked for.
  // nlohmann::json keeps object members in byte order.
  const json* rows = nullptr;
  for (const auto& [name, value] : result->items()) {
    // "last" sits beside the rows in the same object and is not a list of candles, so it must not
    // be taken for the pair's member.
    if (name == "last") continue;
    rows = &value;
    break;
  }
  // If the member chosen is not an array the result is empty; the members after it are not tried.
  if (!rows || !rows->is_array()) return out;
  out.reserve(rows->size());
  for (const auto& row : *rows)
    if (auto c = kraken_row(row)) out.push_back(*c);
  return out;
}

std::vector<Candle> coinbase_candles(const json& answer) {
  std::vector<Candle> out;
  if (!answer.is_object()) return out;
  auto candles = answer.find("candles");
  if (candles == answer.end() || !candles->is_array()) return out;
  out.reserve(candles->size());
  for (const auto& row : *candles)
    if (auto c = coinbase_row(row)) out.push_back(*c);
  // Sorted by time because callers are promised the oldest first; being stable, the sort leaves
  // rows with the same time in the order they were sent.
  std::stable_sort(out.begin(), out.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  return out;
}

// The start is one day before `now_s`: 1700000000 gives 1699913600. Kraken's address carries just
// the start, Coinbase's both ends. The name must match exactly, so "Kraken" is an unsupported
// exchange.
std::expected<std::string, std::string> direct_candles_url(const PublicHosts& hosts, std::string_view symbol,
                                                           std::string_view exchange, std::uint64_t now_s) {
  // A clock near 1970 asks from the epoch rather than wrapping around.
  const std::uint64_t since = now_s > kDaySeconds ? now_s - kDaySeconds : 0;
  if (exchange == "kraken")
    return fmt::format("{}/0/public/OHLC?pair={}&interval=60&since={}", hosts.kraken_rest,
                       percent_encode(kraken_pair(symbol)), since);
  if (exchange == "coinbase")
    return fmt::format("{}/api/v3/brokerage/market/products/{}/candles?start={}&end={}&granularity=ONE_HOUR",
                       hosts.coinbase_rest, path_segment(coinbase_product(symbol)), since, now_s);
  return std::unexpected(fmt::format("unsupported exchange for direct candles: {}", exchange));
}

std::expected<std::vector<Candle>, std::string> fetch_direct_candles(const PublicHosts& hosts, std::string_view symbol,
                                                                     std::string_view exchange) {
  auto url = direct_candles_url(hosts, symbol, exchange, unix_now_s());
  // An unsupported exchange stops here, before any request is sent.
  if (!url) return std::unexpected(url.error());
  HttpRequest request{"GET", *url, {"Accept: application/json"}, std::nullopt, request_limit()};
  auto answer = http_send(request);
  if (!answer) {
    const HttpError& e = answer.error();
    // A failed status whose body went missing still reports the status.
    if (e.stage != HttpStage::body || (e.status >= 200 && e.status <= 299)) return std::unexpected(client_failure(e, *url));
    // `e` refers to the error held inside `answer`, so its status is copied into the new response
    // first; after this assignment `e` must not be used.
    answer = HttpResponse{e.status, ""};
  }
  // Checked before the body is parsed, so an error page is reported by its status and not as a
  // decoding failure.
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("{} HTTP {}", exchange, http_status_text(answer->status)));
  return read_candles_answer(exchange, answer->body);
}

std::expected<std::vector<Candle>, std::string> read_candles_answer(std::string_view exchange, std::string_view body) {
  auto doc = parse_outside_json(body);
  if (!doc) return std::unexpected(fmt::format("error decoding response body: {}", doc.error()));
  // Any name other than "kraken" is read as Coinbase's form. fetch_direct_candles gets here with
  // one of the two names, as the address builder has refused the rest; another caller must make
  // sure of that itself. Valid JSON of the wrong shape gives an empty list, not an error.
  return exchange == "kraken" ? kraken_candles(*doc) : coinbase_candles(*doc);
}

std::expected<std::vector<Candle>, std::string> market_candles(std::string symbol, std::string exchange) {
  // Initialised on the first call, and the language makes that safe when several threads arrive
  // together; later changes to the environment have no effect here.
  static const PublicHosts hosts = endpoints_from_env().hosts;  // read once, as the page's are
  return fetch_direct_candles(hosts, symbol, exchange);
}

void override_direct_candles_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  // nullopt stores 0, which request_limit reads as a return to kDirectCandlesLimit; a zero or
  // negative limit has the same effect.
  g_limit_override_ms.store(limit ? limit->count() : 0);
}

}  // namespace orbeline
