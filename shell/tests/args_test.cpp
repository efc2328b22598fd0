// Argument readers, exercised through test-only commands so that the texts are exactly what the page
// receives.
#include "lib/args.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "lib/command.hpp"
#include "support/main_queue.hpp"

using namespace orbeline;
// Payloads keep the page's key order.
using nlohmann::ordered_json;

namespace {

// Sent back by the t_record probe; the defaults matter little because the reader below fills both
// members or fails.
struct Point {
  int x = 0, y = 0;
};
// Generates the to_json and from_json that nlohmann finds by argument-dependent lookup, so
// echo<Point> can be turned into a reply. Members are written in the order listed here, not in the
// payload's: {"y":2,"x":1} comes back as {"x":1,"y":2}.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Point, x, y)

struct PointArg {
  using value = Point;
  // Ends the type failure text, as in "invalid type: null, expected a point".
  static constexpr std::string_view wanted = "a point";
  // Fails in two ways: a value that is not an object returns type_failure, while an object with a
  // bad or absent member leaves by exception. The t_record cases expect the exception's own text
  // in the reply, so the caller of read has to turn it into a failure.
  static std::expected<Point, std::string> read(const ordered_json& v) {
    if (!v.is_object()) return std::unexpected(type_failure(v, wanted));
    // at() throws on an absent key as well; operator[] on a const object must not be given one.
    return Point{v.at("x").get<int>(), v.at("y").get<int>()};  // nlohmann throws on a wrong type
  }
};

// Returns its argument untouched, so the reply is exactly what the reader produced, written as
// JSON. An empty optional therefore replies null.
template <class V>
V echo(V v) {
  return v;
}

// Takes one optional and one required text. An absent scope is written as null instead of being
// dropped, and scope comes before rules whatever order the payload used. Both arms of the
// conditional have to be ordered_json to share a type.
ordered_json two(std::optional<std::string> scope, std::string rules) {
  return {{"scope", scope ? ordered_json(*scope) : ordered_json()}, {"rules", rules}};
}
// Takes no arguments, so its "ran" shows that the command ran even when the payload could not have
// supplied any.
std::string none() { return "ran"; }

// t_task_two is the one probe on a task. It repeats t_two's handler and arguments so that both
// modes can be held to the same failure texts.
constexpr auto OnMain = ExecMode::main_thread;
constexpr auto OnTask = ExecMode::task;

// Each entry ties a command name to a mode, a handler and its readers, and the readers' order is
// the order in which failures are reported. The key the page sends need not match the handler's
// own name: t_two reads scopeKey but replies with scope. The last test walks this table too, so a
// probe added here is also checked for leaked string values.
constexpr std::array kProbes = {
    command<"t_bool", OnMain, &echo<bool>, Arg<"v", arg::Bool>>,
    command<"t_opt_bool", OnMain, &echo<std::optional<bool>>, Arg<"v", arg::OptBool>>,
    command<"t_text", OnMain, &echo<std::string>, Arg<"v", arg::Text>>,
    command<"t_opt_text", OnMain, &echo<std::optional<std::string>>, Arg<"v", arg::OptText>>,
    command<"t_integer", OnMain, &echo<std::int64_t>, Arg<"v", arg::Integer>>,
    command<"t_unsigned", OnMain, &echo<std::uint64_t>, Arg<"v", arg::Unsigned>>,
    command<"t_opt_u32", OnMain, &echo<std::optional<std::uint32_t>>, Arg<"v", arg::OptUnsigned32>>,
    command<"t_opt_u64", OnMain, &echo<std::optional<std::uint64_t>>, Arg<"v", arg::OptUnsigned>>,
    command<"t_opt_number", OnMain, &echo<std::optional<double>>, Arg<"v", arg::OptNumber>>,
    command<"t_text_list", OnMain, &echo<std::vector<std::string>>, Arg<"v", arg::TextList>>,
    command<"t_json", OnMain, &echo<ordered_json>, Arg<"v", arg::Json>>,
    command<"t_record", OnMain, &echo<Point>, Arg<"v", arg::Record<PointArg>>>,
    command<"t_two", OnMain, &two, Arg<"scopeKey", arg::OptText>, Arg<"rules", arg::Text>>,
    command<"t_task_two", OnTask, &two, Arg<"scopeKey", arg::OptText>, Arg<"rules", arg::Text>>,
    command<"t_none", OnMain, &none>,
};
// A registry of the probes alone, which call_with hands to dispatch_in.
const auto kRegistry = make_registry(kProbes);

// The default, a failure with empty text, is what call_with returns when the number of replies is
// wrong.
struct Outcome {
  bool ok = false;
  std::string text;  // the failure text decoded, or the success value's JSON text
};

// Dispatches and waits for the one reply; fails the test on a second one or none.
Outcome call_with(std::string_view name, Payload payload) {
  // Must outlive the wait below, as run_until on this queue is what lets the reply arrive.
  orbeline::testing::MainQueue queue;
  // Shared with the reply callback, which keeps its own reference: a reply that comes after this
  // function has returned still writes to live memory.
  auto replies = std::make_shared<std::vector<std::pair<bool, std::string>>>();
  Request req{std::string(name), std::move(payload),
              Reply([replies](bool ok, std::string text) { replies->emplace_back(ok, std::move(text)); })};
  // True is expected even when the arguments are bad, since such failures come through the reply
  // and not through the return value.
  EXPECT_TRUE(dispatch_in(kRegistry.view(), req, AppHandle{})) << name;
  EXPECT_TRUE(queue.run_until([&] { return !replies->empty(); })) << name;
  // Covers none after the wait has ended and two or more by the time it ends. Returning here also
  // keeps front() from being called on an empty vector.
  if (replies->size() != 1) {
    ADD_FAILURE() << name << ": " << replies->size() << " replies";
    return {};
  }
  auto [ok, text] = replies->front();
  // A failure travels as a JSON string, so it is parsed to get the plain text. A success stays raw
  // JSON text, which keeps differences such as 1 against 1.0, and the order of keys, visible to
  // the cases.
  return {ok, ok ? text : ordered_json::parse(text).get<std::string>()};
}

// Parsing decides the number's kind before a reader sees it: 5 arrives as an integer, 5.0 and 1e3
// as floating point. Text that is not valid JSON throws here, before anything is dispatched.
Outcome call(std::string_view name, std::string_view payload_json) {
  return call_with(name, ordered_json::parse(payload_json));
}

// Builds the frame shared by the argument failures: bad("t_bool", "v", "E") gives "invalid args
// `v` for command `t_bool`: E".
std::string bad(std::string_view cmd, std::string_view key, std::string_view error) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(error);
}
// Command and key appear twice, once in the frame and once in the message: "invalid args `v` for
// command `t_bool`: command t_bool missing required key v".
std::string missing(std::string_view cmd, std::string_view key) {
  return bad(cmd, key, "command " + std::string(cmd) + " missing required key " + std::string(key));
}

