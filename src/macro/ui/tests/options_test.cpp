// The Options page: the x-y chart and number helpers, the strike window, the default
// expiry and payoff strikes, the picker's requests, the sections as painted (small
// goldens in tests/data/options, rewritten with QX_UPDATE_GOLDENS=1), and the page's
// figures on a generated chain against tools/options_page_ref.py.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "macro/core/numbers.hpp"
#include "macro/quotes/analysis.hpp"
#include "macro/quotes/chain.hpp"
#include "macro/quotes/chain_series.hpp"
#include "macro/quotes/strategy.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/graph/tables.hpp"
#include "macro/ui/pages/options/options_page.hpp"
#include "macro/ui/pages/options/sections.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/quotes/gate.hpp"
#include "macro/ui/shell/state.hpp"
#include "macro/ui/tests/paint_helpers.hpp"
#include "macro/ui/tests/test_support.hpp"

namespace qx::macro_ui {
namespace {

namespace fs = std::filesystem;

// 2026-01-05 15:00 UTC, a Monday: 10:00 in New York.
constexpr int64_t kNowMs = 1'767'625'200'000;

// The flag at the end marks the palette as dark. Tests compare painted colours with the fields of
// this palette, or with shades derived from them, so an expected colour follows the palette when
// it changes.
MacroPalette dark() {
  return macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
}

// A file that can't be opened reads as empty text instead of raising an error, so a missing golden
// shows up as a failed comparison against "".
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares a paint dump with the stored text of the same name. With the variable set it first
// overwrites the file and then reads it back, so the comparison still runs and a write that did
// not reach the disk fails.
void expect_golden(const std::string& name, const std::string& dump) {
  const fs::path file = fs::path(QX_MACRO_SOURCE_DIR) / "src/macro/ui/tests/data/options" / (name + ".txt");
  // Only the presence of the variable counts: any value, even an empty one or 0, turns the
  // rewriting on.
  if (std::getenv("QX_UPDATE_GOLDENS")) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before it is read again below; a named stream still open there could leave the
    // comparison looking at a partial file.
    std::ofstream(file) << dump;
  }
  EXPECT_EQ(dump, read_text(file)) << name << " (QX_UPDATE_GOLDENS=1 rewrites it)";
}

// Keeps paint order and duplicates. The reference test pairs neighbouring texts as title and
// value, and the section test walks the list forwards, so both depend on that order.
std::vector<std::string> texts(const MacroPainter& p) {
  std::vector<std::string> out;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text) out.push_back(o.text);
  return out;
}

// Matches the whole text of one paint op, not a part of it. A sentence painted in several pieces,
// or a label with a figure appended, is not found this way.
bool has_text(const MacroPainter& p, std::string_view t) {
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.text == t) return true;
  return false;
}

// Returns the first area with the id, as a pointer into the painter's own list. It goes stale once
// the painter is painted on again or replaced, so callers look it up anew after each paint.
const HitArea* hit_named(const MacroPainter& p, std::string_view id) {
  for (const HitArea& h : p.hits)
    if (h.id == id) return &h;
  return nullptr;
}

// A contract with the same quote whatever its strike, so that a test sets only the fields it is
// about. The strike is printed into the symbol without decimals when it is whole: a call at 100
// becomes "XYZ C100", which the tooltip tests rely on.
macro::OptionContract contract(std::string expiry, double strike, bool call, double oi = 10, double volume = 5) {
  macro::OptionContract c;
  c.expiry = std::move(expiry);
  c.strike = strike;
  c.call = call;
  c.open_interest = oi;
  c.total_volume = volume;
  c.symbol = macro_format("XYZ {}{}", call ? "C" : "P", strike);
  c.bid = 1.0, c.ask = 1.2, c.volatility = 25.0, c.delta = call ? 0.5 : -0.5;
  return c;
}

// ---- number text and the x-y chart

TEST(OptionsNumbers, OptionalNumberText) {
  // The halves 2.5, 3.5 and 0.125 are exact in binary, so they are true ties and go to the even
  // digit: "2", "4" and "0.12". A formatter that rounds halves up would give "3" and "0.13".
  struct Case {
    std::optional<double> v;
    unsigned decimals;
    const char* want;
  } cases[] = {{std::nullopt, 2, "-"}, {1.23456, 3, "1.235"}, {2.5, 0, "2"},      {3.5, 0, "4"},
               {0.125, 2, "0.12"},     {-0.5, 1, "-0.5"},     {1e6, 0, "1000000"}};
  for (const Case& c : cases) EXPECT_EQ(opt_number_text(c.v, c.decimals), c.want);
}

// Picks the value labels out by their size and place: 9.5 points and starting left of x = 40,
// where the plot begins. It therefore works only for a chart drawn at x = 0. The labels come in
// paint order, from the lowest value up.
std::vector<std::string> grid_labels(const MacroPainter& p) {
  std::vector<std::string> out;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.size == 9.5f && o.rect[0] < 40) out.push_back(o.text);
  return out;
}

// Line width is how these tests tell the lines apart: 1 for the grid, 1.2 for the zero line and 2
// for a series. The comparison is exact, so the width must be passed as a float literal.
size_t lines_of_width(const MacroPainter& p, float w) {
  size_t n = 0;
  for (const PaintOp& o : p.ops) n += o.kind == PaintKind::Line && o.size == w;
  return n;
}

TEST(XyChart, RangesGridAndZeroLine) {
  const MacroPalette pal = dark();
  {
    const std::vector<XyPoint> pts = {{0, -3}, {1, 5}};
    const ChartSeries s[] = {{pts, pal.green, false}};
    MacroPainter p;
    macro_xy_chart(p, 0, 0, 300, 170, s, std::nullopt, false, "x", "y", "cap", pal, "c");
    // The data range is padded by a tenth at each end: -3 to 5 spans 8, so the axis runs from -3.8
    // to 5.8. The four labels stand a third of 9.6 apart, which is 3.2.
    EXPECT_EQ(grid_labels(p), (std::vector<std::string>{"-3.8", "-0.6", "2.6", "5.8"}));
    EXPECT_EQ(lines_of_width(p, 1.2f), 1u) << "the zero line";
    // Grid and zero lines: the border and the weak text scaled by 0.5 and 0.8 in all
    // four channels, a premultiplied colour, handed to the toolkit (which blends
    // straight alpha) as the same red, green and blue at the scaled opacity.
    auto scaled = [](Rgba c, double k) { return (c & 0x00FFFFFFu) | Rgba(std::lround(double(c >> 24) * k)) << 24; };
    size_t grid = 0, zero = 0;
    // Width and colour are both required, so a line of the right width in an unscaled colour is
    // not counted.
    for (const PaintOp& o : p.ops) {
      if (o.kind != PaintKind::Line) continue;
      grid += o.size == 1 && o.colour == scaled(pal.card_border, 0.5);
      zero += o.size == 1.2f && o.colour == scaled(pal.weak_text, 0.8);
    }
    EXPECT_EQ(grid, 4u) << "four grid lines in the halved border colour";
    EXPECT_EQ(zero, 1u) << "the zero line in the weak text colour scaled by 0.8";
  }
  {
    const std::vector<XyPoint> pts = {{0, 1}, {1, 2}};
    const ChartSeries s[] = {{pts, pal.green, false}};
    MacroPainter p;
    macro_xy_chart(p, 0, 0, 300, 170, s, std::nullopt, false, "x", "y", "cap", pal, "c");
    // With the padding the axis runs from 0.9 to 2.1, which does not reach zero.
    EXPECT_EQ(lines_of_width(p, 1.2f), 0u) << "no zero line for 1..2";
  }
  {  // flat: a range of 1e-9 either side of the value, four labels reading it, the series at mid-height
    const std::vector<XyPoint> pts = {{0, 7}, {1, 7}};
    const ChartSeries s[] = {{pts, pal.green, false}};
    MacroPainter p;
    macro_xy_chart(p, 0, 0, 300, 170, s, std::nullopt, false, "x", "y", "cap", pal, "c");
    EXPECT_EQ(grid_labels(p), (std::vector<std::string>{"7.0", "7.0", "7.0", "7.0"}));
    std::vector<float> rows;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Line && o.size == 1) rows.push_back(o.points[0][1]);
    ASSERT_EQ(rows.size(), 4u);
    // The plot runs from y = 152 (170 less 18 for the bottom margin) up to y = 8. That is 144
    // points in three steps of 48, so the lines stand at 152, 104, 56 and 8.
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(rows[k], 152 - 48 * float(k), 0.01) << "grid lines from ylo to yhi";
    // Halfway up the 144 points of the plot is 152 - 72 = 80.
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Line && o.size == 2) EXPECT_FLOAT_EQ(o.points[0][1], 170 - 18 - (170 - 26) / 2.0f);
  }
}

