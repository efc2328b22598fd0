// A venue's candle answer, from its text to the list handed to the page: an error or candles with
// finite prices, never a throw.
#include <cmath>

#include "fuzz_target.hpp"
#include "market/candles.hpp"
#include "reply_check.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(candles_answer) {
  const std::string_view body = fuzz::text_of(data, size);
  for (const char* exchange : {"kraken", "coinbase"}) {
    auto candles = read_candles_answer(exchange, body);
    if (candles) {
      for (const auto& c : *candles)
        fuzz::check(std::isfinite(c.open) && std::isfinite(c.high) && std::isfinite(c.low) && std::isfinite(c.close),
                    "a candle price that is not a number");
    }
    fuzz::answer_of([&](Reply& reply) {
      candles ? reply.ok(nlohmann::ordered_json(*candles)) : reply.fail(candles.error());
    });
  }
  return 0;
}
