/*
 * Tests the acceptance pane in three stages: settings read from and written to JSON, ratios
 * computed from price cells, and the drawing of bars, numbers and messages. Computation is
 * compared with a slow independent model over random bars, plus one case worked by hand. Drawing
 * tests hand ready-made records to a fixture and read the scene's slots back; one scene serves all
 * draws of a test, so a later draw must also blank what an earlier one left.
 */
#include "scene/nav/acceptance.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace qx::scene {
namespace {

AcceptanceSettings read_ok(std::string_view text, AcceptanceSettings base = {}) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto s = read_acceptance_settings(*v, base);
  EXPECT_TRUE(s.has_value()) << text << ": " << (s ? "" : s.error());
  return s ? *s : base;
}

TEST(AcceptanceSettings, ReadWriteAndMessages) {
  auto s = read_ok(
      R"({"compare":"diagonal","detail":"strongest","up_color":" #00ff80 ","down_color":"","highlight":true,"row_ticks":4})");
  EXPECT_EQ(s.compare, AcceptanceCompare::Diagonal);
  EXPECT_EQ(s.detail, AcceptanceDetail::Strongest);
  // Red sits in the low byte: #00ff80 gives 00, FF, 80 from the bottom up, under an alpha of FF.
  // Spaces around the text are ignored.
  EXPECT_EQ(s.up_color, 0xFF80FF00u);
  EXPECT_FALSE(s.down_color);
  EXPECT_TRUE(s.highlight);
  EXPECT_EQ(s.row_ticks, 4u);
  EXPECT_EQ(
      core::json_to_string(write_acceptance_settings(s)),
      R"({"compare":"diagonal","detail":"strongest","up_color":"#00FF80","down_color":"","highlight":true,"row_ticks":4})");
  // A chart that never set them: big numbers stand out, rows follow the footprint's.
  EXPECT_EQ(
      core::json_to_string(write_acceptance_settings(AcceptanceSettings{})),
      R"({"compare":"same_side","detail":"per_bar","up_color":"","down_color":"","highlight":true,"row_ticks":0})");
  // Absent keys keep the current values; a round trip gives the same settings.
  EXPECT_EQ(read_ok("{}", s), s);
  // Reading starts from the defaults here, and several of these settings differ from them, so a
  // key lost in writing or reading would show.
  EXPECT_EQ(read_ok(core::json_to_string(write_acceptance_settings(s))), s);

  struct Bad {
    const char* json;
    const char* msg;
  } bad[] = {
      {"[]", "acceptance settings must be an object"},
      {R"({"compare":1})", "acceptance.compare must be text"},
      {R"({"compare":"Same_side"})", "unknown compare Same_side"},
      {R"({"detail":null})", "acceptance.detail must be text"},
      {R"({"detail":"x"})", "unknown detail x"},
      {R"({"up_color":5})", "acceptance.up_color must be text"},
      {R"({"down_color":"#12345"})", "acceptance colour #12345: expected \"#RRGGBB\""},
      {R"({"up_color":"#12345G"})", "acceptance colour #12345G: expected \"#RRGGBB\""},
      {R"({"highlight":1})", "acceptance.highlight must be true or false"},
      {R"({"row_ticks":"4"})", "acceptance.row_ticks must be a whole number"},
      {R"({"row_ticks":1.5})", "acceptance.row_ticks must be a whole number"},
      {R"({"row_ticks":-1})", "acceptance.row_ticks must be 0..=100000"},
      {R"({"row_ticks":100001})", "acceptance.row_ticks must be 0..=100000"},
      {R"({"compare":"diagonal","row_ticks":-1})", "acceptance.row_ticks must be 0..=100000"},
  };
  // The messages are compared word for word. -1 and 100001 lie just outside the accepted row_ticks
  // range, and the last case shows that a valid key does not save a text with a bad one.
  for (const auto& c : bad) {
    auto v = core::json_parse(c.json);
    ASSERT_TRUE(v.has_value()) << c.json;
    auto r = read_acceptance_settings(*v, AcceptanceSettings{});
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), c.msg);
  }
}

// Brute-force model: rows in a std::map, sums and the strongest row by comparing
// every pair of candidates as long double ratios (finite beats infinite).
AcceptanceBar model(const AcceptanceInputBar& b, const std::vector<AcceptanceCell>& cells, int64_t h,
                    AcceptanceDetail detail, AcceptanceCompare cmp) {
  AcceptanceBar r;
  // With open equal to close the sign of delta decides, and a delta of 0 counts as up.
  r.up = b.close > b.open || (b.close == b.open && b.delta >= 0);
  std::map<int64_t, std::pair<int64_t, int64_t>> rows;  // key -> sold, bought
  for (uint32_t i = 0; i < b.cell_count; ++i) {
    const auto& c = cells[b.first_cell + i];
    int64_t key = c.price / h;
    // Division truncates towards zero, so a negative price between rows must step down one: -5
    // with h = 10 gives 0, then -1, the row at -10. An exact -10 stays at -1.
    if (c.price % h != 0 && c.price < 0) --key;
    rows[key * h].first += c.sold;
    rows[key * h].second += c.bought;
  }
  int64_t num = 0, den = 0;
  struct Cand {
    int64_t v, a, key;
  };
  std::vector<Cand> cands;
  for (const auto& [key, sb] : rows) {
    // Each row is set against its neighbour in the bar's direction, above for an up bar and below
    // for a down bar; only SameLevel uses the row itself.
    int64_t okey = cmp == AcceptanceCompare::SameLevel ? key : (r.up ? key + h : key - h);
    auto it = rows.find(okey);
    // A row without its partner counts in neither sum, so rows next to a gap and the last row in
    // the bar's direction can drop out.
    if (it == rows.end()) continue;
    const auto [os, ob] = it->second;
    int64_t v = r.up ? sb.second : sb.first;
    // For an up bar with 1 sold and 6 bought in a row, 2 sold and 3 bought in the row above, the
    // ratio is 6/3 for SameSide, 6/5 for WholeLevel, 6/2 for Diagonal and 6/1 for SameLevel.
    int64_t a = cmp == AcceptanceCompare::SameSide     ? (r.up ? ob : os)
                : cmp == AcceptanceCompare::WholeLevel ? os + ob
                                                       : (r.up ? os : ob);
    num += v;
    den += a;
    cands.push_back({v, a, key});
  }
  r.rows = static_cast<uint32_t>(cands.size());
  if (cands.empty()) return r;
  // The map is ordered by price and a replacement must be strictly better, so of fully equal rows
  // the lowest wins.
  Cand best = cands[0];
  for (size_t i = 1; i < cands.size(); ++i) {
    const Cand& c = cands[i];
    bool better;
    if (c.a > 0 && best.a > 0) {
      const long double rc = static_cast<long double>(c.v) / c.a, rb = static_cast<long double>(best.v) / best.a;
      // Equal ratios go to the larger amount: 4/2 beats 2/1.
      better = rc > rb || (rc == rb && c.v > best.v);
    } else if (c.a > 0) {
      // A row with something to compare against beats one without, whatever the amounts; rows with
      // a zero partner compete only among themselves.
      better = true;
    } else {
      better = best.a <= 0 && c.v > best.v;
    }
    if (better) best = c;
  }
  if (detail == AcceptanceDetail::Strongest) {
    r.strongest_found = true;
    r.row_price = best.key;
    num = best.v;
    den = best.a;
  }
  r.numerator = num;
  r.denominator = den;
  // 0 is a finite ratio, 1 an infinite one with nothing to divide by, 2 no volume on either side.
  r.kind = den > 0 ? 0 : (num > 0 ? 1 : 2);
  if (r.kind == 0) r.ratio = static_cast<double>(num) / static_cast<double>(den);
  return r;
}

TEST(AcceptanceCompute, MatchesBruteForceModel) {
  // The fixed seed makes a failure repeatable, and the narrow ranges below often bring up equal
  // opens and closes, zero volumes and tied ratios.
  std::mt19937_64 rng(11);
  std::vector<AcceptanceCell> cells;
  std::vector<AcceptanceInputBar> bars;
  for (int b = 0; b < 300; ++b) {
    AcceptanceInputBar bar;
    bar.open = static_cast<int64_t>(rng() % 5);
    bar.close = static_cast<int64_t>(rng() % 5);
    bar.delta = static_cast<int64_t>(rng() % 3) - 1;
    bar.start = b * 60;
    bar.end = b * 60 + 59;
    bar.first_cell = static_cast<uint32_t>(cells.size());
    int64_t price = static_cast<int64_t>(rng() % 40) - 20;
    const uint32_t n = static_cast<uint32_t>(rng() % 9);
    for (uint32_t i = 0; i < n; ++i) {
      price += static_cast<int64_t>(rng() % 3);  // repeats and gaps
      cells.push_back({price, static_cast<int64_t>(rng() % 4), static_cast<int64_t>(rng() % 4)});
    }
    bar.cell_count = n;
    bars.push_back(bar);
  }
  AcceptanceInputBar past = bars.back();
  past.cell_count = 1000;  // reaches past the cell list: no record
  bars.push_back(past);
  std::vector<AcceptanceBar> out;
  for (int64_t h : {1, 3}) {
    for (auto detail : {AcceptanceDetail::PerBar, AcceptanceDetail::Strongest}) {
      for (uint8_t c = 0; c < 4; ++c) {
        const auto cmp = static_cast<AcceptanceCompare>(c);
        // `out` is not emptied between modes, so the size check also catches results appended to
        // the previous ones.
        acceptance_compute(bars, cells, h, detail, cmp, out);
        ASSERT_EQ(out.size(), bars.size() - 1);
        for (size_t i = 0; i < out.size(); ++i) {
          const AcceptanceBar want = model(bars[i], cells, h, detail, cmp);
          const auto& got = out[i];
          SCOPED_TRACE(testing::Message() << "bar " << i << " h " << h << " cmp " << int(c));
          EXPECT_EQ(got.up, want.up);
          EXPECT_EQ(got.rows, want.rows);
          EXPECT_EQ(got.kind, want.kind);
          EXPECT_EQ(got.numerator, want.numerator);
          EXPECT_EQ(got.denominator, want.denominator);
          EXPECT_EQ(got.strongest_found, want.strongest_found);
          EXPECT_EQ(got.row_price, want.row_price);
          EXPECT_EQ(got.ratio, want.ratio);
          EXPECT_EQ(got.start, bars[i].start);
        }
      }
    }
  }
}

// Truncating both prices towards zero would put them in row 0 and leave nothing to compare. With
// the rows expected here, -10 divides its 4 bought by the 2 bought above it, and row 0 drops out
// for want of a row at 10.
TEST(AcceptanceCompute, NegativePricesFallIntoTheRowBelow) {
  // Up bar; rows of 10: -5 -> -10, 3 -> 0; bought 4 at -10 against bought 2 at 0.
  const std::vector<AcceptanceCell> cells = {{-5, 0, 4}, {3, 1, 2}};
  const std::vector<AcceptanceInputBar> bars = {{0, 1, 0, 0, 1, 0, 2}};
  std::vector<AcceptanceBar> out;
  acceptance_compute(bars, cells, 10, AcceptanceDetail::Strongest, AcceptanceCompare::SameSide, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].row_price, -10);
  EXPECT_EQ(out[0].kind, 0u);
  EXPECT_DOUBLE_EQ(out[0].ratio, 2.0);
}

}  // namespace
}  // namespace qx::scene

