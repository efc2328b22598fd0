#include "context/deployment.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "lib/text_utils.hpp"

namespace orbeline {
namespace {

void read_var(const char* name, std::string& out) {
  if (const char* v = std::getenv(name); v && is_valid_utf8(v)) out = v;
}

}  // namespace

Endpoints endpoints_from_env() {
  Endpoints e;
  read_var("VORN_API_BASE", e.api_base);
  read_var("VORN_SITE_BASE", e.site_base);
  read_var("VORN_COGNITO_DOMAIN", e.cognito_domain);
  read_var("VORN_COGNITO_CLIENT_ID", e.cognito_client_id);
  return e;
}

std::string url_origin(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  auto rest = url.substr(scheme_end + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  std::string out(url.substr(0, scheme_end));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  out += "://";
  for (char c : authority) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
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
  if (host.starts_with('[')) return std::string(host.substr(0, host.find(']') + 1));
  return std::string(host.substr(0, host.find(':')));
}

}  // namespace orbeline
