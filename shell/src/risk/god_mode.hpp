#pragma once
// God State: a time-limited override of the risk controls, open while [god_mode].enabled is true
// in config.toml and the session token (an expiry in Unix seconds) lies in the future. The token
// is ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS; it lives in a guarded slot and reaches the agent's
// processes through child_environment().
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/env_slot.hpp"

namespace orbeline {

inline constexpr std::string_view kGodModeTokenVar = "ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS";

EnvSlot& god_mode_token_slot();

// Sets [god_mode] enabled = true and session_token = expiry in config.toml (the table is added
// when missing), then the token to the expiry. The token is set only after the file was written.
// A [god_mode] that is not a table is refused, file and token untouched.
std::expected<void, std::string> enable_god_mode_config(std::int64_t expiry_s);

}  // namespace orbeline