namespace qx::scene {
namespace {

double time_x(const void*, int64_t start) {
  return static_cast<double>(start);
}  // 1 ns per pixel

// Slots are allocated once, after the clear, and keep their indexes through all draws of a test.
// The pane spans y 100 to 300.
struct DrawFixture {
  PanelScene scene;
  AcceptanceSlots slots;
  AcceptanceLayer layer;
  ChartStyle style{};
  const Rect pane{0, 100, 1000, 200};
  DrawFixture() {
    scene_clear(scene, 1000, 400);
    // 512 bars, and the reference line in the last slot.
    slots.quads = scene_alloc_quads(scene, 513).first;
    slots.numbers = scene_alloc_text_slots(scene, 512, 16);
    slots.message = scene_alloc_text_slots(scene, 1, 64);
    style.grid = 0xFF808080u;
    style.shade_up = 0xFF00FF00u;
    style.shade_down = 0xFF0000FFu;
    style.highlight = 0xFF00FFFFu;
    style.size_hot_x = 2.0f;
    style.text_dim = 0xFF999999u;
  }
  void add(int64_t start, uint64_t kind, double ratio, bool up) {
    AcceptanceBar b;
    b.start = start;
    b.kind = kind;
    b.ratio = ratio;
    b.up = up;
    layer.bars.push_back(b);
  }
  void draw(double spacing, int64_t first = 0, int64_t last = 1 << 30) {
    acceptance_draw(layer, scene, slots, pane, time_x, nullptr, spacing, first, last, style, 10.0f, 1.0f);
  }
  std::string text(uint32_t slot) const {
    const TextRun& r = scene.texts[slot];
    return std::string(reinterpret_cast<const char*>(scene.text_bytes.data()) + r.text_off, r.text_len);
  }
};

TEST(AcceptanceDraw, BarsNumbersAndBlanking) {
  DrawFixture fx;
  fx.layer.settings.highlight = true;
  fx.add(100, 0, 0.5, true);
  fx.add(200, 0, 4.0, false);  // below the threshold 2 x mean = 9.67
  fx.add(300, 1, 0, true);
  fx.add(400, 0, 10.0, true);  // above 2 x mean of (0.5, 4, 10) = 9.67: highlighted
  fx.draw(50);
  // Pad 4, label row 12 high, baseline 296, bar area 296 - 116 = 180; top = clamp(11, 2, 8) = 8.
  const Quad& ref = fx.scene.quads[fx.slots.quads + 512];
  // The line marks a ratio of 1: 180 / 8 = 22.5 pixels above the baseline, y 273.5.
  EXPECT_FLOAT_EQ(ref.rect[1], static_cast<float>(296 - 180.0 / 8));
  EXPECT_EQ(ref.rect[2], 1000);
  EXPECT_EQ(fx.layer.hover.size(), 4u);
  const Quad& q0 = fx.scene.quads[fx.slots.quads];
  EXPECT_EQ(q0.rect[2], 35);                // floor(0.7 * 50)
  EXPECT_EQ(q0.rect[0], std::round(82.5));  // round(100 - 17.5)
  EXPECT_FLOAT_EQ(q0.rect[1], static_cast<float>(296 - 0.5 / 8 * 180));
  // The infinite record has a number but no bar, so bars are packed: ratio 10 is the fourth
  // record, with its bar in slot 2 and its number in slot 3.
  EXPECT_EQ(fx.scene.quads[fx.slots.quads + 2].rect[1], 116);  // ratio 10 capped at the top
  EXPECT_EQ(fx.layer.prev_quads, 3u);
  EXPECT_EQ(fx.layer.prev_numbers, 4u);
  EXPECT_EQ(fx.text(fx.slots.numbers + 2), "∞");
  EXPECT_EQ(fx.scene.texts[fx.slots.numbers + 3].color, fx.style.highlight);
  EXPECT_EQ(fx.scene.texts[fx.slots.numbers + 1].color, fx.style.shade_down);
  EXPECT_FALSE(fx.scene.clip.has_value());  // the previous clip band is back

  // Narrow bars: only the last number, right-aligned; the rest blanked.
  fx.draw(10);
  EXPECT_EQ(fx.layer.prev_numbers, 1u);
  EXPECT_EQ(fx.scene.texts[fx.slots.numbers].align, 2);
  EXPECT_EQ(fx.scene.texts[fx.slots.numbers].pos[0], 1000 - 4 - 2);
  EXPECT_EQ(fx.scene.texts[fx.slots.numbers + 1].text_len, 0);

  // Nothing visible: the message shows and every bar quad is blanked.
  fx.layer.message = "Acceptance: no trades to compare yet";
  fx.draw(50, 5000, 6000);
  EXPECT_EQ(fx.text(fx.slots.message), fx.layer.message);
  EXPECT_EQ(fx.scene.quads[fx.slots.quads].color, 0u);
  EXPECT_EQ(fx.layer.prev_quads, 0u);
  EXPECT_EQ(fx.scene.texts[fx.slots.numbers].text_len, 0);
}

// The records of the visible time range count as shown even where the mapping puts
// them off the pane: the last of them gives the pane's single number, and the message
// is kept for a range without records.
TEST(AcceptanceDraw, TheVisibleRangeDecidesTheLastNumberAndTheMessage) {
  DrawFixture fx;
  fx.layer.message = "Acceptance: no trades to compare yet";
  fx.add(100, 0, 0.5, true);
  fx.add(200, 0, 4.0, false);
  fx.add(5000, 1, 0, true);  // in the range, right of the pane
  fx.draw(10);
  EXPECT_EQ(fx.layer.hover.size(), 2u);
  EXPECT_EQ(fx.text(fx.slots.numbers), "∞");
  // An infinite ratio keeps the bar's own colour although highlighting is on by default.
  EXPECT_EQ(fx.scene.texts[fx.slots.numbers].color, fx.style.shade_up);
  EXPECT_EQ(fx.scene.texts[fx.slots.message].text_len, 0);

  // `hover` stays empty because the record maps to x 5000, beyond the pane's right edge at 1000,
  // yet its number is still drawn.
  fx.draw(10, 4000, 6000);  // only the record off the pane
  EXPECT_TRUE(fx.layer.hover.empty());
  EXPECT_EQ(fx.text(fx.slots.numbers), "∞");
  EXPECT_EQ(fx.scene.texts[fx.slots.message].text_len, 0);

  fx.draw(10, 6000, 7000);  // no record at all
  EXPECT_EQ(fx.text(fx.slots.message), fx.layer.message);
  EXPECT_EQ(fx.scene.texts[fx.slots.numbers].text_len, 0);
}

// What the pane says while it has no rows: it waits for the footprint until one has come
// since the last reset, then says there are no trades to compare; with rows it says nothing.
TEST(AcceptanceDraw, MessageFollowsTheFootprintAndItsRows) {
  struct Case {
    bool waiting;
    size_t rows;
    std::string_view text;
  } cases[] = {
      {true, 0, "Acceptance: waiting for the footprint..."},
      {false, 0, "Acceptance: no trades to compare yet"},
      {true, 3, ""},
      {false, 1, ""},
  };
  // Rows outrank waiting: with 3 rows the text is empty even while `waiting` is true.
  for (const Case& c : cases) EXPECT_EQ(acceptance_message(c.waiting, c.rows), c.text) << c.waiting << " " << c.rows;
}

}  // namespace
}  // namespace qx::scene
