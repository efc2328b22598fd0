/*
 * Checks how a request path becomes the bytes of an embedded file: which key is chosen, when its
 * blob is unpacked, and what follows when unpacking fails. Most tests build a table from a map of
 * paths to contents, wrap it in UnpackedAssets and ask through lookup_asset. Tests that need an
 * unusual table copy the file entries, alter them, and put them into a copy of the table before
 * UnpackedAssets is made. The bytes, once unpacked, are kept and shared by later lookups and by
 * other threads.
 */
#include "context/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "support/asset_fixture.hpp"

using namespace orbeline;

namespace {

// Picked for the cases below: two pages reachable without their suffix, a name with a space for
// percent decoding, two paths with equal contents, and two scripts for the hash count.
const std::map<std::string, std::string> kFiles = {
    {"/index.html", "<!doctype html><div id=\"root\"></div>"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/about.html", "<p>about</p>"},
    {"/assets/app-1.js", "export {}"},
    {"/logo.png", "same bytes"},
    {"/assets/logo-2.png", "same bytes"},
    {"/dictation-worklet.js", "registerProcessor()"},
    {"/assets/a b.css", "body{}"},
};

}  // namespace

// Each row gives the request, the key it must resolve to and that key's type. An unknown path such
// as /chart/BTC gets the page document, so the page can handle its own routes.
TEST(Assets, LookupFallsBackToThePageDocument) {
  orbeline::testing::AssetFixture fixture(kFiles);
  struct Case {
    const char* request;
    const char* key;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/chart/BTC", "/index.html", "text/html"},          // a route of the page
      {"/about", "/about.html", "text/html"},              // path + ".html"
      {"/docs", "/docs/index.html", "text/html"},          // path + "/index.html"
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/app-1.js", "/assets/app-1.js", "text/javascript"},
      {"/assets/app-1%2Ejs", "/assets/app-1.js", "text/javascript"},
      {"/assets/a%20b.css", "/assets/a b.css", "text/css"},
      {"/logo.png", "/logo.png", "image/png"},
      {"//logo.png", "/logo.png", "image/png"},
  };
  UnpackedAssets assets(fixture.table());
  for (auto& c : cases) {
    auto hit = lookup_asset(assets, c.request);
    // Has to stop the test, as hit is dereferenced next.
    ASSERT_TRUE(hit) << c.request;
    EXPECT_EQ(hit->key, c.key) << c.request;
    EXPECT_EQ(hit->mime, c.mime) << c.request;
    // Follows the key that was found, not the request: /chart/BTC has no suffix but is served as
    // HTML.
    EXPECT_EQ(hit->is_html, std::string_view(c.key).ends_with(".html")) << c.request;
  }
  EXPECT_EQ(lookup_asset(assets, "/logo.png")->bytes(), "same bytes");
  EXPECT_EQ(lookup_asset(assets, "/assets/logo-2.png")->bytes(), "same bytes");
  EXPECT_EQ(fixture.table().global_script_hashes.size(), 2u);  // both script files, path order
}

// The fallback needs /index.html in the table; without it an unknown path yields nothing, while
// files that exist are still found.
TEST(Assets, NoPageDocumentMeansNotFound) {
  orbeline::testing::AssetFixture fixture(std::map<std::string, std::string>{{"/logo.png", "x"}});
  UnpackedAssets assets(fixture.table());
  EXPECT_FALSE(lookup_asset(assets, "/missing"));
  EXPECT_TRUE(lookup_asset(assets, "/logo.png"));
}

TEST(Assets, EachBlobIsUnpackedOnceAndServedFromMemory) {
  orbeline::testing::AssetFixture fixture(kFiles);
  // As the build step stores them: two paths of identical content share one blob.
  std::vector<EmbeddedFile> files(fixture.table().files.begin(), fixture.table().files.end());
  const auto at = [&](std::string_view path) {
    return std::ranges::find(files, path, &EmbeddedFile::path);
  };
  // Only the data pointer moves; the sizes can stay because both contents are equal.
  at("/assets/logo-2.png")->data = at("/logo.png")->data;
  AssetTable table = fixture.table();
  table.files = files;
  UnpackedAssets assets(table);

  // Construction unpacks nothing; the first lookup of a blob does, and for that blob alone.
  for (const auto& f : table.files) EXPECT_FALSE(assets.ready(f)) << f.path;
  auto first = lookup_asset(assets, "/assets/app-1.js");
  ASSERT_TRUE(first);
  EXPECT_TRUE(assets.ready(*at("/assets/app-1.js")));
  EXPECT_FALSE(assets.ready(*at("/logo.png")));
  EXPECT_EQ(lookup_asset(assets, "/assets/app-1%2Ejs")->body, first->body);  // the same kept bytes
  EXPECT_EQ(lookup_asset(assets, "/logo.png")->body, lookup_asset(assets, "/assets/logo-2.png")->body);
  EXPECT_TRUE(assets.ready(*at("/assets/logo-2.png")));

  assets.unpack_all();
  for (const auto& f : table.files) EXPECT_TRUE(assets.ready(f)) << f.path;
}

TEST(Assets, ConcurrentRequestsShareOneUnpacking) {
  orbeline::testing::AssetFixture fixture(kFiles);
  UnpackedAssets assets(fixture.table());
  const auto& files = fixture.table().files;
  // Sized before the threads start, so the elements never move and each reader appends to its own
  // one without a lock.
  std::vector<std::vector<std::shared_ptr<const std::string>>> seen(6);
  {
    // The jthreads join when this block ends, which makes reading seen afterwards free of races.
    std::vector<std::jthread> threads;
    threads.emplace_back([&] { assets.unpack_all(); });
    for (auto& mine : seen)
      threads.emplace_back([&] {
        for (auto it = files.rbegin(); it != files.rend(); ++it) mine.push_back(assets.bytes(*it));
      });
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(seen[0][i]);
    // The readers walked the files backwards, so with eight files entry 0 belongs to files[7].
    EXPECT_EQ(seen[0][i]->size(), files[files.size() - 1 - i].unpacked_size);
    // Compares pointers, not contents: every reader must hold the same string object.
    for (auto& other : seen) EXPECT_EQ(other[i], seen[0][i]);
  }
}

TEST(Assets, ABlobThatDoesNotUnpackIsNotServed) {
  orbeline::testing::AssetFixture fixture(kFiles);
  std::vector<EmbeddedFile> files(fixture.table().files.begin(), fixture.table().files.end());
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  // One entry gets bytes that do not unpack. The other claims 11 bytes while "same bytes" unpacks
  // to 10, so the recorded size has to be checked as well.
  for (auto& f : files)
    if (f.path == "/about.html") f = {f.path, garbage, sizeof garbage, f.unpacked_size};
    else if (f.path == "/logo.png") f.unpacked_size += 1;  // the bytes are short of the recorded size
  AssetTable table = fixture.table();
  table.files = files;
  UnpackedAssets assets(table);
  assets.unpack_all();
  // A file that exists but cannot be unpacked gives no result instead of the page document, which
  // stays reserved for paths that match no file, such as /nowhere.
  EXPECT_FALSE(lookup_asset(assets, "/about"));
  EXPECT_FALSE(lookup_asset(assets, "/logo.png"));
  EXPECT_EQ(lookup_asset(assets, "/assets/logo-2.png")->bytes(), "same bytes");
  EXPECT_EQ(lookup_asset(assets, "/nowhere")->key, "/index.html");
}

// Runs on the real embedded table, so it depends on the front end having been built in.
TEST(Assets, TheBuiltFrontEndIsEmbeddedUnpackedIntact) {
  const auto& table = build_asset_table();
  UnpackedAssets assets(table);
  assets.unpack_all();
  auto page = lookup_asset(assets, "/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->bytes().find("id=\"root\""), std::string::npos);
  for (auto& f : table.files) {
    auto hit = lookup_asset(assets, f.path);
    ASSERT_TRUE(hit) << f.path;
    EXPECT_EQ(hit->bytes().size(), f.unpacked_size) << f.path;
  }
}

// Hex digits count in either case. A percent sign without two hex digits after it stays as
// written, as with %zz and the cut-off %4.
TEST(Assets, PercentDecode) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%2e%2E"), "..");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}
