/*
 * Finds the Downloads folder by scanning the user-dirs file for its entry, a pure text step apart
 * from the file reading, and falls back to the home folder when that yields nothing.
 */
#include "platform/downloads.hpp"

#include "platform/home.hpp"
#include "platform/private_files.hpp"

namespace orbeline {

std::filesystem::path download_dir_entry(std::string_view file_text, const std::filesystem::path& home) {
  std::filesystem::path found;
  while (!file_text.empty()) {
    auto end = file_text.find('\n');
    std::string_view line = file_text.substr(0, end);
    file_text.remove_prefix(end == std::string_view::npos ? file_text.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with("XDG_DOWNLOAD_DIR=\"")) continue;
    // 18 is the length of the prefix just tested, opening quote included.
    line.remove_prefix(18);
    // The value is quoted; backslash escapes the next character.
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    // An unterminated value is skipped, so an earlier usable entry stands.
    if (!closed) continue;
    // The file allows "$HOME/..." (or "$HOME" alone) and absolute paths; the last entry wins.
    if (value == "$HOME") {
      found = home;
    } else if (value.starts_with("$HOME/")) {
      if (home.empty()) continue;
      // Dropping all six characters of "$HOME/" leaves a relative rest; with its slash kept,
      // operator/ would discard home.
      found = home / value.substr(6);
    } else if (value.starts_with('/')) {
      found = value;
    }
  }
  found = found.lexically_normal();
  // "/home/u/Downloads/" becomes "/home/u/Downloads", while "/" has no relative part and stays.
  if (!found.has_filename() && found.has_relative_path()) found = found.parent_path();  // a trailing "/"
  return found;
}

std::expected<std::filesystem::path, std::string> downloads_dir() {
  const std::filesystem::path home = home_dir();
  if (const auto config = xdg_config_home(); !config.empty()) {
    if (auto text = read_file_bytes(config / "user-dirs.dirs")) {
      // An absolute entry is returned even when no home is known.
      if (auto entry = download_dir_entry(*text, home); !entry.empty()) return entry;
    }
  }
  if (home.empty()) return std::unexpected(std::string("no home folder is known for this user"));
  return home;
}

}  // namespace orbeline
