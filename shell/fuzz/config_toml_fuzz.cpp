// config.toml, which the agent's tools write too: the loader, and the writer as a property: any
// tree the loader accepts, written and read back, is the same tree.
#include <cmath>
#include <cstring>
#include <string>

#include <toml++/toml.h>

#include "agent/config_toml.hpp"
#include "agent/toml_writer.hpp"
#include "fuzz_target.hpp"

using namespace orbeline;

namespace {

// Equal trees, value kinds included; NaN equals NaN (the reader cannot tell NaNs apart).
bool same(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  if (auto* t = a.as_table()) {
    const auto& u = *b.as_table();
    if (t->size() != u.size()) return false;
    for (const auto& [key, value] : *t) {
      const toml::node* other = u.get(key.str());
      if (!other || !same(value, *other)) return false;
    }
    return true;
  }
  if (auto* x = a.as_array()) {
    const auto& y = *b.as_array();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!same(*x->get(i), *y.get(i))) return false;
    }
    return true;
  }
  if (auto* f = a.as_floating_point()) {
    const double p = f->get(), q = b.as_floating_point()->get();
    if (std::isnan(p) || std::isnan(q)) return std::isnan(p) && std::isnan(q);
    return std::memcmp(&p, &q, sizeof p) == 0;  // -0.0 stays -0.0
  }
  if (auto* s = a.as_string()) return s->get() == b.as_string()->get();
  if (auto* i = a.as_integer()) return i->get() == b.as_integer()->get();
  if (auto* v = a.as_boolean()) return v->get() == b.as_boolean()->get();
  if (auto* d = a.as_date()) return d->get() == b.as_date()->get();
  if (auto* t = a.as_time()) return t->get() == b.as_time()->get();
  if (auto* d = a.as_date_time()) return d->get() == b.as_date_time()->get();
  return false;
}

}  // namespace

ORBELINE_FUZZ_TARGET(config_toml) {
  auto tree = parse_config_toml(fuzz::text_of(data, size));
  if (!tree) return 0;
  auto written = write_toml(*tree);
  if (!written) return 0;  // a document TOML cannot hold as given
  auto again = parse_config_toml(*written);
  if (!again) fuzz::fail("the written config.toml does not read: " + again.error() + "\n" + *written);
  if (!same(*tree, *again)) fuzz::fail("the written config.toml reads as another tree:\n" + *written);
  return 0;
}
