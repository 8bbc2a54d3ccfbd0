#include "scene/nav/chart_book.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "scene/nav/tests/alloc_counter.hpp"

namespace qx::scene {
namespace {

using namespace core;  // column ids

ChartBookSettings settings(float width, uint8_t placement, std::initializer_list<DomColumnKind> kinds) {
  ChartBookSettings s;
  s.width = width;
  s.placement = placement;
  s.shown = 1;
  for (DomColumnKind k : kinds) s.kinds[s.count++] = k;
  return s;
}

std::string text(const TextBuf& b) {
  return std::string(reinterpret_cast<const char*>(b.bytes), b.len);
}

TEST(ChartBookTitles, EveryKindAndUnknown) {
  const char* want[] = {"Buy",        "Orders",      "Buyers",  "Sold",   "Price",      "Bought", "Sellers",
                        "Orders",     "Sell",        "Net",     "Volume", "Last trade", "Trades", "Largest",
                        "Buyers +/-", "Sellers +/-", "Refills", "Recent", "R.Sold",     "R.Bght"};
  for (DomColumnKind k = 0; k < 20; ++k) EXPECT_EQ(dom_column_title(k), want[k]) << int(k);
  EXPECT_EQ(dom_column_title(20), "");
  EXPECT_EQ(dom_column_title(255), "");
  EXPECT_EQ(dom_column_from_name("recent_bought"), 19);
  EXPECT_EQ(dom_column_from_name("Price"), kDomKindNone);
}

TEST(ChartBookLayout, WidthsPlacementsAndHandle) {
  struct Case {
    float width, scale;
    uint8_t placement;
    float book_x, book_w, gap, scale_x, taken_w, handle_w;
  } cases[] = {
      // right edge 1000, price scale 60 wide
      {340, 1.5f, 0, 490, 510, 0, 430, 510, 6},      // "wide" at 1.5
      {220, 1, 0, 780, 220, 0, 720, 220, 4},         // "medium": the scale moves left of the strip
      {180, 1.5f, 1, 661, 270, 9, 940, 279, 6},      // left of the scale, gap round(6 s)
      {180, 1, 2, 754, 180, 6, 940, 186, 4},         // any placement but 0 lays out the same
      {10, 1.5f, 0, 910, 90, 0, 850, 90, 6},         // custom 10 points: 60 s
      {5000, 1, 0, -1000, 2000, 0, -1060, 2000, 4},  // at most 2000 s
      {220, 0.5f, 1, 827, 110, 3, 940, 113, 3},      // handle at least 3 px
      {NAN, 1, 0, 940, 60, 0, 880, 60, 4},           // a width that is no number: the narrowest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " @" << c.scale << " p" << int(c.placement));
    ChartBookLayout l = chart_book_layout(settings(c.width, c.placement, {kDomBidSize}), 1000, 60, c.scale);
    EXPECT_FLOAT_EQ(l.book_x, c.book_x);
    EXPECT_FLOAT_EQ(l.book_w, c.book_w);
    EXPECT_FLOAT_EQ(l.gap, c.gap);
    EXPECT_FLOAT_EQ(l.scale_x, c.scale_x);
    EXPECT_FLOAT_EQ(l.taken_w, c.taken_w);
    EXPECT_FLOAT_EQ(l.handle_w, c.handle_w);
    EXPECT_EQ(l.placement, c.placement);
    EXPECT_EQ(l.shown, 1);
  }
}

TEST(ChartBookLayout, HiddenStripIsEmpty) {
  ChartBookSettings s = settings(220, 0, {kDomBidSize, kDomPrice});
  for (uint8_t shown : {0, 2}) {
    s.shown = shown;
    ChartBookLayout l = chart_book_layout(s, 1000, 60, 1);
    EXPECT_EQ(l.book_w, 0);
    EXPECT_EQ(l.taken_w, 0);
    EXPECT_EQ(l.scale_x, 940);
    EXPECT_EQ(l.col_w[0], 0);
    EXPECT_EQ(l.col_x[1], 0);
    EXPECT_EQ(chart_book_column_at(l, 900).kind, kDomKindNone);
    EXPECT_EQ(chart_book_hit_test(1, l, 900, 5).target, kBookTargetNone);
  }
}

TEST(ChartBookLayout, ColumnSplit) {
  // bid_size, price, ask_size in 360 px: 100, 160, 100.
  ChartBookLayout l = chart_book_layout(settings(360, 0, {kDomBidSize, kDomPrice, kDomAskSize}), 1000, 60, 1);
  const float want_x[] = {640, 740, 900}, want_w[] = {100, 160, 100};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(l.col_x[i], want_x[i], 1e-3) << i;
    EXPECT_NEAR(l.col_w[i], want_w[i], 1e-3) << i;
  }
  for (int i = 3; i < 8; ++i) EXPECT_EQ(l.col_w[i], 0);

