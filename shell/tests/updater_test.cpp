/*
 * Exercises the updater against an HTTP server on loopback and throwaway folders: signature
 * checks, version order, the manifest check, installing and swapping folders, clean-up at start,
 * the window's commands and the settings. Tests of the check and the install start from
 * config_for, which points the updater at the test's own server; the install fixture then signs a
 * package, serves it and describes it as an offer. Many refusals are compared by their full text,
 * so rewording a message in the updater means changing it here too. Tests that call
 * set_updater_config change state shared by the process and put back an empty config at their end.
 */
#include "platform/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "support/http_peer.hpp"
#include "support/main_queue.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"

namespace orbeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpPeer;
using testing::Member;
using testing::SigningKey;
using testing::TempDir;

// ---- verification ----

std::string decode64(std::string_view b64) {
  // Base64 turns four characters into at most three bytes, so a buffer as long as the text has
  // room to spare; the resize below cuts it to the bytes written.
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// The signature text with one part replaced, as a tampered file would hold it.
std::string edit_signature(const std::string& b64, const std::string& from, const std::string& to) {
  // Only the first match is replaced, so `from` has to be long enough to hit the intended line. If
  // it is missing, the failure is recorded with its text and replace then throws out_of_range, so
  // a test cannot carry on with an unedited signature.
  std::string text = decode64(b64);
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return testing::base64(text);
}

// Runs the three steps an install depends on in order: read the key, read the signature, check the
// file. The first failing step's text is returned, which lets a case tell an unreadable signature
// from one that does not match.
std::expected<void, std::string> verify(const SigningKey& trusted, const std::string& signature,
                                        const fs::path& file, std::string_view version) {
  auto key = parse_minisign_public_key(trusted.public_key());
  if (!key) return std::unexpected(key.error());
  auto sig = parse_minisign_signature(signature);
  if (!sig) return std::unexpected(sig.error());
  return verify_update_file(*key, *sig, file, version);
}

// Each refusal differs from the accepted signature in one respect, so its expected text shows
// which check stopped it. The file is always checked as version 2.4.0 with `key` as the trusted
// key.
TEST(UpdateSignature, AcceptsOnlyASignatureOfThisPackageByTheKeyNamingTheVersion) {
  TempDir dir;
  const std::string package = "package bytes \x01\x02\x03";
  testing::write_text(dir / "pkg", package);
  testing::write_text(dir / "changed", "package bytes \x01\x02\x04");
  SigningKey key, other;
  // Kept in a local because the signing options take the id by pointer.
  auto other_id = other.key_id();

  struct Case {
    std::string name, signature, file, expected_error;
  };
  const std::string good = key.sign(package, "2.4.0");
  // The order of checks shows in the texts. The comment edited to 2.4.1 fails as unsigned, not as
  // naming the wrong version, so its signature is checked before its content is used. The version
  // must be a whole token and the only one: 2.4.0-rc.1 begins with 2.4.0 yet is refused, and so is
  // a comment that names both 2.4.0 and 2.3.1.
  const std::vector<Case> cases = {
      {"ED", good, "pkg", ""},
      {"legacy Ed", key.sign(package, "2.4.0", {.prehashed = false}), "pkg", ""},
      {"version among other tokens", key.sign(package, "2.4.0", {.trusted_comment = "version:2.4.0 hashed"}), "pkg", ""},
      {"another key", other.sign(package, "2.4.0"), "pkg",
       "update signature was made with key " + minisign_key_id_text(other.key_id()) + ", not the update key " +
           minisign_key_id_text(key.key_id())},
      {"another key id on our signature", key.sign(package, "2.4.0", {.key_id = &other_id}), "pkg",
       "update signature was made with key " + minisign_key_id_text(other_id) + ", not the update key " +
           minisign_key_id_text(key.key_id())},
      {"changed package byte", good, "changed", "update signature does not match the package"},
      {"legacy, changed package byte", key.sign(package, "2.4.0", {.prehashed = false}), "changed",
       "update signature does not match the package"},
      {"changed trusted comment", edit_signature(good, "version:2.4.0", "version:2.4.1"), "pkg",
       "update signature's trusted comment is not signed by the update key"},
      {"comment signed by another key", key.sign(package, "2.4.0", {.global_signer = &other}), "pkg",
       "update signature's trusted comment is not signed by the update key"},
      {"no version", key.sign(package, "", {.trusted_comment = "timestamp:1760000000\tfile:orbeline.tar.gz"}), "pkg",
       "update signature does not name version 2.4.0"},
      {"older version", key.sign(package, "2.3.1"), "pkg", "update signature does not name version 2.4.0"},
      {"version prefix only", key.sign(package, "2.4.0-rc.1"), "pkg", "update signature does not name version 2.4.0"},
      {"two versions", key.sign(package, "", {.trusted_comment = "version:2.4.0 version:2.3.1"}), "pkg",
       "update signature does not name version 2.4.0"},
  };
  for (const auto& c : cases) {
    auto r = verify(key, c.signature, dir / c.file, "2.4.0");
    // An empty expected_error marks a case that must be accepted. In the other branch a wrongly
    // accepted signature becomes the text "accepted", so the failure prints both outcomes instead
    // of reading the error of a success.
    if (c.expected_error.empty()) EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error());
    else EXPECT_EQ(r ? std::string("accepted") : r.error(), c.expected_error) << c.name;
  }
}

