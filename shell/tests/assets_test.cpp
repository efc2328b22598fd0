#include "context/assets.hpp"

#include <gtest/gtest.h>

#include "support/asset_fixture.hpp"

using namespace orbeline;

namespace {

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
  for (auto& c : cases) {
    auto hit = lookup_asset(fixture.table(), c.request);
    ASSERT_TRUE(hit) << c.request;
    EXPECT_EQ(hit->key, c.key) << c.request;
    EXPECT_EQ(hit->mime, c.mime) << c.request;
    EXPECT_EQ(hit->is_html, std::string_view(c.key).ends_with(".html")) << c.request;
  }
  EXPECT_EQ(lookup_asset(fixture.table(), "/logo.png")->bytes, "same bytes");
  EXPECT_EQ(lookup_asset(fixture.table(), "/assets/logo-2.png")->bytes, "same bytes");
  EXPECT_EQ(fixture.table().global_script_hashes.size(), 2u);  // both script files, path order
}

TEST(Assets, NoPageDocumentMeansNotFound) {
  orbeline::testing::AssetFixture fixture(std::map<std::string, std::string>{{"/logo.png", "x"}});
  EXPECT_FALSE(lookup_asset(fixture.table(), "/missing"));
  EXPECT_TRUE(lookup_asset(fixture.table(), "/logo.png"));
}

TEST(Assets, TheBuiltFrontEndIsEmbeddedUnpackedIntact) {
  const auto& table = build_asset_table();
  auto page = lookup_asset(table, "/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->bytes.find("id=\"root\""), std::string::npos);
  for (auto& f : table.files) {
    auto hit = lookup_asset(table, f.path);
    ASSERT_TRUE(hit) << f.path;
    EXPECT_EQ(hit->bytes.size(), f.unpacked_size) << f.path;
  }
}

TEST(Assets, PercentDecode) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%2e%2E"), "..");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}
