// ui_actions rows as another process may write them: each column of any storage class, read the
// way the poller reads pending rows, and the row as it goes to the page.
#include <sqlite3.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "agent/ui_actions.hpp"
#include "fuzz_target.hpp"

using namespace orbeline;

namespace {

sqlite3* shared_db() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    fuzz::check(sqlite3_open(":memory:", &d) == SQLITE_OK, "no in-memory database");
    fuzz::check(ensure_ui_actions_table(d).has_value(), "no ui_actions table");
    return d;
  }();
  return db;
}

// The input: one byte of storage classes (two bits per column), then the three column values
// separated by NUL bytes.
void bind_column(sqlite3_stmt* stmt, int index, unsigned kind, const std::string& value) {
  switch (kind & 3) {
    case 0: sqlite3_bind_text(stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT); break;
    case 1: sqlite3_bind_blob(stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT); break;
    case 2: sqlite3_bind_int64(stmt, index, std::strtoll(value.c_str(), nullptr, 10)); break;
    default: sqlite3_bind_double(stmt, index, std::strtod(value.c_str(), nullptr)); break;
  }
}

}  // namespace

ORBELINE_FUZZ_TARGET(ui_actions) {
  if (size == 0) return 0;
  sqlite3* db = shared_db();
  const unsigned kinds = data[0];
  std::vector<std::string> columns(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && columns.size() < 3) {
      columns.emplace_back();
    } else {
      columns.back().push_back(static_cast<char>(data[i]));
    }
  }
  columns.resize(3);
  sqlite3_exec(db, "DELETE FROM ui_actions", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO ui_actions (action_type, payload, requires_approval, created_at_ms) "
                     "VALUES (?1, ?2, ?3, 1)",
                     -1, &stmt, nullptr);
  for (int c = 0; c < 3; ++c) bind_column(stmt, c + 1, kinds >> (2 * c), columns[c]);
  const int inserted = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (inserted != SQLITE_DONE) return 0;

  auto rows = fetch_pending_ui_actions(db);
  fuzz::check(rows && rows->size() == 1, "a pending row was not served");
  if (auto* row = std::get_if<UiActionRow>(&rows->front())) {
    // As the page is told of it: a readable row's values must be writable as JSON.
    try {
      (void)nlohmann::json(*row).dump();
    } catch (const std::exception& e) {
      fuzz::fail(std::string("a readable row cannot be sent to the page: ") + e.what());
    }
  }
  return 0;
}
