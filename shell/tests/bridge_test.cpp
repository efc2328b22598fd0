/*
 * Feeds messages to handle_bridge_message and checks three outcomes: the envelope sent back, the
 * plugin calls made and the lines reported. Harness builds the environment for this, with a fresh
 * invoke key, the real permission table and callbacks that record what they are given. Messages
 * answered within the call go through its send helpers, which collect the envelope on the spot.
 * Store commands answer later from other threads, so their test calls the bridge directly and runs
 * a MainQueue until the answers are in. Key generation, the page script and surrogate replacement
 * are tested as plain functions.
 */
#include "lib/bridge.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "support/main_queue.hpp"

using namespace orbeline;
using nlohmann::json;

namespace {

// The callbacks in env capture this and env.permissions points at table, so a Harness has to stay
// where it was built; the mutex member already rules out copying and moving. Since table is
// declared before env, it also outlives it.
struct Harness {
  PermissionTable table = build_permission_table();
  BridgeEnv env;
  std::vector<std::string> reports;
  std::mutex reports_mutex;  // store commands report from the store's reading threads, two at once
  std::condition_variable reported;
  std::vector<std::pair<PluginCall, json>> plugin_calls;

  Harness() {
    env.invoke_key = generate_invoke_key();
    env.permissions = &table;
    env.report = [this](std::string_view line) {
      {
        std::lock_guard lock(reports_mutex);
        reports.emplace_back(line);
      }
      // Notified after the lock is released, so a woken reports_sorted can take the mutex at once.
      reported.notify_all();
    };
    env.run_plugin = [this](const PluginCall& call, const json& payload, Reply reply) {
      // Recorded without a lock: tests read plugin_calls straight after send returns, which relies
      // on plugins being run within that call.
      plugin_calls.emplace_back(call, payload);
      reply.ok(json("plugin ran"));
    };
  }

  // The envelope sent back, or nullopt when nothing was sent.
  std::optional<json> send(const json& message, bool local = true) { return send_text(message.dump(), local); }
  // Fits only messages answered before the call returns. The reply callback holds references to
  // locals, so a later answer would write to variables that are gone; store commands therefore
  // bypass this helper.
  std::optional<json> send_text(const std::string& text, bool local = true) {
    std::optional<json> out;
    int replies = 0;
    handle_bridge_message(env, text, local, [&](std::string envelope) {
      ++replies;
      out = json::parse(envelope);
    });
    // Zero replies is a valid result, reported as nullopt. A second reply would overwrite the
    // first unnoticed if it were not counted here.
    EXPECT_LE(replies, 1);
    return out;
  }
  // The reports once `count` are in (or after a generous limit, whatever is in).
  std::vector<std::string> reports_sorted(std::size_t count = 0) {
    // With count 0 the condition already holds and nothing is waited for. A timeout is not
    // reported here: the caller gets a short list and its comparison fails. The copy is sorted, so
    // reports itself keeps its order of arrival.
    std::unique_lock lock(reports_mutex);
    reported.wait_for(lock, std::chrono::seconds(20), [&] { return reports.size() >= count; });
    auto out = reports;
    std::ranges::sort(out);
    return out;
  }
  // Builds a message that passes the key check; tests of refusals start from it and then spoil one
  // part.
  json msg(const std::string& command, json payload = json::object()) {
    return {{"key", env.invoke_key}, {"command", command}, {"payload", std::move(payload)}};
  }
};

}  // namespace

