#include "store/sqlite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "auth/session_store.hpp"

namespace orbeline::sql {
namespace {

std::string_view storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

std::string wrong_type(sqlite3_stmt* stmt, int col, std::string_view wanted) {
  const char* name = sqlite3_column_name(stmt, col);
  return fmt::format("column {} ({}): expected {}, found {}", col, name ? name : "?", wanted,
                     storage_name(sqlite3_column_type(stmt, col)));
}

std::string bind_error(sqlite3_stmt* stmt, int rc) {
  sqlite3* db = sqlite3_db_handle(stmt);
  return db ? errmsg(db) : sqlite3_errstr(rc);
}

}  // namespace

std::expected<Db, std::string> open(const std::filesystem::path& path, int flags) {
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  // SQLite would create the file 0644 (and its -wal and -shm files with the same mode): databases
  // hold the user's trading data, so a new one starts owner-only. Only a file that is not there yet
  // is opened here: closing any descriptor of a database file drops every POSIX lock this process
  // holds on it, also those of connections open on other threads. Another process would then find
  // the file unused, and on closing its own connection delete the WAL and its index under ours (the
  // next write failed as "disk I/O error"). Opens wait for one another, so no connection is opened
  // on a file created here before its descriptor is closed.
  static std::mutex opening;
  std::unique_lock lock(opening);
  if ((flags & SQLITE_OPEN_CREATE) != 0 && !path.empty() && path != ":memory:") {
    int fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(full.c_str(), &raw, flags, nullptr);
  lock.unlock();
  Db db(raw);
  if (rc != SQLITE_OK) return std::unexpected(raw ? errmsg(raw) : std::string(sqlite3_errstr(rc)));
  return db;
}

std::string errmsg(sqlite3* db) { return sqlite3_errmsg(db); }

std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string error = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

std::expected<void, std::string> exec_in_transaction(sqlite3* db, const char* sql) {
  return in_write_transaction(db, [&] { return exec(db, sql); });
}

std::expected<Stmt, std::string> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(errmsg(db));
  if (!stmt) return std::unexpected(std::string("empty statement"));
  return stmt;
}

std::expected<void, std::string> bind(sqlite3_stmt* stmt, int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt, index, value);
  if (rc != SQLITE_OK) return std::unexpected(bind_error(stmt, rc));
  return {};
}

std::expected<void, std::string> bind(sqlite3_stmt* stmt, int index, double value) {
  int rc = sqlite3_bind_double(stmt, index, value);
  if (rc != SQLITE_OK) return std::unexpected(bind_error(stmt, rc));
  return {};
}

std::expected<void, std::string> bind(sqlite3_stmt* stmt, int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(bind_error(stmt, rc));
  return {};
}

std::expected<bool, std::string> step(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(bind_error(stmt, rc));
}

std::expected<void, std::string> execute(sqlite3_stmt* stmt) {
  for (;;) {
    auto more = step(stmt);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
  }
}

std::expected<std::string, std::string> text(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return std::unexpected(wrong_type(stmt, col, "text"));
  auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  std::string value(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
  if (!is_valid_utf8(value)) return std::unexpected(fmt::format("column {}: text is not valid UTF-8", col));
  return value;
}

std::expected<std::int64_t, std::string> integer(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return std::unexpected(wrong_type(stmt, col, "integer"));
  return sqlite3_column_int64(stmt, col);
}

std::expected<double, std::string> real(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(stmt, col));
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, col);
    default: return std::unexpected(wrong_type(stmt, col, "real"));
  }
}

namespace {
template <class T>
std::expected<std::optional<T>, std::string> or_null(sqlite3_stmt* stmt, int col,
                                                      std::expected<T, std::string> (*read)(sqlite3_stmt*, int)) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::optional<T>();
  auto v = read(stmt, col);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}
}  // namespace

std::expected<std::optional<std::string>, std::string> opt_text(sqlite3_stmt* stmt, int col) {
  return or_null<std::string>(stmt, col, &text);
}
std::expected<std::optional<std::int64_t>, std::string> opt_integer(sqlite3_stmt* stmt, int col) {
  return or_null<std::int64_t>(stmt, col, &integer);
}
std::expected<std::optional<double>, std::string> opt_real(sqlite3_stmt* stmt, int col) {
  return or_null<double>(stmt, col, &real);
}

}  // namespace orbeline::sql
