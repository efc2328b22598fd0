#pragma once
// A thin owner of SQLite connections and statements over the C API. Values always go in through
// bind(); SQL texts are constants of the program.
//
// Column readers are strict: text needs TEXT storage holding UTF-8, an integer needs INTEGER
// storage, a real takes INTEGER or REAL; NULL is read only by the opt_* readers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

namespace orbeline::sql {

struct DbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Opens `path` with `flags` (SQLITE_OPEN_*). The path is made absolute first, so that no path is
// ever taken for a "file:" URI (this SQLite is built to accept them). The error is SQLite's text.
std::expected<Db, std::string> open(const std::filesystem::path& path, int flags);

// The connection's last error text.
std::string errmsg(sqlite3* db);

// Runs a text of statements one after another; the first failure stops it, and what ran before
// it stays applied.
std::expected<void, std::string> exec(sqlite3* db, const char* sql);

// Runs `body` (giving a std::expected) inside BEGIN IMMEDIATE ... COMMIT: a failure of `body` or
// of the COMMIT rolls it back whole. Taking the write lock first means no other writer can change
// what `body` reads before it writes.
template <class Body>
auto in_write_transaction(sqlite3* db, Body body) -> decltype(body()) {
  if (auto begun = exec(db, "BEGIN IMMEDIATE;"); !begun) return std::unexpected(std::move(begun.error()));
  auto result = body();
  if (result) {
    if (auto committed = exec(db, "COMMIT;"); !committed) result = std::unexpected(std::move(committed.error()));
  }
  // A failed COMMIT (busy) leaves the transaction open: roll it back too.
  if (!result && !sqlite3_get_autocommit(db)) (void)exec(db, "ROLLBACK;");
  return result;
}

// Runs `sql` inside BEGIN IMMEDIATE ... COMMIT: on any failure it is rolled back whole.
std::expected<void, std::string> exec_in_transaction(sqlite3* db, const char* sql);

std::expected<Stmt, std::string> prepare(sqlite3* db, std::string_view sql);

std::expected<void, std::string> bind(sqlite3_stmt* stmt, int index, std::int64_t value);
std::expected<void, std::string> bind(sqlite3_stmt* stmt, int index, double value);
std::expected<void, std::string> bind(sqlite3_stmt* stmt, int index, std::string_view value);

// Binds ?1, ?2, ... in order; stops at the first failure.
template <class... Values>
std::expected<void, std::string> bind_all(sqlite3_stmt* stmt, const Values&... values) {
  std::expected<void, std::string> result;
  int index = 0;
  auto one = [&](const auto& value) {
    ++index;
    if (result) result = sql::bind(stmt, index, value);
  };
  (one(values), ...);
  return result;
}

// True for a row, false when done, or the error.
std::expected<bool, std::string> step(sqlite3_stmt* stmt);

// Steps a statement that returns no rows to its end.
std::expected<void, std::string> execute(sqlite3_stmt* stmt);

std::expected<std::string, std::string> text(sqlite3_stmt* stmt, int col);
std::expected<std::int64_t, std::string> integer(sqlite3_stmt* stmt, int col);
std::expected<double, std::string> real(sqlite3_stmt* stmt, int col);
std::expected<std::optional<std::string>, std::string> opt_text(sqlite3_stmt* stmt, int col);
std::expected<std::optional<std::int64_t>, std::string> opt_integer(sqlite3_stmt* stmt, int col);
std::expected<std::optional<double>, std::string> opt_real(sqlite3_stmt* stmt, int col);

// Reads one row's columns left to right; after the first failure the rest give empty values and
// error() holds that failure. Braced initialisation keeps the order:
//   Columns c(stmt);
//   Position p{c.text(), c.real(), c.opt_integer()};
//   if (c.error()) ...
class Columns {
 public:
  explicit Columns(sqlite3_stmt* stmt, int first = 0) : stmt_(stmt), next_(first) {}
  std::string text() { return take(&sql::text); }
  std::int64_t integer() { return take(&sql::integer); }
  double real() { return take(&sql::real); }
  std::optional<std::string> opt_text() { return take(&sql::opt_text); }
  std::optional<std::int64_t> opt_integer() { return take(&sql::opt_integer); }
  std::optional<double> opt_real() { return take(&sql::opt_real); }
  void skip() { ++next_; }
  // Any reader of the same shape.
  template <class T>
  T take(std::expected<T, std::string> (*read)(sqlite3_stmt*, int)) {
    const int col = next_++;
    if (error_) return T{};
    auto v = read(stmt_, col);
    if (!v) {
      error_ = std::move(v.error());
      return T{};
    }
    return std::move(*v);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  sqlite3_stmt* stmt_;
  int next_;
  std::optional<std::string> error_;
};

// Steps through every row and reads each with `read_row(Columns&)`. Fails on the first step error
// or the first row that does not convert, with that error's text.
template <class T, class ReadRow>
std::expected<std::vector<T>, std::string> collect_all(sqlite3_stmt* stmt, ReadRow read_row) {
  std::vector<T> rows;
  for (;;) {
    auto more = step(stmt);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return rows;
    Columns c(stmt);
    T row = read_row(c);
    if (c.error()) return std::unexpected(*c.error());
    rows.push_back(std::move(row));
  }
}

// The same, but a row that does not convert is left out. A step error still fails the whole list:
// the rows read before it are not all there are.
template <class T, class ReadRow>
std::expected<std::vector<T>, std::string> collect_readable(sqlite3_stmt* stmt, ReadRow read_row) {
  std::vector<T> rows;
  for (;;) {
    auto more = step(stmt);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return rows;
    Columns c(stmt);
    T row = read_row(c);
    if (!c.error()) rows.push_back(std::move(row));
  }
}

// "{step}: {error}", the form every store error text takes.
inline std::unexpected<std::string> failed(std::string_view step, const std::string& error) {
  return std::unexpected(std::string(step) + ": " + error);
}

}  // namespace orbeline::sql
