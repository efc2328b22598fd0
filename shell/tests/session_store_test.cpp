/*
 * Exercises the stored session in two layers: its JSON form with a strict reader, and the files
 * that saving, loading and clearing work on. A save writes a protected session file and a plain
 * token file beside it, and a load also takes over an older plain session.json when no protected
 * file exists. Loading reports unusable data as signed out and not as an error, so the tests tell
 * the cases apart by the line on standard error and by which files remain. Most tests save a good
 * session, damage something on disk and load again, each in a temporary home of its own.
 */
#include "auth/session_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/protect.hpp"
#include "support/temp_home.hpp"

using namespace orbeline;
using orbeline::testing::file_mode;
using orbeline::testing::read_text;
using orbeline::testing::TempHome;
using orbeline::testing::write_text;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace fs = std::filesystem;
namespace gi = ::testing::internal;

namespace {

// The default tokens contain SECRET, a marker the tests search for in files and log lines. Passing
// another access token lets a test tell one save from another. The name has letters outside ASCII,
// so round trips cover UTF-8 too.
StoredSession sample(std::string access = "at-SECRET-access") {
  return {std::move(access), "it-SECRET-id", "rt-SECRET-refresh", 1800000000, "ana@example.com", "Ana Łódź",
          "https://example.com/a.png", "sub-123"};
}

class SessionStore : public ::testing::Test {
 protected:
  // The old plain-text session file, in the same folder as the protected one.
  fs::path legacy() const { return home.root() / "session.json"; }
  TempHome home;
};

// Runs `body` and returns what it wrote to standard error.
template <class F>
std::string stderr_of(F&& body) {
  // A failed ASSERT inside the body leaves just the body, so the capture is still ended here and
  // the test goes on.
  gi::CaptureStderr();
  body();
  return gi::GetCapturedStderr();
}

// Flattens the nested result: the outer layer is an error, the inner one is empty when signed out.
// EXPECT is used because ASSERT cannot stand in a function that returns a value.
std::optional<StoredSession> load() {
  auto r = keyring_load();
  EXPECT_TRUE(r.has_value()) << "keyring_load never returns its error";
  return r ? *r : std::nullopt;
}

}  // namespace

TEST(SessionJson, CompactInFieldOrderWithNullsAndUnescapedUtf8) {
  // Empty optionals are written as null and not left out. The comparison is on the exact text, so
  // a change in field order or spacing fails too.
  StoredSession s{"a", "i", std::nullopt, 17, "é@x", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(session_json(s),
            R"({"access_token":"a","id_token":"i","refresh_token":null,"expires_at_unix":17,"email":"é@x",)"
            R"("name":null,"picture":null,"sub":null})");
  EXPECT_EQ(parse_session_json(session_json(sample())).value(), sample());
}

TEST(SessionJson, StrictReader) {
  // The four required fields without braces, so that a case can append more fields after a comma
  // or text after the closing brace.
  const std::string base = R"("access_token":"a","id_token":"i","expires_at_unix":5,"email":"e")";
  // Field order and surrounding white space do not matter, optional fields may be missing or null,
  // and an unknown field is skipped, even with a repeated key nested inside it. The expiry may use
  // the full unsigned 64-bit range, up to 18446744073709551615.
  struct Accepted {
    std::string text;
    StoredSession want;
  } accepted[] = {
      {"{" + base + "}", {"a", "i", std::nullopt, 5, "e", std::nullopt, std::nullopt, std::nullopt}},
      {R"( {"email":"e","expires_at_unix":5,"id_token":"i","access_token":"a","sub":"s"} )" "\n",
       {"a", "i", std::nullopt, 5, "e", std::nullopt, std::nullopt, "s"}},
      {"{" + base + R"(,"refresh_token":null,"name":"N","picture":null,"extra":{"deep":[1,{"x":1,"x":2}]}})",
       {"a", "i", std::nullopt, 5, "e", "N", std::nullopt, std::nullopt}},
      {R"({"access_token":"a","id_token":"i","expires_at_unix":18446744073709551615,"email":"e"})",
       {"a", "i", std::nullopt, 18446744073709551615ull, "e", std::nullopt, std::nullopt, std::nullopt}},
  };
  for (auto& c : accepted) EXPECT_EQ(parse_session_json(c.text).value(), c.want) << c.text;

  // At the top level a repeated key is refused even when the field is unknown, unlike the nested
  // one accepted above. The expiry must be a whole number in range: 18446744073709551616 is one
  // too many, and "5" in quotes is not converted. Text after the object is an error as well.
  // Messages are matched in part, since the rest includes details such as the column.
  struct Rejected {
    std::string text;
    std::string message_part;
  } rejected[] = {
      {R"({"access_token":"a","id_token":"i","expires_at_unix":5})", "missing field `email`"},
      {R"({"access_token":"a","id_token":"i","email":"e"})", "missing field `expires_at_unix`"},
      {"{" + base + R"(,"email":"f"})", "duplicate field `email`"},
      {"{" + base + R"(,"x":1,"x":2})", "duplicate field `x`"},
      {R"({"access_token":1,"id_token":"i","expires_at_unix":5,"email":"e"})", "`access_token`"},
      {R"({"access_token":"a","id_token":"i","expires_at_unix":-1,"email":"e"})", "`expires_at_unix`"},
      {R"({"access_token":"a","id_token":"i","expires_at_unix":1.5,"email":"e"})", "`expires_at_unix`"},
      {R"({"access_token":"a","id_token":"i","expires_at_unix":18446744073709551616,"email":"e"})",
       "`expires_at_unix`"},
      {R"({"access_token":"a","id_token":"i","expires_at_unix":"5","email":"e"})", "`expires_at_unix`"},
      {"{" + base + R"(,"sub":7})", "`sub`"},
      {"{" + base + "} x", "line 1, column"},
      {"{" + base + "}{}", "line 1, column"},
      {"not json", "line 1, column"},
      {"[]", "expected a session object"},
      {"", "line 1, column"},
      {R"({"access_token":"a","id_token":"i","expires_at_unix":1e400,"email":"e"})", "number overflow"},
  };
  for (auto& c : rejected) {
    auto r = parse_session_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error(), HasSubstr(c.message_part)) << c.text;
  }
}

