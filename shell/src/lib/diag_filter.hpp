#pragma once
// Filter for the platform libraries' diagnostic messages (GLib log domains), read from
// ORBELINE_LOG: comma-separated directives "target=level" or a bare "level" for everything else.
// Targets match log domains by case-insensitive prefix ("webkit" matches "WebKit", "WebKitGTK").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbeline {

enum class DiagLevel { Off = 0, Error, Warn, Info, Debug, Trace };

struct DiagDirective {
  std::string target;  // lower case; empty for the default level
  DiagLevel level;
};

struct DiagFilter {
  std::vector<DiagDirective> directives;
  // Longest matching target wins; without a match, the bare level (Off when none).
  bool enabled(std::string_view domain, DiagLevel level) const;
};

inline constexpr std::string_view kDiagFilterVar = "ORBELINE_LOG";
// The program's own messages at info, the window shell's (GTK, GDK, GLib, GIO, WebKit) at warn.
inline constexpr std::string_view kDefaultDiagFilter = "orbeline=info,gtk=warn,gdk=warn,glib=warn,gio=warn,webkit=warn";

std::optional<DiagFilter> parse_diag_filter(std::string_view spec);
// The filter from the variable's value (null when unset); the default when missing or unparsable.
DiagFilter diag_filter_from_env(const char* value);

}  // namespace orbeline
