// Lines of a rollout file the agent server writes, up to the items the page receives.
#include "agent/rollout.hpp"
#include "fuzz_target.hpp"
#include "lib/text_utils.hpp"
#include "reply_check.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(rollout) {
  const std::string_view text = fuzz::text_of(data, size);
  if (!is_valid_utf8(text)) return 0;  // the file reader gives such a file no items
  const auto items = rollout_items_of(text);
  auto answer = fuzz::answer_of([&](Reply& reply) { reply.ok(nlohmann::ordered_json(items)); });
  fuzz::check(answer.ok, "rollout items did not reach the page");
  return 0;
}
