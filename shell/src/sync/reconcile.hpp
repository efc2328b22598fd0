#pragma once
// Merging the cloud's copy of the paper state (the answer of GET /state/pull) into the profile's
// state.db. It only adds and updates: the balance is overwritten, positions take newer cloud rows,
// fills, theses, retrospectives and memories are added once per cloud id, rules take newer text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace orbeline {

// Merges `pulled` into <dir>/state.db and returns its `version` (0 when absent or not a signed
// 64-bit integer). A missing state.db gives 0 and creates nothing. Errors (the balance, positions
// and fills sections only; later sections skip what fails): "open state.db: …", "balance: …",
// "prepare positions: …", "position: …", "prepare fills: …", "fill: …".
std::expected<std::int64_t, std::string> reconcile_pulled_state(const std::filesystem::path& dir, nlohmann::json pulled);

// Adds the cloud_id column (and its index) to `table` when missing; failures are swallowed.
// `table` is one of the program's fixed table names, never outside text.
void ensure_cloud_id_column(sqlite3* db, std::string_view table);

// The local fill of the item's fill_timestamp_ms and fill_symbol, or none.
std::optional<std::int64_t> resolve_fill_id(sqlite3* db, const nlohmann::json& item);

}  // namespace orbeline
