/*
 * Turns one key of a command's payload into a typed C++ value or the failure text the page shows.
 * arg_source first sorts the payload into keys, no keys or bytes, and find_arg looks the key up
 * there. The readers in namespace arg reach it through required or optional, which settle what an
 * absent or null value means, then check the JSON type and copy the value out. Whole numbers of
 * every width share one range check. Failures travel as std::expected errors, and arg_failure adds
 * the key and command exactly once.
 */
#include "lib/args.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace orbeline {

using nlohmann::json;
// Payloads keep the page's key order.
using ojson = nlohmann::ordered_json;

// The result points into the payload instead of copying it, so the payload must outlive it and
// stay unmoved while arguments are read. A JSON payload that is not an object, such as an array,
// gives no keys: optional arguments then read as absent and required ones as missing.
ArgSource arg_source(const Payload& payload) noexcept {
  if (const auto* value = std::get_if<ojson>(&payload)) return {value->is_object() ? value : nullptr, false};
  return {nullptr, true};
}

// The text names the key before the command, the reverse of the parameter order; both are string
// views, so swapped arguments would still compile.
std::string arg_failure(std::string_view command, std::string_view key, std::string_view error) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, error);
}

std::string missing_key_failure(std::string_view command, std::string_view key) {
  return arg_failure(command, key, fmt::format("command {} missing required key {}", command, key));
}

namespace {

// Signed and unsigned tokens share one word, because which of the two a number is stored as
// depends only on its sign and size, not on anything the page chose.
std::string_view type_word(json::value_t type) noexcept {
  switch (type) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    case json::value_t::binary: return "binary";
    case json::value_t::discarded: break;
  }
  return "discarded value";
}

}  // namespace

// Both JSON classes use the same value_t enum, so one table of words serves them.
std::string_view json_type_word(const json& value) noexcept { return type_word(value.type()); }
std::string_view json_type_word(const ojson& value) noexcept { return type_word(value.type()); }

std::string type_failure(const json& found, std::string_view wanted) {
  return fmt::format("invalid type: {}, expected {}", json_type_word(found), wanted);
}

std::string type_failure(const ojson& found, std::string_view wanted) {
  return fmt::format("invalid type: {}, expected {}", json_type_word(found), wanted);
}

