// Lines of the memory sync queue, which any process sharing the data root appends to, up to the
// answer the page receives.
#include "fuzz_target.hpp"
#include "reply_check.hpp"
#include "store/memory_sync_queue.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(sync_queue) {
  MemorySyncOps ops;
  parse_memory_sync_lines(fuzz::text_of(data, size), ops.ops);
  fuzz::check(ops.ops.is_array(), "the queue's values are not a list");
  auto answer = fuzz::answer_of([&](Reply& reply) { reply.ok(nlohmann::ordered_json(ops)); });
  fuzz::check(answer.ok, "usable queue lines did not reach the page");
  return 0;
}
