/*
 * Gathers the program's fixed settings into one AppContext and derives from it the JSON
 * configuration given to the page. The security policy is built from the same endpoints that are
 * stored in the context and that page_config later reads, so the two describe the same set of
 * hosts.
 */
#include "context/app_context.hpp"

namespace orbeline {

AppContext build_app_context(const AssetTable& assets, const Endpoints& endpoints) {
  AppContext ctx;
  ctx.endpoints = endpoints;
  ctx.policy = build_policy(endpoints);
  // In these nested braces a list of string-keyed pairs becomes a JSON object, while a list
  // holding one string, as for "schemes" and "endpoints", becomes an array.
  ctx.plugin_settings = {
      {"deep-link", {{"desktop", {{"schemes", {"orbeline"}}}}}},
      {"updater", {{"endpoints", {std::string(kUpdateEndpoint)}}, {"pubkey", std::string(kUpdatePublicKey)}}},
  };
  ctx.assets = assets;
  ctx.permissions = build_permission_table();
  return ctx;
}

nlohmann::json page_config(const AppContext& ctx) {
  const auto& e = ctx.endpoints;
  const auto& h = e.hosts;
  return {
      {"apiBase", e.api_base},
      {"siteBase", e.site_base},
      {"cognitoDomain", e.cognito_domain},
      {"cognitoClientId", e.cognito_client_id},
      {"hosts",
       {{"binanceRest", h.binance_rest},
        {"binanceStream", h.binance_stream},
        {"binanceUsRest", h.binance_us_rest},
        {"binanceUsStream", h.binance_us_stream},
        {"binanceFuturesRest", h.binance_futures_rest},
        {"coinbaseRest", h.coinbase_rest},
        {"coinbaseAdvancedWs", h.coinbase_advanced_ws},
        {"coinbaseExchangeWs", h.coinbase_exchange_ws},
        {"krakenRest", h.kraken_rest},
        {"krakenWs", h.kraken_ws},
        {"okxWeb", h.okx_web},
        {"okxWs", h.okx_ws},
        {"bybitRest", h.bybit_rest},
        {"bybitStream", h.bybit_stream},
        {"quoteService", h.quote_service},
        {"dohResolver", h.doh_resolver}}},
  };
}

}  // namespace orbeline
