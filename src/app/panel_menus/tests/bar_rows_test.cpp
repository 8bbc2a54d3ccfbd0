// The bar rows: units per whole, the matching rule and the footprint's catch-alls,
// the sub-second warning, the size rules, and the "Bar length" list and footprint
// choices pressed by label in ImGui without a renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/panel_menus/bar_rows.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

using shell::BarKind;
using shell::BarType;

// The 15 rows of the bar-length table, written out here.
const BarChoice kTable[] = {
    {{BarKind::Nanos, 100000, 0}, "100 microseconds"},
    {{BarKind::Nanos, 500000, 0}, "500 microseconds"},
    {{BarKind::Nanos, 1000000, 0}, "1 millisecond"},
    {{BarKind::Nanos, 10000000, 0}, "10 milliseconds"},
    {{BarKind::Nanos, 100000000, 0}, "100 milliseconds"},
    {{BarKind::Nanos, 500000000, 0}, "500 milliseconds"},
    {{BarKind::Second, 5, 0}, "5 seconds"},
    {{BarKind::Second, 15, 0}, "15 seconds"},
    {{BarKind::Time, 60, 0}, "1 minute"},
    {{BarKind::Time, 300, 0}, "5 minutes"},
    {{BarKind::Time, 900, 0}, "15 minutes"},
    {{BarKind::Time, 3600, 0}, "1 hour"},
    {{BarKind::Tick, 100, 0}, "100 trades"},
    {{BarKind::Tick, 500, 0}, "500 trades"},
    {{BarKind::Range, 20, 0}, "20-step range"},
};

