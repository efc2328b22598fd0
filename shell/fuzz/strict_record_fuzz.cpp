// The strict JSON record reader: an object, no key twice, exact field types.
#include "fuzz_target.hpp"
#include "lib/strict_json.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(strict_record) {
  auto parsed = parse_strict_object(fuzz::text_of(data, size), "struct Record");
  if (!parsed) return 0;
  fuzz::check(parsed->is_object(), "the strict reader accepted a value that is not an object");
  FieldReader read{*parsed, {}};
  (void)read.text("text");
  (void)read.optional_text("optional_text");
  (void)read.unsigned_integer("number");
  fuzz::check(!read.error.empty() || parsed->contains("text"), "a missing required field read without a fault");
  return 0;
}
