#pragma once
// Our TOML writer for config.toml. The layout is fixed so every writer produces the same file:
// keys in byte order, a table's plain values before its sub-tables, sub-tables as sections with
// dotted headers (none for a table that holds only sub-tables, always one for an empty table),
// arrays of 0 or 1 element on one line, longer ones one element per line indented four spaces with
// a trailing comma, tables inside arrays inline. Kinds are kept: a float is always written as a
// float, date-times in their own form, strings as basic strings with every control character
// escaped. toml++ reading the text back gives a tree equal to the one written.
#include <expected>
#include <string>

#include <toml++/toml.h>

namespace orbeline {

// Fails only for a document that TOML cannot hold as given (a string or key that is not UTF-8) or
// that would not read back (values nested deeper than the reader allows).
std::expected<std::string, std::string> write_toml(const toml::table& root);

// One string as the writer spells it: a basic string, every control character escaped. Fails only
// for text that is not UTF-8.
std::expected<std::string, std::string> toml_basic_string(std::string_view text);

}  // namespace orbeline
