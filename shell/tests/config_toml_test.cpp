// config.toml: our TOML writer (layout and round trip) and the locked read-modify-write step.
#include "agent/config_toml.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "agent/toml_writer.hpp"
#include "agent/trading_config.hpp"
#include "support/temp_home.hpp"

using namespace orbeline;
using orbeline::testing::read_text;
using orbeline::testing::TempHome;
using orbeline::testing::write_text;
namespace fs = std::filesystem;

namespace {

// A failed write is recorded as a test failure and gives empty text, so the caller can carry on
// without reading a value that is not there.
std::string written(const toml::table& t) {
  auto text = write_toml(t);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

// Writes the tree and reads the text back: the trees must be equal.
void expect_round_trip(const toml::table& tree, const std::string& label) {
  const std::string text = written(tree);
  try {
    // A parse error is caught so that the failure shows the label and the text that was written,
    // not just an exception.
    const toml::table back = toml::parse(text);
    // Compares values and their types, not layout. The `v = nan` case passes only if this
    // comparison counts two nans as equal.
    EXPECT_EQ(back, tree) << label << "\n--- written:\n" << text;
  } catch (const toml::parse_error& e) {
    ADD_FAILURE() << label << ": written text does not parse: " << e.description() << "\n--- written:\n" << text;
  }
}

}  // namespace

TEST(TomlWriter, LayoutIsFixed) {
  // Keys and tables are out of order on purpose, with [mcp_servers.broker.env] even ahead of its
  // parent, so the expected text can come only from sorting.
  const toml::table doc = toml::parse(R"(# dropped
zeta = 1
alpha = "a"
empty = {}
arr1 = [1]
arr0 = [ ]
tables = [{b = 2, a = 1}, {}]
only = { sub = { x = 1 } }
[trading]
paper_mode = true      # dropped too
allowed_exchanges = ["okx", "kraken"]
[mcp_servers.broker.env]
KEY = "v"
[mcp_servers.broker]
command = "x"
)");
  // Plain values come before the table headers, because in TOML a key after a header belongs to
  // that table. Both groups are sorted by name. An array of one item stays on one line and a
  // longer one is split. `only` and `mcp_servers` hold nothing but tables and get no header of
  // their own, while `empty` keeps its header or it would vanish.
  EXPECT_EQ(written(doc), R"(alpha = "a"
arr0 = []
arr1 = [1]
tables = [
    { a = 1, b = 2 },
    {},
]
zeta = 1

[empty]

[mcp_servers.broker]
command = "x"

[mcp_servers.broker.env]
KEY = "v"

[only.sub]
x = 1

[trading]
allowed_exchanges = [
    "okx",
    "kraken",
]
paper_mode = true
)");
  EXPECT_EQ(written(toml::table{}), "");
}

TEST(TomlWriter, KindsAndSpellings) {
  struct Case {
    const char* source;
    const char* line;  // how the value comes out
  };
  // Several spellings of a value come out as one: 5e3 as 5000.0, 0x10 as 16, +00:00 as Z. In
  // strings, control characters up to U+0085 are escaped while é stays as it is. Only the outer
  // array is split over lines, so [1, 2] stays whole inside it.
  const Case cases[] = {
      {"v = 5000.0", "v = 5000.0"},  // a float stays a float
      {"v = 5e3", "v = 5000.0"},
      {"v = -0.0", "v = -0.0"},
      {"v = 1e300", "v = 1e+300"},
      {"v = 0.1", "v = 0.1"},
      {"v = nan", "v = nan"},
      {"v = -inf", "v = -inf"},
      {"v = 0x10", "v = 16"},
      {"v = -9223372036854775808", "v = -9223372036854775808"},
      {"v = false", "v = false"},
      {"v = 1979-05-27T07:32:00Z", "v = 1979-05-27T07:32:00Z"},
      {"v = 1979-05-27T00:32:00.999999-07:30", "v = 1979-05-27T00:32:00.999999-07:30"},
      {"v = 1979-05-27T07:32:00+00:00", "v = 1979-05-27T07:32:00Z"},
      {"v = 1979-05-27 07:32:00.5", "v = 1979-05-27T07:32:00.5"},
      {"v = 1979-05-27", "v = 1979-05-27"},
      {"v = 00:32:00.123", "v = 00:32:00.123"},
      {R"(v = 'C:\Users\a "b"')", R"(v = "C:\\Users\\a \"b\"")"},
      {R"(v = "a\nb\tc\u0001\u007f\u0085é")", R"(v = "a\nb\tc\u0001\u007F\u0085é")"},
      {"\"a b\" = 1", "\"a b\" = 1"},
      {"\"\" = 1", "\"\" = 1"},
      {"\"ключ\" = 1", "\"ключ\" = 1"},
      {"\"a.b\" = 1", "\"a.b\" = 1"},
      {"v = [[1, 2], []]", "v = [\n    [1, 2],\n    [],\n]"},
      {"v = [{ t = { u = 1 } }]", "v = [{ t = { u = 1 } }]"},
  };
  for (const auto& c : cases) {
    const toml::table doc = toml::parse(c.source);
    EXPECT_EQ(written(doc), std::string(c.line) + "\n") << c.source;
    expect_round_trip(doc, c.source);
  }
}

TEST(TomlWriter, RoundTripsEveryKind) {
  // Arrays of tables and inline tables may come back in another notation, which is fine here: the
  // trees are compared, not the texts. The last source holds the largest double and the smallest
  // positive one, where too few digits would change the value.
  const char* sources[] = {
      R"(
title = "x"
[trading]
starting_capital_usd = 5000.0
max_position_pct = 0.25
allowed_exchanges = ["okx", 3, "kraken", 1.5, true, 2024-01-02]
paper_mode = false
when = 2024-01-02T03:04:05.123456789+05:45
local = 2024-01-02T03:04:05
day = 2024-01-02
clock = 03:04:05
[model_providers.orbeline-gateway]
base_url = "http://127.0.0.1:9/v1"
auth = { command = "cat", args = ["/home/u/.orbeline/.gateway-token"], timeout_ms = 5000 }
[[servers]]
name = "a"
env = { K = "v" }
[[servers]]
[a."b c".'d"e'.f]
"key with \"quotes\" and \\ backslash" = "line1\nline2\r\n\ttab \u0000 nul"
[empty.inner]
[god_mode]
enabled = true
session_token = 1765700000
)",
      "[\"日本\".\"😀\"]\nv = \"ünï\"\n",
      "a = [[[]]]\nb = [{}, { c = [{ d = {} }] }]\n",
      "big = 1.7976931348623157e308\ntiny = 5e-324\nneg = -1.5e-7\n",
  };
  for (const char* source : sources) expect_round_trip(toml::parse(source), source);

