#include "store/state_db.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "agent/trading_config.hpp"
#include "auth/profiles.hpp"
#include "lib/run_log.hpp"
#include "lib/runtime.hpp"
#include "platform/private_files.hpp"

namespace orbeline {
namespace {

constexpr const char* kStepZero = R"sql(
CREATE TABLE IF NOT EXISTS kill_switch (
  id INTEGER PRIMARY KEY,
  active INTEGER NOT NULL DEFAULT 0,
  reason TEXT,
  set_at_ms INTEGER
);
CREATE TABLE IF NOT EXISTS theses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  fill_id INTEGER,
  symbol TEXT NOT NULL,
  side TEXT,
  qty_intended REAL,
  expected_value_pct REAL,
  rationale TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  FOREIGN KEY (fill_id) REFERENCES fills(id)
);
)sql";

#define ORBELINE_SCHEMA_VERSION_TABLE \
  "CREATE TABLE IF NOT EXISTS schema_version (\n" \
  "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"     \
  "  version INTEGER NOT NULL\n"                    \
  ");\n"

#define ORBELINE_POSITIONS_COLUMNS          \
  "  exchange TEXT NOT NULL,\n"             \
  "  symbol TEXT NOT NULL,\n"               \
  "  qty REAL NOT NULL DEFAULT 0,\n"        \
  "  avg_price REAL NOT NULL DEFAULT 0,\n"  \
  "  opened_at_ms INTEGER,\n"               \
  "  paper_mode INTEGER NOT NULL DEFAULT 1,\n" \
  "  PRIMARY KEY (exchange, symbol, paper_mode)\n"

#define ORBELINE_BALANCE_COLUMNS                   \
  "  asset TEXT NOT NULL,\n"                       \
  "  amount REAL NOT NULL DEFAULT 0,\n"            \
  "  paper_mode INTEGER NOT NULL DEFAULT 1,\n"     \
  "  exchange TEXT NOT NULL DEFAULT 'global',\n"   \
  "  PRIMARY KEY (asset, paper_mode, exchange)\n"

#define ORBELINE_INSOMNIA_RUNS_TABLE                   \
  "CREATE TABLE IF NOT EXISTS insomnia_runs (\n"       \
  "  id TEXT PRIMARY KEY,\n"                           \
  "  started_at_ms INTEGER NOT NULL,\n"                \
  "  ended_at_ms INTEGER,\n"                           \
  "  phase TEXT NOT NULL DEFAULT 'running',\n"         \
  "  goal_description TEXT,\n"                         \
  "  start_equity_usd REAL,\n"                         \
  "  end_equity_usd REAL,\n"                           \
  "  iterations INTEGER NOT NULL DEFAULT 0,\n"         \
  "  stop_reason TEXT,\n"                              \
  "  cash_mode TEXT NOT NULL DEFAULT 'test',\n"        \
  "  exchange TEXT,\n"                                 \
  "  origin_session_id TEXT\n"                         \
  ");\n"

