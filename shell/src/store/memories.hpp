#pragma once
// Long-term memories of the agent in state.db. The agent's own processes and the merge of pulled
// cloud state write the same table from their own connections; nothing here removes a row.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/json_fields.hpp"

namespace orbeline {

// Created only when the table does not exist yet; a migrated file keeps its own declaration.
inline constexpr const char* kCreateMemories =
    "CREATE TABLE IF NOT EXISTS memories (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  category TEXT NOT NULL DEFAULT 'insight',\n"
    "  content TEXT NOT NULL,\n"
    "  created_at_ms INTEGER NOT NULL,\n"
    "  last_accessed_ms INTEGER,\n"
    "  access_count INTEGER NOT NULL DEFAULT 0,\n"
    "  active INTEGER NOT NULL DEFAULT 1,\n"
    "  cloud_id TEXT,\n"
    "  exchange TEXT,\n"
    "  account_id TEXT\n"
    ")";

struct MemoryRow {
  std::int64_t id = 0;
  std::string content;
  std::string category;
  std::int64_t created_at_ms = 0;
  std::int64_t access_count = 0;
  std::optional<std::string> exchange;
  std::optional<std::string> account_id;
  bool operator==(const MemoryRow&) const = default;
};

template <class J>
void to_json(J& j, const MemoryRow& m) {
  j = J{{"id", m.id},
        {"content", m.content},
        {"category", m.category},
        {"created_at_ms", m.created_at_ms},
        {"access_count", m.access_count},
        {"exchange", json_or_null<J>(m.exchange)},
        {"account_id", json_or_null<J>(m.account_id)}};
}

// A memory received from the cloud; it keeps the cloud's id locally.
struct CloudMemory {
  std::int64_t id = 0;
  std::string content;
  std::string category;
  std::int64_t created_at_ms = 0;
  std::optional<std::string> exchange;
  std::optional<std::string> account_id;
  bool operator==(const CloudMemory&) const = default;
};

// The `memories` argument: a list whose elements are objects with the keys above (others ignored;
// exchange and account_id may be absent) or arrays of exactly the six values in that order.
struct CloudMemoriesArg {
  using value = std::vector<CloudMemory>;
  static constexpr std::string_view wanted = "a sequence of memories";
  static std::expected<value, std::string> read(const nlohmann::json& v);
};

// Where a page of the list ends: the last memory of the page before, by its time and id.
struct MemoryCursor {
  std::int64_t created_at_ms = 0;
  std::int64_t id = 0;
  bool operator==(const MemoryCursor&) const = default;
};

// The `after` argument: {"created_at_ms": integer, "id": integer}, other keys ignored.
struct MemoryCursorArg {
  using value = MemoryCursor;
  static constexpr std::string_view wanted = "a memory's created_at_ms and id";
  static std::expected<value, std::string> read(const nlohmann::json& v);
};

// Active memories, newest first (the higher id first within one millisecond). "all" and the empty
// text lift a filter; "*" lifts the account and exchange filters but is a category like any other. A
// given accountId (of any value) replaces the exchange filter. With `after`, the list goes on after
// that memory: a long list is read in pages, each page starting after the last row of the one before,
// so no answer of the bridge carries tens of thousands of rows and a memory added meanwhile neither
// repeats nor shifts a row. A limit above a page (kMemoryPage) answers one page: the reply holds the
// window's loop for as long as it takes to hand over, whatever the caller asked for. The last row
// says where the next page begins.
inline constexpr std::uint32_t kMemoryPage = 1000;
std::expected<std::vector<MemoryRow>, std::string> list_all_memories(std::optional<std::string> category,
                                                                     std::optional<std::uint32_t> limit,
                                                                     std::optional<std::string> exchange,
                                                                     std::optional<std::string> account_id,
                                                                     std::optional<MemoryCursor> after = std::nullopt);

// Flags the memory deleted and answers its cloud id, so that the caller can delete the cloud copy.
std::expected<std::optional<std::string>, std::string> delete_memory(std::int64_t memory_id);

// Inserts each memory whose id is not active locally (a deleted one comes back), with the cloud's id
// as its cloud id; the count inserted. A few hundred memories share a transaction; a failure keeps
// the ones before it.
std::expected<std::int64_t, std::string> sync_memories_to_local(std::vector<CloudMemory> memories);

}  // namespace orbeline
