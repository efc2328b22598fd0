/*
 * Tests sealing of small secrets under a key file, and the owner-only file helpers. dpapi_protect
 * makes the key when there is none or when it is damaged, and returns a blob; dpapi_unprotect
 * opens a blob with the existing key and reports an error without creating or repairing one. The
 * fixture gives each test a fresh home, so a test starts without a key. Several tests put a file,
 * a folder or a different key in the way and check both the error text and what is left on disk.
 */
#include "platform/protect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/private_files.hpp"
#include "support/temp_home.hpp"

using namespace orbeline;
using orbeline::testing::file_mode;
using orbeline::testing::read_text;
using orbeline::testing::TempHome;
using orbeline::testing::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// Contains a recognisable token, so a test can search a blob for text that leaked through
// unencrypted.
constexpr std::string_view kPlain = R"({"access_token":"tok-123456789"})";

class Protect : public ::testing::Test {
 protected:
  TempHome home;
};

}  // namespace

TEST_F(Protect, RoundTripUnderAnOwnerOnlyKeyOutsideTheDataRoot) {
  auto a = dpapi_protect(kPlain);
  auto b = dpapi_protect(kPlain);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->find("tok-123456789"), std::string::npos);
  EXPECT_NE(*a, *b) << "each blob needs its own nonce";
  EXPECT_EQ(dpapi_unprotect(*a).value(), kPlain);
  EXPECT_EQ(dpapi_unprotect(*b).value(), kPlain);

  auto key = protect_key_path();
  // The key lives under the data home, apart from the root that holds the protected data, so a
  // copy of the root alone does not include it.
  EXPECT_EQ(key, home.data_home() / "orbeline" / "session.key");
  EXPECT_EQ(file_mode(key), 0600u);
  EXPECT_EQ(file_mode(key.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(key), 32u);
}

TEST_F(Protect, BlobsThatAreCutAlteredOrFromAnotherKeyDoNotUnprotect) {
  auto blob = dpapi_protect(kPlain).value();
  struct Case {
    const char* what;
    std::string blob;
  };
  // The second case keeps the first 24 bytes, the nonce, and has no encrypted part at all.
  std::vector<Case> cases{
      {"empty", ""},
      {"nonce only", blob.substr(0, 24)},
      {"last byte cut", blob.substr(0, blob.size() - 1)},
  };
  // The positions cover different parts of the blob: byte 0 lies in the nonce, byte 30 after it,
  // and the last byte at the very end. Changing one bit in any of them must be noticed.
  for (std::size_t at : {std::size_t{0}, std::size_t{30}, blob.size() - 1}) {
    auto altered = blob;
    altered[at] = static_cast<char>(altered[at] ^ 0x01);
    cases.push_back({"one bit flipped", altered});
  }
  for (auto& c : cases) {
    auto r = dpapi_unprotect(c.blob);
    ASSERT_FALSE(r) << c.what;
    EXPECT_THAT(r.error(), StartsWith("DPAPI decrypt failed: ")) << c.what;
  }

  // The same data root opened with another user's key.
  fs::remove(protect_key_path());
  ASSERT_TRUE(dpapi_protect("x"));  // makes a fresh key
  auto other = dpapi_unprotect(blob);
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error(), StartsWith("DPAPI decrypt failed: "));
}

TEST_F(Protect, UnprotectNeverCreatesAKey) {
  // 64 bytes are more than a bare nonce, so the error is about the key file, not about a short
  // blob.
  auto r = dpapi_unprotect(std::string(64, 'x'));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("DPAPI decrypt failed: key file "));
  EXPECT_FALSE(fs::exists(protect_key_path()));
}

TEST_F(Protect, AKeyFolderThatCannotBeMadeFailsProtect) {
  // The key folder cannot be created: its parent is a plain file.
  write_text(home.data_home(), "not a folder");
  // The failure must come back as an error naming the key folder, not as a blob sealed with a key
  // that was never stored.
  auto r = dpapi_protect(kPlain);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("DPAPI encrypt failed: key folder "));
}