// The views point at string literals, while expected owns its text because bad() and missing()
// return temporaries.
struct Case {
  std::string_view command, payload;
  bool ok;
  std::string expected;  // JSON text of the value, or the failure text
};

// Uses EXPECT throughout, so one wrong row does not hide the rows after it; each message repeats
// command and payload to identify the row.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto out = call(c.command, c.payload);
    EXPECT_EQ(out.ok, c.ok) << c.command << " " << c.payload << " -> " << out.text;
    EXPECT_EQ(out.text, c.expected) << c.command << " " << c.payload;
  }
}

}  // namespace

// Required readers tell an absent key from null: the first is a missing key, the second a type
// failure. Optional readers answer null to both, yet still refuse a value of another type. Nothing
// is coerced, so "true", 1 and 0 are not booleans, and text keeps its padding and may be empty.
TEST(ArgReaders, BoolAndText) {
  run_cases({
      {"t_bool", R"({"v":true})", true, "true"},
      {"t_bool", R"({})", false, missing("t_bool", "v")},
      {"t_bool", R"({"v":null})", false, bad("t_bool", "v", "invalid type: null, expected a boolean")},
      {"t_bool", R"({"v":"true"})", false, bad("t_bool", "v", "invalid type: string, expected a boolean")},
      {"t_bool", R"({"v":1})", false, bad("t_bool", "v", "invalid type: integer, expected a boolean")},
      {"t_opt_bool", R"({})", true, "null"},
      {"t_opt_bool", R"({"v":null})", true, "null"},
      {"t_opt_bool", R"({"v":false})", true, "false"},
      {"t_opt_bool", R"({"v":0})", false, bad("t_opt_bool", "v", "invalid type: integer, expected a boolean")},
      {"t_text", R"({"v":""})", true, R"("")"},
      {"t_text", R"({"v":"  padded "})", true, R"("  padded ")"},
      {"t_text", R"({"v":5})", false, bad("t_text", "v", "invalid type: integer, expected a string")},
      {"t_text", R"({"v":null})", false, bad("t_text", "v", "invalid type: null, expected a string")},
      {"t_text", R"({})", false, missing("t_text", "v")},
      {"t_opt_text", R"({})", true, "null"},
      {"t_opt_text", R"({"v":null})", true, "null"},
      {"t_opt_text", R"({"v":["a"]})", false, bad("t_opt_text", "v", "invalid type: array, expected a string")},
      {"t_opt_text", R"({"v":{}})", false, bad("t_opt_text", "v", "invalid type: object, expected a string")},
  });
}

