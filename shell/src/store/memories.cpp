#include "store/memories.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "lib/args.hpp"
#include "store/state_db.hpp"

namespace orbeline {
namespace {

using sql::failed;

using nlohmann::json;

constexpr std::uint32_t kDefaultLimit = 200;
constexpr std::size_t kMemoriesPerTransaction = 250;

// The table in place, with the columns an older declaration lacks (adding one that exists fails
// harmlessly).
std::expected<void, std::string> ensure_memories_table(sqlite3* db) {
  if (auto made = sql::exec(db, kCreateMemories); !made) return failed("create memories table", made.error());
  (void)sql::exec(db, "ALTER TABLE memories ADD COLUMN exchange TEXT");
  (void)sql::exec(db, "ALTER TABLE memories ADD COLUMN account_id TEXT");
  (void)sql::exec(db, "ALTER TABLE memories ADD COLUMN cloud_id TEXT");
  return {};
}

// A filter value that filters: not absent, not empty, not one of `any`.
bool filters(const std::optional<std::string>& value, std::initializer_list<std::string_view> any) {
  if (!value || value->empty()) return false;
  for (auto word : any) {
    if (*value == word) return false;
  }
  return true;
}

std::expected<void, std::string> bind_opt_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& value) {
  if (value) return sql::bind(stmt, index, *value);
  if (sqlite3_bind_null(stmt, index) != SQLITE_OK) return std::unexpected(sql::errmsg(sqlite3_db_handle(stmt)));
  return {};
}

// Reading the argument. Integers must be written as integers: 1.0 and 1e3 are not ids.
std::expected<std::int64_t, std::string> read_integer(const json& v, std::string_view field) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  constexpr std::string_view kWanted = "a signed 64-bit integer";
  if (!v.is_number_unsigned()) return std::unexpected(fmt::format("`{}`: {}", field, type_failure(v, kWanted)));
  if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(fmt::format("`{}`: invalid value: integer `{}`, expected {}", field, v.dump(), kWanted));
  }
  return static_cast<std::int64_t>(v.get<std::uint64_t>());
}

std::expected<std::string, std::string> read_text(const json& v, std::string_view field) {
  if (!v.is_string()) return std::unexpected(fmt::format("`{}`: {}", field, type_failure(v, "a string")));
  return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_opt_text(const json* v, std::string_view field) {
  if (!v || v->is_null()) return std::nullopt;
  auto text = read_text(*v, field);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

constexpr std::string_view kFields[] = {"id", "content", "category", "created_at_ms", "exchange", "account_id"};
constexpr std::size_t kRequiredFields = 4;

std::expected<CloudMemory, std::string> read_memory(const json& v) {
  // The six values, by key or by position; nullptr for an absent optional one.
  const json* values[std::size(kFields)] = {};
  if (v.is_object()) {
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
      auto it = v.find(kFields[i]);
      if (it != v.end()) values[i] = &*it;
      else if (i < kRequiredFields) return std::unexpected(fmt::format("missing field `{}`", kFields[i]));
    }
  } else if (v.is_array()) {
    if (v.size() != std::size(kFields)) {
      return std::unexpected(fmt::format("invalid length {}, expected {} values", v.size(), std::size(kFields)));
    }
    for (std::size_t i = 0; i < std::size(kFields); ++i) values[i] = &v[i];
  } else {
    return std::unexpected(type_failure(v, "a memory"));
  }
  auto id = read_integer(*values[0], kFields[0]);
  if (!id) return std::unexpected(std::move(id.error()));
  auto content = read_text(*values[1], kFields[1]);
  if (!content) return std::unexpected(std::move(content.error()));
  auto category = read_text(*values[2], kFields[2]);
  if (!category) return std::unexpected(std::move(category.error()));
  auto created = read_integer(*values[3], kFields[3]);
  if (!created) return std::unexpected(std::move(created.error()));
  auto exchange = read_opt_text(values[4], kFields[4]);
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  auto account = read_opt_text(values[5], kFields[5]);
  if (!account) return std::unexpected(std::move(account.error()));
  return CloudMemory{*id, std::move(*content), std::move(*category), *created, std::move(*exchange),
                     std::move(*account)};
}

}  // namespace

std::expected<std::vector<CloudMemory>, std::string> CloudMemoriesArg::read(const json& v) {
  if (!v.is_array()) return std::unexpected(type_failure(v, wanted));
  std::vector<CloudMemory> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto memory = read_memory(v[i]);
    if (!memory) return std::unexpected(fmt::format("{} at index {}", memory.error(), i));
    out.push_back(std::move(*memory));
  }
  return out;
}

std::expected<MemoryCursor, std::string> MemoryCursorArg::read(const json& v) {
  if (!v.is_object()) return std::unexpected(type_failure(v, wanted));
  std::int64_t values[2] = {};
  constexpr std::string_view keys[] = {"created_at_ms", "id"};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    auto it = v.find(keys[i]);
    if (it == v.end()) return std::unexpected(fmt::format("missing field `{}`", keys[i]));
    auto n = read_integer(*it, keys[i]);
    if (!n) return std::unexpected(std::move(n.error()));
    values[i] = *n;
  }
  return MemoryCursor{values[0], values[1]};
}