TEST(Bridge, RoutesAndAnswersWithOneEnvelope) {
  Harness h;
  struct Case {
    std::string command;
    json payload;
    json envelope;
  } cases[] = {
      {"set_client_active", {{"active", true}}, {{"ok", true}, {"value", nullptr}}},
      {"no_such_command", json::object(), {{"ok", false}, {"error", "Command no_such_command not found"}}},
      {"connected_exchanges_summary", json::object(),
       {{"ok", false}, {"error", "Command connected_exchanges_summary not found"}}},
      {"plugin:window|set_title", {{"title", "x"}},
       {{"ok", false}, {"error", "Command plugin:window|set_title not allowed by ACL"}}},
      {"plugin:process|exit", json::object(), {{"ok", false}, {"error", "Command plugin:process|exit not allowed by ACL"}}},
      {"plugin:image|from_path", json::object(),
       {{"ok", false}, {"error", "Command plugin:image|from_path not allowed by ACL"}}},
      {"plugin:nonsense", json::object(), {{"ok", false}, {"error", "Command plugin:nonsense not allowed by ACL"}}},
      {"plugin:app|version", json::object(), {{"ok", true}, {"value", "plugin ran"}}},
  };
  // The whole envelope is compared, so an extra field fails as well as a wrong one. Unknown plain
  // names are "not found", while refused names starting with "plugin:" get the ACL error, even
  // plugin:nonsense, which has no bar to split at.
  for (auto& c : cases) EXPECT_EQ(h.send(h.msg(c.command, c.payload)), c.envelope) << c.command;
  ASSERT_EQ(h.plugin_calls.size(), 1u);  // refused plugin commands never reach a plugin
  // The name is split at the bar: "plugin:app|version" arrives as plugin "app" and command
  // "version".
  EXPECT_EQ(h.plugin_calls[0].first.plugin, "app");
  EXPECT_EQ(h.plugin_calls[0].first.command, "version");
  EXPECT_TRUE(h.reports.empty());
}

TEST(Bridge, UnadmittedMessagesRunNothingAndGetNoReply) {
  Harness h;
  auto wrong_key = h.msg("plugin:app|version");
  wrong_key["key"] = "0123456789abcdef-not-the-key";
  auto no_key = h.msg("plugin:app|version");
  no_key.erase("key");
  auto short_key = h.msg("plugin:app|version");
  // Near misses on both sides: the first 10 characters of the real key here, the whole key plus
  // one character below. A comparison that stopped at the shorter length would admit them.
  short_key["key"] = h.env.invoke_key.substr(0, 10);
  auto long_key = h.msg("plugin:app|version");
  long_key["key"] = h.env.invoke_key + "0";

  EXPECT_EQ(h.send(wrong_key), std::nullopt);
  EXPECT_EQ(h.send(no_key), std::nullopt);
  EXPECT_EQ(h.send(short_key), std::nullopt);
  EXPECT_EQ(h.send(long_key), std::nullopt);
  EXPECT_EQ(h.send(h.msg("plugin:app|version"), /*local=*/false), std::nullopt);  // a foreign page
  // Valid JSON but not an object, so it has neither key nor command; it still has to leave a
  // report, the sixth.
  EXPECT_EQ(h.send(json::array({1, 2})), std::nullopt);

  EXPECT_TRUE(h.plugin_calls.empty());
  ASSERT_EQ(h.reports.size(), 6u);
  // A key unrelated to the real one is quoted in full. One that is a piece of the real key, or
  // contains it, is described by its length alone, as the next lines expect.
  EXPECT_EQ(h.reports[0], "[bridge] dropped `plugin:app|version`: invoke key 0123456789abcdef-not-the-key is not this run's");
  EXPECT_EQ(h.reports[1], "[bridge] dropped `plugin:app|version`: invoke key (none) is not this run's");
  EXPECT_EQ(h.reports[2], "[bridge] dropped `plugin:app|version`: invoke key (10 characters, withheld) is not this run's");
  EXPECT_EQ(h.reports[3], fmt::format("[bridge] dropped `plugin:app|version`: invoke key ({} characters, withheld) is not this run's",
                                      h.env.invoke_key.size() + 1));
  // The last two reports are checked by this loop alone. Eight characters are searched for because
  // the 10-character key contains them, so quoting even that one would be caught.
  for (std::size_t i = 0; i < h.reports.size(); ++i) {
    const auto& line = h.reports[i];
    EXPECT_TRUE(line.starts_with("[bridge] dropped")) << line;
    // The run's key is a secret and never written, not even inside or as part of a received one.
    EXPECT_EQ(line.find(h.env.invoke_key.substr(0, 8)), std::string::npos) << line;
  }
}