// A whole number outside the range is an "invalid value" and is quoted; a fraction or another type
// is an "invalid type" and is not. The kind named is the one the parser chose: 9223372036854775808
// (2^63) still fits an unsigned integer, but 18446744073709551616 (2^64) does not and becomes the
// floating point 1.8446744073709552e+19.
TEST(ArgReaders, WholeNumbersAndTheirRanges) {
  const std::string i64 = "a signed 64-bit integer", u64 = "an unsigned 64-bit integer",
                    u32 = "an unsigned 32-bit integer";
  // The fraction is judged before the sign, so -0.5 for an unsigned argument is a type failure
  // while -1 is a range failure. Floats are taken up to 2^53 - 1 = 9007199254740991 in size;
  // 9007199254740993.0 would parse to the same double as 9007199254740992.0, so the reader could
  // not tell which was written.
  run_cases({
      {"t_integer", R"({"v":5})", true, "5"},
      {"t_integer", R"({"v":-9223372036854775808})", true, "-9223372036854775808"},
      {"t_integer", R"({"v":9223372036854775807})", true, "9223372036854775807"},
      {"t_integer", R"({"v":9223372036854775808})", false,
       bad("t_integer", "v", "invalid value: integer `9223372036854775808`, expected " + i64)},
      {"t_integer", R"({"v":-9223372036854775809})", false,
       bad("t_integer", "v", "invalid value: floating point `-9.223372036854776e+18`, expected " + i64)},
      {"t_integer", R"({"v":18446744073709551616})", false,
       bad("t_integer", "v", "invalid value: floating point `1.8446744073709552e+19`, expected " + i64)},
      {"t_integer", R"({"v":1.5})", false, bad("t_integer", "v", "invalid type: floating point, expected " + i64)},
      {"t_integer", R"({"v":"5"})", false, bad("t_integer", "v", "invalid type: string, expected " + i64)},
      {"t_integer", R"({"v":null})", false, bad("t_integer", "v", "invalid type: null, expected " + i64)},
      {"t_integer", R"({"v":5.0})", true, "5"},  // a whole number, however it is written
      {"t_integer", R"({"v":-9007199254740991.0})", true, "-9007199254740991"},
      {"t_integer", R"({"v":9007199254740992.0})", false,  // 2^53 onwards a float may be rounded
       bad("t_integer", "v", "invalid value: floating point `9.007199254740992e+15`, expected " + i64)},
      {"t_unsigned", R"({"v":0})", true, "0"},
      {"t_unsigned", R"({"v":4294967296})", true, "4294967296"},
      {"t_unsigned", R"({"v":9223372036854775808})", true, "9223372036854775808"},
      {"t_unsigned", R"({"v":18446744073709551615})", true, "18446744073709551615"},
      {"t_unsigned", R"({"v":1e3})", true, "1000"},
      {"t_unsigned", R"({"v":-1})", false, bad("t_unsigned", "v", "invalid value: integer `-1`, expected " + u64)},
      {"t_unsigned", R"({"v":-0.5})", false, bad("t_unsigned", "v", "invalid type: floating point, expected " + u64)},
      {"t_unsigned", R"({"v":1.5})", false, bad("t_unsigned", "v", "invalid type: floating point, expected " + u64)},
      {"t_unsigned", R"({"v":18446744073709551616})", false,
       bad("t_unsigned", "v", "invalid value: floating point `1.8446744073709552e+19`, expected " + u64)},
      {"t_unsigned", R"({})", false, missing("t_unsigned", "v")},
      {"t_opt_u32", R"({})", true, "null"},
      {"t_opt_u32", R"({"v":null})", true, "null"},
      {"t_opt_u32", R"({"v":4294967295})", true, "4294967295"},
      {"t_opt_u32", R"({"v":4294967296})", false,
       bad("t_opt_u32", "v", "invalid value: integer `4294967296`, expected " + u32)},
      {"t_opt_u32", R"({"v":9223372036854775808})", false,
       bad("t_opt_u32", "v", "invalid value: integer `9223372036854775808`, expected " + u32)},
      {"t_opt_u32", R"({"v":18446744073709551616})", false,
       bad("t_opt_u32", "v", "invalid value: floating point `1.8446744073709552e+19`, expected " + u32)},
      {"t_opt_u32", R"({"v":-1})", false, bad("t_opt_u32", "v", "invalid value: integer `-1`, expected " + u32)},
      {"t_opt_u32", R"({"v":2.5})", false, bad("t_opt_u32", "v", "invalid type: floating point, expected " + u32)},
      {"t_opt_u32", R"({"v":true})", false, bad("t_opt_u32", "v", "invalid type: boolean, expected " + u32)},
      {"t_opt_u64", R"({})", true, "null"},
      {"t_opt_u64", R"({"v":18446744073709551615})", true, "18446744073709551615"},
      {"t_opt_u64", R"({"v":-1})", false, bad("t_opt_u64", "v", "invalid value: integer `-1`, expected " + u64)},
      {"t_opt_u64", R"({"v":18446744073709551616})", false,
       bad("t_opt_u64", "v", "invalid value: floating point `1.8446744073709552e+19`, expected " + u64)},
  });
}

