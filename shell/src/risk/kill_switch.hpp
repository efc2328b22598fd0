#pragma once
// The global kill switch: row 1 of the kill_switch table in the active state.db. The shell only
// keeps it; its readers (the page, the agent's tool servers) act on it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace orbeline {

struct KillSwitchState {
  bool active = false;
  std::optional<std::string> reason;
  std::optional<std::int64_t> set_at_ms;
  bool operator==(const KillSwitchState&) const = default;
};

template <class J>
void to_json(J& j, const KillSwitchState& s) {
  j = J{{"active", s.active},
        {"reason", s.reason ? J(*s.reason) : J()},
        {"set_at_ms", s.set_at_ms ? J(*s.set_at_ms) : J()}};
}

// Engages or releases the switch: upserts row 1 with `active`, `reason` (stored as given, NULL
// when none) and the current time, and returns what it wrote. Opens state.db through the schema
// routine, so a database that was never migrated gets its table instead of refusing the switch.
// Error: the opener's text, or "upsert kill_switch: {error}" (nothing changed).
std::expected<KillSwitchState, std::string> write_kill_switch(bool active, const std::optional<std::string>& reason);

// The bridge commands. The status is the released state while row 1 is missing; a failure to read
// it is "kill_switch row: {error}". Setting returns the row as read back, or what it wrote when
// the read-back fails (the switch is set either way).
std::expected<KillSwitchState, std::string> risk_kill_switch_status();
std::expected<KillSwitchState, std::string> risk_set_kill_switch(bool active, std::optional<std::string> reason);

}  // namespace orbeline