  // Eight equal columns tile the strip without gaps.
  ChartBookLayout e = chart_book_layout(
      settings(200, 1,
               {kDomBidSize, kDomAskSize, kDomVolume, kDomDelta, kDomBidTraded, kDomAskTraded, kDomVolume, kDomDelta}),
      1000, 60, 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(e.col_w[i], 25, 1e-3);
    EXPECT_NEAR(e.col_x[i], e.book_x + 25 * i, 1e-3);
  }
  // No columns: all empty, and nothing lies under the pointer.
  ChartBookLayout none = chart_book_layout(settings(200, 0, {}), 1000, 60, 1);
  EXPECT_EQ(none.col_w[0], 0);
  EXPECT_EQ(chart_book_column_at(none, 900).kind, kDomKindNone);
}

TEST(ChartBookPointer, ColumnAtAndHitTest) {
  // Strip [640, 1000): bid_size [640, 740), price [740, 900), ask_size [900, 1000); handle 4 px.
  ChartBookLayout l = chart_book_layout(settings(360, 0, {kDomBidSize, kDomPrice, kDomAskSize}), 1000, 60, 1);
  struct Case {
    float x;
    uint8_t index;
    DomColumnKind kind;
    uint8_t target, side;
  } cases[] = {
      {639.9f, 0, kDomKindNone, kBookTargetNone, 0},  {640, 0, kDomBidSize, kBookTargetResize, 0},
      {643.9f, 0, kDomBidSize, kBookTargetResize, 0}, {644, 0, kDomBidSize, kBookTargetRow, 1},
      {739.9f, 0, kDomBidSize, kBookTargetRow, 1},    {740, 1, kDomPrice, kBookTargetRow, 0},
      {900, 2, kDomAskSize, kBookTargetRow, 2},       {999.9f, 2, kDomAskSize, kBookTargetRow, 2},
      {1000, 0, kDomKindNone, kBookTargetNone, 0},    {NAN, 0, kDomKindNone, kBookTargetNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    BookColumnHit col = chart_book_column_at(l, c.x);
    EXPECT_EQ(col.kind, c.kind);
    if (c.kind != kDomKindNone) {
      EXPECT_EQ(col.index, c.index);
    }
    BookHit h = chart_book_hit_test(1, l, c.x, 7);
    EXPECT_EQ(h.target, c.target);
    EXPECT_EQ(h.side, c.side);
  }
}

TEST(ChartBookPointer, PriceRoundsDownToGrouping) {
  ChartBookLayout l = chart_book_layout(settings(360, 0, {kDomBidSize, kDomPrice, kDomAskSize}), 1000, 60, 1);
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    uint32_t grouping;
    int64_t tick, want;
  } cases[] = {
      {1, 17, 17},
      {0, 17, 17},
      {5, 17, 15},
      {5, 15, 15},
      {5, -1, -5},
      {5, -5, -5},
      {5, -6, -10},
      {5, 0, 0},
      {4, kMax, kMax - 3},
      {1, kMin, kMin},
      {4, kMin, kMin},
      {3, kMin, kMin + 2},  // the row below the lowest price lies out of range
      {UINT32_MAX, -1, -int64_t{UINT32_MAX}},
  };
  for (const Case& c : cases) {
    BookHit h = chart_book_hit_test(c.grouping, l, 800, c.tick);
    EXPECT_EQ(h.target, kBookTargetRow);
    EXPECT_EQ(h.price, c.want) << c.grouping << " " << c.tick;
  }
}

TEST(ChartBookText, FitLabelToWidth) {
  // Expected texts worked out from the advance table by a separate script.
  struct Case {
    const char* text;
    float width, size;
    const char* want;
  } cases[] = {
      {"Bought", 100, 12, "Bought"},    // stays whole in a wide column
      {"Bought", 39.9f, 12, "Bought"},  // measures 39.78
      {"Bought", 39.6f, 12, "Boug.."},  // prefix plus ellipsis
      {"Bought", 20, 12, "B.."},        // a 20 px column
      {"Last trade", 45, 12, "Last tr.."},
      {"Last trade", 32, 12, "Last.."},  // the space before the cut is dropped
      {"Buy", 6.0f, 12, ".."},           // only the ellipsis fits (5.924)
      {"Buy", 5.9f, 12, ""},             // not even the ellipsis
      {"Buy", 0, 12, ""},
      {"Buy", -3, 12, ""},
      {"", 10, 12, ""},
      {"h\xC3\xA9llo", 25, 10, "h\xC3\xA9l.."},  // characters, not bytes
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 25, 10, "\xE6\x97\xA5\xE6\x9C\xAC.."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(fit_label_to_width(c.text, c.width, c.size)), c.want) << c.text << " in " << c.width;
  }
}