TEST(Bridge, BytePayloadsReachTheDispatcherAsBytes) {
  Harness h;
  // The arguments come as an array of numbers under "bytes", with no "payload". An error about
  // `active` shows the message was routed to the command and failed at its arguments, not earlier.
  json m = {{"key", h.env.invoke_key}, {"command", "set_client_active"}, {"bytes", {1, 2, 3}}};
  auto reply = h.send(m);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_TRUE((*reply)["error"].get<std::string>().starts_with("invalid args `active` for command `set_client_active`"))
      << *reply;
}

TEST(Bridge, InvokeKeysAreFreshAndTheScriptCarriesValuesAsLiterals) {
  auto a = generate_invoke_key(), b = generate_invoke_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  // Gathers what could end a script element, a quoted string or a template literal, plus U+2028,
  // which older JavaScript treats as a line end inside strings.
  json config = {{"apiBase", "http://127.0.0.1:9/</script>\u2028'\"`${x}"}};
  auto script = bridge_script(a, config);
  EXPECT_NE(script.find("const KEY = \"" + a + "\";"), std::string::npos);
  // The configuration is escaped to ASCII JSON: no raw quote, backtick or line separator breaks out.
  EXPECT_NE(script.find(R"("apiBase":"http://127.0.0.1:9/</script>\u2028'\"`${x}")"), std::string::npos) << script;
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
}

// Works on JSON text before parsing, so the raw literals keep each escape as written. With two
// high halves and a low one, the first is replaced and the second pairs with the low one. A
// doubled backslash uses up both characters, leaving "ud83d" as ordinary letters.
TEST(Bridge, LoneSurrogatesAreReadAsReplacementCharacters) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"a high one at the end", R"(["ab\ud83d"])", R"(["ab\ufffd"])"},
      {"a low one alone", R"(["\uDE00x"])", R"(["\ufffdx"])"},
      {"a high one before another escape", R"(["\ud83d\n"])", R"(["\ufffd\n"])"},
      {"two high ones", R"(["\ud83d\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
      {"a pair stays", R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {"an escaped backslash is no escape", R"(["\\ud83d"])", R"(["\\ud83d"])"},
      {"outside strings nothing changes", R"({"k\"":1})", R"({"k\"":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_lone_surrogates(c.in), c.out) << c.what;
}

// Half an emoji in an argument: every command still gets its answer.
TEST(Bridge, HalfAnEmojiInAnArgumentIsAnsweredOnEveryRoad) {
  Harness h;
  const std::string key = h.env.invoke_key;
  // Put together by hand because a json value cannot be dumped with half a surrogate pair in it.
  auto text = [&](const std::string& command, const std::string& payload) {
    return R"({"key":")" + key + R"(","command":")" + command + R"(","payload":)" + payload + "}";
  };
  auto plugin = h.send_text(text("plugin:app|version", R"({"title":"cut \ud83d"})"));
  ASSERT_TRUE(plugin);
  EXPECT_EQ((*plugin)["ok"], true);
  ASSERT_EQ(h.plugin_calls.size(), 1u);
  // These three bytes are U+FFFD in UTF-8, which is how the replaced escape reaches the plugin
  // once parsed.
  EXPECT_EQ(h.plugin_calls[0].second["title"], "cut \xEF\xBF\xBD");

  // Through the dispatcher: the argument reader gets the replaced text and answers.
  auto command = h.send_text(text("set_client_active", R"({"active":"\udead"})"));
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["ok"], false);
  EXPECT_TRUE((*command)["error"].get<std::string>().starts_with("invalid args `active` for command `set_client_active`"));
}

TEST(Bridge, UnreadableMessagesAreAnsweredOnOurOwnPageOnly) {
  Harness h;
  // Text that does not parse yields no key to check, so whether the page is local is all that
  // decides between an error and silence.
  EXPECT_EQ(h.send_text("{not json"), (json{{"ok", false}, {"error", "the shell could not read the message"}}));
  EXPECT_EQ(h.send_text("{not json", false), std::nullopt);

  // With a valid key the flag gives an error naming the command, and the plugin is not run. With a
  // wrong key the same message gets no reply, so the key check has to come before this answer.
  json m = {{"key", h.env.invoke_key}, {"command", "plugin:app|version"}, {"unreadable_payload", true}};
  EXPECT_EQ(h.send(m), (json{{"ok", false}, {"error", "the shell could not read the arguments of plugin:app|version"}}));
  EXPECT_TRUE(h.plugin_calls.empty());
  m["key"] = "guess";
  EXPECT_EQ(h.send(m), std::nullopt);

  // As deep as the page's shim lets through reads; one more level is unreadable, not a crash.
  auto nested = [&](int levels) {
    return R"({"key":")" + h.env.invoke_key + R"(","command":"no_such_command","payload":)" +
           std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_EQ(h.send_text(nested(1000)), (json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(h.send_text(nested(1001)), (json{{"ok", false}, {"error", "the shell could not read the message"}}));
}

// A store command's message is handed to the store's thread unread: however large or broken, the
// loop only routes it, and the answer comes back through the main-thread poster.
TEST(Bridge, StoreCommandMessagesAreReadOnTheStoresThread) {
  orbeline::testing::MainQueue queue;
  Harness h;
  // Left without a closing brace so that each case can finish the object, or break it, in its own
  // way.
  const std::string head = R"({"key":")" + h.env.invoke_key + R"(","command":"list_all_memories")";
  struct Case {
    const char* what;
    std::string text;
    // Also empty for the argument of the wrong kind, which is answered but compared by the start
    // of its error further down.
    std::optional<json> envelope;  // none: dropped
  } cases[] = {
      {"cut off in its arguments", head + R"(,"payload":{"limit":)",
       json{{"ok", false}, {"error", "the shell could not read the message"}}},
      {"an argument of the wrong kind", head + R"(,"payload":{"limit":"many"}})", std::nullopt},
      {"another command named after it", head + R"(,"command":"set_client_active","payload":{"active":true}})",
       json{{"ok", false}, {"error", "the shell could not read the message"}}},
      {"not this run's key", R"({"key":"guess","command":"list_all_memories","payload":{}})", std::nullopt},
  };
  // Sized once up front: the callbacks run later and write through a reference and an index, so
  // the vector must outlive them and keep its slots.
  std::vector<std::optional<std::string>> answers(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    handle_bridge_message(h.env, cases[i].text, true, [&answers, i](std::string envelope) {
      answers[i] = std::move(envelope);
    });
    EXPECT_FALSE(answers[i]) << cases[i].what << ": answered on the loop";
  }
  // Reads run on either of the store's reading threads, so answers and reports come in any order;
  // the dropped message's report marks the end of its turn.
  const std::vector<std::string> expected_reports{
      "[bridge] a message that is not JSON", "[bridge] dropped `list_all_memories`: invoke key guess is not this run's"};
  // The fourth message has no answer to wait for, so its report is awaited on the next line
  // instead.
  ASSERT_TRUE(queue.run_until([&] { return answers[0] && answers[1] && answers[2]; }));
  EXPECT_EQ(h.reports_sorted(expected_reports.size()), expected_reports);
  EXPECT_EQ(json::parse(*answers[0]), cases[0].envelope) << cases[0].what;
  const json wrong_kind = json::parse(*answers[1]);
  EXPECT_EQ(wrong_kind["ok"], false);
  EXPECT_TRUE(wrong_kind["error"].get<std::string>().starts_with("invalid args `limit` for command `list_all_memories`"))
      << wrong_kind;
  EXPECT_EQ(json::parse(*answers[2]), cases[2].envelope) << cases[2].what;
  EXPECT_FALSE(answers[3]) << cases[3].what;
  // A reply wrongly posted for the dropped message could still be waiting in the queue, where
  // answers[3] would not show it.
  EXPECT_EQ(queue.pending(), 0u) << cases[3].what << ": answered";
}
