#pragma once
// The global kill switch: row 1 of the kill_switch table in the active state.db. The shell only
// keeps it; its readers (the page, the agent's tool servers) act on it.
#include <expected>
#include <optional>
#include <string>

namespace orbeline {

// Engages or releases the switch: upserts row 1 with `active`, `reason` (stored as given, NULL
// when none) and the current time. Opens state.db without migrating, so a database whose schema
// never ran fails with "upsert kill_switch: no such table: kill_switch".
std::expected<void, std::string> write_kill_switch(bool active, const std::optional<std::string>& reason);

}  // namespace orbeline