// Labels have one decimal, so grid steps under 0.1 could round to the same text. The chart then
// widens the drawn range until the four labels differ. A flat series is the exception, as the test
// before this one expects four equal labels for it.
TEST(XyChart, NoTwoGridLabelsReadAlike) {
  const MacroPalette pal = dark();
  struct Case {
    double lo, hi;
    std::vector<std::string> want;
  };
  // Worked through for 10 to 10.25: padding by 0.025 gives 9.975 to 10.275 in steps of 0.1, which
  // print as 10.0, 10.1, 10.2 and 10.3 unchanged. For 25.1 to 25.12 the padded step would be only
  // 0.008, so the axis is widened to steps of 0.2.
  const std::vector<Case> cases = {
      // Thirds of a tenth or more keep the drawn range and its rounded labels.
      {-3, 5, {"-3.8", "-0.6", "2.6", "5.8"}},
      {10, 10.25, {"10.0", "10.1", "10.2", "10.3"}},
      // A term structure from 25.08 to 25.24: thirds of 0.064 would read 25.1 twice.
      {25.08, 25.24, {"25.0", "25.1", "25.2", "25.3"}},
      {25.1, 25.12, {"24.8", "25.0", "25.2", "25.4"}},
      {-0.05, 0.04, {"-0.3", "-0.1", "0.1", "0.3"}},
      {99.999, 100.001, {"99.7", "99.9", "100.1", "100.3"}},
  };
  for (const Case& c : cases) {
    const std::vector<XyPoint> pts = {{0, c.lo}, {1, c.hi}};
    const ChartSeries s[] = {{pts, pal.green, false}};
    MacroPainter p;
    macro_xy_chart(p, 0, 0, 300, 170, s, std::nullopt, false, "x", "y", "cap", pal, "c");
    const std::vector<std::string> got = grid_labels(p);
    // Widening must change the axis and never the data, so the drawn series is checked against the
    // plot's edges as well as the labels against the table.
    EXPECT_EQ(got, c.want) << c.lo << ".." << c.hi;
    // The data stays inside the plot: its ends map between the bottom and top lines.
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Line && o.size == 2)
        for (const auto& q : o.points) EXPECT_TRUE(q[1] <= 170 - 18 + 1e-3 && q[1] >= 8 - 1e-3) << c.lo;
  }
}

TEST(XyChart, UnavailableWithoutTwoXValues) {
  const MacroPalette pal = dark();
  // In turn: no points, one point, two points sharing one x, no finite x, and two x values without
  // a finite y. A point counts only when both its coordinates are finite, so the last case is as
  // empty as the first.
  const std::vector<std::vector<XyPoint>> cases = {
      {}, {{1, 2}}, {{1, 2}, {1, 3}}, {{NAN, 2}, {INFINITY, 3}}, {{1, NAN}, {2, NAN}}};
  for (const auto& pts : cases) {
    const ChartSeries s[] = {{pts, pal.steel, true}};
    MacroPainter p;
    // The pointer lies inside the chart on purpose: with nothing to point at, the tooltip must be
    // the caption alone, with no reading in front of it.
    p.pointer = std::array<float, 2>{100, 50};
    macro_xy_chart(p, 0, 0, 300, 170, s, std::nullopt, false, "x", "y", "the caption", pal, "c");
    bool amber = false;
    for (const PaintOp& o : p.ops) amber = amber || (o.text == kChartNotEnoughData && o.colour == pal.amber);
    EXPECT_TRUE(amber);
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_NE(hit_named(p, "c"), nullptr);
    EXPECT_EQ(hit_named(p, "c")->tooltip, "the caption");
  }
}

// The marker is drawn for an x from the lowest to the highest data value, both ends included.
// Unlike the y axis, the x range has no padding, so 20.0001 is already outside 10 to 20.
TEST(XyChart, MarkerOnlyInsideTheRange) {
  const MacroPalette pal = dark();
  const std::vector<XyPoint> pts = {{10, 1}, {20, 2}};
  const ChartSeries s[] = {{pts, pal.green, true}};
  for (const auto& [x, drawn] :
       std::vector<std::pair<double, bool>>{{10, true}, {20, true}, {20.0001, false}, {9.999, false}, {15, true}}) {
    MacroPainter p;
    macro_xy_chart(p, 0, 0, 300, 170, s, ChartMarker{x, pal.amber}, false, "x", "y", "cap", pal, "c");
    size_t markers = 0;
    // The series is green, so an amber line can only be the marker.
    for (const PaintOp& o : p.ops) markers += o.kind == PaintKind::Line && o.colour == pal.amber;
    EXPECT_EQ(markers, drawn ? 1u : 0u) << x;
  }
}

// One unit of x is 126 points wide here, since 252 points cover 0 to 2. Distance is measured along
// x alone, and on a tie the point met first wins, going through the series in order and through
// each series from its start.
TEST(XyChart, HoverPicksTheNearestByXEarlierOnTies) {
  const MacroPalette pal = dark();
  // Plot from 40 to 292 for x 0..2: x = 1 maps to 166 in both series.
  const std::vector<XyPoint> a = {{0, 1}, {1, 2}, {2, 3}}, b = {{1, 9}, {2, 1}};
  const ChartSeries s[] = {{a, pal.green, false}, {b, pal.steel, true}};
  MacroPainter p;
  p.pointer = std::array<float, 2>{166, 10};
  macro_xy_chart(p, 0, 0, 300, 170, s, std::nullopt, false, "strike", "IV %", "cap", pal, "c");
  ASSERT_NE(hit_named(p, "c"), nullptr);
  // Both series have a point at x = 1. The second one's, at y = 9, is painted much nearer the
  // pointer's height of 10 than the first one's at y = 2. The reading is still 2.00, because
  // height plays no part and the first series wins the tie.
  EXPECT_EQ(hit_named(p, "c")->tooltip, "strike 1.00: IV % 2.00\ncap");
  // A fresh painter is needed because the id is the same: the lookup takes the first match, which
  // on the old painter would be the area of the previous paint.
  p = MacroPainter{};
  p.pointer = std::array<float, 2>{103, 10};  // halfway between x 0 and 1: the earlier point
  // The pointer at 103 is 63 points from x = 0 at 40 and 63 points from x = 1 at 166.
  macro_xy_chart(p, 0, 0, 300, 170, s, std::nullopt, false, "strike", "IV %", "cap", pal, "c");
  EXPECT_EQ(hit_named(p, "c")->tooltip, "strike 0.00: IV % 1.00\ncap");
}

TEST(XyChart, SignColoursReadTheStoredPointsByIndex) {
  const MacroPalette pal = dark();
  struct Case {
    std::vector<XyPoint> pts;
    std::vector<bool> green;  // one per drawn segment
  };
  const std::vector<Case> cases = {
      // Segment i joins the i-th and next counting points; its colour is the mean of the
      // stored points i and i + 1, so past a skipped point the NaN reads as a loss.
      {{{0, -1}, {1, NAN}, {2, -1}, {3, 4}}, {false, false}},
      {{{0, -1}, {1, 1}, {2, 3}}, {true, true}},  // (-1 + 1) / 2 = 0 counts as profit
      {{{0, -3}, {1, 1}, {2, -2}}, {false, false}},
      {{{0, 2}, {1, 4}, {2, NAN}, {3, -9}}, {true, false}},
  };
  for (const Case& c : cases) {
    // The sign flag passed below overrides the colour given here: steel must not appear in any
    // segment, only green for profit or orange for loss.
    const ChartSeries s[] = {{c.pts, pal.steel, false}};
    MacroPainter p;
    macro_xy_chart(p, 0, 0, 300, 170, s, std::nullopt, true, "spot", "P&L per share", "cap", pal, "c");
    std::vector<Rgba> colours, want;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Line && o.size == 2) colours.push_back(o.colour);
    // In the third case the means are (-3 + 1) / 2 = -1 and (1 - 2) / 2 = -0.5, so both segments
    // are losses although each touches the profit side at one end.
    for (bool g : c.green) want.push_back(g ? pal.green : pal.orange);
    EXPECT_EQ(colours, want) << c.pts.size();
  }
}

// ---- rules of the page

TEST(OptionsRules, DefaultExpiryAndCap) {
  auto expiries = [](std::vector<int64_t> days) {
    std::vector<macro::ExpiryStats> out;
    for (int64_t d : days) {
      macro::ExpiryStats e;
      e.days_to_expiration = d;
      out.push_back(e);
    }
    return out;
  };
  // The default is the first expiry with at least 7 days to run: 9 days at index 2 here, exactly 7
  // days at index 1 in the next line. When none lasts that long, the index is 0.
  EXPECT_EQ(options_default_expiry(expiries({3, 6, 9})), 2u);
  EXPECT_EQ(options_default_expiry(expiries({3, 7, 9})), 1u);
  EXPECT_EQ(options_default_expiry(expiries({1, 2, 6})), 0u);
  OptionsView v;
  options_settle_expiry(v, expiries({3, 6, 9}));
  // The default is worked out once, while no expiry has been chosen, and is then marked as chosen
  // so that later refreshes leave it alone.
  EXPECT_EQ(v.expiry, 2u);
  EXPECT_TRUE(v.expiry_chosen);
  // A later chain with fewer expiries keeps the user's index, capped.
  options_settle_expiry(v, expiries({30, 60}));
  // Index 2 is cut to the last of the two expiries. It is not worked out again: the 7-day rule
  // would have given 0, as 30 days already qualifies.
  EXPECT_EQ(v.expiry, 1u);
}

TEST(OptionsRules, ChartWidth) {
  // From 1014 points the three cards share one row: 34 points go to what surrounds them and each
  // gets a third of the rest, 326.67 here. Just below that the cards are stacked and may be wider.
  EXPECT_NEAR(options_chart_width(1014), (1014 - 34) / 3.0f, 1e-3);
  EXPECT_FLOAT_EQ(options_chart_width(1013), 640);
  // Stacked, a card takes the page less 4 points, up to 640. In a row the limit is 560, which the
  // next line reaches because (3000 - 34) / 3 would be about 989.
  EXPECT_FLOAT_EQ(options_chart_width(500), 496);
  EXPECT_FLOAT_EQ(options_chart_width(3000), 560);
}

