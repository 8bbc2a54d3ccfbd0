#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>

#include "scene/flow/footprint.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/flow/tests/flow_fixture.hpp"

namespace qx::scene {
namespace {

using test::FpFixture;

TEST(FootprintGolden, Modes) {
  struct Case {
    const char* file;
    FpContent content;
    FpColoring coloring;
    FpVisual visual;
    uint8_t box_size;
    bool summary;
  };
  for (const Case& c :
       {Case{"fp_bidask_bars.txt", FpContent::BidAsk, FpColoring::Bars, FpVisual::FullRow, 1, false},
        Case{"fp_delta_boxes.txt", FpContent::Delta, FpColoring::Delta, FpVisual::FullRow, 0, true},
        Case{"fp_volume_profile.txt", FpContent::Volume, FpColoring::None, FpVisual::VolumeProfile, 1, false}}) {
    FpFixture f(6, 640, 420);
    f.st.settings.content = c.content;
    f.st.settings.coloring = c.coloring;
    f.st.settings.visualization = c.visual;
    f.st.settings.box_size = c.box_size;
    f.st.settings.show_summary = c.summary;
    f.st.settings.developing = c.summary;
    f.st.bubbles = {{f.t0 + 90'000'000'000, 40'501'000, 30, 30, 0}, {f.t0 + 200'000'000'000, 40'499'500, 10, 0, 10}};
    f.st.largest_bubble = 30;
    f.frame();
    test::expect_golden(c.file, scene_dump(f.scene));
    EXPECT_FALSE(scene_has_nan(f.scene)) << c.file;
  }
}

TEST(FootprintScene, WaitingText) {
  FpFixture f;
  f.cols.clear();
  f.frame();
  ASSERT_EQ(f.scene.texts.size(), 1u);
  EXPECT_EQ(f.text(0), "Waiting for the first trades...");
  EXPECT_EQ(f.scene.quads.size(), 1u);
}

TEST(FootprintScene, TitleMarksShortHistories) {
  for (const int bars : {7, 8}) {
    FpFixture f(bars);
    f.frame();
    const std::string title = f.text(f.st.layout.title_text);
    EXPECT_EQ(title.find(" (latest trades only)") != std::string::npos, bars == 7) << title;
    EXPECT_EQ(title.rfind("ESZ6 - Footprint  rows: ", 0), 0u) << title;
  }
}

// The whole list is walked until 1024 bubbles are drawn: bubbles older than the first
// visible bar are skipped without taking a place, so the newest still show.
TEST(FootprintScene, SkippedBubblesLeaveRoomForTheNewest) {
  FpFixture f(6, 640, 420);
  for (int i = 0; i < 200; ++i) f.st.bubbles.push_back({f.t0 - 1'000'000'000, 40'501'000, 5, 5, 0});
  for (int i = 0; i < 900; ++i) f.st.bubbles.push_back({f.t0 + 330'000'000'000, 40'501'000, 5, 5, 0});
  f.st.largest_bubble = 5;
  f.frame();
  EXPECT_EQ(f.st.bubbles_drawn, 900u);
  for (int i = 0; i < 300; ++i) f.st.bubbles.push_back({f.t0 + 330'000'000'000, 40'501'000, 5, 5, 0});
  f.frame();
  EXPECT_EQ(f.st.bubbles_drawn, 1024u);
}

TEST(FootprintScene, SecondIdenticalFrameLeavesNothingDirty) {
  FpFixture f;
  f.st.bubbles = {{f.t0 + 90'000'000'000, 40'501'000, 30, 30, 0}};
  f.frame();
  test::clear_dirty(f.scene);
  f.frame();
  EXPECT_EQ(scene_dirty_count(f.scene), 0u);
  // Forcing a data rebuild with the same data still writes nothing.
  f.view.header = 2;
  f.frame();
  EXPECT_EQ(scene_dirty_count(f.scene), 0u);
}

// The same data and view: the button alone moving over the axis repaints its labels.
TEST(FootprintScene, APriceLabelUnderTheHostsButtonIsLeftOut) {
  FpFixture f;
  f.frame();
  test::expect_axis_label_left_out_under_cover(f.scene, f.st.layout.price_texts, 32, [&] { f.frame(); });
}

TEST(FootprintScene, PocSwitchAndRowSizeRepaintAPausedChart) {
  FpFixture f;
  f.frame();
  const auto outlined = [&] {
    for (const auto& sl : f.st.slots)
      for (uint32_t l = 0; l < 4; ++l)
        if (f.scene.lines[sl.poc_lines + l].width > 0) return true;
    return false;
  };
  ASSERT_TRUE(outlined());
  f.st.settings.show_poc = false;  // same view, same header: only the setting changed
  f.frame();
  EXPECT_FALSE(outlined());
  const uint32_t before = f.st.row_ticks;
  f.st.settings.row_size = 5;
  f.frame();
  EXPECT_GE(f.st.row_ticks, 5u);
  EXPECT_NE(f.st.row_ticks, before);
}

TEST(FootprintScene, RowsStayReadableAndAtMost46) {
  FpFixture f(12, 900, 300);
  for (FootprintColumn& c : f.cols) c.high = c.low + 400;  // tall bars
  f.st.settings.row_size = 1;
  f.frame();
  const double row_px = f.st.px_per_tick * f.st.row_ticks;
  EXPECT_GE(row_px, 14 * 0.8);
  for (const FootprintColumn& c : f.cols) EXPECT_LE((c.high - c.low + 1 + f.st.row_ticks - 1) / f.st.row_ticks, 46);
}

TEST(FootprintScene, SpineOnlyHysteresis) {
  FpFixture f(12, 900, 420);
  const auto mode_at = [&](double px) {
    f.st.axis.spacing = px / 0.94;
    f.st.nav.enabled = false;
    f.st.nav.recorded = false;
    f.frame();
    return f.st.cell_mode;
  };
  EXPECT_NE(mode_at(30), 3);
  EXPECT_EQ(mode_at(25), 3);
  EXPECT_EQ(mode_at(29.8), 3);
  EXPECT_NE(mode_at(29.95), 3);
}

TEST(FootprintScene, AcceptancePaneBarsSitUnderTheirColumns) {
  FpFixture f;
  f.st.acceptance_on = true;
  f.frame();
  const FootprintLayout& L = f.st.layout;
  ASSERT_GT(L.acceptance_h, 0);
  EXPECT_EQ(f.text(L.acceptance_label), "Acceptance");
  const float top = L.acceptance_top, bottom = L.acceptance_top + L.acceptance_h;
  size_t bars = 0;
  for (uint32_t i = 0; i < kAcceptanceMaxBars; ++i) {
    const Quad& q = f.scene.quads[L.acceptance.quads + i];
    if (q.rect[2] <= 0 || q.rect[3] <= 0) continue;
    ++bars;
    EXPECT_GE(q.rect[1], top);
    EXPECT_LE(q.rect[1] + q.rect[3], bottom);
    // The bar's centre falls inside one drawn column.
    const float cx = q.rect[0] + q.rect[2] / 2;
    const float k = (cx - f.st.columns_x0) / f.st.column_px;
    EXPECT_GE(k, 0) << cx;
    EXPECT_LT(k, static_cast<float>(f.st.bar_indices.size())) << cx;
  }
  EXPECT_GT(bars, 0u);
  EXPECT_EQ(f.st.acceptance.hover.size(), f.st.bar_indices.size());
  EXPECT_FALSE(scene_has_nan(f.scene));
  // New settings over the same data, once the chart has settled: the pane is drawn
  // again in the new colours.
  f.frame();
  test::clear_dirty(f.scene);
  f.frame();
  ASSERT_EQ(scene_dirty_count(f.scene), 0u) << "a settled frame draws nothing";
  f.st.acceptance.settings.up_color = 0xFF302010u;
  f.st.acceptance.settings.down_color = 0xFF605040u;
  f.frame();
  size_t recoloured = 0;
  for (uint32_t i = 0; i < kAcceptanceMaxBars; ++i) {
    const Quad& q = f.scene.quads[L.acceptance.quads + i];
    if (q.rect[2] <= 0 || q.rect[3] <= 0) continue;
    EXPECT_TRUE((q.color & 0xFFFFFFu) == 0x302010u || (q.color & 0xFFFFFFu) == 0x605040u) << std::hex << q.color;
    ++recoloured;
  }
  EXPECT_EQ(recoloured, bars);
}

TEST(FootprintScene, ProfileStripMovesTheAxisAndDrawsTheBook) {
  FpFixture f;
  f.frame();
  const float plain_axis = f.st.layout.axis_x, plain_w = f.st.layout.content_w;
  f.show_book();
  f.st.book.rows = {BookRow{40'501, 0, 7, 0, 0}, BookRow{40'500, 9, 0, 0, 0}};
  f.frame();
  const FootprintLayout& L = f.st.layout;
  ASSERT_TRUE(L.book.shown);
  EXPECT_FLOAT_EQ(L.book.book_w, 200);
  EXPECT_FLOAT_EQ(L.axis_x, plain_axis - 200);
  EXPECT_FLOAT_EQ(L.content_w, plain_w - 200);
  EXPECT_GT(f.scene.quads[L.book_slots.background].rect[2], 0);
  EXPECT_EQ(f.text(L.book_slots.header_texts), std::string(dom_column_title(core::kDomBidSize)));
  bool sizes = false;
  for (uint32_t i = 0; i < 8 * kBookMaxRows; ++i) sizes |= f.text(L.book_slots.row_texts + i) == "9";
  EXPECT_TRUE(sizes);
  // An unchanged frame still refreshes the strip (its rows come from the live book).
  test::clear_dirty(f.scene);
  f.st.book.rows[1].bid_size = 12;
  f.frame();
  EXPECT_GT(scene_dirty_count(f.scene), 0u);
}

// In full detail a size of thirteen digits shows whole in the strip beside the
// footprint, not cut to its first twelve (which would read as another number); the
// strip lies under the trade bubbles.
TEST(FootprintScene, TheBookStripShowsLongSizesWholeUnderTheBubbles) {
  const NumberDetail saved = number_detail_mode();
  set_number_detail_mode(kDetailFull);
  FpFixture f;
  f.show_book();
  f.st.book.rows = {BookRow{40'501, 0, 7, 0, 0}, BookRow{40'500, 1'234'567'890'123, 0, 0, 0}};
  f.frame();
  set_number_detail_mode(saved);
  const FootprintLayout& L = f.st.layout;
  ASSERT_TRUE(L.book.shown);
  bool whole = false;
  for (uint32_t i = 0; i < 8 * kBookMaxRows; ++i) whole |= f.text(L.book_slots.row_texts + i) == "1234567890123";
  EXPECT_TRUE(whole);
  EXPECT_LT(L.book_slots.background, L.bubble_quads);
  EXPECT_LT(L.book_slots.row_quads, L.bubble_quads);
  EXPECT_LT(L.book_slots.background, f.st.slots.front().backdrop);
}

TEST(FootprintScene, ProfileStripBlockLayerFollowsItsFlag) {
  // The key's 16-byte strip block: a block packed before the flag existed (last byte 0) reads as no blocks.
  ChartBookSettings b;
  b.width = 180;
  b.kinds = {core::kDomBidSize, core::kDomPrice};
  b.count = 2;
  b.shown = 1;
  uint8_t packed[16];
  chart_book_settings_pack(b, packed);
  EXPECT_EQ(packed[15], 0);
  EXPECT_EQ(chart_book_settings_unpack(packed).blocks, 0);
  b.blocks = 1;
  chart_book_settings_pack(b, packed);
  const ChartBookSettings back = chart_book_settings_unpack(packed);
  EXPECT_EQ(back.blocks, 1);
  EXPECT_EQ(back.width, 180);
  EXPECT_EQ(back.kinds, b.kinds);
  EXPECT_EQ(back.count, 2);

  for (const uint8_t blocks : {0, 1}) {
    FpFixture f;
    f.st.book_settings = b;
    f.st.book_settings.blocks = blocks;
    f.st.book.enabled = 1;
    f.st.book.block_settings.style = 1;
    f.st.book.rows = {BookRow{40'501, 0, 7, 0, 0}, BookRow{40'500, 9, 0, 0, 0}};
    f.frame();
    const uint32_t first = f.st.layout.book_slots.block_quads;
    EXPECT_EQ(first != 0, blocks == 1);
    size_t drawn = 0;
    if (first != 0) {
      ASSERT_LE(first + kBookBlockQuads, f.scene.quads.size());
      for (uint32_t i = 0; i < kBookBlockQuads; ++i) drawn += f.scene.quads[first + i].rect[2] > 0;
    }
    // With the layer the sizes show as blocks; without it the strip falls back to numbers.
    EXPECT_EQ(drawn > 0, blocks == 1);
    bool number = false;
    for (uint32_t i = 0; i < 8 * kBookMaxRows; ++i) number |= f.text(f.st.layout.book_slots.row_texts + i) == "9";
    EXPECT_EQ(number, blocks == 0 || f.st.book.block_settings.show_numbers);
    // Switching the flag lays the scene out anew.
    const uint64_t gen = f.scene.version;
    f.st.book_settings.blocks = blocks ^ 1;
    f.frame();
    EXPECT_NE(f.scene.version, gen);
    EXPECT_EQ(f.st.layout.book_slots.block_quads != 0, blocks == 0);
  }
}

// The blocks beside the footprint run on the frame clock: a block that joins the queue
// carries the frame's time (the age on its hover card), and a trade's flash fades out.
TEST(FootprintScene, TheBookBlocksRunOnTheFrameClock) {
  FpFixture f;
  f.show_book(1);
  f.st.book.block_settings.style = 1;
  f.st.book.block_settings.mode = 1;
  f.st.book.block_settings.flash = true;
  f.st.book.rows = {BookRow{40'501, 0, 7, 0, 0}, BookRow{40'500, 9, 0, 0, 0}};
  constexpr int64_t kSecond = 1'000'000'000;
  f.frame_at(f.t0);
  f.st.book.rows[1].bid_size = 12;
  f.frame_at(f.t0 + kSecond);
  ASSERT_EQ(f.st.book.block_book.levels.size(), 2u);
  const BlockSide& bid = f.st.book.block_book.levels[1].bid;
  ASSERT_EQ(bid.count, 2);
  EXPECT_EQ(bid.blocks[1].created, f.t0 + kSecond) << "the three that joined the back";
  // Four trade at the bid and leave the queue: they flash, and the flash is gone a second later.
  f.st.book.rows[1].sold = 4;
  f.st.book.rows[1].bid_size = 8;
  f.frame_at(f.t0 + 2 * kSecond);
  EXPECT_EQ(f.st.book.animating, 1);
  f.frame_at(f.t0 + 3 * kSecond);
  EXPECT_EQ(f.st.book.animating, 0);
}

// A cell text is fitted at its whole width: one too wide for its column
// clears the cell, one that fits but is longer than a cell's 16 bytes shows
// the stand-in, and a short one shows itself.
TEST(FootprintCells, ALongTextIsFittedAtItsWholeWidth) {
  enum Shown { kNothing, kStandIn, kWhole };
  struct Case {
    float column_px;
    uint32_t trades;  // per cell; the text reads "<total>/<trades>t"
    Shown shown;
  };
  const Case cases[] = {
      {200, 4'000'000'000u, kStandIn},  // 17 bytes that fit: the stand-in
      {100, 4'000'000'000u, kNothing},  // 17 bytes too wide: cleared, no stand-in
      {100, 12, kWhole},                // short and fits: itself
  };
  for (const Case& c : cases) {
    FpFixture f(4, 900, 420);
    for (FootprintViewCell& cell : f.cells) {
      cell.sold = 600'000;
      cell.bought = 634'567;
      cell.trade_count = c.trades;
    }
    f.st.settings.content = FpContent::VolumeTrades;
    f.st.settings.coloring = FpColoring::None;
    f.st.axis.spacing = c.column_px / 0.94;
    f.st.nav.enabled = false;
    f.st.nav.recorded = false;
    f.frame();
    ASSERT_LT(f.st.cell_mode, 2) << c.column_px;
    size_t drawn = 0;
    for (size_t i = 0; i < f.cols.size(); ++i) {
      const FootprintColumnSlots& sl = f.st.slots[i];
      for (uint32_t r = 0; r < 48; ++r) {
        const std::string t = f.text(sl.text_a + r);
        if (t.empty()) continue;
        ++drawn;
        if (c.shown == kStandIn) {
          EXPECT_EQ(t, "\xE2\x80\xA6") << c.column_px;
        } else {
          EXPECT_EQ(c.shown, kWhole) << c.column_px << " " << t;
          EXPECT_LE(t.size(), 16u) << t;
          EXPECT_EQ(t.back(), 't') << t;
          EXPECT_NE(t.find("M/"), std::string::npos) << t;
        }
      }
    }
    EXPECT_EQ(drawn > 0, c.shown != kNothing) << c.column_px << " " << c.trades;
  }
}

// Two numbers in a cell: the larger side is drawn at full strength and the smaller
// one dimmer; on a tie the bought number is the dimmer one.
TEST(FootprintCells, TheSmallerSideAndTheBoughtSideOfATieAreDimmer) {
  struct Case {
    int64_t sold, bought;
    bool bought_dimmer;
  };
  const Case cases[] = {{5, 5, true}, {9, 5, true}, {5, 9, false}};
  for (const Case& c : cases) {
    FpFixture f(4, 900, 420);
    for (FootprintViewCell& cell : f.cells) {
      cell.sold = c.sold;
      cell.bought = c.bought;
      cell.flags = 0;
    }
    f.st.settings.content = FpContent::BidAsk;
    f.st.settings.coloring = FpColoring::Delta;
    f.st.axis.spacing = 200 / 0.94;
    f.st.nav.enabled = false;
    f.st.nav.recorded = false;
    f.frame();
    ASSERT_EQ(f.st.cell_mode, 0) << c.sold << "/" << c.bought;
    size_t pairs = 0;
    for (size_t i = 0; i < f.cols.size(); ++i) {
      const FootprintColumnSlots& sl = f.st.slots[i];
      for (uint32_t r = 0; r < 48; ++r) {
        if (f.text(sl.text_a + r).empty() || f.text(sl.text_b + r).empty()) continue;
        ++pairs;
        const uint32_t sold_alpha = f.scene.texts[sl.text_a + r].color >> 24;
        const uint32_t bought_alpha = f.scene.texts[sl.text_b + r].color >> 24;
        if (c.bought_dimmer)
          EXPECT_LT(bought_alpha, sold_alpha) << c.sold << "/" << c.bought << " row " << r;
        else
          EXPECT_LT(sold_alpha, bought_alpha) << c.sold << "/" << c.bought << " row " << r;
      }
    }
    EXPECT_GT(pairs, 0u) << c.sold << "/" << c.bought;
  }
}

TEST(FootprintFormat, MedianSizes) {
  struct Case {
    double m;
    const char* suffix;
    uint8_t decimals;
  };
  for (const Case& c :
       {Case{0.5, "", 3}, Case{5, "", 2}, Case{50, "", 1}, Case{500, "", 0}, Case{5000, "", 0}, Case{0.0000001, "", 6},
        Case{10'000, "k", 1}, Case{100'000, "k", 0}, Case{1'000'000, "M", 2}, Case{10'000'000, "M", 1}}) {
    const FootprintNumberFormat f = footprint_format_for_median(c.m);
    EXPECT_EQ(std::string(f.suffix, f.suffix[0] ? 1 : 0), c.suffix) << c.m;
    EXPECT_EQ(f.decimals, c.decimals) << c.m;
  }
  char b[32];
  FootprintNumberFormat k = footprint_format_for_median(20'000);
  EXPECT_EQ(std::string(b, footprint_fmt_size(k, -12'345, 0, b, sizeof b)), "-12.3k");
  EXPECT_EQ(std::string(b, footprint_fmt_size(k, 20, 0, b, sizeof b)), "\xC2\xB7");
  EXPECT_EQ(footprint_fmt_size(k, 0, 0, b, sizeof b), 0u);
}

TEST(FootprintScene, ExtremesStayFinite) {
  FpFixture f(3);
  const int64_t big = std::numeric_limits<int64_t>::max();
  f.cells[0].sold = big;
  f.cells[1].bought = big;
  f.cells[2].price = std::numeric_limits<int64_t>::min() / 2;
  f.cols[1].high = big / 2;
  f.cols[1].bar_volume = big;
  f.cols[2].first_cell = 1u << 30;  // a slice outside the arena draws no rows
  f.style.size_hot_x = std::numeric_limits<float>::quiet_NaN();
  f.st.settings.show_summary = true;
  f.st.settings.developing = true;
  set_number_detail_mode(kDetailFull);
  f.frame();
  set_number_detail_mode(kDetailShort);
  EXPECT_FALSE(scene_has_nan(f.scene));
  for (size_t i = 0; i < f.scene.texts.size(); ++i) EXPECT_LE(f.scene.texts[i].text_len, f.scene.text_caps[i]);
}

// Readable text and the faded fill against a plain WCAG model in Python.
TEST(FootprintColours, FadeFillMatchesPythonModel) {
  std::mt19937 rng(11);
  std::ostringstream in, got;
  for (int i = 0; i < 300; ++i) {
    const Rgba text = rng() | 0xFF000000u, bg = rng() | 0xFF000000u, fill = rng();
    in << text << ' ' << bg << ' ' << fill << '\n';
    got << scene_fade_fill_for_text(text, bg, fill) << ' ' << scene_readable_text_color(text, bg, fill) << '\n';
  }
  EXPECT_EQ(test::run_python("contrast_ref.py", in.str()), got.str());
}

}  // namespace
}  // namespace qx::scene