// A fitted text is measured as scene_text_width measures the text when it is placed:
// with the renderer's installed advances and the text width factor, the ".." included.
TEST(ChartBookText, FitMeasuresWithTheInstalledAdvancesAndTheWidthFactor) {
  std::array<uint16_t, 95> wide{};
  wide.fill(5000);  // every character half the size, "." too
  struct Case {
    bool installed;
    float factor;
    const char* text;
    float width;
    const char* want;
  } cases[] = {
      // "abcdef" at size 10: 6 x 0.01 + 30 x factor; ".." 10 x factor + 0.02.
      {true, 1.0f, "abcdef", 30.1f, "abcdef"},
      {true, 1.0f, "abcdef", 30.0f, "abc.."},  // with four left: 0.04 + 20 + 10.02 = 30.06
      {true, 2.0f, "abcdef", 60.1f, "abcdef"},
      {true, 2.0f, "abcdef", 60.0f, "abc.."},
      {true, 2.0f, "abcdef", 30.1f, "a.."},
      {false, 2.0f, "Bought", 79.6f, "Bought"},  // 0.06 + twice the 39.72 of the built-in table
      {false, 2.0f, "Bought", 79.0f, "Boug.."},
      {false, 2.0f, "Buy", 11.9f, ".."},  // 0.984 x 12 + 0.02
      {false, 2.0f, "Buy", 11.8f, ""},
  };
  for (const Case& c : cases) {
    set_text_advances(c.installed ? wide : std::array<uint16_t, 95>{});
    set_text_width_factor(c.factor);
    EXPECT_EQ(text(fit_label_to_width(c.text, c.width, c.installed ? 10.0f : 12.0f)), c.want)
        << c.text << " in " << c.width << " at " << c.factor;
  }
  set_text_advances({});
  set_text_width_factor(1.0f);
}

TEST(ChartBookText, LongTextsStayWithinTheBufferOnWholeCharacters) {
  std::string wide(200, 'i');
  EXPECT_EQ(text(fit_label_to_width(wide, 1e9f, 12)), std::string(96, 'i'));
  std::string euros;
  for (int i = 0; i < 40; ++i) euros += "\xE2\x82\xAC";  // 120 bytes, 3 per character
  EXPECT_EQ(text(fit_label_to_width(euros, 1e9f, 12)), euros.substr(0, 96));
  // Cut to fit: at most 94 bytes of whole characters plus "..".
  std::string cut = text(fit_label_to_width(euros, 39 * (0.01f + 12) + 0.492f * 12 + 0.02f + 0.5f, 12));
  EXPECT_EQ(cut, euros.substr(0, 93) + "..");
}

