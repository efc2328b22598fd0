// The sign-in service's token endpoint answer and the ID token in it, up to the session that is
// stored: whatever they accept must write and read back the same.
#include <string>

#include "auth/session_store.hpp"
#include "auth/sign_in.hpp"
#include "fuzz_target.hpp"
#include "lib/text_utils.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(token_answer) {
  const std::string_view input = fuzz::text_of(data, size);
  auto tokens = parse_token_response(input);
  // The answer's own ID token when it has one, else the input itself as a token, as a link may
  // deliver one (its query reader gives UTF-8 only).
  if (!tokens && !is_valid_utf8(input)) return 0;
  const std::string id_token = tokens ? tokens->id_token : std::string(input);
  auto claims = id_token_claims(id_token);
  if (!claims) return 0;
  TokenResponse t = tokens ? *tokens : TokenResponse{"access", id_token, std::nullopt, 3600};
  const StoredSession session = session_from_claims(t, *claims, 1'700'000'000);
  auto again = parse_session_json(session_json(session));
  fuzz::check(again && *again == session, "a session from a token answer does not read back the same");
  return 0;
}