TEST(OptionsRules, PayoffStrikesFollowTheChainAndExpiry) {
  // Up to a spot of 200 the lower strike is the spot rounded down to a whole number and the upper
  // one 4 above it. Beyond 200 it is rounded down to a ten, with the upper one 20 above, so 512.37
  // gives 510 and 530. The pair 200 and 200.5 pins the side on which 200 itself falls.
  struct Case {
    double spot, lower, upper;
  } cases[] = {{200, 200, 204}, {200.5, 200, 220}, {250, 250, 270}, {99.5, 99, 103}, {512.37, 510, 530}};
  for (const Case& c : cases) {
    // Each case needs its own view, because the strikes are set only once for a symbol and expiry
    // and a shared view would keep those of the first case.
    OptionsView v;
    options_payoff_strikes(v, "XYZ", c.spot);
    EXPECT_EQ(v.lower, c.lower) << c.spot;
    EXPECT_EQ(v.upper, c.upper) << c.spot;
  }
  OptionsView v;
  // This call sets the strikes and also remembers the symbol and expiry they belong to. The later
  // calls replace them only when one of those two differs; a move of the spot alone never does.
  options_payoff_strikes(v, "XYZ", 100);
  v.lower = 90, v.upper = 80;  // the user's strikes, even the wrong way round, stay
  options_payoff_strikes(v, "XYZ", 101);
  EXPECT_EQ(v.lower, 90);
  EXPECT_EQ(v.upper, 80);
  v.expiry = 1;  // another expiry of the same chain sets them afresh
  options_payoff_strikes(v, "XYZ", 101);
  EXPECT_EQ(v.lower, 101);
  EXPECT_EQ(v.upper, 105);
  v.lower = 95, v.upper = 110;  // edited for that expiry, they survive its refreshes
  options_payoff_strikes(v, "XYZ", 102);
  EXPECT_EQ(v.lower, 95);
  EXPECT_EQ(v.upper, 110);
  // The expiry index is still 1, so it is the new symbol alone that brings the strikes back to
  // their defaults here.
  options_payoff_strikes(v, "ABC", 250);
  EXPECT_EQ(v.lower, 250);
}

TEST(OptionsRules, StrikeWindow) {
  std::vector<macro::OptionContract> cs;
  // Strikes 1 to 100 with a put at each but 50, so that a row with one empty side lies in the
  // middle of the windows below.
  for (int k = 1; k <= 100; ++k) {
    cs.push_back(contract("2026-01-16", k, true));
    if (k != 50) cs.push_back(contract("2026-01-16", k, false));
  }
  cs.push_back(contract("2026-01-16", 50, true, 999));   // a second call at 50 is not the row's
  cs.push_back(contract("2026-02-20", 50, true, 5000));  // another expiry takes no part
  // The window is centred on the first strike at or above the spot, or on the last strike when all
  // lie below it, and is cut off at the ends of the list. The nearest strike is worked out
  // separately, with a tie going to the lower one. For 50.5 the centre is 51, giving 48 to 54,
  // while the nearest is 50.
  struct Case {
    double spot;
    uint64_t n;
    double first, last, nearest;
  } cases[] = {{50, 3, 47, 53, 50}, {49.5, 3, 47, 53, 49}, {50.5, 3, 48, 54, 50}, {1000, 3, 97, 100, 100},
               {0.2, 3, 1, 4, 1},   {2, 3, 1, 5, 2},       {99, 40, 59, 100, 99}};
  for (const Case& c : cases) {
    const ChainWindow w = options_chain_window(cs, "2026-01-16", c.spot, c.n);
    // The rows are read with front and back just below, which an empty list does not allow, so the
    // test stops here instead.
    ASSERT_FALSE(w.rows.empty());
    EXPECT_EQ(w.rows.front().strike, c.first) << c.spot;
    EXPECT_EQ(w.rows.back().strike, c.last) << c.spot;
    EXPECT_EQ(w.nearest, c.nearest) << c.spot;
    // The largest value is taken over every contract of the expiry, not only over the window. It
    // is 999 even for the window 97 to 100, and it counts the second call at 50, which no row
    // shows.
    EXPECT_EQ(w.max_open_interest, 999) << "the expiry's largest open interest";
  }
  const ChainWindow w = options_chain_window(cs, "2026-01-16", 50, 3);
  // Strikes 47 to 53, so index 3 is the centre at 50.
  EXPECT_EQ(w.rows.size(), 7u);
  EXPECT_EQ(w.rows[3].call->open_interest, 10) << "the first call at the strike";
  EXPECT_EQ(w.rows[3].put, nullptr) << "no put at 50";
  EXPECT_TRUE(options_chain_window(cs, "2027-01-15", 50, 3).rows.empty());
  // Open interest below 1 everywhere still scales against 1.
  const std::vector<macro::OptionContract> small = {contract("2026-01-16", 10, true, 0.5)};
  // The floor of 1 also keeps a bar's length from being divided by zero when no contract has any
  // open interest.
  EXPECT_EQ(options_chain_window(small, "2026-01-16", 10, 3).max_open_interest, 1.0);
}

// A fake worker on a board whose chain table the tests fill.
struct Board {
  // The book is held twice, here and in the worker's shared board. A snapshot or an error that a
  // test adds later is therefore seen by the page without building the board again.
  MacroTabState s;
  std::shared_ptr<macro::ChainBook> chains = std::make_shared<macro::ChainBook>();
  Board() {
    s.quotes.enabled = true;
    // A fixed clock, so that times and the state of the market in the painted texts do not depend
    // on when the tests run.
    s.quotes.wall_now_ms = [] { return kNowMs; };
    macro::QuoteWorker w;
    // Only the state shared with a worker is made and no thread is started, so nothing takes
    // requests out of the queue and the tests can read all of them in order.
    w.shared = std::make_shared<macro::QuoteWorkerShared>();
    w.shared->board = macro::board_new();
    w.shared->board.signed_in = true;
    w.shared->board.chains = chains;
    s.quotes.worker = std::move(w);
    s.quotes.generation = 1;
  }
  // Returns a copy, so a list taken earlier is not changed by later requests. The worker must
  // still be there: the test that removes it does not call this afterwards.
  std::deque<std::string> requests() { return s.quotes.worker->shared->requests; }
};

TEST(OptionsPicker, LoadChainAndTheRequestStep) {
  Board b;
  OptionsView& v = b.s.options;
  // The step remembers the symbol and the worker's generation it last asked for and sends a
  // request only when one of them has changed. It can therefore run on every frame, which is why
  // the second call returns false.
  EXPECT_TRUE(options_request_step(v, b.s.quotes)) << "the first frame asks for the default symbol";
  EXPECT_FALSE(options_request_step(v, b.s.quotes));
  v.entry = "   ";
  EXPECT_FALSE(options_load_chain(v, b.s.quotes)) << "a blank entry does nothing";
  v.entry = " brk/b ";
  v.expiry = 4, v.expiry_chosen = true;
  // The tables keep where they were scrolled to; a new chain does not move them.
  v.scroll_y[std::string(kChainScrollArea)] = 120;
  v.scroll_y[std::string(kExpiryScrollArea)] = 40;
  // Loading trims the entry and puts it in capitals for the symbol, sets the expiry back to 0 and
  // clears its chosen flag, so that the next chain gets the default expiry of its own.
  EXPECT_TRUE(options_load_chain(v, b.s.quotes));
  EXPECT_EQ(v.scroll_y[std::string(kChainScrollArea)], 120);
  EXPECT_EQ(v.scroll_y[std::string(kExpiryScrollArea)], 40);
  EXPECT_EQ(v.symbol, "BRK/B");
  EXPECT_EQ(v.entry, " brk/b ") << "the field keeps what was typed";
  EXPECT_EQ(v.expiry, 0u);
  EXPECT_FALSE(v.expiry_chosen);
  EXPECT_EQ(b.requests(), (std::deque<std::string>{"SPY", "BRK/B"})) << "Load chain asks at once";
  // The frame's step sees a symbol not yet requested by it and asks once more (the worker
  // takes the two as one), then remembers it.
  EXPECT_TRUE(options_request_step(v, b.s.quotes));
  EXPECT_EQ(b.requests(), (std::deque<std::string>{"SPY", "BRK/B", "BRK/B"}));
  EXPECT_FALSE(options_request_step(v, b.s.quotes));
  EXPECT_TRUE(options_load_chain(v, b.s.quotes)) << "a second click asks again";
  // Loading asks on its own and leaves alone what the step remembers. For a new symbol that makes
  // two requests, for the same symbol only one.
  EXPECT_FALSE(options_request_step(v, b.s.quotes)) << "the same symbol: the step stays quiet";
  EXPECT_EQ(b.requests(), (std::deque<std::string>{"SPY", "BRK/B", "BRK/B", "BRK/B"}));
  // A worker started again gets the request again.
  ++b.s.quotes.generation;
  // The symbol is unchanged here; the new generation by itself is enough for a request, since a
  // new worker starts without the old one's queue.
  EXPECT_TRUE(options_request_step(v, b.s.quotes));
  EXPECT_EQ(b.requests().size(), 5u);
  // A core pick keeps the default flag, shows the first expiry and is asked for at once.
  v.expiry = 3, v.expiry_chosen = true;
  options_pick_core(v, "XLE");
  EXPECT_EQ(v.expiry, 0u);
  // The flag decides what the next chain does with index 0. Left set, as here, the index stays 0;
  // cleared, as by loading, the 7-day rule replaces it.
  EXPECT_TRUE(v.expiry_chosen);
  EXPECT_EQ(v.scroll_y[std::string(kChainScrollArea)], 120);
  // Picking a core symbol changes only the view, as it is not handed the quotes at all. The
  // request goes out with this step.
  EXPECT_TRUE(options_request_step(v, b.s.quotes));
  EXPECT_EQ(b.requests().back(), "XLE");
  // With no worker nothing is sent.
  b.s.quotes.worker.reset();
  v.entry = "qqq";
  // The entry is still taken over without a worker, and the result says so. The step returns false
  // because there is nowhere to send a request.
  EXPECT_TRUE(options_load_chain(v, b.s.quotes));
  EXPECT_FALSE(options_request_step(v, b.s.quotes));
}

