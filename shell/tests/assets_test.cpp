#include "context/assets.hpp"

#include <gtest/gtest.h>

using namespace orbeline;

TEST(Assets, UnknownPathsAndTheRootGetThePageDocument) {
  const auto& table = build_asset_table();
  auto page = lookup_asset(table, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->is_html);
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_NE(page->bytes.find("<div id=\"root\""), std::string::npos);
  for (auto* path : {"/", "", "/some/route", "/index", "/settings/"}) {
    auto hit = lookup_asset(table, path);
    ASSERT_TRUE(hit) << path;
    EXPECT_EQ(hit->key, "/index.html") << path;
    EXPECT_EQ(hit->bytes, page->bytes) << path;
  }
}

TEST(Assets, ScriptModulesAreServedUnpackedAndPercentEncodedPathsMatch) {
  const auto& table = build_asset_table();
  const EmbeddedFile* script = nullptr;
  for (auto& f : table.files)
    if (f.path.ends_with(".js")) script = &f;
  ASSERT_NE(script, nullptr);
  auto plain = lookup_asset(table, script->path);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->mime, "text/javascript");
  EXPECT_FALSE(plain->is_html);
  EXPECT_EQ(plain->bytes.size(), script->unpacked_size);

  std::string encoded(script->path);
  encoded.replace(encoded.rfind(".js"), 3, "%2Ejs");
  auto via_encoding = lookup_asset(table, encoded);
  ASSERT_TRUE(via_encoding);
  EXPECT_EQ(via_encoding->key, script->path);
}

TEST(Assets, PercentDecode) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%2e%2E"), "..");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}