// clang-format off
const std::string kFreshSchema = std::string(
  ORBELINE_SCHEMA_VERSION_TABLE
  "CREATE TABLE IF NOT EXISTS balance (\n" ORBELINE_BALANCE_COLUMNS ");\n"
  "CREATE TABLE IF NOT EXISTS positions (\n" ORBELINE_POSITIONS_COLUMNS ");\n"
  "CREATE TABLE IF NOT EXISTS fills (\n"
  "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
  "  exchange TEXT NOT NULL,\n"
  "  symbol TEXT NOT NULL,\n"
  "  side TEXT NOT NULL CHECK (side IN ('buy', 'sell')),\n"
  "  qty REAL NOT NULL,\n"
  "  price REAL NOT NULL,\n"
  "  fee_usd REAL NOT NULL DEFAULT 0,\n"
  "  timestamp_ms INTEGER NOT NULL,\n"
  "  paper_mode INTEGER NOT NULL DEFAULT 1,\n"
  "  thesis_id INTEGER,\n"
  "  trigger_type TEXT\n"
  ");\n"
  "CREATE TABLE IF NOT EXISTS open_orders (\n"
  "  id TEXT PRIMARY KEY,\n"
  "  exchange TEXT NOT NULL,\n"
  "  symbol TEXT NOT NULL,\n"
  "  side TEXT NOT NULL,\n"
  "  order_type TEXT NOT NULL DEFAULT 'limit',\n"
  "  qty REAL NOT NULL,\n"
  "  limit_price REAL,\n"
  "  stop_price REAL,\n"
  "  status TEXT NOT NULL DEFAULT 'open',\n"
  "  created_at_ms INTEGER NOT NULL,\n"
  "  paper_mode INTEGER NOT NULL DEFAULT 1\n"
  ");\n") + kCreateEquitySnapshots +
  "CREATE TABLE IF NOT EXISTS memories (\n"
  "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
  "  content TEXT NOT NULL,\n"
  "  category TEXT NOT NULL DEFAULT 'general',\n"
  "  created_at_ms INTEGER NOT NULL,\n"
  "  embedding BLOB\n"
  ");\n"
  ORBELINE_INSOMNIA_RUNS_TABLE
  "INSERT OR REPLACE INTO schema_version (id, version) VALUES (1, 5);\n";

constexpr const char* kStepToV2 =
  ORBELINE_SCHEMA_VERSION_TABLE
  "ALTER TABLE positions RENAME TO _positions_old;\n"
  "CREATE TABLE positions (\n" ORBELINE_POSITIONS_COLUMNS ");\n"
  "INSERT INTO positions (exchange, symbol, qty, avg_price, opened_at_ms, paper_mode)\n"
  "  SELECT exchange, symbol, qty, avg_price, opened_at_ms, 1 FROM _positions_old;\n"
  "DROP TABLE _positions_old;\n"
  "ALTER TABLE balance RENAME TO _balance_old;\n"
  "CREATE TABLE balance (\n" ORBELINE_BALANCE_COLUMNS ");\n"
  "INSERT INTO balance (asset, amount, paper_mode)\n"
  "  SELECT asset, amount, 1 FROM _balance_old;\n"
  "DROP TABLE _balance_old;\n"
  "INSERT OR REPLACE INTO schema_version (id, version) VALUES (1, 2);\n";

constexpr const char* kStepToV5 =
  ORBELINE_INSOMNIA_RUNS_TABLE
  "INSERT OR REPLACE INTO schema_version (id, version) VALUES (1, 5);\n";
// clang-format on

#undef ORBELINE_SCHEMA_VERSION_TABLE
#undef ORBELINE_POSITIONS_COLUMNS
#undef ORBELINE_BALANCE_COLUMNS
#undef ORBELINE_INSOMNIA_RUNS_TABLE

// Indexes for the reads that would otherwise scan: recent fills by mode and time, fills in time
// order (the cloud sync's cursor and its lookup of a pulled thesis's fill), a fill's theses, one
// equity series by time, and memories newest first (each page of the list starts after a time and
// id: without it every page sorted the whole table). They hold no values of their own; the tool servers' writes
// maintain them like any index.
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_fills_paper_mode_timestamp ON fills (paper_mode, timestamp_ms);",
    "CREATE INDEX IF NOT EXISTS idx_fills_timestamp_id ON fills (timestamp_ms, id);",
    "CREATE INDEX IF NOT EXISTS idx_theses_fill_id ON theses (fill_id);",
    "CREATE INDEX IF NOT EXISTS idx_equity_snapshots_series ON equity_snapshots (exchange, paper_mode, ts_ms, equity_usd);",
    "CREATE INDEX IF NOT EXISTS idx_memories_created_at_id ON memories (created_at_ms, id);",
};

