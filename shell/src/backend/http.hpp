#pragma once
// One HTTP request through libcurl, with nothing shared between requests: TLS verification on,
// redirects not followed, http and https only, one time limit over the whole exchange.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbeline {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent in this order
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};  // from connecting until the body has been read; 0: none
  // When set, the body goes here piece by piece instead of into HttpResponse::body; returning
  // false stops the transfer (a body-stage error).
  std::function<bool(std::string_view piece)> on_body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string redirect_url;  // a redirect's absolute target (not followed); empty otherwise
};

enum class HttpStage {
  build,  // no request was made (the client or the URL is unusable)
  send,   // no answer arrived: name resolution, connection, TLS, the time limit
  body,   // the status arrived, its body did not (the time limit included)
};

struct HttpError {
  HttpStage stage = HttpStage::send;
  bool timed_out = false;
  long status = 0;     // the answer's status when the body failed
  std::string detail;  // the library's text
};

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request);

// "404 Not Found"; "599 <unknown status code>" for a code without a registered phrase.
std::string http_status_text(long status);

// An absolute URL of any scheme in its parts, as libcurl reads it: scheme and host in lower case,
// an IPv6 host with its brackets.
struct UrlParts {
  std::string scheme;
  std::string host;  // empty when the URL has none
  std::string port;  // empty unless the URL names one
  bool host_is_ip = false;
};
std::expected<UrlParts, std::string> parse_url(std::string_view url);

// scheme://host[:port] of an absolute http(s) URL as libcurl reads it (host in lower case, the
// port only when the URL names one), or libcurl's message when it does not parse.
std::expected<std::string, std::string> http_url_origin(std::string_view url);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace orbeline