// Three outcomes: a failure for bytes, nullptr for a missing key, otherwise a pointer into the
// payload. A key holding JSON null is present, so the pointer is then not null; required and
// optional build on that difference.
std::expected<const ojson*, std::string> find_arg(const ArgSource& src, std::string_view command,
                                                 std::string_view key) {
  if (src.bytes) {
    return std::unexpected(arg_failure(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  }
  if (!src.object) return nullptr;
  auto it = src.object->find(key);
  if (it == src.object->end()) return nullptr;
  return &*it;
}

namespace {

constexpr std::string_view kWantBool = "a boolean";
constexpr std::string_view kWantText = "a string";
constexpr std::string_view kWantInteger = "a signed 64-bit integer";
constexpr std::string_view kWantUnsigned = "an unsigned 64-bit integer";
constexpr std::string_view kWantUnsigned32 = "an unsigned 32-bit integer";
constexpr std::string_view kWantNumber = "a number";
constexpr std::string_view kWantTextList = "an array of strings";

using Int128 = __int128;

// A JSON number that is a whole number within [lo, hi]. Integer tokens are exact. A floating-point
// value counts when it has no fraction and is exact (below 2^53); larger ones (integer tokens beyond
// 64 bits arrive that way) may have been rounded, so they are out of range rather than misread.
// Returns the {error} part of a failure.
std::expected<Int128, std::string> whole_in_range(const ojson& v, Int128 lo, Int128 hi, std::string_view wanted) {
  auto out_of_range = [&] {
    return std::unexpected(fmt::format("invalid value: {} `{}`, expected {}", json_type_word(v), v.dump(), wanted));
  };
  Int128 x = 0;
  // The unsigned test must come first: is_number_integer is also true for unsigned values, and
  // 18446744073709551615 read as a signed 64-bit number would turn into -1.
  if (v.is_number_unsigned()) {
    x = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    x = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // 3.0 passes and becomes 3, while 1.5 is reported as the wrong type, not as out of range.
    if (!std::isfinite(d) || d != std::trunc(d)) return std::unexpected(type_failure(v, wanted));
    constexpr double kExact = 9007199254740992.0;  // 2^53
    // 2^53 itself is refused too, since 2^53 + 1 rounds to the same double and the two could not
    // be told apart.
    if (std::fabs(d) >= kExact) return out_of_range();
    x = static_cast<std::int64_t>(d);
  } else {
    return std::unexpected(type_failure(v, wanted));
  }
  if (x < lo || x > hi) return out_of_range();
  return x;
}

// The bounds are 128-bit because no 64-bit type holds both the lowest signed and the highest
// unsigned value; comparing in one of those would wrap.
constexpr Int128 kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr Int128 kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr Int128 kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr Int128 kU32Max = std::numeric_limits<std::uint32_t>::max();

// The present value of a required argument, or its failure.
std::expected<const ojson*, std::string> required(const ArgSource& src, std::string_view command, std::string_view key) {
  auto found = find_arg(src, command, key);
  // Only absence fails here. An explicit null goes on to the reader, which reports it as a wrong
  // type, or accepts it in the case of Json.
  if (found && !*found) return std::unexpected(missing_key_failure(command, key));
  return found;
}

// The present, non-null value of an optional argument (nullptr when absent), or its failure.
std::expected<const ojson*, std::string> optional(const ArgSource& src, std::string_view command, std::string_view key) {
  auto found = find_arg(src, command, key);
  // Null is folded into absence, so callers test one pointer for both.
  if (found && *found && (*found)->is_null()) return nullptr;
  return found;
}

template <class T>
std::expected<T, std::string> fail(std::string_view command, std::string_view key, std::string error) {
  return std::unexpected(arg_failure(command, key, error));
}

// The final cast loses nothing only while lo and hi lie within T; a new caller must pass bounds
// that match its type. The failure of required is already full text and goes on unchanged, while
// the one from whole_in_range still needs the key and command.
template <class T>
std::expected<T, std::string> required_whole(const ArgSource& src, std::string_view command, std::string_view key,
                                             Int128 lo, Int128 hi, std::string_view wanted) {
  auto v = required(src, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  auto x = whole_in_range(**v, lo, hi, wanted);
  if (!x) return fail<T>(command, key, std::move(x.error()));
  return static_cast<T>(*x);
}

template <class T>
std::expected<std::optional<T>, std::string> optional_whole(const ArgSource& src, std::string_view command,
                                                            std::string_view key, Int128 lo, Int128 hi,
                                                            std::string_view wanted) {
  auto v = optional(src, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  auto x = whole_in_range(**v, lo, hi, wanted);
  if (!x) return fail<std::optional<T>>(command, key, std::move(x.error()));
  return static_cast<T>(*x);
}

}  // namespace

namespace arg {

// Nothing is converted: 0, 1 and "true" all fail as wrong types.
std::expected<bool, std::string> Bool::read(const ArgSource& src, std::string_view command, std::string_view key) {
  auto v = required(src, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_boolean()) return fail<bool>(command, key, type_failure(**v, kWantBool));
  return (*v)->get<bool>();
}

std::expected<std::optional<bool>, std::string> OptBool::read(const ArgSource& src, std::string_view command,
                                                              std::string_view key) {
  auto v = optional(src, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  if (!(*v)->is_boolean()) return fail<value>(command, key, type_failure(**v, kWantBool));
  return (*v)->get<bool>();
}

std::expected<std::string, std::string> Text::read(const ArgSource& src, std::string_view command,
                                                   std::string_view key) {
  auto v = required(src, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_string()) return fail<value>(command, key, type_failure(**v, kWantText));
  return (*v)->get_ref<const std::string&>();
}

// An empty string counts as a value; only absence or null gives none.
std::expected<std::optional<std::string>, std::string> OptText::read(const ArgSource& src, std::string_view command,
                                                                     std::string_view key) {
  auto v = optional(src, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  if (!(*v)->is_string()) return fail<value>(command, key, type_failure(**v, kWantText));
  return (*v)->get_ref<const std::string&>();
}

std::expected<std::int64_t, std::string> Integer::read(const ArgSource& src, std::string_view command,
                                                       std::string_view key) {
  return required_whole<value>(src, command, key, kI64Min, kI64Max, kWantInteger);
}

std::expected<std::uint64_t, std::string> Unsigned::read(const ArgSource& src, std::string_view command,
                                                         std::string_view key) {
  return required_whole<value>(src, command, key, 0, kU64Max, kWantUnsigned);
}

// 4294967295 is the largest value taken; 4294967296 and -1 fail as invalid values that quote the
// number.
std::expected<std::optional<std::uint32_t>, std::string> OptUnsigned32::read(const ArgSource& src,
                                                                             std::string_view command,
                                                                             std::string_view key) {
  return optional_whole<std::uint32_t>(src, command, key, 0, kU32Max, kWantUnsigned32);
}

std::expected<std::optional<std::uint64_t>, std::string> OptUnsigned::read(const ArgSource& src,
                                                                           std::string_view command,
                                                                           std::string_view key) {
  return optional_whole<std::uint64_t>(src, command, key, 0, kU64Max, kWantUnsigned);
}

std::expected<std::optional<double>, std::string> OptNumber::read(const ArgSource& src, std::string_view command,
                                                                  std::string_view key) {
  auto v = optional(src, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  // Integer tokens count as numbers here and are converted to double, without the whole-number
  // check, so those above 2^53 may be rounded.
  if (!(*v)->is_number()) return fail<value>(command, key, type_failure(**v, kWantNumber));
  return (*v)->get<double>();
}

std::expected<std::vector<std::string>, std::string> TextList::read(const ArgSource& src, std::string_view command,
                                                                    std::string_view key) {
  auto v = required(src, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  const ojson& list = **v;
  if (!list.is_array()) return fail<value>(command, key, type_failure(list, kWantTextList));
  std::vector<std::string> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ojson& item = list[i];
    // The first item that is not a string fails the whole list, so no partial list is returned:
    // ["a", 5] gives "invalid type: integer at index 1, expected a string". An empty array is fine
    // and gives an empty vector.
    if (!item.is_string()) {
      return fail<value>(command, key,
                         fmt::format("invalid type: {} at index {}, expected {}", json_type_word(item), i, kWantText));
    }
    out.push_back(item.get_ref<const std::string&>());
  }
  return out;
}

std::expected<ojson, std::string> Json::read(const ArgSource& src, std::string_view command, std::string_view key) {
  auto v = required(src, command, key);
  if (!v) return std::unexpected(std::move(v.error()));
  // A copy is returned, so the result does not depend on the payload's lifetime.
  return **v;
}

}  // namespace arg

}  // namespace orbeline
