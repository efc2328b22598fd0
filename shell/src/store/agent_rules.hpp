#pragma once
// The user's standing rules for the agent, one text per scope ("global", or an account key the
// front end builds). Any text is a scope; the shell gives it no meaning.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orbeline {

// Created lazily by each command, and by the merge of pulled cloud state with the same columns.
inline constexpr const char* kCreateAgentRules =
    "CREATE TABLE IF NOT EXISTS agent_rules (\n"
    "  scope_key TEXT PRIMARY KEY,\n"
    "  rules TEXT NOT NULL,\n"
    "  updated_at_ms INTEGER NOT NULL\n"
    ")";

struct AgentRules {
  std::string scope_key;
  std::string rules;
  std::int64_t updated_at_ms = 0;
  bool operator==(const AgentRules&) const = default;
};

template <class J>
void to_json(J& j, const AgentRules& r) {
  j = J{{"scope_key", r.scope_key}, {"rules", r.rules}, {"updated_at_ms", r.updated_at_ms}};
}

// The rules of one scope (default "global"), or nullopt when it has none.
std::expected<std::optional<AgentRules>, std::string> get_agent_rules(std::optional<std::string> scope_key);

// Stores `rules` for the scope whatever the stored row's time, and answers what it stored.
std::expected<AgentRules, std::string> save_agent_rules(std::optional<std::string> scope_key, std::string rules);

// Every scope, in the database's order; rows that cannot be read are left out.
std::expected<std::vector<AgentRules>, std::string> list_all_agent_rules();

}  // namespace orbeline
