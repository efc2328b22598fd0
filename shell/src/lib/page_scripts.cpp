/*
 * Builds the HTML and JavaScript texts that the web view runs, as plain strings with no state
 * beyond function statics filled on first use. The error check embeds the whole loading page, so a
 * failed load turns into a page that polls and then navigates by itself. Text going into a script
 * is first dumped as JSON, which makes it a quoted JavaScript literal.
 */
#include "lib/page_scripts.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orbeline {

const std::string& loading_page_html() {
  static const std::string html = fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>Orbeline</title>"
      "<style>@keyframes spin{{to{{transform:rotate(360deg)}}}}</style></head>"
      "<body style=\"margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#0a0a0a\">"
      "<div style=\"width:24px;height:24px;border:3px solid #222;border-top-color:#f5a623;border-radius:50%;"
      "animation:spin .8s linear infinite\"></div>"
      "<script>(function(){{var target='http://127.0.0.1:{0}/';var busy=false;"
      "setInterval(function(){{if(busy)return;busy=true;"
      "fetch(target,{{method:'HEAD',mode:'no-cors',cache:'no-store'}})"
      ".then(function(){{location.replace(target);}},function(){{busy=false;}});}},1000);}})();</script>"
      "</body></html>",
      kLocalFrontEndPort);
  return html;
}

// A quote in app_url reaches the script as \" and cannot end the literal early. dump() throws when
// the address is not valid UTF-8.
std::string failure_page_html(const std::string& app_url) {
  // The button sits in the very centre of the window, the text above it.
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>Orbeline</title></head>"
      "<body style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#0a0a0a;color:#ddd;font-family:sans-serif\">"
      "<p id=\"failed\" style=\"position:absolute;left:0;right:0;top:calc(50% - 72px);text-align:center\">"
      "The page failed several times in a row and was not reloaded again.</p>"
      "<button id=\"reload\" autofocus style=\"padding:8px 20px;font-size:14px\">Reload</button>"
      "<script>document.getElementById('reload').addEventListener('click',function(){{location.replace({0});}});"
      "</script></body></html>",
      nlohmann::json(app_url).dump());
}

const std::string& error_page_check_script() {
  static const std::string script = fmt::format(
      "setTimeout(function(){{"
      "var title=document.title||'';var body=document.body?document.body.innerText||'':'';"
      "if(title.indexOf(\"can't be reached\")>=0||title.indexOf('refused')>=0||"
      "body.indexOf('ERR_CONNECTION_REFUSED')>=0||body.indexOf('can\\u2019t reach this page')>=0){{"
      "document.open();document.write({0});document.close();}}}},100);",
      nlohmann::json(loading_page_html()).dump());
  return script;
}

const std::string& outside_links_script() {
  // The bridge is looked up at each click, so it may appear after this script runs; without it the
  // browser's default stays. a.href is the resolved address: "/x" with target _blank on an http
  // page passes the scheme test too.
  static const std::string script = R"JS((() => {
  const bridge = () => window.__ORBELINE_BRIDGE__;
  const allowed = /^(https?:|mailto:|tel:)/i;
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!a) return;
    const newTab = a.target === '_blank' || e.ctrlKey || e.shiftKey;
    if (!newTab || !allowed.test(a.href) || !bridge()) return;
    e.preventDefault();
    bridge().invoke('plugin:opener|open_url', { url: a.href }).catch((err) => console.error('[opener]', err));
  });
})();
)JS";
  return script;
}

}  // namespace orbeline
