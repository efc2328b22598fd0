/*
 * Answers reads of chosen variables from a mutex-guarded slot rather than from the live
 * environment. Whichever of get, set or clear comes first settles the slot, and the inherited
 * value is not looked up again until a reset. Lists for child processes drop the inherited entries
 * of the slots and append their current values.
 */
#include "lib/env_slot.hpp"

#include <cstdlib>

extern char** environ;

namespace orbeline {

void EnvSlot::init_locked() {
  if (initialised_) return;
  initialised_ = true;
  if (const char* v = std::getenv(name_.c_str())) value_ = v;
}

std::optional<std::string> EnvSlot::get() {
  std::lock_guard lock(mutex_);
  init_locked();
  return value_;
}

void EnvSlot::set(std::string value) {
  std::lock_guard lock(mutex_);
  initialised_ = true;
  value_ = std::move(value);
}

void EnvSlot::clear() {
  std::lock_guard lock(mutex_);
  // Settled as empty: a later get() must not bring the inherited value back.
  initialised_ = true;
  value_.reset();
}

void EnvSlot::reset_for_tests() {
  std::lock_guard lock(mutex_);
  initialised_ = false;
  value_.reset();
}

std::vector<std::string> environment_with_slots(std::initializer_list<EnvSlot*> slots) {
  auto is_slot_entry = [&](std::string_view entry) {
    for (auto* slot : slots) {
      const auto name = slot->name();
      // The '=' must follow the name directly: a slot named PATH takes out "PATH=/bin" but leaves
      // "PATHS=/x".
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (!is_slot_entry(entry)) env.emplace_back(entry);
  }
  for (auto* slot : slots)
    if (auto value = slot->get()) env.push_back(std::string(slot->name()) + "=" + *value);
  return env;
}

}  // namespace orbeline
