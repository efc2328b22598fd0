#include "lib/strict_json.hpp"

#include <set>

namespace orbeline {

using nlohmann::json;

std::string json_parse_error_text(const json::exception& e) {
  std::string text = e.what();
  if (auto end = text.find("] "); text.starts_with("[json.exception") && end != std::string::npos)
    text.erase(0, end + 2);
  if (auto cut = text.find("; last read:"); cut != std::string::npos) text.erase(cut);
  return text;
}

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::expected<json, std::string> parse_strict_object(std::string_view text, std::string_view what) {
  json obj;
  std::string duplicate;
  try {
    std::set<std::string> seen;
    obj = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second &&
          duplicate.empty())
        duplicate = parsed.get<std::string>();
      return true;
    });
  } catch (const json::exception& e) {
    return std::unexpected(json_parse_error_text(e));
  }
  if (!obj.is_object()) return std::unexpected("invalid type: expected " + std::string(what));
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  return obj;
}

const json* FieldReader::find(const char* key, bool required) {
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  if (required && error.empty()) error = std::string("missing field `") + key + "`";
  return nullptr;
}

void FieldReader::fault(const char* key, const char* expected) {
  if (error.empty()) error = std::string("invalid type for field `") + key + "`: expected " + expected;
}

std::string FieldReader::text(const char* key) {
  const json* v = find(key, true);
  if (v && !v->is_string()) fault(key, "a string");
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<std::string> FieldReader::optional_text(const char* key) {
  const json* v = find(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) fault(key, "a string or null");
  return v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

std::uint64_t FieldReader::unsigned_integer(const char* key) {
  const json* v = find(key, true);
  if (v && !v->is_number_unsigned()) fault(key, "an unsigned 64-bit integer");
  return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
}

}  // namespace orbeline
