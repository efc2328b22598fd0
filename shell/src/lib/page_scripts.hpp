#pragma once
// Fixed documents and scripts the shell puts into the web view.
#include <string>

namespace orbeline {

inline constexpr int kLocalFrontEndPort = 5420;

// The loading page: a spinner that polls the local front end's address and switches to it once it
// answers. It holds no backtick and no "${", so it can sit in a template literal.
const std::string& loading_page_html();

// Shown when the page kept failing and the shell stopped reloading it: no bridge, a short text and
// a Reload button that goes back to `app_url`.
std::string failure_page_html(const std::string& app_url);

// Run after every finished load: 100 ms later, an error page of an unreachable address is replaced
// by the loading page; any other page is left alone.
const std::string& error_page_check_script();

// Our page only: a click on an outside link that would open a new tab goes to the system opener.
const std::string& outside_links_script();

}  // namespace orbeline