// ---- sections

// Three expiries around a spot of 99.52 from a small reply.
std::shared_ptr<const macro::ChainSnapshot> small_chain(double spot = 99.52) {
  // Makes 30 contracts: three expiries, five strikes from 90 to 110, and a call and a put at each.
  // All figures follow from the strike, the days and the spot, which keeps the goldens stable.
  macro::OptionChain c;
  c.symbol = "XYZ";
  c.underlying_price = spot;
  c.interest_rate = std::nullopt;
  c.retrieved_at_ms = kNowMs;
  c.elapsed_ms = 42;
  const std::pair<const char*, int64_t> expiries[] = {{"2026-01-09", 4}, {"2026-01-16", 11}, {"2026-02-20", 46}};
  for (const auto& [e, days] : expiries)
    for (double k = 90; k <= 110; k += 5)
      for (const bool call : {true, false}) {
        macro::OptionContract ct = contract(e, k, call, 100 + k, k / 10);
        ct.days_to_expiration = days;
        const double m = std::fabs(k - spot) / spot;
        // The volatility rises with the distance from the spot and with the days left, giving a
        // smile and a sloping term structure. For strike 100 at 11 days: 20 + 60 * 0.0048 + 1.1,
        // about 21.39.
        ct.volatility = 20 + 60 * m + double(days) / 10;
        // Call and put delta at one strike differ by exactly 1. At strike 100 and the default spot
        // they are 0.488 and -0.512.
        ct.delta = call ? 0.5 - (k - spot) / 40 : -0.5 - (k - spot) / 40;
        ct.in_the_money = call ? k < spot : k > spot;
        ct.mark = 2.5, ct.last = 2.4, ct.theta = -0.05, ct.vega = 0.1, ct.gamma = 0.0123, ct.rho = 0.01;
        c.contracts.push_back(ct);
      }
  // The analysis must run before the next line moves the chain into the snapshot, which would
  // leave it nothing to read.
  auto a = macro::option_chain_analyse(c);
  return std::make_shared<macro::ChainSnapshot>(macro::ChainSnapshot{std::move(c), std::move(*a), std::nullopt});
}

TEST(OptionsSections, ChainTableGolden) {
  const auto chain = small_chain();
  OptionsView v;
  v.expiry = 1;
  // One strike each side of the first strike at or above 99.52 gives the rows 95, 100 and 105.
  v.strikes_each_side = 1;
  MacroPainter p;
  p.pointer = std::array<float, 2>{400, 80};  // over the second row
  options_chain_section(p, 0, 0, 900, v, *chain, dark(), kNowMs);
  expect_golden("chain_table", macro_paint_dump(p));
  // The section paints its input field's place but leaves the field itself to its caller, for
  // which it adds an entry to the view's widget list.
  ASSERT_EQ(v.widgets.size(), 1u);
  EXPECT_EQ(v.widgets[0].kind, OptionsWidgetKind::StrikesEachSide);
}

TEST(OptionsSections, ChainTableSidesWithoutAContract) {
  // The fixture hands out a constant snapshot, so the test copies it before taking contracts away.
  // The analysis in the copy still describes the full chain.
  auto chain = std::make_shared<macro::ChainSnapshot>(*small_chain());
  auto& cs = chain->chain.contracts;
  std::erase_if(cs, [](const macro::OptionContract& c) { return !c.call && c.strike == 100; });
  OptionsView v;
  v.expiry = 1;
  v.strikes_each_side = 1;
  MacroPainter p;
  options_chain_section(p, 0, 0, 900, v, *chain, dark(), kNowMs);
  // Row ids count from the top of the window, so row 1 of 95, 100 and 105 is the strike that lost
  // its put.
  const HitArea* row = hit_named(p, "options:chain_row:1");
  ASSERT_NE(row, nullptr);
  EXPECT_NE(row->tooltip.find("Strike nearest the price\nSchwab chain fetched 10:00:00 ET\ncall XYZ C100\n"),
            std::string::npos)
      << row->tooltip;
  EXPECT_NE(row->tooltip.find("put: no contract at this strike"), std::string::npos);
  size_t dashes = 0;
  // Size 12 is part of the test because hyphens in other sizes on this section are not table
  // cells.
  for (const PaintOp& o : p.ops) dashes += o.kind == PaintKind::Text && o.text == "-" && o.size == 12;
  EXPECT_EQ(dashes, 1u) << "one side without a contract shows one hyphen";
}

// One expiry with `strikes` strikes from 70 up, a spot of 100.
std::shared_ptr<const macro::ChainSnapshot> long_chain(size_t strikes) {
  // With 61 strikes they run from 70 to 130 and the spot of 100 lies on the middle one, index 30.
  macro::OptionChain c;
  c.symbol = "XYZ";
  c.underlying_price = 100;
  c.retrieved_at_ms = kNowMs;
  for (size_t i = 0; i < strikes; ++i)
    for (const bool call : {true, false}) {
      macro::OptionContract ct = contract("2026-01-16", 70 + double(i), call);
      ct.days_to_expiration = 11;
      c.contracts.push_back(ct);
    }
  auto a = macro::option_chain_analyse(c);
  return std::make_shared<macro::ChainSnapshot>(macro::ChainSnapshot{std::move(c), std::move(*a), std::nullopt});
}

// Whether a shape of the table (anything not wholly above the area: the heading and the
// field row stand there) shows outside the area from `top` to `bottom`.
bool painted_beyond(const MacroPainter& p, float top, float bottom) {
  // Only the vertical extent is tested. A clipped op is judged by its clip, since nothing of it
  // shows beyond that, and an unclipped one by its full rectangle. The slack of 0.01 allows for
  // float rounding.
  for (const PaintOp& o : p.ops) {
    if (!o.clip && o.rect[1] + o.rect[3] <= top) continue;
    const std::array<float, 4> r = o.clip.value_or(o.rect);
    if (r[1] < top - 0.01f || r[1] + r[3] > bottom + 0.01f) return true;
  }
  return false;
}

// The whole table (its title and heading rows with the rows) scrolls in an area at most
// 470 points high under the strikes field; the wheel's offset is kept within the table
// and there are no paging links.
TEST(OptionsSections, TheChainTableScrollsInA470PointArea) {
  const auto chain = long_chain(61);
  OptionsView v;
  // The middle strike has 30 on each side, so 40 takes them all in.
  v.strikes_each_side = 40;  // every strike
  const float table_h = 16 + 22 + 61 * 21;
  // The table is 16 + 22 + 61 * 21 = 1319 high, so the largest offset is 1319 - 470 = 849. Row i
  // starts at 38 + 21 * i. At offset 0 row 20 starts at 458 and shows, row 21 at 479 does not. At
  // 600 the view ends at 1070, just past the start of row 49 at 1067. At 849 row 38 ends at 857
  // and row 37 at 836.
  struct Case {
    float offset, kept;
    std::vector<size_t> shown, hidden;
  };
  const Case cases[] = {{0, 0, {0, 20}, {21, 40, 60}},
                        {600, 600, {26, 40, 49}, {0, 25, 50, 60}},
                        {1e6f, table_h - 470, {60, 38}, {0, 20, 37}}};
  for (const Case& c : cases) {
    v.scroll_y[std::string(kChainScrollArea)] = c.offset;
    v.widgets.clear();
    MacroPainter p;
    const float h = options_chain_section(p, 0, 0, 900, v, *chain, dark(), kNowMs);
    // The section writes the limited offset back into the view, so a wheel turned far past the end
    // does not have to be turned back over that distance.
    EXPECT_EQ(v.scroll_y[std::string(kChainScrollArea)], c.kept);
    ASSERT_EQ(p.scroll_bars.size(), 1u);
    const ScrollBarArea& bar = p.scroll_bars[0];
    EXPECT_EQ(bar.id, kChainScrollArea);
    EXPECT_TRUE(bar.vertical);
    EXPECT_EQ(bar.content, table_h);
    EXPECT_EQ(bar.view[2], kChainTableWidth);
    EXPECT_EQ(bar.view[3], 470);
    EXPECT_FLOAT_EQ(h, bar.view[1] + 470) << "the area ends the section";
    EXPECT_FALSE(painted_beyond(p, bar.view[1], bar.view[1] + 470)) << "nothing of the table outside its area";
    for (size_t i : c.shown) EXPECT_NE(hit_named(p, "options:chain_row:" + std::to_string(i)), nullptr) << i;
    for (size_t i : c.hidden) EXPECT_EQ(hit_named(p, "options:chain_row:" + std::to_string(i)), nullptr) << i;
    for (const char* gone : {"lower", "higher"}) EXPECT_FALSE(has_text(p, gone)) << gone;
    // Row 0 has an area only while it is in view, so its minimum tooltip width is checked in that
    // case alone and the expected number stands in otherwise.
    EXPECT_EQ(hit_named(p, "options:chain_row:0") ? hit_named(p, "options:chain_row:0")->tooltip_min_width : 420, 420);
  }
  // A short window fits: no bar, the area as tall as the table.
  v.strikes_each_side = 3;
  v.scroll_y.clear();
  MacroPainter p;
  options_chain_section(p, 0, 0, 900, v, *chain, dark(), kNowMs);
  EXPECT_TRUE(p.scroll_bars.empty());
  // Three strikes each side make seven rows, 38 + 7 * 21 = 185 points, well under 470, so the last
  // row is in view without scrolling.
  EXPECT_NE(hit_named(p, "options:chain_row:6"), nullptr);
}

