/*
 * Checks which redraw flags each chart input setter raises and what it stores. A test starts from
 * a chart that counts as drawn, calls one setter and looks at built, the change flags or the
 * acceptance cache. Calling settle between steps clears those flags again, so the next call's
 * effect shows alone. Repeating a call with equal input tells the setters that compare from those
 * that do not.
 */
#include "scene/chart_inputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx::scene {
namespace {

// The four small records fill the template's parameters; this one has the two fields that the
// trade mark filter reads, plus an id to tell survivors apart.
struct Mark {
  int64_t id = 0;
  uint16_t size_class = 0;
  uint8_t end_marker = 0;
};
struct Keyed {
  int64_t key = 0;
  int64_t tag = 0;
};
struct Params {
  int32_t p = 0;
};
struct Level {
  int64_t price = 0;
};
using Inputs = ChartInputs<Mark, Keyed, Params, Level>;

// A built chart with every flag clear, as a layer leaves it after drawing.
Inputs drawn() {
  Inputs c;
  c.built = true;
  return c;
}
// Leaves pending_bar_spacing_set alone, so a test that looks at that flag has to clear it by hand.
void settle(Inputs& c) {
  c.built = true;
  c.price_band_changed = c.marks_changed = c.sorted_changed = false;
  c.acceptance.cached = true;
}

TEST(ChartInputs, PriceBandKeepsOnlyOrderedBands) {
  struct Case {
    std::optional<PriceBand> before, given, stored;
    bool changed;
  };
  const PriceBand b35{3, 5}, b53{5, 3}, b44{4, 4};
  // A reversed band such as 5 to 3 is stored as none, and the comparison uses that result: none
  // followed by a reversed band is no change, but 3 to 5 followed by one is. Equal ends form a
  // valid band.
  for (const Case& k : {Case{std::nullopt, b53, std::nullopt, false},
                        Case{std::nullopt, std::nullopt, std::nullopt, false}, Case{std::nullopt, b35, b35, true},
                        Case{b35, b35, b35, false}, Case{b35, b53, std::nullopt, true}, Case{b35, b44, b44, true}}) {
    Inputs c = drawn();
    c.price_band = k.before;
    chart_set_price_band(c, k.given);
    EXPECT_EQ(c.price_band, k.stored);
    EXPECT_EQ(c.price_band_changed, k.changed);
    // A new band raises its own flag only and never asks for a rebuild.
    EXPECT_TRUE(c.built);
  }
}

TEST(ChartInputs, LowerPanesStoreLettersAndRebuildOnlyOnChange) {
  Inputs c = drawn();
  const std::vector<uint8_t> kinds{0, 1, 2, 3};
  chart_set_lower_panes(c, kinds);
  // Kinds 0 to 3 are stored as the letters d to g.
  EXPECT_EQ(std::string(c.lower_panes.begin(), c.lower_panes.end()), "defg");
  EXPECT_FALSE(c.built);
  settle(c);
  chart_set_lower_panes(c, kinds);
  EXPECT_TRUE(c.built);
  // A list that is a prefix of the stored one must still count as a change; the later step keeps
  // the length and changes only the last kind.
  chart_set_lower_panes(c, std::vector<uint8_t>{0, 1, 2});
  EXPECT_FALSE(c.built);
  settle(c);
  chart_set_lower_panes(c, std::vector<uint8_t>{0, 1, 3});
  EXPECT_EQ(std::string(c.lower_panes.begin(), c.lower_panes.end()), "deg");
  EXPECT_FALSE(c.built);
}

TEST(ChartInputs, TradeMarksKeepLargeMarksOfTheLastWindowUpToTheEndMarker) {
  struct Case {
    const char* name;
    std::vector<Mark> given;
    std::vector<int64_t> ids;
  };
  std::vector<Mark> hundred;
  // Size classes cycle through 0, 1 and 2, so a third of the marks are large enough to keep.
  for (int64_t i = 0; i < 100; ++i) hundred.push_back({i, static_cast<uint16_t>(i % 3), 0});
  std::vector<int64_t> hundred_ids;
  // The window is taken before the size filter: it starts at 100 - 64 = 36, and the ids kept run
  // 38, 41 and so on to 98. Filtering first would also keep earlier ids.
  for (int64_t i = 36; i < 100; ++i)
    if (i % 3 == 2) hundred_ids.push_back(i);
  // Class 2 is the smallest kept. The size check comes before the end marker check, so a small
  // mark with the marker set does not stop the scan, while a large one stops it and is itself left
  // out.
  const std::vector<Case> cases{
      {"last 64 of 100", hundred, hundred_ids},
      {"small classes dropped", {{1, 0, 0}, {2, 1, 0}, {3, 2, 0}, {4, 7, 0}}, {3, 4}},
      {"end marker stops", {{1, 2, 0}, {2, 2, 255}, {3, 2, 0}}, {1}},
      {"small end marker is skipped", {{1, 2, 0}, {2, 1, 255}, {3, 2, 0}}, {1, 3}},
      {"marker first", {{1, 5, 255}, {2, 5, 0}}, {}},
      {"empty", {}, {}},
  };
  for (const Case& k : cases) {
    Inputs c = drawn();
    // An old mark is present beforehand to show that the new list replaces it, even when that list
    // is empty.
    c.trade_marks = {{99, 9, 0}};
    chart_set_trade_marks(c, std::span<const Mark>(k.given));
    std::vector<int64_t> ids;
    for (const Mark& m : c.trade_marks) ids.push_back(m.id);
    EXPECT_EQ(ids, k.ids) << k.name;
    EXPECT_TRUE(c.built) << k.name;
  }
}

TEST(ChartInputs, SortedMarksAscendBelowAndAboveTheInsertionLimit) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{20}, size_t{21}, size_t{300}}) {
    std::vector<Keyed> given;
    // Keys fall in -50..50, starting -50, -9. With 300 entries there must be repeats, and only
    // keys are compared below, so the order of equal keys is left open.
    for (size_t i = 0; i < n; ++i) given.push_back({static_cast<int64_t>((i * 7919) % 101) - 50, int64_t(i)});
    if (n == 3) given = {{5, 0}, {1, 1}, {3, 2}};
    std::vector<int64_t> want;
    for (const Keyed& k : given) want.push_back(k.key);
    std::sort(want.begin(), want.end());
    Inputs c = drawn();
    chart_set_sorted_marks(c, std::span<const Keyed>(given), Params{7});
    std::vector<int64_t> got;
    for (const Keyed& k : c.sorted_marks) got.push_back(k.key);
    EXPECT_EQ(got, want) << n;
    EXPECT_EQ(c.sorted_params.p, 7);
    EXPECT_TRUE(c.sorted_changed);
    // Even an identical list sets the flag again.
    c.sorted_changed = false;
    // This setter does not compare, unlike most others here; each call asks for the sorted marks
    // to be handled again.
    chart_set_sorted_marks(c, std::span<const Keyed>(given), Params{7});
    EXPECT_TRUE(c.sorted_changed);
  }
}

