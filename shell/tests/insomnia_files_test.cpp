// The run files the page and a runner exchange: inbox messages, ticks and the log.
#include "risk/insomnia_files.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "risk/insomnia_runner.hpp"
#include "support/temp_home.hpp"

namespace orbeline {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::write_text;

// Gives each test a temporary home and a new run id. The tests plant or read files under that
// run's directory and compare them with what the insomnia functions return for the id. The fixture
// does not create the directory, which the test of a run without files relies on.
class InsomniaFilesTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return home_.root() / "insomnia" / "runs" / id_; }
  // Directory order is unspecified, so the names are sorted to give repeatable results. The inbox
  // must exist, or the iterator throws.
  std::vector<std::string> inbox_names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir() / "inbox")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempHome home_;
  const std::string id_ = new_run_id();
};

TEST_F(InsomniaFilesTest, AMessageIsWrittenTrimmed) {
  ASSERT_TRUE(insomnia_inbox_send(id_, " \t hello \n"));
  const auto names = inbox_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("_user.txt")) << names[0];
  EXPECT_EQ(read_text(dir() / "inbox" / names[0]), "hello");
}

TEST_F(InsomniaFilesTest, ABurstOfMessagesKeepsEveryMessageInOrder) {
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(insomnia_inbox_send(id_, "message " + std::to_string(i)));
  const auto names = inbox_names();  // no temporary file left behind either
  // A name used twice would overwrite a message and lower the count.
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kCount));
  // The order comes from the number that starts each name: stoull reads the digits and stops at
  // the first other character. Sorting by value avoids text order, which puts "10" before "9".
  std::vector<std::pair<std::uint64_t, std::string>> sent;
  for (const auto& name : names) {
    ASSERT_TRUE(name.ends_with("_user.txt")) << name;
    sent.emplace_back(std::stoull(name), read_text(dir() / "inbox" / name));
  }
  std::sort(sent.begin(), sent.end());
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(sent[i].second, "message " + std::to_string(i));
}

TEST_F(InsomniaFilesTest, TicksAfterTheLastOneSeen) {
  // Only objects whose tickN is a non-negative integer count. Blank lines, broken JSON, a
  // negative, fractional or quoted number, an array and the unfinished last line are skipped
  // without failing the call. A line ending in "\r\n" is still read.
  write_text(dir() / "ticks.jsonl",
             "{\"tickN\":1,\"narration\":\"a\"}\n"
             "\n"
             "not json\n"
             "{\"tickN\":2,\"toolCalls\":[\"x\"],\"zeta\":1,\"alpha\":2}\r\n"
             "  {\"tickN\":-1}\n"
             "{\"tickN\":2.5}\n"
             "{\"tickN\":\"3\"}\n"
             "[{\"tickN\":4}]\n"
             "{\"narration\":\"no number\"}\n"
             "{\"tickN\":3,\"equityUsd\":1001.5}\n"
             "{\"tickN\":4,\"narr");  // still being written
  auto after1 = insomnia_local_ticks(id_, 1);
  ASSERT_TRUE(after1);
  // Values pass through as written, key order included.
  EXPECT_EQ(nlohmann::ordered_json(*after1).dump(),
            R"([{"tickN":2,"toolCalls":["x"],"zeta":1,"alpha":2},{"tickN":3,"equityUsd":1001.5}])");
  EXPECT_EQ(insomnia_local_ticks(id_, 0)->size(), 3u);
  EXPECT_TRUE(insomnia_local_ticks(id_, 3)->empty());

  // The bad bytes stand on a line of their own, yet the valid tick before them is not returned
  // either: the file is taken as a whole or not at all.
  write_text(dir() / "ticks.jsonl", "{\"tickN\":1}\n\xff\xfe\n");  // not UTF-8
  EXPECT_TRUE(insomnia_local_ticks(id_, 0)->empty());
}