// OptNumber widens integers to double, hence 1 replies 1.0 and the largest unsigned value is
// rounded instead of refused. A list names the zero-based index of its bad element. Json accepts
// null as a value, so only an absent key fails it.
TEST(ArgReaders, NumbersListsJsonAndRecords) {
  run_cases({
      {"t_opt_number", R"({"v":1})", true, "1.0"},
      {"t_opt_number", R"({"v":-2.25})", true, "-2.25"},
      {"t_opt_number", R"({"v":18446744073709551615})", true, "1.8446744073709552e+19"},
      {"t_opt_number", R"({})", true, "null"},
      {"t_opt_number", R"({"v":null})", true, "null"},
      {"t_opt_number", R"({"v":"1"})", false, bad("t_opt_number", "v", "invalid type: string, expected a number")},
      {"t_text_list", R"({"v":["a","b"]})", true, R"(["a","b"])"},
      {"t_text_list", R"({"v":[]})", true, "[]"},
      {"t_text_list", R"({"v":["a",1]})", false,
       bad("t_text_list", "v", "invalid type: integer at index 1, expected a string")},
      {"t_text_list", R"({"v":null})", false,
       bad("t_text_list", "v", "invalid type: null, expected an array of strings")},
      {"t_text_list", R"({"v":"a"})", false,
       bad("t_text_list", "v", "invalid type: string, expected an array of strings")},
      {"t_text_list", R"({})", false, missing("t_text_list", "v")},
      {"t_json", R"({})", false, missing("t_json", "v")},
      {"t_json", R"({"v":null})", true, "null"},
      {"t_json", R"({"v":{"b":[1,"x"]}})", true, R"({"b":[1,"x"]})"},
      {"t_record", R"({"v":{"y":2,"x":1}})", true, R"({"x":1,"y":2})"},
      {"t_record", R"({"v":null})", false, bad("t_record", "v", "invalid type: null, expected a point")},
      {"t_record", R"({"v":5})", false, bad("t_record", "v", "invalid type: integer, expected a point")},
      {"t_record", R"({"v":{"x":"1","y":2}})", false,
       bad("t_record", "v", "[json.exception.type_error.302] type must be number, but is string")},
      {"t_record", R"({})", false, missing("t_record", "v")},
  });
}

