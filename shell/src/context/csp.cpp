#include "context/csp.hpp"

#include "lib/page_scripts.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orbeline {
namespace {

// A host moved under a path (a fake of the venues) admits that path and below: a source path
// without its closing slash would match only the one exact path.
std::string host_source(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto path = url.find('/', scheme + 3);
  if (path == std::string::npos || url.ends_with('/')) return url;
  return url + "/";
}

constexpr std::string_view kLoopbackHost = "127.0.0.1";

// `text` as a content-rule pattern that matches it literally.
std::string literal_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^$|()[]{}\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// An http(s) source on 127.0.0.1 as the pattern of the URLs it admits, else nothing.
std::optional<std::string> loopback_source_pattern(const std::string& source) {
  const auto scheme_end = source.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  const std::string_view scheme(source.data(), scheme_end);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const auto host_start = scheme_end + 3;
  const auto host_end = source.find_first_of(":/", host_start);
  if (source.compare(host_start, (host_end == std::string::npos ? source.size() : host_end) - host_start, kLoopbackHost) != 0)
    return std::nullopt;
  if (source.find('*') != std::string::npos) return std::nullopt;  // a wildcard port admits every service
  // An origin admits its whole path; a source with a path admits that path and below.
  const bool has_path = source.find('/', host_start) != std::string::npos;
  return "^" + literal_pattern(source) + (has_path ? "" : "/");
}

}  // namespace

ContentSecurityPolicy build_policy(const Endpoints& e) {
  const auto& h = e.hosts;
  const std::string api = url_origin(e.api_base);
  const std::string web_domain = url_host(e.site_base).empty() ? std::string(kServiceWebDomain) : url_host(e.site_base);
  std::vector<std::string> connect = {
      "'self'",
      "ws://127.0.0.1:*",
      "wss://127.0.0.1:*",
      api,
      websocket_origin(api),
      fmt::format("https://*.{}", kMediaStorageDomain),
      fmt::format("https://*.{}", web_domain),
      fmt::format("wss://*.{}", web_domain),
      host_source(h.binance_rest),
      host_source(h.coinbase_rest),
      host_source(h.kraken_rest),
      host_source(h.quote_service),
      host_source(h.doh_resolver),
      host_source(h.binance_stream),
      host_source(h.binance_us_stream),
      host_source(h.binance_us_rest),
      host_source(h.binance_futures_rest),
      host_source(h.okx_ws),
      host_source(h.okx_web),
      host_source(h.coinbase_advanced_ws),
      host_source(h.coinbase_exchange_ws),
      host_source(h.kraken_ws),
      host_source(h.bybit_stream),
      host_source(h.bybit_rest),
  };
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'", "'wasm-unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"connect-src", std::move(connect)},
      {"img-src", {"'self'", "data:", "https:"}},
      {"font-src", {"'self'", "data:"}},
  };
}

std::string policy_text(const ContentSecurityPolicy& policy) {
  std::string out;
  for (const auto& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      if (s.empty()) continue;  // a malformed endpoint never widens the policy
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string html_policy(const ContentSecurityPolicy& policy, std::span<const std::string> script_hashes,
                        std::span<const std::string> style_nonces, std::span<const std::string> script_nonces) {
  ContentSecurityPolicy p = policy;
  for (auto& d : p) {
    if (d.name == "script-src") {
      for (const auto& n : script_nonces) d.sources.push_back(fmt::format("'nonce-{}'", n));
      d.sources.insert(d.sources.end(), script_hashes.begin(), script_hashes.end());
    } else if (d.name == "style-src") {
      for (const auto& n : style_nonces) d.sources.push_back(fmt::format("'nonce-{}'", n));
    }
  }
  return policy_text(p);
}

std::string loopback_rules(const ContentSecurityPolicy& policy) {
  using nlohmann::json;
  json rules = json::array();
  rules.push_back({{"trigger", {{"url-filter", "^https?://127\\.0\\.0\\.1[:/]"}}}, {"action", {{"type", "block"}}}});
  for (const auto& d : policy) {
    if (d.name != "connect-src") continue;
    for (const auto& source : d.sources)
      if (auto pattern = loopback_source_pattern(source))
        rules.push_back({{"trigger", {{"url-filter", *pattern}}}, {"action", {{"type", "ignore-previous-rules"}}}});
  }
  // The program's own local front end: the loading page polls it and then goes there (it never
  // gets the bridge).
  rules.push_back({{"trigger", {{"url-filter", fmt::format("^http://127\\.0\\.0\\.1:{}/", kLocalFrontEndPort)}}},
                   {"action", {{"type", "ignore-previous-rules"}}}});
  return rules.dump();
}

}  // namespace orbeline
