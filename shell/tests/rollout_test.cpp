// Past conversations: finding the thread's rollout file under sessions/ and reading its items.
#include "agent/rollout.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/state_db_fixture.hpp"

using namespace orbeline;
using orbeline::testing::write_text;
namespace fs = std::filesystem;

namespace {

// The payload is pasted in as raw text, neither parsed nor escaped, so a test can pass broken JSON
// to get a broken line.
std::string line(const std::string& payload) { return R"({"timestamp":"t","type":"response_item","payload":)" + payload + "}"; }

// The names in `dir` in the order readdir gives them.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened gives an empty list, so a caller that takes front() must know
  // the folder has entries.
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

class Rollout : public orbeline::testing::StateDbTest {
 protected:
  fs::path sessions() const { return home.root() / "sessions"; }
  // `day` is a path such as "2026/01/02", giving one folder level each for year, month and day.
  // Nothing here creates those folders, so write_text has to.
  void rollout(const std::string& day, const std::string& name, const std::string& text) const {
    write_text(sessions() / day / name, text);
  }
};

using Items = std::vector<RolloutItem>;

}  // namespace

TEST_F(Rollout, ItemsOfOneThread) {
  const std::string thread = "0199aa00-thread";
  const std::string file = "rollout-2026-01-02T03-04-05-" + thread + ".jsonl";
  struct Case {
    const char* label;
    std::function<void()> build;
    Items expected;
  };
  // The lambdas hold `thread` and `file` by reference and run later in the loop. In the last case
  // a single \xff byte on its own line costs the whole file: the valid message before it is not
  // returned either.
  const Case cases[] = {
      {"no sessions folder", [] {}, {}},
      {"json, not jsonl",
       [&] { rollout("2026/01/02", "rollout-" + thread + ".json", line(R"({"type":"user_message","message":"hi"})")); },
       {}},
      {"kinds in file order, tool names from a first pass",
       [&] {
         // The output of c1 stands before its function_call, so its name can only come from a pass
         // over the whole file. Its text starts after the first "Output:\n", and the second marker
         // stays in the text. c2 has no call, so its name is empty; c3 has no output yet still
         // gives an item; an output with no call id gives none.
         rollout("2026/01/02", file,
                 line(R"({"type":"user_message","message":"buy BTC"})") + "\n" +
                     line(R"({"type":"function_call_output","call_id":"c1","output":"header\nOutput:\nbody\nOutput:\nmore"})") +
                     "\n" + line(R"({"type":"function_call","call_id":"c1","name":"place_order","arguments":"{}"})") +
                     "\n" + line(R"({"type":"function_call_output","call_id":"c2","output":"no marker"})") + "\n" +
                     line(R"({"type":"function_call_output","call_id":"c3"})") + "\n" +
                     line(R"({"type":"function_call_output","output":"no call id"})") + "\n" +
                     line(R"({"type":"agent_message","message":"done"})") + "\n");
       },
       {{"user", "buy BTC", ""},
        {"tool_call", "body\nOutput:\nmore", "place_order"},
        {"tool_call", "no marker", ""},
        {"tool_call", "", ""},
        {"agent", "done", ""}}},
      {"empty and thought items",
       [&] {
         // An empty message and a message that is a number are both dropped. A thought falls back
         // to its message, but a reasoning item with an empty text does not.
         rollout("2026/01/02", file,
                 line(R"({"type":"agent_message","message":""})") + "\n" +
                     line(R"({"type":"user_message","message":7})") + "\n" +
                     line(R"({"type":"thought","message":"only a message"})") + "\n" +
                     line(R"({"type":"reasoning","text":"","message":"not taken"})") + "\n" +
                     line(R"({"type":"reasoning","text":"thinking"})") + "\n" +
                     line(R"({"type":"token_count","message":"other type"})") + "\n");
       },
       {{"reasoning", "only a message", ""}, {"reasoning", "thinking", ""}}},
      {"odd lines: CRLF, not JSON, no payload, an incomplete last line",
       [&] {
         // The carriage return of a CRLF ending is dropped, while the \r inside the JSON string of
         // "b" is part of the message and stays. The last line ends inside an open string, as if
         // the writer were still busy with it.
         rollout("2026/01/02", file,
                 line(R"({"type":"user_message","message":"a"})") + "\r\n" + "not json\n" + R"({"type":"user_message"})" +
                     "\n\n" + line(R"({"type":"user_message","message":"b\r"})") + "\n" +
                     line(R"({"type":"agent_message","message":"half)"));
       },
       {{"user", "a", ""}, {"user", "b\r", ""}}},
      {"last line without a line feed counts",
       [&] { rollout("2026/01/02", file, line(R"({"type":"user_message","message":"last"})")); },
       {{"user", "last", ""}}},
      {"stray files where folders are expected",
       [&] {
         write_text(sessions() / "0000-stray", "x");
         write_text(sessions() / "2026" / "00-stray", "x");
         write_text(sessions() / "2026" / "01" / "00-stray", "x");
         rollout("2026/01/02", file, line(R"({"type":"user_message","message":"found"})"));
       },
       {{"user", "found", ""}}},
      {"not UTF-8",
       [&] { rollout("2026/01/02", file, line(R"({"type":"user_message","message":"ok"})") + "\n\xff\n"); },
       {}},
  };
  for (const auto& c : cases) {
    // Most cases write the same file name, so a file left by the case before would be found again.
    fs::remove_all(sessions());
    c.build();
    EXPECT_EQ(read_rollout_items(thread), c.expected) << c.label;
  }

  // An empty thread id is in every name: nothing is read rather than some other conversation.
  EXPECT_TRUE(read_rollout_items("").empty());
  EXPECT_EQ(call("read_rollout_items", {{"threadId", ""}}).json, "[]");
}

// The same file name lies under four days, and each message holds its own day, so the answer shows
// which file was opened. The expected day comes from readdir because that order depends on the
// file system and need not be by date.
TEST_F(Rollout, FirstMatchInListingOrder) {
  for (const char* day : {"2026/01/01", "2026/01/02", "2026/02/01", "2025/12/31"}) {
    rollout(day, std::string("rollout-x-thread-7.jsonl"),
            line(std::string(R"({"type":"user_message","message":")") + day + "\"}"));
  }
  // This file shares a folder with a match, so choosing the right day is not enough: the name must
  // hold the thread id too.
  rollout("2026/01/01", "rollout-x-thread-8.jsonl", line(R"({"type":"user_message","message":"other"})"));
  const fs::path year = sessions() / listing(sessions()).front();
  const fs::path month = year / listing(year).front();
  // The relative path has the form "2026/02/01", the same text the loop above put into the
  // messages.
  const std::string first_day = (month / listing(month).front()).lexically_relative(sessions()).string();
  EXPECT_EQ(call("read_rollout_items", {{"threadId", "thread-7"}}).json,
            R"([{"kind":"user","text":")" + first_day + R"(","meta":""}])");
  // The matched file holds just a user message, so there are no tool calls to return.
  EXPECT_EQ(call("read_rollout_tool_calls", {{"threadId", "thread-7"}}).json, "[]");
}
