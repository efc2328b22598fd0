/*
 * Merges a pulled state into state.db so that pulling the same answer again does not store its
 * items twice. merge_pulled_state opens the file and takes the sections in order; fills come
 * before theses and retrospectives, whose fill references resolve_fill_id looks up in the fills
 * table. Section items are written through in_batches, which groups them into write transactions.
 * A failure in the balance, positions or fills ends the merge with an error, while the text
 * sections pass over what fails and report nothing. No transaction spans the whole merge, so what
 * was committed before a failure stays.
 */
#include "sync/reconcile.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "store/sqlite.hpp"

namespace orbeline {
namespace {

using nlohmann::json;

// How long a statement waits for another connection's lock before it fails as busy.
constexpr int kMergeBusyTimeoutMs = 5000;

// ---- statements run once per item ----

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// Keeps an absent field as SQL NULL, so it stays distinct from 0 or an empty text.
template <class T>
Value or_null(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

std::expected<void, std::string> bind_values(sqlite3_stmt* stmt, const std::vector<Value>& values) {
  // The statements are reused for item after item, and SQLite refuses new bindings on one that has
  // been stepped and not reset. The result is ignored because a reset only repeats the error of
  // the previous run.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to ?1. The order of each value list must
    // therefore match the numbers in its SQL.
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
  // A SELECT left standing on its row keeps its read transaction open; in WAL mode a later BEGIN
  // IMMEDIATE would then fail if another connection had written in the meantime.
  sqlite3_reset(stmt);
  return more;
}

// Items are written a bounded number per write transaction: one transaction per item would sync
// the file for each, and one per section would hold the write lock long enough for the tool
// servers' own writes to time out on a large pull.
constexpr std::size_t kItemsPerTransaction = 250;

template <class Body>
std::expected<void, std::string> in_transaction(sqlite3* db, Body body) {
  // IMMEDIATE takes the write lock at the start, where the busy timeout applies. A plain BEGIN
  // would read first and ask for the lock at the first insert, which can fail as busy without
  // waiting. If this fails, the body is not run.
  if (auto begun = sql::exec(db, "BEGIN IMMEDIATE;"); !begun) return begun;
  std::expected<void, std::string> result = body();
  // Items written before a failing one stay, as they would statement by statement.
  if (auto committed = sql::exec(db, "COMMIT;"); !committed) {
    // Autocommit is off while a transaction is still open, as after a COMMIT that found the file
    // busy. It must be closed, or the next batch's BEGIN would fail; when SQLite has already
    // rolled back by itself there is nothing to close.
    if (!sqlite3_get_autocommit(db)) (void)sql::exec(db, "ROLLBACK;");
    // An error from the body takes precedence over the one from COMMIT.
    if (result) result = std::unexpected(committed.error());
  }
  return result;
}

// Positions and fills use stop; the sections keyed by cloud id and the agent rules use go_on.
enum class OnFailure { stop, go_on };

// Writes every item with `write`, kItemsPerTransaction per transaction. With OnFailure::stop the
// first failure ends the section with its error; with go_on a failing item or batch is passed over.
template <class T, class Write>
std::expected<void, std::string> in_batches(sqlite3* db, const std::vector<T>& items, OnFailure on_failure, Write write) {
  // With 600 items the batches are 0-249, 250-499 and 500-599. An empty list starts no transaction
  // and so takes no lock.
  for (std::size_t start = 0; start < items.size(); start += kItemsPerTransaction) {
    const std::size_t end = std::min(items.size(), start + kItemsPerTransaction);
    auto written = in_transaction(db, [&]() -> std::expected<void, std::string> {
      for (std::size_t i = start; i < end; ++i) {
        auto one = write(items[i]);
        // Leaves only the body: in_transaction still commits, so the items of this batch written
        // before the failing one are kept.
        if (!one && on_failure == OnFailure::stop) return one;
      }
      return {};
    });
    // With go_on, a batch whose BEGIN or COMMIT failed is lost as a whole, and the next one is
    // tried.
    if (!written && on_failure == OnFailure::stop) return written;
  }
  return {};
}

// The tables the merge writes when a file lacks them (an existing table keeps its shape).
constexpr const char* kCreateTheses =
    "CREATE TABLE IF NOT EXISTS theses (id INTEGER PRIMARY KEY AUTOINCREMENT, fill_id INTEGER, symbol TEXT NOT NULL, "
    "side TEXT, qty_intended REAL, expected_value_pct REAL, rationale TEXT NOT NULL, created_at_ms INTEGER NOT NULL, "
    "cloud_id TEXT)";
// Unlike in theses, fill_id may not be NULL here, which is why merge_retrospectives stores 0 when
// no fill is found.
constexpr const char* kCreateRetrospectives =
    "CREATE TABLE IF NOT EXISTS retrospectives (id INTEGER PRIMARY KEY AUTOINCREMENT, fill_id INTEGER NOT NULL, "
    "realized_pnl_usd REAL, text TEXT NOT NULL, created_at_ms INTEGER NOT NULL, cloud_id TEXT)";
constexpr const char* kCreateMemories =
    "CREATE TABLE IF NOT EXISTS memories (id INTEGER PRIMARY KEY AUTOINCREMENT, category TEXT NOT NULL DEFAULT "
    "'insight', content TEXT NOT NULL, created_at_ms INTEGER NOT NULL, last_accessed_ms INTEGER, access_count INTEGER "
    "NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1, cloud_id TEXT, exchange TEXT, account_id TEXT)";
// The upsert in merge_agent_rules names scope_key as its conflict target, which needs the
// uniqueness this primary key gives.
constexpr const char* kCreateAgentRules =
    "CREATE TABLE IF NOT EXISTS agent_rules (scope_key TEXT PRIMARY KEY, rules TEXT NOT NULL, updated_at_ms INTEGER "
    "NOT NULL)";

// The later opened_at_ms wins. In the update's WHERE the bare column is the stored row's: with
// 1000 stored, a pulled 2000 overwrites quantity, price and stamp, while 1000 or 900 changes
// nothing. The conflict target needs a unique index over exchange, symbol and paper_mode; without
// one the statement cannot be prepared and the merge ends here.
std::expected<void, std::string> merge_positions(sqlite3* db, const std::vector<PulledPosition>& items) {
  auto stmt = sql::prepare(db,
                           "INSERT INTO positions (exchange, symbol, qty, avg_price, opened_at_ms, paper_mode) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT(exchange, symbol, paper_mode) DO UPDATE SET "
                           "qty = ?3, avg_price = ?4, opened_at_ms = ?5 WHERE opened_at_ms < ?5");
  if (!stmt) return sql::failed("prepare positions", stmt.error());
  return in_batches(db, items, OnFailure::stop, [&](const PulledPosition& p) -> std::expected<void, std::string> {
    // Without this test a position closed in the cloud would be stored as a row of quantity 0, or
    // overwrite an older open one.
    if (p.qty == 0) return {};
    if (auto ran = run(stmt->get(), {p.exchange, p.symbol, p.qty, p.avg_price, p.opened_at_ms}); !ran)
      return sql::failed("position", ran.error());
    return {};
  });
}

// A pulled fill keeps its cloud id as the local id when that id is free. When the id is held by
// the same fill it is already here (this device's own, pushed before); when held by another fill
// (made on this device), the pulled one gets a new local id. Either way a fill stored from the
// pull carries the cloud's id in cloud_id, so it is neither merged twice nor pushed back.
std::expected<void, std::string> merge_fills(sqlite3* db, const std::vector<PulledFill>& items) {
  // The column holds text, so the numeric cloud id is bound in decimal form. Preparing fails if
  // the column is missing, so ensure_cloud_id_column has to run before this function.
  auto by_cloud_id = sql::prepare(db, "SELECT 1 FROM fills WHERE cloud_id = ?1 LIMIT 1");
  if (!by_cloud_id) return sql::failed("prepare fills", by_cloud_id.error());
  // IS also matches NULL with NULL, where = would not. Quantity and price must be equal exactly;
  // the fee and paper_mode are not compared.
  auto same_fill = sql::prepare(db,
                                "SELECT 1 FROM fills WHERE id = ?1 AND exchange IS ?2 AND symbol IS ?3 AND side IS ?4 "
                                "AND qty IS ?5 AND price IS ?6 AND timestamp_ms IS ?7");
  if (!same_fill) return sql::failed("prepare fills", same_fill.error());
  auto id_taken = sql::prepare(db, "SELECT 1 FROM fills WHERE id = ?1");
  if (!id_taken) return sql::failed("prepare fills", id_taken.error());
  // OR IGNORE skips a row that breaks a uniqueness or NOT NULL rule, where a plain INSERT would
  // fail and stop the section.
  auto insert = sql::prepare(db,
                             "INSERT OR IGNORE INTO fills (id, cloud_id, exchange, symbol, side, qty, price, fee_usd, "
                             "timestamp_ms, paper_mode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!insert) return sql::failed("prepare fills", insert.error());
  // The same row without the id, so each parameter number is one lower than in the statement
  // above.
  auto insert_elsewhere = sql::prepare(db,
                                       "INSERT OR IGNORE INTO fills (cloud_id, exchange, symbol, side, qty, price, "
                                       "fee_usd, timestamp_ms, paper_mode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert_elsewhere) return sql::failed("prepare fills", insert_elsewhere.error());

  // Whether the fill is here already: merged by an earlier pull, or this device's own.
  auto present = [&](const PulledFill& f) -> std::expected<bool, std::string> {
    auto merged_before = has_row(by_cloud_id->get(), {std::to_string(f.id)});
    if (!merged_before || *merged_before) return merged_before;
    auto same = has_row(same_fill->get(), {f.id, f.exchange, f.symbol, f.side, f.qty, f.price, f.timestamp_ms});
    return same;
  };
  // Looked up without the write lock first: a pull that brings back what is here takes no lock at
  // all, and only the new fills are written (and checked again under the lock).
  std::vector<PulledFill> fresh;
  for (const PulledFill& f : items) {
    auto here = present(f);
    // An error in this first look ends the section before any fill has been written.
    if (!here) return sql::failed("fill", here.error());
    if (!*here) fresh.push_back(f);
  }

  return in_batches(db, fresh, OnFailure::stop, [&](const PulledFill& f) -> std::expected<void, std::string> {
    const std::string cloud_id = std::to_string(f.id);
    std::vector<Value> fields{cloud_id, f.exchange, f.symbol, f.side, f.qty, f.price, f.fee_usd, f.timestamp_ms,
                              std::int64_t(f.paper_mode ? 1 : 0)};
    // Needed again under the lock: another connection may have merged the fill since the first
    // look. It also catches duplicates within one pull: two items with id 7 both pass that look,
    // and the second finds the cloud_id "7" the first has just written.
    auto merged_before = has_row(by_cloud_id->get(), {cloud_id});
    if (!merged_before) return sql::failed("fill", merged_before.error());
    if (*merged_before) return {};
    auto taken = has_row(id_taken->get(), {f.id});
    if (!taken) return sql::failed("fill", taken.error());
    // If the cloud's fill 12 meets a different local fill 12, it is stored under another id with
    // cloud_id "12". The next pull finds it by that cloud_id and does not get as far as comparing
    // ids.
    if (*taken) {
      auto same = has_row(same_fill->get(), {f.id, f.exchange, f.symbol, f.side, f.qty, f.price, f.timestamp_ms});
      if (!same) return sql::failed("fill", same.error());
      // This device's own fill come back: the row is left untouched and gets no cloud_id.
      if (*same) return {};
      if (auto ran = run(insert_elsewhere->get(), fields); !ran) return sql::failed("fill", ran.error());
      return {};
    }
    // The id goes in front as ?1 and moves the nine fields to ?2 through ?10, the order the insert
    // expects.
    fields.insert(fields.begin(), f.id);
    if (auto ran = run(insert->get(), fields); !ran) return sql::failed("fill", ran.error());
    return {};
  });
}

// Inserts each item once per cloud id; a failing item or a statement that cannot be prepared is
// passed over.
template <class T, class Fields>
void insert_once_per_cloud_id(sqlite3* db, const std::vector<T>& items, const char* insert_sql, Fields fields) {
  auto stmt = sql::prepare(db, insert_sql);
  if (!stmt) return;
  (void)in_batches(db, items, OnFailure::go_on, [&](const T& item) {
    auto values = fields(item);
    // The cloud id is ?1, used both as the stored value and in the NOT EXISTS test, so what a
    // caller's fields function returns starts at ?2. That test runs per insert and sees earlier
    // ones, so a cloud id repeated in the same pull is stored once, with no unique index needed.
    values.insert(values.begin(), item.cloud_id);
    return run(stmt->get(), values);
  });
}

void merge_theses(sqlite3* db, const std::vector<PulledThesis>& items) {
  (void)sql::exec(db, kCreateTheses);
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so one without cloud_id gets the
  // column here. Both steps must precede the insert, which could not be prepared otherwise and
  // would drop the whole section.
  ensure_cloud_id_column(db, "theses");
  insert_once_per_cloud_id(
      db, items,
      "INSERT INTO theses (cloud_id, symbol, side, qty_intended, expected_value_pct, rationale, created_at_ms, fill_id) "
      "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8 WHERE NOT EXISTS (SELECT 1 FROM theses WHERE cloud_id = ?1)",
      [db](const PulledThesis& t) {
        // The order follows ?2 to ?8. The fill lookup runs on the same connection as the merge and
        // so sees the fills just merged; a thesis whose fill is not found is stored with a NULL
        // fill_id.
        return std::vector<Value>{t.symbol,        or_null(t.side),        or_null(t.qty_intended),
                                  or_null(t.expected_value_pct), t.rationale, t.created_at_ms,
                                  or_null(resolve_fill_id(db, t.fill))};
      });
}

void merge_retrospectives(sqlite3* db, const std::vector<PulledRetrospective>& items) {
  (void)sql::exec(db, kCreateRetrospectives);
  ensure_cloud_id_column(db, "retrospectives");
  insert_once_per_cloud_id(
      db, items,
      "INSERT INTO retrospectives (cloud_id, fill_id, realized_pnl_usd, text, created_at_ms) "
      "SELECT ?1, ?2, ?3, ?4, ?5 WHERE NOT EXISTS (SELECT 1 FROM retrospectives WHERE cloud_id = ?1)",
      [db](const PulledRetrospective& r) {
        // 0 stands for "no fill found", since the table refuses NULL; the retrospective's text is
        // kept either way.
        return std::vector<Value>{resolve_fill_id(db, r.fill).value_or(0), or_null(r.realized_pnl_usd), r.text,
                                  r.created_at_ms};
      });
}

void merge_memories(sqlite3* db, const std::vector<PulledMemory>& items) {
  (void)sql::exec(db, kCreateMemories);
  // The two ALTERs that follow run each time: SQLite refuses to add a column that exists, and that
  // error is dropped on purpose.
  ensure_cloud_id_column(db, "memories");
  (void)sql::exec(db, "ALTER TABLE memories ADD COLUMN exchange TEXT");
  (void)sql::exec(db, "ALTER TABLE memories ADD COLUMN account_id TEXT");
  // Preparing fails when the column is missing, and LIMIT 0 means no row is wanted. The added
  // column needs its default: SQLite requires one for NOT NULL, and it marks the memories already
  // stored as active.
  if (!sql::prepare(db, "SELECT active FROM memories LIMIT 0"))
    (void)sql::exec(db, "ALTER TABLE memories ADD COLUMN active INTEGER NOT NULL DEFAULT 1");
  insert_once_per_cloud_id(
      db, items,
      "INSERT INTO memories (cloud_id, category, content, created_at_ms, active, exchange, account_id) "
      "SELECT ?1, ?2, ?3, ?4, 1, ?5, ?6 WHERE NOT EXISTS (SELECT 1 FROM memories WHERE cloud_id = ?1)",
      [](const PulledMemory& m) {
        return std::vector<Value>{m.category, m.content, m.created_at_ms, or_null(m.exchange), or_null(m.account_id)};
      });
}

// Unlike the sections keyed by cloud id, a stored rule can be overwritten, but only by a strictly
// newer updated_at_ms. With equal stamps the local text stays, so a repeated pull changes nothing.
void merge_agent_rules(sqlite3* db, const std::vector<PulledRule>& items) {
  (void)sql::exec(db, kCreateAgentRules);
  auto stmt = sql::prepare(db,
                           "INSERT INTO agent_rules (scope_key, rules, updated_at_ms) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(scope_key) DO UPDATE SET rules = excluded.rules, "
                           "updated_at_ms = excluded.updated_at_ms "
                           "WHERE excluded.updated_at_ms > agent_rules.updated_at_ms;");
  if (!stmt) return;
  (void)in_batches(db, items, OnFailure::go_on,
                   [&](const PulledRule& r) { return run(stmt->get(), {r.scope_key, r.rules, r.updated_at_ms}); });
}

}  // namespace

// A table name cannot be a bound parameter, so it is formatted into the SQL; pass only fixed
// names, as the callers here do. When the column exists the function returns at once, without
// creating the index. Failures are not reported and show up later, when a statement naming the
// column is prepared.
void ensure_cloud_id_column(sqlite3* db, std::string_view table) {
  if (sql::prepare(db, fmt::format("SELECT cloud_id FROM {} LIMIT 0", table))) return;
  (void)sql::exec(db, fmt::format("ALTER TABLE {} ADD COLUMN cloud_id TEXT", table).c_str());
  (void)sql::exec(db, fmt::format("CREATE INDEX IF NOT EXISTS idx_{0}_cloud_id ON {0}(cloud_id)", table).c_str());
}

// Goes by stamp and symbol because a fill's id can differ between devices. No reference, no match
// and a database error all give the same empty answer. If two fills share the millisecond and the
// symbol, either may be returned, as the query sets no order.
std::optional<std::int64_t> resolve_fill_id(sqlite3* db, const std::optional<PulledFillRef>& fill) {
  if (!fill) return std::nullopt;
  auto stmt = sql::prepare(db, "SELECT id FROM fills WHERE timestamp_ms = ?1 AND symbol = ?2 LIMIT 1");
  if (!stmt || !sql::bind_all(stmt->get(), fill->timestamp_ms, std::string_view(fill->symbol))) return std::nullopt;
  auto more = sql::step(stmt->get());
  if (!more || !*more) return std::nullopt;
  auto id = sql::integer(stmt->get(), 0);
  return id ? std::optional<std::int64_t>(*id) : std::nullopt;
}

// Returns the pulled version once the sections have been gone through; items passed over in the
// text sections do not change it.
std::expected<std::int64_t, std::string> merge_pulled_state(const std::filesystem::path& dir, const PulledState& pulled) {
  const auto path = dir / "state.db";
  std::error_code ec;
  // Checked before opening because the flags below would create the file. With no state.db nothing
  // is merged, and the answer is 0, the same as for a pull without a version.
  if (!std::filesystem::exists(path, ec) || ec) return 0;
  // NOMUTEX leaves out SQLite's own locking of the connection, so it must not be used by two
  // threads at once.
  auto db = sql::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected("open state.db: " + db.error());
  // Set before the first statement, so that the journal mode change and all that follows wait for
  // locks.
  sqlite3_busy_timeout(db->get(), kMergeBusyTimeoutMs);
  (void)sql::exec(db->get(), "PRAGMA journal_mode=WAL;");

  // Replaces the paper USD amount with the cloud's without comparing ages, as the pulled balance
  // has no stamp. It commits by itself, so it stays even if a later section fails.
  if (pulled.balance_amount) {
    auto stmt = sql::prepare(db->get(), "INSERT OR REPLACE INTO balance (asset, amount, paper_mode) VALUES ('USD', ?1, 1)");
    if (!stmt) return sql::failed("balance", stmt.error());
    if (auto ran = run(stmt->get(), {*pulled.balance_amount}); !ran) return sql::failed("balance", ran.error());
  }
  if (pulled.positions) {
    if (auto merged = merge_positions(db->get(), *pulled.positions); !merged) return std::unexpected(merged.error());
  }
  if (pulled.fills) {
    // Must come first: merge_fills prepares statements that name cloud_id.
    ensure_cloud_id_column(db->get(), "fills");
    if (auto merged = merge_fills(db->get(), *pulled.fills); !merged) return std::unexpected(merged.error());
  }
  if (pulled.theses) merge_theses(db->get(), *pulled.theses);
  if (pulled.retrospectives) merge_retrospectives(db->get(), *pulled.retrospectives);
  if (pulled.memories) merge_memories(db->get(), *pulled.memories);
  if (pulled.agent_rules) merge_agent_rules(db->get(), *pulled.agent_rules);
  return pulled.version;
}

// Reads the whole document before the database is opened, so a refused answer changes nothing. The
// count of skipped items is not passed on; a caller that needs it has to call the two steps
// itself.
std::expected<std::int64_t, std::string> reconcile_pulled_state(const std::filesystem::path& dir, const json& pulled) {
  auto read = read_pulled_state(pulled);
  if (!read) return std::unexpected(read.error());
  return merge_pulled_state(dir, *read);
}

}  // namespace orbeline
