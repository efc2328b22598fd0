/*
 * Tests the run log from its file names and pruning to its opening, its line format and its
 * removal. The open log is state of the whole process, so the fixture resets it after each test,
 * and some tests reset it earlier, before they read the file. Pruning goes by name order, which is
 * why the old logs get numbered stamps that sort by age. Where a log must be held by another
 * running instance, a forked child opens it and stays alive until the pruning or discarding is
 * over.
 */
#include "lib/run_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "lib/panic.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

using namespace orbeline;
using orbeline::testing::file_mode;
using orbeline::testing::read_text;
using orbeline::testing::TempDir;
using orbeline::testing::write_text;
namespace fs = std::filesystem;

namespace {

// The set sorts the names, so *rbegin() is the greatest one. Entries of subfolders are not listed.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// `i` takes the place of the seconds, padded to two digits: stamp(3) is "app-20260101-000003.log".
// Up to 99 the order of the names is the order of the numbers.
std::string stamp(int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "app-20260101-0000%02d.log", i);
  return buf;
}

// A running instance in another process, holding its run log for `started` open; ended by the caller.
pid_t instance_holding_run_log(const fs::path& logs, std::chrono::system_clock::time_point started) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    open_run_log(logs, started);
    char c = 1;
    // The byte is sent after open_run_log has returned, so the parent's read waits until the child
    // has been through the opening.
    [[maybe_unused]] auto n = write(ready[1], &c, 1);
    pause();
    // _exit skips the exit handlers and buffered output that the fork copied from the test
    // process.
    _exit(0);
  }
  char c;
  const bool up = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  close(ready[1]);
  return up ? child : -1;
}

void end_instance(pid_t child) {
  kill(child, SIGKILL);
  // Waiting reaps the child, and by then the kernel has closed the log it held.
  waitpid(child, nullptr, 0);
}

class RunLogFile : public ::testing::Test {
 protected:
  // Runs while `dir` still exists, and keeps a log opened by one test from receiving the lines of
  // the next.
  void TearDown() override { reset_run_log_for_tests(); }
  TempDir dir;
};

}  // namespace

// A name counts when it starts with "app-" and ends with ".log", in exactly this case, whatever
// stands between, even nothing. The exception is a name that is not valid UTF-8.
TEST(RunLogNames, CountedEntries) {
  struct Case {
    const char* name;
    bool counted;
  } cases[] = {
      {"app-20260101-000000.log", true}, {"app-.log", true},       {"app-x.log", true},
      {"notes.log", false},              {"app-1.txt", false},     {"App-20260101-000000.log", false},
      {"app-.log.bak", false},           {"xapp-1.log", false},    {"app-\xff.log", false},
  };
  for (auto& c : cases) EXPECT_EQ(counts_as_run_log(c.name), c.counted) << c.name;
}

TEST(RunLogNames, StampAndLineTimeFormats) {
  // Seven milliseconds must be padded to ".007". Date and hour are checked by shape alone, so the
  // time zone of the machine does not matter.
  auto t = std::chrono::system_clock::from_time_t(0) + std::chrono::milliseconds(7);
  EXPECT_THAT(run_log_name(t), ::testing::MatchesRegex(R"(app-[0-9]{8}-[0-9]{6}\.log)"));
  EXPECT_THAT(format_log_time(t), ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.007)"));
}

TEST_F(RunLogFile, PruningKeepsTheNineGreatestNames) {
  struct Case {
    int existing;
    int expected_left;
  } cases[] = {{0, 0}, {9, 9}, {10, 9}, {12, 9}};
  for (auto& c : cases) {
    TempDir logs;
    for (int i = 0; i < c.existing; ++i) write_text(logs / stamp(i), "x\n");
    prune_run_logs(logs.path());
    auto left = names_in(logs.path());
    EXPECT_EQ(static_cast<int>(left.size()), c.expected_left) << c.existing;
    // The survivors are the last ones by number: of 12 files, stamps 3 to 11 must be left.
    for (int i = c.existing - c.expected_left; i < c.existing; ++i) EXPECT_TRUE(left.count(stamp(i))) << stamp(i);
  }
}

TEST_F(RunLogFile, PruningTouchesOnlyCountedEntriesAndSurvivesAFolder) {
  auto logs = dir.path();
  for (int i = 1; i <= 11; ++i) write_text(logs / stamp(i), "x\n");
  // Except for notes.log these sort before the 2026 stamps ('A' comes before 'a', and '.' and '1'
  // before '2'), so they would be among the first to go if they were counted.
  for (auto* other : {"notes.log", "app-1.txt", "App-20200101-000000.log", "app-.log.bak"}) write_text(logs / other, "keep");
  // A folder with the smallest counted name: counted, its deletion fails, nothing else happens.
  fs::create_directories(logs / "app-.log" / "inner");
  prune_run_logs(logs);
  auto left = names_in(logs);
  EXPECT_TRUE(left.count("app-.log"));
  EXPECT_TRUE(fs::exists(logs / "app-.log" / "inner"));
  for (auto* other : {"notes.log", "app-1.txt", "App-20200101-000000.log", "app-.log.bak"}) EXPECT_TRUE(left.count(other));
  // 12 counted, so the 3 smallest were due: the folder (kept by its failed deletion), stamps 1 and 2.
  for (int i = 1; i <= 2; ++i) EXPECT_FALSE(left.count(stamp(i)));
  for (int i = 3; i <= 11; ++i) EXPECT_TRUE(left.count(stamp(i)));
}

