// A link handed over by a second start or the browser: the URL parser, the query pairs and the
// sign-in callback's code and token lifetime.
#include <optional>
#include <string>

#include "auth/sign_in_callback.hpp"
#include "fuzz_target.hpp"
#include "lib/text_utils.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(sign_in_link) {
  const std::string_view input = fuzz::text_of(data, size);
  if (auto link = parse_link(input); link && link->query) {
    for (const auto& [key, value] : parse_query_pairs(*link->query)) {
      fuzz::check(is_valid_utf8(key) && is_valid_utf8(value), "a query pair is not UTF-8");
    }
    (void)parse_query_map(*link->query);
  }
  for (const auto& [key, value] : parse_query_pairs(input)) {
    fuzz::check(is_valid_utf8(key) && is_valid_utf8(value), "a query pair is not UTF-8");
  }
  if (auto code = extract_code(input)) fuzz::check(is_valid_utf8(*code), "a code that is not UTF-8");
  (void)direct_lifetime(std::string(input));
  return 0;
}