// Separates payloads without keys from payloads of bytes: the former make every argument absent,
// the latter fail any command that reads an argument.
TEST(ArgReaders, PayloadShapes) {
  const std::string bytes_text =
      bad("t_text", "v", "command t_text expected a value for key v but the IPC call used a bytes payload");
  // A payload that is not an object has no keys.
  for (std::string_view p : {"[1]", R"("v")", "5", "null", "true", R"(["v"])"}) {
    // An absent key is no failure for an optional argument, and the text "v" as a value or list
    // element does not count as the key v.
    auto opt = call("t_opt_text", p);
    EXPECT_TRUE(opt.ok) << p;
    EXPECT_EQ(opt.text, "null") << p;
    EXPECT_EQ(call("t_text", p).text, missing("t_text", "v")) << p;
    EXPECT_EQ(call("t_json", p).text, missing("t_json", "v")) << p;
  }
  // The two bytes spell an empty JSON object. If they were parsed, t_text would report a missing
  // key and t_opt_text would reply null.
  auto bytes = [] { return Payload(std::vector<std::uint8_t>{'{', '}'}); };
  EXPECT_EQ(call_with("t_text", bytes()).text, bytes_text);
  auto opt = call_with("t_opt_text", bytes());  // optional arguments fail too
  EXPECT_FALSE(opt.ok);
  EXPECT_EQ(opt.text, bad("t_opt_text", "v",
                          "command t_opt_text expected a value for key v but the IPC call used a bytes payload"));
  auto no_args = call_with("t_none", bytes());  // a command without arguments runs
  EXPECT_TRUE(no_args.ok);
  EXPECT_EQ(no_args.text, R"("ran")");
  // Extra keys are ignored; keys match exactly.
  auto extra = call("t_bool", R"({"v":true,"app":1,"V":false,"extra":{"x":1}})");
  EXPECT_TRUE(extra.ok);
  EXPECT_EQ(extra.text, "true");
  EXPECT_EQ(call("t_bool", R"({"V":true})").text, missing("t_bool", "v"));
}

// With scopeKey 5 and rules 7 both wrong, only scopeKey is reported, being first in the table.
// With an empty payload the optional scopeKey passes and rules is the one missing.
TEST(ArgReaders, FirstBadArgumentInTableOrderIsReported) {
  for (std::string_view cmd : {"t_two", "t_task_two"}) {
    const std::string c(cmd);
    run_cases({
        {cmd, R"({})", false, missing(c, "rules")},
        {cmd, R"({"scopeKey":5})", false, bad(c, "scopeKey", "invalid type: integer, expected a string")},
        {cmd, R"({"scopeKey":5,"rules":7})", false, bad(c, "scopeKey", "invalid type: integer, expected a string")},
        {cmd, R"({"scopeKey":"s","rules":7})", false, bad(c, "rules", "invalid type: integer, expected a string")},
        {cmd, R"({"scopeKey":null,"rules":"r"})", true, R"({"scope":null,"rules":"r"})"},
        {cmd, R"({"rules":"r"})", true, R"({"scope":null,"rules":"r"})"},
    });
  }
}

TEST(ArgReaders, FailureTextsNeverEchoAStringValue) {
  const std::string secret = "hunter2-Sup3rSecret";
  // Puts the string where different readers fail: as the value itself, as a list element, after an
  // element that is already wrong, under an unknown key, and as the members of a point, where the
  // text comes from nlohmann's exception.
  const ordered_json shapes[] = {ordered_json(secret), ordered_json::array({secret}), ordered_json::array({1, secret}),
                                 ordered_json({{"k", secret}}), ordered_json({{"x", secret}, {"y", secret}})};
  for (const auto& entry : kProbes) {
    // Without arguments there is no reader that could fail.
    if (entry.args.empty()) continue;
    for (const auto& shape : shapes) {
      // Carries every key the probes read, the surplus ones being ignored. A probe with a new key
      // needs it here too, or it fails as missing before its reader sees the value.
      ordered_json payload = {{"v", shape}, {"scopeKey", shape}, {"rules", shape}};
      auto out = call_with(entry.name, payload);
      // A success may well hold the string, since echo returns it; only failures are checked.
      // Looking for just its beginning also catches a shortened copy.
      if (!out.ok) {
        EXPECT_THAT(out.text, ::testing::Not(::testing::HasSubstr("hunter2"))) << entry.name;
      }
    }
  }
}
