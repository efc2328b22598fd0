#pragma once
// The answer of GET /state/pull read through its schema before anything is merged: a body that is
// not an object, or a section of the wrong type, is refused whole; an item that cannot be read is
// left out and counted, so junk never reaches state.db as zeros and empty texts.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbeline {

// The local fill a thesis or retrospective belongs to, named by its stamp and symbol.
struct PulledFillRef {
  std::int64_t timestamp_ms = 0;
  std::string symbol;
};

struct PulledPosition {
  std::string exchange;
  std::string symbol;
  double qty = 0;  // 0: the position is closed in the cloud; the local one is left alone
  double avg_price = 0;
  std::int64_t opened_at_ms = 0;
};

// `id` is the id the pushing device gave the fill: the cloud's id for it.
struct PulledFill {
  std::int64_t id = 0;
  std::string exchange;
  std::string symbol;
  std::string side;  // "buy" or "sell"
  double qty = 0;    // finite, not negative
  double price = 0;  // finite, not negative
  double fee_usd = 0;
  std::int64_t timestamp_ms = 0;
  bool paper_mode = true;
};

struct PulledThesis {
  std::string cloud_id;
  std::string symbol;
  std::optional<std::string> side;
  std::optional<double> qty_intended;
  std::optional<double> expected_value_pct;
  std::string rationale;
  std::int64_t created_at_ms = 0;
  std::optional<PulledFillRef> fill;
};

struct PulledRetrospective {
  std::string cloud_id;
  std::optional<PulledFillRef> fill;
  std::optional<double> realized_pnl_usd;
  std::string text;
  std::int64_t created_at_ms = 0;
};

struct PulledMemory {
  std::string cloud_id;
  std::string category = "insight";
  std::string content;
  std::int64_t created_at_ms = 0;
  std::optional<std::string> exchange;
  std::optional<std::string> account_id;
};

struct PulledRule {
  std::string scope_key;
  std::string rules;
  std::int64_t updated_at_ms = 0;
};

// A section the answer holds (an empty list included), or none when it is absent or null.
template <class T>
using PulledSection = std::optional<std::vector<T>>;

struct PulledState {
  std::optional<double> balance_amount;
  PulledSection<PulledPosition> positions;
  PulledSection<PulledFill> fills;
  PulledSection<PulledThesis> theses;
  PulledSection<PulledRetrospective> retrospectives;
  PulledSection<PulledMemory> memories;
  PulledSection<PulledRule> agent_rules;
  std::int64_t version = 0;  // 0 when absent or not a signed 64-bit integer
  std::size_t skipped = 0;   // items (and a balance) that could not be read
};

// Reads the pulled document. Errors: "expected an object, found {type}" and "`{section}` must be
// {an array|an object}, found {type}". Within an item, a field present with the wrong type (null
// counts as absent) makes the item unreadable; so do a fill without an integer id or time, with a
// quantity or price that is missing, negative or not a number, or with a side other than buy or
// sell, and an item of the text sections without its cloud id (or scope) or memory content.
std::expected<PulledState, std::string> read_pulled_state(const nlohmann::json& doc);

}  // namespace orbeline
