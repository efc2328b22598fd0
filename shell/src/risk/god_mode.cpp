#include "risk/god_mode.hpp"

#include "agent/config_toml.hpp"

namespace orbeline {

EnvSlot& god_mode_token_slot() {
  static EnvSlot slot(kGodModeTokenVar);
  return slot;
}

std::expected<void, std::string> enable_god_mode_config(std::int64_t expiry_s) {
  auto written = edit_config_toml([&](toml::table& root) -> std::expected<void, std::string> {
    if (!root.contains("god_mode")) root.insert("god_mode", toml::table{});
    // Writing the token while the opt-in cannot be set would report God State on while it stays off.
    auto* god_mode = root.get_as<toml::table>("god_mode");
    if (!god_mode) return std::unexpected(std::string("[god_mode] in config.toml is not a table"));
    god_mode->insert_or_assign("enabled", true);
    god_mode->insert_or_assign("session_token", expiry_s);
    return {};
  });
  if (!written) return written;
  god_mode_token_slot().set(std::to_string(expiry_s));
  return {};
}

}  // namespace orbeline