TEST(UpdateSignature, MalformedTextsAreRefusedWithAClearText) {
  SigningKey key;
  const std::string good = key.sign("x", "1.0.0");
  const std::string sig_prefix = "the update signature is not a minisign signature: ";
  // Each text is broken in one place and otherwise well formed. A minisign signature line holds 2
  // algorithm bytes, 8 of key id and 64 of signature: "EX" plus 72 bytes has the right length and
  // fails on the algorithm alone, while "ED" plus 10 has a known algorithm and fails on length.
  // The edit of the trusted comment starts at the line break because "untrusted comment: " also
  // contains "trusted comment: " and would be found first.
  const std::vector<std::pair<std::string, std::string>> signatures = {
      {"not base64 at all!", sig_prefix + "not base64"},
      {testing::base64("untrusted comment: x\nRUQ=\n"), sig_prefix + "expected four lines"},
      {edit_signature(good, "\ntrusted comment: ", "\ncomment: "), sig_prefix + "no trusted comment"},
      {edit_signature(good, "untrusted comment:", "remark:"), sig_prefix + "no untrusted comment"},
      {testing::base64("untrusted comment: x\n" + testing::base64("EX" + std::string(72, 'a')) +
                       "\ntrusted comment: t\n" + testing::base64(std::string(64, 'g')) + "\n"),
       sig_prefix + "unknown signature algorithm"},
      {testing::base64("untrusted comment: x\n" + testing::base64("ED" + std::string(10, 'a')) +
                       "\ntrusted comment: t\n" + testing::base64(std::string(64, 'g')) + "\n"),
       sig_prefix + "unreadable signature line"},
      {testing::base64("untrusted comment: x\n" + testing::base64("ED" + std::string(72, 'a')) +
                       "\ntrusted comment: t\nnot-base64!\n"),
       sig_prefix + "unreadable global signature"},
  };
  for (const auto& [text, expected] : signatures) {
    auto r = parse_minisign_signature(text);
    EXPECT_EQ(r ? std::string("accepted") : r.error(), expected) << text;
  }
  // Not base64, a comment with no key line, and a key line of 12 bytes where minisign has 42 (2 of
  // algorithm, 8 of id, 32 of key). The three share one error text.
  for (const std::string& key_text : {std::string("%%%"), testing::base64("untrusted comment: x\n"),
                                     testing::base64("untrusted comment: x\n" + testing::base64("Ed" + std::string(10, 'k')) + "\n")}) {
    auto r = parse_minisign_public_key(key_text);
    EXPECT_EQ(r ? std::string("accepted") : r.error(), "the update public key is not a minisign public key");
  }
}

TEST(UpdateSignature, TheBuiltInKeyReadsWithTheIdItsCommentNames) {
  auto key = parse_minisign_public_key(kUpdatePublicKey);
  ASSERT_TRUE(key) << key.error();
  // Ties the embedded key to its id, so replacing the key means changing this literal as well.
  EXPECT_EQ(minisign_key_id_text(key->key_id), "82DBAC6AE4899B68");
}

// ---- versions ----

TEST(UpdateVersions, FollowSemanticVersionOrder) {
  struct Case {
    const char *a, *b;
    int order;
  };
  // The pairs sit where a plain text comparison goes wrong: 2.3.9 is below 2.3.68 because 9 < 68,
  // and rc.10 is above rc.2. A pre-release ranks below its release, a numeric part below a word, a
  // shorter list of parts below a longer one with the same start, and build metadata does not
  // count.
  const Case cases[] = {
      {"2.3.69", "2.3.68", 1},         {"2.3.68", "2.3.68", 0},           {"2.3.9", "2.3.68", -1},
      {"10.0.0", "9.99.99", 1},        {"2.4.0-rc.1", "2.4.0", -1},       {"2.4.0-rc.10", "2.4.0-rc.2", 1},
      {"2.4.0-alpha", "2.4.0-beta", -1}, {"2.4.0-1", "2.4.0-alpha", -1},  {"2.4.0-rc", "2.4.0-rc.1", -1},
      {"2.4.0+build.5", "2.4.0", 0},   {"2.3.69-beta.1", "2.3.68", 1},
  };
  // The result is compared with exactly -1, 0 or 1, so returning some other negative or positive
  // number would fail here.
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), std::optional<int>(c.order)) << c.a << " vs " << c.b;
  // Malformed versions give no order at all rather than a guess: a missing part, a leading v, an
  // empty pre-release or an empty part of one, leading zeros, and a letter in place of a number.
  for (const char* bad : {"2.4", "v2.4.0", "2.4.0-", "02.4.0", "2.4.0-rc..1", "2.4.x", "2.4.0-01"})
    EXPECT_EQ(compare_versions(bad, "1.0.0"), std::nullopt) << bad;
}

