#pragma once
// Reading a command's arguments out of its payload by key. Every failure is the full text the page
// receives: "invalid args `{key}` for command `{command}`: {error}". Failure texts never carry the
// value of a string argument (it may be a credential); value failures of numeric arguments name the
// number, which helps and leaks nothing.
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatch.hpp"

namespace orbeline {

enum class ArgKind : std::uint8_t {
  boolean,
  optional_boolean,
  text,
  optional_text,
  integer,              // signed 64-bit
  unsigned_integer,     // unsigned 64-bit
  optional_unsigned32,
  optional_unsigned,    // unsigned 64-bit
  optional_number,      // 64-bit floating point
  text_list,
  json,                 // any value; null is passed on
  record,               // a shared record, read by its own subsystem's reader
  optional_record,      // the same, absent or null for none
};

// Where the arguments come from: an object's keys, no keys at all (a payload that is not an object),
// or raw bytes (every read fails).
struct ArgSource {
  const nlohmann::ordered_json* object = nullptr;
  bool bytes = false;
};
ArgSource arg_source(const Payload& payload) noexcept;

std::string arg_failure(std::string_view command, std::string_view key, std::string_view error);
// "invalid type: {found}, expected {wanted}" with {found} naming only the JSON type.
std::string type_failure(const nlohmann::json& found, std::string_view wanted);
std::string type_failure(const nlohmann::ordered_json& found, std::string_view wanted);
std::string_view json_type_word(const nlohmann::json& value) noexcept;
std::string_view json_type_word(const nlohmann::ordered_json& value) noexcept;

// The value under `key`: nullptr when the key is missing (or the payload has no keys), a failure text
// for a byte payload.
std::expected<const nlohmann::ordered_json*, std::string> find_arg(const ArgSource& src, std::string_view command,
                                                            std::string_view key);
std::string missing_key_failure(std::string_view command, std::string_view key);

// The argument kinds. Each has `tag`, `value` (what the body receives) and `read`.
namespace arg {

#define ORBELINE_ARG_KIND(Name, Tag, Value)                                                              \
  struct Name {                                                                                          \
    static constexpr ArgKind tag = ArgKind::Tag;                                                         \
    using value = Value;                                                                                 \
    static std::expected<value, std::string> read(const ArgSource& src, std::string_view command,        \
                                                  std::string_view key);                                 \
  };
ORBELINE_ARG_KIND(Bool, boolean, bool)
ORBELINE_ARG_KIND(OptBool, optional_boolean, std::optional<bool>)
ORBELINE_ARG_KIND(Text, text, std::string)
ORBELINE_ARG_KIND(OptText, optional_text, std::optional<std::string>)
ORBELINE_ARG_KIND(Integer, integer, std::int64_t)
ORBELINE_ARG_KIND(Unsigned, unsigned_integer, std::uint64_t)
ORBELINE_ARG_KIND(OptUnsigned32, optional_unsigned32, std::optional<std::uint32_t>)
ORBELINE_ARG_KIND(OptUnsigned, optional_unsigned, std::optional<std::uint64_t>)
ORBELINE_ARG_KIND(OptNumber, optional_number, std::optional<double>)
ORBELINE_ARG_KIND(TextList, text_list, std::vector<std::string>)
ORBELINE_ARG_KIND(Json, json, nlohmann::ordered_json)
#undef ORBELINE_ARG_KIND

// A record argument. `Reader` is the record subsystem's:
//   struct InsomniaRunRowArg {
//     using value = InsomniaRunRow;
//     static constexpr std::string_view wanted = "an Auto Mode run record";
//     // Gets a present, non-null value; returns the {error} part of the failure. Exceptions from the
//     // JSON library are turned into failures with their message (nlohmann's type and key errors name
//     // types and keys, not values).
//     static std::expected<InsomniaRunRow, std::string> read(const nlohmann::json& v);
//   };
template <class Reader>
struct Record {
  static constexpr ArgKind tag = ArgKind::record;
  using value = typename Reader::value;
  static std::expected<value, std::string> read(const ArgSource& src, std::string_view command,
                                                std::string_view key) {
    auto found = find_arg(src, command, key);
    if (!found) return std::unexpected(std::move(found.error()));
    const nlohmann::ordered_json* v = *found;
    if (!v) return std::unexpected(missing_key_failure(command, key));
    if (v->is_null()) return std::unexpected(arg_failure(command, key, type_failure(*v, Reader::wanted)));
    try {
      auto out = Reader::read(nlohmann::json(*v));
      if (!out) return std::unexpected(arg_failure(command, key, out.error()));
      return out;
    } catch (const std::exception& e) {
      return std::unexpected(arg_failure(command, key, e.what()));
    }
  }
};

// The same, optional: absent or null gives none.
template <class Reader>
struct OptRecord {
  static constexpr ArgKind tag = ArgKind::optional_record;
  using value = std::optional<typename Reader::value>;
  static std::expected<value, std::string> read(const ArgSource& src, std::string_view command,
                                                std::string_view key) {
    auto found = find_arg(src, command, key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found || (*found)->is_null()) return value{};
    auto v = Record<Reader>::read(src, command, key);
    if (!v) return std::unexpected(std::move(v.error()));
    return value{std::move(*v)};
  }
};

}  // namespace arg

}  // namespace orbeline
