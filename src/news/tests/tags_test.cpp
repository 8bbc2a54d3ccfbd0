/*
 * Checks the tag table and its three uses: marking headlines, finding the tags of a chart symbol,
 * and searching headlines. A table is parsed from lines of the form TAG ; roots ; aliases, where
 * the aliases are looked for in headlines and the roots serve chart symbols. Matching yields a bit
 * mask with one bit per table row, and news_tag_names turns such a mask back into names. The masks
 * only make sense with the table they were made from, so the tests pass the same table to both
 * steps.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "news/tags.hpp"

namespace qx::news {
namespace {

std::vector<std::string> names(const std::vector<NewsTag>& tags, const std::string& title,
                               const std::string& summary = "") {
  return news_headline_tag_names(title, summary, tags);
}

using Names = std::vector<std::string>;

TEST(NewsTags, BuiltinTableParses) {
  const auto tags = news_tags_parse(news_builtin_tags_text());
  ASSERT_TRUE(tags.has_value()) << tags.error();
  ASSERT_EQ(tags->size(), 42u);
  EXPECT_EQ(tags->front().tag, "BTC");
  EXPECT_EQ(tags->back().tag, "BOJ");
  // Two roots share one row here, which is why the chart symbol MESZ5 further down is expected to
  // give ES.
  EXPECT_EQ((*tags)[10].roots, (std::vector<std::string>{"ES", "MES"}));
  EXPECT_TRUE((*tags)[36].roots.empty());
  EXPECT_EQ((*tags)[36].aliases[3].text, "powell");
  // The last text is malformed, not blank: the forgiving parser hides the error and falls back to
  // the 42 built-in rows.
  for (const auto blank : {"", "   ", "BTC ; BTC"}) EXPECT_EQ(news_tags_parse_or_default(blank).size(), 42u) << blank;
  // A text that parses replaces the built-in table instead of adding to it.
  EXPECT_EQ(news_tags_parse_or_default("X ; ; y").size(), 1u);
}

TEST(NewsTags, BuiltinMatchingTable) {
  const auto tags = news_tags_parse_or_default("");
  // Aliases match whole words, so Bitcoins gives nothing, and a non-ASCII letter such as the one
  // before gold also counts as part of the word. Some aliases are bound to their exact case: XBT
  // matches and xbt does not, Meta matches and meta-analysis does not.
  struct Case {
    const char* title;
    Names out;
  } cases[] = {
      {"Bitcoin hits record", {"BTC"}},
      {"BITCOIN ETF", {"BTC"}},
      {"Bitcoins", {}},
      {"Ether, up 3%", {"ETH"}},
      {"XBT/USD", {"BTC"}},
      {"xbt", {}},
      {"Federal Reserve holds", {"FED"}},
      {"fed up", {}},
      {"S&P 500 futures rise", {"ES"}},
      {"Meta Platforms", {"META"}},
      {"meta-analysis", {}},
      {"Gold and crude rally as Powell speaks", {"CL", "GC", "FED"}},
      {"EUR/USD slips; Lagarde", {"6E", "ECB"}},
      {"\xC3\xA9gold", {}},
      {"Nasdaq-100 and small-cap", {"NQ", "RTY"}},
  };
  // Names come out in table order, not in the order of the words: gold stands before crude in the
  // title, yet CL comes before GC.
  for (const auto& c : cases) EXPECT_EQ(names(tags, c.title), c.out) << c.title;
  EXPECT_EQ(names(tags, "Markets", "bitcoin rises"), Names{"BTC"});
  // An alias never spans the line between title and summary.
  EXPECT_EQ(names(tags, "interest rate", "decision"), Names{});
  EXPECT_EQ(news_tags_match(tags, "", ""), 0u);
}

TEST(NewsTags, ParseErrorsTable) {
  std::string sixty_four, sixty_five;
  // The first 64 rows go to one string and the last row to the other. The numbers keep the tags
  // distinct, otherwise the duplicate error would hide the limit being tested.
  for (int i = 0; i < 65; ++i) (i < 64 ? sixty_four : sixty_five) += "T" + std::to_string(i) + " ; ; x\n";
  sixty_five = sixty_four + sixty_five;
  // Line numbers count comments and blank lines, duplicates are found without regard to case, and
  // a tag quoted in a message has its quotes and backslashes escaped. Thirteen characters are too
  // long for a tag.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"BTC ; BTC ; Bitcoin\nbtc ; X ; y", "line 2: tag btc is listed twice"},
      {"# c\n\nABCDEFGHIJKLM ; ; x", "line 3: tag \"ABCDEFGHIJKLM\" is too long"},
      {"A\"B\\CDEFGHIJK ; ; x", "line 1: tag \"A\\\"B\\\\CDEFGHIJK\" is too long"},
      {"BTC ; BTC", "line 1: expected TAG ; roots ; aliases"},
      {"   # note\r\nBTC ; a ; b ; c", "line 2: expected TAG ; roots ; aliases"},
      {" ; X ; y", "line 1: expected TAG ; roots ; aliases"},
      {sixty_five, "at most 64 tags"},
  };
  for (const auto& c : cases) {
    const auto r = news_tags_parse(c.text);
    // Stops the test on a text that parses, because there would be no error to read on the next
    // line.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(news_tags_parse(sixty_four)->size(), 64u);
  EXPECT_EQ(news_tags_parse("ABCDEFGHIJKL ; ; x")->front().tag, "ABCDEFGHIJKL");
}

TEST(NewsTags, RowFieldsAndBits) {
  // Empty entries between commas are skipped and roots are upper-cased, while the tag keeps its
  // case. A leading = makes an alias exact and is not part of its text.
  const auto tags = news_tags_parse("X ; ; \nbtc ; xbt , , mbt ; =XBT , bitcoin").value();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_TRUE(tags[0].roots.empty());
  EXPECT_TRUE(tags[0].aliases.empty());
  EXPECT_EQ(tags[1].tag, "btc");
  EXPECT_EQ(tags[1].roots, (std::vector<std::string>{"XBT", "MBT"}));
  ASSERT_EQ(tags[1].aliases.size(), 2u);
  EXPECT_EQ(tags[1].aliases[0].text, "XBT");
  EXPECT_TRUE(tags[1].aliases[0].exact);
  EXPECT_EQ(tags[1].aliases[1].text, "bitcoin");
  EXPECT_FALSE(tags[1].aliases[1].exact);
  // Row 0 has no aliases and cannot match; row 1 sets bit 1, which is the value 2.
  EXPECT_EQ(news_tags_match(tags, "XBT", ""), 2u);
  EXPECT_EQ(news_tag_names(tags, 3u), (std::vector<std::string_view>{"X", "btc"}));
  // Lines and fields are trimmed of Unicode white space (no-break, em and ideographic spaces).
  const auto wide = news_tags_parse(
                        "\xC2\xA0"
                        "eth\xE2\x80\x83; eth\xC2\xA0 ;\xE3\x80\x80"
                        "ether\xC2\xA0")
                        .value();
  // A trim that knew ASCII blanks alone would leave the extra bytes on the tag, the root and the
  // alias.
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].tag, "eth");
  EXPECT_EQ(wide[0].roots, (std::vector<std::string>{"ETH"}));
  ASSERT_EQ(wide[0].aliases.size(), 1u);
  EXPECT_EQ(wide[0].aliases[0].text, "ether");
  // A text of white space alone is blank: the built-in tags.
  EXPECT_EQ(news_tags_parse_or_default("\xC2\xA0\n\xE3\x80\x80").size(), news_tags_parse_or_default("").size());
}

TEST(NewsTags, ChartSymbolRootsTable) {
  const auto tags = news_tags_parse_or_default("");
  // A futures symbol is a root, a month letter and one or two year digits: ESH4 and ESH24 give ES,
  // but GCJ2024 has four digits and the A in ESA4 is no month letter. A quote currency at the end
  // is dropped, yet USDT alone has nothing before it and gives no tag.
  struct Case {
    const char* symbol;
    Names out;
  } cases[] = {
      {"btcusdt", {"BTC"}},
      // Cut at the first space, a leading one too: nothing is left to match.
      {" btcusdt", {}},
      {"BTCUSDT PERP", {"BTC"}},
      {"ETH-PERP", {"ETH"}},
      {"ETHPERP", {"ETH"}},
      {"XBTUSD", {"BTC"}},
      {"ESH4", {"ES"}},
      {"ESH24", {"ES"}},
      {"MESZ5", {"ES"}},
      {"MES", {"ES"}},
      {"6EM4", {"6E"}},
      {"CLQ25.NYMEX", {"CL"}},
      {"GCJ2024", {}},
      {"fed", {"FED"}},
      {"AAPL", {"AAPL"}},
      {"GOOG", {"GOOGL"}},
      {"SOL/USDC", {"SOL"}},
      {"USDT", {}},
      {"", {}},
      {"ES:CME", {"ES"}},
      {"ESA4", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The names are views, so they are copied into strings to compare with the expected list.
    for (const auto n : news_tag_names(tags, news_chart_tags(tags, c.symbol))) got.emplace_back(n);
    EXPECT_EQ(got, c.out) << c.symbol;
  }
}

TEST(NewsTags, SearchMatch) {
  // The query words are already in lower case. Each of them has to occur somewhere in the title,
  // summary or source, and part of a word is enough: rate is found in rates.
  const std::vector<std::string> fed_rate{"fed", "rate"}, fed_cut{"fed", "cut"}, wire{"wire"}, none;
  EXPECT_TRUE(news_search_match("Fed holds rates", "", "Wire", fed_rate));
  EXPECT_FALSE(news_search_match("Fed holds rates", "", "Wire", fed_cut));
  EXPECT_TRUE(news_search_match("Fed holds rates", "", "Wire", wire));
  // No query words means no filter, so the headline matches.
  EXPECT_TRUE(news_search_match("Fed holds rates", "", "Wire", none));
  EXPECT_EQ(news_lower("\xC3\x89T\xC3\x89 \xCE\xA3"), "\xC3\xA9t\xC3\xA9 \xCF\x83");
  EXPECT_TRUE(news_search_match("\xC3\x89T\xC3\x89 record", "", "", {news_lower("\xC3\xA9t\xC3\xA9")}));
}

}  // namespace
}  // namespace qx::news
