// A panel's centred message broken into lines: words whole, paragraphs apart, as few
// lines as fit and no word left alone under a full line. Widths are those of a font
// whose every character is 7 pixels wide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chrome/text_lines.hpp"

namespace qx::app {
namespace {

float seven_per_char(std::string_view s) {
  return 7.0f * float(s.size());
}

std::vector<std::string> lines_of(std::string_view text, float width) {
  std::vector<std::string> out;
  for (const TextLine& l : centred_text_lines(text, width, seven_per_char)) {
    EXPECT_EQ(l.width, 7.0f * float(l.end - l.begin)) << text;
    out.emplace_back(text.substr(l.begin, l.end - l.begin));
  }
  return out;
}

TEST(CentredTextLines, BreakBetweenWordsIntoEvenLines) {
  const std::string refused = "Hyperliquid perpetuals: no connection to the exchange\nTrying again in 20 s.";
  struct Case {
    const char* name;
    std::string text;
    float width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"fits on one line", "Connecting to Binance...", 400, {"Connecting to Binance..."}},
      {"each paragraph its own line",
       refused,
       400,
       {"Hyperliquid perpetuals: no connection to the exchange", "Trying again in 20 s."}},
      // Filling the first line would leave "exchange" alone under 44 characters.
      {"two even lines, not a lone last word",
       refused,
       45 * 7,
       {"Hyperliquid perpetuals: no", "connection to the exchange", "Trying again in 20 s."}},
      {"narrower still",
       refused,
       20 * 7,
       {"Hyperliquid", "perpetuals: no", "connection to", "the exchange", "Trying again", "in 20 s."}},
      // Seven words of three letters in three lines: 3 + 2 + 2 rather than 3 + 3 + 1.
      {"three lines", "aaa bbb ccc ddd eee fff ggg", 12 * 7, {"aaa bbb ccc", "ddd eee", "fff ggg"}},
      // A word wider than the body keeps whole; the lines may be as wide as it.
      {"a word wider than the body",
       "Connecting to wss://stream.example.com:9443/ws...",
       12 * 7,
       {"Connecting to", "wss://stream.example.com:9443/ws..."}},
      {"spaces around and between words are not lines", "  one   two  ", 400, {"one   two"}},
      {"an empty paragraph is an empty line", "one\n\nthree", 400, {"one", "", "three"}},
      {"no text", "", 400, {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.text, c.width), c.lines) << c.name;
}

}  // namespace
}  // namespace qx::app