// The expectations sit at the edges of each helper: the last value that works beside the first
// that does not, so a change to a limit or a fallback shows up as one failing line.
TEST(BarRows, UnitsMatchingWarningsAndSizes) {
  EXPECT_EQ(units_per_whole(std::nullopt), 1u);
  EXPECT_EQ(units_per_whole(0), 1u);
  EXPECT_EQ(units_per_whole(3), 1000u);
  EXPECT_EQ(units_per_whole(8), 100000000u);
  // 10^19 is the largest power of ten an unsigned 64-bit integer holds (its maximum is about 1.8 ×
  // 10^19). Exponent 20 therefore falls back to a scale of 1, the same as an unknown instrument.
  EXPECT_EQ(units_per_whole(19), 10000000000000000000u);
  EXPECT_EQ(units_per_whole(20), 1u) << "past 64 bits";
  EXPECT_TRUE(bars_match({BarKind::Pnf, 4, 3}, {BarKind::Pnf, 4, 3}));
  // The two failing pairs differ in one member each: the reversal (3 against 2), then the kind
  // with the same 60. A comparison by value alone would take both for a match.
  EXPECT_FALSE(bars_match({BarKind::Pnf, 4, 3}, {BarKind::Pnf, 4, 2}));
  EXPECT_FALSE(bars_match({BarKind::Time, 60, 0}, {BarKind::Second, 60, 0}));
  struct Warn {
    const char* venue;
    BarType bars;
    const char* word;  // "" none
  };
  // The limit depends on the venue: 500000 ns warns on binance, whose limit is 1 ms, but not on
  // coinbase, which warns only under 1000 ns. A length exactly at the limit gives no warning, and
  // kraken gives none even at 1 ns. The last row has a value of 0 but is not counted in
  // nanoseconds, so the kind must be checked before the value.
  const Warn warns[] = {
      {"binance", {BarKind::Nanos, 500000, 0}, "millisecond"},
      {"coinbase", {BarKind::Nanos, 500000, 0}, ""},
      {"coinbase", {BarKind::Nanos, 500, 0}, "microsecond"},
      {"coinbase", {BarKind::Nanos, 999, 0}, "microsecond"},
      {"coinbase", {BarKind::Nanos, 1000, 0}, ""},
      {"binanceus", {BarKind::Nanos, 999999, 0}, "millisecond"},
      {"schwab", {BarKind::Nanos, 1000000, 0}, ""},
      {"kraken", {BarKind::Nanos, 1, 0}, ""},
      {"binance", {BarKind::Time, 0, 0}, ""},
  };
  for (const Warn& w : warns)
    EXPECT_EQ(std::string(sub_second_warning(w.venue, w.bars).value_or("")), w.word) << w.venue << " " << w.bars.value;
  // Volume is divided by the scale (250 / 100 = 2.5) while a trade count is shown as it stands.
  // Both ignore the third argument, which is the text used for time bars.
  EXPECT_EQ(bar_chooser_text({BarKind::Volume, 250, 0}, 100, "x"), "2.5 volume");
  EXPECT_EQ(bar_chooser_text({BarKind::Tick, 750, 0}, 100, "x"), "750 trades");
  EXPECT_EQ(bar_chooser_text({BarKind::Time, 60, 0}, 100, "1 minute"), "1 minute");
  EXPECT_EQ(bar_chooser_text({BarKind::Volume, 25, 0}, 1, "x"), "25 volume") << "no instrument: scale 1";
  EXPECT_EQ(trades_from_field(0), 1u);
  // The trade count is held to 1 through 1000000, so an empty or huge entry still yields a usable
  // bar.
  EXPECT_EQ(trades_from_field(2000000), 1000000u);
  // The field holds whole units and the result raw steps: 2.5 × 1000 = 2500. A positive amount
  // below one step (0.0001 × 1000 = 0.1) is raised to 1. Too large a product must be capped before
  // the conversion, because casting an out-of-range double to an integer is undefined in C++; NaN
  // gives 0.
  EXPECT_EQ(size_from_field(2.5, 1000), 2500);
  EXPECT_EQ(size_from_field(0.0001, 1000), 1);
  EXPECT_EQ(size_from_field(1e30, 1000), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(size_from_field(std::nan(""), 1000), 0);
  // The bytes are the UTF-8 check mark followed by two spaces; an unticked label gets five spaces
  // instead, so both kinds start with an indent.
  EXPECT_EQ(check_mark_label(true, "1 minute"), "\xE2\x9C\x93  1 minute");
  EXPECT_EQ(check_mark_label(false, "1 minute"), "     1 minute");
}

TEST(BarRows, FootprintCatchAlls) {
  // At 100 raw steps per unit, a one-unit preset has the value 100. The volume of 250 and the
  // delta of 7 below therefore match no preset exactly and can only be claimed by a catch-all.
  const auto presets = footprint_presets(100);
  // Gathers the label of each entry that claims the current bars, table rows first and then
  // presets. Comparing the whole list with a single label also proves that no second entry is
  // ticked.
  const auto selected = [&](const BarType& current) {
    std::vector<std::string> out;
    for (const BarChoice& r : kTable)
      if (footprint_entry_selected(r, false, current, kTable)) out.emplace_back(r.label);
    for (const BarChoice& r : presets)
      if (footprint_entry_selected(r, true, current, kTable)) out.emplace_back(r.label);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(selected({BarKind::Tick, 1000, 0}), V{"1000 trades"});
  EXPECT_EQ(selected({BarKind::Tick, 750, 0}), V{"1000 trades"});
  // 100 trades has its own table row, so the "1000 trades" catch-all must step back; 750 has none
  // and falls to it. Range bars follow the same rule with 20 and 35.
  EXPECT_EQ(selected({BarKind::Tick, 100, 0}), V{"100 trades"});
  EXPECT_EQ(selected({BarKind::Range, 20, 0}), V{"20-step range"});
  EXPECT_EQ(selected({BarKind::Range, 35, 0}), V{"50-step range"});
  EXPECT_EQ(selected({BarKind::Volume, 250, 0}), V{"Volume bars (1 unit)"});
  EXPECT_EQ(selected({BarKind::Delta, 7, 0}), V{"Delta bars (1 unit)"});
  EXPECT_EQ(selected({BarKind::Time, 300, 0}), V{"5 minutes"});
  // The footprint offers no Renko entry and no catch-all for it, so nothing is ticked.
  EXPECT_EQ(selected({BarKind::Renko, 5, 0}), V{});
}

TEST(BarRows, TheListsQueueTheirBarTypes) {
  BarType current{BarKind::Time, 60, 0};
  std::vector<UiAction> queue, seen;
  bool footprint = false;
  test::MenuFrames f(800, 1200);
  // The queue is emptied by `before`, so the click callback copies its content into `seen`, which
  // keeps the actions until the next click.
  f.before = [&] { queue.clear(); };
  f.draw = [&] {
    if (footprint)
      footprint_bar_choices(9, current, 1000, kTable, queue);
    else
      bar_length_menu(9, current, 1000, kTable, queue);
  };
  const auto click = [&](std::string_view label) {
    seen.clear();
    f.click(label, [&] { seen.insert(seen.end(), queue.begin(), queue.end()); });
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. The empty
    // case below then returns a default bar type instead of reading past the end.
    EXPECT_EQ(seen.size(), 1u) << label;
    return seen.empty() ? BarType{} : seen[0].bars;
  };
  f.idle();
  // The 12 time rows are six in nanoseconds, two in seconds and four in minutes or hours. The
  // table's two trade-count rows are left out of this list, which the next line checks.
  EXPECT_EQ(f.count_prefix(""), 14u) << "12 time rows, the range row and delta bars";
  EXPECT_FALSE(f.find("100 trades"));
  EXPECT_EQ(click("5 minutes"), (BarType{BarKind::Time, 300, 0}));
  EXPECT_EQ(click("20-step range"), (BarType{BarKind::Range, 20, 0}));
  EXPECT_EQ(click("Delta bars (1 unit)"), (BarType{BarKind::Delta, 1000, 0})) << "one unit at qty_exp 3";
  EXPECT_EQ(seen[0].kind, UiActionKind::SetBarType);
  EXPECT_EQ(seen[0].panel, 9u);
  footprint = true;
  f.idle();
  // All 15 table rows plus four presets: 1000 trades, the 50-step range, volume and delta.
  EXPECT_EQ(f.count_prefix(""), 19u);
  EXPECT_EQ(click("Volume bars (1 unit)"), (BarType{BarKind::Volume, 1000, 0}));
  EXPECT_EQ(click("100 trades"), (BarType{BarKind::Tick, 100, 0}));
}

// Before the instrument is known, a bar of "1 unit" would be one raw size step (1e-8 of a
// coin at eight decimals): those entries are disabled and take no click; the rest still do.
TEST(BarRows, TheOneUnitEntriesWaitForTheInstrument) {
  const BarType current{BarKind::Time, 60, 0};
  std::vector<UiAction> queue, seen;
  bool footprint = false;
  test::MenuFrames f(800, 1200);
  f.before = [&] { queue.clear(); };
  f.draw = [&] {
    if (footprint)
      footprint_bar_choices(9, current, std::nullopt, kTable, queue);
    else
      bar_length_menu(9, current, std::nullopt, kTable, queue);
  };
  const auto clicks = [&](std::string_view label) {
    seen.clear();
    f.click(label, [&] { seen.insert(seen.end(), queue.begin(), queue.end()); });
    return seen.size();
  };
  for (const bool fp : {false, true}) {
    footprint = fp;
    f.idle();
    // Only the footprint list has a volume entry, so the general list has just the delta entry to
    // wait for.
    const std::vector<std::string_view> waiting =
        fp ? std::vector<std::string_view>{"Volume bars (1 unit)", "Delta bars (1 unit)"}
           : std::vector<std::string_view>{"Delta bars (1 unit)"};
    for (std::string_view label : waiting) {
      // ASSERT stops here when the entry is missing, since the next line dereferences the result
      // of `find`.
      ASSERT_TRUE(f.find(label)) << label;
      EXPECT_FALSE(f.find(label)->enabled) << label;
      EXPECT_EQ(clicks(label), 0u) << label;
    }
    // A click that does work with the same unknown instrument shows that the zeros above come from
    // the disabled entries and not from the way the test clicks.
    EXPECT_EQ(clicks("5 minutes"), 1u);
    EXPECT_EQ(seen[0].bars, (BarType{BarKind::Time, 300, 0}));
  }
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

using shell::BarKind;

// The size row each bar kind shows, in the general section and in the footprint's.
TEST(BarSizeRow, TheFieldsOfEachKind) {
  // The section matters as well as the kind: a range bar is edited through "##step_size" in the
  // general section but "##range_size" in the footprint's, and Renko and point and figure have no
  // field there at all.
  const struct {
    BarKind kind;
    bool footprint;
    std::vector<std::string> fields;
  } cases[] = {
      {BarKind::Time, false, {}},
      {BarKind::Second, false, {}},
      {BarKind::Nanos, false, {}},
      {BarKind::Tick, false, {"##trades_size"}},
      {BarKind::Volume, false, {"##volume_size"}},
      {BarKind::Delta, false, {"##delta_size"}},
      {BarKind::Range, false, {"##step_size"}},
      {BarKind::Renko, false, {"##step_size"}},
      {BarKind::Kagi, false, {"##step_size"}},
      {BarKind::Pnf, false, {"##box_size", "##box_reversal"}},
      {BarKind::Tick, true, {"##trades_size"}},
      {BarKind::Range, true, {"##range_size"}},
      {BarKind::Volume, true, {"##volume_size"}},
      {BarKind::Renko, true, {}},
      {BarKind::Pnf, true, {}},
  };
  for (const auto& c : cases) {
    std::vector<UiAction> q;
    test::MenuFrames f;
    f.draw = [&] { bar_size_row(5, {c.kind, 10, 3}, 100, c.footprint, q); };
    f.idle();
    std::vector<std::string> got;
    // The labels are compared in drawing order, so the box must come before the reversal.
    for (const ControlRect& r : f.log) got.push_back(r.label);
    EXPECT_EQ(got, c.fields) << int(c.kind) << (c.footprint ? " footprint" : "");
    // Drawing the row without touching it must not queue a bar type.
    EXPECT_TRUE(q.empty());
  }
}

// Without the instrument the amount fields take no drag; the trade count still does.
TEST(BarSizeRow, AmountsWaitForTheInstrument) {
  for (const BarKind kind : {BarKind::Volume, BarKind::Delta, BarKind::Tick}) {
    std::vector<UiAction> q;
    test::MenuFrames f;
    f.draw = [&] { bar_size_row(5, {kind, 250, 0}, std::nullopt, false, q); };
    f.idle();
    ASSERT_EQ(f.log.size(), 1u);
    const ControlRect r = f.log[0];
    EXPECT_EQ(r.enabled, kind == BarKind::Tick);
    const float x = (r.x0 + r.x1) / 2, y = (r.y0 + r.y1) / 2;
    // The pointer rests on the field for a frame before the button goes down, then moves in steps
    // of 4 to 40 px, well past the few pixels ImGui ignores at the start of a drag.
    f.frame(x, y, false);
    f.frame(x, y, true);
    for (int dx = 4; dx <= 40; dx += 4) f.frame(x + float(dx), y, true);
    f.frame(x + 40, y, false);
    EXPECT_EQ(q.empty(), kind != BarKind::Tick) << int(kind);
  }
}

// A drag to the right raises the field; the action carries the kind and, for point and
// figure, both the box and the reversal.
TEST(BarSizeRow, ADragSetsTheBarTypeOnce) {
  const struct {
    shell::BarType bars;
    const char* field;
    BarKind kind;
    bool more_value, same_reversal;
  } cases[] = {
      {{BarKind::Tick, 500, 0}, "##trades_size", BarKind::Tick, true, true},
      {{BarKind::Renko, 4, 0}, "##step_size", BarKind::Renko, true, true},
      {{BarKind::Pnf, 10, 3}, "##box_size", BarKind::Pnf, true, true},
      {{BarKind::Volume, 250, 0}, "##volume_size", BarKind::Volume, true, true},
  };
  for (const auto& c : cases) {
    std::vector<UiAction> q;
    test::MenuFrames f;
    f.draw = [&] { bar_size_row(5, c.bars, 100, false, q); };
    f.idle();
    const ControlRect* r = f.find(c.field);
    ASSERT_NE(r, nullptr) << c.field;
    const float x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
    f.frame(x, y, false);
    f.frame(x, y, true);
    for (int dx = 4; dx <= 40; dx += 4) f.frame(x + float(dx), y, true);
    f.frame(x + 40, y, false);
    // This queue is not cleared between frames, so it holds each action of the drag. The last one
    // is compared with the starting value, and the loop below checks the kind of them all.
    ASSERT_FALSE(q.empty()) << c.field;
    const UiAction& a = q.back();
    EXPECT_EQ(a.kind, UiActionKind::SetBarType);
    EXPECT_EQ(a.panel, 5u);
    EXPECT_EQ(a.bars.kind, c.kind);
    EXPECT_GT(a.bars.value, c.bars.value) << c.field;
    // Only the box was dragged, so the reversal must still be the 3 that the case started with.
    if (c.kind == BarKind::Pnf) EXPECT_EQ(a.bars.reversal, 3u);
    for (const UiAction& each : q) EXPECT_EQ(each.bars.kind, c.kind);
  }
}

}  // namespace
}  // namespace qx::app