// ---- check ----

json manifest(const std::string& version, const std::string& url = "https://download.example/pkg.tar.gz",
              const std::string& signature = "c2ln") {
  // The platform key is made a std::string so that the braces form a JSON object whose key is the
  // platform this build looks up.
  return {{"version", version},
          {"notes", "Faster charts.\nFixes."},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{std::string(kUpdatePlatform), {{"url", url}, {"signature", signature}}}}}};
}

// The server speaks plain HTTP, which the updater refuses unless loopback_http is set, so every
// test built on this config relies on that flag.
UpdaterConfig config_for(const HttpPeer& peer, std::string current = "2.3.68") {
  UpdaterConfig c;
  c.endpoint = peer.url() + "/latest.json";
  c.loopback_http = true;
  c.current_version = std::move(current);
  // Generous: a loaded machine can take seconds to answer on loopback. The cases of a server that
  // never answers shorten them (`unanswered`).
  c.check_timeout = std::chrono::seconds(20);
  c.stall_limit = std::chrono::seconds(20);
  return c;
}

// For a server that is held and never replies: the test then waits about a second at most instead
// of 20. Using it where an answer is expected would make the test depend on the machine's load.
UpdaterConfig unanswered(UpdaterConfig c) {
  c.check_timeout = std::chrono::milliseconds(500);
  c.stall_limit = std::chrono::milliseconds(1000);
  return c;
}

