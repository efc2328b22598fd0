// The setup hook, headless: a recording window and recording background tasks in place of GTK and
// the runtime.
#include "app/setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/trading_config.hpp"
#include "auth/profiles.hpp"
#include "auth/session_store.hpp"
#include "lib/run_log.hpp"
#include "app/window_icon.hpp"
#include "support/mcp_search.hpp"
#include "support/state_db_fixture.hpp"

using namespace orbeline;
using orbeline::testing::McpSearchOverride;
using orbeline::testing::read_text;
using orbeline::testing::StateDbTest;
using orbeline::testing::TempDir;
using orbeline::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// The expiry is 1, long past, and there is no refresh token. Startup picks the profile by the sub
// alone, so an expired session still leads to the user's folder.
StoredSession session_for(std::optional<std::string> sub) {
  return {"at", "it", std::nullopt, 1, "ana@example.com", std::nullopt, std::nullopt, std::move(sub)};
}

class SetupHook : public StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    // The poller's entry also records whether the tool server entries were in the config file at
    // that moment, which is how their order relative to the poller is checked.
    override_setup_tasks_for_tests(SetupTasks{
        .start_sync_loop = [this] { trace.push_back("sync loop"); },
        .start_ui_poller = [this](AppHandle) { trace.push_back("ui poller: " + mcp_entries_now()); },
        .start_startup_pull = [this] { trace.push_back("startup pull"); },
    });
  }
  void TearDown() override {
    end_mcp_prewarm_at_exit();  // as the program's exit: no warm-up thread outlives the test
    // The recorders hold a pointer to this fixture, and the override is global, so it must be
    // taken back before the fixture is destroyed. The bootstrap hook below is global as well and
    // would carry over into the next test.
    override_setup_tasks_for_tests(std::nullopt);
    set_mcp_bootstrap_hook(nullptr);
    StateDbTest::TearDown();
  }

  std::string mcp_entries_now() const {
    const std::string text = read_text(home.root() / "config.toml");
    return text.find("[mcp_servers.app-control]") != std::string::npos ? "entries written" : "no entries";
  }

  // Each callback records its call. The icon entry includes the size in bytes, which shows whether
  // the pixels were really decoded.
  SetupWindow window() {
    return SetupWindow{
        .set_icon = [this](const RgbaImage& icon) {
          trace.push_back(fmt::format("icon {}x{} ({} bytes)", icon.width, icon.height, icon.pixels.size()));
        },
        .configure_webview = [this] { trace.push_back("web view"); },
    };
  }

  // The hook with what it printed on standard error.
  std::string run(std::optional<SetupWindow> w) {
    ::testing::internal::CaptureStderr();
    setup_app(SetupApp{{}, std::move(w)});
    return ::testing::internal::GetCapturedStderr();
  }
  std::string run() { return run(window()); }

  fs::path profile() const { return home.root() / "profiles" / "user-7"; }
  // The balance table serves as the sign that the schema was applied: the result is one row if it
  // was and empty if not.
  static std::vector<std::string> tables(const fs::path& db) {
    return rows_of(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'balance'");
  }
  static int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  TempDir exe_dir;  // an empty program folder: no tool servers unless a test adds some
  // Must be declared after exe_dir, whose path it takes when it is constructed.
  McpSearchOverride search{exe_dir.path(), {}};
  std::vector<std::string> trace;
};

}  // namespace

TEST_F(SetupHook, StepsRunInOrderAndTheToolServerEntriesComeBeforeThePoller) {
  // An executable file at this place is what lets the search find a tool server. Without it the
  // poller entry reads "no entries", as in the other tests.
  write_text(exe_dir / "vorn-mcp/vorn-mcp", "#!/bin/sh\n");
  fs::permissions(exe_dir / "vorn-mcp/vorn-mcp", fs::perms::owner_all);
  const std::string lines = run();
  // 4096 bytes are 32 by 32 pixels at 4 bytes each.
  EXPECT_THAT(trace, ElementsAre("icon 32x32 (4096 bytes)", "web view", "sync loop", "ui poller: entries written",
                                 "startup pull"));
  EXPECT_THAT(lines, HasSubstr("[mcp-bootstrap] wrote config: exchange=\"\", trading_servers=off\n"));

  // From now on an exchange switch rewrites the entries too.
  ::testing::internal::CaptureStderr();
  // Setup has registered the bootstrap as a hook by now, so the switch alone brings the new
  // exchange into the file.
  ASSERT_TRUE(set_active_exchange("kraken", std::nullopt));
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(read_text(home.root() / "config.toml"), HasSubstr("[mcp_servers.broker.env]\nVORN_ACTIVE_EXCHANGE = \"kraken\"\n"));
}

TEST_F(SetupHook, WithoutAWindowOnlyTheWindowStepIsSkipped) {
  run(std::nullopt);
  EXPECT_THAT(trace, ElementsAre("sync loop", "ui poller: no entries", "startup pull"));
  // The database step does not depend on the window either. With no session, the root file is the
  // one brought to the schema.
  EXPECT_THAT(tables(db_path()), ElementsAre("balance"));
}

TEST_F(SetupHook, AFailingWindowPartIsIgnored) {
  SetupWindow w = window();
  // The exception must stay inside the icon step: the web view, the other part of the window step,
  // is still configured, and the background tasks start.
  w.set_icon = [](const RgbaImage&) { throw std::runtime_error("no icon for you"); };
  run(w);
  EXPECT_THAT(trace, ElementsAre("web view", "sync loop", "ui poller: no entries", "startup pull"));
}