  // Strings built in code: every control character, and a key that needs quoting.
  toml::table built;
  std::string controls;
  // Starts at 0, so the string contains a NUL in first place; a writer that took it for a C string
  // would write nothing.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f\"\\";
  built.insert("controls", controls);
  built.insert(controls, "as a key");
  // The 2.0 must come back as a float: written as plain 2 it would be read as an integer and the
  // trees would differ.
  built.insert("nested", toml::table{{"deeper", toml::table{{"v", toml::array{1, 2.0, "3"}}}}});
  expect_round_trip(built, "built");
}

TEST(TomlWriter, RefusesTextThatIsNotUtf8) {
  toml::table doc;
  // The byte 0xff occurs in no valid UTF-8 text, so such a tree has to be built in code.
  doc.insert("v", std::string("\xff"));
  auto text = write_toml(doc);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "cannot write TOML: a string or key is not valid UTF-8");
}

// A table chain inside an array whose innermost value is at `depth` as the reader counts it (the
// array is 1).
toml::table nested_in_array(int depth) {
  // The array is level 1, the table in it 2 and that table's value 3, so the loop starts at 3 and
  // adds one table per further level. Depth 256 takes 253 rounds.
  toml::table inner{{"v", 1}};
  for (int i = 3; i < depth; ++i) inner = toml::table{{"k", std::move(inner)}};
  return toml::table{{"tables", toml::array{std::move(inner)}}};
}

TEST(TomlWriter, WritesNestingUpToTheReadersLimitAndRefusesDeeper) {
  // Both sides of the limit: 256 levels must be written and read back, and 257 must be refused at
  // the time of writing, before anyone has a file that cannot be read.
  expect_round_trip(nested_in_array(256), "256 deep");
  auto text = write_toml(nested_in_array(257));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "cannot write TOML: values nested more than 256 deep would not read back");
}

TEST(ConfigToml, AnEditOfAFileTooDeepToWriteBackLeavesItAlone) {
  // Dotted keys inside an inline table nest without counting towards the reader's limit, so this
  // reads, but written back as inline tables it would not.
  TempHome home;
  const fs::path path = home.root() / "config.toml";
  std::string keys = "k";
  // One "k" and 300 more give 301 nested keys, well past 256.
  for (int i = 0; i < 300; ++i) keys += ".k";
  const std::string original = "model = \"m\"\ntables = [{ " + keys + " = 1 }]\n";
  write_text(path, original);
  auto ok = edit_config_toml([](toml::table& root) -> std::expected<void, std::string> {
    // The edit does not touch the deep value. It fails all the same, because the whole tree is
    // written back and not just the changed key.
    root.insert_or_assign("model", "other");
    return {};
  });
  ASSERT_FALSE(ok);
  EXPECT_NE(ok.error().find("nested more than 256 deep"), std::string::npos) << ok.error();
  EXPECT_EQ(read_text(path), original);
}