// Bid, price and ask columns with 2 px insets: each size cell leaves 200 px of
// blocks, lots of 10 with a 2 px gap (23.25 px blocks on a 25.25 px pitch).
struct HoverFixture {
  ChartBookState st;
  ChartBookLayout l;
  HoverFixture() {
    l.shown = 1;
    l.count = 3;
    l.kinds = {kDomBidSize, kDomPrice, kDomAskSize};
    l.col_x = {0, 204, 364};
    l.col_w = {204, 160, 204};
    l.book_w = 568;
    st.enabled = 1;
    st.hover_ready = 1;
    st.block_settings.style = 1;
    st.block_params = {BlockLayoutSettings{10, 2, 0, true, false, false}, 5'000'000'000, 2};
    st.rows = {BookRow{100, 35, 0, 0, 0}, BookRow{99, 0, 120, 0, 0}};
    for (const BookRow& r : st.rows) {
      BlockLevel& lvl = st.block_book.levels.emplace_back();
      lvl.price = r.price;
      lvl.bid.last_size = r.bid_size;
      lvl.ask.last_size = r.ask_size;
    }
    st.hover_rows = {{100, 0, 10, 0}, {99, 10, 20, 1}};
  }
};

TEST(ChartBookHover, BlockUnderPointerPerSide) {
  HoverFixture f;
  struct Case {
    float x, y;
    std::optional<BlockCardKind> kind;
    uint8_t block, side;
    int64_t price;
  };
  // Bids are measured leftward from x 202, asks rightward from x 366.
  const Case cases[] = {
      {201, 5, BlockCardKind::Lot, 1, 1, 100},           // first bid lot
      {202 - 80, 5, BlockCardKind::Partial, 4, 1, 100},  // the half lot
      {202 - 100, 5, std::nullopt, 0, 0, 0},             // past the bid blocks
      {367, 15, BlockCardKind::Lot, 1, 2, 99},           // first ask lot of the next row
      {366 + 190, 15, BlockCardKind::Overflow, 8, 2, 99},
      {250, 5, std::nullopt, 0, 0, 0},   // price column
      {201, 25, std::nullopt, 0, 0, 0},  // below the hover rows
      {201, 10, std::nullopt, 0, 0, 0},  // the bottom edge belongs to the next row, whose bid is empty
      {367, 5, std::nullopt, 0, 0, 0},   // empty ask side
      {-1, 5, std::nullopt, 0, 0, 0},    // left of the strip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const auto h = chart_book_hover(f.st, f.l, c.x, c.y);
    ASSERT_EQ(h.has_value(), c.kind.has_value());
    if (!h) continue;
    EXPECT_EQ(h->card.kind, *c.kind);
    EXPECT_EQ(h->card.block, c.block);
    EXPECT_EQ(h->card.side, c.side);
    EXPECT_EQ(h->card.lot, 10);
    EXPECT_EQ(h->price, c.price);
  }
}

TEST(ChartBookHover, NothingUnlessBlockRowsWereDrawn) {
  const auto gated = [](auto change) {
    HoverFixture f;
    change(f.st);
    return chart_book_hover(f.st, f.l, 201, 5).has_value();
  };
  EXPECT_TRUE(gated([](ChartBookState&) {}));
  EXPECT_FALSE(gated([](ChartBookState& s) { s.enabled = 0; }));
  EXPECT_FALSE(gated([](ChartBookState& s) { s.hover_ready = 2; }));
  EXPECT_FALSE(gated([](ChartBookState& s) { s.block_settings.style = 0; }));
  // Levels that no longer match the rows, or a row past them, give no card.
  EXPECT_FALSE(gated([](ChartBookState& s) { s.block_book.levels[0].price = 101; }));
  EXPECT_FALSE(gated([](ChartBookState& s) { s.block_book.levels.clear(); }));
  EXPECT_FALSE(gated([](ChartBookState& s) { s.hover_rows[0].row = 7; }));
}

TEST(ChartBookScene, ClearingBlocksTouchesOnlyItsRangeAndChangedSlots) {
  PanelScene s;
  scene_alloc_quads(s, 40);
  const Quad q{{1, 2, 3, 4}, 0xff0000ffu, 0, 0, 0};
  for (uint32_t i : {4u, 5u, 12u, 24u, 25u, 39u}) scene_set_quad(s, i, q);
  s.quad_dirty.ranges.clear();
  scene_clear_quad_blocks(s, 5, 2);  // quads 5..24
  EXPECT_EQ(s.quad_dirty.ranges, (std::vector<DirtyRange>{{5, 6}, {12, 13}, {24, 25}}));
  for (uint32_t i : {5u, 12u, 24u}) EXPECT_EQ(s.quads[i].color, 0u) << i;
  for (uint32_t i : {4u, 25u, 39u}) EXPECT_EQ(s.quads[i].color, q.color) << i;
  // Already clear: nothing marked. A range past the scene's end stops at its last quad.
  s.quad_dirty.ranges.clear();
  scene_clear_quad_blocks(s, 5, 2);
  EXPECT_TRUE(s.quad_dirty.ranges.empty());
  scene_clear_quad_blocks(s, 35, 512);
  EXPECT_EQ(s.quads[39].color, 0u);
  scene_clear_quad_blocks(s, std::numeric_limits<uint32_t>::max(), 512);
  EXPECT_EQ(s.quad_dirty.ranges, (std::vector<DirtyRange>{{39, 40}}));
}

// Ten one-tick rows of 10 px (ticks 109 down to 100) beside a bid, price and ask strip.
struct SceneFixture {
  PanelScene s;
  ChartBookState st;
  ChartBookLayout l;
  ChartBookSlots slots{0, 2, 1, 0, 2048, 2 + 2048};
  BookPane pane;
  core::Instrument inst;
  ChartStyle style{};
  SceneFixture() {
    scene_alloc_quads(s, 2 + 2048 + 20 * 256);
    scene_alloc_text_slots(s, 2048 + 8, 32);
    l.shown = 1;
    l.count = 3;
    l.kinds = {kDomBidSize, kDomPrice, kDomAskSize};
    l.col_x = {0, 100, 260};
    l.col_w = {100, 160, 100};
    l.book_w = 360;
    l.handle_w = 4;
    pane.scale = PriceScale{0, 100, 109.5, 10, 0, 0};
    pane.height = 100;
    pane.header_h = 20;
    pane.font = 8;
    style.up = 0xFF00FF00u;
    style.down = 0xFF0000FFu;
    style.text = 0xFFFFFFFFu;
    style.text_dim = 0xFFCCCCCCu;
    style.panel = 0xFF202020u;
    style.highlight = 0xFF00FFFFu;
    st.enabled = 1;
    st.block_settings.style = 0;
    st.rows = {BookRow{105, 0, 50, 0, 0}, BookRow{104, 40, 0, 0, 0}, BookRow{103, 20, 0, 0, 0}};
    st.best_bid = 104;
    st.best_ask = 105;
  }
  void build() { chart_book_scene(st, l, slots, pane, inst, style, s); }
  const Quad& quad(uint32_t row, uint32_t col) const { return s.quads[slots.row_quads + 8 * row + col]; }
  std::string text(uint32_t slot) const {
    const TextRun& t = s.texts[slot];
    return std::string(reinterpret_cast<const char*>(s.text_bytes.data() + t.text_off), t.text_len);
  }
};

void expect_rect(const Quad& q, float x, float y, float w, float h, uint32_t color) {
  EXPECT_FLOAT_EQ(q.rect[0], x);
  EXPECT_FLOAT_EQ(q.rect[1], y);
  EXPECT_FLOAT_EQ(q.rect[2], w);
  EXPECT_FLOAT_EQ(q.rect[3], h);
  EXPECT_EQ(q.color, color);
}

TEST(ChartBookScene, BarsTintsNumbersAndHeader) {
  SceneFixture f;
  f.build();
  EXPECT_EQ(f.st.rows_drawn, 10u);
  // Row 4 is tick 105 (best ask), row 5 tick 104 (best bid); bars scale by the largest resting size.
  expect_rect(f.quad(5, 0), 20, 50, 80, 10, 0x8C00FF00u);
  expect_rect(f.quad(4, 2), 260, 40, 100, 10, 0x8C0000FFu);
  expect_rect(f.quad(5, 1), 100, 50, 160, 10, 0x6600FF00u);
  expect_rect(f.quad(4, 1), 100, 40, 160, 10, 0x660000FFu);
  EXPECT_EQ(f.quad(6, 1).color, 0u);
  EXPECT_EQ(f.quad(5, 2).rect[2], 0.0f);
  EXPECT_EQ(f.quad(5, 3).color, 0u);  // unused column
  EXPECT_EQ(f.text(8 * 5 + 1), "104");
  EXPECT_EQ(f.text(8 * 5 + 0), "40");
  EXPECT_FLOAT_EQ(f.s.texts[8 * 5].pos[0], 98);
  EXPECT_FLOAT_EQ(f.s.texts[8 * 5].pos[1], 55);
  EXPECT_EQ(f.s.texts[8 * 5].align, 2);
  EXPECT_EQ(f.text(8 * 5 + 2), "");  // no resting ask
  EXPECT_EQ(f.text(2048), "Buyers");
  EXPECT_EQ(f.text(2048 + 1), "Price");
  EXPECT_EQ(f.text(2048 + 3), "");
  EXPECT_FLOAT_EQ(f.s.texts[2048].pos[0], 50);
  EXPECT_FLOAT_EQ(f.s.texts[2048].pos[1], 10);
  EXPECT_FALSE(f.s.clip.has_value());
  // A row holding both best prices takes the bid tint.
  f.st.best_ask = 104;
  f.build();
  EXPECT_EQ(f.quad(5, 1).color, 0x6600FF00u);
  // Rows shorter than 0.75 of the base font keep their bars but lose their numbers.
  f.pane.font = 16;
  f.build();
  EXPECT_EQ(f.quad(5, 0).color, 0x8C00FF00u);
  EXPECT_EQ(f.text(8 * 5 + 0), "");
  EXPECT_EQ(f.text(8 * 5 + 1), "");
  // Fewer rows than last time clear the rows no longer drawn.
  f.pane.font = 8;
  f.pane.scale.density = 20;
  f.build();
  EXPECT_EQ(f.st.rows_drawn, 5u);
  for (uint32_t r = 5; r < 10; ++r) EXPECT_EQ(f.quad(r, 1).color, 0u) << r;
}

TEST(ChartBookScene, LargeSizesNeedThreeRows) {
  SceneFixture f;
  f.style.size_hot_x = 1;
  f.build();  // two resting bids (40, 20): no threshold
  EXPECT_EQ(f.quad(5, 0).color, 0x8C00FF00u);
  EXPECT_EQ(f.quad(6, 0).color, 0x8C00FF00u);
  f.st.rows.push_back(BookRow{102, 90, 0, 0, 0});  // mean 50: only 90 reaches it
  f.build();
  EXPECT_EQ(f.quad(5, 0).color, 0x8C00FF00u);
  EXPECT_NE(f.quad(7, 0).color, 0x8C00FF00u);
  EXPECT_NE(f.quad(7, 0).color, 0u);
}

TEST(ChartBookScene, BlockModeFeedsTheHoverCardAndHidingClearsAll) {
  SceneFixture f;
  f.st.block_settings.style = 1;
  f.st.block_settings.block_size = 10;
  f.st.block_settings.show_numbers = false;
  f.st.now = 1'000'000'000;
  f.build();
  EXPECT_EQ(f.quad(5, 0).color, 0u);  // blocks replace the bar
  EXPECT_EQ(f.text(8 * 5 + 0), "");
  const Quad& first_bid_block = f.s.quads[f.slots.block_quads + 20 * 5];
  EXPECT_GT(first_bid_block.rect[2], 0);
  EXPECT_LE(first_bid_block.rect[0] + first_bid_block.rect[2], 98.001f);  // mirrored from the cell's right edge less 2
  EXPECT_NE(f.st.hover_ready, 2);
  const auto bid = chart_book_hover(f.st, f.l, 97, 55);
  ASSERT_TRUE(bid);
  EXPECT_EQ(bid->price, 104);
  EXPECT_EQ(bid->card.side, 1);
  EXPECT_EQ(bid->card.level_size, 40);
  const auto ask = chart_book_hover(f.st, f.l, 263, 45);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->price, 105);
  EXPECT_EQ(ask->card.side, 2);
  EXPECT_FALSE(chart_book_hover(f.st, f.l, 263, 55));  // no resting ask at 104