TEST(UpdateCheck, OffersOnlyANewerReleaseAndExplainsFailures) {
  HttpPeer peer;
  struct Case {
    std::string name, current;
    std::function<void(httplib::Response&)> answer;
    std::string offered;  // version offered; empty: none
    std::string error;
  };
  // The handler copies the body because it runs later, after serve's own parameter is gone.
  auto serve = [](json body) { return [body](httplib::Response& r) { r.set_content(body.dump(), "application/json"); }; };
  auto without_platform = manifest("2.4.0");
  // Replaces the whole platforms object, so the manifest stays valid but has no entry for this
  // build. The next manifest keeps the entry and drops only its url, which must give a different
  // error.
  without_platform["platforms"] = {{"windows-x86_64", {{"url", "https://x"}, {"signature", "s"}}}};
  auto without_url = manifest("2.4.0");
  without_url["platforms"][std::string(kUpdatePlatform)].erase("url");
  // Having nothing to offer is a success, not an error: the equal and older cases leave both the
  // offered version and the error empty. Pre-releases follow the same order as releases, so
  // 2.3.69-beta.1 is offered to 2.3.68, but 2.4.0-rc.9 is not offered to 2.4.0.
  const std::vector<Case> cases = {
      {"newer", "2.3.68", serve(manifest("2.4.0")), "2.4.0", ""},
      {"equal", "2.3.68", serve(manifest("2.3.68")), "", ""},
      {"older", "2.3.68", serve(manifest("2.3.1")), "", ""},
      {"pre-release of the next version", "2.3.68", serve(manifest("2.3.69-beta.1")), "2.3.69-beta.1", ""},
      {"release after its pre-release", "2.4.0-rc.1", serve(manifest("2.4.0")), "2.4.0", ""},
      {"pre-release before its release", "2.4.0", serve(manifest("2.4.0-rc.9")), "", ""},
      {"missing platform", "2.3.68", serve(without_platform), "",
       "the update manifest has no release for " + std::string(kUpdatePlatform)},
      {"missing url", "2.3.68", serve(without_url), "",
       "the update manifest's release for " + std::string(kUpdatePlatform) + " has no url"},
      {"version not semver", "2.3.68", serve(manifest("latest")), "",
       "the update manifest's version latest is not a semantic version"},
      {"not an object", "2.3.68", serve(json::array()), "", "the update manifest is not a JSON object"},
      {"404", "2.3.68", [](httplib::Response& r) { r.status = 404; }, "", "update check failed: 404 Not Found"},
  };
  for (const auto& c : cases) {
    // The handler refers to this round's case; the next round, or the code after the loop,
    // replaces it before another request is made.
    peer.set_handler([&](const httplib::Request&, httplib::Response& r) { c.answer(r); });
    auto r = check_for_update(config_for(peer, c.current));
    if (!c.error.empty()) {
      EXPECT_EQ(r ? std::string("succeeded") : r.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // The result has two layers: the outer one tells whether the check worked, the inner one
      // whether there is a release to offer. No offer is compared as an empty version.
      EXPECT_EQ(*r ? (*r)->version : "", c.offered) << c.name;
    }
  }

  peer.set_handler([](const httplib::Request&, httplib::Response& r) { r.set_content("{\"version\":", "application/json"); });
  auto unparsable = check_for_update(config_for(peer));
  ASSERT_FALSE(unparsable);
  // Only the fixed start is compared, since the parser's own description follows it.
  EXPECT_TRUE(unparsable.error().starts_with("the update manifest is not valid JSON: ")) << unparsable.error();
}

TEST(UpdateCheck, TheOfferCarriesTheReleaseAndTheCallsHeadersReachTheServer) {
  HttpPeer peer([](const httplib::Request&, httplib::Response& r) {
    r.set_content(manifest("2.4.0").dump(), "application/json");
  });
  auto r = check_for_update(config_for(peer), {{"X-Channel", "stable"}});
  ASSERT_TRUE(r && *r);
  const UpdateOffer& offer = **r;
  EXPECT_EQ(offer.current_version, "2.3.68");
  EXPECT_EQ(offer.date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(offer.body, "Faster charts.\nFixes.");
  // The raw manifest is kept whole, including fields that also have members of their own; the
  // check command hands it to the window as rawJson.
  EXPECT_EQ(offer.raw, manifest("2.4.0"));
  EXPECT_EQ(peer.requests().at(0).target, "/latest.json");
  EXPECT_EQ(peer.requests().at(0).header("X-Channel"), "stable");

  // A line break in a value or a name would add a header line of its own to the request, and an
  // empty name is no token. One bad header refuses the whole check.
  for (const HeaderList& bad : {HeaderList{{"X-A", "v\r\nX-Injected: 1"}}, HeaderList{{"X-A\n", "v"}}, HeaderList{{"", "v"}}}) {
    auto refused = check_for_update(config_for(peer), bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid update request header: a name must be a token and neither may hold a line break");
  }
  // Still the one request from the valid check above: the bad headers were refused before anything
  // was sent.
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(UpdateCheck, PlainHttpOnlyToALoopbackAddressMovedThereForTests) {
  HttpPeer peer;
  // Both conditions are needed for plain HTTP. Here the flag is on but the host is not loopback;
  // next the host is loopback but the flag is off. Neither may reach the server.
  auto c = config_for(peer);
  c.endpoint = "http://example.com/latest.json";
  EXPECT_EQ(check_for_update(c).error(), "updates are fetched over https only, not http://example.com/latest.json");
  c = config_for(peer);
  c.loopback_http = false;
  EXPECT_EQ(check_for_update(c).error(), "updates are fetched over https only, not " + c.endpoint);
  EXPECT_TRUE(peer.requests().empty());

  // A redirect is held to the same rule.
  peer.set_handler([](const httplib::Request&, httplib::Response& r) { r.set_redirect("http://example.com/latest.json"); });
  // The first address is allowed, so the refusal names the redirect's target. Checking the
  // endpoint alone would let a redirect leave https.
  EXPECT_EQ(check_for_update(config_for(peer)).error(), "updates are fetched over https only, not http://example.com/latest.json");

  for (const char* ok : {"https://download.orbeline.app/latest.json", "http://127.0.0.1:9/x", "http://[::1]:9/x"})
    EXPECT_TRUE(check_update_url(ok, true)) << ok;
  for (const char* refused : {"http://localhost:9/x", "http://127.0.0.1.example.com/x", "ftp://127.0.0.1/x", "file:///x"})
    EXPECT_FALSE(check_update_url(refused, true)) << refused;
}

TEST(UpdateCheck, AServerThatNeverAnswersFailsTheCheck) {
  HttpPeer peer;
  peer.hold();
  auto r = check_for_update(unanswered(config_for(peer)));
  // Released before the assertions, because a failed ASSERT leaves the test at once and would skip
  // it.
  peer.release();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update check failed: the update server did not answer in time");
}

// ---- install ----

std::set<std::string> names_in(const fs::path& dir) {
  // Lists one level only, but includes names that start with a dot, so a forgotten download or
  // half-unpacked folder shows up in the comparison.
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

struct Release {
  std::string package;
  std::string signature;
};

// Sets up an old installation in a temporary folder and a server that hands out whatever package
// was offered last. The temporary folder holds nothing else, so anything the updater leaves beside
// the installation can be seen.
class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_installation(installation);
    // Reads `release` when the request arrives, so a test changes the served package just by
    // calling offer. The /moved path leads to the same package through a redirect.
    peer.set_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/moved") return res.set_redirect("/pkg.tar.gz");
      res.set_content(release.package, "application/gzip");
    });
  }
  UpdaterConfig config() {
    auto c = config_for(peer);
    c.public_key = key.public_key();
    c.executable = installation / "orbeline-gui";
    return c;
  }
  // Also makes `r` the package being served, so a later call changes what an earlier offer
  // downloads. The offer is filled in by hand, without a manifest check, and always claims version
  // 2.4.0.
  UpdateOffer offer(const Release& r, std::string path = "/pkg.tar.gz") {
    release = r;
    UpdateOffer o;
    o.current_version = "2.3.68";
    o.version = "2.4.0";
    o.url = peer.url() + path;
    o.signature = r.signature;
    return o;
  }
  // Signs exactly the bytes that are served, for the version that offer claims. A package built
  // here passes the signature check, so a refusal comes from its contents or from the
  // installation.
  Release signed_release(const std::vector<Member>& members) {
    auto pkg = testing::make_package(members);
    return {pkg, key.sign(pkg, "2.4.0")};
  }
  // Holds after any refusal: no download, unpacked folder or previous version beside the
  // installation, and the old program still in place.
  void expect_untouched() {
    EXPECT_EQ(names_in(root.path()), std::set<std::string>{"orbeline"});
    EXPECT_EQ(testing::read_text(installation / "orbeline-gui"), "#!/bin/sh\necho old\n");
  }

  TempDir root;
  // Built from `root`, which therefore has to be declared before it.
  fs::path installation = root / "orbeline";
  SigningKey key;
  HttpPeer peer;
  Release release;
};

TEST_F(UpdateInstall, SwapsInTheNewVersionKeepsThePreviousOneAndTheRestartPathNamesTheNewProgram) {
  // Given a known mode so that the check after the swap shows the new folder ending up with it.
  fs::permissions(installation, fs::perms(0755));
  auto c = config();
  // start_executable takes no arguments, so the config has to be set for the process before it is
  // asked for the restart path.
  set_updater_config(c);
  ASSERT_TRUE(download_and_install(c, offer(signed_release(testing::installation_members()), "/moved")));

  EXPECT_EQ(names_in(root.path()), (std::set<std::string>{"orbeline", "orbeline.previous"}));
  EXPECT_EQ(testing::read_text(start_executable()), "#!/bin/sh\necho new\n");
  EXPECT_EQ(testing::read_text(installation / "resources/notes.txt"), "release notes");
  EXPECT_EQ(fs::read_symlink(installation / "lib/libx.so"), "libx.so.1");
  EXPECT_EQ(fs::status(installation).permissions(), fs::perms(0755));
  EXPECT_EQ(testing::read_text(root / "orbeline.previous/orbeline-gui"), "#!/bin/sh\necho old\n");

  // A second update replaces the kept one.
  auto second = testing::installation_members("#!/bin/sh\necho newer\n");
  ASSERT_TRUE(download_and_install(c, offer(signed_release(second))));
  // Holds the program of the first update, not the original one: just one earlier version is kept,
  // and it is the one that was running before the last swap.
  EXPECT_EQ(testing::read_text(root / "orbeline.previous/orbeline-gui"), "#!/bin/sh\necho new\n");

  // The next start clears it.
  remove_previous_installation(installation / "orbeline-gui");
  EXPECT_EQ(names_in(root.path()), std::set<std::string>{"orbeline"});
  set_updater_config({});
}

TEST_F(UpdateInstall, RefusesABadPackageAndChangesNothing) {
  // Adds members to a complete, valid package, so the added one is the only reason to refuse it.
  // With keep_program false the good program is taken out first, which lets a case supply none or
  // one that lacks the execute bit.
  auto with = [](std::vector<Member> extra, bool keep_program = true) {
    auto members = testing::installation_members();
    if (!keep_program) std::erase_if(members, [](auto& m) { return m.name == "./orbeline-gui"; });
    members.insert(members.end(), extra.begin(), extra.end());
    return members;
  };
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::string error;
  };
  // A link is judged by where it really leads, not by its text. `here` points to the package
  // folder itself, so `out`, which points to here/.., ends one level above it although the words
  // seem to cancel out. In the same way ./lib/../../escaped returns to the package folder with the
  // first pair of dots and leaves it with the second. A hard link is refused for its type even
  // when its target is inside the package.
  const std::vector<Case> cases = {
      {"no program", with({}, false), "the update package holds no executable orbeline-gui"},
      {"program not executable", with({{"./orbeline-gui", "x", 0644}}, false),
       "the update package holds no executable orbeline-gui"},
      {"climbing member", with({{"../escaped", "x"}}), "the update package member ../escaped leaves the package folder"},
      {"climbing inside a name", with({{"./lib/../../escaped", "x"}}),
       "the update package member ./lib/../../escaped leaves the package folder"},
      {"absolute member", with({{"/tmp/escaped", "x"}}), "the update package member /tmp/escaped leaves the package folder"},
      {"absolute link", with({{"./etc", "", 0777, Member::symlink, "/etc"}}), "the update package link ./etc leads out of the package"},
      {"climbing link", with({{"./lib/up", "", 0777, Member::symlink, "../../.."}}),
       "the update package link ./lib/up leads out of the package"},
      {"link out through another link", with({{"./here", "", 0777, Member::symlink, "."}, {"./out", "", 0777, Member::symlink, "here/.."}}),
       "the update package link out leads out of the package"},
      {"hard link", with({{"./hard", "", 0644, Member::hardlink, "./orbeline-gui"}}),
       "the update package member ./hard is not a file, folder or symlink"},
      {"fifo", with({{"./pipe", "", 0644, Member::fifo}}), "the update package member ./pipe is not a file, folder or symlink"},
      {"no installation marker",
       [&] {
         // Starts from the complete package and removes only the marker. Without it the installed
         // folder would no longer count as an installation, and the next update would refuse it.
         auto members = with({});
         std::erase_if(members, [](auto& m) { return m.name == "./.orbeline-install"; });
         return members;
       }(),
       "the update package holds no .orbeline-install marker"},
  };
  auto c = config();
  for (const auto& cs : cases) {
    auto r = download_and_install(c, offer(signed_release(cs.members)));
    EXPECT_EQ(r ? std::string("installed") : r.error(), cs.error) << cs.name;
    expect_untouched();
  }
  // expect_untouched lists the temporary folder; this looks one level higher, where a member that
  // climbed further would land.
  EXPECT_FALSE(fs::exists(root.path().parent_path() / "escaped"));

  // Zeros compress to almost nothing: a package that unpacks to a hundred times its size.
  for (const bool in_one_member : {true, false}) {
    SCOPED_TRACE(in_one_member ? "one member" : "many members");
    std::vector<Member> extra;
    // Both shapes unpack to 4 MiB of zeros: one member of 4 MiB, or 64 members of 64 KiB. The
    // second fails only if the limit counts the running total and not each member alone.
    if (in_one_member) extra.push_back({"./zeros", std::string(4 << 20, '\0')});
    else
      for (int i = 0; i < 64; ++i) extra.push_back({"./zeros" + std::to_string(i), std::string(64 << 10, '\0')});
    auto signed_pkg = signed_release(with(extra));
    // Guards the test's premise: 100 times the package must stay below 4,194,304 bytes, so the
    // compressed package may be at most 41,943 bytes. A larger one might be refused for some other
    // reason or not at all.
    ASSERT_GT(4u << 20, 100 * signed_pkg.package.size());
    auto r = download_and_install(c, offer(signed_pkg));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), ::testing::StartsWith("the update package unpacks to more than "));
    expect_untouched();
  }
}

