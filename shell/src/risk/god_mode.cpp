#include "risk/god_mode.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "agent/app_server.hpp"
#include "agent/config_toml.hpp"
#include "agent/trading_config.hpp"
#include "lib/text_utils.hpp"
#include "platform/private_files.hpp"
#include "store/equity.hpp"

namespace orbeline {
namespace {

constexpr std::string_view kGate1Closed =
    "[god_mode].enabled is not true in ~/.orbeline/config.toml (persistent opt-in is the first of three gates)";
constexpr std::string_view kTokenNotSet =
    "env var ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS not set (per-session token is the second gate)";
constexpr std::string_view kActive =
    "GOD STATE ACTIVE: risk-mcp soft caps and allowed_exchanges check are bypassed. Kill switch and paper_mode are "
    "STILL enforced.";
constexpr std::string_view kDeactivateWriteFailed =
    "God State is off in this program, but config.toml could not be updated: {}";

// `text` in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// config.toml as it stands, read without the writers' lock (they replace it whole); none when it
// is missing, unreadable or not TOML.
std::optional<toml::table> current_config() {
  auto bytes = read_file_bytes(config_toml_path());
  if (!bytes) return std::nullopt;
  try {
    return toml::parse(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Gate 1: [god_mode].enabled is the boolean true.
bool opted_in() {
  auto doc = current_config();
  const auto* enabled = doc ? (*doc)["god_mode"]["enabled"].as_boolean() : nullptr;
  return enabled && enabled->get();
}

std::int64_t unix_now_s() { return unix_now_ms() / 1000; }

bool bounded_token(std::string_view token, std::int64_t now_ms) {
  auto expiry_ms = god_mode_token_ms(token);
  return expiry_ms && (*expiry_ms <= now_ms || *expiry_ms - now_ms <= kGodModeMaxSeconds * 1000);
}

// enabled = false and no session_token, when config.toml holds a [god_mode] table. Anything else
// (no file, a file that does not read or parse, no such table) is left as it is.
std::expected<void, std::string> disable_god_mode_config() {
  auto doc = current_config();
  if (!doc || !doc->get_as<toml::table>("god_mode")) return {};
  bool untouched = false;
  auto written = edit_config_toml([&](toml::table& root) -> std::expected<void, std::string> {
    auto* god_mode = root.get_as<toml::table>("god_mode");
    if (!god_mode) {
      untouched = true;  // changed since it was looked at
      return std::unexpected(std::string());
    }
    god_mode->insert_or_assign("enabled", false);
    god_mode->erase("session_token");
    return {};
  });
  if (!written && untouched) return {};
  return written;
}

}  // namespace

EnvSlot& god_mode_token_slot() {
  static EnvSlot slot(kGodModeTokenVar);
  return slot;
}

void take_god_mode_token_from_environment() {
  const std::string name(kGodModeTokenVar);
  (void)god_mode_token_slot().get();  // the first read takes the inherited value
  ::unsetenv(name.c_str());
}

std::optional<std::int64_t> god_mode_token_ms(std::string_view token) {
  std::string_view digits = token;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (token.starts_with('+')) token.remove_prefix(1);  // from_chars takes a minus only
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), seconds);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) return std::nullopt;
  return ms;
}

GodModeState god_mode_state(bool opted_in, const std::optional<std::string>& token, std::int64_t now_ms) {
  if (!opted_in) return {false, std::string(kGate1Closed), std::nullopt, 0};
  if (!token || !is_valid_utf8(*token)) return {false, std::string(kTokenNotSet), std::nullopt, 0};
  auto expiry_ms = god_mode_token_ms(*token);
  if (!expiry_ms)
    return {false,
            fmt::format("ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS is not an integer Unix timestamp (got {}); regenerate",
                        quoted_text(*token)),
            std::nullopt, 0};
  const std::int64_t seconds = *expiry_ms / 1000;
  if (now_ms >= *expiry_ms)
    return {false, fmt::format("God State session token expired at Unix {}; regenerate to renew", seconds), *expiry_ms, 0};
  // No one can ask for more than an hour: a token farther ahead was not made by an activation.
  if (*expiry_ms - now_ms > kGodModeMaxSeconds * 1000)
    return {false,
            fmt::format("God State session token expiry at Unix {} lies more than 60 minutes ahead; regenerate", seconds),
            *expiry_ms, 0};
  return {true, std::string(kActive), *expiry_ms, (*expiry_ms - now_ms) / 1000};
}

std::expected<std::int64_t, std::string> enable_god_mode_config(std::int64_t expiry_s) {
  const std::int64_t now = unix_now_s();
  const std::int64_t expiry = std::clamp(expiry_s, now + kGodModeMinSeconds, now + kGodModeMaxSeconds);
  auto written = edit_config_toml([&](toml::table& root) -> std::expected<void, std::string> {
    if (!root.contains("god_mode")) root.insert("god_mode", toml::table{});
    // Writing the token while the opt-in cannot be set would report God State on while it stays off.
    auto* god_mode = root.get_as<toml::table>("god_mode");
    if (!god_mode) return std::unexpected(std::string("[god_mode] in config.toml is not a table"));
    god_mode->insert_or_assign("enabled", true);
    god_mode->insert_or_assign("session_token", expiry);
    return {};
  });
  if (!written) return std::unexpected(written.error());
  god_mode_token_slot().set(std::to_string(expiry));
  return expiry;
}

void drop_unbounded_god_mode_token(std::vector<std::string>& env) {
  // Appended rather than built with operator+, which g++ 12 reports falsely under -Warray-bounds.
  std::string prefix(kGodModeTokenVar);
  prefix += '=';
  const std::int64_t now_ms = unix_now_ms();
  std::erase_if(env, [&](const std::string& entry) {
    return entry.starts_with(prefix) && !bounded_token(std::string_view(entry).substr(prefix.size()), now_ms);
  });
}

GodModeState risk_god_mode_status() {
  const bool gate1 = opted_in();
  return god_mode_state(gate1, god_mode_token_slot().get(), unix_now_ms());
}

std::expected<GodModeState, std::string> risk_activate_god_mode(std::int64_t duration_minutes) {
  const std::int64_t minutes = std::clamp<std::int64_t>(duration_minutes, 1, kGodModeMaxSeconds / 60);
  auto stored = enable_god_mode_config(unix_now_s() + minutes * 60);
  if (!stored) return std::unexpected(stored.error());
  return risk_god_mode_status();
}

std::expected<GodModeState, std::string> risk_deactivate_god_mode() {
  god_mode_token_slot().clear();
  // The running agent server was started with the token in its environment.
  stop_app_server_soon();
  if (auto written = disable_god_mode_config(); !written)
    return std::unexpected(fmt::format(fmt::runtime(kDeactivateWriteFailed), written.error()));
  return risk_god_mode_status();
}

}  // namespace orbeline