TEST(ChartInputs, BoxOptionsAreClampedBeforeTheComparison) {
  struct Case {
    uint8_t count, percent, want_count, want_percent;
  };
  // A count of 0 is raised to 1 and a percent above 100 is cut to 100, while count 255 and percent
  // 0 pass unchanged.
  for (Case k : {Case{0, 250, 1, 100}, {1, 100, 1, 100}, {5, 101, 5, 100}, {255, 0, 255, 0}}) {
    Inputs c = drawn();
    const BoxOptions given{2, 40, k.count, k.percent, {1, 2, 3}};
    chart_set_box_options(c, given);
    EXPECT_EQ(c.box_options.count, k.want_count);
    EXPECT_EQ(c.box_options.percent, k.want_percent);
    EXPECT_EQ(c.box_options.box_size, 40u);
    EXPECT_EQ(c.box_options.rest, (std::array<uint8_t, 3>{1, 2, 3}));
    EXPECT_FALSE(c.built);
    settle(c);
    // Comparing before clamping would set 250 against the stored 100 and rebuild the chart on each
    // call.
    chart_set_box_options(c, given);  // the same unclamped input is no change
    EXPECT_TRUE(c.built) << int(k.count);
  }
}

TEST(ChartInputs, ListsAreCutToTheirCaps) {
  Inputs c = drawn();
  std::vector<BarSummary> bars(3000);
  for (size_t i = 0; i < bars.size(); ++i) bars[i].index = int64_t(i);
  chart_set_bar_summaries(c, bars);
  ASSERT_EQ(c.bar_summaries.size(), kMaxBarSummaries);
  // Bars keep the newest end of the list, so the first one left is 952.
  EXPECT_EQ(c.bar_summaries.front().index, 3000 - 2048);
  EXPECT_EQ(c.bar_summaries.back().index, 2999);
  chart_set_bar_summaries(c, std::span<const BarSummary>(bars).first(2));
  ASSERT_EQ(c.bar_summaries.size(), 2u);
  EXPECT_EQ(c.bar_summaries[1].index, 1);

  std::vector<Level> levels(300);
  for (size_t i = 0; i < levels.size(); ++i) levels[i].price = int64_t(i);
  chart_set_levels(c, std::span<const Level>(levels), LevelParams{0, {-1, 2, -3, 4}});
  ASSERT_EQ(c.levels.size(), kMaxLevelRecords);
  // Levels keep the front of the list instead, so the last price left is 255. A grouping of 0 is
  // stored as 1.
  EXPECT_EQ(c.levels.back().price, 255);
  EXPECT_EQ(c.level_params.grouping, 1u);
  EXPECT_EQ(c.level_params.others, (std::array<int64_t, 4>{-1, 2, -3, 4}));
  chart_set_levels(c, std::span<const Level>(levels).first(1), LevelParams{9, {}});
  EXPECT_EQ(c.levels.size(), 1u);
  EXPECT_EQ(c.level_params.grouping, 9u);
  EXPECT_TRUE(c.built);
}

