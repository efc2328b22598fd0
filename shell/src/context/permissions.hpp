#pragma once
// Which plugin commands the page may call. Application commands are never in this table.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orbeline {

struct PermissionEntry {
  bool local_origin_only = true;           // only the page served from the embedded files
  std::vector<std::string> windows{"main"};  // exact window labels
};

struct PermissionTable {
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> allowed;  // "plugin:<p>|<c>"
  std::vector<std::string> opener_url_scope;  // glob patterns, in order
};

PermissionTable build_permission_table();

// True when the page may run the plugin command `key` from the window `label`.
bool admit_plugin_command(const PermissionTable& table, std::string_view key, std::string_view window_label,
                          bool from_local_origin);

// The opener's global scope: true when `url` matches one of the allowed patterns.
bool opener_url_allowed(const PermissionTable& table, std::string_view url);

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orbeline
