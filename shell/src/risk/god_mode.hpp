#pragma once
// God State: a time-limited override of the risk controls, open while [god_mode].enabled is true
// in config.toml and the session token (an expiry in Unix seconds) lies in the future, at most
// 60 minutes ahead. The token is ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS; it lives in a guarded
// slot and reaches the agent's processes through child_environment().
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/env_slot.hpp"

namespace orbeline {

inline constexpr std::string_view kGodModeTokenVar = "ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS";
// The longest God State anyone can ask for, in seconds; also the farthest a token may lie ahead.
inline constexpr std::int64_t kGodModeMaxSeconds = 60 * 60;
inline constexpr std::int64_t kGodModeMinSeconds = 60;

EnvSlot& god_mode_token_slot();
// At the very start of main, before any thread or the web view exists: the token the program
// inherited moves into the slot and out of the process environment, so that only the children
// built from the slot (the agent server and its tool servers) get it, never the web view's helpers.
void take_god_mode_token_from_environment();

struct GodModeState {
  bool active = false;
  std::string reason;
  std::optional<std::int64_t> expires_at_ms;
  std::int64_t expires_in_seconds = 0;
  bool operator==(const GodModeState&) const = default;
};

template <class J>
void to_json(J& j, const GodModeState& s) {
  j = J{{"active", s.active},
        {"reason", s.reason},
        {"expires_at_ms", s.expires_at_ms ? J(*s.expires_at_ms) : J()},
        {"expires_in_seconds", s.expires_in_seconds}};
}

// The token's expiry in Unix milliseconds: an optional sign and decimal digits, nothing else,
// whose value × 1000 fits a signed 64-bit integer.
std::optional<std::int64_t> god_mode_token_ms(std::string_view token);

// The state for gate 1 (`opted_in`) and the token text at `now_ms`.
GodModeState god_mode_state(bool opted_in, const std::optional<std::string>& token, std::int64_t now_ms);

// Sets [god_mode] enabled = true and session_token = expiry in config.toml (the table is added
// when missing), then the token. The expiry is held to 1..60 minutes from now; the one stored is
// returned. A [god_mode] that is not a table, or a config.toml that cannot be read or parsed, is
// refused with file and token untouched.
std::expected<std::int64_t, std::string> enable_god_mode_config(std::int64_t expiry_s);

// `env` ("NAME=value" entries) without a token that does not parse or lies more than 60 minutes
// ahead: no child may hold an override longer than anyone can ask for.
void drop_unbounded_god_mode_token(std::vector<std::string>& env);

// The bridge commands (main thread). Deactivation clears the token, writes enabled = false and
// ends a running local agent server, which holds the token it was started with.
GodModeState risk_god_mode_status();
std::expected<GodModeState, std::string> risk_activate_god_mode(std::int64_t duration_minutes);
std::expected<GodModeState, std::string> risk_deactivate_god_mode();

}  // namespace orbeline
