#include "sync/reconcile.hpp"

#include <limits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "lib/strict_json.hpp"
#include "store/sqlite.hpp"

namespace orbeline {
namespace {

using nlohmann::json;

constexpr int kMergeBusyTimeoutMs = 5000;

// ---- fields of pulled items (a wrong type reads as absent) ----

std::optional<std::string> opt_text(const json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::optional<double> opt_real(const json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}
std::optional<std::int64_t> opt_int(const json& item, const char* key) {
  auto it = item.find(key);
  return it == item.end() ? std::nullopt : json_int64(*it);
}
std::string text_or(const json& item, const char* key, std::string fallback = "") {
  return opt_text(item, key).value_or(std::move(fallback));
}
double real_or(const json& item, const char* key) { return opt_real(item, key).value_or(0.0); }
std::int64_t int_or(const json& item, const char* key) { return opt_int(item, key).value_or(0); }
bool bool_or(const json& item, const char* key, bool fallback) {
  auto it = item.find(key);
  return it != item.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// ---- statements run once per item ----

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

template <class T>
Value or_null(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

std::expected<void, std::string> bind_values(sqlite3_stmt* stmt, const std::vector<Value>& values) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = int(i) + 1;
    std::expected<void, std::string> bound;
    std::visit(
        [&](const auto& v) {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::nullptr_t>) {
            if (sqlite3_bind_null(stmt, index) != SQLITE_OK) bound = std::unexpected(sql::errmsg(sqlite3_db_handle(stmt)));
          } else {
            bound = sql::bind(stmt, index, v);
          }
        },
        values[i]);
    if (!bound) return bound;
  }
  return {};
}

std::expected<void, std::string> run(sqlite3_stmt* stmt, const std::vector<Value>& values) {
  if (auto bound = bind_values(stmt, values); !bound) return bound;
  return sql::execute(stmt);
}

// Whether the statement, run with `values`, yields a row.
std::expected<bool, std::string> has_row(sqlite3_stmt* stmt, const std::vector<Value>& values) {
  if (auto bound = bind_values(stmt, values); !bound) return std::unexpected(bound.error());
  auto more = sql::step(stmt);
  sqlite3_reset(stmt);
  return more;
}

// One write transaction per section instead of one per item (each commit is a sync of the file).
// Items written before a failing one stay, as they would statement by statement.
template <class Body>
std::expected<void, std::string> in_section(sqlite3* db, Body body) {
  if (auto begun = sql::exec(db, "BEGIN IMMEDIATE;"); !begun) return begun;
  std::expected<void, std::string> result = body();
  if (auto committed = sql::exec(db, "COMMIT;"); !committed) {
    if (!sqlite3_get_autocommit(db)) (void)sql::exec(db, "ROLLBACK;");
    if (result) result = std::unexpected(committed.error());
  }
  return result;
}

const json* array_of(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_array() ? &*it : nullptr;
}

// The tables the merge writes when a file lacks them (an existing table keeps its shape).
constexpr const char* kCreateTheses =
    "CREATE TABLE IF NOT EXISTS theses (id INTEGER PRIMARY KEY AUTOINCREMENT, fill_id INTEGER, symbol TEXT NOT NULL, "
    "side TEXT, qty_intended REAL, expected_value_pct REAL, rationale TEXT NOT NULL, created_at_ms INTEGER NOT NULL, "
    "cloud_id TEXT)";
constexpr const char* kCreateRetrospectives =
    "CREATE TABLE IF NOT EXISTS retrospectives (id INTEGER PRIMARY KEY AUTOINCREMENT, fill_id INTEGER NOT NULL, "
    "realized_pnl_usd REAL, text TEXT NOT NULL, created_at_ms INTEGER NOT NULL, cloud_id TEXT)";
constexpr const char* kCreateMemories =
    "CREATE TABLE IF NOT EXISTS memories (id INTEGER PRIMARY KEY AUTOINCREMENT, category TEXT NOT NULL DEFAULT "
    "'insight', content TEXT NOT NULL, created_at_ms INTEGER NOT NULL, last_accessed_ms INTEGER, access_count INTEGER "
    "NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1, cloud_id TEXT, exchange TEXT, account_id TEXT)";
constexpr const char* kCreateAgentRules =
    "CREATE TABLE IF NOT EXISTS agent_rules (scope_key TEXT PRIMARY KEY, rules TEXT NOT NULL, updated_at_ms INTEGER "
    "NOT NULL)";

std::expected<void, std::string> merge_positions(sqlite3* db, const json& items) {
  auto stmt = sql::prepare(db,
                           "INSERT INTO positions (exchange, symbol, qty, avg_price, opened_at_ms, paper_mode) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT(exchange, symbol, paper_mode) DO UPDATE SET "
                           "qty = ?3, avg_price = ?4, opened_at_ms = ?5 WHERE opened_at_ms < ?5");
  if (!stmt) return sql::failed("prepare positions", stmt.error());
  for (const auto& item : items) {
    const std::string exchange = text_or(item, "exchange");
    const double qty = real_or(item, "qty");
    if (exchange.empty() || qty == 0) continue;
    auto ran = run(stmt->get(), {exchange, text_or(item, "symbol"), qty, real_or(item, "avg_price"),
                                 int_or(item, "opened_at_ms")});
    if (!ran) return sql::failed("position", ran.error());
  }
  return {};
}

// A pulled fill keeps its cloud id as the local id when that id is free. When the id is held by
// the same fill it is already here; when held by another fill (made on this device), the pulled
// one gets a new local id and remembers the cloud's in cloud_id, so it is neither lost nor merged
// twice nor pushed back.
std::expected<void, std::string> merge_fills(sqlite3* db, const json& items) {
  auto by_cloud_id = sql::prepare(db, "SELECT 1 FROM fills WHERE cloud_id = ?1 LIMIT 1");
  if (!by_cloud_id) return sql::failed("prepare fills", by_cloud_id.error());
  auto same_fill = sql::prepare(db,
                                "SELECT 1 FROM fills WHERE id = ?1 AND exchange IS ?2 AND symbol IS ?3 AND side IS ?4 "
                                "AND qty IS ?5 AND price IS ?6 AND timestamp_ms IS ?7");
  if (!same_fill) return sql::failed("prepare fills", same_fill.error());
  auto id_taken = sql::prepare(db, "SELECT 1 FROM fills WHERE id = ?1");
  if (!id_taken) return sql::failed("prepare fills", id_taken.error());
  auto insert = sql::prepare(db,
                             "INSERT OR IGNORE INTO fills (id, exchange, symbol, side, qty, price, fee_usd, "
                             "timestamp_ms, paper_mode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert) return sql::failed("prepare fills", insert.error());
  auto insert_elsewhere = sql::prepare(db,
                                       "INSERT OR IGNORE INTO fills (cloud_id, exchange, symbol, side, qty, price, "
                                       "fee_usd, timestamp_ms, paper_mode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert_elsewhere) return sql::failed("prepare fills", insert_elsewhere.error());

  for (const auto& item : items) {
    const std::int64_t id = int_or(item, "id");
    std::vector<Value> fields{text_or(item, "exchange"), text_or(item, "symbol"), text_or(item, "side"),
                              real_or(item, "qty"),       real_or(item, "price"),  real_or(item, "fee_usd"),
                              int_or(item, "timestamp_ms"), std::int64_t(bool_or(item, "paper_mode", true) ? 1 : 0)};
    const std::string cloud_id = std::to_string(id);

    auto merged_before = has_row(by_cloud_id->get(), {cloud_id});
    if (!merged_before) return sql::failed("fill", merged_before.error());
    if (*merged_before) continue;
    auto taken = has_row(id_taken->get(), {id});
    if (!taken) return sql::failed("fill", taken.error());
    if (*taken) {
      auto same = has_row(same_fill->get(), {id, fields[0], fields[1], fields[2], fields[3], fields[4], fields[6]});
      if (!same) return sql::failed("fill", same.error());
      if (*same) continue;
      fields.insert(fields.begin(), cloud_id);
      if (auto ran = run(insert_elsewhere->get(), fields); !ran) return sql::failed("fill", ran.error());
      continue;
    }
    fields.insert(fields.begin(), id);
    if (auto ran = run(insert->get(), fields); !ran) return sql::failed("fill", ran.error());
  }
  return {};
}

// Inserts each item that has a non-empty cloud_id (and passes `keep`) once; a failing item or a
// statement that cannot be prepared is passed over.
template <class Fields>
void insert_once_per_cloud_id(sqlite3* db, const json& items, const char* insert_sql, Fields fields) {
  auto stmt = sql::prepare(db, insert_sql);
  if (!stmt) return;
  (void)in_section(db, [&]() -> std::expected<void, std::string> {
    for (const auto& item : items) {
      auto cloud_id = opt_text(item, "cloud_id");
      if (!cloud_id || cloud_id->empty()) continue;
      auto values = fields(item);
      if (values.empty()) continue;
      values.insert(values.begin(), *cloud_id);
      (void)run(stmt->get(), values);
    }
    return {};
  });
}

void merge_theses(sqlite3* db, const json& items) {
  (void)sql::exec(db, kCreateTheses);
  ensure_cloud_id_column(db, "theses");
  insert_once_per_cloud_id(
      db, items,
      "INSERT INTO theses (cloud_id, symbol, side, qty_intended, expected_value_pct, rationale, created_at_ms, fill_id) "
      "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8 WHERE NOT EXISTS (SELECT 1 FROM theses WHERE cloud_id = ?1)",
      [db](const json& item) {
        return std::vector<Value>{text_or(item, "symbol"),           or_null(opt_text(item, "side")),
                                  or_null(opt_real(item, "qty_intended")), or_null(opt_real(item, "expected_value_pct")),
                                  text_or(item, "rationale"),        int_or(item, "created_at_ms"),
                                  or_null(resolve_fill_id(db, item))};
      });
}

void merge_retrospectives(sqlite3* db, const json& items) {
  (void)sql::exec(db, kCreateRetrospectives);
  ensure_cloud_id_column(db, "retrospectives");
  insert_once_per_cloud_id(
      db, items,
      "INSERT INTO retrospectives (cloud_id, fill_id, realized_pnl_usd, text, created_at_ms) "
      "SELECT ?1, ?2, ?3, ?4, ?5 WHERE NOT EXISTS (SELECT 1 FROM retrospectives WHERE cloud_id = ?1)",
      [db](const json& item) {
        return std::vector<Value>{resolve_fill_id(db, item).value_or(0), or_null(opt_real(item, "realized_pnl_usd")),
                                  text_or(item, "text"), int_or(item, "created_at_ms")};
      });
}

void merge_memories(sqlite3* db, const json& items) {
  (void)sql::exec(db, kCreateMemories);
  ensure_cloud_id_column(db, "memories");
  (void)sql::exec(db, "ALTER TABLE memories ADD COLUMN exchange TEXT");
  (void)sql::exec(db, "ALTER TABLE memories ADD COLUMN account_id TEXT");
  if (!sql::prepare(db, "SELECT active FROM memories LIMIT 0"))
    (void)sql::exec(db, "ALTER TABLE memories ADD COLUMN active INTEGER NOT NULL DEFAULT 1");
  insert_once_per_cloud_id(
      db, items,
      "INSERT INTO memories (cloud_id, category, content, created_at_ms, active, exchange, account_id) "
      "SELECT ?1, ?2, ?3, ?4, 1, ?5, ?6 WHERE NOT EXISTS (SELECT 1 FROM memories WHERE cloud_id = ?1)",
      [](const json& item) {
        auto content = opt_text(item, "content");
        if (!content || content->empty()) return std::vector<Value>{};
        return std::vector<Value>{text_or(item, "category", "insight"), *content, int_or(item, "created_at_ms"),
                                  or_null(opt_text(item, "exchange")), or_null(opt_text(item, "account_id"))};
      });
}

void merge_agent_rules(sqlite3* db, const json& items) {
  (void)sql::exec(db, kCreateAgentRules);
  auto stmt = sql::prepare(db,
                           "INSERT INTO agent_rules (scope_key, rules, updated_at_ms) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(scope_key) DO UPDATE SET rules = excluded.rules, "
                           "updated_at_ms = excluded.updated_at_ms "
                           "WHERE excluded.updated_at_ms > agent_rules.updated_at_ms;");
  if (!stmt) return;
  (void)in_section(db, [&]() -> std::expected<void, std::string> {
    for (const auto& item : items) {
      const std::string scope = text_or(item, "scope_key");
      if (scope.empty()) continue;
      (void)run(stmt->get(), {scope, text_or(item, "rules"), int_or(item, "updated_at_ms")});
    }
    return {};
  });
}

}  // namespace

void ensure_cloud_id_column(sqlite3* db, std::string_view table) {
  if (sql::prepare(db, fmt::format("SELECT cloud_id FROM {} LIMIT 0", table))) return;
  (void)sql::exec(db, fmt::format("ALTER TABLE {} ADD COLUMN cloud_id TEXT", table).c_str());
  (void)sql::exec(db, fmt::format("CREATE INDEX IF NOT EXISTS idx_{0}_cloud_id ON {0}(cloud_id)", table).c_str());
}

std::optional<std::int64_t> resolve_fill_id(sqlite3* db, const json& item) {
  auto timestamp = opt_int(item, "fill_timestamp_ms");
  auto symbol = opt_text(item, "fill_symbol");
  if (!timestamp || !symbol) return std::nullopt;
  auto stmt = sql::prepare(db, "SELECT id FROM fills WHERE timestamp_ms = ?1 AND symbol = ?2 LIMIT 1");
  if (!stmt || !sql::bind_all(stmt->get(), *timestamp, std::string_view(*symbol))) return std::nullopt;
  auto more = sql::step(stmt->get());
  if (!more || !*more) return std::nullopt;
  auto id = sql::integer(stmt->get(), 0);
  return id ? std::optional<std::int64_t>(*id) : std::nullopt;
}

std::expected<std::int64_t, std::string> reconcile_pulled_state(const std::filesystem::path& dir, json pulled) {
  const auto path = dir / "state.db";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return 0;
  auto db = sql::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected("open state.db: " + db.error());
  sqlite3_busy_timeout(db->get(), kMergeBusyTimeoutMs);
  (void)sql::exec(db->get(), "PRAGMA journal_mode=WAL;");
  if (!pulled.is_object()) return 0;

  if (auto account = pulled.find("account"); account != pulled.end() && account->is_object()) {
    if (auto amount = opt_real(*account, "balance_amount")) {
      auto stmt = sql::prepare(db->get(), "INSERT OR REPLACE INTO balance (asset, amount, paper_mode) VALUES ('USD', ?1, 1)");
      if (!stmt) return sql::failed("balance", stmt.error());
      if (auto ran = run(stmt->get(), {*amount}); !ran) return sql::failed("balance", ran.error());
    }
  }
  if (const json* items = array_of(pulled, "positions")) {
    auto merged = in_section(db->get(), [&] { return merge_positions(db->get(), *items); });
    if (!merged) return std::unexpected(merged.error());
  }
  if (const json* items = array_of(pulled, "fills")) {
    ensure_cloud_id_column(db->get(), "fills");
    auto merged = in_section(db->get(), [&] { return merge_fills(db->get(), *items); });
    if (!merged) return std::unexpected(merged.error());
  }
  if (const json* items = array_of(pulled, "theses")) merge_theses(db->get(), *items);
  if (const json* items = array_of(pulled, "retrospectives")) merge_retrospectives(db->get(), *items);
  if (const json* items = array_of(pulled, "memories")) merge_memories(db->get(), *items);
  if (const json* items = array_of(pulled, "agent_rules")) merge_agent_rules(db->get(), *items);

  auto version = pulled.find("version");
  return version == pulled.end() ? 0 : json_int64(*version).value_or(0);
}

}  // namespace orbeline
