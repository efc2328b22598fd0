/*
 * Reads the parsed pull answer into typed sections, touching no database. read_pulled_state takes
 * the sections in a fixed order; read_section wraps each array element in its own ItemReader and
 * passes it to that section's function, which fills a struct and returns nothing once the reader
 * has turned unreadable. Failures have two levels: a section of the wrong type ends the whole read
 * with an error, while a bad item only raises the skipped count that the sections share.
 */
#include "sync/pulled_state.hpp"

#include <cmath>

#include <fmt/format.h>

#include "lib/strict_json.hpp"

namespace orbeline {
namespace {

using nlohmann::json;

// The fields of one item. The first field that cannot be read marks the whole item unreadable;
// null reads as absent.
class ItemReader {
 public:
  // An element that is not an object starts unreadable; find() then answers null for each key, so
  // the field functions can still be called on it.
  explicit ItemReader(const json& item) : item_(item), readable_(item.is_object()) {}
  bool readable() const { return readable_; }

  std::optional<std::string> opt_text(const char* key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return fault();
    return v->get<std::string>();
  }
  // A wrong type yields the fallback too, but by then the reader is unreadable and the item is
  // dropped, so the fallback is kept only for an absent or null field.
  std::string text(const char* key, std::string fallback = {}) { return opt_text(key).value_or(std::move(fallback)); }
  // Present and not empty.
  std::string required_text(const char* key) {
    auto v = opt_text(key);
    if (!v || v->empty()) {
      fault();
      return {};
    }
    return std::move(*v);
  }

  std::optional<double> opt_real(const char* key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // Whole numbers pass as well, so 5 reads as 5.0. The type test must come first, since
    // get<double>() throws on a string.
    if (!v->is_number() || !std::isfinite(v->get<double>())) return fault();
    return v->get<double>();
  }
  double real(const char* key) { return opt_real(key).value_or(0.0); }
  // Present, finite and not negative: a quantity or a price.
  double amount(const char* key) {
    auto v = opt_real(key);
    // Zero is accepted; absence has to fault here because the 0 returned could not be told from a
    // real zero.
    if (!v || *v < 0) {
      fault();
      return 0;
    }
    return *v;
  }

  std::optional<std::int64_t> opt_integer(const char* key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    auto n = json_int64(*v);
    if (!n) return fault();
    return n;
  }
  std::int64_t integer(const char* key) { return opt_integer(key).value_or(0); }
  std::int64_t required_integer(const char* key) {
    auto v = opt_integer(key);
    if (!v) {
      fault();
      return 0;
    }
    return *v;
  }

  bool boolean(const char* key, bool fallback) {
    const json* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) {
      fault();
      return fallback;
    }
    return v->get<bool>();
  }

  // Both halves are read before either is tested, so a wrong type in one still faults the item.
  // When one is merely absent the item stays readable and has no fill reference.
  std::optional<PulledFillRef> fill_ref() {
    auto timestamp = opt_integer("fill_timestamp_ms");
    auto symbol = opt_text("fill_symbol");
    if (!timestamp || !symbol) return std::nullopt;
    return PulledFillRef{*timestamp, std::move(*symbol)};
  }

 private:
  const json* find(const char* key) const {
    if (!readable_) return nullptr;
    auto it = item_.find(key);
    return it == item_.end() || it->is_null() ? nullptr : &*it;
  }
  // Returns nullopt so that the optional readers can mark the item and leave in one statement.
  std::nullopt_t fault() {
    readable_ = false;
    return std::nullopt;
  }

