/*
 * Checks that the data root is the home directory plus a fixed subfolder, that computing the path
 * leaves the disk untouched, and how the lookups behave when directories are absent.
 */
#include "store/data_root.hpp"

#include <gtest/gtest.h>

#include "lib/panic.hpp"
#include "platform/home.hpp"
#include "support/temp_home.hpp"

using namespace orbeline;
namespace fs = std::filesystem;

TEST(DataRoot, HomeJoinedWithDotOrbelineAndNothingCreated) {
  orbeline::testing::TempHome home;
  EXPECT_EQ(data_root(), home.home() / ".orbeline");
  EXPECT_FALSE(fs::exists(home.home() / ".orbeline"));
}

TEST(DataRoot, NoHomeDirectoryStopsTheProgram) {
  // The override outlasts this call, so the reset at the end has to run on the panic path too.
  override_home_dirs_for_tests(HomeDirs{});
  try {
    (void)data_root();
    ADD_FAILURE() << "expected a panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "OS must report a home directory");
  }
  override_home_dirs_for_tests(std::nullopt);
}

TEST(HomeDirs, DataHomeFallsBackToTheHomeFolder) {
  // An empty second field means unset. With both empty the result is an empty path, not a relative
  // ".local/share".
  override_home_dirs_for_tests(HomeDirs{"/h", ""});
  EXPECT_EQ(xdg_data_home(), fs::path("/h/.local/share"));
  override_home_dirs_for_tests(HomeDirs{"/h", "/x"});
  EXPECT_EQ(xdg_data_home(), fs::path("/x"));
  override_home_dirs_for_tests(HomeDirs{});
  EXPECT_EQ(xdg_data_home(), fs::path());
  override_home_dirs_for_tests(std::nullopt);
}
