/*
 * Checks how numbers become short text: a table runs the formatter in its three detail modes, and
 * further tests give it too little room or drive it through a fixed-size text buffer. The direct
 * calls pass the mode as an argument, while textbuf_push_size takes none and uses a mode stored
 * for the whole process. That stored mode outlives a test, so the test that changes it puts it
 * back to 0 at its end.
 */
#include "scene/format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qx::scene {
namespace {

// room must not exceed the 64 bytes of buf. The string is built from the returned count, so a
// refused format, which returns 0, compares equal to "".
std::string fmt(NumberDetail mode, int64_t v, uint8_t d, bool plus, size_t room = 64) {
  char buf[64];
  size_t n = scene_fmt_size(mode, v, d, plus, buf, room);
  return std::string(buf, n);
}

TEST(NumberFormat, WorkedExamplesInEveryMode) {
  struct Case {
    int64_t v;
    uint8_t d;
    bool plus;
    const char* shrt;
    const char* normal;
    const char* full;
  };
  // From one upwards Short rounds to three significant digits and Normal to four, with halves
  // going away from zero. Rounding is done once from the full value: 1234999 gives 1.23M, where
  // going through 1.235M would give 1.24M. It can also carry into the next suffix: 999500 is
  // 999.5k, which Short turns into 1M. INT64_MIN is listed because its magnitude does not fit in
  // int64_t.
  const Case cases[] = {
      {0, 0, true, "0", "0", "0"},
      {7, 0, true, "+7", "+7", "+7"},
      {999, 0, false, "999", "999", "999"},
      {1000, 0, false, "1k", "1000", "1000"},
      {1005, 0, false, "1.01k", "1005", "1005"},
      {1234, 0, false, "1.23k", "1234", "1234"},
      {9995, 0, false, "10k", "9995", "9995"},
      {12345, 0, false, "12.3k", "12.35k", "12345"},
      {-12345, 0, false, "-12.3k", "-12.35k", "-12345"},
      {99950, 0, false, "100k", "99.95k", "99950"},
      {123456, 0, false, "123k", "123.5k", "123456"},
      {999500, 0, false, "1M", "999.5k", "999500"},
      {1234567, 0, false, "1.23M", "1.235M", "1234567"},
      {1235000, 0, false, "1.24M", "1.235M", "1235000"},
      {1234999, 0, false, "1.23M", "1.235M", "1234999"},
      {999999999, 0, false, "1B", "1B", "999999999"},
      {INT64_MAX, 0, false, "9.22E", "9.223E", "9223372036854775807"},
      {INT64_MIN, 0, false, "-9.22E", "-9.223E", "-9223372036854775808"},
      {50000000, 8, false, "0.5", "0.5", "0.5"},
      {12345678, 8, false, "0.12", "0.1235", "0.12345678"},
      {123456789, 8, false, "1.23", "1.235", "1.23456789"},
      {123450000, 5, false, "1.23k", "1235", "1234.5"},
      {10000, 8, false, "0.0001", "0.0001", "0.0001"},
      {9000, 8, false, "<0.0001", "0.00009", "0.00009"},
      {-9000, 8, false, "-<0.0001", "-0.00009", "-0.00009"},
      {9000, 8, true, "+<0.0001", "+0.00009", "+0.00009"},
      {12345, 8, false, "0.00012", "0.0001235", "0.00012345"},
      {9999, 1, false, "1k", "999.9", "999.9"},
      {100, 2, false, "1", "1", "1"},
      {1200, 0, false, "1.2k", "1200", "1200"},
      {12000, 0, false, "12k", "12k", "12000"},
      {99995, 0, false, "100k", "100k", "99995"},
      {120, 2, false, "1.2", "1.2", "1.2"},
      {1, 8, false, "<0.0001", "0.00000001", "0.00000001"},
      {150000000, 8, false, "1.5", "1.5", "1.5"},
      {1234, 0, true, "+1.23k", "+1234", "+1234"},
      // decimals above 18 behave as 18
      {5, 30, false, "<0.0001", "0.000000000000000005", "0.000000000000000005"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt(0, c.v, c.d, c.plus), c.shrt) << c.v << "/" << int(c.d);
    EXPECT_EQ(fmt(1, c.v, c.d, c.plus), c.normal) << c.v << "/" << int(c.d);
    EXPECT_EQ(fmt(2, c.v, c.d, c.plus), c.full) << c.v << "/" << int(c.d);
    // An unknown mode passed directly falls to Full, while an unknown stored mode is read as Short
    // by textbuf_push_size.
    EXPECT_EQ(fmt(9, c.v, c.d, c.plus), c.full) << "other modes are Full";
  }
}

TEST(NumberFormat, RoomRules) {
  // Whole numbers in Short want five free bytes after the sign.
  EXPECT_EQ(fmt(0, 7, 0, false, 4), "");
  EXPECT_EQ(fmt(0, 7, 0, false, 5), "7");
  EXPECT_EQ(fmt(0, -7, 0, false, 5), "");
  EXPECT_EQ(fmt(0, -7, 0, false, 6), "-7");
  // The suffix needs its own byte, else nothing at all.
  EXPECT_EQ(fmt(1, 12345, 0, false, 5), "");
  EXPECT_EQ(fmt(1, 12345, 0, false, 6), "12.35k");
  // The text "+<0.0001" takes eight bytes, so seven give nothing.
  EXPECT_EQ(fmt(0, 9000, 8, true, 7), "");
  EXPECT_EQ(fmt(2, 5, 0, true, 0), "");
  char buf[8];
  // Unlike the size formatter, which prints 100 with two decimals as "1", this writer keeps
  // trailing zeros.
  EXPECT_EQ(scene_write_digits(150, 2, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "1.50");
  EXPECT_EQ(scene_write_digits(150, 2, buf, 3), 0u);
  EXPECT_EQ(scene_write_digits(5, 3, buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "0.005");
}

TEST(TextBuf, AppendsTruncateAndModeIsProcessWide) {
  TextBuf b;
  // Two of the 96 bytes are left, so the number is cut to its first two digits.
  b.len = 94;
  textbuf_push_u32(b, 12345);
  EXPECT_EQ(b.len, 96);
  EXPECT_EQ(b.bytes[94], '1');
  EXPECT_EQ(b.bytes[95], '2');

  TextBuf p;
  textbuf_push_progress(p, 12, 50, false);
  textbuf_push_str(p, " (");
  textbuf_push_u32(p, 38);
  textbuf_push_str(p, " to go)");
  EXPECT_EQ(textbuf_as_str(p), "ticks 12 / 50 (38 to go)");
  TextBuf l1;
  textbuf_push_progress(l1, 0, 4000000000u, true);
  EXPECT_EQ(textbuf_as_str(l1), "L1 0 / 4000000000");

  struct ModeCase {
    const char* setting;
    const char* text;
  };
  for (ModeCase m : {ModeCase{"normal", "12.35k"}, {"full", "12345"}, {"short", "12.3k"}, {"bogus", "12.3k"}}) {
    set_number_detail_mode(number_detail_from_setting(m.setting));
    TextBuf t;
    textbuf_push_size(t, 12345, 0, false);
    EXPECT_EQ(textbuf_as_str(t), m.text) << m.setting;
  }
  set_number_detail_mode(7);  // an unknown stored value reads as Short
  TextBuf t;
  // Four bytes are left. A size is appended whole or not at all, since a cut number would read as
  // a different value.
  t.len = 92;
  EXPECT_EQ(textbuf_push_size(t, 12345, 0, false), 0u);  // "12.3k" needs 5
  EXPECT_EQ(t.len, 92);
  set_number_detail_mode(0);

  TextBuf bad;
  // The last character lacks its third byte, and the whole text then reads as empty, not as "ab".
  textbuf_push_str(bad, "ab\xE2\x82");
  EXPECT_EQ(textbuf_as_str(bad), "");
  TextBuf good;
  textbuf_push_str(good, "\xE2\x82\xAC 5");
  EXPECT_EQ(textbuf_as_str(good), "\xE2\x82\xAC 5");
}

}  // namespace
}  // namespace qx::scene