struct Seed {
  std::string_view exchange;
  std::string_view asset;
};
constexpr Seed kSeeds[] = {
    {"binance", "USD"}, {"binanceusdm", "USDT"}, {"binancecoinm", "BTC"}, {"bybit", "USDT"},
    {"okx", "USDT"},    {"coinbase", "USD"},     {"kraken", "USD"},       {"exness", "USD"},
    {"oanda", "USD"},   {"alpaca", "USD"},       {"ibkr", "USD"},         {"tradier", "USD"},
};

// Present when the statement prepares; it is never run, so no table data is read.
bool probe(sqlite3* db, std::string_view sql) { return sql::prepare(db, sql).has_value(); }

// Runs a step's batch as one transaction; the error carries the step's own prefix.
std::expected<void, std::string> run_step(sqlite3* db, const char* batch, std::string_view failure,
                                          std::string_view done_line = {}) {
  if (auto ran = sql::exec_in_transaction(db, batch); !ran) {
    return std::unexpected(fmt::format("{}: {}", failure, ran.error()));
  }
  if (!done_line.empty()) note_line(done_line);
  return {};
}

struct ColumnStep {
  const char* probe;
  const char* batch;
  const char* failure;
  const char* done_line;  // nullptr: silent
};
constexpr ColumnStep kColumnSteps[] = {
    {"SELECT expires_at_ms FROM open_orders LIMIT 0", "ALTER TABLE open_orders ADD COLUMN expires_at_ms INTEGER;",
     "schema migration v6 failed", "[db] migrated to schema v6 (open_orders.expires_at_ms)"},
    {"SELECT active FROM memories LIMIT 0", "ALTER TABLE memories ADD COLUMN active INTEGER NOT NULL DEFAULT 1;",
     "schema migration v7a failed", nullptr},
    {"SELECT access_count FROM memories LIMIT 0",
     "ALTER TABLE memories ADD COLUMN access_count INTEGER NOT NULL DEFAULT 0;", "schema migration v7b failed",
     nullptr},
    {"SELECT last_accessed_ms FROM memories LIMIT 0", "ALTER TABLE memories ADD COLUMN last_accessed_ms INTEGER;",
     "schema migration v7c failed", "[db] migrated to schema v7 (memories: active, access_count, last_accessed_ms)"},
    // A memory from the cloud keeps its cloud id from its first write, so that deleting it here
    // can reach the cloud and a later pull does not bring it back.
    {"SELECT cloud_id FROM memories LIMIT 0",
     "ALTER TABLE memories ADD COLUMN cloud_id TEXT;\n"
     "CREATE INDEX IF NOT EXISTS idx_memories_cloud_id ON memories(cloud_id);",
     "schema migration v8 failed", nullptr},
};

void configure(sqlite3* db) { configure_state_connection(db, state_db_busy_timeout_ms(), true); }

// The data folder of the user who sent the store job running on this thread.
thread_local std::optional<std::filesystem::path> t_sender_dir;

// A store job works on the files of the user it was sent for: a write the page sent just before a
// sign-out never lands in the next user's state.db, however long it waited for its turn.
const bool kStoreScopeInstalled = [] {
  set_store_scope(StoreScope{
      .capture = [] { return std::static_pointer_cast<void>(std::make_shared<std::filesystem::path>(data_dir())); },
      .enter =
          [](const std::shared_ptr<void>& dir) {
            if (dir) t_sender_dir = *static_cast<const std::filesystem::path*>(dir.get());
          },
      .leave = [] { t_sender_dir.reset(); },
  });
  return true;
}();

}  // namespace

std::filesystem::path state_db_path() { return (t_sender_dir ? *t_sender_dir : data_dir()) / "state.db"; }

int state_db_busy_timeout_ms() noexcept { return on_store_thread() ? kStoreBusyTimeoutMs : kStateDbBusyTimeoutMs; }

