/*
 * Gathers the endpoint settings: environment variables override the defaults held in the Endpoints
 * members, and one further variable can move all the outside hosts under a single base.
 * endpoints_from_env passes that base to public_hosts_under, whose error is logged and leaves the
 * default hosts in place. url_origin and url_host read addresses for this and for the policy,
 * answering empty text instead of failing when an address is not http(s).
 */
#include "context/deployment.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "backend/http.hpp"
#include "lib/run_log.hpp"
#include "lib/text_utils.hpp"

namespace orbeline {
namespace {

// `out` is written only when the variable is set and valid UTF-8, so the caller puts the fallback
// in it beforehand.
void read_var(const char* name, std::string& out) {
  if (const char* v = std::getenv(name); v && is_valid_utf8(v)) out = v;
}

}  // namespace

std::expected<PublicHosts, std::string> public_hosts_under(std::string_view base) {
  if (!url_origin(base).starts_with("http")) return std::unexpected(std::string("not an http(s) address"));
  // Names are appended to the end of the base, so after a ? or # they would land outside the path.
  if (base.find_first_of("?#") != std::string_view::npos) return std::unexpected(std::string("a query or fragment has no place in a base"));
  // Trailing slashes go first, so a base ending in /fake/ gives /fake/binance and not
  // /fake//binance.
  std::string root(base);
  while (root.ends_with('/')) root.pop_back();
  const std::string stream_root = websocket_origin(root);  // the scheme swap keeps the path
  auto at = [&](const char* name) { return root + "/" + name; };
  auto stream = [&](const char* name) { return stream_root + "/" + name; };
  PublicHosts h;
  h.binance_rest = at("binance");
  h.binance_stream = stream("binance");
  h.binance_us_rest = at("binanceus");
  h.binance_us_stream = stream("binanceus");
  h.binance_futures_rest = at("binance-futures");
  h.coinbase_rest = at("coinbase");
  h.coinbase_advanced_ws = stream("coinbase-advanced");
  h.coinbase_exchange_ws = stream("coinbase-exchange");
  h.kraken_rest = at("kraken");
  h.kraken_ws = stream("kraken");
  h.okx_web = at("okx");
  h.okx_ws = stream("okx");
  h.bybit_rest = at("bybit");
  h.bybit_stream = stream("bybit");
  h.quote_service = at("yahoo");
  h.doh_resolver = at("doh");
  return h;
}

Endpoints endpoints_from_env() {
  Endpoints e;
  read_var("VORN_API_BASE", e.api_base);
  read_var("VORN_SITE_BASE", e.site_base);
  read_var("VORN_COGNITO_DOMAIN", e.cognito_domain);
  read_var("VORN_COGNITO_CLIENT_ID", e.cognito_client_id);
  std::string hosts_base;
  read_var("ORBELINE_PUBLIC_HOSTS_BASE", hosts_base);
  if (!hosts_base.empty()) {
    if (auto hosts = public_hosts_under(hosts_base)) {
      e.hosts = *hosts;
    } else {
      // The venues' own hosts stay in use.
      stderr_line(fmt::format("[endpoints] ORBELINE_PUBLIC_HOSTS_BASE ignored: {}", hosts.error()));
    }
  }
  return e;
}

std::string url_origin(std::string_view url) {
  // The same reading as the backend requests' origin check, so the policy names what they reach.
  return http_url_origin(url).value_or(std::string());
}

std::string websocket_origin(std::string_view http_origin) {
  if (http_origin.starts_with("https://")) return "wss://" + std::string(http_origin.substr(8));
  if (http_origin.starts_with("http://")) return "ws://" + std::string(http_origin.substr(7));
  return std::string(http_origin);
}

std::string url_host(std::string_view url) {
  auto origin = url_origin(url);
  auto host = std::string_view(origin);
  if (auto p = host.find("://"); p != std::string_view::npos) host.remove_prefix(p + 3);
  // An IPv6 host keeps its brackets: [::1]:8080 gives [::1], where cutting at the first colon
  // would leave only "[".
  if (host.starts_with('[')) return std::string(host.substr(0, host.find(']') + 1));
  return std::string(host.substr(0, host.find(':')));
}

}  // namespace orbeline
