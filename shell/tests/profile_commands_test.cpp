// activate_user_profile and deactivate_user_profile through the dispatcher.
#include "auth/profile_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/profiles.hpp"
#include "auth/session_store.hpp"
#include "support/state_db_fixture.hpp"

using namespace orbeline;
using orbeline::testing::StateDbTest;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

// Only sub varies between tests. A value such as "user-7" is a usable folder name, so it becomes
// the last part of the profile path.
StoredSession session(std::optional<std::string> sub) {
  return {"at", "it", std::nullopt, 1, "ana@example.com", std::nullopt, std::nullopt, std::move(sub)};
}

// A command with what it printed on standard error.
struct Activation {
  std::expected<std::string, std::string> result;
  std::string lines;
};
// The capture wraps just the one call. Google Test allows a single stderr capture at a time, so it
// has to be closed here before a test opens its own.
Activation activate() {
  ::testing::internal::CaptureStderr();
  auto result = activate_user_profile();
  return {result, ::testing::internal::GetCapturedStderr()};
}

using ProfileCommands = StateDbTest;

}  // namespace

// With no session stored, activation stops before it sets the slot or prints anything, and
// data_dir() stays at the root.
TEST_F(ProfileCommands, ActivateNeedsASession) {
  auto [result, lines] = activate();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no session — cannot activate profile");
  EXPECT_EQ(lines, "");
  EXPECT_FALSE(active_profile());
  EXPECT_EQ(data_dir(), home.root());
  // Through the dispatcher the error text arrives as a JSON string, which is why the expected
  // value carries its own quotes.
  auto answer = call("activate_user_profile");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"("no session — cannot activate profile")");
}

// The first activation builds the profile's state.db step by step from v5 to v7 and then reports
// the folder. The second finds the schema current and prints the last line alone.
TEST_F(ProfileCommands, ActivateSwitchesAndMigratesTheProfileDatabase) {
  ASSERT_TRUE(keyring_save(session("user-7")));
  const fs::path dir = home.root() / "profiles" / "user-7";
  auto [first, first_lines] = activate();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, dir.string());
  EXPECT_EQ(active_profile(), dir.string());
  EXPECT_EQ(first_lines,
            "[db] bootstrapped fresh schema v5\n"
            "[db] migrated to schema v6 (open_orders.expires_at_ms)\n"
            "[db] migrated to schema v7 (memories: active, access_count, last_accessed_ms)\n"
            "[profile] activated: " + dir.string() + "\n");
  // Reading the rows straight from the file in the profile folder shows that the new schema landed
  // there, seed rows included.
  EXPECT_THAT(rows_of(dir / "state.db", "SELECT COUNT(*) FROM balance"), ElementsAre("12"));
  EXPECT_FALSE(fs::exists(db_path()));  // the root file is not touched

  auto [second, second_lines] = activate();  // the schema is current now
  EXPECT_EQ(second, first);
  EXPECT_EQ(second_lines, "[profile] activated: " + dir.string() + "\n");
  auto answer = call("activate_user_profile");
  EXPECT_TRUE(answer.ok);
  // The path goes through the JSON library here too, so any character that needs escaping matches.
  EXPECT_EQ(answer.json, nlohmann::json(dir.string()).dump());
}

TEST_F(ProfileCommands, ActivateFailsWhenTheFolderCannotBeMade) {
  ASSERT_TRUE(keyring_save(session("user-7")));
  // A plain file takes the name of the parent folder, so creating profiles/user-7 fails with "not
  // a directory". The slot stays unset and nothing is logged.
  orbeline::testing::write_text(home.root() / "profiles", "a file where the folder goes");
  auto [result, lines] = activate();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(lines, "");
  EXPECT_FALSE(active_profile());
}

TEST_F(ProfileCommands, DeactivateForgetsTheSlotOnly) {
  // The signed-out pass has to come first, because the session saved in the second pass stays
  // stored. In the first pass the slot is already empty, and deactivating still prints its line.
  for (bool signed_in : {false, true}) {
    if (signed_in) {
      ASSERT_TRUE(keyring_save(session("user-7")));
      ASSERT_TRUE(activate().result);
    }
    ::testing::internal::CaptureStderr();
    deactivate_user_profile();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[profile] deactivated — using root dir\n");
    EXPECT_FALSE(active_profile());
    // With the session still stored, data_dir() keeps following it.
    EXPECT_EQ(data_dir(), signed_in ? home.root() / "profiles" / "user-7" : home.root());
    // This is a second deactivation in a row. It still succeeds, and a command without a result
    // answers with JSON null.
    auto answer = call("deactivate_user_profile");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
  }
}