void configure_state_connection(sqlite3* db, int busy_timeout_ms, bool wal) {
  sqlite3_busy_timeout(db, busy_timeout_ms);
  if (wal) (void)sql::exec(db, "PRAGMA journal_mode=WAL;");
  // Off by default in this SQLite build; the theses -> fills reference depends on it.
  (void)sql::exec(db, "PRAGMA foreign_keys=ON;");
}

std::expected<sql::Db, std::string> open_state_db() {
  auto path = state_db_path();
  auto db = sql::open(path, kStateDbOpenFlags);
  if (!db) return std::unexpected(fmt::format("failed to open rw {}: {}", path.string(), db.error()));
  configure(db->get());
  return db;
}

std::expected<sql::Db, std::string> open_state_db_migrated() {
  auto path = state_db_path();
  (void)create_private_dirs(path.parent_path());
  auto db = sql::open(path, kStateDbOpenFlags);
  if (!db) return std::unexpected(fmt::format("failed to open {}: {}", path.string(), db.error()));
  configure(db->get());
  (void)migrate_schema(db->get());
  return db;
}

std::expected<void, std::string> migrate_schema(sqlite3* db) {
  (void)sql::exec(db, kStepZero);

  if (!probe(db, "SELECT 1 FROM positions LIMIT 0")) {
    if (auto r = run_step(db, kFreshSchema.c_str(), "schema bootstrap failed", "[db] bootstrapped fresh schema v5"); !r)
      return r;
  } else {
    if (!probe(db, "SELECT paper_mode FROM positions LIMIT 0")) {
      if (auto r = run_step(db, kStepToV2, "schema migration v1→v2 failed"); !r) return r;
      if (auto r = seed_paper_balances(db); !r) return r;
    }
    if (!probe(db, "SELECT 1 FROM insomnia_runs LIMIT 0")) {
      if (auto r = run_step(db, kStepToV5, "schema migration v3→v5 failed",
                            "[db] migrated to schema v5 (insomnia_runs + origin_session_id)");
          !r)
        return r;
    }
  }

  // Best effort: a table another process made without these columns keeps working unindexed.
  for (const char* index : kIndexes) (void)sql::exec(db, index);

  for (const ColumnStep& s : kColumnSteps) {
    if (probe(db, s.probe)) continue;
    if (auto r = run_step(db, s.batch, s.failure, s.done_line ? s.done_line : ""); !r) return r;
  }

  return seed_paper_balances(db);
}

std::expected<void, std::string> seed_paper_balances(sqlite3* db) {
  auto failed = [](std::string_view exchange, const std::string& error) {
    return std::unexpected(fmt::format("seed balance {}: {}", exchange, error));
  };
  // An INSERT takes the write lock even when it ignores its row, so every read of the portfolio
  // would queue behind the tool servers' writes: rows that are there are not inserted again.
  auto present = sql::prepare(db, "SELECT 1 FROM balance WHERE asset = ?1 AND paper_mode = 1 AND exchange = ?2");
  auto stmt = sql::prepare(db, "INSERT OR IGNORE INTO balance (asset, amount, paper_mode, exchange) VALUES (?1, ?2, 1, ?3)");
  if (!stmt) return failed(kSeeds[0].exchange, stmt.error());
  std::optional<double> amount;
  sqlite3_stmt* s = stmt->get();
  for (const Seed& seed : kSeeds) {
    if (present) {
      sqlite3_stmt* p = present->get();
      sqlite3_reset(p);
      if (sql::bind_all(p, seed.asset, seed.exchange) && sql::step(p).value_or(false)) continue;
    }
    if (!amount) amount = trading_config().starting_capital_usd;
    sqlite3_reset(s);
    auto ran = sql::bind_all(s, seed.asset, *amount, seed.exchange);
    if (ran) ran = sql::execute(s);
    if (!ran) return failed(seed.exchange, ran.error());
  }
  return {};
}

}  // namespace orbeline
