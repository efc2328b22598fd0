/*
 * Checks what the shell derives from an Endpoints value and from its own tables: the content
 * policy, the loopback rules, the venue hosts handed to the page, the served HTML, the context
 * values and the plugin permissions. Policy tests go from Endpoints through build_policy and then
 * compare the text of policy_text, the JSON of loopback_rules or the pages of serve_asset.
 * public_hosts_under moves the venue hosts below one base, and the policy and rules built
 * afterwards must follow them. Default Endpoints hold the release addresses. Each test builds its
 * own inputs, so none depends on another having run.
 */
#include "context/app_context.hpp"

#include "support/asset_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

using namespace orbeline;

namespace {

// Cuts s at every sep and keeps empty pieces: "a; b" with "; " gives "a" and "b", and a text
// without sep comes back as one piece. sep must not be empty, because start would then stop
// advancing and the loop would not end.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t start = 0, pos;
  while ((pos = s.find(sep, start)) != std::string::npos) {
    out.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

}  // namespace

TEST(Policy, SixDirectivesAndConnectSourcesInOrder) {
  auto text = policy_text(build_policy(Endpoints{}));
  auto directives = split(text, "; ");
  // An ASSERT, since the lines below index up to directives[5] and must not run on a shorter list.
  ASSERT_EQ(directives.size(), 6u);
  EXPECT_EQ(directives[0], "default-src 'self'");
  EXPECT_EQ(directives[1], "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'");
  EXPECT_EQ(directives[2], "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(directives[4], "img-src 'self' data: https:");
  EXPECT_EQ(directives[5], "font-src 'self' data:");
  auto connect = split(directives[3], " ");
  ASSERT_EQ(connect.size(), 25u);  // the name, 'self' and 23 sources
  std::vector<std::string> expected = {
      "connect-src", "'self'", "ws://127.0.0.1:*", "wss://127.0.0.1:*", "https://api.orbeline.app",
      "wss://api.orbeline.app", "https://*.amazonaws.com", "https://*.orbeline.app", "wss://*.orbeline.app",
      "https://api.binance.com", "https://api.coinbase.com", "https://api.kraken.com",
      "https://query1.finance.yahoo.com", "https://1.1.1.1", "wss://stream.binance.com:9443",
      "wss://stream.binance.us:9443", "https://api.binance.us", "https://fapi.binance.com", "wss://ws.okx.com:8443", "https://www.okx.com",
      "wss://advanced-trade-ws.coinbase.com", "wss://ws-feed.exchange.coinbase.com", "wss://ws.kraken.com",
      "wss://stream.bybit.com", "https://api.bybit.com"};
  EXPECT_EQ(connect, expected);
  // Names such as 'self' hold no "//" and are passed over. For the others the search starts two
  // characters after the "//" is found, at the host, so only a slash behind the host counts as a
  // path.
  for (auto& src : connect)  // no source has a path
    if (auto scheme = src.find("//"); scheme != std::string::npos) EXPECT_EQ(src.find('/', scheme + 2), std::string::npos) << src;
}

TEST(Policy, ALoopbackBackendKeepsAStrictWorkingPolicy) {
  Endpoints e;
  e.api_base = "http://127.0.0.1:43123/";
  e.site_base = "http://localhost:5999";
  auto text = policy_text(build_policy(e));
  // The spaces around the searched text pin whole sources, so a longer port or an appended path
  // would not match.
  EXPECT_NE(text.find(" http://127.0.0.1:43123 ws://127.0.0.1:43123 "), std::string::npos) << text;
  EXPECT_NE(text.find(" https://*.localhost wss://*.localhost "), std::string::npos) << text;
  EXPECT_EQ(text.find("43123/"), std::string::npos);
  // A base with no origin adds nothing rather than something broader.
  e.api_base = "not a url";
  auto broken = policy_text(build_policy(e));
  EXPECT_EQ(broken.find("not a url"), std::string::npos);
  // Two spaces in a row would mean that an empty source had been joined into the list.
  EXPECT_EQ(broken.find("  "), std::string::npos);
}

TEST(PublicHosts, MovedUnderOneBaseWithTheirNames) {
  auto hosts = public_hosts_under("http://127.0.0.1:4100/");
  ASSERT_TRUE(hosts.has_value()) << hosts.error();
  Endpoints e;
  e.hosts = *hosts;
  // The hosts are read back through page_config, so the keys checked are the ones the page sees.
  // auto makes a copy here, which outlives the temporary config it is taken from.
  const auto config = page_config(build_app_context(AssetTable{}, e))["hosts"];
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"binanceRest", "http://127.0.0.1:4100/binance"},          {"binanceStream", "ws://127.0.0.1:4100/binance"},
      {"binanceUsRest", "http://127.0.0.1:4100/binanceus"},      {"binanceUsStream", "ws://127.0.0.1:4100/binanceus"},
      {"binanceFuturesRest", "http://127.0.0.1:4100/binance-futures"},
      {"coinbaseRest", "http://127.0.0.1:4100/coinbase"},        {"coinbaseAdvancedWs", "ws://127.0.0.1:4100/coinbase-advanced"},
      {"coinbaseExchangeWs", "ws://127.0.0.1:4100/coinbase-exchange"}, {"krakenRest", "http://127.0.0.1:4100/kraken"},
      {"krakenWs", "ws://127.0.0.1:4100/kraken"},                {"okxWeb", "http://127.0.0.1:4100/okx"},
      {"okxWs", "ws://127.0.0.1:4100/okx"},                      {"bybitRest", "http://127.0.0.1:4100/bybit"},
      {"bybitStream", "ws://127.0.0.1:4100/bybit"},              {"quoteService", "http://127.0.0.1:4100/yahoo"},
      {"dohResolver", "http://127.0.0.1:4100/doh"}};
  for (const auto& [key, url] : expected) EXPECT_EQ(config[key], url) << key;
  // The base's scheme picks the stream scheme, https giving wss and http giving ws, and a path in
  // the base stays in front of the venue name.
  EXPECT_EQ(public_hosts_under("https://fake.test/venues")->okx_ws, "wss://fake.test/venues/okx");

