#pragma once
// A process environment variable kept in a guarded slot instead of the environment itself:
// setenv/unsetenv are unsafe once threads run. The first read takes the value the process
// inherited; later changes go to the slot only, and child processes get the slot's value through
// environment_with_slots().
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbeline {

class EnvSlot {
 public:
  explicit EnvSlot(std::string_view name) : name_(name) {}
  EnvSlot(const EnvSlot&) = delete;
  EnvSlot& operator=(const EnvSlot&) = delete;

  std::string_view name() const { return name_; }
  std::optional<std::string> get();
  void set(std::string value);
  void clear();
  // Forget the slot, so its next read takes the environment's value again.
  void reset_for_tests();

 private:
  void init_locked();

  std::string name_;
  std::mutex mutex_;
  bool initialised_ = false;
  std::optional<std::string> value_;
};

// This process's environment as "NAME=value" entries, each slot's variable taken from the slot
// (left out when the slot holds nothing).
std::vector<std::string> environment_with_slots(std::initializer_list<EnvSlot*> slots);

}  // namespace orbeline
