// Chart outputs of an instance: ordered series, the mark cap and bar retraction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "strat/outputs.hpp"
#include "strat/plan.hpp"
#include "strat/script.hpp"

namespace qx::strat {
namespace {

// The second part is the low 16 bits of the first, so equal arguments give equal keys: at(10) is
// {10, 10}.
OutputKey at(int64_t t) {
  return OutputKey{t, uint16_t(t)};
}

TEST(ChartOutputs, SeriesStayOrdered) {
  std::vector<PlotPoint> plot;
  for (double v : {1.0, 2.0, 3.0}) plot_series_put(plot, at(10), v, 0);
  ASSERT_EQ(plot.size(), 1u);
  EXPECT_EQ(plot[0].value, 3.0);
  plot_series_put(plot, at(30), 5, 0);
  // Key 20 arrives after 30 and must be placed before it. The NaN written next replaces both value
  // and colour, so it is stored rather than ignored.
  plot_series_put(plot, at(20), 4, 7);
  plot_series_put(plot, at(20), NAN, 8);
  ASSERT_EQ(plot.size(), 3u);
  EXPECT_TRUE(plot[0].key < plot[1].key && plot[1].key < plot[2].key);
  EXPECT_TRUE(std::isnan(plot[1].value));
  EXPECT_EQ(plot[1].color, 8u);

  std::vector<ColorPoint> colors;
  // Colour 0 on an empty series stores nothing, but under the existing key 1 it overwrites 5 with
  // 0 and the point stays.
  color_series_put(colors, at(1), 0);
  EXPECT_TRUE(colors.empty());
  color_series_put(colors, at(1), 5);
  color_series_put(colors, at(3), 6);
  color_series_put(colors, at(1), 0);
  color_series_put(colors, at(2), 0);  // inserted in the middle even with colour 0
  ASSERT_EQ(colors.size(), 3u);
  EXPECT_EQ(colors[0].color, 0u);
  EXPECT_EQ(colors[1].key, at(2));
}

TEST(ChartOutputs, MarkCapDropsTheOldestAndLogsOnce) {
  InstanceOutputs out;
  // The last initialiser is the text length. The old marks have 2 and the newest 3, so the dead
  // count of 2 bytes below shows that an old one was dropped.
  for (size_t i = 0; i < kMaxMarks; i++) marks_insert(out, MarkEntry{at(int64_t(i)), 0, 0, 0, 0, 2});
  EXPECT_TRUE(out.log.empty());
  marks_insert(out, MarkEntry{at(int64_t(kMaxMarks)), 0, 0, 0, 0, 3});
  EXPECT_EQ(out.marks.size(), kMaxMarks);
  EXPECT_EQ(out.dropped_marks, 1u);
  EXPECT_EQ(out.dead_text_bytes, 2u);
  ASSERT_EQ(out.log.size(), 1u);
  EXPECT_EQ(out.log[0], "more than 50000 marks: the oldest are no longer drawn");
  marks_insert(out, MarkEntry{at(5), 0, 0, 0, 0, 0});  // an older key lands in order
  EXPECT_EQ(out.dropped_marks, 2u);
  EXPECT_EQ(out.log.size(), 1u);
  for (size_t i = 1; i < out.marks.size(); i++) ASSERT_FALSE(out.marks[i].key < out.marks[i - 1].key);
}

TEST(ChartOutputs, RerunRetractsOnlyRetractableOutputsOfThatBar) {
  InstanceOutputs out;
  // Three marks share bar 5 and differ in retract: 0, 1 and 2. Only the one with 1 goes; the 1 on
  // bar 6 stays because its key differs.
  MarkEntry closed{at(5)}, retractable{at(5)}, kept{at(5)}, later{at(6)};
  retractable.retract = 1;
  retractable.text_length = 4;
  kept.retract = 2;
  later.retract = 1;
  for (const MarkEntry& m : {closed, retractable, kept, later}) marks_insert(out, m);
  out.zones = {ZoneEntry{at(5), 0, 0, 0, 3, 0}, ZoneEntry{at(5), 0, 0, 0, 9, 1}};
  out.ladders = {LadderEntry{at(2), 0, 0, 1, true}, LadderEntry{at(5), 0, 0, 1, false}};
  uint64_t changes = out.changes;
  retract_bar_outputs(out, at(5));
  ASSERT_EQ(out.marks.size(), 3u);
  EXPECT_EQ(out.marks[0].retract, 0);
  EXPECT_EQ(out.marks[1].retract, 2);
  EXPECT_EQ(out.marks[2].key, at(6));
  EXPECT_EQ(out.zones.size(), 1u);
  EXPECT_EQ(out.ladders.size(), 1u);
  // The sum tells which entries went: 4 bytes of the retractable mark, 3 of the first zone and 1
  // of a ladder. The 9 of the second zone is missing from it, so that zone stays.
  EXPECT_EQ(out.dead_text_bytes, 4u + 3u + 1u);
  EXPECT_EQ(out.changes, changes + 1);
  retract_bar_outputs(out, at(9));
  EXPECT_EQ(out.changes, changes + 1);
}

TEST(ChartOutputs, LogKeepsTheLastThousandLines) {
  InstanceOutputs out;
  // Of 1005 lines the first five, 0 to 4, fall out. The append receives only the text, so the
  // alert is recognised from the line itself.
  for (int i = 0; i < 1005; i++) strat_log_append(out, i == 1004 ? "ALERT: x" : "line " + std::to_string(i));
  EXPECT_EQ(out.log.size(), 1000u);
  EXPECT_EQ(out.log.front(), "line 5");
  EXPECT_EQ(out.alerts, 1u);
}

// One update's entries built by hand, as the script step hands them over.
struct Update {
  UpdateOutputList list;
  Update& add(wasm::OutputKind kind, uint16_t index, double a, std::string_view text = {}, uint8_t flag = 0,
              uint32_t color = 0, double b = 0) {
    uint64_t abits, bbits;
    std::memcpy(&abits, &a, 8);
    std::memcpy(&bbits, &b, 8);
    // Entry kinds are one below the enum's values. The offset must be read before the text is
    // appended, otherwise it would point to the end of this text and not its start.
    UpdateOutputEntry e{uint8_t(uint8_t(kind) - 1), flag, index, color, abits, bbits, uint32_t(list.text.size()),
                        uint32_t(text.size())};
    list.text.append(text);
    list.entries.push_back(e);
    return *this;
  }
};

constexpr int64_t kSec = 1'000'000'000;

// Keeps outputs and pending requests from run to run, so a test can play several updates of a bar
// against one state. The run kinds used are 0 for init, 1 for a rerun of the forming bar, 2 for a
// bar close, 3 for warm-up and 4 for handlers.
struct Applier {
  RuntimePlan plan;
  InstanceOutputs out;
  std::vector<wasm::OrderRequest> pending;
  void run(const Update& u, uint8_t run_kind, int64_t time, OutputKey key) {
    apply_update_outputs(out, u.list, OutputApply{&plan, key, run_kind, time, 0.25}, pending);
    // Retraction follows the apply, so a closing run first settles the entries it writes again and
    // only the forming bar's leftovers go.
    if (run_kind == 2 || run_kind == 3) retract_bar_outputs(out, key);
  }
  size_t lines_starting(std::string_view prefix) const {
    size_t n = 0;
    for (const std::string& l : out.log) n += l.starts_with(prefix);
    return n;
  }
};

TEST(UpdateOutputs, AlertsFollowTheRunKindAndTenAMinute) {
  Applier ap;
  ap.plan.alerts = {AlertPlan{0, false}, AlertPlan{5000, false}};
  Update alert0;
  alert0.add(wasm::OutputKind::Alert, 0, 0, "hi");
  // Eleven alerts from handlers in one minute: ten lines; the next minute reports the one held back.
  for (int i = 0; i < 11; i++) ap.run(alert0, 4, i * kSec, at(0));
  EXPECT_EQ(ap.lines_starting("ALERT: hi"), 10u);
  ap.run(alert0, 4, 61 * kSec, at(0));
  // Ten lines from the first minute, then the alert at 61 s, and after it the report.
  ASSERT_EQ(ap.out.log.size(), 12u);
  EXPECT_EQ(ap.out.log[10], "ALERT: hi");
  EXPECT_EQ(ap.out.log[11], "ALERT: 1 more alerts");

  // every_ms 5000 from handlers each second: once in five seconds; from bar closes: once per bar.
  Applier paced;
  paced.plan = ap.plan;
  Update alert1;
  alert1.add(wasm::OutputKind::Alert, 1, 0, "paced");
  for (int i = 0; i < 10; i++) paced.run(alert1, 4, i * kSec, at(0));
  EXPECT_EQ(paced.out.log.size(), 2u);
  Applier bars;
  bars.plan = ap.plan;
  // i / 2 closes bars 0, 0, 1, 1, 2, 2. New bars begin 2 s apart, less than the 5 s, yet each
  // raises its alert, so closes are limited by bar and not by time.
  for (int i = 0; i < 6; i++) bars.run(alert1, 2, i * kSec, at(i / 2));
  EXPECT_EQ(bars.out.log.size(), 3u);

  // Never during warm-up or init; a rerun raises only alerts declared `immediately`.
  Applier quiet;
  quiet.run(alert0, 3, 0, at(1));
  quiet.run(alert0, 0, 0, at(1));
  quiet.run(alert0, 1, 0, at(2));
  EXPECT_TRUE(quiet.out.log.empty());
  Update immediate;
  immediate.add(wasm::OutputKind::Alert, 0, 0, "now", 1);
  quiet.run(immediate, 1, 0, at(2));
  quiet.run(immediate, 2, 0, at(2));  // the same bar: already raised
  EXPECT_EQ(quiet.out.log.size(), 1u);
}

TEST(UpdateOutputs, LogLinesAreCappedPerSecond) {
  Applier ap;
  Update u;
  for (int i = 0; i < 150; i++) u.add(wasm::OutputKind::Log, 0, 0, "line");
  ap.run(u, 4, 5 * kSec + 3, at(0));
  EXPECT_EQ(ap.out.log.size(), 100u);
  EXPECT_EQ(ap.out.dropped_log_lines, 50u);
  // Less than a full second has passed since the first run, so the allowance restarts at the whole
  // second rather than 1 s after the first line.
  ap.run(Update().add(wasm::OutputKind::Log, 0, 0, "next"), 4, 6 * kSec, at(0));
  EXPECT_EQ(ap.out.log.back(), "next");
}

TEST(UpdateOutputs, MarksOfRerunsAndHandlers) {
  Applier ap;
  ap.plan.marks = {MarkPlan{0, 5, 2}, MarkPlan{1, 1, 0}};
  // Written by the forming bar's update only: gone when the bar closes, unless declared immediately.
  ap.run(Update().add(wasm::OutputKind::Mark, 0, NAN, "soft").add(wasm::OutputKind::Mark, 1, NAN, "kept", 1), 1, 0,
         at(3));
  // With a NaN price the position comes from the plan, where 0 falls back to 1. The mark priced
  // 100.0 further down gets position 0 although its plan says 2.
  ASSERT_EQ(ap.out.marks.size(), 2u);
  EXPECT_EQ(ap.out.marks[0].position, 2);  // declared below
  EXPECT_EQ(ap.out.marks[1].position, 1);  // no position declared: above
  EXPECT_EQ(ap.out.marks[0].style, 5u);
  ap.run(Update(), 2, kSec, at(3));
  ASSERT_EQ(ap.out.marks.size(), 1u);
  EXPECT_EQ(ap.out.marks[0].number, 1);
  // Rewritten by the closing run: one mark, kept.
  Applier again;
  again.plan = ap.plan;
  again.run(Update().add(wasm::OutputKind::Mark, 0, 100.0, "a"), 1, 0, at(3));
  again.run(Update().add(wasm::OutputKind::Mark, 0, 100.0, "b"), 2, kSec, at(3));
  ASSERT_EQ(again.out.marks.size(), 1u);
  EXPECT_EQ(again.out.marks[0].price, 400.0);  // steps of 0.25
  EXPECT_EQ(again.out.marks[0].position, 0);
  // The closing write clears the retract state, so the retraction that follows in the same run
  // leaves the mark.
  EXPECT_EQ(again.out.marks[0].retract, 0);
  // Two handler writes on one bar join into one mark.
  Applier events;
  events.run(Update().add(wasm::OutputKind::Mark, 4, 10.0, "first"), 4, 0, at(7));
  events.run(Update().add(wasm::OutputKind::Mark, 4, 10.0, "second"), 4, kSec, at(7));
  events.run(Update().add(wasm::OutputKind::Mark, 4, 10.25, "elsewhere"), 4, kSec, at(7));
  ASSERT_EQ(events.out.marks.size(), 2u);
  const MarkEntry& m = events.out.marks[0];
  EXPECT_EQ(m.count, 2);
  EXPECT_EQ(m.event, 1);
  EXPECT_EQ(events.out.text.substr(m.text_offset, m.text_length), "first\nsecond");
}

TEST(UpdateOutputs, DrawingsLaddersAndWatches) {
  Applier ap;
  ap.plan.zones = {DrawingPlan{0, 0, 2}};
  ap.plan.watches.resize(3);
  const std::string long_label(250, 'x');
  ap.run(Update()
             .add(wasm::OutputKind::Zone, 0, 101.0, long_label, 0, 9, 100.0)
             .add(wasm::OutputKind::Ray, 0, 99.0, "r")
             .add(wasm::OutputKind::Watch, 1, 4.5)
             .add(wasm::OutputKind::Ladder, 0, 100.0, "l"),
         2, 0, at(1));
  ASSERT_EQ(ap.out.zones.size(), 2u);
  // The ends come as 101.0 and 100.0 and are put in order as steps of 0.25: 400 and 404.
  EXPECT_EQ(ap.out.zones[0].low, 400.0);
  EXPECT_EQ(ap.out.zones[0].high, 404.0);
  EXPECT_EQ(ap.out.zones[0].style, 2);
  // Label numbers start at 1, so label 1 is labels[0]; its 250 characters are cut to 200.
  EXPECT_EQ(ap.out.zones[0].label, 1);
  EXPECT_EQ(ap.out.labels[0].size(), 200u);
  EXPECT_EQ(ap.out.zones[1].kind, 1);
  EXPECT_EQ(ap.out.zones[1].low, ap.out.zones[1].high);
  // The same zone again: updated in place.
  ap.run(Update().add(wasm::OutputKind::Zone, 0, 100.0, "moved", 0, 3, 101.0), 2, kSec, at(2));
  // The ends are swapped this time but give the same 400 to 404, so the zone is found. Its new
  // text becomes the third label, after those of the first zone and the ray.
  ASSERT_EQ(ap.out.zones.size(), 2u);
  EXPECT_EQ(ap.out.zones[0].color, 3u);
  EXPECT_EQ(ap.out.zones[0].label, 3);
  // A provisional zone of a rerun goes when its bar closes.
  ap.run(Update().add(wasm::OutputKind::Zone, 0, 90.0, "soft", 0, 0, 91.0), 1, 2 * kSec, at(3));
  EXPECT_EQ(ap.out.zones.size(), 3u);
  ap.run(Update(), 2, 3 * kSec, at(3));
  EXPECT_EQ(ap.out.zones.size(), 2u);
  // One the closing run writes again stays.
  ap.run(Update().add(wasm::OutputKind::Zone, 0, 80.0, "again", 0, 0, 81.0), 1, 3 * kSec, at(3));
  ap.run(Update().add(wasm::OutputKind::Zone, 0, 80.0, "again", 0, 0, 81.0), 2, 3 * kSec, at(3));
  EXPECT_EQ(ap.out.zones.size(), 3u);
  EXPECT_EQ(ap.out.settled_drawings, std::vector<uint64_t>{ap.out.zones.back().serial});
  ap.out.zones.pop_back();

  ASSERT_EQ(ap.out.watch_rows.size(), 1u);
  ASSERT_EQ(ap.out.watch_rows[0].values.size(), 3u);
  EXPECT_TRUE(std::isnan(ap.out.watch_rows[0].values[0]));
  EXPECT_EQ(ap.out.watch_rows[0].values[1], 4.5);
  ap.run(Update().add(wasm::OutputKind::Watch, 5, 1.0), 2, 4 * kSec, at(4));
  // Index 5 lies beyond the three declared watches, so the row grows to six values.
  EXPECT_EQ(ap.out.watch_rows.back().values.size(), 6u);

  // A ladder not refreshed for ten seconds goes at the next ladder record.
  ASSERT_EQ(ap.out.ladders.size(), 1u);
  // At 9 s the ladder written at 0 s is still kept; at 10 s it goes, so the limit includes exactly
  // ten seconds. The one at 50.0 was refreshed and stays.
  ap.run(Update().add(wasm::OutputKind::Ladder, 0, 50.0, "m"), 4, 9 * kSec, at(4));
  EXPECT_EQ(ap.out.ladders.size(), 2u);
  ap.run(Update().add(wasm::OutputKind::Ladder, 0, 50.0, "m"), 4, 10 * kSec, at(4));
  ASSERT_EQ(ap.out.ladders.size(), 1u);
  EXPECT_EQ(ap.out.ladders[0].price, 200.0);
}

TEST(UpdateOutputs, TextBufferIsCompactedOnceHalfIsDead) {
  Applier ap;
  const std::string t(1000, 'a');
  // Only the last of the 100 texts is still referenced, so compaction must leave 1000 bytes and
  // move the ladder's offset along with them.
  for (int i = 0; i < 100; i++) ap.run(Update().add(wasm::OutputKind::Ladder, 0, 1.0, t), 4, i, at(0));
  ASSERT_EQ(ap.out.ladders.size(), 1u);
  compact_output_text(ap.out);
  EXPECT_EQ(ap.out.text.size(), 1000u);
  EXPECT_EQ(ap.out.dead_text_bytes, 0u);
  EXPECT_EQ(ap.out.text.substr(ap.out.ladders[0].text_offset, ap.out.ladders[0].text_length), t);
  // The order entries of an update name its requests.
  UpdateOutputList l;
  l.orders.resize(1);
  l.entries.push_back(UpdateOutputEntry{kEntryOrder, 0, 0, 0, 0, 0, 0, 0});
  // Index 5 lies outside the one-element request list, so this entry is skipped and only the first
  // adds a pending request.
  l.entries.push_back(UpdateOutputEntry{kEntryOrder, 0, 0, 5, 0, 0, 0, 0});
  apply_update_outputs(ap.out, l, OutputApply{}, ap.pending);
  EXPECT_EQ(ap.pending.size(), 1u);
}

}  // namespace
}  // namespace qx::strat
