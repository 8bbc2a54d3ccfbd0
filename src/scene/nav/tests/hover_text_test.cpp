/*
 * Checks exact chart style lookup by name, where 255 means no match, and the texts for prices and
 * sizes. A price is an integer product written with a fixed number of decimals. Size texts also
 * depend on a shared detail mode, which the test switches and then puts back.
 */
#include "scene/nav/hover_text.hpp"

#include <gtest/gtest.h>

#include "scene/format.hpp"

namespace qx::scene {
namespace {

TEST(ChartStyleNames, ExactNamesOnly) {
  EXPECT_EQ(chart_style_kind_from_name("candles"), 0);
  EXPECT_EQ(chart_style_kind_from_name("line"), 8);
  EXPECT_EQ(chart_style_kind_from_name("line_break"), 19);
  EXPECT_EQ(chart_style_kind_from_name("price_bubbles"), 22);
  EXPECT_EQ(chart_style_kind_from_name("Candles"), 255);
  EXPECT_EQ(chart_style_kind_from_name("candles "), 255);
  EXPECT_EQ(chart_style_kind_from_name(""), 255);
}

TEST(HoverTexts, PricesAndSizes) {
  // 5 * -1234 is -6170, and two decimals make it -61.70.
  EXPECT_EQ(price_text_owned(5, 2, -1234), "-61.70");
  EXPECT_EQ(price_text_owned(25, 2, 401), "100.25");
  EXPECT_EQ(price_text_owned(1, 0, 0), "0");
  EXPECT_EQ(price_text_owned(1, 0, INT64_MIN), "-9223372036854775808");
  // INT64_MAX / 2 + 1 is 2^62, so doubling it gives 2^63, one past the largest positive value, and
  // the text is empty.
  EXPECT_EQ(price_text_owned(2, 0, INT64_MAX / 2 + 1), "");
  EXPECT_EQ(price_text_owned(UINT64_MAX, 0, 1), "");

  core::Instrument inst;
  inst.qty_exp = 0;
  EXPECT_EQ(size_text_or_na(inst, kSizeAbsent, false), "n/a");
  const NumberDetail saved = number_detail_mode();
  set_number_detail_mode(kDetailShort);
  EXPECT_EQ(size_text_or_na(inst, 12345, true), "+12.3k");
  // A mode that is neither Normal nor Full writes the short form.
  set_number_detail_mode(7);
  EXPECT_EQ(size_text_or_na(inst, 12345, true), "+12.3k");
  set_number_detail_mode(kDetailFull);
  EXPECT_EQ(size_text_or_na(inst, 12345, true), "+12345");
  set_number_detail_mode(saved);
}

}  // namespace
}  // namespace qx::scene
