#pragma once
// state.db in the active data directory: one connection per operation, the schema with its
// migrations (each detected by probing for what it would add), and the seeded paper balances.
//
// The file is shared with the agent's tool servers, which write rows into it from their own
// processes: WAL and the busy timeout are the only coordination, and the schema stays as they
// expect it.
#include <expected>
#include <filesystem>
#include <string>

#include "store/sqlite.hpp"

namespace orbeline {

// Read-write, create, no per-connection mutex. The connection is used on one thread only.
inline constexpr int kStateDbOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
inline constexpr int kStateDbBusyTimeoutMs = 2500;
// On the store's thread a connection waits longer for another process's lock (SQLite retries
// until then): the window does not wait on that thread, only the page's later store calls do, in
// their order. Past it the call fails with SQLite's "database is locked".
inline constexpr int kStoreBusyTimeoutMs = 15000;

// The busy timeout of connections opened on the calling thread.
int state_db_busy_timeout_ms() noexcept;

// data_dir()/state.db, resolved on every call; for a store job, the data folder of the moment the
// page sent it.
std::filesystem::path state_db_path();

// Busy timeout, WAL and foreign keys on an open connection; failures are ignored.
void configure_state_connection(sqlite3* db, int busy_timeout_ms, bool wal);

// Opens state.db without creating its folder and without migrating.
// Error: "failed to open rw {path}: {error}".
std::expected<sql::Db, std::string> open_state_db();

// Creates the folder, opens, runs migrate_schema (its failure is dropped).
// Error: "failed to open {path}: {error}".
std::expected<sql::Db, std::string> open_state_db_migrated();

// Brings the file to the current schema and seeds the paper balances; the first failing step
// ends it with that step's text. Prints the "[db]" lines of the steps it runs. Each step that
// changes the file runs in one transaction, so a failure leaves the file as before that step.
std::expected<void, std::string> migrate_schema(sqlite3* db);

// INSERT OR IGNORE of one balance row per known exchange with the configured starting capital
// (rows already there are skipped without a write);
// existing rows are never changed. Error: "seed balance {exchange}: {error}" for the first failure.
std::expected<void, std::string> seed_paper_balances(sqlite3* db);

// The lazily created equity series table, as the fresh schema declares it.
inline constexpr const char* kCreateEquitySnapshots =
    "CREATE TABLE IF NOT EXISTS equity_snapshots (\n"
    "  ts_ms INTEGER NOT NULL,\n"
    "  exchange TEXT NOT NULL DEFAULT '_global',\n"
    "  equity_usd REAL NOT NULL,\n"
    "  paper_mode INTEGER NOT NULL DEFAULT 1,\n"
    "  PRIMARY KEY (ts_ms, exchange, paper_mode)\n"
    ");\n";

}  // namespace orbeline
