// The cloud sync's pull answer, from its text through the reader to the merge into a state.db:
// whatever the text, the reader answers a value or an error, and nothing unreadable is stored.
#include <cmath>
#include <string>

#include "fuzz_target.hpp"
#include "platform/home.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"
#include "lib/strict_json.hpp"
#include "sync/reconcile.hpp"

using namespace orbeline;

namespace {

// A migrated state.db in the temporary home, made once; merges accumulate in it.
const std::filesystem::path& store_dir() {
  static const std::filesystem::path dir = [] {
    fuzz::use_temporary_home();
    auto path = home_dir() / "pull-store";
    std::filesystem::create_directories(path);
    auto db = sql::open(path / "state.db", kStateDbOpenFlags);
    fuzz::check(db.has_value(), "no state.db");
    (void)migrate_schema(db->get());
    return path;
  }();
  return dir;
}

}  // namespace

ORBELINE_FUZZ_TARGET(pull_answer) {
  const auto& dir = store_dir();
  auto doc = parse_outside_json(fuzz::text_of(data, size));
  if (!doc) return 0;
  auto pulled = read_pulled_state(*doc);
  if (!pulled) {
    fuzz::check(!pulled.error().empty(), "a refused answer without a reason");
    return 0;
  }
  if (pulled->fills) {
    for (const auto& f : *pulled->fills) {
      fuzz::check(std::isfinite(f.qty) && f.qty >= 0 && std::isfinite(f.price) && f.price >= 0, "an unreadable amount");
      fuzz::check(f.side == "buy" || f.side == "sell", "a fill without a side");
    }
  }
  auto merged = merge_pulled_state(dir, *pulled);
  fuzz::check(!merged || *merged == pulled->version, "the merge answered another version");

  auto db = sql::open(dir / "state.db", kStateDbOpenFlags);
  fuzz::check(db.has_value(), "state.db went missing");
  auto junk = sql::prepare(db->get(),
                           "SELECT count(*) FROM fills WHERE typeof(id) != 'integer' OR typeof(timestamp_ms) != 'integer' "
                           "OR qty < 0 OR price < 0 OR side NOT IN ('buy', 'sell') OR cloud_id IS NULL");
  fuzz::check(junk && sql::step(junk->get()).value_or(false) && sql::integer(junk->get(), 0).value_or(-1) == 0,
              "an unreadable or unmarked fill was stored");
  return 0;
}
