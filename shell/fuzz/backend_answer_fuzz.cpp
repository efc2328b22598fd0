// The backend's answer, from its text to the value handed to the page, for success and failure
// statuses alike.
#include <string>

#include "backend/requests.hpp"
#include "fuzz_target.hpp"
#include "reply_check.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(backend_answer) {
  const std::string_view body = fuzz::text_of(data, size);
  for (const long status : {200L, 204L, 400L, 502L}) {
    for (const char* method : {"GET", "DELETE"}) {
      auto value = backend_answer(method, "/positions", status, body);
      fuzz::answer_of([&](Reply& reply) { value ? reply.ok(*value) : reply.fail(value.error()); });
    }
  }
  (void)backend_error_text(body);
  return 0;
}