std::expected<std::vector<MemoryRow>, std::string> list_all_memories(std::optional<std::string> category,
                                                                     std::optional<std::uint32_t> limit,
                                                                     std::optional<std::string> exchange,
                                                                     std::optional<std::string> account_id,
                                                                     std::optional<MemoryCursor> after) {
  auto db = open_state_db();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto made = ensure_memories_table(db->get()); !made) return std::unexpected(made.error());

  std::string query =
      "SELECT id, content, category, created_at_ms, access_count, exchange, account_id FROM memories WHERE active = 1";
  std::vector<std::string> params;
  if (filters(category, {"all"})) {
    query += " AND category = ?";
    params.push_back(*category);
  }
  if (account_id) {
    if (filters(account_id, {"*", "all"})) {
      query += " AND account_id = ?";
      params.push_back(*account_id);
    }
  } else if (filters(exchange, {"*", "all"})) {
    query += " AND exchange = ?";
    params.push_back(*exchange);
  }
  if (after) query += " AND (created_at_ms, id) < (?, ?)";
  query += " ORDER BY created_at_ms DESC, id DESC LIMIT ?";

  auto stmt = sql::prepare(db->get(), query);
  if (!stmt) return failed("prepare", stmt.error());
  sqlite3_stmt* s = stmt->get();
  int index = 0;
  for (const auto& p : params) {
    if (auto bound = sql::bind(s, ++index, p); !bound) return failed("query", bound.error());
  }
  if (after) {
    auto bound = sql::bind(s, ++index, after->created_at_ms);
    if (bound) bound = sql::bind(s, ++index, after->id);
    if (!bound) return failed("query", bound.error());
  }
  if (auto bound = sql::bind(s, ++index, std::int64_t{std::min(limit.value_or(kDefaultLimit), kMemoryPage)}); !bound) {
    return failed("query", bound.error());
  }
  auto rows = sql::collect_readable<MemoryRow>(s, [](sql::Columns& c) {
    return MemoryRow{c.integer(), c.text(), c.text(), c.integer(), c.integer(), c.opt_text(), c.opt_text()};
  });
  if (!rows) return failed("read", rows.error());
  return rows;
}

std::expected<std::optional<std::string>, std::string> delete_memory(std::int64_t memory_id) {
  auto db = open_state_db();
  if (!db) return std::unexpected(std::move(db.error()));

  // Best effort: a missing row or column, or a value that is not text, means no cloud copy to delete.
  std::optional<std::string> cloud_id;
  if (auto stmt = sql::prepare(db->get(), "SELECT cloud_id FROM memories WHERE id = ?")) {
    sqlite3_stmt* s = stmt->get();
    if (sql::bind_all(s, memory_id) && sql::step(s).value_or(false)) cloud_id = sql::opt_text(s, 0).value_or(std::nullopt);
  }

  auto stmt = sql::prepare(db->get(), "UPDATE memories SET active = 0 WHERE id = ?");
  if (!stmt) return failed("delete memory", stmt.error());
  auto ran = sql::bind_all(stmt->get(), memory_id);
  if (ran) ran = sql::execute(stmt->get());
  if (!ran) return failed("delete memory", ran.error());
  return cloud_id;
}

std::expected<std::int64_t, std::string> sync_memories_to_local(std::vector<CloudMemory> memories) {
  auto db = open_state_db();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto made = ensure_memories_table(db->get()); !made) return std::unexpected(made.error());

  // A failed check counts as "not active": the insert below replaces the row either way.
  auto check = sql::prepare(db->get(), "SELECT EXISTS(SELECT 1 FROM memories WHERE id = ? AND active = 1)");
  // The cloud's id is also the memory's cloud id, so that a delete here can reach the cloud copy and
  // a pull that still carries it finds it present.
  auto insert = sql::prepare(db->get(),
                             "INSERT OR REPLACE INTO memories "
                             "(id, content, category, created_at_ms, active, exchange, account_id, cloud_id) "
                             "VALUES (?, ?, ?, ?, 1, ?, ?, ?)");
  if (!insert) return failed("insert memory", insert.error());

  auto add = [&](const CloudMemory& m) -> std::expected<bool, std::string> {
    if (check) {
      sqlite3_stmt* s = check->get();
      sqlite3_reset(s);
      const bool active =
          sql::bind_all(s, m.id) && sql::step(s).value_or(false) && sql::integer(s, 0).value_or(0) != 0;
      // A statement left on its row keeps its read of the file past the COMMIT: once another writer
      // commits, the next batch's BEGIN IMMEDIATE on that stale read fails at once as "locked".
      sqlite3_reset(s);
      if (active) return false;
    }
    sqlite3_stmt* s = insert->get();
    sqlite3_reset(s);
    auto ran = sql::bind_all(s, m.id, m.content, m.category, m.created_at_ms);
    if (ran) ran = bind_opt_text(s, 5, m.exchange);
    if (ran) ran = bind_opt_text(s, 6, m.account_id);
    if (ran) ran = sql::bind(s, 7, std::to_string(m.id));
    if (ran) ran = sql::execute(s);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return true;
  };

  // The check and the write hold the write lock together, so a tool server's row that takes an id
  // in between is never replaced; a few hundred memories share one transaction, so a large sync
  // neither syncs the file once per memory nor keeps other writers waiting long.
  std::int64_t inserted = 0;
  for (std::size_t start = 0; start < memories.size(); start += kMemoriesPerTransaction) {
    const std::size_t end = std::min(memories.size(), start + kMemoriesPerTransaction);
    std::optional<std::string> failure;
    auto batch = sql::in_write_transaction(db->get(), [&]() -> std::expected<void, std::string> {
      for (std::size_t i = start; i < end && !failure; ++i) {
        auto added = add(memories[i]);
        if (!added) failure = std::move(added.error());
        else if (*added) ++inserted;
      }
      // The memories before a failing one stay inserted.
      return {};
    });
    if (!batch) return failed("insert memory", batch.error());
    if (failure) return failed("insert memory", *failure);
  }
  return inserted;
}

}  // namespace orbeline
