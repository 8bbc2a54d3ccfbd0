#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "news/text.hpp"

namespace qx::news {
namespace {

int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return int64_t(timegm(&tm));
}

TEST(NewsText, CleanRemovesMarkupAndDecodesOnce) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<p>Hello<br/>world</p>", "Hello world"},
      {"a <b>bold</b> word", "a bold word"},
      {"1 < 2", "1 < 2"},
      {"x<script>var a = 1;</script>y", "x y"},
      {"a<STYLE>p{}</STYLE>b", "a b"},
      {"<!-- note -->text", "text"},
      {"&lt;b&gt;", "<b>"},
      {"&hellip; &LT;", "&hellip; &LT;"},
      {"&#8364;&#x20AC;&#x+41;",
       "\xE2\x82\xAC\xE2\x82\xAC"
       "A"},
      {"&#xD800; &#x110000;", "&#xD800; &#x110000;"},
      {"Q&A &amp;lt;", "Q&A &lt;"},
      {"it&#8217;s", "it\xE2\x80\x99s"},
      {"a&nbsp;b", "a b"},
      // A NUL would cut the headline short; the reference stays visible instead.
      {"a&#0;b&#x0;c&#0000000;", "a&#0;b&#x0;c&#0000000;"},
      {"&#12345678;", "&#12345678;"},
      {"  line\n\tbreaks\xC2\xA0"
       "and\xE3\x80\x80wide  ",
       "line breaks and wide"},
      {"<a href='x'>link</a>s <i>it</i>alic", "links italic"},
  };
  for (const auto& c : cases) EXPECT_EQ(news_text_clean(c.in), c.out) << c.in;
}

TEST(NewsText, TruncateCutsAtLateSpace) {
  const std::string head(200, 'a');
  const std::string with_space = head + " " + std::string(100, 'b');  // 301 characters
  EXPECT_EQ(news_text_truncate(with_space, 300), head + "\xE2\x80\xA6");
  const std::string solid(301, 'c');
  EXPECT_EQ(news_text_truncate(solid, 300), std::string(300, 'c') + "\xE2\x80\xA6");
  EXPECT_EQ(news_text_truncate(std::string(300, 'd'), 300), std::string(300, 'd'));
  EXPECT_EQ(news_text_truncate("Deal: something", 6), "Deal\xE2\x80\xA6");
  EXPECT_EQ(news_text_truncate("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(news_text_truncate(",,,,x", 3), "\xE2\x80\xA6");
}

TEST(NewsDates, Rfc3339) {
  const int64_t t = utc(2024, 3, 5, 10, 20, 30);
  struct Case {
    const char* in;
    std::optional<int64_t> out;
  } cases[] = {
      {"2024-03-05", utc(2024, 3, 5)},
      {" 2024-03-05T10:20:30Z ", t},
      {"2024-03-05T10:20:30.123Z", t},
      {"2024-03-05 10:20:30+00:00", t},
      {"2024-03-05T12:20:30+02:00", t},
      {"2024-03-05T05:20:30-05:00", t},
      {"2024-03-05T10:20:30", t},
      // Without seconds the zone follows the minutes directly.
      {"2024-03-05T10:20+02:00", utc(2024, 3, 5, 8, 20)},
      {"2024-03-05T10:20Z", utc(2024, 3, 5, 10, 20)},
      {"2024-03-05T10:20", utc(2024, 3, 5, 10, 20)},
      {"2024-03-05T10", utc(2024, 3, 5, 10)},
      {"2024-03-05T", std::nullopt},
      {"2024-03-05T1", std::nullopt},
      {"2024-13-05", std::nullopt},
      {"2024/03/05", std::nullopt},
      {"2024-03-05Txx:20:30Z", std::nullopt},
      {"2024-02-31", utc(2024, 3, 2)},
      {"Tue, 05 Mar 2024 10:20:30 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(news_date_rfc3339(c.in), c.out) << c.in;
}

TEST(NewsDates, Rfc822) {
  const int64_t t = utc(2024, 3, 5, 10, 20, 30);
  struct Case {
    const char* in;
    std::optional<int64_t> out;
  } cases[] = {
      {"Tue, 05 Mar 2024 10:20:30 GMT", t},
      {"05 Mar 2024 10:20:30 +0000", t},
      {"Tue, 5 March 24 10:20:30 Z", t},
      {"Tue, 05 Mar 2024", utc(2024, 3, 5)},
      {"Tue, 05 Mar 2024 10:20:30 +0530", t - 5 * 3600 - 30 * 60},
      {"Tue, 05 Mar 2024 05:20:30 EST", t},
      {"Tue, 05 Mar 2024 10:20 XYZ", utc(2024, 3, 5, 10, 20)},
      {"Mar 05 2024", std::nullopt},
      {"31 Feb 2024 00:00:00 GMT", utc(2024, 3, 2)},
      {"01 Jan 70 00:00:00 GMT", 0},
      {"01 Jan 69 00:00:00 GMT", utc(2069, 1, 1)},
      {"05 Mar 2024 xx:20:30", std::nullopt},
      {"05 Mxr 2024", std::nullopt},
      {"05 Mar 99999999999999999999", std::nullopt},
      {"5 Mar 999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(news_date_rfc822(c.in), c.out) << c.in;
}

TEST(NewsDates, ZonesAndAges) {
  struct Zone {
    const char* in;
    int64_t out;
  } zones[] = {{"", 0},           {"gmt", 0}, {"EDT", -14400}, {"CEST", 7200}, {"JST", 32400}, {"+05:30", 19800},
               {"-0700", -25200}, {"+5", 0},  {"+02", 7200},   {"A", 0},       {"HKT", 0},     {"0200", 0}};
  for (const auto& z : zones) EXPECT_EQ(news_zone_offset(z.in), z.out) << z.in;
  struct Age {
    int64_t d;
    const char* out;
  } ages[] = {{59, "now"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {86399, "23h"}, {86400, "1d"}, {-600, "now"}};
  for (const auto& a : ages) EXPECT_EQ(news_age_text(1'700'000'000, 1'700'000'000 - a.d), a.out) << a.d;
}

TEST(NewsText, ElementTextDecodesCdataAndBadBytes) {
  const std::string item =
      "<title>A &amp;amp; B</title><content:encoded><![CDATA[<p>x &hellip;</p>]]></content:encoded>"
      "<dc:date>\xFF"
      "2024</dc:date><empty/>";
  EXPECT_EQ(news_element_text(item, "title"), "A &amp; B");
  EXPECT_EQ(news_element_text(item, "content:encoded"), "<p>x &hellip;</p>");
  EXPECT_EQ(news_element_text(item, "dc:date"),
            "\xEF\xBF\xBD"
            "2024");
  EXPECT_EQ(news_element_text(item, "empty"), "");
  EXPECT_EQ(news_element_text(item, "encoded"), "");
}

}  // namespace
}  // namespace qx::news