// The expiry table's header and rows scroll together in an area at most 250 points high.
TEST(OptionsSections, TheExpiryTableScrollsInA250PointArea) {
  std::vector<macro::ExpiryStats> es(30);
  // Months repeat after twelve, so expiry texts occur more than once. The areas are told apart by
  // the index in their id, not by the text.
  for (size_t i = 0; i < es.size(); ++i) es[i].expiry = macro_format("2026-{:02}-15", uint64_t(i % 12 + 1));
  // The header row holds strong labels at the body size (19 pt lines), the rows 18 pt.
  const float table_h = (19 + 3) + 21 * 30;
  // The table is 22 + 21 * 30 = 652 high, so 5000 is cut to 652 - 250 = 402. Row i starts at 22 +
  // 21 * i and is 18 high. At offset 300 row 12 ends at 292 and is out, row 13 ends at 313 and is
  // in, and row 25 starts at 547, just inside the end at 550.
  struct Case {
    float offset, kept;
    std::vector<size_t> shown, hidden;
  };
  const Case cases[] = {
      {0, 0, {0, 10}, {12, 29}}, {300, 300, {13, 25}, {0, 12, 26}}, {5000, table_h - 250, {29, 20}, {0, 17}}};
  for (const Case& c : cases) {
    // The section takes the offset by reference and limits it in place, so each case works on its
    // own copy.
    float offset = c.offset;
    MacroPainter p;
    const float h = options_expiry_section(p, 0, 0, 900, es, 3, offset, dark());
    EXPECT_EQ(offset, c.kept);
    ASSERT_EQ(p.scroll_bars.size(), 1u);
    const ScrollBarArea& bar = p.scroll_bars[0];
    EXPECT_EQ(bar.id, kExpiryScrollArea);
    EXPECT_EQ(testing::text_op(p, "Expiry")->size, 14.5f) << "header labels at the body size";
    EXPECT_TRUE(bar.vertical);
    EXPECT_EQ(bar.content, table_h);
    EXPECT_EQ(bar.view[3], 250);
    EXPECT_FLOAT_EQ(h, bar.view[1] + 250);
    EXPECT_FALSE(painted_beyond(p, bar.view[1], bar.view[1] + 250));
    for (size_t i : c.shown) {
      const HitArea* a = hit_named(p, "options:expiry:" + std::to_string(i));
      ASSERT_NE(a, nullptr) << i;
      EXPECT_FALSE(a->keys_only) << i;
    }
    // A row out of view keeps its marker for the keyboard alone: the pointer never meets it,
    // and the offset it asks for while focused brings the row into view.
    for (size_t i : c.hidden) {
      const HitArea* a = hit_named(p, "options:expiry:" + std::to_string(i));
      ASSERT_NE(a, nullptr) << i;
      EXPECT_TRUE(a->keys_only) << i;
      EXPECT_EQ(a->button, "expiry " + es[i].expiry) << i;
      EXPECT_EQ(a->reveal, kExpiryScrollArea) << i;
      if (i == 0) EXPECT_EQ(a->reveal_offset, 0) << "the first row comes in under the header";
      // Some other area may lie at this point, so the test asks only that the hit is not the
      // hidden row itself.
      const HitArea* under = macro_hit_at(p, a->rect[0] + 1, a->rect[1] + 1);
      EXPECT_TRUE(!under || under->id != a->id) << i;
      float revealed = a->reveal_offset;
      // A second paint at the offset the hidden row asks for. It must come back unchanged, which
      // shows that it already lies within the limits of the table.
      MacroPainter q;
      options_expiry_section(q, 0, 0, 900, es, 3, revealed, dark());
      EXPECT_EQ(revealed, a->reveal_offset) << i;
      const HitArea* shown = hit_named(q, "options:expiry:" + std::to_string(i));
      ASSERT_NE(shown, nullptr) << i;
      EXPECT_FALSE(shown->keys_only) << i << " in view at the offset it asks for";
      // The height is checked because an area partly in view could be cut short; 18 is the full
      // row without the 3 points between rows.
      EXPECT_FLOAT_EQ(shown->rect[3], 18) << i << " whole in view";
    }
    for (const char* gone : {"earlier", "later"}) EXPECT_FALSE(has_text(p, gone)) << gone;
  }
}

TEST(OptionsSections, ContractTooltipText) {
  macro::OptionContract c = contract("2026-01-16", 100, true);
  c.mark = 2.5, c.last = std::nullopt, c.theta = -0.0512, c.vega = 0.1, c.gamma = 0.01234, c.rho = std::nullopt;
  // Mark, last, theta and vega take three decimals and gamma four, so 0.01234 keeps its leading
  // digits as 0.0123. A missing figure is a hyphen in its place, so the order of the names never
  // changes.
  EXPECT_EQ(contract_tooltip_text(&c, "call"),
            "call XYZ C100\nmark 2.500  last -\ntheta -0.051 vega 0.100 gamma 0.0123 rho - (Schwab's own units)");
  EXPECT_EQ(contract_tooltip_text(nullptr, "put"), "put: no contract at this strike");
}

TEST(OptionsSections, SmileAndTermGoldens) {
  const auto chain = small_chain();
  OptionsCharts c;
  // A plain pointer into the shared snapshot, which the local above keeps alive for as long as the
  // charts are painted.
  c.chain = chain.get();
  c.expiry = chain->analysis.expiries[1].expiry;
  c.width = 326;
  c.smile = options_smile_points(chain->analysis.expiries[1]);
  c.term = options_term_points(chain->analysis.expiries);
  MacroPainter smile;
  options_chart_card(smile, 0, 0, c, 0, dark());
  expect_golden("smile", macro_paint_dump(smile));
  MacroPainter term;
  // The pointer is inside the term chart so that its golden also holds the tooltip with a reading;
  // the smile above is painted without one.
  term.pointer = std::array<float, 2>{60, 100};
  options_chart_card(term, 0, 0, c, 1, dark());
  expect_golden("term", macro_paint_dump(term));
  // Stacked on a page 900 wide, the frame spans the page and the chart keeps W - 26.
  MacroPainter stacked;
  options_chart_card(stacked, 0, 0, c, 0, dark(), 900);
  ASSERT_FALSE(stacked.ops.empty());
  EXPECT_FLOAT_EQ(stacked.ops[0].rect[2], 900);  // the fill and the border
  EXPECT_FLOAT_EQ(stacked.ops[1].rect[2], 900);
  MacroPainter in_row;
  options_chart_card(in_row, 0, 0, c, 0, dark());
  EXPECT_FLOAT_EQ(in_row.ops.front().rect[2], 326);
  ASSERT_EQ(stacked.ops.size(), in_row.ops.size());
  // After the two frame ops, each rectangle must equal the one painted without the extra width:
  // the chart stays 326 - 26 = 300 wide and only the frame grows.
  for (size_t i = 2; i < stacked.ops.size(); ++i) EXPECT_EQ(stacked.ops[i].rect, in_row.ops[i].rect) << i;
  MacroPainter none;
  // The row has cards 0, 1 and 2. Any index past them takes no height and paints nothing.
  EXPECT_EQ(options_chart_card(none, 0, 0, c, 3, dark()), 0);
  EXPECT_TRUE(none.ops.empty());
}

TEST(OptionsSections, OpenInterestChart) {
  const auto chain = small_chain(100);
  MacroPainter p;
  p.pointer = std::array<float, 2>{10, 50};  // nearest the lowest strike
  options_oi_volume_chart(p, 0, 0, 300, *chain, "2026-01-16", dark());
  expect_golden("oi_chart", macro_paint_dump(p));
  // No open interest and no volume: the scale is 1, and its label keeps the plural.
  macro::ChainSnapshot zero = *chain;
  // The copy is needed because the snapshot is shared as constant. Both figures go to zero, since
  // either one alone would still set the scale.
  for (auto& c : zero.chain.contracts) c.open_interest = c.total_volume = 0;
  MacroPainter flat;
  options_oi_volume_chart(flat, 0, 0, 300, zero, "2026-01-16", dark());
  EXPECT_TRUE(has_text(flat, "max 1 contracts"));
  // 12 % or more from spot takes no part: with a spot of 124 only 110 is nearer; with 125
  // it lies exactly 12 % away and is left out too.
  const auto far = small_chain(124);
  // Strike 110 is 14 / 124 = 11.3 % away and 105 is 19 / 124 = 15.3 %. At 125 the distance is 15 /
  // 125, exactly 12 %, so the limit itself is excluded.
  const auto calls = options_strike_side_data(far->chain.contracts, "2026-01-16", 124, true);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].strike, 110);
  EXPECT_TRUE(options_strike_side_data(far->chain.contracts, "2026-01-16", 125, true).empty());
  MacroPainter empty;
  empty.pointer = std::array<float, 2>{10, 50};
  // With a spot of 500 even the strike 110 is 78 % away, so no strike is left. The temporary
  // snapshot lives until the end of the statement, which covers the whole paint.
  options_oi_volume_chart(empty, 0, 0, 300, *small_chain(500), "2026-01-16", dark());
  EXPECT_TRUE(has_text(empty, "Unavailable (no data)"));
  EXPECT_TRUE(empty.hits.empty()) << "no hover without data";
}