  // Held by reference: a reader must not outlive the JSON element it was made from.
  const json& item_;
  bool readable_;
};

// Only the exchange is required. A missing qty reads as 0, which merge_positions passes over just
// like a closed position.
std::optional<PulledPosition> position(ItemReader& r) {
  PulledPosition p{r.required_text("exchange"), r.text("symbol"), r.real("qty"), r.real("avg_price"),
                   r.integer("opened_at_ms")};
  return r.readable() ? std::optional(std::move(p)) : std::nullopt;
}

std::optional<PulledFill> fill(ItemReader& r) {
  PulledFill f;
  f.id = r.required_integer("id");
  f.exchange = r.required_text("exchange");
  f.symbol = r.required_text("symbol");
  f.side = r.text("side");
  f.qty = r.amount("qty");
  f.price = r.amount("price");
  f.fee_usd = r.real("fee_usd");
  f.timestamp_ms = r.required_integer("timestamp_ms");
  f.paper_mode = r.boolean("paper_mode", true);
  // An absent side has become an empty text and is refused by this comparison. The match is exact,
  // so "Buy" is left out as well.
  if (!r.readable() || (f.side != "buy" && f.side != "sell")) return std::nullopt;
  return f;
}

std::optional<PulledThesis> thesis(ItemReader& r) {
  PulledThesis t;
  t.cloud_id = r.required_text("cloud_id");
  t.symbol = r.text("symbol");
  t.side = r.opt_text("side");
  t.qty_intended = r.opt_real("qty_intended");
  t.expected_value_pct = r.opt_real("expected_value_pct");
  t.rationale = r.text("rationale");
  t.created_at_ms = r.integer("created_at_ms");
  t.fill = r.fill_ref();
  return r.readable() ? std::optional(std::move(t)) : std::nullopt;
}

std::optional<PulledRetrospective> retrospective(ItemReader& r) {
  PulledRetrospective t;
  t.cloud_id = r.required_text("cloud_id");
  t.fill = r.fill_ref();
  t.realized_pnl_usd = r.opt_real("realized_pnl_usd");
  t.text = r.text("text");
  t.created_at_ms = r.integer("created_at_ms");
  return r.readable() ? std::optional(std::move(t)) : std::nullopt;
}

std::optional<PulledMemory> memory(ItemReader& r) {
  PulledMemory m;
  m.cloud_id = r.required_text("cloud_id");
  // The fallback covers an absent or null category; an empty text is kept as it is.
  m.category = r.text("category", "insight");
  m.content = r.required_text("content");
  m.created_at_ms = r.integer("created_at_ms");
  m.exchange = r.opt_text("exchange");
  m.account_id = r.opt_text("account_id");
  return r.readable() ? std::optional(std::move(m)) : std::nullopt;
}

std::optional<PulledRule> rule(ItemReader& r) {
  PulledRule rule{r.required_text("scope_key"), r.text("rules"), r.integer("updated_at_ms")};
  return r.readable() ? std::optional(std::move(rule)) : std::nullopt;
}

// The member when present and not null.
const json* member(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it == doc.end() || it->is_null() ? nullptr : &*it;
}

std::string wrong_type(const char* key, const char* wanted, const json& v) {
  return fmt::format("`{}` must be {}, found {}", key, wanted, v.type_name());
}

template <class T, class ReadItem>
std::expected<void, std::string> read_section(const json& doc, const char* key, PulledSection<T>& out,
                                              std::size_t& skipped, ReadItem read_item) {
  const json* items = member(doc, key);
  if (!items) return {};
  if (!items->is_array()) return std::unexpected(wrong_type(key, "an array", *items));
  // Emplaced before the loop, so an empty array gives a present, empty section, unlike an absent
  // one.
  out.emplace();
  out->reserve(items->size());
  for (const auto& item : *items) {
    ItemReader reader(item);
    if (auto value = read_item(reader)) out->push_back(std::move(*value));
    else ++skipped;
  }
  return {};
}

}  // namespace

std::expected<PulledState, std::string> read_pulled_state(const json& doc) {
  if (!doc.is_object()) return std::unexpected(fmt::format("expected an object, found {}", doc.type_name()));
  PulledState state;
  if (const json* account = member(doc, "account")) {
    if (!account->is_object()) return std::unexpected(wrong_type("account", "an object", *account));
    ItemReader reader(*account);
    state.balance_amount = reader.opt_real("balance_amount");
    // An unreadable balance counts as one skipped item and the sections are still read. The
    // balance stays empty, so the merge leaves the local one alone.
    if (!reader.readable()) ++state.skipped;
  }
  std::size_t& skipped = state.skipped;
  // Each later read runs only if the one before it succeeded, so the first section error is the
  // one reported and everything read so far is discarded.
  std::expected<void, std::string> read = read_section(doc, "positions", state.positions, skipped, position);
  if (read) read = read_section(doc, "fills", state.fills, skipped, fill);
  if (read) read = read_section(doc, "theses", state.theses, skipped, thesis);
  if (read) read = read_section(doc, "retrospectives", state.retrospectives, skipped, retrospective);
  if (read) read = read_section(doc, "memories", state.memories, skipped, memory);
  if (read) read = read_section(doc, "agent_rules", state.agent_rules, skipped, rule);
  if (!read) return std::unexpected(read.error());
  // An unreadable version becomes 0 without being counted in skipped.
  if (const json* version = member(doc, "version")) state.version = json_int64(*version).value_or(0);
  return state;
}

}  // namespace orbeline
