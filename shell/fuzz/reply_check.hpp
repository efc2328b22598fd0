#pragma once
// What the page receives: the reply's envelope, which must be one JSON object whatever the value.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_target.hpp"
#include "lib/bridge.hpp"
#include "lib/dispatch.hpp"

namespace orbeline::fuzz {

struct Answer {
  bool ok = false;
  std::string json_text;
};

// Answers a fresh Reply with `send` and checks the envelope that would reach the page.
template <class Send>
Answer answer_of(Send&& send) {
  std::optional<Answer> got;
  int answers = 0;
  {
    Reply reply([&](bool ok, std::string text) {
      ++answers;
      got = Answer{ok, std::move(text)};
    });
    send(reply);
  }
  check(answers == 1, "a reply answered other than once");
  const auto envelope = nlohmann::json::parse(reply_envelope(got->ok, got->json_text), nullptr, false);
  check(envelope.is_object(), "the reply envelope is not JSON");
  check(got->ok || envelope["error"].is_string(), "a failure's error is not a JSON string");
  return *got;
}

}  // namespace orbeline::fuzz
