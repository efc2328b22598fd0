/*
 * Checks how the data folder of a user is chosen and passed on. A stored session yields an id, the
 * id names a folder under profiles, and data_dir() picks between the process-wide slot, that
 * folder and the root. The slot is also what started programs receive as ORBELINE_PROFILE, while
 * the process's own environment stays as it was. Because the slot outlives a single test, the
 * fixture clears it on both sides, and the test of the inherited value runs in a forked child.
 */
#include "auth/profiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/spawn.hpp"
#include "store/data_root.hpp"
#include "support/temp_home.hpp"

using namespace orbeline;
using orbeline::testing::TempHome;
namespace fs = std::filesystem;

namespace {

StoredSession session_for(std::string email, std::optional<std::string> sub) {
  return {"at", "it", std::nullopt, 1, std::move(email), std::nullopt, std::nullopt, std::move(sub)};
}

class Profiles : public ::testing::Test {
 protected:
  // The slot belongs to the process, not to the fixture, so a value left by one test would
  // redirect data_dir() in the next.
  void SetUp() override { clear_active_profile(); }
  void TearDown() override { clear_active_profile(); }
  TempHome home;
};

// Counts instead of searching, so that a duplicate shows up: an inherited entry left in beside the
// slot's own would give 2.
long count_profile_entries(const std::vector<std::string>& env) {
  return std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("ORBELINE_PROFILE="); });
}

}  // namespace

TEST(ProfileId, FromSubOrTheEmailDigest) {
  // A usable sub is taken unchanged; otherwise the id is sixteen hex digits derived from the
  // email, where "abc" and "ABC" differ. The length limit lies between 128 characters, kept, and
  // 129, replaced by the digest. The sub with a zero byte is built with an explicit length, since
  // the bare literal would end at that byte and become the acceptable "a".
  struct Case {
    std::string email;
    std::optional<std::string> sub;
    std::string want;
  } cases[] = {
      {"abc", "7f3c-uuid_v4.x", "7f3c-uuid_v4.x"},
      {"abc", std::nullopt, "ba7816bf8f01cfea"},
      {"abc", "", "ba7816bf8f01cfea"},
      {"", std::nullopt, "e3b0c44298fc1c14"},
      {"ABC", std::nullopt, "b5d4045c3f466fa9"},
      // A sub that is not one safe folder name falls back to the digest.
      {"abc", "..", "ba7816bf8f01cfea"},
      {"abc", ".", "ba7816bf8f01cfea"},
      {"abc", "../../etc", "ba7816bf8f01cfea"},
      {"abc", "a/b", "ba7816bf8f01cfea"},
      {"abc", "/abs", "ba7816bf8f01cfea"},
      {"abc", "a\\b", "ba7816bf8f01cfea"},
      {"abc", std::string("a\0b", 3), "ba7816bf8f01cfea"},
      {"abc", "ü", "ba7816bf8f01cfea"},
      {"abc", std::string(129, 'a'), "ba7816bf8f01cfea"},
      {"abc", std::string(128, 'a'), std::string(128, 'a')},
  };
  for (auto& c : cases) EXPECT_EQ(profile_id(session_for(c.email, c.sub)), c.want) << c.email << " / " << c.sub.value_or("none");
}

TEST_F(Profiles, DataDirPrefersTheSlotThenTheStoredSessionThenTheRoot) {
  // With neither slot nor session the root is the answer, and asking for it must not leave a
  // profiles folder behind.
  EXPECT_EQ(data_dir(), home.root());
  EXPECT_FALSE(fs::exists(home.root() / "profiles"));

  ASSERT_TRUE(keyring_save(session_for("ana@example.com", "user-1")));
  auto user_dir = home.root() / "profiles" / "user-1";
  EXPECT_EQ(profile_dir(session_for("ana@example.com", "user-1")), user_dir);
  EXPECT_EQ(data_dir(), user_dir);
  // Asking for the folder is enough to have it on disk; the test itself creates nothing here.
  EXPECT_TRUE(fs::is_directory(user_dir));

  // Neither level of this path exists yet, so the missing parent has to be created as well. The
  // session is still stored, which shows that the slot wins over it.
  auto chosen = home.home() / "elsewhere" / "nested";
  set_active_profile(chosen);
  EXPECT_EQ(active_profile(), chosen.string());
  EXPECT_EQ(data_dir(), chosen);
  EXPECT_TRUE(fs::is_directory(chosen));

  // An empty value would mean the working directory, and one that is not UTF-8 cannot be
  // handed on as text: both count as unset.
  for (const char* unusable : {"", "/tmp/\xff"}) {
    // Each value replaces the chosen folder in the slot, so falling back to the session's folder
    // proves that the value was ignored.
    set_active_profile(unusable);
    EXPECT_EQ(data_dir(), user_dir) << unusable;
  }

  // Clearing the slot returns to the root only once the session is gone.
  clear_active_profile();
  EXPECT_EQ(data_dir(), user_dir);
  ASSERT_TRUE(keyring_clear());
  EXPECT_EQ(data_dir(), home.root());
}

