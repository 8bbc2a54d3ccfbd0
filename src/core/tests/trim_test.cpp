#include "core/trim.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core/utf8.hpp"

namespace qx::core {
namespace {

using namespace std::string_view_literals;

// Each rule takes off exactly its own bytes and keeps the rest, inner blanks too.
TEST(Trim, EachAsciiRuleTakesOffOnlyItsBytes) {
  const struct {
    std::string_view in, white, newline, tab;
  } cases[] = {
      {"", "", "", ""},
      {" \t ", "", "", ""},
      {"\t 12.5 \t", "12.5", "12.5", "12.5"},
      {"\r\n a b \n", "a b", "a b", "\r\n a b \n"},
      {"\v\f5\f\v", "5", "\v\f5\f\v", "\v\f5\f\v"},
      {" \r\v x", "x", "\v x", "\r\v x"},
      {"\xC2\xA0"
       "a\xC2\xA0",
       "\xC2\xA0"
       "a\xC2\xA0",
       "\xC2\xA0"
       "a\xC2\xA0",
       "\xC2\xA0"
       "a\xC2\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ascii_white(c.in), c.white) << c.in;
    EXPECT_EQ(trim_space_tab_newline(c.in), c.newline) << c.in;
    EXPECT_EQ(trim_space_tab(c.in), c.tab) << c.in;
  }
  // A text of blanks only leaves an empty view at its end, as cutting it byte by byte does.
  const std::string_view blanks = "  \t";
  EXPECT_EQ(trim_space_tab(blanks).data(), blanks.data() + blanks.size());
}

// Unicode white space in full at both ends; bytes that are not well formed are text, so an
// overlong space or a broken three-byte lead is never taken for white space.
TEST(Trim, UnicodeWhiteSpaceAtBothEndsAndMalformedBytesStay) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"\xE3\x80\x80"
       "ABC\xC2\xA0\xE2\x80\xAF",
       "ABC"},
      {"\xE1\x9A\x80\xE2\x81\x9F x y \xC2\x85\x0B", "x y"},
      {"\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", ""},
      {"\xE0\x80\xA0"
       "a",
       "\xE0\x80\xA0"
       "a"},
      {"\xE2\x80"
       "A ",
       "\xE2\x80"
       "A"},
      {"a \xE2\x80", "a \xE2\x80"},
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // zero-width space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white(c.in), c.out) << c.in;
  // A text of white space alone leaves the empty text at its end, inside the text, as the
  // ASCII rules do: callers measure how much was taken off the front from it.
  const std::string_view blanks = " \xC2\xA0\t";
  EXPECT_EQ(trim_unicode_white(blanks).data(), blanks.data() + blanks.size());
  const std::string_view none;
  EXPECT_EQ(trim_unicode_white(none).size(), 0u);
}

// The end alone: white space at the start stays, a broken sequence at the end is text.
TEST(Trim, UnicodeWhiteSpaceAtTheEndOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {" \xC2\xA0 a b\xE3\x80\x80\n", " \xC2\xA0 a b"},
      {"a \xE2\x80", "a \xE2\x80"},
      {"a\xE0\x80\xA0", "a\xE0\x80\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_end(c.in), c.out) << c.in;
  // A text of white space alone leaves the empty text at its start.
  const std::string_view blanks = " \xC2\xA0\t";
  EXPECT_EQ(trim_unicode_white_end(blanks).data(), blanks.data());
  EXPECT_TRUE(trim_unicode_white_end(blanks).empty());
}

}  // namespace
}  // namespace qx::core