  f.st.enabled = 0;
  f.build();
  EXPECT_EQ(f.st.rows_drawn, 0u);
  for (const Quad& q : f.s.quads) ASSERT_EQ(q.color, 0u);
  for (const TextRun& t : f.s.texts) ASSERT_EQ(t.text_len, 0u);
  EXPECT_FALSE(chart_book_hover(f.st, f.l, 97, 55));
}

TEST(ChartBookScene, FramesAfterWarmUpAllocateNothing) {
  SceneFixture f;
  f.st.block_settings.style = 1;
  f.st.block_settings.block_size = 10;
  auto frame = [&](int64_t now) {
    f.st.now = now;
    f.st.rows[1].bid_size = 40 + now % 7;
    f.build();
    f.s.quad_dirty.ranges.clear();  // as the upload does
    f.s.text_dirty.ranges.clear();
  };
  frame(1'000'000'000);
  frame(1'010'000'000);
  const uint64_t before = g_news.load();
  for (int i = 2; i < 20; ++i) frame(1'000'000'000 + i * 10'000'000);
  EXPECT_EQ(g_news.load(), before);
}

TEST(ChartBookScene, TradedVolumeAndDeltaCells) {
  SceneFixture f;
  f.l.count = 4;
  f.l.kinds = {kDomBidTraded, kDomAskTraded, kDomVolume, kDomDelta};
  f.l.col_x = {0, 90, 180, 270};
  f.l.col_w = {90, 90, 90, 90};
  f.style.body_up = 0xFF00AA00u;
  f.style.body_down = 0xFF0000AAu;
  f.st.rows = {BookRow{105, 0, 0, 10, 30}, BookRow{104, 0, 0, 40, 0}};
  f.st.sold_display = 2;    // bar and number
  f.st.bought_display = 1;  // bar only
  f.st.side = 1;            // traded bars grow from the right
  f.build();
  // Largest traded figure 40 (the sold 40 and the volume 40), largest |delta| 40.
  expect_rect(f.quad(4, 0), 67.5f, 40, 22.5f, 10, 0x590000AAu);
  expect_rect(f.quad(4, 1), 112.5f, 40, 67.5f, 10, 0x5900AA00u);
  expect_rect(f.quad(4, 2), 180, 40, 90, 10, 0x47CCCCCCu);
  expect_rect(f.quad(4, 3), 270, 40, 45, 10, 0x5900AA00u);
  expect_rect(f.quad(5, 3), 270, 50, 90, 10, 0x590000AAu);
  EXPECT_EQ(f.text(8 * 4 + 0), "10");
  EXPECT_EQ(f.text(8 * 4 + 1), "");  // bar only
  EXPECT_EQ(f.text(8 * 4 + 2), "40");
  EXPECT_EQ(f.text(8 * 4 + 3), "+20");
  EXPECT_EQ(f.text(8 * 5 + 3), "-40");
  EXPECT_EQ(f.text(8 * 6 + 3), "");  // no trades: no delta number
  // A sold colour of the user's own replaces the derived one; number-only display draws no bar.
  f.st.sold_color = 0x80112233u;
  f.st.sold_display = 0;
  f.st.bought_display = 2;
  f.build();
  EXPECT_EQ(f.quad(4, 0).color, 0u);
  EXPECT_EQ(f.text(8 * 4 + 0), "10");
  EXPECT_EQ(f.quad(5, 3).color, 0x80112233u);
  EXPECT_EQ(f.text(8 * 4 + 1), "30");
}

}  // namespace
}  // namespace qx::scene
