// The sync bookkeeping file: what loads from what bytes, and the exact layout written.
#include "sync/sync_meta.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace orbeline;
using orbeline::testing::read_text;
using orbeline::testing::TempDir;
using orbeline::testing::write_text;

namespace {

// The load table pairs the bytes of a bookkeeping file with the SyncMeta that load_sync_meta must
// return for them, and the first test runs each pair in a folder of its own. Results are compared
// as whole structs, so one bad member that costs the entire record shows up at once. The second
// test goes the other way, from a struct to exact text and back through the loader, and the last
// one covers a folder that isn't there. Saving and loading meet only in sync_meta.json inside the
// folder they are given.
struct LoadCase {
  const char* name;
  // An empty string is not the same as none: it creates a file of zero bytes, which must load as
  // the defaults too.
  std::optional<std::string> file;  // none: no file
  SyncMeta expected;
};

}  // namespace

TEST(SyncMeta, LoadsWhatParsesAndDefaultsOtherwise) {
  // Rejected files expect this whole struct, not a half-filled one: with cloud_version absent, the
  // readable cursor 5 is dropped as well.
  const SyncMeta defaults;
  // Integers must be written as JSON integers: 5.0 and 5e3 are whole numbers in value, yet both
  // reject the file. The bound is the signed 64-bit range, so 9223372036854775807 loads and one
  // more does not. The last two members may be absent, giving "" and 0, but a present one of the
  // wrong type (null, 1.5) rejects the file.
  const LoadCase cases[] = {
      {"no file", std::nullopt, defaults},
      {"all members",
       R"({"last_fill_timestamp_ms": 5, "last_push_at": "t", "cloud_version": 3, "last_account_fingerprint": "f", "last_fill_id": 9})",
       {5, "t", 3, "f", 9}},
      {"only the three required members", R"({"last_fill_timestamp_ms": 5, "last_push_at": "t", "cloud_version": 3})",
       {5, "t", 3, "", 0}},
      {"no cloud_version", R"({"last_fill_timestamp_ms": 5, "last_push_at": "t"})", defaults},
      {"cursor with a fraction", R"({"last_fill_timestamp_ms": 5.0, "last_push_at": "", "cloud_version": 0})", defaults},
      {"cursor with an exponent", R"({"last_fill_timestamp_ms": 5e3, "last_push_at": "", "cloud_version": 0})", defaults},
      {"version beyond 64 bits", R"({"last_fill_timestamp_ms": 1, "last_push_at": "", "cloud_version": 9223372036854775808})",
       defaults},
      {"largest version", R"({"last_fill_timestamp_ms": -1, "last_push_at": "", "cloud_version": 9223372036854775807})",
       {-1, "", INT64_MAX, "", 0}},
      {"cursor as a string", R"({"last_fill_timestamp_ms": "5", "last_push_at": "", "cloud_version": 0})", defaults},
      {"fingerprint null", R"({"last_fill_timestamp_ms": 1, "last_push_at": "", "cloud_version": 0, "last_account_fingerprint": null})",
       defaults},
      {"last_fill_id with a fraction",
       R"({"last_fill_timestamp_ms": 1, "last_push_at": "", "cloud_version": 0, "last_fill_id": 1.5})", defaults},
      {"an extra member", R"({"x": [1, {"y": null}], "last_fill_timestamp_ms": 1, "last_push_at": "a", "cloud_version": 2})",
       {1, "a", 2, "", 0}},
      {"a member twice", R"({"last_fill_timestamp_ms": 1, "last_push_at": "", "cloud_version": 0, "cloud_version": 1})",
       defaults},
      {"a second object after it",
       R"({"last_fill_timestamp_ms": 1, "last_push_at": "", "cloud_version": 0} {"last_fill_timestamp_ms": 2})", defaults},
      {"text after it", "{\"last_fill_timestamp_ms\": 1, \"last_push_at\": \"\", \"cloud_version\": 0}x", defaults},
      {"white space around it", " \t\r\n{\"last_fill_timestamp_ms\": 1, \"last_push_at\": \"\", \"cloud_version\": 0}\n ",
       {1, "", 0, "", 0}},
      {"empty", "", defaults},
      {"blank", "  \n", defaults},
      {"not UTF-8", "{\"last_fill_timestamp_ms\": 1, \"last_push_at\": \"\xff\", \"cloud_version\": 0}", defaults},
      {"an array", "[1, 2, 3]", defaults},
  };
  for (const auto& c : cases) {
    // A fresh folder per case keeps a file from an earlier case from being loaded.
    TempDir dir;
    if (c.file) write_text(dir.path() / "sync_meta.json", *c.file);
    EXPECT_EQ(load_sync_meta(dir.path()), c.expected) << c.name;
    // This holds for rejected files too: a load that gives defaults must not write them over the
    // bytes it couldn't use.
    if (c.file) EXPECT_EQ(read_text(dir.path() / "sync_meta.json"), *c.file) << c.name << ": loading changes nothing";
  }
}

TEST(SyncMeta, WritesTheLayoutAndReadsItBack) {
  TempDir dir;
  // The negative version, quotes, backslash and newline must survive both the writer's escaping
  // and the reader.
  const SyncMeta meta{1700000000123, "2026-01-02T03:04:05.678+00:00", -4, "USD:1|say \"hi\" \\ back\n", 42};
  save_sync_meta(dir.path(), meta);
  // Compared byte for byte: two spaces of indent, this member order, and no newline after the
  // closing brace.
  EXPECT_EQ(read_text(dir.path() / "sync_meta.json"),
            "{\n"
            "  \"last_fill_timestamp_ms\": 1700000000123,\n"
            "  \"last_push_at\": \"2026-01-02T03:04:05.678+00:00\",\n"
            "  \"cloud_version\": -4,\n"
            "  \"last_account_fingerprint\": \"USD:1|say \\\"hi\\\" \\\\ back\\n\",\n"
            "  \"last_fill_id\": 42\n"
            "}");
  EXPECT_EQ(load_sync_meta(dir.path()), meta);

  // A file with an extra member is written back with the known members only.
  write_text(dir.path() / "sync_meta.json", R"({"extra": 1, "last_fill_timestamp_ms": 2, "last_push_at": "", "cloud_version": 0})");
  save_sync_meta(dir.path(), load_sync_meta(dir.path()));
  EXPECT_EQ(read_text(dir.path() / "sync_meta.json").find("extra"), std::string::npos);
}

TEST(SyncMeta, ASaveIntoAMissingFolderIsIgnored) {
  TempDir dir;
  // A save that can't write neither throws, which would fail the test, nor creates the folder.
  save_sync_meta(dir.path() / "missing", SyncMeta{1, "", 0, "", 0});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
  EXPECT_EQ(load_sync_meta(dir.path() / "missing"), SyncMeta{});
}
