#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/flow/tape.hpp"
#include "scene/flow/tests/flow_fixture.hpp"
#include "scene/flow/tick_trace_write.hpp"

namespace qx::scene {
namespace {

using test::TapeFixture;

TEST(TapeGolden, RowsBadgesAndHeader) {
  TapeFixture f(420, 300);
  f.frame();
  test::expect_golden("tape_default.txt", scene_dump(f.scene));
  EXPECT_FALSE(scene_has_nan(f.scene));
}

TEST(TapeScene, WaitingText) {
  TapeFixture f;
  f.view.ready = false;
  f.frame();
  ASSERT_EQ(f.scene.texts.size(), 1u);
  EXPECT_EQ(f.text(0), "Waiting for trades...");
}

TEST(TapeScene, ColumnsDropVenueThenSide) {
  // Prices 8 characters wide (10125.25) and sizes 6: minimum widths 95, 66, 52, 45, 74.
  struct Case {
    float width;
    std::array<bool, 5> shown;
  };
  for (const Case& c : {Case{340, {true, true, true, true, true}}, Case{300, {true, true, true, true, false}},
                        Case{250, {true, true, true, false, false}}, Case{150, {true, true, true, false, false}}}) {
    TapeFixture f(c.width, 300);
    f.frame();
    EXPECT_EQ(f.panel.cache.shown, c.shown) << c.width;
    if (c.width == 150) {
      EXPECT_EQ(f.panel.cache.col_w[0], std::round(150.0 * 95 / 213)) << "time shrinks in proportion";
    }
  }
}

TEST(TapeScene, CellTexts) {
  TapeFixture f(600, 300);
  f.frame();
  // Row 0: a Kraken feed labelled ETH; row 1: an unlisted instrument on Schwab; row 2 estimated side.
  EXPECT_EQ(f.text(f.cell(0, 4)), "KRK ETH");
  EXPECT_EQ(f.text(f.cell(1, 4)), "schwab");
  EXPECT_EQ(f.text(f.cell(2, 3)), "Sell~");
  EXPECT_EQ(f.text(f.cell(0, 0)), "10:30:05.250");  // 14:30:05.250 UTC in New York summer time
  EXPECT_EQ(f.text(f.cell(1, 0)), "10:30:06.000") << "the receive time stands in for a missing exchange time";
  EXPECT_EQ(f.text(f.cell(0, 1)), "10125.25");
  EXPECT_EQ(f.text(f.panel.cache.speed_text), "Speed 12 trades/s");
  EXPECT_EQ(f.text(f.panel.cache.status_text), "closed gaps ");
  EXPECT_GT(f.scene.quads[f.panel.cache.warn_quad].rect[2], 0);
  // Every code without a badge of its own, the futures variant and the broker included, reads "?".
  const std::pair<uint8_t, std::string_view> badges[] = {
      {1, "SIM"},  {2, "BUS"},  {3, "CB"},   {4, "REC"}, {5, "PAP"}, {10, "KRK"}, {11, "HYP"},
      {22, "BIN"}, {32, "DBN"}, {33, "IMP"}, {0, "?"},   {23, "?"},  {30, "?"},   {99, "?"}};
  for (const auto& [code, badge] : badges) EXPECT_EQ(venue_badge(code), badge) << int(code);
}

// The price column is as wide as the widest price of the view: a wide price in a row
// far below the panel's last visible row widens it too, so the columns keep their
// widths as that row comes up.
TEST(TapeScene, ContentWidthsFollowEveryRowOfTheView) {
  TapeFixture f(600, 300);
  f.frame();
  const auto widths = f.panel.cache.col_w;
  auto old = f.rows.back();
  old.price = 4'000'000'000'000;  // "1000000000000.00"
  f.rows.resize(200, f.rows.back());
  f.rows.push_back(old);
  f.frame();
  EXPECT_GT(f.panel.cache.col_w[1], widths[1]);
  EXPECT_EQ(f.text(f.cell(0, 1)), "10125.25");
  const auto wide = f.panel.cache.col_w;
  f.rows.insert(f.rows.begin(), old);  // now the newest: shown, in the column it already had
  f.frame();
  EXPECT_EQ(f.text(f.cell(0, 1)), "1000000000000.00");
  EXPECT_EQ(f.panel.cache.col_w, wide);
}

// A cell text longer than its 20-byte slot shows the ellipsis: cut, a price would
// read as another number. On a narrow panel the speed text gives way to the status
// words (the bar still shows the speed), so a closed stream still says so.
TEST(TapeScene, LongCellsAndTheStatusOnANarrowPanel) {
  TapeFixture f(700, 300);
  f.rows[0].price = -368'934'881'474'191'031;  // x 25 = -9223372036854775775: 21 bytes
  f.rows[1].price = 368'934'881'474'191'031;   // 20 bytes: fits its slot
  f.frame();
  EXPECT_EQ(f.text(f.cell(0, 1)), "\u2026");
  EXPECT_EQ(f.text(f.cell(1, 1)), "92233720368547757.75");
  EXPECT_EQ(f.text(f.panel.cache.status_text), "closed gaps ");

  struct Case {
    uint16_t status;
    std::string_view words, speed;
    bool square;
  };
  for (const Case& c : {Case{kTapeClosed | kTapeGaps, "closed gaps ", "", true},
                        Case{kTapeClosed, "closed ", "", false}, Case{0, "", "Speed 12 trades/s", false}}) {
    TapeFixture narrow(150, 300);
    narrow.view.status = c.status;
    narrow.frame();
    EXPECT_EQ(narrow.text(narrow.panel.cache.status_text), c.words) << c.status;
    EXPECT_EQ(narrow.text(narrow.panel.cache.speed_text), c.speed) << c.status;
    EXPECT_EQ(narrow.scene.quads[narrow.panel.cache.warn_quad].rect[2] > 0, c.square) << c.status;
    EXPECT_GT(narrow.scene.quads[narrow.panel.cache.bar_quad].rect[2], 0) << c.status;
  }
  // The stream reopening brings the speed text back.
  TapeFixture narrow(150, 300);
  narrow.frame();
  narrow.view.status = 0;
  narrow.frame();
  EXPECT_EQ(narrow.text(narrow.panel.cache.speed_text), "Speed 12 trades/s");
  EXPECT_EQ(narrow.text(narrow.panel.cache.status_text), "");
}

TEST(TapeScene, SteadyTapeWritesNothingAndShrinkingClears) {
  TapeFixture f(420, 300);
  f.frame();
  test::clear_dirty(f.scene);
  f.frame();
  EXPECT_EQ(scene_dirty_count(f.scene), 0u);
  f.rows.resize(1);
  f.frame();
  EXPECT_EQ(f.text(f.cell(1, 1)), "");
  EXPECT_EQ(f.text(f.cell(0, 1)), "10125.25");
}

TEST(TapeScene, SpeedBarFractions) {
  TapeFixture f(420, 300);
  f.frame();
  const auto bar = [&](double rate, double ref) {
    f.view.trades_per_sec = rate;
    f.view.ref_trades_per_sec = ref;
    f.frame();
    return f.scene.quads[f.panel.cache.bar_quad].rect[2];
  };
  const float full = 420 - f.panel.cache.bar_x - f.panel.cache.pad;
  EXPECT_FLOAT_EQ(bar(10, 10), full / 2);
  EXPECT_FLOAT_EQ(bar(30, 10), full);
  EXPECT_FLOAT_EQ(bar(3, 0), full);
  EXPECT_EQ(bar(0, 10), 0);
  bar(0.4, 10);
  EXPECT_EQ(f.text(f.panel.cache.speed_text), "Speed 0 trades/s");
}

TEST(TapeScene, ExtremesStayFinite) {
  TapeFixture f(420, 300);
  f.rows[0].price = std::numeric_limits<int64_t>::max();
  f.rows[1].qty = std::numeric_limits<int64_t>::min();
  f.rows[2].ts_exch = std::numeric_limits<int64_t>::min();
  f.view.trades_per_sec = std::numeric_limits<double>::quiet_NaN();
  f.style.row_px = std::numeric_limits<float>::quiet_NaN();
  set_number_detail_mode(kDetailFull);
  f.frame();
  set_number_detail_mode(kDetailShort);
  EXPECT_FALSE(scene_has_nan(f.scene));
  for (size_t i = 0; i < f.scene.texts.size(); ++i) EXPECT_LE(f.scene.texts[i].text_len, f.scene.text_caps[i]);
}

TEST(TickTraceJson, WriteThenReadGivesTheSameRecord) {
  TickTraceSettings s;
  s.on = true;
  s.dot_size = 7.5f;
  s.trace_ticks = 1234;
  s.in_bars_opacity = 0.35f;
  s.timer = TimerMode::Remaining;
  const core::JsonValue plain = write_tick_trace_settings(s);
  const auto back = read_tick_trace_settings(plain, TickTraceSettings{});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // Colours always travel with their alpha (eight digits).
  s.color_line = 0xFF0088FFu;
  const core::JsonValue v = write_tick_trace_settings(s);
  EXPECT_EQ(core::json_to_string(v).rfind("{\"on\":true,\"dot_size\":7.5,\"line_width\":1", 0), 0u)
      << core::json_to_string(v);
  EXPECT_EQ(core::json_object_get(v, "color_line")->s, "#FF8800FF");
  EXPECT_EQ(core::json_object_get(v, "color_dots")->s, "");
  EXPECT_EQ(core::json_object_get(v, "in_bars_opacity")->f, static_cast<double>(0.35f));
  // Every colour form the writer gives reads back, through the text form as well.
  s.color_dots = 0x00000000u;
  s.color_head = 0x80FF8800u;
  s.color_guide = 0xFFFFFFFFu;
  const auto text = core::json_to_string(write_tick_trace_settings(s));
  const auto parsed = core::json_parse(text);
  ASSERT_TRUE(parsed) << text;
  const auto again = read_tick_trace_settings(*parsed, TickTraceSettings{});
  ASSERT_TRUE(again) << again.error() << " in " << text;
  EXPECT_EQ(*again, s) << text;
}

}  // namespace
}  // namespace qx::scene
