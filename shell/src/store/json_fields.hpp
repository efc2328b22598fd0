#pragma once
// Record fields for nlohmann JSON (3.11.2 has no std::optional support): an absent value is null.
#include <optional>

#include <nlohmann/json.hpp>

namespace orbeline {

template <class J, class T>
J json_or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

}  // namespace orbeline