TEST(OptionsSections, ExpiryTableShading) {
  const MacroPalette pal = dark();
  std::vector<macro::ExpiryStats> es(3);
  es[0].expiry = "2026-01-09", es[0].atm_iv = 0.5;
  es[1].expiry = "2026-01-16", es[1].atm_iv = 0.8;
  es[2].expiry = "2026-02-20";
  es[2].put_volume = 10, es[2].call_volume = 0, es[2].put_open_interest = 4, es[2].call_open_interest = 2;
  // The scale is the highest IV of the table but never less than 1, so very small or missing
  // values do not shade a cell at full strength.
  EXPECT_EQ(options_expiry_scale(es), 1.0) << "IVs below 1 are shaded against 1";
  const auto cells = options_expiry_cells(es, 1);
  // Row 0 of the cells is the header, so expiry 1 is row 2. Its first column carries the mark of
  // the chosen expiry.
  EXPECT_EQ(cells[2][0], "\xE2\x96\xB6");
  EXPECT_EQ(cells[3][3], "-");
  EXPECT_EQ(cells[3][5], "-") << "no call volume: no ratio";
  // Open interest puts over calls, 4 / 2. The volumes above would need 10 / 0, which is shown as a
  // hyphen rather than an infinite ratio.
  EXPECT_EQ(cells[3][6], "2.00");
  es[0].atm_iv = 40, es[1].atm_iv = 20;
  const Rgba full = options_expiry_tint(40, options_expiry_scale(es), pal);
  EXPECT_EQ(full, rgba(22, 150, 112));
  EXPECT_EQ(macro_text_on_fill(full), rgba(240, 244, 250));
  MacroPalette light = pal;
  // Only the flag is changed, so the other tint comes from it alone and not from any colour of the
  // palette.
  light.dark = false;
  EXPECT_EQ(options_expiry_tint(40, 40, light), rgba(70, 190, 150));
  EXPECT_EQ(macro_text_on_fill(rgba(70, 190, 150)), rgba(16, 20, 28));
  MacroPainter p;
  float offset = 0;
  options_expiry_section(p, 0, 0, 900, es, 1, offset, pal);
  bool painted = false;
  // The table paints the tint faded to 0.7, so the search is for the faded colour; the full tint
  // does not occur as such.
  for (const PaintOp& o : p.ops) painted = painted || (o.kind == PaintKind::Fill && o.colour == macro_fade(full, 0.7f));
  EXPECT_TRUE(painted) << "the highest IV's cell at 0.7";
  ASSERT_NE(hit_named(p, "options:expiry:2"), nullptr);
}

TEST(OptionsSections, GreeksTexts) {
  macro::ChainAnalysis a;
  a.rate_source = "assumed";
  // Only one of the checks is filled. The values print as 0.0123, 0.5000 and 12.3%, the last being
  // a percentage already. The checks left empty supply the expected 0.0% and 0.0000.
  a.checks[2] = {5, 0.012345, 0.5, 12.34};
  MacroPainter p;
  options_greeks_section(p, 0, 0, 2000, a, dark());
  const auto t = texts(p);
  for (const char* want : {"Quantity", "Median |diff|", "BS price at Schwab IV vs quote mid", "per vol point", "12.3%",
                           "0.0123", "0.5000", "0.0%", "0.0000"})
    EXPECT_NE(std::find(t.begin(), t.end(), want), t.end()) << want;
  // Names, units and headers are labels at the body size; the figures are monospace 13.
  EXPECT_EQ(testing::text_op(p, "Quantity")->size, 14.5f);
  EXPECT_EQ(testing::text_op(p, "per vol point")->size, 14.5f);
  EXPECT_EQ(testing::text_op(p, "12.3%")->size, 13.0f);
  std::string all;
  // Joined with spaces, so the sentence on the rate is found even when it is painted as several
  // texts.
  for (const auto& s : t) all += s + " ";
  EXPECT_NE(all.find("rate 4.000% (assumed), dividend 0.000%"), std::string::npos) << all;
}

TEST(OptionsSections, TilesTexts) {
  // 20 % at 20 days and 30 % at 40 days: total variance 8,000 and 36,000, 22,000 at 30.
  std::vector<macro::ExpiryStats> es(2);
  es[0].atm_iv = 20, es[0].years_to_expiry = 20 / 365.25;
  es[1].atm_iv = 30, es[1].years_to_expiry = 40 / 365.25;
  Tiles30 t;
  // The interpolation is in total variance, IV squared times days, not in IV. Day 30 lies halfway:
  // 22,000 / 30 = 733.3, whose root is 27.08. Halfway in IV would have read 25.
  t.atm_iv = macro::atm_iv_at_days(es, 30);
  // The root of 30 / 365.25 is about 0.2866, and 27.08 times that is the 7.76 expected below.
  t.one_sigma_pct = *t.atm_iv * kThirtyDaysRootYears;
  t.skew = 0.0;
  MacroPainter p;
  const MacroPalette pal = dark();
  options_30d_tiles(p, 0, 0, 2000, t, pal);
  EXPECT_TRUE(has_text(p, "27.08%"));
  EXPECT_TRUE(has_text(p, "7.76% of spot"));
  // A skew of exactly zero counts as positive: it is written with a plus sign and painted green.
  for (const PaintOp& o : p.ops)
    if (o.text == "+0.00 vol pts") EXPECT_EQ(o.colour, pal.green);
  const auto all = texts(p);
  EXPECT_EQ(std::count(all.begin(), all.end(), "-"), 2) << "no ratios: two hyphens";
  // Inside a tile the title and the value are two items one under the other in a row whose
  // item spacing is 8: the value stands 8 under the title's line, the tile 6 + both lines + 8 + 6 tall.
  const PaintOp* title = nullptr;
  const PaintOp* value = nullptr;
  const PaintOp* frame = nullptr;
  // Each pointer keeps its first match, so all three belong to the first tile although later tiles
  // have a frame too.
  for (const PaintOp& o : p.ops) {
    if (o.kind == PaintKind::Text && o.text == "30-day ATM IV" && !title) title = &o;
    if (o.kind == PaintKind::Text && o.text == "27.08%" && !value) value = &o;
    if (o.kind == PaintKind::Fill && !frame) frame = &o;
  }
  ASSERT_TRUE(title && value && frame);
  EXPECT_FLOAT_EQ(value->rect[1] - title->rect[1], macro_line_height(11.5f) + 8);
  EXPECT_FLOAT_EQ(frame->rect[3], 6 + macro_line_height(11.5f) + 8 + macro_line_height(17) + 6);
  EXPECT_FLOAT_EQ(title->rect[1] - frame->rect[1], 6);
}

TEST(OptionsSections, PayoffSummaryAndUnavailable) {
  const auto chain = small_chain();
  OptionsView v;
  options_payoff_strikes(v, "XYZ", chain->analysis.spot);
  v.expiry = 2;
  v.strategy = 4;  // a calendar on the last expiry
  MacroPainter p;
  options_payoff_section(p, 0, 0, 800, v, chain->analysis, dark());
  EXPECT_TRUE(has_text(p, "Unavailable for this choice (needs a later expiry for a calendar)."));
  // The fields are listed even when there is no payoff to draw, since otherwise the user could not
  // change the choice that made it unavailable.
  EXPECT_EQ(v.widgets.size(), 3u) << "the controls stay";
  v.expiry = 1;
  v.strategy = 0;
  MacroPainter q;
  options_payoff_section(q, 0, 0, 800, v, chain->analysis, dark());
  expect_golden("payoff", macro_paint_dump(q));
  // A zero-cost structure with no crossing.
  macro::OptionStrategy s;
  s.label = "call vertical 100/100";
  // The curve stands at 0.5 throughout, yet the summary reads 0.00 for gain and loss: it takes
  // them from the structure's own fields, which are left at their defaults, and not from the
  // curve.
  s.curve = {{80, 0.5}, {120, 0.5}};
  EXPECT_EQ(options_payoff_summary(s),
            "call vertical 100/100: cost +0.00 per share (+0 per contract of 100), max gain 0.00, max loss 0.00 within "
            "spot -20%..+20%, breakevens none");
}

// ---- the page

