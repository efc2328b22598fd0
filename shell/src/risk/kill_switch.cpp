/*
 * Keeps one on/off record in the state database, with nothing cached between calls. Writing
 * upserts a fixed row and reading turns it back into a state, each on a connection of its own. The
 * setter runs the write and then the read, so its answer normally comes from the database itself.
 */
#include "risk/kill_switch.hpp"

#include "store/equity.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace orbeline {

std::expected<KillSwitchState, std::string> write_kill_switch(bool active, const std::optional<std::string>& reason) {
  auto db = open_state_db_migrated();
  if (!db) return std::unexpected(db.error());
  const std::int64_t now = unix_now_ms();
  // The literal id makes every later call take the conflict branch, which overwrites all three
  // columns: engaging with a reason and then releasing without one leaves active 0, reason NULL
  // and the new time.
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
  return KillSwitchState{active, reason, now};
}

std::expected<KillSwitchState, std::string> risk_kill_switch_status() {
  auto db = open_state_db_migrated();
  if (!db) return std::unexpected(db.error());
  auto stmt = sql::prepare(db->get(), "SELECT active, reason, set_at_ms FROM kill_switch WHERE id = 1");
  if (!stmt) return sql::failed("kill_switch row", stmt.error());
  auto row = sql::step(stmt->get());
  if (!row) return sql::failed("kill_switch row", row.error());
  // No row is a normal answer, not an error; its empty set_at_ms tells it apart from a switch that
  // was released by a write.
  if (!*row) return KillSwitchState{};
  sql::Columns c(stmt->get());
  KillSwitchState state{c.integer() != 0, c.opt_text(), c.opt_integer()};
  if (c.error()) return sql::failed("kill_switch row", *c.error());
  return state;
}

std::expected<KillSwitchState, std::string> risk_set_kill_switch(bool active, std::optional<std::string> reason) {
  auto written = write_kill_switch(active, reason);
  // Stops here so that the old row is not read back and returned as if the change had worked.
  if (!written) return written;
  // The switch is set: a failed read-back must not report it as unchanged.
  if (auto read = risk_kill_switch_status()) return read;
  return written;
}

}  // namespace orbeline