TEST_F(UpdateInstall, RefusesWhatIsNotSignedForThisVersion) {
  auto pkg = testing::make_package(testing::installation_members());
  SigningKey stranger;
  struct Case {
    std::string signature, error;
  };
  // The second case has the right key and the right bytes but names 2.3.60, so an old release
  // cannot be passed off as 2.4.0. The third signs one byte more than is served.
  const std::vector<Case> cases = {
      {stranger.sign(pkg, "2.4.0"), "update signature was made with key " + minisign_key_id_text(stranger.key_id()) +
                                        ", not the update key " + minisign_key_id_text(key.key_id())},
      {key.sign(pkg, "2.3.60"), "update signature does not name version 2.4.0"},
      {key.sign(pkg + "x", "2.4.0"), "update signature does not match the package"},
      {"bm9wZQ==", "the update signature is not a minisign signature: expected four lines"},
  };
  for (const auto& cs : cases) {
    auto r = download_and_install(config(), offer({pkg, cs.signature}));
    EXPECT_EQ(r ? std::string("installed") : r.error(), cs.error);
    expect_untouched();
  }
}

TEST_F(UpdateInstall, AFolderThatIsNotAnInstallationRefusesBeforeDownloading) {
  fs::remove(installation / ".orbeline-install");
  auto r = download_and_install(config(), offer(signed_release(testing::installation_members())));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "updates install only into a user installation; " + installation.string() + " is not one");
  // The folder is checked before any traffic, so a user whose copy cannot be updated does not wait
  // for a download first.
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_EQ(names_in(root.path()), std::set<std::string>{"orbeline"});

  UpdaterConfig unknown = config();
  // With no known program path there is no folder to name, and the message says (unknown). The
  // empty package does not matter, because the refusal comes before it is fetched.
  unknown.executable.clear();
  EXPECT_EQ(download_and_install(unknown, offer(signed_release({}))).error(),
            "updates install only into a user installation; (unknown) is not one");
}