TEST_F(SessionStore, SaveThenLoadRoundTripsWithoutTokensOnDisk) {
  // The data root may already exist with default modes (the run log creates it first).
  fs::create_directories(home.root() / "logs");
  // Looser than a save should leave it: the folder is expected to be 0700 further down, so saving
  // must tighten a folder it did not create.
  fs::permissions(home.root(), fs::perms(0755));

  auto saved = stderr_of([] { ASSERT_TRUE(keyring_save(sample())); });
  EXPECT_EQ(saved, "[auth] session saved (DPAPI) to " + session_file_path().string() + "\n");
  EXPECT_EQ(session_file_path(), home.root() / "session.dpapi");
  EXPECT_EQ(gateway_token_path(), home.root() / ".gateway-token");

  auto blob = read_text(session_file_path());
  // Neither a token, the email nor even a field name may be readable in the protected file.
  for (const char* secret : {"SECRET", "ana@example.com", "access_token"}) EXPECT_EQ(blob.find(secret), std::string::npos);
  // This file holds the access token in plain text with no line end. Its protection is the
  // owner-only mode checked below.
  EXPECT_EQ(read_text(gateway_token_path()), "at-SECRET-access");
  EXPECT_EQ(file_mode(session_file_path()), 0600u);
  EXPECT_EQ(file_mode(gateway_token_path()), 0600u);
  EXPECT_EQ(file_mode(home.root()), 0700u);

  std::optional<StoredSession> loaded;
  EXPECT_THAT(stderr_of([&] { loaded = load(); }), IsEmpty());
  EXPECT_EQ(loaded, sample());

  // A later save replaces the record whole.
  StoredSession second{"at2", "it2", std::nullopt, 1, "b@x", std::nullopt, std::nullopt, std::nullopt};
  // The second session has no refresh token, so a leftover from the first would make the
  // comparison fail.
  ASSERT_TRUE(keyring_save(second));
  EXPECT_EQ(load(), second);
  EXPECT_EQ(read_text(gateway_token_path()), "at2");

  // The full listing shows that two saves leave no temporary file behind.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(home.root())) names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("logs", "session.dpapi", ".gateway-token"));
}

