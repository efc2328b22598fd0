/*
 * Sends the signed-in user's requests to the backend and turns the answers into JSON or one error
 * text. The three entry points get a session, then share send: it checks the URL, adds the bearer
 * token, performs the request, clears the body and leaves the answer to backend_answer. A failed
 * GET or POST takes its text from the answer's body where that has one, otherwise from the status.
 */
#include "backend/requests.hpp"

#include <atomic>

#include <fmt/format.h>

#include "auth/session_refresh.hpp"
#include "auth/sign_in.hpp"
#include "backend/http.hpp"
#include "lib/client_active.hpp"
#include "lib/strict_json.hpp"
#include "lib/wipe.hpp"

namespace orbeline {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::atomic<std::int64_t> g_limit_override_ms{0};  // 0: none

std::chrono::milliseconds request_limit() {
  const auto ms = g_limit_override_ms.load();
  // A limit of zero or less counts as no override.
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kBackendRequestLimit);
}

std::expected<ordered_json, std::string> send(std::string_view method, std::string_view path,
                                              const StoredSession& session, std::optional<ordered_json> body) {
  // The URL is checked before the token is put into a request, so a refused path sends nothing.
  auto url = backend_url(auth_config().api_base, path);
  if (!url) return std::unexpected(url.error());

  HttpRequest request{std::string(method), *url,
                      {"Authorization: Bearer " + session.access_token, "x-client: desktop",
                       std::string("x-client-active: ") + (CLIENT_ACTIVE.load(std::memory_order_relaxed) ? "1" : "0")},
                      std::nullopt, request_limit()};
  if (body) {
    request.headers.push_back("Content-Type: application/json");
    try {
      // dump() throws on strings that are not valid UTF-8.
      request.body = body->dump();
    } catch (const ordered_json::exception& e) {
      return std::unexpected(fmt::format("error serializing request body: {}", e.what()));
    }
  }

  auto answer = http_send(request);
  // A body may carry credentials (an exchange connection's secrets): none of it outlives the request.
  if (request.body) wipe(*request.body);
  // body still holds the strings that were serialized, so both forms are cleared, and before the
  // returns below.
  if (body) wipe_json_strings(*body);
  if (!answer) {
    const HttpError& e = answer.error();
    switch (e.stage) {
      case HttpStage::build: return std::unexpected(fmt::format("builder error for url ({}): {}", *url, e.detail));
      case HttpStage::send: return std::unexpected(fmt::format("error sending request for url ({})", *url));
      case HttpStage::body:
        // The lost body of a 2xx was the result itself, so an empty one cannot stand in for it.
        if (e.status >= 200 && e.status <= 299)
          return std::unexpected(fmt::format("error reading response body for url ({})", *url));
        // A failed answer's body is read only for its error text; without it the status speaks.
        answer = HttpResponse{e.status, ""};
        break;
    }
  }

  return backend_answer(method, path, answer->status, answer->body);
}

}  // namespace

std::expected<ordered_json, std::string> backend_answer(std::string_view method, std::string_view path, long status,
                                                        std::string_view body) {
  if (status >= 200 && status <= 299) {
    // 204 carries no body by definition: the request succeeded.
    if (status == 204) return ordered_json(nullptr);
    try {
      // The depth is checked before parsing; a body nested too deeply gets the same error as an
      // empty one or one that is not JSON.
      if (json_depth_within(body)) return ordered_json::parse(body);
    } catch (const ordered_json::exception&) {
      // not JSON, or a number beyond a double's range
    }
    return std::unexpected(std::string("error decoding response body"));
  }
  // A failed DELETE reports the status alone, such as "DELETE /items/7 → HTTP 404 Not Found";
  // other methods do so when the body yields no text.
  if (method != "DELETE")
    if (auto text = backend_error_text(body); !text.empty()) return std::unexpected(text);
  return std::unexpected(fmt::format("{} {} → HTTP {}", method, path, http_status_text(status)));
}

std::expected<std::string, std::string> backend_url(std::string_view api_base, std::string_view path) {
  // Base and path are joined as plain text, so without the slash a path could lengthen the host
  // name or add a port.
  if (!path.starts_with('/')) return std::unexpected(fmt::format("invalid API path \"{}\": it must begin with \"/\"", path));
  auto base_origin = http_url_origin(api_base);
  if (!base_origin) return std::unexpected(fmt::format("invalid API base \"{}\": {}", api_base, base_origin.error()));
  const std::string url = std::string(api_base) + std::string(path);
  // The joined text is parsed again, and its origin must equal the base's before the token may go
  // there.
  auto origin = http_url_origin(url);
  if (!origin) return std::unexpected(fmt::format("invalid API path \"{}\": {}", path, origin.error()));
  if (*origin != *base_origin)
    return std::unexpected(fmt::format("invalid API path \"{}\": it leads away from the API host", path));
  return url;
}

void override_backend_request_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  g_limit_override_ms = limit ? limit->count() : 0;
}

// Empty means no usable text. {"error":"bad","message":"m"} gives "bad: m"; with a "detail" of 7
// added it gives "bad", as text_of reads non-strings as empty.
std::string backend_error_text(std::string_view body) {
  json value;
  try {
    value = json::parse(body);
  } catch (const json::exception&) {
    return {};
  }
  if (!value.is_object()) return {};
  auto text_of = [&](const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string error = text_of("error");
  // A present "detail" hides "message", whatever its type.
  const std::string detail = value.contains("detail") ? text_of("detail") : text_of("message");
  if (!detail.empty()) return error + ": " + detail;
  return error;
}

std::expected<ordered_json, std::string> backend_get(std::string_view path) {
  auto session = ensure_fresh_session();
  if (!session) return std::unexpected(session.error());
  return send("GET", path, *session, std::nullopt);
}

std::expected<ordered_json, std::string> backend_post(std::string_view path, ordered_json body) {
  auto session = ensure_fresh_session();
  if (!session) return std::unexpected(session.error());
  return send("POST", path, *session, std::move(body));
}

std::expected<ordered_json, std::string> backend_delete(std::string_view path) {
  // The stored session is used without a refresh, unlike in the other two calls. The outer value
  // tells of a keyring failure, the inner one that nobody is signed in.
  auto stored = keyring_load();
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(std::string("not signed in"));
  return send("DELETE", path, **stored, std::nullopt);
}

}  // namespace orbeline
