#include "context/csp.hpp"

#include <fmt/format.h>

namespace orbeline {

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
      h.binance_rest,
      h.coinbase_rest,
      h.kraken_rest,
      h.quote_service,
      h.doh_resolver,
      h.binance_stream,
      h.binance_us_stream,
      h.binance_us_rest,
      h.okx_ws,
      h.okx_web,
      h.coinbase_advanced_ws,
      h.coinbase_exchange_ws,
      h.kraken_ws,
      h.bybit_stream,
      h.bybit_rest,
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

}  // namespace orbeline
