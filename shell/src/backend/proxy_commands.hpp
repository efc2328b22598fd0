#pragma once
// api_get, api_post and api_delete: the page's backend requests, sent by the shell so the access
// token never reaches the page. Results and error texts are the request helpers', unchanged.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace orbeline {

std::expected<nlohmann::ordered_json, std::string> api_get(std::string path);
std::expected<nlohmann::ordered_json, std::string> api_post(std::string path, nlohmann::ordered_json body);
std::expected<nlohmann::ordered_json, std::string> api_delete(std::string path);

}  // namespace orbeline