// Twelve old logs are cut to nine and the new one comes on top, so the file of the current start
// is not part of the nine.
TEST_F(RunLogFile, StartUpLeavesNinePlusTheNewFileWithItsBanner) {
  auto root = dir.path() / ".orbeline";
  for (int i = 0; i < 12; ++i) write_text(root / "logs" / stamp(i), "old\n");
  ASSERT_TRUE(prepare_run_log(root));
  auto left = names_in(root / "logs");
  EXPECT_EQ(left.size(), 10u);
  // The new log has the greatest name as long as the clock is past the stamps of 2026-01-01.
  auto newest = *left.rbegin();
  // regex_match must cover the whole text, so the banner is the one line in the new file.
  EXPECT_TRUE(std::regex_match(read_text(root / "logs" / newest),
                              std::regex(R"([0-9-]+ [0-9:.]+ === Orbeline desktop starting on linux \(x86_64\) ===\n)")));
}

// Trading data must not be readable by other users of the machine before the first sign-in either.
TEST_F(RunLogFile, AFreshDataRootIsOwnerOnlyAndAnExistingOneKeepsItsMode) {
  // Under umask 022 a plain mkdir gives 0755 and a plain new file 0644, so 0700 and 0600 below can
  // only come from modes set on purpose. The umask belongs to the whole process, so it is put back
  // before the first ASSERT can leave the test.
  const mode_t before = ::umask(022);
  auto fresh = dir.path() / "fresh" / ".orbeline";
  fs::create_directories(fresh.parent_path());
  auto existing = dir.path() / "existing" / ".orbeline";
  fs::create_directories(existing);
  fs::permissions(existing, fs::perms(0755));
  const bool prepared_fresh = prepare_run_log(fresh);
  reset_run_log_for_tests();
  const bool prepared_existing = prepare_run_log(existing);
  ::umask(before);
  ASSERT_TRUE(prepared_fresh && prepared_existing);

  EXPECT_EQ(file_mode(fresh), 0700u);
  EXPECT_EQ(file_mode(fresh / "logs"), 0700u);
  auto logs = names_in(fresh / "logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(file_mode(fresh / "logs" / *logs.begin()), 0600u);
  EXPECT_EQ(file_mode(existing), 0755u);
  // The existing root keeps 0755, but the logs folder is new and gets the strict mode.
  EXPECT_EQ(file_mode(existing / "logs"), 0700u);
}

TEST_F(RunLogFile, NoLogsFolderMeansNothingIsSetUp) {
  // With a plain file at the root's path, no logs folder can be created below it.
  write_text(dir / "root", "a file where the data root should be");
  EXPECT_FALSE(prepare_run_log(dir / "root"));
}

TEST_F(RunLogFile, AppendsWithoutTruncatingAndLinesNeverInterleave) {
  auto now = std::chrono::system_clock::now();
  // The name depends on the start time alone, so using the same `now` twice makes open_run_log
  // meet a file that already has content.
  write_text(dir / run_log_name(now), "earlier start\n");
  ASSERT_TRUE(open_run_log(dir.path(), now));
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Each thread writes 300 copies of its own letter, so a line mixed from two threads shows.
      std::string payload(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log_line(payload);
    });
  for (auto& th : threads) th.join();
  reset_run_log_for_tests();

  std::istringstream in(read_text(dir / run_log_name(now)));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "earlier start");
  // One letter and 299 repeats of it make the 300 characters of a payload. The count of 8 * 200 =
  // 1600 lines then shows that none was lost.
  std::regex shape(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} ([a-h])\1{299})");
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line, shape)) << line.substr(0, 80);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(RunLogFile, AThrowOnAWorkerThreadWritesThePanicLine) {
  ASSERT_TRUE(prepare_run_log(dir.path()));
  // An exception that leaves a thread's function ends the whole process, so the test gets past
  // each join only if run_guarded catches it.
  std::thread([] { run_guarded([] { panic("book\nflipped"); }); }).join();
  std::thread([] { run_guarded([] { throw 42; }); }).join();
  std::thread([] { run_guarded([] { throw std::runtime_error("plain error"); }); }).join();
  reset_run_log_for_tests();
  auto logs = names_in(dir / "logs");
  ASSERT_EQ(logs.size(), 1u);
  auto text = read_text(dir / "logs" / *logs.begin());
  // One stamped line, continuation lines unstamped; location of the raise, else of the guard.
  auto has = [&](const char* re) { return std::regex_search(text, std::regex(re)); };
  EXPECT_TRUE(has(R"(\.[0-9]{3} PANIC at [^ ]*run_log_test\.cpp:[0-9]+: book\nflipped\n)"));
  // The thrown 42 carries no message, so the line falls back to the word "panic".
  EXPECT_TRUE(has(R"(PANIC at [^ ]*run_log_test\.cpp:[0-9]+: panic\n)"));
  EXPECT_TRUE(has(R"(PANIC at [^ ]*run_log_test\.cpp:[0-9]+: plain error\n)"));
}

