#pragma once
// The shell's authenticated requests to the backend REST API: bearer token, client headers,
// 35 s per request, and one error text for every way a request can fail.
#include <chrono>
#include <expected>
#include <string>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orbeline {

inline constexpr std::chrono::seconds kBackendRequestLimit{35};

// The answer's JSON value (null for 204 No Content), or the error text the page is shown.
// GET and POST renew an expired session first; DELETE sends the stored token as it is.
// Objects keep their key order both ways: the body goes out as given, the answer comes back as received.
std::expected<nlohmann::ordered_json, std::string> backend_get(std::string_view path);
std::expected<nlohmann::ordered_json, std::string> backend_post(std::string_view path, nlohmann::ordered_json body);
std::expected<nlohmann::ordered_json, std::string> backend_delete(std::string_view path);

// api_base followed by `path`, which must begin with "/" and keep the base's origin: the bearer
// token never goes to another host.
std::expected<std::string, std::string> backend_url(std::string_view api_base, std::string_view path);

// Test seam: a shorter limit than kBackendRequestLimit while set.
void override_backend_request_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

// What the page gets for an answer of `status` with `body` to `method` on `path`.
std::expected<nlohmann::ordered_json, std::string> backend_answer(std::string_view method, std::string_view path,
                                                                  long status, std::string_view body);

// The text of a failed answer's body, {"error", "detail"/"message"}: "{error}: {detail}", "{error}",
// or empty when the body says nothing usable.
std::string backend_error_text(std::string_view body);

}  // namespace orbeline
