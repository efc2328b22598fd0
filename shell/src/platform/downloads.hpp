#pragma once
// The user's Downloads folder, as the XDG user-dirs file names it. Looked up anew on every call, so
// a folder the user moves or renames is followed at once.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orbeline {

// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." or an absolute path); the home
// folder itself when the file or the entry is missing or unusable. Fails only without a home.
// Nothing is created.
std::expected<std::filesystem::path, std::string> downloads_dir();

// The value of XDG_DOWNLOAD_DIR in the text of a user-dirs.dirs file, with $HOME expanded; empty
// when the entry is missing or not of a form the file allows.
std::filesystem::path download_dir_entry(std::string_view file_text, const std::filesystem::path& home);

}  // namespace orbeline