TEST(OptionsPage, GateWaitingErrorAndNoExpiries) {
  const MacroPalette pal = dark();
  {
    // A state as it is first made, with live data not enabled, so the page stops at the gate
    // before it looks for a worker.
    MacroTabState s;
    MacroPainter p;
    options_page(p, s, 1000, pal);
    EXPECT_TRUE(has_text(p, "Live market data is switched off here. The option chain is Unavailable."));
    // The reason stands on the page, as on the Quotes page: no card frame around it.
    EXPECT_TRUE(std::none_of(p.ops.begin(), p.ops.end(),
                             [](const PaintOp& o) { return o.kind == PaintKind::Fill && o.radius == 8.0f; }));
  }
  {
    MacroTabState s;
    s.quotes.enabled = true;
    macro::QuoteWorker w;
    w.shared = std::make_shared<macro::QuoteWorkerShared>();
    // A worker marked as finished is one that has ended. The page then gives the board's status as
    // the reason and offers the retry.
    w.shared->finished = true;
    s.quotes.worker = std::move(w);
    s.quotes.board.status = "no Schwab login";
    MacroPainter p;
    options_page(p, s, 1000, pal);
    EXPECT_TRUE(has_text(p,
                         "Schwab market data is not available: no Schwab login. The option chain is Unavailable; "
                         "nothing is estimated in its place."));
    ASSERT_NE(hit_named(p, "quotes:retry"), nullptr);
    EXPECT_EQ(hit_named(p, "quotes:retry")->button, "Retry") << "the toolkit's standard button";
    EXPECT_TRUE(std::none_of(p.ops.begin(), p.ops.end(),
                             [](const PaintOp& o) { return o.kind == PaintKind::Fill && o.radius == 8.0f; }));
  }
  Board b;
  MacroPainter p;
  options_page(p, b.s, 1000, pal);
  EXPECT_TRUE(has_text(p, "SPY: waiting for the first chain (scheduled within about a minute, or press Load chain)"));
  // Painting the page runs the request step as well, so the first frame has already asked for the
  // default symbol.
  EXPECT_EQ(b.requests(), (std::deque<std::string>{"SPY"}));
  b.chains->errors["SPY"] = "chain: venue status FAILED";
  // Cleared after every change to the book and before the next paint, so that this frame takes the
  // board afresh instead of keeping the one it took for the frame before.
  b.s.quotes.board_taken_at.reset();
  MacroPainter e;
  options_page(e, b.s, 1000, pal);
  EXPECT_TRUE(has_text(e, "SPY: chain: venue status FAILED"));
  auto bare = std::make_shared<macro::ChainSnapshot>(*small_chain());
  // The contracts stay and only the analysed expiries go. The error is also still in the book, but
  // a snapshot for the symbol is enough for the page to go on to the chain.
  bare->analysis.expiries.clear();
  b.chains->snapshots["SPY"] = bare;
  b.s.quotes.board_taken_at.reset();
  MacroPainter n;
  options_page(n, b.s, 1000, pal);
  EXPECT_TRUE(has_text(n, kNoExpiries));
  EXPECT_FALSE(has_text(n, "Structure payoff"));
  {
    // The line follows the head card as the next item (6 under it); the 8 of a card gap
    // comes only after the expiry is settled.
    const PaintOp* reason = nullptr;
    for (const PaintOp& o : n.ops)
      if (o.kind == PaintKind::Text && o.text == kNoExpiries) reason = &o;
    ASSERT_TRUE(reason);
    float card_bottom = 0;
    // Finds the lower edge of the lowest full-width card above the line. The width and the fill
    // colour together leave out badges and other small fills.
    for (const PaintOp& o : n.ops)
      if (o.kind == PaintKind::Fill && o.colour == pal.card_fill && o.rect[2] == 1000 && o.rect[1] < reason->rect[1])
        card_bottom = std::max(card_bottom, o.rect[1] + o.rect[3]);
    // The line is centred in a row as high as the tallest of these three, so half of the spare
    // height is taken off the text's position to get the top of the row, which is what stands 6
    // under the card.
    const float row_h = std::max({kUnavailableRowHeight, macro_line_height(kBadgeTextPt) + 2, macro_line_height(13)});
    EXPECT_FLOAT_EQ(reason->rect[1] - (row_h - macro_line_height(13)) / 2, card_bottom + 6);
  }
  {
    // Counts of one read in the singular on the status card.
    auto one = std::make_shared<macro::ChainSnapshot>(*bare);
    one->chain.contracts.resize(1);
    one->lake_outcome.emplace();
    one->lake_outcome->rows_written = 1;
    b.chains->snapshots["SPY"] = one;
    b.s.quotes.board_taken_at.reset();
    MacroPainter single;
    options_page(single, b.s, 1000, pal);
    EXPECT_NE(macro_paint_dump(single).find("| 1 contract, 0 expiries"), std::string::npos) << macro_paint_dump(single);
    EXPECT_TRUE(has_text(single, "RECORDED 1 row"));
  }
  // The page has been painted four times by now, through the wait, the error and two snapshots,
  // with a single request for all of them.
  EXPECT_EQ(b.requests().size(), 1u) << "no request while the symbol stays";
}

TEST(OptionsPage, AChainShowsEverySectionInOrder) {
  const MacroPalette pal = dark();
  // One width on each side of 1014, so both the stacked cards and the cards in a row are covered.
  for (const float width : {900.0f, 1200.0f}) {
    Board b;
    // The snapshot is filed under SPY while the chain in it is named XYZ. The page finds it by the
    // symbol of the view and shows the name that the chain itself carries.
    b.chains->snapshots["SPY"] = small_chain();
    MacroPainter p;
    options_page(p, b.s, width, pal);
    const auto t = texts(p);
    size_t at = 0;
    for (const std::string want :
         {"Underlying", "XYZ  99.52", "30-day ATM IV", "IV smile 2026-01-16", "Term structure",
          "Open interest and volume", "Expiries: ATM IV, skew, put/call, expected move", "Option chain 2026-01-16",
          "Greeks: Schwab versus Black-Scholes", "Structure payoff"}) {
      // Each search starts where the last one ended, so a heading that is present but painted too
      // early is reported as missing.
      const auto it = std::find(t.begin() + ptrdiff_t(at), t.end(), want);
      ASSERT_NE(it, t.end()) << want << " at width " << width;
      at = size_t(it - t.begin());
    }
    EXPECT_EQ(b.s.options.expiry, 1u) << "the first expiry of 7 or more days";
    EXPECT_EQ(b.s.options.lower, 99);
    EXPECT_EQ(b.s.options.upper, 103);
    EXPECT_EQ(b.s.options.widgets.size(), 6u) << "picker 2, strikes 1, payoff 3";
    EXPECT_TRUE(has_text(p, "NOT RECORDED"));
    EXPECT_TRUE(has_text(p, "US STOCKS OPEN"));
    if (width >= 1200) {
      // The IV note stands the page's 6 points under the status row (one line at this width).
      const PaintOp* spot = nullptr;
      const PaintOp* note = nullptr;
      for (const PaintOp& o : p.ops) {
        if (o.kind == PaintKind::Text && o.text == "XYZ  99.52") spot = &o;
        if (o.kind == PaintKind::Text && o.text.starts_with("IV is Schwab's own") && !note) note = &o;
      }
      ASSERT_TRUE(spot && note);
      const float row_h = std::max(22.0f, macro_line_height(20));
      // The spot is centred in the status row, so the top of the row is found from the middle of
      // the text less half the row's height.
      const float row_top = spot->rect[1] + macro_line_height(20) / 2 - row_h / 2;
      EXPECT_FLOAT_EQ(note->rect[1], row_top + row_h + 6);
    }
    {
      // The payoff chart stands the page's 6 points under the summary's last line.
      const HitArea* chart = nullptr;
      for (const HitArea& h : p.hits)
        if (h.id.starts_with("options:chart:payoff")) chart = &h;
      ASSERT_NE(chart, nullptr);
      // Both start at -1, which no painted position here takes, so a summary that was not painted
      // is caught by the assertion below.
      float summary_top = -1, last = -1;
      for (const PaintOp& o : p.ops)
        if (o.kind == PaintKind::Text && o.text.find(": cost ") != std::string::npos) summary_top = o.rect[1];
      ASSERT_GE(summary_top, 0);
      for (const PaintOp& o : p.ops)
        if (o.kind == PaintKind::Text && o.size == kBodyPt && o.rect[1] >= summary_top && o.rect[1] < chart->rect[1])
          last = std::max(last, o.rect[1]);
      // The summary may wrap onto several lines at the narrower width, so the gap is measured from
      // the last body line between its start and the chart.
      EXPECT_FLOAT_EQ(chart->rect[1], last + macro_line_height(kBodyPt) + 6) << width;
    }
    // Side by side from 1014: the term card's heading is right of the smile card's.
    float smile_x = 0, term_x = 0, smile_y = 0, term_y = 0;
    for (const PaintOp& o : p.ops) {
      if (o.text == "IV smile 2026-01-16") smile_x = o.rect[0], smile_y = o.rect[1];
      if (o.text == "Term structure") term_x = o.rect[0], term_y = o.rect[1];
    }
    if (width >= kChartsRowWidth) {
      EXPECT_GT(term_x, smile_x);
      EXPECT_EQ(term_y, smile_y);
    } else {
      EXPECT_EQ(term_x, smile_x);
      EXPECT_GT(term_y, smile_y);
    }
  }
}