  // The policy admits each moved host and what lies below it, nothing beside it.
  const auto text = policy_text(build_policy(e));
  // The closing slash matters: in a content policy a source path ending in a slash covers
  // everything below it, while one without it matches that exact path only. It also keeps
  // /binance/ apart from /binance-futures/.
  for (const char* source : {" ws://127.0.0.1:4100/binance/ ", " http://127.0.0.1:4100/yahoo/ ", " http://127.0.0.1:4100/binance-futures/ ", " ws://127.0.0.1:4100/coinbase-advanced/ "})
    EXPECT_NE(text.find(source), std::string::npos) << source << " in " << text;
  // The bare origin as a source would open every path on that port and make the per-venue paths
  // pointless.
  EXPECT_EQ(text.find(" http://127.0.0.1:4100 "), std::string::npos);
}

TEST(PublicHosts, ABaseThatIsNotAPlainAddressIsRefused) {
  // Covers a missing address, a scheme other than http or https, text that is no URL, and
  // addresses carrying a query or a fragment, behind which a venue name could not be appended as a
  // path.
  for (const char* base : {"", "ftp://x/", "not a url", "http://127.0.0.1:1/?a=b", "http://h/#x"})
    EXPECT_FALSE(public_hosts_under(base).has_value()) << base;
}

// Whether WebKit's content rules let a load of `url` through: the last matching rule decides, a
// block is undone by a later "ignore-previous-rules".
bool rules_admit(const nlohmann::json& rules, const std::string& url) {
  // A URL that no rule matches is loaded, so the starting answer is true.
  bool admitted = true;
  // There is no early exit, because a later match has to overwrite an earlier one. The search is
  // unanchored and ignores case, as WebKit's url-filter does by default, so a filter has to carry
  // its own anchors.
  for (const auto& rule : rules)
    if (std::regex_search(url, std::regex(rule["trigger"]["url-filter"].get<std::string>(), std::regex::icase)))
      admitted = rule["action"]["type"] != "block";
  return admitted;
}

