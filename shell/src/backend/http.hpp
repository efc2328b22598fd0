#pragma once
// One HTTP request through libcurl, with nothing shared between requests: TLS verification on,
// redirects not followed, http and https only, one time limit over the whole exchange.
#include <chrono>
#include <cstdint>
#include <functional>
#include <expected>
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
  // From connecting until the body has been read; 0: kDefaultRequestDeadline (a streamed body is
  // bounded by its stall limit instead).
  std::chrono::milliseconds timeout{0};
};

// No request waits for ever on a peer that stopped answering.
inline constexpr std::chrono::milliseconds kDefaultRequestDeadline{60'000};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string location;  // a redirect's absolute target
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

// A large body: a 2xx answer's body goes to `on_body` as it arrives (false stops the exchange);
// other answers' bodies are kept in the response as usual.
struct HttpStream {
  std::function<bool(std::string_view chunk)> on_body;
  std::chrono::milliseconds stall{0};  // fails when nothing arrives this long (and connecting); 0: none
  std::uint64_t max_bytes = 0;         // an announced larger body is refused before it starts; 0: none
};
std::expected<HttpResponse, HttpError> http_stream(const HttpRequest& request, const HttpStream& stream);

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