TEST_F(UpdateInstall, ADownloadCutShortStalledOrTooLargeLeavesNothing) {
  auto full = signed_release(testing::installation_members());
  auto o = offer(full);
  peer.set_handler([&](const httplib::Request&, httplib::Response& res) {
    // Announces the whole package, sends half, and hangs up.
    res.set_content_provider(full.package.size(), "application/gzip",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // The first call has offset 0 and writes half the package; the next
                               // has a positive offset and returns false, which ends the
                               // connection short of the announced length.
                               if (offset > 0) return false;
                               sink.write(full.package.data(), full.package.size() / 2);
                               return true;
                             });
  });
  auto cut = download_and_install(config(), o);
  ASSERT_FALSE(cut);
  // Only the start is compared, because the rest describes the transport's failure.
  EXPECT_TRUE(cut.error().starts_with("update download failed: ")) << cut.error();
  expect_untouched();

  // Drops the handler that sends half, so that the held request tests silence from the server and
  // not a broken transfer.
  peer.set_handler({});
  peer.hold();
  auto stalled = download_and_install(unanswered(config()), o);
  peer.release();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "update download failed: the update server did not answer in time");
  expect_untouched();

  // These bytes neither match the offer's signature nor form an archive. Getting the size error
  // therefore shows that the limit of 1 MiB stops the 3 MiB body before either of those is looked
  // at.
  std::string big(3 << 20, '\0');
  randombytes_buf(big.data(), big.size());
  peer.set_handler([&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "application/gzip"); });
  auto c = config();
  c.max_package_bytes = 1 << 20;
  auto large = download_and_install(c, o);
  EXPECT_EQ(large ? std::string("installed") : large.error(), "the update package is larger than 1 MiB");
  expect_untouched();
}

