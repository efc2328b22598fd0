#include "risk/kill_switch.hpp"

#include "store/equity.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace orbeline {

std::expected<void, std::string> write_kill_switch(bool active, const std::optional<std::string>& reason) {
  auto db = open_state_db();
  if (!db) return std::unexpected(db.error());
  const std::int64_t now = unix_now_ms();
  auto stmt = sql::prepare(db->get(),
                           "INSERT INTO kill_switch (id, active, reason, set_at_ms) VALUES (1, ?1, ?2, ?3) "
                           "ON CONFLICT(id) DO UPDATE SET active = excluded.active, reason = excluded.reason, "
                           "set_at_ms = excluded.set_at_ms");
  if (!stmt) return sql::failed("upsert kill_switch", stmt.error());
  auto bound = sql::bind(stmt->get(), 1, std::int64_t{active ? 1 : 0});
  if (bound && reason) bound = sql::bind(stmt->get(), 2, std::string_view(*reason));  // unbound is NULL
  if (bound) bound = sql::bind(stmt->get(), 3, now);
  if (!bound) return sql::failed("upsert kill_switch", bound.error());
  if (auto ran = sql::execute(stmt->get()); !ran) return sql::failed("upsert kill_switch", ran.error());
  return {};
}

}  // namespace orbeline
