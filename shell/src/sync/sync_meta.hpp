#pragma once
// What the cloud already has, remembered between sync runs and across restarts: sync_meta.json in
// the active profile's data directory, so each user continues from their own cursor.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orbeline {

struct SyncMeta {
  std::int64_t last_fill_timestamp_ms = 0;
  std::string last_push_at;
  std::int64_t cloud_version = 0;
  std::string last_account_fingerprint;
  // With last_fill_timestamp_ms, the position of the last pushed fill: fills sharing its
  // millisecond but with a greater id are still to be pushed. Optional in the file (0).
  std::int64_t last_fill_id = 0;
  bool operator==(const SyncMeta&) const = default;
};

// <dir>/sync_meta.json.
std::filesystem::path sync_meta_path(const std::filesystem::path& dir);

// The record in `text`, or none when it does not parse: the required members each of its exact
// type, no member twice, nothing but white space after the object, unknown members skipped.
std::optional<SyncMeta> parse_sync_meta(std::string_view text);
// The file's layout: one member per line, two blanks of indent, no line break after the brace.
std::string sync_meta_text(const SyncMeta& meta);

// The record of `dir`; every problem (missing, unreadable, malformed) gives the defaults.
SyncMeta load_sync_meta(const std::filesystem::path& dir);
// Replaces the file atomically; failures are ignored (the next run repeats the work).
void save_sync_meta(const std::filesystem::path& dir, const SyncMeta& meta);

}  // namespace orbeline
