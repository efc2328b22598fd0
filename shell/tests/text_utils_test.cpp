#include "lib/text_utils.hpp"

#include <gtest/gtest.h>

using namespace orbeline;

TEST(PercentEncode, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"BTC-USDT_1.0~x", "BTC-USDT_1.0~x"},
      {"BTC/USDT", "BTC%2FUSDT"},
      {" ", "%20"},
      {"\t", "%09"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xE2\x82\xAC", "%E2%82%AC"},
      {"a&b=c?#", "a%26b%3Dc%3F%23"},
      {std::string("\0", 1), "%00"},
  };
  for (auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(ShareFileName, Table) {
  std::string max(116, 'a');
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"My Chart (1).png", "My_Chart__1_.png"},
      {"..hidden.png", "hidden.png"},
      {"___...__", std::nullopt},
      {"", std::nullopt},
      {"\xC3\xBC" "bersicht.png", "bersicht.png"},
      {"../../etc/passwd", "etc_passwd"},
      {"a_b", "a_b"},
      {"._chart.png._", "chart.png"},
      {"__" + max + ".png__", max + ".png"},      // 120 after trimming: kept
      {max + "a.png", std::nullopt},              // 121: refused
      {"\xE2\x82\xAC.png", "png"},                // one '_' per character, then trimmed
  };
  for (auto& c : cases) EXPECT_EQ(share_file_name(c.in), c.out) << c.in;
}

TEST(MediaUrl, Table) {
  struct Case {
    ParsedUrl url;
    bool allowed;
  } cases[] = {
      {{"https", "orbeline.app"}, true},
      {{"https", "media.orbeline.app"}, true},
      {{"https", "a.b.orbeline.app"}, true},
      {{"https", "MEDIA.Orbeline.APP"}, true},
      {{"https", "d111.cloudfront.net"}, true},
      {{"https", "bucket.s3.amazonaws.com"}, true},
      {{"http", "orbeline.app"}, false},
      {{"http", "d111.cloudfront.net"}, false},
      {{"ftp", "orbeline.app"}, false},
      {{"https", "cloudfront.net"}, false},
      {{"https", "amazonaws.com"}, false},
      {{"https", "evilorbeline.app"}, false},
      {{"https", "evilcloudfront.net"}, false},
      {{"https", "orbeline.app.evil.com"}, false},
      {{"https", "93.184.216.34", true}, false},
      {{"https", ""}, false},
  };
  for (auto& c : cases) EXPECT_EQ(is_allowed_media_url(c.url), c.allowed) << c.url.scheme << "://" << c.url.host;
}
