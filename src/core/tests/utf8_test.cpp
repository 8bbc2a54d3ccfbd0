// The program's one UTF-8 decoder: well-formed sequences and every kind of malformed one,
// the check, the cut at a character start and the text with U+FFFD per bad byte.
#include <gtest/gtest.h>

#include <string>

#include "core/utf8.hpp"

namespace qx::core {
namespace {

TEST(Utf8, TableOfCases) {
  const struct {
    std::string bytes;
    size_t len;  // of the sequence at 0; 0: none
    uint32_t cp;
  } cases[] = {
      {"A", 1, 0x41},
      {std::string("\0", 1), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBD", 3, 0xFFFD},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 0, 0},  // a stray continuation byte
      {"\xBF", 0, 0},
      {"\xC0\x80", 0, 0},          // overlong NUL
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong four-byte form
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xED\xBF\xBF", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFE", 0, 0},
      {"\xFF", 0, 0},
      {"\xE2\x82", 0, 0},  // cut short
      {"\xF0\x9F\x98", 0, 0},
      {"\xE2\x41\xAC", 0, 0},  // a continuation missing
      {"\xC3\xC3", 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t cp = 0;
    EXPECT_EQ(utf8_decode(c.bytes, 0, cp), c.len) << testing::PrintToString(c.bytes);
    if (c.len != 0) EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8_valid(c.bytes), c.len == c.bytes.size()) << testing::PrintToString(c.bytes);
    size_t i = 0;
    EXPECT_EQ(utf8_next(c.bytes, i, cp), c.len != 0);
    EXPECT_EQ(i, c.len) << "the position moves past a good sequence only";
  }
  uint32_t cp = 0;
  EXPECT_EQ(utf8_decode("A", 1, cp), 0u) << "past the end";
}

// Letters as Unicode's Alphabetic property has them, checked against characters whose
// class anyone can look up: letters of several scripts and letter numbers count; digits,
// punctuation, symbols, emoji and the combining marks that are not part of letters do not.
TEST(Utf8, AlphabeticTableOfCases) {
  const struct {
    uint32_t cp;
    bool alphabetic;
    const char* what;
  } cases[] = {
      {'a', true, "a"},
      {'Z', true, "Z"},
      {'5', false, "digit five"},
      {',', false, "comma"},
      {'@', false, "commercial at"},
      {0xA9, false, "copyright sign"},
      {0xAA, true, "feminine ordinal indicator"},
      {0xAB, false, "left guillemet"},
      {0xB5, true, "micro sign"},
      {0xBA, true, "masculine ordinal indicator"},
      {0xD7, false, "multiplication sign"},
      {0xE9, true, "e acute"},
      {0xF7, false, "division sign"},
      {0x0301, false, "combining acute accent"},
      {0x0345, true, "combining Greek ypogegrammeni"},
      {0x03A9, true, "Greek capital omega"},
      {0x0416, true, "Cyrillic capital zhe"},
      {0x05D0, true, "Hebrew alef"},
      {0x0627, true, "Arabic alef"},
      {0x0663, false, "Arabic-Indic digit three"},
      {0x093E, true, "Devanagari vowel sign aa"},
      {0x0966, false, "Devanagari digit zero"},
      {0x2160, true, "roman numeral one"},
      {0x20AC, false, "euro sign"},
      {0x2192, false, "rightwards arrow"},
      {0x3005, true, "ideographic iteration mark"},
      {0x3001, false, "ideographic comma"},
      {0x3042, true, "hiragana a"},
      {0x4E2D, true, "CJK ideograph middle"},
      {0xAC00, true, "Hangul syllable ga"},
      {0xFF21, true, "full-width A"},
      {0xFF10, false, "full-width digit zero"},
      {0x1D400, true, "mathematical bold capital A"},
      {0x1F600, false, "grinning face"},
      {0x1F1E6, false, "regional indicator A"},
      {0x20000, true, "CJK extension B ideograph"},
      {0xE000, false, "private use"},
      {0x10FFFF, false, "last code point"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_alphabetic(c.cp), c.alphabetic) << c.what;
}

TEST(Utf8, LongTextsCutsAndReplacement) {
  // The ASCII run is skipped eight bytes at a time: a bad byte at every place is found.
  const std::string ascii(37, 'a');
  for (size_t at = 0; at <= ascii.size(); ++at) {
    std::string t = ascii;
    t.insert(at, "\xC3\xA9");
    EXPECT_TRUE(utf8_valid(t)) << at;
    t.insert(at, "\xC3");
    EXPECT_FALSE(utf8_valid(t)) << at;
  }
  EXPECT_EQ(utf8_cut("ab\xE2\x82\xAC", 4), "ab");
  EXPECT_EQ(utf8_cut("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(utf8_cut("ab\xE2\x82\xAC", 2), "ab");
  EXPECT_EQ(utf8_cut("\xE2\x82\xAC", 0), "");
  // Characters, not bytes: a limit of n keeps n whole characters.
  const struct {
    const char* text;
    size_t n;
    const char* want;
  } firsts[] = {
      {"abc", 2, "ab"},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
      {"ab", 5, "ab"},
      {"ab", 0, ""},
  };
  for (const auto& c : firsts) EXPECT_EQ(utf8_first_chars(c.text, c.n), c.want) << c.text << " " << c.n;
  // One U+FFFD per byte that starts no well-formed sequence; good ones are kept.
  EXPECT_EQ(utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC3\xA9\xFF\xF0\x9F\x98\x80"), "\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_lossy(""), "");
}

}  // namespace
}  // namespace qx::core
