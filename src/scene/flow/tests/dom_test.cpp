#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "scene/flow/dom.hpp"
#include "scene/flow/draw_util.hpp"
#include "scene/flow/keys.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/flow/tests/flow_fixture.hpp"

namespace qx::scene {
namespace {

using test::DomFixture;

TEST(DomGolden, ThreeWidthsAndThemes) {
  struct Case {
    const char* file;
    const char* theme;
    bool color_blind;
    float width;
  };
  for (const Case& c :
       {Case{"dom_midnight_300.txt", "midnight", false, 300}, Case{"dom_daylight_250.txt", "daylight", false, 250},
        Case{"dom_colorblind_150.txt", "midnight", true, 150}}) {
    DomFixture f(c.width);
    f.style = test::theme_style(c.theme, c.color_blind);
    f.frame();
    test::expect_golden(c.file, scene_dump(f.scene));
    EXPECT_FALSE(scene_has_nan(f.scene)) << c.file;
  }
}

TEST(DomGolden, WaitingShowsOnlyTheMessage) {
  DomFixture f;
  f.snap.ready = false;
  f.frame();
  PanelScene want;
  scene_clear(want, 300, 400);
  scene_set_quad(want, scene_alloc_quads(want, 1).first, Quad{{0, 0, 300, 400}, f.style.bg, 0, 0, 0});
  scene_set_text(want, scene_alloc_text_slots(want, 1, 32), 150, 200, f.style.text_dim, 12, 1, false,
                 "Waiting for data...");
  EXPECT_EQ(scene_dump(f.scene), scene_dump(want));
  EXPECT_EQ(dom_hit_test(f.st, 150, 200).kind, PanelHitKind::Nothing);
}

TEST(DomLadder, SecondIdenticalFrameLeavesNothingDirty) {
  for (const float w : {300.0f, 520.0f, 150.0f}) {
    DomFixture f(w);
    f.st.shown |= 1u << 16 | 1u << 9 | 1u << 10;
    f.st.queue_blocks = false;
    f.frame();
    test::clear_dirty(f.scene);
    const uint64_t version = f.scene.version;
    f.frame();
    EXPECT_EQ(scene_dirty_count(f.scene), 0u) << w;
    EXPECT_EQ(f.scene.version, version) << "a second frame must not lay the scene out again";
  }
}

TEST(DomQueueBlocks, OrderByOrderBookShowsEachOrder) {
  // Bid row 20 rests 8; its orders 1, 4, 0 and 3 are given in queue order.
  const auto widths = [](const std::vector<uint64_t>& orders, uint8_t book_mode, uint8_t mode) {
    DomFixture f;
    f.st.queue_blocks = true;
    f.st.blocks.style = 1;
    f.st.blocks.mode = mode;
    f.st.blocks.flash = false;
    f.snap.book_mode = book_mode;
    f.snap.order_sizes = orders;
    for (DomRow& r : f.rows) r.bid_queue_len = r.ask_queue_len = 0;
    f.rows[20].bid_size = 8;
    f.rows[20].bid_queue_start = 1;  // the first entry belongs to another row
    f.rows[20].bid_queue_len = static_cast<uint16_t>(orders.size() - 1);
    f.frame();
    const DomLayout& L = *f.st.layout;
    const uint32_t r = 20 - L.first_row;
    std::vector<float> out;
    for (uint32_t q = 0; q < 10; ++q) {
      const Quad& quad = f.scene.quads[L.queue_quad_base + 10 * (2 * r) + q];
      if (quad.rect[2] > 0) out.push_back(quad.rect[2]);
    }
    return out;
  };
  const std::vector<float> own = widths({9, 1, 4, 0, 3}, 2, 1);
  ASSERT_EQ(own.size(), 3u);  // the order of size 0 draws nothing
  EXPECT_LT(own[0], own[1]);  // 1, then 4, then 3
  EXPECT_GT(own[1], own[2]);
  // Orders that do not add up to the resting size, another book, or lots mode keep the tracked blocks.
  for (const auto& other : {widths({9, 1, 4, 0, 2}, 2, 1), widths({9, 1, 4, 0, 3}, 0, 1)}) EXPECT_NE(other, own);
  EXPECT_EQ(widths({9, 1, 4, 0, 2}, 2, 1), widths({9, 1, 4, 0, 3}, 0, 1));
  EXPECT_EQ(widths({9, 1, 4, 0, 3}, 2, 0), widths({9, 1, 4, 0, 3}, 0, 0));
}

TEST(DomLayout, ColumnsDropInOrderAndKeepTheCore) {
  DomFixture wide(2000);
  wide.st.shown = 0xFFFFF;
  wide.frame();
  EXPECT_EQ(wide.st.layout->col_count, 20u);
  EXPECT_TRUE(wide.st.layout->last_time_shown);
  float sum = 0;
  for (uint32_t i = 0; i < 20; ++i) sum += wide.st.layout->col_w[i];
  EXPECT_EQ(sum, 2000.0f) << "snapped widths add up to the panel width";

  DomFixture narrow(60);
  narrow.st.shown = 0xFFFFF;
  narrow.frame();
  const DomLayout& L = *narrow.st.layout;
  ASSERT_EQ(L.col_count, 3u);
  EXPECT_EQ(L.col_kind[0], 2);
  EXPECT_EQ(L.col_kind[1], 4);
  EXPECT_EQ(L.col_kind[2], 6);

  // Just too narrow for everything: the last-trade column first loses its time.
  DomFixture mid(2000);
  mid.st.shown = 0xFFFFF;
  mid.frame();
  const DomLayout& W = *mid.st.layout;
  float total_with_time = 0;
  DomMeasure m{1, W.key.price_chars, W.font_px * 0.6021f + 0.01f, W.font_px, W.pad};
  for (uint32_t k = 0; k < 20; ++k) total_with_time += dom_column_min_width(m, static_cast<uint8_t>(k), true);
  DomFixture cut(total_with_time - 1);
  cut.st.shown = 0xFFFFF;
  cut.frame();
  EXPECT_EQ(cut.st.layout->col_count, 20u);
  EXPECT_FALSE(cut.st.layout->last_time_shown);
}

TEST(DomLayout, VisibleWindowSitsInTheMiddle) {
  DomFixture f(300, 32 * 18, 100);  // room for 30 rows
  f.frame();
  EXPECT_EQ(f.st.layout->visible_rows, 30u);
  EXPECT_EQ(f.st.layout->first_row, 35u);
  DomFixture low(300, 50, 40);
  low.frame();
  EXPECT_EQ(low.st.layout->visible_rows, 0u);
  EXPECT_EQ(low.st.layout->footer_top, 18.0f);
}

TEST(DomLayout, CustomTitleDrawnWhenTheDefaultFits) {
  DomFixture f;
  const char title[] = "Bids at this level";
  std::copy_n(title, 16, f.st.titles[2].begin());
  f.frame();
  const DomLayout& L = *f.st.layout;
  for (uint32_t i = 0; i < L.col_count; ++i)
    if (L.col_kind[i] == 2) {
      EXPECT_EQ(f.text(L.header_text_base + i), "Bids at this lev");
    }
}

TEST(DomMaxima, HeldValuesFollowWithHeadroomAndShrinkBelowAThird) {
  EXPECT_EQ(dom_held_update(10, 100), 125);
  EXPECT_EQ(dom_held_update(125, 42), 125);
  EXPECT_EQ(dom_held_update(125, 41), 51);
  EXPECT_EQ(dom_held_update(0, 0), 1);
  EXPECT_EQ(dom_held_update(7, 0), 7);
  const int64_t big = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(dom_held_update(1, big), big);
  EXPECT_EQ(dom_held_update(big, big / 2), big) << "3c overflowing keeps the held value";
}

TEST(DomMaxima, OutsizedThreshold) {
  const std::vector<uint64_t> v{10, 10, 10, 40, 0};
  EXPECT_EQ(dom_outsized_threshold(v, 2.0f), 35u);
  const std::vector<uint64_t> two{0, 100, 900};
  EXPECT_FALSE(dom_outsized_threshold(two, 2.0f));
  EXPECT_FALSE(dom_outsized_threshold(v, 0.0f));
}

// Held maxima and outsized thresholds against a plain Python model over seeded random columns.
TEST(DomMaxima, MatchesPythonModel) {
  std::mt19937_64 rng(20);
  std::ostringstream in, want;
  std::vector<int64_t> held_got;
  for (int s = 0; s < 40; ++s) {
    int64_t h = 0;
    in << "H";
    for (int j = 0; j < 30; ++j) {
      const int64_t scale = int64_t{1} << (rng() % 40);
      const int64_t c = static_cast<int64_t>(rng() % static_cast<uint64_t>(scale)) - (j % 9 == 0 ? scale / 2 : 0);
      h = dom_held_update(h, c);
      in << ' ' << c;
      want << h << (j == 29 ? '\n' : ' ');
    }
    in << '\n';
    const float ks[] = {2.0f, 1.5f, 2.5f, 3.0f};
    const float k = ks[s % 4];
    std::vector<uint64_t> vals;
    in << "O " << k;
    for (int j = 0; j < 12; ++j) {
      const uint64_t v = rng() % 4 == 0 ? 0 : rng() % 1000;
      vals.push_back(v);
      in << ' ' << v;
    }
    in << '\n';
    const auto th = dom_outsized_threshold(vals, k);
    want << (th ? std::to_string(*th) : "none") << '\n';
  }
  EXPECT_EQ(test::run_python("dom_ref.py", in.str()), want.str());
}

TEST(DomFooter, Texts) {
  DomFixture f;
  f.snap.position_qty = 3;
  f.inst.tick_units = 1;
  f.snap.position_cost = static_cast<__int128>(10'125) * 3;
  f.frame();
  const uint32_t b = f.st.layout->footer_text_base;
  EXPECT_EQ(f.text(b), "You own 3 at 101.25");
  EXPECT_EQ(f.text(b + 3), "12 trades/s");

  f.snap.position_qty = -2;
  f.snap.position_cost = -static_cast<__int128>(10'125) * 2;
  f.snap.paused_until = f.now + 1;
  f.snap.status = kDomTradesMissed | kDomReplay | kDomClosed | kDomResyncing;
  f.snap.missed_trades = 12;
  f.st.width = 900;
  f.frame();
  const uint32_t b2 = f.st.layout->footer_text_base;
  EXPECT_EQ(f.text(b2), "You owe 2 at 101.25 (paused)");
  EXPECT_EQ(f.text(b2 + 1), "Book resyncing Missed trades: 12 Closed Replay");
}

// The status text stands from 30 % of the width (or two pads after the position text)
// and is written whenever it ends within the panel, also in its last pad.
TEST(DomFooter, StatusIsWrittenWhileItEndsWithinThePanel) {
  int in_last_pad = 0;
  for (int w = 100; w <= 420; ++w) {
    DomFixture f(static_cast<float>(w));
    f.snap.status = kDomReplay | kDomClosed;
    f.frame();
    const DomLayout& L = *f.st.layout;
    const float W = static_cast<float>(w), p = L.pad;
    const float e0 = p + scene_text_width("No position", L.font_px, false);
    const float x1 = std::max(std::round(W * 0.3f), e0 + 2 * p);
    const float end = x1 + scene_text_width("Closed Replay", L.font_px, false);
    const std::string got = f.text(L.footer_text_base + 1);
    EXPECT_EQ(got, end <= W ? "Closed Replay" : "") << "width " << w;
    if (end <= W && end > W - p) ++in_last_pad;
  }
  EXPECT_GT(in_last_pad, 0) << "no width put the status's end in the last pad";
}

// Lots are blocks at least 1.2 times as wide as the block band is tall (the band: the row
// less its inset above and below), however many fit in the cell.
TEST(DomQueueBlocks, LotsAreAtLeastALittleWiderThanTall) {
  DomFixture f(300, 400);
  f.st.queue_blocks = true;
  f.st.blocks.style = 1;
  f.st.blocks.mode = 0;
  f.st.blocks.flash = false;
  f.st.blocks.block_size = std::pow(10.0, -f.inst.qty_exp);  // one unit a block
  f.rows[20].bid_size = 3;
  f.frame();
  const DomLayout& L = *f.st.layout;
  const float inset = std::round(std::max(0.12f * L.row_h, L.ui_scale));
  const float band = std::max(L.row_h - 2 * inset, 2.0f);
  const uint32_t r = 20 - L.first_row;
  std::vector<float> widths;
  for (uint32_t q = 0; q < 10; ++q)
    if (const Quad& quad = f.scene.quads[L.queue_quad_base + 10 * (2 * r) + q]; quad.rect[2] > 0)
      widths.push_back(quad.rect[2]);
  ASSERT_EQ(widths.size(), 3u);
  for (const float w : widths) EXPECT_NEAR(w, 1.2f * band, 0.01f);
}

// The position line stays at the exact average price and runs as one line across the
// whole panel, also through the texts of the row it crosses; flat, it goes.
TEST(DomPositionLine, RunsWholeAcrossThePanelAtTheAveragePrice) {
  DomFixture f(760);
  f.inst.tick_units = 1;
  f.st.shown = 0xFFFFF & ~(1u << 16);
  const DomLayout* L = nullptr;
  const auto parts = [&] {
    std::vector<Line> out;
    if (const Line& l = f.scene.lines[L->position_line_slot]; l.width > 0) out.push_back(l);
    return out;
  };
  // Long and short, both at the price of row 12: the line runs through the row's middle,
  // where its price and sizes stand.
  for (const int64_t qty : {3, -4}) {
    f.snap.position_qty = qty;
    f.snap.position_cost = static_cast<__int128>(f.rows[12].price) * qty;
    f.frame();
    L = &*f.st.layout;
    const std::vector<Line> got = parts();
    ASSERT_EQ(got.size(), 1u) << qty;
    // One line slot is kept for it: the order-size ticks, when on, follow it directly.
    EXPECT_EQ(f.scene.lines.size(), L->position_line_slot + 1 + (L->key.order_ticks ? L->visible_rows * 16 : 0)) << qty;
    const float y = L->rows_top + (12.0f - static_cast<float>(L->first_row) + 0.5f) * L->row_h;
    EXPECT_EQ(got[0].p0[0], 0.0f);
    EXPECT_EQ(got[0].p1[0], f.st.width);
    EXPECT_NEAR(got[0].p0[1], y, 0.01f);
    EXPECT_EQ(got[0].p1[1], got[0].p0[1]);
    EXPECT_EQ(got[0].width, std::max(1.0f, L->ui_scale));
  }
  f.snap.position_qty = 0;
  f.frame();
  EXPECT_TRUE(parts().empty());
}

// "Today" rounds millionths half away from zero to cents, as Python's Decimal does.
TEST(DomFooter, TodayMatchesDecimalHalfUp) {
  std::mt19937_64 rng(7);
  std::ostringstream in;
  std::string got;
  DomFixture f(900);
  for (int i = 0; i < 60; ++i) {
    int64_t v = static_cast<int64_t>(rng() % 2'000'000'000) - 1'000'000'000;
    if (i % 3 == 0) v = (v / 10'000) * 10'000 + (i % 2 ? 5'000 : -5'000);
    if (i == 1) v = -4'000;
    f.snap.realised_pnl = v;
    f.frame();
    got += f.text(f.st.layout->footer_text_base + 2) + "\n";
    in << v << '\n';
  }
  EXPECT_EQ(test::run_python("today_ref.py", in.str()), got);
}

TEST(DomHit, HeaderEdgeCellsAndFooter) {
  DomFixture f(300, 32 * 18, 100);
  f.snap.top_price = 10'000;
  f.snap.ticks_per_row = 5;
  f.frame();
  const DomLayout& L = *f.st.layout;
  ASSERT_EQ(L.first_row, 35u);
  const float x = L.col_x[1] + 1;
  EXPECT_EQ(dom_hit_test(f.st, x, 5), (PanelHit{PanelHitKind::ColumnTitle, 0, 0, L.col_kind[1]}));
  EXPECT_EQ(dom_hit_test(f.st, L.col_x[1] + L.col_w[1] - 6, 5).kind, PanelHitKind::ColumnEdge);
  EXPECT_EQ(dom_hit_test(f.st, L.col_x[1] + L.col_w[1] - 6.1f, 5).kind, PanelHitKind::ColumnTitle);
  EXPECT_EQ(dom_hit_test(f.st, L.col_x[1], 5).column, L.col_kind[1]) << "a left edge belongs to its column";
  EXPECT_EQ(dom_hit_test(f.st, x, L.rows_top + 2 * L.row_h + 1),
            (PanelHit{PanelHitKind::Cell, 9'815, 37, L.col_kind[1]}));
  EXPECT_EQ(dom_hit_test(f.st, x, L.footer_top + 1).kind, PanelHitKind::Nothing);
  EXPECT_EQ(dom_hit_test(f.st, -1, 30).kind, PanelHitKind::Nothing);
  EXPECT_EQ(dom_hit_test(f.st, 1e9f, 30).kind, PanelHitKind::Nothing);
}

constexpr uint32_t kRecentColumns = 1u << 2 | 1u << 3 | 1u << 4 | 1u << 5 | 1u << 6 | 1u << 17 | 1u << 18 | 1u << 19;

TEST(DomRecent, RibbonSitsRightmostAndRecentColumnsFill) {
  DomFixture f(800);
  f.st.shown = kRecentColumns;
  f.trades.resize(3);
  f.snap.trade_total = 3;
  f.frame();  // the first frame only remembers the stream
  for (auto& t : f.trades) t.time = f.now;
  f.snap.trade_total = 6;
  f.snap.trades_gen = 2;
  f.frame();
  const DomLayout& L = *f.st.layout;
  ASSERT_TRUE(L.ribbon_col);
  const float step = L.col_w[*L.ribbon_col] / 8;
  for (uint32_t j = 0; j < 3; ++j) {
    const Quad& q = f.scene.quads[L.ribbon_quad_base + j];
    EXPECT_FLOAT_EQ(q.rect[0], L.col_x[*L.ribbon_col] + (7 - j) * step) << j;
  }
  int64_t sold = 0, bought = 0;
  for (const DomRecentCell& c : f.st.recent_cells) sold += c.sold, bought += c.bought;
  EXPECT_EQ(bought, 1 + 7);
  EXPECT_EQ(sold, 4);
  EXPECT_TRUE(f.st.anim_ribbon);
}

TEST(DomLadder, IdleFramesDrawWhatAFullRecomputeDraws) {
  // Two panels see the same frames; one is made to recompute everything every frame.
  DomFixture a(800), b(800);
  for (DomFixture* f : {&a, &b}) {
    f->st.shown = kRecentColumns;
    f->st.shown |= 1u << 16 | 1u << 0 | 1u << 8;  // icebergs, buy and sell orders
  }
  const auto step = [&](const char* what, auto&& change) {
    for (DomFixture* f : {&a, &b}) {
      change(*f);
      if (f == &b) f->st.idle_valid = false;
      f->frame();
    }
    EXPECT_EQ(scene_dump(a.scene), scene_dump(b.scene)) << what;
  };
  step("first", [](DomFixture&) {});
  step("trades arrive", [](DomFixture& f) {
    for (auto& t : f.trades) t.time = f.now;
    f.snap.trade_total = 8;
    f.snap.trades_gen = 2;
  });
  step("same frame", [](DomFixture&) {});
  step("clock moves", [](DomFixture& f) { f.now += 120'000'000; });
  step("a size changes in place", [](DomFixture& f) { f.rows[21].bid_size *= 40; });
  step("same frame again", [](DomFixture&) {});
  std::vector<DomWorkingOrder> orders{{5, 22, 1}};
  step("a working order", [&](DomFixture& f) { f.snap.orders = orders; });
  step("working order unchanged", [](DomFixture&) {});
  step("working order filled", [](DomFixture& f) { f.snap.orders = {}; });
  step("recent trades expire", [](DomFixture& f) { f.now += 3'600'000'000'000; });
  step("outsized off", [](DomFixture& f) { f.style.size_hot_x = 0; });
  // A resync that starts or ends over unchanged rows greys or restores every row's bars.
  step("book resyncing", [](DomFixture& f) { f.snap.status |= kDomResyncing; });
  step("book synced again", [](DomFixture& f) { f.snap.status &= ~kDomResyncing; });
  step("book missing", [](DomFixture& f) { f.snap.book_missing = 1; });
  step("book back", [](DomFixture& f) { f.snap.book_missing = 0; });
  EXPECT_TRUE(a.st.idle_valid);
}

// A trade that arrives after a newer one but carries an older stamp (a slower
// venue) counts at the newest time seen: its timer neither ends early nor does
// the flash of the newest trade start in the past.
TEST(DomRecent, ALateTradeCountsAtTheNewestTimeSeen) {
  constexpr int64_t kMs = 1'000'000;
  DomFixture f(800);
  f.st.shown = kRecentColumns;
  recent_totals_configure(f.st.recent, 1000 * kMs, 1000 * kMs, kRecentHoldIdle);
  f.frame();  // the first frame only remembers the stream
  const int64_t p = f.rows[21].price, t0 = f.now;
  const auto bought = [&] {
    int64_t b = 0;
    float flash = 0;
    for (const DomRecentCell& c : f.st.recent_cells) b += c.bought, flash = std::max(flash, c.flash);
    return std::pair{b, flash};
  };
  // Arrival order runs from the back of the list to its front.
  f.trades = {{p, 3, t0 - 300 * kMs, 21, 1}, {p, 2, t0, 21, 1}};
  f.snap.trade_total += 2;
  f.frame();
  EXPECT_EQ(bought().first, 5);
  EXPECT_FLOAT_EQ(bought().second, 1.0f) << "the late trade flashes from the newest time seen";
  f.now = t0 + 600 * kMs;
  f.trades = {{p, 1, t0 + 200 * kMs, 21, 1}, {p, 1, t0 + 600 * kMs, 21, 1}};
  f.snap.trade_total += 2;
  f.frame();
  EXPECT_EQ(bought().first, 7);
  f.now = t0 + 1300 * kMs;  // the total's timer was last restarted at +600 ms
  f.frame();
  EXPECT_EQ(bought().first, 7);
  f.now = t0 + 1600 * kMs;
  f.frame();
  EXPECT_EQ(bought().first, 0);
}

// Cells that never clear by themselves leave nothing in the expiry queue, yet the
// newest trade's flash still fades with the clock on frames where nothing else moved.
TEST(DomRecent, FlashFadesWhenCellsNeverClear) {
  constexpr int64_t kMs = 1'000'000;
  DomFixture f(800);
  f.st.shown = kRecentColumns;
  recent_totals_configure(f.st.recent, 0, 400 * kMs, kRecentHoldIdle);
  f.frame();  // the first frame only remembers the stream
  const int64_t p = f.rows[21].price, t0 = f.now;
  f.trades = {{p, 2, t0, 21, 1}};
  f.snap.trade_total += 1;
  f.frame();
  const auto cell = [&] {
    const auto it = std::find_if(f.st.recent_cells.begin(), f.st.recent_cells.end(),
                                 [](const DomRecentCell& c) { return c.bought != 0; });
    return it == f.st.recent_cells.end() ? DomRecentCell{} : *it;
  };
  ASSERT_EQ(cell().bought, 2);
  EXPECT_FLOAT_EQ(cell().flash, 1.0f);
  f.now = t0 + 100 * kMs;
  f.frame();
  EXPECT_FLOAT_EQ(cell().flash, 0.75f);
  f.now = t0 + 400 * kMs;
  f.frame();
  EXPECT_EQ(cell().flash_side, 2);
  EXPECT_FLOAT_EQ(cell().flash, 0.0f);
  EXPECT_EQ(cell().bought, 2) << "the cell itself stays";
}

TEST(DomRecent, NewStreamClearsAndRefills) {
  DomFixture f(800);
  f.st.shown = kRecentColumns;
  f.frame();
  f.snap.trade_total = 10;
  f.frame();
  const auto total = [&] {
    int64_t s = 0;
    for (const DomRecentCell& c : f.st.recent_cells) s += c.sold + c.bought;
    return s;
  };
  EXPECT_GT(total(), 0);
  f.snap.trade_stream = 2;
  f.snap.trade_total = 1;
  f.frame();
  EXPECT_EQ(total(), f.trades[0].size) << "only the new stream's one trade";
}

TEST(DomCells, ExtremesStayFiniteAndTextsUncut) {
  DomFixture f;
  const int64_t big = std::numeric_limits<int64_t>::max();
  f.rows[3].bid_size = big;
  f.rows[4].ask_size = std::numeric_limits<int64_t>::min();
  f.rows[16].sold = big;
  f.rows[16].bought = std::numeric_limits<int64_t>::min();
  f.rows[17].price = big;
  f.snap.position_qty = 1;
  f.snap.position_cost = static_cast<__int128>(big) * 4;
  f.snap.trade_rate = std::numeric_limits<double>::quiet_NaN();
  f.style.size_hot_x = std::numeric_limits<float>::quiet_NaN();
  f.style.row_px = std::numeric_limits<float>::quiet_NaN();
  f.st.width = 1200;
  f.st.shown = 0xFFFFF;
  set_number_detail_mode(kDetailFull);
  f.frame();
  f.frame();
  set_number_detail_mode(kDetailShort);
  EXPECT_FALSE(scene_has_nan(f.scene));
  // A cell either shows a whole number or the ellipsis, never a cut one.
  for (size_t i = 0; i < f.scene.texts.size(); ++i) {
    const std::string t = f.text(static_cast<uint32_t>(i));
    EXPECT_LT(t.size(), f.scene.text_caps[i] + 1u);
  }
}

// The host's button over the ladder ("Center"): a cell text it would cut is left out (its
// bar stays), the same cell one row up and a text just clear of it are kept, and the
// button moving over unchanged rows redraws them.
TEST(DomCells, TextsUnderTheHostsButtonAreLeftOut) {
  DomFixture f;
  f.frame();
  const DomLayout& L = *f.st.layout;
  uint32_t col = L.col_count;
  for (uint32_t i = 0; i < L.col_count; ++i)
    if (L.col_kind[i] == 2) col = i;  // the bid sizes
  ASSERT_LT(col, L.col_count);
  const uint32_t r = 25 - L.first_row;  // a bid row with its neighbour above
  const uint32_t slot = L.row_text_base + r * L.col_count + col, above = slot - L.col_count;
  const std::string text = f.text(slot);
  ASSERT_FALSE(text.empty());
  ASSERT_FALSE(f.text(above).empty());
  const TextRun& run = f.scene.texts[slot];
  const float w = scene_text_width(text, run.size_px, true);
  const float left = run.align == 1 ? run.pos[0] - w / 2 : run.align == 2 ? run.pos[0] - w : run.pos[0];
  const float cy = run.pos[1], half = run.size_px / 2;
  struct Case {
    const char* what;
    Rect cover;
    bool left_out;
  };
  const Case cases[] = {
      {"over the text's right end", {left + w - 1, cy - 10, 70, 20}, true},
      {"starting where the text ends", {left + w, cy - 10, 70, 20}, false},
      {"its top one pixel into the band", {left, cy + half - 1, 70, 20}, true},
      {"its top on the band's bottom edge", {left, cy + half, 70, 20}, false},
  };
  for (const Case& c : cases) {
    f.scene.cover = c.cover;
    f.frame();
    EXPECT_EQ(f.text(slot).empty(), c.left_out) << c.what;
    EXPECT_FALSE(f.text(above).empty()) << c.what;
    EXPECT_NE(f.scene.quads[L.row_quad_base + 2 * (r * L.col_count + col) + 1].rect[2], 0) << c.what;
  }
  f.scene.cover.reset();
  f.frame();
  EXPECT_EQ(f.text(slot), text);
}

// An iceberg label that fits a wide column but not its 24-byte text slot shows the
// ellipsis: cut at the slot, its size would read as another number.
TEST(DomCells, ALabelLongerThanItsSlotShowsTheEllipsis) {
  const auto shown = [](int64_t size, uint32_t refills) {
    DomFixture f(1200);
    f.st.shown = 1u << 16 | 1u << 4;  // the refills column beside the prices: both wide
    f.st.show_icebergs = true;
    const std::vector<DomIcebergMark> marks{{f.rows[10].price, size, refills, 1}};
    f.st.icebergs = marks;
    set_number_detail_mode(kDetailFull);
    f.frame();
    set_number_detail_mode(kDetailShort);
    std::vector<std::string> out;
    for (size_t i = 0; i < f.scene.texts.size(); ++i)
      if (const std::string t = f.text(static_cast<uint32_t>(i)); t.starts_with("\xE2")) out.push_back(t);
    return out;
  };
  EXPECT_EQ(shown(std::numeric_limits<int64_t>::max(), 4'294'967'295u), std::vector<std::string>{"\xE2\x80\xA6"});
  EXPECT_EQ(shown(12, 3), std::vector<std::string>{"\xE2\x96\xB2ICE 12 3\xC3\x97"});
}

// A transparent iceberg colour set after another one leaves the marked row uncoloured:
// the rows drawn with the old colour are drawn again, and transparent is not the theme's colour.
TEST(DomCells, TransparentIcebergColourIsAColour) {
  const auto colours = [](DomFixture& f) {
    std::vector<uint32_t> out;
    for (const Quad& q : f.scene.quads) out.push_back(q.color);
    return out;
  };
  const auto has = [](const std::vector<uint32_t>& v, uint32_t c) {
    return std::find(v.begin(), v.end(), c) != v.end();
  };
  DomFixture f;
  f.st.show_icebergs = true;
  const std::vector<DomIcebergMark> marks{{f.rows[10].price, 12, 3, 1}};
  f.st.icebergs = marks;
  DomFixture theme;  // no colour of the user's: the theme's iceberg colour
  theme.st.show_icebergs = true;
  theme.st.icebergs = marks;
  theme.frame();
  const Rgba red = 0xFF0000FFu, tinted = flow::alpha_mul(red, 0.22);
  dom_set_iceberg_colors(f.st, {true, red}, {});
  f.frame();
  ASSERT_TRUE(has(colours(f), tinted));
  dom_set_iceberg_colors(f.st, {true, 0}, {});
  f.frame();
  EXPECT_FALSE(has(colours(f), tinted));
  EXPECT_NE(colours(f), colours(theme));
}

TEST(SceneKeys, StyleAndInstrumentEquality) {
  const ChartStyle a = test::theme_style("midnight");
  ChartStyle b = a;
  EXPECT_TRUE(scene_style_eq(a, b));
  b.tester_colors[10] ^= 1;
  EXPECT_FALSE(scene_style_eq(a, b));
  b = a;
  b.shades.light ^= 1;
  EXPECT_FALSE(scene_style_eq(a, b));
  b = a;
  b.radius = -0.0f;
  ChartStyle c = a;
  c.radius = 0.0f;
  EXPECT_TRUE(scene_style_eq(c, b));
  b.size_hot_x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(scene_style_eq(b, b));

  SceneInstrumentKey x = scene_instrument_key(test::test_instrument());
  SceneInstrumentKey y = x;
  y.symbol.bytes[20] = 'Z';
  EXPECT_TRUE(scene_instrument_key_eq(x, y));
  y.symbol.len += 1;
  EXPECT_FALSE(scene_instrument_key_eq(x, y));
  y = x;
  y.zone_offset = 120;
  EXPECT_TRUE(scene_instrument_key_eq(x, y));
  x.zone = y.zone = 1;
  x.zone_offset = 60;
  EXPECT_FALSE(scene_instrument_key_eq(x, y));
}

}  // namespace
}  // namespace qx::scene