TEST_F(SetupHook, TheCompiledInIconIsA32PixelSquare) {
  auto icon = decode_png(kWindowIconPng);
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // Six bytes with the signature of another image format: decoding has to return an error and not
  // an icon.
  const std::vector<std::uint8_t> not_png{'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_FALSE(decode_png(not_png));
}

// Which profile is active afterwards and which state.db files were brought to the schema.
TEST_F(SetupHook, ProfileAndDatabases) {
  enum class Before { Nothing, Session, InheritedProfile, UnreadableSession, FolderBlocked };
  struct Case {
    const char* name;
    Before before;
    bool root_db_before;  // a state.db in the data root from earlier
    bool profile_active;  // afterwards, the user's profile folder
    bool profile_db_migrated;
    bool root_db_migrated;
    bool profile_line;
  };
  // The active file is brought to the schema, and so is a root file that already exists. With a
  // stored session and a root file, both are migrated; with the session alone, just the profile's.
  // The line about activation appears when setup activates the profile itself, not when it was
  // inherited.
  const Case cases[] = {
      {"no session, nothing inherited", Before::Nothing, false, false, false, true, false},
      {"no session, a root file from earlier", Before::Nothing, true, false, false, true, false},
      {"a stored session", Before::Session, false, true, true, false, true},
      {"a stored session and a root file", Before::Session, true, true, true, true, true},
      {"an inherited profile", Before::InheritedProfile, true, true, true, true, false},
      {"a session that cannot be read counts as none", Before::UnreadableSession, false, false, false, true, false},
      {"a profile folder that cannot be made is activated anyway", Before::FolderBlocked, false, true, false, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the folder and the profile state held in the process are
    // both reset. Otherwise a profile activated by one case would count as inherited in the next.
    fs::remove_all(home.root());
    fs::create_directories(home.root());
    reset_profile_slot_for_tests();
    clear_active_profile();
    // Makes a root file with an unrelated table, so finding the balance table later proves that
    // setup added it.
    if (c.root_db_before) exec("CREATE TABLE older (x INTEGER);");
    switch (c.before) {
      case Before::Nothing: break;
      case Before::Session: ASSERT_TRUE(keyring_save(session_for("user-7"))); break;
      // Set before the hook runs and with no session stored, so setup has to accept a profile it
      // did not choose.
      case Before::InheritedProfile: set_active_profile(profile()); break;
      case Before::UnreadableSession: write_text(session_file_path(), "not a protected session"); break;
      case Before::FolderBlocked:
        ASSERT_TRUE(keyring_save(session_for("user-7")));
        // A file named profiles blocks the user's folder. The profile is still expected to be
        // active and its line printed, but no database can exist there.
        write_text(home.root() / "profiles", "a file where the folder goes");
        break;
    }
    const std::string lines = run();

    EXPECT_EQ(active_profile(), c.profile_active ? std::optional<std::string>(profile().string()) : std::nullopt);
    EXPECT_EQ(count_of(lines, "[profile] startup: activated for …: " + profile().string() + "\n"), c.profile_line ? 1 : 0)
        << lines;
    EXPECT_THAT(lines, Not(HasSubstr("ana@example.com")));
    // Existence is checked first, so that no query is made on a file that is not there.
    EXPECT_EQ(fs::exists(profile() / "state.db") && !tables(profile() / "state.db").empty(), c.profile_db_migrated);
    EXPECT_EQ(fs::exists(db_path()) && !tables(db_path()).empty(), c.root_db_migrated);
    if (!c.root_db_before && c.profile_active) {
      EXPECT_FALSE(fs::exists(db_path())) << "the root file is never created";
    }
    // Holds for the blocked folder too, where no database could be made.
    EXPECT_THAT(lines, Not(HasSubstr("schema migration failed")));
  }
}

TEST_F(SetupHook, AMigrationErrorIsReportedOnceForTheActiveFileOnly) {
  ASSERT_TRUE(keyring_save(session_for("user-7")));
  // Both files are filled with text that is not a SQLite database, so both migrations fail. Just
  // one line may appear: the failure on the root file stays silent while a profile is active.
  write_text(profile() / "state.db", std::string(4096, 'x'));
  write_text(db_path(), std::string(4096, 'x'));
  const std::string lines = run();
  EXPECT_EQ(count_of(lines, "[db] schema migration failed (non-fatal): "), 1) << lines;
  EXPECT_THAT(lines, HasSubstr("[db] schema migration failed (non-fatal): schema bootstrap failed: file is not a database\n"));
  // The failure does not stop setup: the steps after the migration all run.
  EXPECT_THAT(trace, ElementsAre("icon 32x32 (4096 bytes)", "web view", "sync loop", "ui poller: no entries",
                                 "startup pull"));
}

TEST_F(SetupHook, ItsRoutineLinesGoToTheRunLogAndItsFailuresToTheTerminal) {
  ASSERT_TRUE(keyring_save(session_for("user-7")));
  write_text(profile() / "state.db", std::string(4096, 'x'));
  TempDir logs;
  // Once the log is open, routine lines go there instead of to standard error. It has a folder of
  // its own, so whatever is found in it came from this run.
  ASSERT_TRUE(open_run_log(logs.path()));
  const std::string lines = run();
  // Closes the log before its files are read, and keeps it from taking the lines of later tests.
  reset_run_log_for_tests();
  EXPECT_THAT(lines, Not(HasSubstr("[profile]")));
  EXPECT_THAT(lines, HasSubstr("[db] schema migration failed"));
  std::string logged;
  for (const auto& entry : fs::directory_iterator(logs.path())) logged += read_text(entry.path());
  EXPECT_THAT(logged, HasSubstr("[profile] startup: activated for"));
  EXPECT_THAT(logged, Not(HasSubstr("[db] schema migration failed")));
}
