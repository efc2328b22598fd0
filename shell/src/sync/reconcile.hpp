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

#include "sync/pulled_state.hpp"

namespace orbeline {

// Merges what was read from a pull into <dir>/state.db and returns its version. A missing state.db
// gives 0 and creates nothing. Rows are written a few hundred per transaction, so other writers of
// the file never wait long. Errors (the balance, positions and fills sections only; later sections
// skip what fails): "open state.db: …", "balance: …", "prepare positions: …", "position: …",
// "prepare fills: …", "fill: …".
std::expected<std::int64_t, std::string> merge_pulled_state(const std::filesystem::path& dir, const PulledState& pulled);

// read_pulled_state, then merge_pulled_state: a document that cannot be read changes nothing.
std::expected<std::int64_t, std::string> reconcile_pulled_state(const std::filesystem::path& dir,
                                                                const nlohmann::json& pulled);

// Adds the cloud_id column (and its index) to `table` when missing; failures are swallowed.
// `table` is one of the program's fixed table names, never outside text.
void ensure_cloud_id_column(sqlite3* db, std::string_view table);

// The local fill with the given stamp and symbol, or none.
std::optional<std::int64_t> resolve_fill_id(sqlite3* db, const std::optional<PulledFillRef>& fill);

}  // namespace orbeline
