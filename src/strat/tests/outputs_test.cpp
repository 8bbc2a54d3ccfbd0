// Chart outputs of an instance: ordered series, the mark cap and bar retraction.
#include <gtest/gtest.h>

#include <cmath>

#include "strat/outputs.hpp"

namespace qx::strat {
namespace {

OutputKey at(int64_t t) {
  return OutputKey{t, uint16_t(t)};
}

TEST(ChartOutputs, SeriesStayOrdered) {
  std::vector<PlotPoint> plot;
  for (double v : {1.0, 2.0, 3.0}) plot_series_put(plot, at(10), v, 0);
  ASSERT_EQ(plot.size(), 1u);
  EXPECT_EQ(plot[0].value, 3.0);
  plot_series_put(plot, at(30), 5, 0);
  plot_series_put(plot, at(20), 4, 7);
  plot_series_put(plot, at(20), NAN, 8);
  ASSERT_EQ(plot.size(), 3u);
  EXPECT_TRUE(plot[0].key < plot[1].key && plot[1].key < plot[2].key);
  EXPECT_TRUE(std::isnan(plot[1].value));
  EXPECT_EQ(plot[1].color, 8u);

  std::vector<ColorPoint> colors;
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
  EXPECT_EQ(out.dead_text_bytes, 4u + 3u + 1u);
  EXPECT_EQ(out.changes, changes + 1);
  retract_bar_outputs(out, at(9));
  EXPECT_EQ(out.changes, changes + 1);
}

TEST(ChartOutputs, LogKeepsTheLastThousandLines) {
  InstanceOutputs out;
  for (int i = 0; i < 1005; i++) strat_log_append(out, i == 1004 ? "ALERT: x" : "line " + std::to_string(i));
  EXPECT_EQ(out.log.size(), 1000u);
  EXPECT_EQ(out.log.front(), "line 5");
  EXPECT_EQ(out.alerts, 1u);
}

}  // namespace
}  // namespace qx::strat