// Each case starts from a good save, applies one kind of damage and expects the same end: signed
// out, one log line, the session file gone. The damage is done at three depths: the file itself,
// its decryption, and the JSON inside a file that decrypts well.
TEST_F(SessionStore, UnusableSessionFilesAreDeletedAndCountAsSignedOut) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    // Compared as a prefix, because the text after it can be a system or library message. Entries
    // ending in a line break fix the whole line.
    std::string line_start;
  } cases[] = {
      {"empty file", [] { write_text(session_file_path(), ""); },
       "[auth] session file is empty (0 bytes); clearing\n"},
      {"tampered",
       [] {
         auto blob = read_text(session_file_path());
         // Flipping a single bit in the middle must be enough to make decryption fail, instead of
         // yielding a slightly different session.
         blob[blob.size() / 2] ^= 0x20;
         write_text(session_file_path(), blob);
       },
       "[auth] DPAPI decrypt failed (DPAPI decrypt failed: "},
      {"truncated",
       [] { write_text(session_file_path(), read_text(session_file_path()).substr(0, 20)); },
       "[auth] DPAPI decrypt failed (DPAPI decrypt failed: "},
      {"another key",
       [] {
         // With the key file gone, protecting anything creates a new key, under which the session
         // file can no longer be decrypted.
         fs::remove(protect_key_path());
         ASSERT_TRUE(dpapi_protect("x"));
       },
       "[auth] DPAPI decrypt failed (DPAPI decrypt failed: "},
      {"lacks email",
       [] { write_text(session_file_path(), dpapi_protect(R"({"access_token":"a","id_token":"i","expires_at_unix":1})").value()); },
       "[auth] failed to parse session JSON (missing field `email`); clearing invalid session file\n"},
      {"a folder in its place",
       [] {
         // The file has to go first, since a folder cannot be created over it. The load is
         // expected to remove the folder as well.
         fs::remove(session_file_path());
         fs::create_directories(session_file_path());
       },
       "[auth] error reading session file (" + session_file_path().string() + "): "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(keyring_save(sample()));
    c.spoil();
    // Starts out filled, so the empty result checked below can come from nothing but the load.
    std::optional<StoredSession> loaded = sample();
    auto err = stderr_of([&] { loaded = load(); });
    EXPECT_EQ(loaded, std::nullopt);
    EXPECT_THAT(err, StartsWith(c.line_start));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(session_file_path()));
    EXPECT_EQ(read_text(gateway_token_path()), "at-SECRET-access") << "the token file outlives the session";
  }
}

TEST_F(SessionStore, ParseFailuresNeverLogTokenCharacters) {
  // A control character inside the token string stops the reader while it is reading the token.
  ASSERT_TRUE(keyring_save(sample()));
  // The text is protected properly, so decryption succeeds and the failure comes from the JSON
  // reader. The string is not a raw one because \x01 has to become a real control byte.
  write_text(session_file_path(), dpapi_protect("{\"access_token\":\"at-SECRET\x01rest\"}").value());
  auto err = stderr_of([] { (void)load(); });
  EXPECT_THAT(err, StartsWith("[auth] failed to parse session JSON (parse error at line 1, column"));
  // JSON parsers tend to quote the last text they read, which here would be the token. The logged
  // message must stop at the position.
  EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
}

TEST_F(SessionStore, NothingStoredIsSignedOutQuietlyAndCreatesNothing) {
  // Filled beforehand, so that an untouched variable cannot pass for signed out.
  std::optional<StoredSession> loaded = sample();
  EXPECT_THAT(stderr_of([&] { loaded = load(); }), IsEmpty());
  EXPECT_EQ(loaded, std::nullopt);
  // A load on a fresh machine must not create the data folder or a key as a side effect.
  EXPECT_FALSE(fs::exists(home.root()));
  EXPECT_FALSE(fs::exists(protect_key_path()));
  EXPECT_TRUE(keyring_clear());
}

TEST_F(SessionStore, ClearRemovesOnlyTheSessionFile) {
  write_text(legacy(), session_json(sample()));
  ASSERT_TRUE(keyring_save(sample()));
  std::string err = stderr_of([] { ASSERT_TRUE(keyring_clear()); });
  EXPECT_THAT(err, IsEmpty());
  EXPECT_FALSE(fs::exists(session_file_path()));
  EXPECT_EQ(read_text(gateway_token_path()), "at-SECRET-access");
  EXPECT_TRUE(fs::exists(legacy()));
  // Clearing when nothing is stored succeeds, so callers need not check first.
  EXPECT_TRUE(keyring_clear());
}

TEST_F(SessionStore, LegacyFileMigratesOnce) {
  // Written in another field order and without the optional fields, which an old file may lack.
  write_text(legacy(), R"({"email":"ana@example.com","access_token":"at-old","id_token":"i","expires_at_unix":9})");
  std::optional<StoredSession> first;
  auto err = stderr_of([&] { first = load(); });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->access_token, "at-old");
  // Matched as a part, because saving the session can log a line of its own.
  EXPECT_THAT(err, HasSubstr("[auth] migrated session.json → DPAPI store\n"));
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_TRUE(fs::exists(session_file_path()));
  EXPECT_EQ(read_text(gateway_token_path()), "at-old");

  std::optional<StoredSession> second;
  // The second load finds the protected file and has nothing left to migrate, hence the silence.
  EXPECT_THAT(stderr_of([&] { second = load(); }), IsEmpty());
  EXPECT_EQ(second, first);
}

