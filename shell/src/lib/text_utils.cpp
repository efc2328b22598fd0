#include "lib/text_utils.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace orbeline {
namespace {

bool ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_subdomain_of(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  // The JSON writer's check is the strict one.
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> share_file_name(std::string_view requested) {
  std::string safe;
  safe.reserve(requested.size());
  for (std::size_t i = 0; i < requested.size();) {
    auto c = static_cast<unsigned char>(requested[i]);
    // One replacement per character, so skip a whole UTF-8 sequence at once.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    len = std::min(len, requested.size() - i);
    safe += (len == 1 && (ascii_alnum(c) || c == '-' || c == '.')) ? static_cast<char>(c) : '_';
    i += len;
  }
  auto trim = [](char ch) { return ch == '_' || ch == '.'; };
  std::size_t b = 0, e = safe.size();
  while (b < e && trim(safe[b])) ++b;
  while (e > b && trim(safe[e - 1])) --e;
  if (b == e || e - b > 120) return std::nullopt;
  return safe.substr(b, e - b);
}

bool is_allowed_media_url(const ParsedUrl& url) {
  if (url.scheme != "https" || url.host.empty() || url.host_is_ip) return false;
  std::string host = ascii_lower(url.host);
  return host == kServiceWebDomain || is_subdomain_of(host, kServiceWebDomain) ||
         is_subdomain_of(host, kMediaCdnDomain) || is_subdomain_of(host, kMediaStorageDomain);
}

}  // namespace orbeline