// A damaged key could never open anything: protect moves it aside and makes a new key, unprotect
// only fails and leaves it.
TEST_F(Protect, ADamagedKeyIsMovedAsideByProtectOnly) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    unsigned aside_mode;
  };
  // A key is exactly 32 bytes, so 5 and 33 both count as damaged. The folder case holds a file, so
  // it could not be dropped as an empty folder.
  const Case cases[] = {
      {"too short", [](const fs::path& p) { write_text(p, "short"); }, 0600u},
      {"too long", [](const fs::path& p) { write_text(p, std::string(33, 'k')); }, 0600u},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); write_text(p / "inside", "x"); }, 0700u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = protect_key_path();
    // Starting from an empty key folder removes what the previous case set aside; otherwise the
    // count of one below would fail.
    fs::remove_all(key.parent_path());
    fs::create_directories(key.parent_path());
    c.damage(key);

    // Unprotect has to be tried before protect, which repairs the damage. One entry in the folder
    // afterwards means nothing was moved or created.
    auto refused = dpapi_unprotect(std::string(64, 'x'));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), StartsWith("DPAPI decrypt failed: key file "));
    EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);

    auto blob = dpapi_protect(kPlain);
    ASSERT_TRUE(blob) << blob.error();
    EXPECT_EQ(dpapi_unprotect(*blob).value_or("failed"), kPlain);
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(file_mode(key), 0600u);

    // Everything except the new key is collected, so a leftover temporary file would also break
    // the expected count.
    std::vector<fs::path> aside;
    for (auto& e : fs::directory_iterator(key.parent_path()))
      if (e.path() != key) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_THAT(aside[0].filename().string(), StartsWith("session.key.damaged-"));
    // What is set aside ends up owner-only as well: 0600 for a file, 0700 for a folder, which
    // needs the execute bit to be entered.
    EXPECT_EQ(file_mode(aside[0]), c.aside_mode);
  }
}

// No key exists when the eight threads start, so they race to create it. A thread that sealed with
// a key that lost the race would leave a blob nobody can open.
TEST_F(Protect, ThreadsCreatingTheKeyAtOnceAgreeOnIt) {
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector does not grow, so no lock is needed. A
  // failed protect leaves an empty blob, which the last loop then reports as "failed".
  for (auto& b : blobs) threads.emplace_back([&b] { b = dpapi_protect(kPlain).value_or(""); });
  for (auto& t : threads) t.join();
  for (auto& b : blobs) EXPECT_EQ(dpapi_unprotect(b).value_or("failed"), kPlain);
}

TEST(PrivateFiles, ReplaceWholeWithOwnerOnlyModesAndLeaveNoTemporaries) {
  orbeline::testing::TempDir dir;
  auto folder = dir / "a" / "b";
  ASSERT_TRUE(ensure_private_dir(folder));
  // The intermediate folder gets the owner-only mode too, not just the last one.
  EXPECT_EQ(file_mode(dir / "a"), 0700u);
  EXPECT_EQ(file_mode(folder), 0700u);

  // A folder that already exists with wider access is narrowed from 0755 to 0700.
  fs::create_directories(dir / "open");
  fs::permissions(dir / "open", fs::perms(0755));
  ASSERT_TRUE(ensure_private_dir(dir / "open"));
  EXPECT_EQ(file_mode(dir / "open"), 0700u);

  auto file = folder / "secret";
  // The old text is longer than the new one, so an overwrite in place without truncation would
  // leave a visible tail.
  write_text(file, "old content that is longer");
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(write_private_file(file, "new"));
  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(file_mode(file), 0600u);

  // True means this call made the file, false that it was already there. The second is not an
  // error, and the first content stays.
  EXPECT_EQ(create_private_file(folder / "once", "first").value(), true);
  EXPECT_EQ(create_private_file(folder / "once", "second").value(), false);
  EXPECT_EQ(read_text(folder / "once"), "first");
  EXPECT_EQ(file_mode(folder / "once"), 0600u);

  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Three writes have gone through this folder; just the two final names may remain.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("secret", "once"));

  // Writing does not create missing parent folders. The last check fails because the parent is a
  // plain file.
  EXPECT_FALSE(write_private_file(dir / "missing" / "x", "y"));
  EXPECT_FALSE(read_file_bytes(dir / "missing"));
  EXPECT_FALSE(ensure_private_dir(file / "sub"));
}
