#include "risk/god_mode.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "agent/app_server.hpp"
#include "agent/config_toml.hpp"
#include "agent/toml_writer.hpp"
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

// Gate 1: [god_mode].enabled is the boolean true. A file that cannot be read or parsed keeps it shut.
bool opted_in() {
  auto bytes = read_file_bytes(config_toml_path());
  try {
    const toml::table doc = toml::parse(bytes ? *bytes : std::string());
    const auto* enabled = doc["god_mode"]["enabled"].as_boolean();
    return enabled && enabled->get();
  } catch (const std::exception&) {
    return false;
  }
}

std::int64_t unix_now_s() { return unix_now_ms() / 1000; }

bool bounded_token(std::string_view token, std::int64_t now_ms) {
  auto expiry_ms = god_mode_token_ms(token);
  return expiry_ms && (*expiry_ms <= now_ms || *expiry_ms - now_ms <= kGodModeMaxSeconds * 1000);
}

// enabled = false and no session_token, when config.toml holds a [god_mode] table. Anything else
// (no file, a file that does not read or parse) is left as it is.
std::expected<void, std::string> disable_god_mode_config() {
  std::error_code ec;
  if (!std::filesystem::exists(config_toml_path(), ec)) return {};
  auto held = ConfigTomlLock::acquire();
  if (!held) return std::unexpected(held.error());
  auto doc = read_config_toml(*held);
  if (!doc) return {};
  auto* god_mode = doc->get_as<toml::table>("god_mode");
  if (!god_mode) return {};
  god_mode->insert_or_assign("enabled", false);
  god_mode->erase("session_token");
  auto text = write_toml(*doc);
  if (!text) return std::unexpected(text.error());
  return replace_config_toml(*held, *text);
}

}  // namespace

EnvSlot& god_mode_token_slot() {
  static EnvSlot slot(kGodModeTokenVar);
  return slot;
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
  const std::string prefix = std::string(kGodModeTokenVar) + "=";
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
