#include "context/deployment.hpp"

#include <cstdlib>

#include "backend/http.hpp"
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
  if (host.starts_with('[')) return std::string(host.substr(0, host.find(']') + 1));
  return std::string(host.substr(0, host.find(':')));
}

}  // namespace orbeline