TEST(ChartInputs, ComparingSettersRaiseOnlyTheirInvalidation) {
  Inputs c = drawn();
  c.profile_view.spacing = 11.5;
  ProfileOptions opts{1, 2, 3, 4, 5, 6, 7, 8, 9};
  profile_set_options(c, opts);
  EXPECT_FALSE(c.built);
  // A change of options also carries the profile's current spacing, 11.5, over as the pending bar
  // spacing.
  EXPECT_TRUE(c.pending_bar_spacing_set);
  EXPECT_EQ(c.pending_bar_spacing, 11.5);
  settle(c);
  c.pending_bar_spacing_set = false;
  profile_set_options(c, opts);
  EXPECT_TRUE(c.built);
  EXPECT_FALSE(c.pending_bar_spacing_set);

  IcebergMark m{{1, 2, 3, 4, 5}, 6, {7, 8}};
  const std::vector<IcebergMark> marks{m};
  chart_set_iceberg_marks(c, marks);
  EXPECT_TRUE(c.marks_changed);
  EXPECT_TRUE(c.built);
  settle(c);
  chart_set_iceberg_marks(c, marks);
  EXPECT_FALSE(c.marks_changed);
  // Changing a single byte inside a mark must be enough to count as different.
  m.bytes[1] = 9;
  chart_set_iceberg_marks(c, std::vector<IcebergMark>{m});
  EXPECT_TRUE(c.marks_changed);
  EXPECT_EQ(c.iceberg_marks[0].bytes[1], 9);
  settle(c);

  struct OptCase {
    MarkOptions given;
    bool changed;
  };
  // The cases run in order on one chart, so each is compared with what the one before it left. An
  // absent value differs from 0, which is why the second case is a change and the third is not.
  for (OptCase k : {OptCase{{}, false},
                    {{std::nullopt, 0}, true},
                    {{std::nullopt, 0}, false},
                    {{0, 0}, true},
                    {{0, 1}, true},
                    {{std::nullopt, std::nullopt}, true}}) {
    chart_set_mark_options(c, k.given);
    EXPECT_EQ(c.marks_changed, k.changed);
    // Mark options also force a rebuild, whereas the iceberg marks above only raised
    // marks_changed.
    EXPECT_EQ(c.built, !k.changed);
    settle(c);
  }
}

