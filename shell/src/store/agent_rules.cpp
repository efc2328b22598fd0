/*
 * Stores and reads texts keyed by scope, opening a connection and making sure of the table on each
 * call. The single lookup and the listing share one column list and one row reader, while saving
 * upserts by scope. An unreadable row is an error for the lookup but is skipped by the listing.
 */
#include "store/agent_rules.hpp"

#include <fmt/format.h>

#include "store/equity.hpp"
#include "store/state_db.hpp"

namespace orbeline {
namespace {

using sql::failed;

constexpr const char* kDefaultScope = "global";
// The column order must match the reads in read_rules, which go by position.
constexpr const char* kSelectRules = "SELECT scope_key, rules, updated_at_ms FROM agent_rules";

// The connection with the table in place. A failed CREATE is left for the next statement to report.
std::expected<sql::Db, std::string> open_rules_db() {
  auto db = open_state_db();
  if (db) (void)sql::exec(db->get(), kCreateAgentRules);
  return db;
}

// Braces evaluate their items left to right, so the reads follow the SELECT's columns; a plain
// function call would not promise that order.
AgentRules read_rules(sql::Columns& c) { return AgentRules{c.text(), c.text(), c.integer()}; }

}  // namespace

std::expected<std::optional<AgentRules>, std::string> get_agent_rules(std::optional<std::string> scope_key) {
  auto db = open_rules_db();
  if (!db) return std::unexpected(std::move(db.error()));
  // Only an absent key becomes the default; an empty string stays a scope of its own.
  const std::string scope = scope_key.value_or(kDefaultScope);
  auto stmt = sql::prepare(db->get(), fmt::format("{} WHERE scope_key = ?", kSelectRules));
  if (!stmt) return failed("prepare", stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (auto bound = sql::bind_all(s, scope); !bound) return failed("query", bound.error());
  auto row = sql::step(s);
  if (!row) return failed("row", row.error());
  if (!*row) return std::nullopt;
  sql::Columns c(s);
  AgentRules rules = read_rules(c);
  // Checked once after all the columns are read, and before the rules are handed out.
  if (c.error()) return failed("row", *c.error());
  return rules;
}

std::expected<AgentRules, std::string> save_agent_rules(std::optional<std::string> scope_key, std::string rules) {
  auto db = open_rules_db();
  if (!db) return std::unexpected(std::move(db.error()));
  // Built before the insert and bound from the same fields, so the returned time is exactly the
  // stored one.
  AgentRules saved{scope_key.value_or(kDefaultScope), std::move(rules), unix_now_ms()};
  auto stmt = sql::prepare(db->get(),
                           "INSERT INTO agent_rules (scope_key, rules, updated_at_ms) "
                           "VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(scope_key) DO UPDATE SET rules = excluded.rules, "
                           "updated_at_ms = excluded.updated_at_ms");
  if (!stmt) return failed("save agent rules", stmt.error());
  sqlite3_stmt* s = stmt->get();
  auto ran = sql::bind_all(s, saved.scope_key, saved.rules, saved.updated_at_ms);
  if (ran) ran = sql::execute(s);
  if (!ran) return failed("save agent rules", ran.error());
  return saved;
}

std::expected<std::vector<AgentRules>, std::string> list_all_agent_rules() {
  auto db = open_rules_db();
  if (!db) return std::unexpected(std::move(db.error()));
  auto stmt = sql::prepare(db->get(), kSelectRules);
  if (!stmt) return failed("prepare", stmt.error());
  auto rules = sql::collect_readable<AgentRules>(stmt->get(), read_rules);
  if (!rules) return failed("read", rules.error());
  return rules;
}

}  // namespace orbeline
