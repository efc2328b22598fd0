// The stored session: the protection layer's open step, then the strict session reader; and what
// the reader accepts, written back, reads the same.
#include <string>

#include "auth/session_store.hpp"
#include "fuzz_target.hpp"
#include "platform/protect.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(session_file) {
  fuzz::use_temporary_home();
  static const bool key_made = dpapi_protect("").has_value();
  fuzz::check(key_made, "no session key in the temporary home");

  const std::string_view input = fuzz::text_of(data, size);
  // Bytes that were never sealed under the key must not open.
  fuzz::check(!dpapi_unprotect(input).has_value(), "unsealed bytes opened");

  auto sealed = dpapi_protect(input);
  fuzz::check(sealed.has_value(), "sealing failed");
  auto opened = dpapi_unprotect(*sealed);
  fuzz::check(opened && *opened == input, "a sealed blob did not open to its bytes");

  auto session = parse_session_json(*opened);
  if (!session) return 0;
  auto again = parse_session_json(session_json(*session));
  fuzz::check(again && *again == *session, "a session written back does not read the same");
  return 0;
}
