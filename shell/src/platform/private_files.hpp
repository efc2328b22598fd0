#pragma once
// Files that hold secrets: owner-only folders, and whole-file writes that never leave a
// half-written file behind.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orbeline {

// Every byte of `bytes` to `fd`, retried after interruptions; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

// Creates `dir` and any missing parents as 0700 folders; folders that exist keep their mode. The
// error is the system's text.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// create_private_dirs, then sets `dir` itself to 0700.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Replaces `path` with `bytes`: written to a new 0600 file beside it, flushed, then renamed over
// it, so readers see the old content or the new, never a mix. The folder must exist. The error is
// the system's text.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `path` only when `path` does not exist yet (a 0600 file, complete before it
// appears). False when another writer got there first; that file is left as it is.
std::expected<bool, std::string> create_private_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to` only when nothing is at `to` yet (a check first on file systems without
// RENAME_NOREPLACE). False when `to` exists or the rename fails.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole file as bytes, or the system's error text.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace orbeline