// Three faults with three outcomes for the old file: deleted when its text is not a valid session,
// kept when it is not even text, and kept for another try when the session is good but cannot be
// saved.
TEST_F(SessionStore, LegacyFileFaults) {
  // Unparsable: none, silent, deleted.
  write_text(legacy(), R"({"access_token":"a"})");
  EXPECT_THAT(stderr_of([] { EXPECT_EQ(load(), std::nullopt); }), IsEmpty());
  EXPECT_FALSE(fs::exists(legacy()));

  // Not UTF-8: none, silent, kept.
  write_text(legacy(), "{\"access_token\":\"\xff\"}");
  EXPECT_THAT(stderr_of([] { EXPECT_EQ(load(), std::nullopt); }), IsEmpty());
  EXPECT_TRUE(fs::exists(legacy()));

  // The protected save fails: the session is still returned, the plain file kept (owner-only) for
  // the next load.
  write_text(legacy(), session_json(sample()));
  // Opened up for others on purpose, so that the 0600 expected below must come from the load.
  fs::permissions(legacy(), fs::perms(0644));
  // A plain file where a folder is needed makes the protected save fail, while the old session
  // file stays readable.
  write_text(home.data_home(), "not a folder");
  EXPECT_EQ(load(), sample());
  EXPECT_TRUE(fs::exists(legacy()));
  EXPECT_FALSE(fs::exists(session_file_path()));
  EXPECT_EQ(file_mode(legacy()), 0600u);

  // With the obstacle gone, the next load completes the migration, and now the plain file may be
  // deleted.
  fs::remove(home.data_home());
  EXPECT_EQ(load(), sample());
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(SessionStore, LegacyFileBesideAProtectedOneIsLeftAlone) {
  ASSERT_TRUE(keyring_save(sample()));
  // This text is not a session. Had the load looked at it, it would have deleted it as unparsable.
  write_text(legacy(), "whatever");
  EXPECT_EQ(load(), sample());
  EXPECT_EQ(read_text(legacy()), "whatever");
}

// A save writes the token file before it protects the session. When protection fails, the token
// file therefore already holds the new token while the session file still holds the old session.
TEST_F(SessionStore, FailedProtectionKeepsTheOldSessionButNotTheOldToken) {
  ASSERT_TRUE(keyring_save(sample()));
  auto before = read_text(session_file_path());
  // The key folder is in the way of the key: protection cannot work at all.
  auto key_dir = protect_key_path().parent_path();
  // Moved aside and not deleted, because the old session can be read again at the end only with
  // its old key.
  fs::rename(key_dir, key_dir.string() + ".saved");
  write_text(key_dir, "not a folder");

  auto r = keyring_save(sample("at-new"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("DPAPI encrypt failed: "));
  EXPECT_EQ(read_text(gateway_token_path()), "at-new");
  EXPECT_EQ(read_text(session_file_path()), before);

  fs::remove(key_dir);
  fs::rename(key_dir.string() + ".saved", key_dir);
  EXPECT_EQ(load(), sample());
}

TEST_F(SessionStore, ASignInAfterTheKeyWasDamagedIsSavedAndReadAgain) {
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder at the key path" : "a key of the wrong size");
    ASSERT_TRUE(keyring_save(sample("at-old")));
    fs::remove(protect_key_path());
    // Both kinds of damage leave something at the key path, so the next save must replace it and
    // not merely create a missing key.
    if (folder) fs::create_directories(protect_key_path());
    else write_text(protect_key_path(), std::string(31, 'k'));
    EXPECT_EQ(load(), std::nullopt) << "the old session cannot be read any more";

    ASSERT_TRUE(keyring_save(sample("at-new")));
    // Nothing is cached: a fresh read is what the next start sees.
    EXPECT_EQ(load(), sample("at-new"));
  }
}

TEST_F(SessionStore, SaveReportsAFolderItCannotCreate) {
  write_text(home.root(), "a file where the folder goes");
  auto r = keyring_save(sample());
  ASSERT_FALSE(r);
  // The error is the bare system text, without the prefix that protection failures carry.
  EXPECT_EQ(r.error(), "Not a directory");
}

// Two writers and four readers work on the same files. A load deletes a session file it cannot
// use, so a reader that met a half-written file would not just fail but sign the user out.
TEST_F(SessionStore, LoadsRacingSavesNeverSeeAnInvalidSession) {
  // There must be a session before the threads start, or a reader could rightly find none.
  ASSERT_TRUE(keyring_save(sample("at-A")));
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([w] {
      for (int i = 0; i < 40; ++i) (void)keyring_save(sample(w == 0 ? "at-A" : "at-B"));
    });
  for (int r = 0; r < 4; ++r)
    threads.emplace_back([&bad] {
      for (int i = 0; i < 40; ++i) {
        auto s = keyring_load();
        // Counts an error, an empty result and a token that neither writer saved. The threads
        // share nothing else, so an atomic counter read after the joins is enough.
        if (!s || !*s || ((*s)->access_token != "at-A" && (*s)->access_token != "at-B")) ++bad;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Also catches a reader that deleted the file after reading it badly.
  EXPECT_TRUE(fs::exists(session_file_path()));
}
