#pragma once
// Every deployment value in one place: the service's hosts, the outside venues' public hosts, the
// update endpoint. Backend endpoints can be moved by environment variables (a loopback fake, a
// staging backend); the policy and the page's configuration are built from the same values.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orbeline {

inline constexpr std::string_view kDefaultApiBase = "https://api.orbeline.app";
inline constexpr std::string_view kDefaultSiteBase = "https://orbeline.app";
inline constexpr std::string_view kDefaultCognitoDomain = "https://auth.orbeline.app";
inline constexpr std::string_view kDefaultCognitoClientId = "ct4bylngdknn074rtjlwe5es91";

// Domains, without scheme.
inline constexpr std::string_view kServiceWebDomain = "orbeline.app";
inline constexpr std::string_view kMediaCdnDomain = "cloudfront.net";
inline constexpr std::string_view kMediaStorageDomain = "amazonaws.com";

inline constexpr std::string_view kUpdateEndpoint = "https://download.orbeline.app/latest.json";
// A minisign public key in its two-line text form, base64-encoded.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDgyREJBQzZBRTQ4OTlCNjgKUldSb200bmthcXpiZ3BvNlFQQW15SkdXMFV5THMzUklSSlFnWkh5R2ZQbWhKc2pMV1lLMXpxQWUK";

// The outside world's public endpoints the page talks to directly.
struct PublicHosts {
  std::string binance_rest = "https://api.binance.com";
  std::string binance_stream = "wss://stream.binance.com:9443";
  std::string binance_us_rest = "https://api.binance.us";
  std::string binance_us_stream = "wss://stream.binance.us:9443";
  std::string binance_futures_rest = "https://fapi.binance.com";  // USD-M futures klines
  std::string coinbase_rest = "https://api.coinbase.com";  // public market products
  std::string coinbase_advanced_ws = "wss://advanced-trade-ws.coinbase.com";
  std::string coinbase_exchange_ws = "wss://ws-feed.exchange.coinbase.com";
  std::string kraken_rest = "https://api.kraken.com";
  std::string kraken_ws = "wss://ws.kraken.com";
  std::string okx_web = "https://www.okx.com";
  std::string okx_ws = "wss://ws.okx.com:8443";
  std::string bybit_rest = "https://api.bybit.com";
  std::string bybit_stream = "wss://stream.bybit.com";
  std::string quote_service = "https://query1.finance.yahoo.com";
  std::string doh_resolver = "https://1.1.1.1";
};

struct Endpoints {
  std::string api_base{kDefaultApiBase};
  std::string site_base{kDefaultSiteBase};
  std::string cognito_domain{kDefaultCognitoDomain};
  std::string cognito_client_id{kDefaultCognitoClientId};
  PublicHosts hosts;
};

// The endpoints as the environment sets them now (VORN_API_BASE, VORN_SITE_BASE,
// VORN_COGNITO_DOMAIN, VORN_COGNITO_CLIENT_ID, ORBELINE_PUBLIC_HOSTS_BASE); unset or non-UTF-8
// values give the defaults.
Endpoints endpoints_from_env();

// Every public host moved under one base (a loopback fake of the venues): each becomes
// `{base}/{name}`, streams with ws/wss, the name being the venue's (binance, binanceus, binance-futures, coinbase,
// coinbase-advanced, coinbase-exchange, kraken, okx, bybit, yahoo, doh). The error names what is
// wrong with a base that is not a plain http(s) address.
std::expected<PublicHosts, std::string> public_hosts_under(std::string_view base);

// scheme://host[:port] of an absolute http(s) URL; empty for anything else.
std::string url_origin(std::string_view url);
// The WebSocket origin that belongs to an HTTP(S) origin.
std::string websocket_origin(std::string_view http_origin);
// Host of an absolute URL, lower case.
std::string url_host(std::string_view url);

}  // namespace orbeline
