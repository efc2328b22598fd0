#pragma once
// Records read strictly from JSON text: an object with no top-level key twice, each field of the
// exact JSON type, unknown keys skipped. The first fault is the error.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orbeline {

// The reader's message without its "last read" excerpt, which can hold token characters. Takes
// every error of the reader: a number beyond a double's range is out_of_range, not parse_error.
std::string json_parse_error_text(const nlohmann::json::exception& e);

// Values nested deeper than this are refused by the readers of outside JSON: copying and writing a
// value recurse once per level, so a deep enough answer would overflow the stack. The page's own
// bridge refuses the same depth.
inline constexpr std::size_t kMaxJsonDepth = 1000;
// Whether no array or object in `text` opens more than `limit` levels deep (string contents do
// not count). Says nothing else about the text: the reader judges the rest.
bool json_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Any JSON value in `text` from outside: text nested deeper than kMaxJsonDepth and numbers beyond a
// double's range are refused like text that is not JSON. The error is the reader's message.
std::expected<nlohmann::json, std::string> parse_outside_json(std::string_view text);

// Any JSON value in `text`; a top-level object may not hold a key twice ("duplicate field `{key}`").
std::expected<nlohmann::json, std::string> parse_without_duplicates(std::string_view text);

// The object in `text`. Errors: the reader's message, "invalid type: expected {what}" for a value
// that is not an object, "duplicate field `{key}`".
std::expected<nlohmann::json, std::string> parse_strict_object(std::string_view text, std::string_view what);

// The value when it is a JSON integer within the signed 64-bit range; a number with a fraction or
// an exponent (5.0, 5e3), or a larger integer, is none.
std::optional<std::int64_t> json_int64(const nlohmann::json& v);

// Reads the fields of a parsed object, keeping the first fault in `error`.
struct FieldReader {
  const nlohmann::json& obj;
  std::string error;

  std::string text(const char* key);
  std::optional<std::string> optional_text(const char* key);  // absent or null: none
  std::uint64_t unsigned_integer(const char* key);             // negative, fractional, too large: a fault
  std::int64_t integer(const char* key);                       // fractional or beyond 64 bits: a fault
  std::optional<std::int64_t> optional_integer(const char* key);  // absent or null: none
  std::optional<double> optional_number(const char* key);         // any JSON number; absent or null: none

 private:
  const nlohmann::json* find(const char* key, bool required);
  void fault(const char* key, const char* expected);
};

}  // namespace orbeline
