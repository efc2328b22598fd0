/*
 * Turns JSON text into nlohmann values or an error string, and then lets a caller pull typed
 * fields out of an object. The parse functions catch the library's exceptions and pass them
 * through json_parse_error_text, so a refusal comes back as a value. FieldReader works
 * differently: its getters return a default or nullopt on a fault and carry on, while the first
 * fault stays in `error`. A caller therefore reads the fields it wants and must check `error`
 * before using them.
 */
#include "lib/strict_json.hpp"

#include <cstdint>
#include <limits>
#include <set>

namespace orbeline {

using nlohmann::json;

std::string json_parse_error_text(const json::exception& e) {
  std::string text = e.what();
  // The library's messages open with a bracketed tag such as "[json.exception.parse_error.101] ";
  // erasing up to end + 2 drops the "] " as well.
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
      // The byte after a backslash is skipped whatever it is, so the quote in "\"[" does not end
      // the string and the bracket is not counted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[1]]" passes and "[[[" is refused at the third bracket.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is ignored, since decrementing the unsigned counter there would
      // wrap it to a huge value.
      --depth;
    }
  }
  return true;
}

std::expected<json, std::string> parse_outside_json(std::string_view text) {
  // The depth scan comes before the parse, so a too deep value is never built.
  if (!json_depth_within(text)) return std::unexpected("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(json_parse_error_text(e));
  }
}

std::expected<json, std::string> parse_without_duplicates(std::string_view text) {
  json value;
  std::string duplicate;
  try {
    std::set<std::string> seen;
    value = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
      // Keys of the outermost object are reported at depth 1, so {"a":{"a":1}} passes and
      // {"a":1,"a":2} does not; objects inside a top-level array are deeper and go unchecked.
      if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second &&
          duplicate.empty())
        duplicate = parsed.get<std::string>();
      return true;
    });
  } catch (const json::exception& e) {
    return std::unexpected(json_parse_error_text(e));
  }
  // Looked at after the parse has finished, so text that is both malformed and holds a repeated
  // key gets the reader's message.
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  return value;
}

std::expected<json, std::string> parse_strict_object(std::string_view text, std::string_view what) {
  auto obj = parse_without_duplicates(text);
  if (obj && !obj->is_object()) return std::unexpected("invalid type: expected " + std::string(what));
  return obj;
}

std::optional<std::int64_t> json_int64(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Compared while still unsigned: 9223372036854775808 gives none instead of turning negative in
    // the cast.
    return u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::optional<std::int64_t>(std::int64_t(u))
                                                                          : std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// The pointer returned refers into `obj`, so it is good only while that object lives unchanged.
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

namespace {

bool fits_signed(const json& v) {
  // is_number_integer holds for signed and unsigned storage alike, so the upper bound needs
  // testing only for the unsigned kind.
  return v.is_number_integer() &&
         (!v.is_number_unsigned() || v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
}

}  // namespace

std::int64_t FieldReader::integer(const char* key) {
  const json* v = find(key, true);
  if (v && !fits_signed(*v)) fault(key, "a signed 64-bit integer");
  return v && fits_signed(*v) ? v->get<std::int64_t>() : 0;
}

std::optional<std::int64_t> FieldReader::optional_integer(const char* key) {
  const json* v = find(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!fits_signed(*v)) {
    fault(key, "a signed 64-bit integer or null");
    return std::nullopt;
  }
  return v->get<std::int64_t>();
}

std::optional<double> FieldReader::optional_number(const char* key) {
  const json* v = find(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) {
    fault(key, "a number or null");
    return std::nullopt;
  }
  // Integers are converted too; beyond 2^53 the double may be a rounded value.
  return v->get<double>();
}

}  // namespace orbeline
