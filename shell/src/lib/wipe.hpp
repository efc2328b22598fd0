#pragma once
// Wiping secrets from memory before it is given back, and the checks that keep them out of error
// texts.
#include <sodium.h>

#include <string>

#include "lib/text_utils.hpp"

namespace orbeline {

inline void wipe(std::string& secret) noexcept {
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

// Every string value inside `value` (object keys are names, not secrets).
template <class J>
void wipe_json_strings(J& value) noexcept {
  if (value.is_string()) {
    wipe(value.template get_ref<typename J::string_t&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_json_strings(element);
  }
}

// True when every key and string value is well-formed UTF-8, which the JSON writer requires.
template <class J>
bool json_strings_are_utf8(const J& value) {
  if (value.is_string()) return is_valid_utf8(value.template get_ref<const typename J::string_t&>());
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      if (!is_valid_utf8(it.key()) || !json_strings_are_utf8(it.value())) return false;
  } else if (value.is_array()) {
    for (const auto& element : value)
      if (!json_strings_are_utf8(element)) return false;
  }
  return true;
}

}  // namespace orbeline