TEST(Policy, LoopbackRulesAdmitOnlyTheConfiguredHttpEndpoints) {
  Endpoints e;
  e.api_base = "http://127.0.0.1:43123/";
  e.hosts = *public_hosts_under("http://127.0.0.1:4100/");
  const auto moved = nlohmann::json::parse(loopback_rules(build_policy(e)));
  const auto released = nlohmann::json::parse(loopback_rules(build_policy(Endpoints{})));
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      // url, admitted with the endpoints moved to loopback, admitted with the release endpoints
      {"http://127.0.0.1:43123/state/kill-switch", true, false},
      {"http://127.0.0.1:4100/kraken/0/public/Ticker", true, false},
      {"http://127.0.0.1:4100/doh/dns-query?name=x", true, false},
      {"http://127.0.0.1:4100/", false, false},
      {"http://127.0.0.1:4100/krakenx/", false, false},
      {"http://127.0.0.1:431234/", false, false},
      {"https://127.0.0.1:43123/state", false, false},
      {"http://127.0.0.1:5000/admin", false, false},
      {"https://127.0.0.1/", false, false},
      {"http://127.0.0.1/", false, false},
      {"http://127.0.0.1:5420/", true, true},  // the local front end
      {"http://127.0.0.1:54200/", false, false},
      {"ws://127.0.0.1:5000/agent", true, true},
      {"ws://127.0.0.1:4100/kraken", true, true},
      {"https://api.orbeline.app/state", true, true},
      {"orbeline-app://localhost/index.html", true, true},
  };
  for (const auto& [url, with_moved, with_release] : cases) {
    EXPECT_EQ(rules_admit(moved, url), with_moved) << url;
    EXPECT_EQ(rules_admit(released, url), with_release) << url;
  }
}

TEST(Policy, HtmlResponsesCarryHashesAndAFreshNoncePerResponse) {
  // A page with a head script, an inline style and a body script; a module with CRLF line ends.
  orbeline::testing::AssetFixture fixture({
      {"/index.html",
       "<!doctype html><html><head><script>\n    document.documentElement.dataset.theme = \"dark\";\n  </script>"
       "<style>body{margin:0}</style><script type=\"module\" src=\"/assets/index-x.js\"></script></head>"
       "<body><div id=\"root\"></div><script>window.splash = 1;</script></body></html>"},
      {"/assets/index-x.js", "export const a = 1;\r\nexport const b = 2;\r\n"},
      {"/logo.png", "PNG"},
  });
  auto policy = build_policy(Endpoints{});
  // Both page requests go through this one object, so a nonce written into the kept page would
  // show up as a repeated nonce or a lost placeholder.
  UnpackedAssets assets(fixture.table());
  auto first = serve_asset(assets, policy, "/");
  auto second = serve_asset(assets, policy, "/index.html");
  ASSERT_TRUE(first && second);
  // The group takes the base64 alphabet and captures the bare nonce, without the quotes and the
  // prefix, for comparison with the attribute in the page.
  std::regex nonce_re("'nonce-([A-Za-z0-9+/=]+)'");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_search(first->policy, m1, nonce_re)) << first->policy;
  ASSERT_TRUE(std::regex_search(second->policy, m2, nonce_re));
  EXPECT_NE(m1[1].str(), m2[1].str());
  // The page carries the nonce its own policy names, and no placeholder.
  EXPECT_NE(first->bytes().find("<style nonce=\"" + m1[1].str() + "\">"), std::string::npos) << first->bytes();
  EXPECT_EQ(first->bytes().find(ORBELINE_STYLE_NONCE_PLACEHOLDER), std::string::npos);
  // The kept page still holds its placeholder for the next response.
  EXPECT_NE(lookup_asset(assets, "/")->bytes().find(ORBELINE_STYLE_NONCE_PLACEHOLDER), std::string::npos);

  auto directives = split(first->policy, "; ");
  // The order is fixed too: the module's hash comes first, then the inline scripts as they stand
  // in the page. Browsers ignore 'unsafe-inline' in a directive that holds a hash or a nonce, so
  // changing one byte of an inline script without its hash stops it from running.
  EXPECT_EQ(directives[1],
            "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval' "
            "'sha256-+/vPFSKA9EkyTetR9gdo2NqGpHhxWikp6ipd4xasw7M=' "   // the module, CRLF read as LF
            "'sha256-ptyyn29IcPBtk6fCmFN5ItAl/aVkZVUezow9DRmcAUM=' "   // head script, exact text
            "'sha256-KR4ey+OpyYFEfZeYJlXZ8hAlEA8Cy4Ys8LQLm+cfUXI='");  // body script
  EXPECT_EQ(directives[2], "style-src 'self' 'unsafe-inline' 'nonce-" + m1[1].str() + "'");

  auto other = serve_asset(assets, policy, "/assets/index-x.js");
  ASSERT_TRUE(other);
  // A script response carries no policy; the one sent with the page governs it.
  EXPECT_TRUE(other->policy.empty());
  EXPECT_EQ(other->mime, "text/javascript");
}

