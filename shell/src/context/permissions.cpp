/*
 * Decides which plugin commands a page may run and which URLs the opener may open.
 * build_permission_table expands the compact lists into a map keyed by "plugin:name|command", plus
 * the URL patterns. The two checks then only read that table: admit_plugin_command looks up a key
 * and tests its entries, and opener_url_allowed runs the patterns through glob_match. Whatever the
 * table does not list is refused.
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <cctype>

namespace orbeline {
namespace {

// Admitted plugin commands. Left out on purpose: image|from_path (reads any file the process can)
// and webview|internal_toggle_devtools (opens the inspector on a trading window).
// Plugin, then its commands separated by blanks.
const std::pair<std::string_view, std::string_view> kAllowed[] = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows version shell_version"},
    {"clipboard-manager",
     "read_text write_image write_text"},
    {"deep-link",
     "get_current"},
    {"event",
     "emit emit_to listen unlisten"},
    {"image",
     "from_bytes new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending is_permission_granted list_channels notify permission_state register_action_types register_listener remove_active request_permission show"},
    {"opener",
     "open_url reveal_item_in_dir"},
    {"path",
     "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"process",
     "restart"},
    {"resources",
     "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"updater",
     "check download download_and_install install"},
    {"webview",
     "get_all_webviews webview_position webview_size"},
    {"window",
     "activity_name available_monitors close current_monitor cursor_position get_all_windows inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize minimize monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier start_dragging theme title toggle_maximize unmaximize"},
};

// Granted twice by overlapping permission sets; a second entry changes nothing.
constexpr std::string_view kGrantedTwice[] = {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                                              "plugin:window|is_maximized"};

}  // namespace

PermissionTable build_permission_table() {
  PermissionTable t;
  for (const auto& [plugin, commands] : kAllowed) {
    std::size_t start = 0;
    while (start < commands.size()) {
      // The last command has no blank after it, so find gives npos and min clamps it to the
      // length. For "get_current" end is 11 and start becomes 12, which ends the loop.
      auto end = std::min(commands.find(' ', start), commands.size());
      auto key = std::string("plugin:").append(plugin).append("|").append(commands.substr(start, end - start));
      // A default entry admits only the local origin and the window "main".
      t.allowed[key].push_back({});
      start = end + 1;
    }
  }
  // The result of find is used unchecked, so each key here must also be spelled out in kAllowed.
  for (auto key : kGrantedTwice) t.allowed.find(key)->second.push_back({});
  t.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return t;
}

bool admit_plugin_command(const PermissionTable& table, std::string_view key, std::string_view window_label,
                          bool from_local_origin) {
  auto it = table.allowed.find(key);
  if (it == table.allowed.end()) return false;
  // One entry has to satisfy both the origin and the window condition; halves met by different
  // entries do not add up.
  return std::any_of(it->second.begin(), it->second.end(), [&](const PermissionEntry& e) {
    return (from_local_origin || !e.local_origin_only) &&
           std::find(e.windows.begin(), e.windows.end(), window_label) != e.windows.end();
  });
}

// Matches the whole text, with * standing for any run of characters, even an empty one; every
// other character stands for itself, case included.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with backtracking to the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison, so a * in the text cannot use up the
    // pattern's star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star swallows one more character and matching resumes behind it.
      // With "*ab" on "aab", the b fails against the second a, mark moves from 0 to 1, and "ab"
      // then matches to the end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool opener_url_allowed(const PermissionTable& table, std::string_view url) {
  // Schemes compare without case, as a URL parser would normalise them.
  std::string normalised(url);
  auto colon = normalised.find(':');
  if (colon == std::string::npos) return false;
  std::transform(normalised.begin(), normalised.begin() + static_cast<long>(colon), normalised.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(table.opener_url_scope.begin(), table.opener_url_scope.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, normalised); });
}

}  // namespace orbeline