TEST_F(UpdateInstall, OneInstallAtATime) {
  auto o = offer(signed_release(testing::installation_members()));
  peer.hold();
  // Uses the long limits, because this install must outlast the second attempt while the server
  // holds its answer.
  auto first = std::async(std::launch::async, [&] { return download_and_install(config(), o); });
  // Waits until the first install has sent its request and so is certainly under way; otherwise
  // the second call could get in first and the roles would swap.
  ASSERT_TRUE(peer.wait_for_requests(1));
  auto second = download_and_install(config(), o);
  // Released only after the second call has returned, so the first install was still running when
  // the second was refused. The first must then finish normally.
  peer.release();
  EXPECT_EQ(second ? std::string("installed") : second.error(), "an update is already being installed");
  EXPECT_TRUE(first.get());
}

TEST(UpdateSwap, TwoRenamesPutTheOldFolderBackWhenTheNewOneCannotMoveIn) {
  TempDir root;
  testing::make_installation(root / "app");
  testing::make_installation(root / "fresh", "#!/bin/sh\necho new\n");
  ASSERT_TRUE(swap_installation_by_renames(root / "app", root / "fresh", root / "app.previous"));
  EXPECT_EQ(testing::read_text(root / "app/orbeline-gui"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(testing::read_text(root / "app.previous/orbeline-gui"), "#!/bin/sh\necho old\n");

  // Cleared so that the final listing is conclusive: an app.previous left there can only mean that
  // the old folder was not moved back.
  fs::remove_all(root / "app.previous");
  // The first rename, app to app.previous, succeeds, and the second fails because the source does
  // not exist. The old folder must then return to its place, or the user would be left without a
  // program.
  auto r = swap_installation_by_renames(root / "app", root / "missing", root / "app.previous");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot put the new version in place: No such file or directory");
  EXPECT_EQ(names_in(root.path()), std::set<std::string>{"app"});
}

TEST(UpdateStart, OnlyWhatAnEarlierUpdateLeftIsRemoved) {
  TempDir root;
  testing::make_installation(root / "app");
  fs::create_directories(root / "other.previous");
  // A folder with the right name but no marker may be the user's own, so it stays. The same folder
  // is removed once the marker is written into it below.
  testing::write_text(root / "app.previous/orbeline-gui", "kept: no marker, not ours");
  remove_previous_installation(root / "app/orbeline-gui");
  EXPECT_TRUE(fs::exists(root / "app.previous"));
  testing::write_text(root / "app.previous/.orbeline-install", "");
  // Leftovers of an interrupted update carry the installation folder's name after the dot. Those
  // of app go, while .other.new-Ab3dEf stays because it belongs to a neighbour.
  testing::write_text(root / ".app.download-x1Yz9Q", "half a package");
  testing::write_text(root / ".app.new-Ab3dEf/orbeline-gui", "half unpacked");
  testing::write_text(root / ".other.new-Ab3dEf/x", "not ours");
  remove_previous_installation(root / "app/orbeline-gui");
  EXPECT_EQ(names_in(root.path()), (std::set<std::string>{"app", "other.previous", ".other.new-Ab3dEf"}));
}

// ---- the window's commands ----

std::pair<bool, json> run_command(std::string_view plugin, std::string_view command, const json& payload) {
  std::promise<std::pair<bool, json>> answered;
  run_updater_command(plugin, command, payload, Reply([&](bool ok, std::string text) {
                        // Refusals are parsed as well, since an error reaches the window as a JSON
                        // string. A second reply to the same command would make set_value throw.
                        answered.set_value({ok, json::parse(text)});
                      }));
  return answered.get_future().get();
}

TEST(UpdaterCommands, CheckGivesAHandleThatInstallUsesAndCloseFrees) {
  HttpPeer peer([](const httplib::Request&, httplib::Response& r) {
    r.set_content(manifest("2.4.0").dump(), "application/json");
  });
  TempDir root;
  auto c = config_for(peer);
  // With this path a valid handle gets the refusal about the installation and an invalid one the
  // error about the id, so the test can tell them apart without installing anything.
  c.executable = root / "build/orbeline-gui";  // not an installation
  set_updater_config(c);

  auto [ok, handle] = run_command("updater", "check", {{"headers", json::array({{"X-A", "1"}})}});
  ASSERT_TRUE(ok) << handle;
  EXPECT_EQ(handle["currentVersion"], "2.3.68");
  EXPECT_EQ(handle["version"], "2.4.0");
  EXPECT_EQ(handle["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(handle["body"], "Faster charts.\nFixes.");
  EXPECT_EQ(handle["rawJson"], manifest("2.4.0"));
  const auto rid = handle["rid"].get<long>();

  EXPECT_EQ(run_command("updater", "download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:1"}}),
            std::make_pair(false, json("updates install only into a user installation; " + (root / "build").string() +
                                       " is not one")));
  // Succeeds after the refused install, so a failed attempt does not use up the handle and the
  // window may try again. Closing it frees the id, and both install and a second close then call
  // it invalid.
  EXPECT_EQ(run_command("resources", "close", {{"rid", rid}}), std::make_pair(true, json(nullptr)));
  const auto invalid = std::make_pair(false, json(fmt::format("resource id {} is invalid", rid)));
  EXPECT_EQ(run_command("updater", "download_and_install", {{"rid", rid}}), invalid);
  EXPECT_EQ(run_command("resources", "close", {{"rid", rid}}), invalid);
  EXPECT_EQ(run_command("updater", "download_and_install", json::object()),
            std::make_pair(false, json("invalid args `rid` for command `download_and_install`: expected an integer")));
  EXPECT_EQ(run_command("updater", "check", {{"headers", "X-A: 1"}}),
            std::make_pair(false, json("invalid args `headers` for command `check`: expected a list of name-value pairs")));

  peer.set_handler([](const httplib::Request&, httplib::Response& r) {
    r.set_content(manifest("2.3.68").dump(), "application/json");
  });
  // The server now offers the running version, so the answer is a successful null and not an
  // error. A null payload is accepted too: the headers are optional.
  EXPECT_EQ(run_command("updater", "check", nullptr), std::make_pair(true, json(nullptr)));
  // Download and install exist only as one combined command; the separate ones are not served.
  EXPECT_FALSE(serves_updater_command("updater", "download"));
  EXPECT_FALSE(serves_updater_command("updater", "install"));
  set_updater_config({});
}

// The window's reply holds WebKit objects of the main thread: the answer reaches it there, and the
// last hold on it is let go there, never on the worker that ran the check.
TEST(UpdaterCommands, TheAnswerAndTheLastHoldOnTheReplyStayOnTheMainThread) {
  HttpPeer peer([](const httplib::Request&, httplib::Response& r) {
    r.set_content(manifest("2.3.68").dump(), "application/json");
  });
  set_updater_config(config_for(peer));
  testing::MainQueue main;
  std::mutex mutex;
  std::optional<std::thread::id> answered_on, released_on;
  {
    // A shared_ptr runs its deleter even for a null pointer, so this records which thread drops
    // the last copy.
    auto held = std::shared_ptr<void>(nullptr, [&](void*) {
      std::lock_guard lock(mutex);
      released_on = std::this_thread::get_id();
    });
    // The callback owns a copy of `held`, and the local one goes at the end of this block. From
    // then on the last release happens when the reply itself is destroyed.
    run_updater_command("updater", "check", json::object(), Reply([&, held](bool, std::string) {
                          std::lock_guard lock(mutex);
                          answered_on = std::this_thread::get_id();
                        }));
  }
  // Runs the main queue on this thread until the release is seen. Waiting for the release covers
  // the answer as well, because the callback must still exist to be called.
  ASSERT_TRUE(main.run_until([&] {
    std::lock_guard lock(mutex);
    return released_on.has_value();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_EQ(released_on, std::this_thread::get_id());
  set_updater_config({});
}

TEST(UpdaterSettings, TheTestKeyIsTakenOnlyInAnAutomationRun) {
  // The child is single-threaded, so setenv is safe there.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Changes to the environment stay in the child and cannot affect other tests. A failed EXPECT
  // there would be recorded only in the child's memory, so the result is gathered in `ok` and
  // passed back as the exit code.
  if (pid == 0) {
    AppContext ctx;
    ctx.plugin_settings = {{"updater", {{"endpoints", {"https://download.example/latest.json"}}, {"pubkey", "BUILTIN"}}}};
    ::unsetenv("ORBELINE_UPDATE_ENDPOINT");
    ::setenv("ORBELINE_UPDATE_PUBKEY", "TESTKEY", 1);
    // Not an automation run: the key from the settings must win although the environment holds
    // another one.
    auto plain = updater_config_from_env(ctx, false, "/x/orbeline-gui");
    // Nothing in this test sets the version, so the literal 2.3.68 has to change along with the
    // program's version.
    bool ok = plain.public_key == "BUILTIN" && plain.endpoint == "https://download.example/latest.json" &&
              !plain.loopback_http && plain.current_version == "2.3.68" && plain.executable == "/x/orbeline-gui";
    ok = ok && updater_config_from_env(ctx, true, "/x/orbeline-gui").public_key == "TESTKEY";
    ::setenv("ORBELINE_UPDATE_ENDPOINT", "http://127.0.0.1:5/latest.json", 1);
    // Unlike the key, the endpoint may be moved outside an automation run, and moving it to
    // loopback also turns on loopback_http. A package from there must still carry a signature by
    // the key from the settings.
    auto moved = updater_config_from_env(ctx, false, "/x/orbeline-gui");
    ok = ok && moved.endpoint == "http://127.0.0.1:5/latest.json" && moved.loopback_http;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal fails too, since WIFEXITED is then false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace orbeline
