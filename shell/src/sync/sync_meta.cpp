/*
 * Keeps the sync record as a small JSON file that is parsed strictly and written by hand.
 * load_sync_meta turns a failed read or parse into a default record, so callers get no error. The
 * keys in sync_meta_text and parse_sync_meta must stay the same: a required key that differs would
 * make each load fall back to the defaults, with the fill cursor at 0.
 */
#include "sync/sync_meta.hpp"

#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/strict_json.hpp"
#include "lib/text_utils.hpp"
#include "platform/private_files.hpp"

namespace orbeline {
namespace {

using nlohmann::json;

// Quotes and escapes the text. Invalid UTF-8 is replaced, not thrown on, which also keeps the file
// acceptable to the UTF-8 check in parse_sync_meta.
std::string json_string(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::filesystem::path sync_meta_path(const std::filesystem::path& dir) { return dir / "sync_meta.json"; }

std::optional<SyncMeta> parse_sync_meta(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto obj = parse_strict_object(text, "struct SyncMeta");
  if (!obj) return std::nullopt;
  SyncMeta meta;
  auto integer = [&](const char* key, bool required, std::int64_t& out) {
    auto it = obj->find(key);
    // An absent optional member keeps its default, but one present with the wrong type rejects the
    // whole record.
    if (it == obj->end()) return !required;
    auto v = json_int64(*it);
    if (v) out = *v;
    return v.has_value();
  };
  auto text_member = [&](const char* key, bool required, std::string& out) {
    auto it = obj->find(key);
    if (it == obj->end()) return !required;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!integer("last_fill_timestamp_ms", true, meta.last_fill_timestamp_ms) ||
      !text_member("last_push_at", true, meta.last_push_at) || !integer("cloud_version", true, meta.cloud_version) ||
      !text_member("last_account_fingerprint", false, meta.last_account_fingerprint) ||
      !integer("last_fill_id", false, meta.last_fill_id))
    return std::nullopt;
  return meta;
}

std::string sync_meta_text(const SyncMeta& meta) {
  return fmt::format(
      "{{\n  \"last_fill_timestamp_ms\": {},\n  \"last_push_at\": {},\n  \"cloud_version\": {},\n"
      "  \"last_account_fingerprint\": {},\n  \"last_fill_id\": {}\n}}",
      meta.last_fill_timestamp_ms, json_string(meta.last_push_at), meta.cloud_version,
      json_string(meta.last_account_fingerprint), meta.last_fill_id);
}

SyncMeta load_sync_meta(const std::filesystem::path& dir) {
  auto bytes = read_file_bytes(sync_meta_path(dir));
  if (!bytes) return {};
  return parse_sync_meta(*bytes).value_or(SyncMeta{});
}

void save_sync_meta(const std::filesystem::path& dir, const SyncMeta& meta) {
  (void)write_private_file(sync_meta_path(dir), sync_meta_text(meta));
}

}  // namespace orbeline