TEST_F(RunLogFile, ARunningInstancesOpenLogSurvivesPruningByASecondStart) {
  auto logs = dir / "logs";
  fs::create_directories(logs);
  // The running instance: another process holding the oldest-named run log open.
  const pid_t child = instance_holding_run_log(logs, std::chrono::system_clock::from_time_t(86400 * 365));
  ASSERT_GT(child, 0);
  auto running = run_log_name(std::chrono::system_clock::from_time_t(86400 * 365));
  for (int i = 0; i < 15; ++i) write_text(logs / stamp(i), "x\n");

  // 16 logs are counted, so 7 are due: the held one and stamps 0 to 5. Stamps 6 to 14 are the nine
  // that stay. The child must live until this call returns.
  prune_run_logs(logs);
  end_instance(child);

  auto left = names_in(logs);
  EXPECT_TRUE(left.count(running));
  EXPECT_EQ(left.size(), 10u);  // the held one kept beside the nine greatest
}

TEST_F(RunLogFile, PruningGoesOnPastEntriesItCannotRead) {
  auto logs = dir.path();
  // The smallest counted names: a file and a folder nobody may read.
  write_text(logs / "app-0.log", "x\n");
  ::chmod((logs / "app-0.log").c_str(), 0);
  fs::create_directories(logs / "app-1.log" / "inner");
  ::chmod((logs / "app-1.log").c_str(), 0);
  for (int i = 0; i < 12; ++i) write_text(logs / stamp(i), "x\n");
  prune_run_logs(logs);
  ::chmod((logs / "app-1.log").c_str(), 0700);
  auto left = names_in(logs);
  // Deleting a file needs write permission on its folder, not on the file, so mode 0 does not
  // protect it.
  EXPECT_FALSE(left.count("app-0.log"));
  EXPECT_TRUE(left.count("app-1.log"));  // a folder is never deleted
  // 14 counted, so the 5 smallest were due: the two unreadable entries and stamps 0 to 2.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(left.count(stamp(i))) << stamp(i);
  for (int i = 3; i < 12; ++i) EXPECT_TRUE(left.count(stamp(i))) << stamp(i);
}

TEST_F(RunLogFile, AStartThatOnlyHandsOverLeavesNoRunLog) {
  auto root = dir.path() / ".orbeline";
  for (int i = 0; i < 9; ++i) write_text(root / "logs" / stamp(i), "old\n");
  ASSERT_TRUE(prepare_run_log(root));
  ASSERT_EQ(names_in(root / "logs").size(), 10u);
  // Removes the log this process opened itself, which brings the folder back from ten files to
  // nine.
  discard_run_log();
  EXPECT_EQ(names_in(root / "logs").size(), 9u);  // the real runs' logs stay
  // A line logged after the discard must not bring a file back.
  log_line("to standard error only now");
  EXPECT_EQ(names_in(root / "logs").size(), 9u);

  // A running instance started within the same second holds the same file: it stays.
  const auto second = std::chrono::system_clock::from_time_t(86400 * 400);
  const pid_t child = instance_holding_run_log(root / "logs", second);
  ASSERT_GT(child, 0);
  // Same second, same name: both processes now have one file open, and the discard must leave it
  // to the other.
  ASSERT_TRUE(open_run_log(root / "logs", second));
  discard_run_log();
  end_instance(child);
  EXPECT_TRUE(names_in(root / "logs").count(run_log_name(second)));
}

// Routine lines keep the terminal quiet: once the run log is open they are only in the file,
// stamped; the banner too. Before, they reach standard error, plain.
TEST_F(RunLogFile, RoutineLinesGoToTheRunLogOnlyOnceItIsOpen) {
  ::testing::internal::CaptureStderr();
  note_line("[sync] pull complete, cloud version=1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[sync] pull complete, cloud version=1\n");
  // While no run log is open the path is empty.
  EXPECT_EQ(run_log_path(), fs::path());

  auto root = dir.path() / ".orbeline";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(prepare_run_log(root));
  note_line("[db] migrated to schema v7");
  stderr_line("[sync] pull failed: offline");
  const std::string terminal = ::testing::internal::GetCapturedStderr();
  // Taken before the reset, while the log is still open.
  const fs::path log = run_log_path();
  reset_run_log_for_tests();
  EXPECT_EQ(terminal, "[sync] pull failed: offline\n");
  EXPECT_EQ(log.parent_path(), root / "logs");
  const std::string text = read_text(log);
  // The pattern ends right after the [db] line, so the [sync] line written later by stderr_line is
  // not in the file. That one went to the terminal instead.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(=== Orbeline desktop starting on [^\n]+ ===\n[0-9-]+ [0-9:.]+ \[db\] migrated to schema v7\n$)"))) << text;
}
