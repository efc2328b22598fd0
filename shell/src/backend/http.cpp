/*
 * Runs single HTTP requests on libcurl and holds the URL and text helpers around them. http_send
 * and http_stream both end in perform, which makes a new easy handle, sets its options and turns
 * the outcome into a response or an error with a stage; a stream pointer selects between keeping
 * the body and handing it on in chunks. http_url_origin builds on parse_url. The one state kept
 * between calls is the flag for libcurl's global setup.
 */
#include "backend/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orbeline {
namespace {

// libcurl's global setup has to be done before other use of the library; call_once makes
// concurrent first callers wait until it has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl takes a return value other than the number of bytes offered as a failed write, so the
// full count is returned.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct StreamTarget {
  CURL* easy;
  const HttpStream* stream;
  std::string* other_body;
};

std::size_t stream_body(char* data, std::size_t size, std::size_t count, void* out) {
  auto* target = static_cast<StreamTarget*>(out);
  long status = 0;
  // Headers precede the body, so the status is known at each chunk; an error answer goes to
  // other_body and on_body does not see it.
  curl_easy_getinfo(target->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return append_body(data, size, count, target->other_body);
  // Returning 0 makes libcurl stop with a write error, which perform reports as HttpStage::body
  // because the status is already in.
  return target->stream->on_body(std::string_view(data, size * count)) ? size * count : 0;
}

// The registry's phrases (IANA HTTP Status Code Registry).
constexpr std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::expected<HttpResponse, HttpError> perform(const HttpRequest& request, const HttpStream* stream) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(HttpError{HttpStage::build, false, 0, "could not create an HTTP client"});
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& line : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return std::unexpected(HttpError{HttpStage::build, false, 0, "out of memory for request headers"});
    (void)headers.release();
    // curl_slist_append returns the head, which after the first line is the pointer the unique_ptr
    // already holds. Without the release, reset would free the list it is about to own.
    headers.reset(next);
  }
  // A body over 1 KiB would otherwise wait for "100 Continue" first.
  if (request.body) {
    // A header name with nothing after the colon removes libcurl's own header. If this append
    // fails the request still goes out, only with the wait.
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  }

  HttpResponse response;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name resolution
  // An explicit timeout wins. Otherwise a stream gets 0, which libcurl reads as no overall limit,
  // so a long download is not cut off, and a plain request gets 60 seconds.
  const auto deadline = request.timeout.count() > 0 ? request.timeout
                        : stream                     ? std::chrono::milliseconds(0)
                                                     : kDefaultRequestDeadline;
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  StreamTarget target{h, stream, &response.body};
  if (stream) {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &target);
    if (stream->stall.count() > 0) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(stream->stall.count()));
      // Less than one byte per second for the stall time aborts the transfer. libcurl counts that
      // time in whole seconds, so it is rounded up: 1500 ms becomes 2 s and 200 ms becomes 1 s,
      // not 0, which would switch the check off.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                       std::max(1L, static_cast<long>((stream->stall.count() + 999) / 1000)));
    }
    if (stream->max_bytes > 0)
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(stream->max_bytes));
  } else {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  }
  if (request.body) {
    // The explicit size lets the body contain NUL bytes. libcurl does not copy the data, so
    // request.body must stay unchanged until the transfer is over.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  }
  // Setting POSTFIELDS has already made the request a POST, so a POST with a body needs nothing
  // more. A GET is switched back and sends no body; other methods, and a POST without a body,
  // replace just the method word.
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST" || !request.body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  // Read even after a failure: the status stays 0 when no answer came, and that separates the send
  // stage from the body stage.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (rc != CURLE_OK) {
    HttpError error;
    error.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    error.detail = error_text[0] ? error_text : curl_easy_strerror(rc);
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_OUT_OF_MEMORY) {
      error.stage = HttpStage::build;
    } else if (response.status != 0) {
      // A time limit hit after the headers of a 200 gives this stage with status 200 and timed_out
      // set; one hit while connecting leaves the default, send.
      error.stage = HttpStage::body;
      error.status = response.status;
    }
    return std::unexpected(std::move(error));
  }
  // libcurl resolves a relative Location against the request's URL. The string belongs to the
  // handle, so it is copied.
  if (char* location = nullptr; curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    response.location = location;
  return response;
}

}  // namespace

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request) { return perform(request, nullptr); }

std::expected<HttpResponse, HttpError> http_stream(const HttpRequest& request, const HttpStream& stream) {
  return perform(request, &stream);
}

std::string http_status_text(long status) {
  auto it = std::find_if(std::begin(kReasons), std::end(kReasons), [&](auto& r) { return r.first == status; });
  return fmt::format("{} {}", status, it != std::end(kReasons) ? it->second : "<unknown status code>");
}

std::expected<UrlParts, std::string> parse_url(std::string_view url) {
  global_init();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  const std::string text(url);
  // Schemes libcurl has no handler for are accepted, but text without a scheme is an error, since
  // no guessing is asked for.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  // A part the URL lacks gives an empty string; the port counts as lacking when only the scheme
  // implies it.
  auto part = [&](CURLUPart which) -> std::string {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
  };
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  UrlParts parts{lower(part(CURLUPART_SCHEME)), lower(part(CURLUPART_HOST)), part(CURLUPART_PORT)};
  unsigned char addr[sizeof(in6_addr)];
  // IPv6 hosts keep their brackets, so only the IPv4 form needs parsing; addr is scratch space.
  parts.host_is_ip = parts.host.starts_with('[') || ::inet_pton(AF_INET, parts.host.c_str(), addr) == 1;
  return parts;
}

std::expected<std::string, std::string> http_url_origin(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return std::unexpected(parts.error());
  if (parts->scheme != "http" && parts->scheme != "https") return std::unexpected("unsupported scheme " + parts->scheme);
  // A named port is kept even when it is the scheme's default, so origins with and without ":443"
  // are different strings.
  return parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
}

// A lone 0xff byte becomes U+FFFD; well-formed text comes back unchanged.
std::string utf8_lossy(std::string_view text) {
  // The JSON writer's replacing mode does the repair; reading its output back undoes the quoting.
  const auto quoted = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace orbeline