TEST(ConfigToml, EditRewritesWholeFileAndKeepsOtherContent) {
  TempHome home;
  const fs::path path = home.root() / "config.toml";
  auto ok = edit_config_toml([](toml::table& root) -> std::expected<void, std::string> {
    root.insert("first", 1);
    return {};
  });
  ASSERT_TRUE(ok) << ok.error();  // no file and no data root yet: both created
  EXPECT_EQ(read_text(path), "first = 1\n");

  // Replaces the file with one in a different style. After the edit the comment is gone and the
  // inline table `a` has become a section, but each value is kept.
  write_text(path, "# mine\nb = 5000.0\na = { x = 1 }\n");
  ok = edit_config_toml([](toml::table& root) -> std::expected<void, std::string> {
    root.insert_or_assign("c", true);
    return {};
  });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_text(path), "b = 5000.0\nc = true\n\n[a]\nx = 1\n");

  // An edit that fails leaves the file alone.
  const std::string before = read_text(path);
  auto refused = edit_config_toml([](toml::table& root) -> std::expected<void, std::string> {
    // Empties the tree before failing, to show that changes made by a refused edit stay in memory
    // and do not reach the file.
    root.clear();
    return std::unexpected(std::string("no thanks"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no thanks");
  EXPECT_EQ(read_text(path), before);
  // So does a tree that cannot be written out.
  refused = edit_config_toml([](toml::table& root) -> std::expected<void, std::string> {
    // 0xc3 opens a two-byte sequence and nothing follows it. The edit itself succeeds here, so the
    // failure comes from the writer and must still leave the old text in place.
    root.insert_or_assign("bad", std::string("\xc3"));
    return {};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(read_text(path), before);
}

TEST(ConfigToml, SymbolicLinkIsReplacedAtItsTarget) {
  TempHome home;
  const fs::path target = home.home() / "dotfiles" / "orbeline.toml";
  write_text(target, "keep = \"me\"\n");
  fs::create_directories(home.root());
  // A relative link is resolved from the directory that holds it, here home.root(), not from the
  // working directory of the process.
  fs::create_symlink("../dotfiles/orbeline.toml", home.root() / "config.toml");
  auto ok = edit_config_toml([](toml::table& root) -> std::expected<void, std::string> {
    root.insert("added", 2);
    return {};
  });
  ASSERT_TRUE(ok) << ok.error();
  // Renaming a new file onto the link's own path would turn the link into a regular file and leave
  // the target with its old text. The link has to be followed before the file is replaced.
  EXPECT_TRUE(fs::is_symlink(home.root() / "config.toml"));
  EXPECT_EQ(read_text(target), "added = 2\nkeep = \"me\"\n");
}

// A writer thread and a writer process each count their own key up 300 times while a third
// process reads the file in a loop. Without the lock a count loses the other's increments; without
// the rename the reader sees a half-written file.
TEST(ConfigToml, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
  TempHome home;
  write_text(home.root() / "config.toml", "[trading]\npaper_mode = true\n");
  constexpr int kWrites = 300;
  auto count_up = [](const char* key) {
    return edit_config_toml([key](toml::table& root) -> std::expected<void, std::string> {
      auto* trading = root["trading"].as_table();
      if (!trading) return std::unexpected(std::string("no [trading]"));
      // get_as gives null when the key is missing or not an integer, and the count then starts at
      // 1. Reading and adding both happen inside the edit, so they are covered by its lock.
      trading->insert_or_assign(key, trading->get_as<int64_t>(key) ? trading->get_as<int64_t>(key)->get() + 1 : 1);
      return {};
    });
  };

  // Both children are forked before the writer thread starts, so each is a copy of a process with
  // no lock held.
  int stop[2];
  // Carries no data. The reader polls one end and is told to stop when the last copy of the other
  // end is closed.
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(stop[1]);
    const std::string path = (home.root() / "config.toml").string();
    for (;;) {
      pollfd p{stop[0], POLLIN, 0};
      // Looked at before the parse and acted on after it, so the reader reads the file once more
      // after the stop signal. The zero timeout keeps poll from pausing the loop.
      const bool stopping = ::poll(&p, 1, 0) > 0;
      try {
        const toml::table doc = toml::parse_file(path);
        // Exit code 3 means the file parsed but had no [trading] table, as an empty file would; 2
        // means it could not be read or parsed. Leaving by _exit keeps the child from running on
        // as a second copy of the test.
        if (!doc["trading"].is_table()) ::_exit(3);
      } catch (...) {
        ::_exit(2);
      }
      if (stopping) ::_exit(0);
    }
  }
  ::close(stop[0]);
  // This child also inherits the write end of the pipe. Its copy goes away when it exits, which is
  // why it is waited for before the reader.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    for (int i = 0; i < kWrites; ++i) {
      if (!count_up("by_process")) ::_exit(2);
    }
    ::_exit(0);
  }
  // Needs no atomic: the thread alone changes it, and it is read after the join.
  int thread_failures = 0;
  std::thread thread([&] {
    for (int i = 0; i < kWrites; ++i) thread_failures += count_up("by_thread") ? 0 : 1;
  });
  thread.join();
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(stop[1]);
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader exit " << WEXITSTATUS(status);
  EXPECT_EQ(thread_failures, 0);

  const toml::table end = toml::parse_file((home.root() / "config.toml").string());
  // Each writer has its own key, so a lost update shows as a count below 300 and tells which of
  // the two lost it.
  EXPECT_EQ(end["trading"]["by_thread"].value<int64_t>(), kWrites);
  EXPECT_EQ(end["trading"]["by_process"].value<int64_t>(), kWrites);
  EXPECT_EQ(end["trading"]["paper_mode"].value<bool>(), true);
}