TEST_F(Profiles, ChildEnvironmentCarriesTheSlotNotTheStartValue) {
  // The folder need not exist, because only the text of the slot is handed on.
  set_active_profile("/p/one");
  auto env = child_environment();
  EXPECT_EQ(count_profile_entries(env), 1);
  EXPECT_THAT(env, ::testing::Contains("ORBELINE_PROFILE=/p/one"));
  // The rest of the environment must survive the replacement; PATH stands as a sample, if it is
  // set at all.
  if (const char* path = std::getenv("PATH")) {
    EXPECT_THAT(env, ::testing::Contains(std::string("PATH=") + path));
  }

  clear_active_profile();
  EXPECT_EQ(count_profile_entries(child_environment()), 0);
}

// Every program the shell starts (a restart, the opener's helpers) goes through spawn_detached.
TEST_F(Profiles, StartedProgramsGetTheActiveProfile) {
  // Runs a shell that writes down the profile it sees. The argument after the script becomes $0,
  // the output path. The form ${ORBELINE_PROFILE-none} yields "none" just when the variable is
  // unset, so an empty value would show up as a difference.
  auto said = [&](const char* name) {
    auto out = home.home() / name;
    // Written under another name and moved, so the file appears complete.
    auto started = spawn_detached({"sh", "-c", "printf %s \"${ORBELINE_PROFILE-none}\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
                                   out.string()});
    EXPECT_TRUE(started) << started.error();
    // The early return matters: without a started program the wait below would spin forever.
    // ASSERT is no option here, as it needs a function returning void.
    if (!started) return std::string();
    while (!std::filesystem::exists(out)) std::this_thread::yield();
    return orbeline::testing::read_text(out);
  };
  set_active_profile("/p/switched");
  EXPECT_EQ(said("with"), "/p/switched");
  clear_active_profile();
  EXPECT_EQ(said("without"), "none");

  // A failed exec comes back to the caller as an error naming the program, not as a child that
  // quietly ends.
  auto missing = spawn_detached({"/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to execute child process \"/nonexistent/program\" (No such file or directory)");
}

TEST(ProfileSlot, StartsFromTheInheritedValueAndNeverWritesTheEnvironment) {
  // The child is single-threaded, so setenv is safe there.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The reset comes before setenv and the value is still found below, so the slot reads the
    // environment on first use after a reset.
    reset_profile_slot_for_tests();
    ::setenv("ORBELINE_PROFILE", "/inherited", 1);
    bool ok = active_profile() == std::optional<std::string>("/inherited");
    auto env = child_environment();
    // The child collects its findings in ok and reports them by exit code, since a failed EXPECT
    // in a forked process would not reach the parent's results.
    ok = ok && std::count(env.begin(), env.end(), "ORBELINE_PROFILE=/inherited") == 1;
    set_active_profile("/switched");
    env = child_environment();
    ok = ok && count_profile_entries(env) == 1 &&
         std::count(env.begin(), env.end(), "ORBELINE_PROFILE=/switched") == 1;
    clear_active_profile();
    ok = ok && count_profile_entries(child_environment()) == 0;
    // After one switch and one clear the variable still holds the starting value, so both changes
    // went to the slot alone.
    ok = ok && std::string(std::getenv("ORBELINE_PROFILE")) == "/inherited";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED is tested first, so a child killed by a signal counts as a failure too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Profiles, DataDirStaysSoundWhileOtherThreadsSwitchProfiles) {
  auto session = session_for("ana@example.com", "user-1");
  auto user_dir = home.root() / "profiles" / "user-1";
  // Long enough to live on the heap, so a torn read shows up under the address sanitizer.
  auto chosen = home.home() / "a-profile-folder-with-a-long-name";
  // The readers count wrong answers in an atomic, and the single check is made after all threads
  // have ended.
  std::atomic<int> odd{0};
  // Set to the full number before any thread starts. If readers counted themselves in, a switcher
  // could see 0 and stop before the first read.
  std::atomic<int> readers{4};
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto d = data_dir();
        // Slot and session change independently, so any of the three folders is a correct answer
        // at any moment. Anything else would be a mixed or damaged path.
        if (d != chosen && d != user_dir && d != home.root()) ++odd;
      }
      --readers;
    });
  // The switchers keep going for as long as any reader runs.
  threads.emplace_back([&] {
    while (readers > 0) {
      set_active_profile(chosen);
      clear_active_profile();
    }
  });
  threads.emplace_back([&] {
    while (readers > 0) {
      (void)keyring_save(session);
      (void)keyring_clear();
    }
  });
  // The threads hold references to locals of this test, so they must all end before it returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(odd.load(), 0);
}