// A long run's ticks come a page at a time, each page after the last tickN of the one before.
TEST_F(InsomniaFilesTest, TicksComeAPageAtATime) {
  std::string lines;
  // Two full pages and a rest of 50, so both the page limit and a short last page are met. Doubled
  // braces are fmt's spelling of a literal brace.
  for (int n = 1; n <= 2 * static_cast<int>(kTicksPage) + 50; ++n) lines += fmt::format("{{\"tickN\":{}}}\n", n);
  write_text(dir() / "ticks.jsonl", lines);
  std::uint64_t after = 0;
  std::vector<std::size_t> pages;
  for (;;) {
    auto page = insomnia_local_ticks(id_, after);
    ASSERT_TRUE(page);
    // Only an empty page ends the reading; the page of 50 is followed by one more call.
    if (page->empty()) break;
    pages.push_back(page->size());
    // Each page must start right after the last tick seen, so no tick is repeated or lost between
    // pages.
    EXPECT_EQ(page->front()["tickN"].get<std::uint64_t>(), after + 1);
    after = page->back()["tickN"].get<std::uint64_t>();
  }
  EXPECT_EQ(pages, (std::vector<std::size_t>{kTicksPage, kTicksPage, 50}));
  EXPECT_EQ(after, 2 * kTicksPage + 50);
}

TEST_F(InsomniaFilesTest, ReadsTheLogInChunks) {
  write_text(dir() / "insomnia.log", std::string(40000, 'a'));
  EXPECT_EQ(*insomnia_log_size(id_), 40000u);
  struct Case {
    std::uint64_t offset;
    std::size_t bytes;
    std::uint64_t next;
  };
  // A chunk holds at most 32768 bytes, which leaves 40000 - 32768 = 7232 for the second. At the
  // end the text is empty and the offset stays. An offset past the end, 50000, comes back as the
  // real size, 40000.
  for (const auto& c : {Case{0, 32768, 32768}, Case{32768, 7232, 40000}, Case{40000, 0, 40000}, Case{50000, 0, 40000}}) {
    SCOPED_TRACE(c.offset);
    auto read = insomnia_read_log(id_, c.offset);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->first, std::string(c.bytes, 'a'));
    EXPECT_EQ(read->second, c.next);
  }
}

TEST_F(InsomniaFilesTest, ACharacterCutAtAChunkBoundaryBecomesReplacementCharacters) {
  // "€" is three bytes; the first chunk ends after its first byte.
  write_text(dir() / "insomnia.log", std::string(32767, 'a') + "\xE2\x82\xAC" + "end");
  auto first = insomnia_read_log(id_, 0);
  ASSERT_TRUE(first);
  // The next offset counts bytes of the file, not of the returned text: 32768 here, although the
  // text has 32767 + 3 = 32770 bytes after the replacement. The file ends at 32767 + 3 + 3 =
  // 32773.
  EXPECT_EQ(first->second, 32768u);
  EXPECT_EQ(first->first, std::string(32767, 'a') + "\xEF\xBF\xBD");
  auto second = insomnia_read_log(id_, first->second);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->second, 32773u);
  EXPECT_TRUE(second->first.starts_with("\xEF\xBF\xBD")) << second->first;
  EXPECT_TRUE(second->first.ends_with("end")) << second->first;
  EXPECT_EQ(second->first.find("\xE2\x82\xAC"), std::string::npos);
}

TEST_F(InsomniaFilesTest, ARunWithoutFilesReadsAsEmpty) {
  EXPECT_TRUE(insomnia_local_ticks(id_, 0)->empty());
  EXPECT_EQ(*insomnia_log_size(id_), 0u);
  // With no log the offset comes back unchanged, whereas an existing log pulls a too large offset
  // back to its size.
  auto read = insomnia_read_log(id_, 77);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::pair<std::string, std::uint64_t>{"", 77}));
  // Reading must not create the run directory.
  EXPECT_FALSE(std::filesystem::exists(dir()));
}

}  // namespace
}  // namespace orbeline
