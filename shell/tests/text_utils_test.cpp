/*
 * Table-driven checks of four text helpers: percent encoding, cleaned file names, the media host
 * check and the UTF-8 check. The first three tests walk pairs of input and expected result and
 * print the input on a mismatch, so a failing row names itself. The UTF-8 test generates its
 * inputs and takes the expected verdict from the JSON library instead of a literal.
 */
#include "lib/text_utils.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace orbeline;

// Escaping works per byte, so the two bytes of one accented letter give two escapes. The NUL row
// needs the explicit length, since a plain literal would end before it.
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

// Characters outside the kept set turn into underscores first, then dots and underscores are
// trimmed from both ends. So "../../etc/passwd" becomes ".._.._etc_passwd" and ends as
// "etc_passwd". A name with nothing left is refused.
TEST(ShareFileName, Table) {
  // 116 letters plus ".png" make exactly 120, the longest name accepted.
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

// The host must match at a label boundary, which is what separates "media.orbeline.app" from
// "evilorbeline.app". The two hosting domains count only with a label in front.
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

// Held against the JSON writer's strict check, which refuses what is not UTF-8.
TEST(ValidUtf8, AgreesWithTheJsonWriter) {
  // Building the JSON string checks nothing; dump() is what throws on invalid UTF-8.
  auto json_accepts = [](const std::string& text) {
    try {
      (void)nlohmann::json(text).dump();
      return true;
    } catch (const nlohmann::json::type_error&) {
      return false;
    }
  };
  std::vector<std::string> texts = {"", "plain ascii, longer than eight bytes", "é", "€", "😀", "\xed\x9f\xbf",
                                    "\xf4\x8f\xbf\xbf", "\xc0\xaf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf",
                                    "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "abcdefgh\xe2\x82"};
  // Every one- and two-byte text, and three- and four-byte texts around each lead's boundaries.
  for (int a = 0; a < 256; ++a) {
    texts.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      texts.push_back(two);
      // Leads below 0xE0 never start a sequence longer than two bytes.
      if (a < 0xE0) continue;
      for (int c : {0x00, 0x7F, 0x80, 0xBF, 0xC0}) {
        texts.push_back(two + static_cast<char>(c));
        if (a >= 0xF0) texts.push_back(two + static_cast<char>(c) + "\x80");
      }
    }
  }
  for (const auto& t : texts) {
    EXPECT_EQ(is_valid_utf8(t), json_accepts(t)) << ::testing::PrintToString(t);
    // Digits around the text cannot change the verdict, but a cut-off sequence now meets a digit
    // instead of the end.
    EXPECT_EQ(is_valid_utf8("0123456789" + t + "0123456789"), json_accepts(t)) << ::testing::PrintToString(t);
  }
}