TEST(Context, FixedValues) {
  auto ctx = build_app_context(build_asset_table(), Endpoints{});
  EXPECT_EQ(ctx.identifier, "com.kestrova.orbeline");
  EXPECT_EQ(ctx.product_name, "Orbeline");
  EXPECT_EQ(ctx.version, "2.3.68");
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.width, 1440);
  EXPECT_EQ(ctx.window.height, 900);
  EXPECT_EQ(ctx.window.min_width, 1100);
  EXPECT_EQ(ctx.window.min_height, 700);
  EXPECT_FALSE(ctx.window.decorations);
  // Only the length is compared here and for the public key, so a changed text of equal length
  // would pass.
  EXPECT_EQ(ctx.product.description.size(), 47u);
  EXPECT_EQ(ctx.plugin_settings["deep-link"]["desktop"]["schemes"], nlohmann::json::array({"orbeline"}));
  auto pubkey = ctx.plugin_settings["updater"]["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_TRUE(ctx.plugin_settings["updater"]["endpoints"][0].get<std::string>().ends_with("/latest.json"));
}

TEST(Permissions, Admission) {
  // Admission needs three things at once: a granted key, the exact window label and a local page.
  // "Main" fails on case alone, and minimize, granted to "main", fails for a remote page.
  auto table = build_permission_table();
  struct Case {
    const char* key;
    const char* label;
    bool local;
    bool admitted;
  } cases[] = {
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|toggle_maximize", "main", true, true},
      {"plugin:window|close", "main", true, true},
      {"plugin:window|is_maximized", "main", true, true},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|hide", "main", true, false},
      {"plugin:window|start_resize_dragging", "main", true, false},
      {"plugin:process|restart", "main", true, true},
      {"plugin:process|exit", "main", true, false},
      {"plugin:clipboard-manager|write_text", "main", true, true},
      {"plugin:clipboard-manager|read_image", "main", true, false},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:app|version", "main", true, true},
      {"plugin:image|from_path", "main", true, false},
      {"plugin:webview|internal_toggle_devtools", "main", true, false},
      {"plugin:window|minimize", "other", true, false},
      {"plugin:window|minimize", "Main", true, false},
      {"plugin:window|minimize", "main", false, false},  // a remote page
      {"plugin:app|version", "main", false, false},
      {"trading_config", "main", true, false},  // application commands never reach the table
  };
  for (auto& c : cases) EXPECT_EQ(admit_plugin_command(table, c.key, c.label, c.local), c.admitted) << c.key << " " << c.label;

  // Counts grants rather than keys: 120 keys with one entry and three with two make 126.
  std::size_t entries = 0;
  for (auto& [key, list] : table.allowed) entries += list.size();
  // 125 keys less the two refused as unsafe; three keys are granted twice.
  EXPECT_EQ(table.allowed.size(), 123u);
  EXPECT_EQ(entries, 126u);
}

TEST(Permissions, OpenerScope) {
  auto table = build_permission_table();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://orbeline.app/help", true}, {"http://example.com", true},   {"mailto:desk@orbeline.app", true},
      {"tel:+4412345", true},              {"HTTPS://Example.com", true},  {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},      {"orbeline://auth", false},     {"ftp://host/x", false},
      {"", false},                          {"httpsx://host", false},
  };
  for (auto& c : cases) EXPECT_EQ(opener_url_allowed(table, c.url), c.allowed) << c.url;
}