TEST(OptionsPage, ClicksSelectAnExpiryAndLoad) {
  Board b;
  b.chains->snapshots["SPY"] = small_chain();
  MacroPainter p;
  options_page(p, b.s, 1200, dark());
  // "Load chain" is the toolkit's standard button, as wide as its label needs and centred
  // on the picker's row, with nothing painted in its place.
  const HitArea* load = hit_named(p, "options:load");
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->button, "Load chain");
  EXPECT_EQ(load->control, HitControl::Button);
  EXPECT_FLOAT_EQ(load->rect[2], p.measure("Load chain", p.button_pt, FontFamily::Proportional) + 2 * p.button_pad_x);
  EXPECT_FLOAT_EQ(load->rect[3], p.button_height);
  EXPECT_FALSE(has_text(p, "Load chain"));
  // The number in the id is the index of the expiry in the chain, and the click stores it in the
  // view as it is.
  EXPECT_TRUE(options_page_click(b.s, "options:expiry:2"));
  EXPECT_EQ(b.s.options.expiry, 2u);
  b.s.options.entry = "xyz";
  EXPECT_TRUE(options_page_click(b.s, "options:load"));
  EXPECT_EQ(b.s.options.symbol, "XYZ");
  EXPECT_EQ(b.requests().back(), "XYZ");
  // An id that belongs to another page is refused, which leaves a caller free to offer the click
  // elsewhere.
  EXPECT_FALSE(options_page_click(b.s, "sectors:weeks:+"));
  // Retry after a failure makes way for a new worker.
  b.s.quotes.worker->shared->finished = true;
  int spawned = 0;
  // Stands in for starting a real worker: it counts the calls and returns shared state without a
  // thread.
  b.s.quotes.spawner = [&](macro::QuoteWorkerSettings) {
    ++spawned;
    macro::QuoteWorker w;
    w.shared = std::make_shared<macro::QuoteWorkerShared>();
    return w;
  };
  // Runs the body at once instead of on a thread, so the old worker's end is complete before the
  // click returns and the checks below need no waiting.
  b.s.quotes.stop_spawn = [](const std::string&, std::function<void()> body) -> std::expected<void, std::string> {
    body();
    return {};
  };
  // The retry goes through the click handler of the whole tab, not the one of the Options page
  // used above.
  EXPECT_TRUE(macro_page_click(b.s, "quotes:retry"));
  EXPECT_EQ(spawned, 1);
  // The generation rises from 1 to 2, which is what makes the request step ask the new worker
  // again for an unchanged symbol.
  EXPECT_EQ(b.s.quotes.generation, 2u);
}

// ---- the page's figures against the reference

TEST(OptionsPage, FiguresMatchTheReference) {
  // The process id is in the name so that test runs going on at the same time do not overwrite
  // each other's files.
  const fs::path dir = fs::temp_directory_path() / ("qx_options_ref_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const int seed : {3, 8}) {
    const std::string cmd = "/usr/bin/python3 '" + std::string(QX_MACRO_SOURCE_DIR) + "/tools/options_page_ref.py' " +
                            std::to_string(seed) + " 600 5 '" + dir.string() + "'";
    // The script writes the reply and the expected page into the folder, so without a clean exit
    // there is nothing to compare and the test stops here.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const int64_t retrieved = 1'793'631'600'000;  // 2026-11-02 15:00 UTC
    auto chain = macro::option_chain_from_reply(read_text(dir / "reply.json"), 42, "SPY", retrieved);
    ASSERT_TRUE(chain) << chain.error();
    auto a = macro::option_chain_analyse(*chain);
    ASSERT_TRUE(a);
    // The snapshot gets copies, because both the chain and the analysis are used on their own
    // further down.
    auto snap = std::make_shared<macro::ChainSnapshot>(macro::ChainSnapshot{*chain, *a, std::nullopt});
    // The page's figures as text lines, in the order of the reference file. They are compared by
    // position, so a section added here needs its lines at the same place in the script's output.
    std::vector<std::string> got;
    Tiles30 t;
    t.atm_iv = macro::atm_iv_at_days(a->expiries, 30.0);
    t.skew = macro::skew25_at_days30(a->expiries);
    t.pc_volume = a->put_call_volume_ratio;
    t.pc_open_interest = a->put_call_oi_ratio;
    if (t.atm_iv) t.one_sigma_pct = *t.atm_iv * kThirtyDaysRootYears;
    MacroPainter tiles;
    options_30d_tiles(tiles, 0, 0, 5000, t, dark());
    const auto tt = texts(tiles);
    // Tiles paint a title and then its value, so the texts are taken in pairs.
    for (size_t i = 0; i + 1 < tt.size(); i += 2) got.push_back("tile " + tt[i] + "|" + tt[i + 1]);
    OptionsView v;
    options_settle_expiry(v, a->expiries);
    got.push_back("default " + std::to_string(v.expiry));
    const auto cells = options_expiry_cells(a->expiries, v.expiry);
    // Starts at 1 to pass over the header row, as the inner loop does to pass over the column with
    // the mark.
    for (size_t i = 1; i < cells.size(); ++i) {
      std::string line = "expiry ";
      for (size_t c = 1; c < 9; ++c) line += (c > 1 ? "|" : "") + cells[i][c];
      got.push_back(line);
    }
    for (const auto& [d, iv] : options_term_points(a->expiries))
      got.push_back(macro_format("term {:.0f} {:.6f}", d, iv));
    for (const auto& [k, iv] : options_smile_points(a->expiries[v.expiry]))
      got.push_back(macro_format("smile {:.2f} {:.3f}", k, iv));
    options_payoff_strikes(v, "SPY", a->spot);
    got.push_back(macro_format("strikes {} {}", v.lower, v.upper));
    // A view into the analysis, which must neither change nor go away while it is used below.
    const std::string_view e = a->expiries[v.expiry].expiry;
    const ChainWindow w = options_chain_window(chain->contracts, e, a->spot, 5);
    for (const ChainRow& r : w.rows) {
      std::string line = "chain " + macro::format_fixed(r.strike, 2);
      for (const macro::OptionContract* c : {r.call, r.put}) {
        line += "|";
        // A side without a contract becomes a single hyphen; otherwise its six cells are joined by
        // spaces, with a bar in front of each side.
        if (!c) {
          line += "-";
          continue;
        }
        const auto cc = options_contract_cells(*c);
        for (size_t k = 0; k < 6; ++k) line += (k ? " " : "") + cc[k];
      }
      got.push_back(line);
    }
    got.push_back("nearest " + macro::format_fixed(*w.nearest, 2));
    MacroPainter oi;
    options_oi_volume_chart(oi, 0, 0, 300, *snap, e, dark());
    // The label is read from the painted chart rather than worked out again, so the test covers
    // the text the user sees.
    std::string max_label;
    for (const auto& s : texts(oi))
      if (s.starts_with("max ")) max_label = s;
    got.push_back(
        macro_format("oi {} {} {}", uint64_t(options_strike_side_data(chain->contracts, e, a->spot, true).size()),
                     uint64_t(options_strike_side_data(chain->contracts, e, a->spot, false).size()), max_label));
    for (uint8_t kind = 0; kind < 5; ++kind) {
      // All five structures are tried with the next expiry as the far one. One that cannot be
      // built is written as None, the way Python prints it, to match the script.
      const auto st = macro::option_strategy_build(*a, kind, v.lower, v.upper, v.expiry, v.expiry + 1);
      got.push_back(macro_format("payoff {}|{}", uint64_t(kind), st ? options_payoff_summary(*st) : "None"));
    }
    std::stringstream want(read_text(dir / "page.txt"));
    std::string line;
    size_t i = 0;
    while (std::getline(want, line)) {
      // Guards the access in the next line when the reference has more lines than the page
      // produced. The check after the loop covers the opposite case.
      ASSERT_LT(i, got.size()) << "missing: " << line;
      EXPECT_EQ(got[i], line) << "seed " << seed << " line " << i;
      ++i;
    }
    EXPECT_EQ(i, got.size());
  }
  // Reached only when no assertion has ended the test early, so after such a failure the files
  // stay in the folder.
  fs::remove_all(dir);
}

// Every striped grid of the tab shades the same rows: the header plain, then the rows
// under it in turn from the first (the first, third, ... shaded), whichever page draws it.
TEST(MacroGrids, EveryGridShadesTheSameRows) {
  const MacroPalette pal = dark();
  const Rgba stripe = macro_fade(pal.card_border, 0.35f);
  // Whether a stripe lies behind the middle of the text's line.
  const auto shaded = [&](const MacroPainter& p, std::string_view text) {
    const PaintOp* t = testing::text_op(p, text);
    // An expectation and a return, as an assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(t) << text;
    if (!t) return false;
    const float mid = t->rect[1] + t->size / 2;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Fill && o.colour == stripe && o.rect[1] <= mid && mid <= o.rect[1] + o.rect[3])
        return true;
    return false;
  };
  MacroPainter kit;
  const GridRow head = macro_grid_header({"Head"});
  const std::vector<GridRow> kit_rows = {head, {{"one"}}, {{"two"}}, {{"three"}}};
  macro_grid(kit, 0, 0, "t", kit_rows, pal);
  MacroPainter graph;
  graph_grid(graph, 0, 0, 600, {{{"Head", {}}}, {{"one", {}}}, {{"two", {}}}, {{"three", {}}}}, "g", pal);
  MacroPainter greeks;
  macro::ChainAnalysis a;
  a.rate_source = "assumed";
  // No checks are filled in, as only the place of the rows matters here; the row names are painted
  // all the same.
  options_greeks_section(greeks, 0, 0, 2000, a, pal);
  const struct {
    const char* name;
    // Held by reference, so the painters above must live as long as the table of cases.
    const MacroPainter& p;
    const char *head, *one, *two, *three;
  } cases[] = {{"kit grid", kit, "Head", "one", "two", "three"},
               {"graph table", graph, "Head", "one", "two", "three"},
               {"greeks self-check", greeks, "Quantity", "delta", "gamma", "vega"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header must be plain and the first row shaded; otherwise an implementation that counts
    // its rows from the header would swap all the stripes unnoticed.
    EXPECT_FALSE(shaded(c.p, c.head));
    EXPECT_TRUE(shaded(c.p, c.one));
    EXPECT_FALSE(shaded(c.p, c.two));
    EXPECT_TRUE(shaded(c.p, c.three));
  }
}

}  // namespace
}  // namespace qx::macro_ui
