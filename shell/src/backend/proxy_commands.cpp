/*
 * Forwards the page's three commands to the matching backend request helpers and returns their
 * results as they are, moving the post body along.
 */
#include "backend/proxy_commands.hpp"

#include "backend/requests.hpp"

namespace orbeline {

std::expected<nlohmann::ordered_json, std::string> api_get(std::string path) { return backend_get(path); }

std::expected<nlohmann::ordered_json, std::string> api_post(std::string path, nlohmann::ordered_json body) {
  return backend_post(path, std::move(body));
}

std::expected<nlohmann::ordered_json, std::string> api_delete(std::string path) { return backend_delete(path); }

}  // namespace orbeline