TEST(ChartInputs, MarginsAndPaneWeightsRebuildOnceAndNaNAlwaysCounts) {
  Inputs c = drawn();
  c.view.width = 800;
  c.view.spacing = 8;
  chart_set_margins(c, ChartMargins{0, 10, 20, 5});
  EXPECT_FALSE(c.built);
  EXPECT_DOUBLE_EQ(c.top_margin, 0.2);
  EXPECT_DOUBLE_EQ(c.bottom_margin, 0.05);
  // Margins are percentages: 10% of 800 pixels is 80, or 10 bars at spacing 8, and the spare bars
  // are added on top.
  EXPECT_DOUBLE_EQ(c.view.offset, 0.1 * 800 / 8 + kCandleSpareBars);
  settle(c);
  chart_set_margins(c, ChartMargins{0, 10, 20, 5});
  EXPECT_TRUE(c.built);
  chart_set_margins(c, ChartMargins{NAN, 10, 20, 5});
  EXPECT_FALSE(c.built);
  settle(c);
  // NaN is unequal to itself, so repeating the very same margins still rebuilds.
  chart_set_margins(c, ChartMargins{NAN, 10, 20, 5});
  EXPECT_FALSE(c.built);

  settle(c);
  // A pane with weight 0 still takes its place in the layout, so the count is 2.
  const std::pair<int, float> pairs[] = {{1, 2.0f}, {2, 0.0f}};
  pane_layout_set(c, pairs);
  EXPECT_FALSE(c.built);
  EXPECT_EQ(c.panes.layout.count, 2);
  settle(c);
  pane_layout_set(c, pairs);
  EXPECT_TRUE(c.built);
}

TEST(ChartInputs, AcceptanceInputRedrawsTheLayerOnlyWhenItDiffers) {
  Inputs c = drawn();
  AcceptanceBar bar;
  bar.kind = 0;
  bar.ratio = 1.5;
  bar.start = 10;
  std::vector<AcceptanceBar> bars{bar};
  AcceptanceSettings s;
  acceptance_set_input(c, bars, s, "note");
  EXPECT_FALSE(c.acceptance.cached);
  EXPECT_FALSE(c.acceptance.has_left_limit);
  EXPECT_EQ(c.acceptance.layer.message, "note");
  settle(c);
  acceptance_set_input(c, bars, s, "note");
  EXPECT_TRUE(c.acceptance.cached);
  // The message takes part in the comparison, and a difference in letter case is enough.
  acceptance_set_input(c, bars, s, "notE");
  EXPECT_FALSE(c.acceptance.cached);
  settle(c);
  bars[0].ratio = NAN;
  acceptance_set_input(c, bars, s, "notE");
  EXPECT_FALSE(c.acceptance.cached);
  settle(c);
  // Identical bars holding a NaN ratio never compare equal, so the cached layer is dropped each
  // time. The chart itself stays built throughout.
  acceptance_set_input(c, bars, s, "notE");
  EXPECT_FALSE(c.acceptance.cached);
  EXPECT_TRUE(c.built);
}

}  // namespace
}  // namespace qx::scene
