// Draining the memory sync queue: its line rules, a draining file left by an earlier drain, a queue
// held by its writer, and a second process appending while drains run.
#include "store/memory_sync_queue.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/state_db_fixture.hpp"

using namespace orbeline;
using orbeline::testing::read_text;
using orbeline::testing::StateDbTest;
using orbeline::testing::write_text;
using ::testing::IsEmpty;

namespace {

class SyncQueue : public StateDbTest {
 protected:
  std::filesystem::path queue() const { return home.root() / "memory_sync_queue.jsonl"; }
  std::filesystem::path draining() const { return home.root() / "memory_sync_queue.draining.jsonl"; }
  static std::string drained() { return read_and_clear_memory_sync_queue().ops.dump(); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.root())) names.push_back(entry.path().filename());
    return names;
  }
};

// Another open of the file holding its exclusive lock, as a writer mid-append (or a drain in
// another process) does.
class Held {
 public:
  explicit Held(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~Held() { ::close(fd_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  int fd_;
};

}  // namespace

TEST_F(SyncQueue, LinesOfTheQueue) {
  struct Case {
    const char* name;
    std::string text;
    const char* ops;
  } cases[] = {
      {"empty file", "", "[]"},
      {"bad middle line", "{\"a\":1}\nnot json\n{\"b\":2}\n", R"([{"a":1},{"b":2}])"},
      {"CRLF", "{\"a\":1}\r\n[2]\r\n", R"([{"a":1},[2]])"},
      {"last line without a newline", "1\n2", "[1,2]"},
      {"blank lines", "\n   \n\t \t\n\r\n1\n\n", "[1]"},
      {"Unicode white space", "\xC2\xA0\xE3\x80\x80\xE2\x80\x8A\n\"x\"\n", R"(["x"])"},
      {"scalars", "42\n\"text\"\ntrue\nnull\n-1.5\n", R"([42,"text",true,null,-1.5])"},
      {"white space around a value", "  {\"a\" : 1}  \t\n", R"([{"a":1}])"},
      {"two values on one line", "1 2\n3\n", "[3]"},
      {"a value over two lines", "{\"a\":\n1}\n4\n", "[4]"},
      {"only one carriage return is removed", "5\r\r\n6\n", "[5,6]"},
      {"ill-formed UTF-8 in one line", "\"\xFF\"\n\"\xC3\xA9\"\n", R"(["é"])"},
      {"key order kept", "{\"z\":1,\"a\":{\"y\":2,\"b\":3}}\n", R"([{"z":1,"a":{"y":2,"b":3}}])"},
      // Writing the answer recurses once per level: a line nested deeper than that is dropped.
      {"nested too deep", std::string(100000, '[') + std::string(100000, ']') + "\n7\n", "[7]"},
  };
  for (const auto& c : cases) {
    write_text(queue(), c.text);
    EXPECT_EQ(drained(), c.ops) << c.name;
    EXPECT_THAT(files(), IsEmpty()) << c.name;
  }
}

TEST_F(SyncQueue, NoQueueCreatesNothing) {
  EXPECT_EQ(drained(), "[]");
  EXPECT_THAT(files(), IsEmpty());
  EXPECT_EQ(call("read_and_clear_memory_sync_queue").json, R"({"ops":[]})");
  EXPECT_THAT(files(), IsEmpty());
}

TEST_F(SyncQueue, EachLineIsReturnedOnce) {
  write_text(queue(), "{\"op\":\"add\",\"id\":1}\n");
  EXPECT_EQ(call("read_and_clear_memory_sync_queue").json, R"({"ops":[{"op":"add","id":1}]})");
  EXPECT_EQ(drained(), "[]");
  write_text(queue(), "2\n");
  EXPECT_EQ(drained(), "[2]");
  EXPECT_EQ(drained(), "[]");
}

TEST_F(SyncQueue, LeftoverDrainingFileComesFirst) {
  // Its last line has no newline: it must not run into the queue's first.
  write_text(draining(), "1\n2");
  write_text(queue(), "3\n");
  EXPECT_EQ(drained(), "[1,2,3]");
  EXPECT_THAT(files(), IsEmpty());

  write_text(draining(), "4\n");
  EXPECT_EQ(drained(), "[4]");
  EXPECT_THAT(files(), IsEmpty());
}

TEST_F(SyncQueue, HeldQueueWaitsForTheNextDrain) {
  write_text(queue(), "1\n");
  {
    Held writer(queue());
    EXPECT_EQ(drained(), "[]");
    EXPECT_EQ(read_text(queue()), "1\n");
  }
  EXPECT_EQ(drained(), "[1]");
}

TEST_F(SyncQueue, DrainingFileOfAnotherDrainIsLeftAlone) {
  // Another process's drain holds the draining file: neither it nor the queue may be touched.
  write_text(draining(), "1\n");
  write_text(queue(), "2\n");
  {
    Held other_drain(draining());
    EXPECT_EQ(drained(), "[]");
    EXPECT_EQ(read_text(draining()), "1\n");
    EXPECT_EQ(read_text(queue()), "2\n");
  }
  EXPECT_EQ(drained(), "[1,2]");
}

// A writer in another process appending by the documented protocol while drains run: every line
// comes back exactly once, in order.
TEST_F(SyncQueue, ConcurrentWriterLosesNoLine) {
  constexpr int kLines = 3000;
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back("{\"seq\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 97, 'x') + "\"}\n");
  const std::string path = queue().string();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls after fork.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& line = lines[i];
      // Halfway, wait for a drain to take what is there, so that at least two drains return lines
      // however the two processes are scheduled.
      if (i == lines.size() / 2) {
        struct stat queued{};
        while (::stat(path.c_str(), &queued) == 0) ::usleep(100);
      }
      for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) ::_exit(2);
        struct stat open_file{}, named{};
        if (::flock(fd, LOCK_EX) != 0) ::_exit(3);
        if (::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 && open_file.st_ino == named.st_ino &&
            open_file.st_dev == named.st_dev) {
          // In two writes with a pause between, so that a drain that ignored the lock would take
          // half a line.
          const std::size_t half = line.size() / 2;
          if (::write(fd, line.data(), half) != static_cast<ssize_t>(half)) ::_exit(4);
          ::usleep(20);
          if (::write(fd, line.data() + half, line.size() - half) != static_cast<ssize_t>(line.size() - half)) {
            ::_exit(4);
          }
          ::close(fd);
          break;
        }
        ::close(fd);  // a drain moved the file away while we waited for the lock
      }
    }
    ::_exit(0);
  }

  std::vector<int> seen;
  int drains = 0;  // those that returned lines
  auto drain = [&] {
    const auto ops = read_and_clear_memory_sync_queue().ops;
    drains += ops.empty() ? 0 : 1;
    for (const auto& op : ops) seen.push_back(op["seq"].get<int>());
  };
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) drain();
  drain();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<int> want(kLines);
  for (int i = 0; i < kLines; ++i) want[i] = i;
  EXPECT_EQ(seen, want) << drains << " drains returned lines";
  EXPECT_GT(drains, 1);
  EXPECT_THAT(files(), IsEmpty());
}
