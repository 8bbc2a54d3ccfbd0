// Instance views: copies from a cursor with their texts, published status and
// the recent alert texts of the log.
#include <gtest/gtest.h>

#include <cmath>

#include "strat/views.hpp"

namespace qx::strat {
namespace {

OutputKey key(int64_t t) {
  return OutputKey{t, 0, 0, 0, 0};
}

TEST(InstanceViews, CopyFromCursor) {
  InstanceOutputs out;
  out.plots.resize(2);
  for (int t = 1; t <= 4; t++) {
    out.plots[0].push_back({key(t), 100.0 * t, 7});
    out.plots[1].push_back({key(t), double(t), 0});
    out.background.push_back({key(t), t % 2 ? 0u : 0xFF00FFu});
  }
  out.text =
      "first\xC3\xA9"
      "bad\xFF";
  out.marks.push_back(MarkEntry{key(1), 1, 0, 0, 0, 5, 0});
  out.marks.push_back(MarkEntry{key(3), 2, 0, 0, 0, 7, 0});    // "first" and a two-byte character
  out.marks.push_back(MarkEntry{key(3), 3, 0, 0, 7, 4, 0});    // not UTF-8: empty
  out.marks.push_back(MarkEntry{key(4), 4, 0, 0, 9, 100, 0});  // outside the text: empty
  out.zones.push_back(ZoneEntry{key(1), 1, 2, 0, 5, 1});
  out.zones.push_back(ZoneEntry{key(5), 1, 2, 0, 5, 1});

  auto plots = std::make_shared<std::vector<PlotPlan>>(2);
  (*plots)[1].pane = 1;
  InstanceView view;
  view.outputs = &out;
  view.price_scale = 100;
  view.plot_descriptions = plots;
  view.status_text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd\xC3\xA9";  // the 31st byte is inside a character
  view.instance_id = 4;

  InstanceViewCopy copy;
  copy.series.resize(5);  // the copy follows the view's count
  strat_copy_instance_view(view, key(3), copy);
  ASSERT_EQ(copy.series.size(), 2u);
  ASSERT_EQ(copy.series[0].points.size(), 2u);
  EXPECT_EQ(copy.series[0].points[0].value, 3.0);  // price pane: divided by the price scale
  EXPECT_EQ(copy.series[1].points[1].value, 4.0);
  EXPECT_EQ(copy.series[1].plot, 1);
  ASSERT_EQ(copy.background.size(), 1u);  // colour 0 is none
  EXPECT_EQ(copy.background[0].key.time, 4);
  ASSERT_EQ(copy.marks.size(), 3u);
  EXPECT_EQ(copy.text.substr(copy.marks[0].text_offset, copy.marks[0].text_length), "first\xC3\xA9");
  EXPECT_EQ(copy.marks[1].text_length, 0u);
  EXPECT_EQ(copy.marks[2].text_length, 0u);
  ASSERT_EQ(copy.zones.size(), 2u);  // both still on the chart, whenever they were made
  EXPECT_EQ(copy.text.substr(copy.zones[0].text_offset, 5), "first");
  EXPECT_EQ(copy.status_text.length, 30);
  EXPECT_EQ(copy.plot_descriptions, plots);
  EXPECT_EQ(copy.instance_id, 4u);

  strat_copy_instance_view(view, key(INT64_MIN), copy);  // everything, nothing left from before
  EXPECT_EQ(copy.series[0].points.size(), 4u);
  EXPECT_EQ(copy.marks.size(), 4u);
  EXPECT_EQ(copy.zones.size(), 2u);
  EXPECT_EQ(copy.text.size(), 5u + 7u + 5u + 5u);  // two marks and two zones with texts
}

// A drawing still on the chart goes into every copy, whatever the cursor and
// whenever it was made; one that has ended only while its end is not before
// the cursor.
TEST(InstanceViews, LiveDrawingsAreAlwaysCopiedEndedOnesFromTheCursor) {
  InstanceOutputs out;
  out.text = "initbar1done";
  out.zones.push_back(ZoneEntry{key(INT64_MIN), 1, 2, 0, 4, 1});
  out.zones.push_back(ZoneEntry{key(1), 3, 4, 4, 4, 1});
  ZoneEntry ended{key(1), 5, 6, 8, 4, 1};
  ended.ended = true;
  ended.end_key = key(2);
  out.zones.push_back(ended);
  InstanceView view;
  view.outputs = &out;
  for (int64_t cursor : {INT64_MIN, int64_t(0), int64_t(1), int64_t(2), int64_t(3), int64_t(9)}) {
    InstanceViewCopy copy;
    strat_copy_instance_view(view, key(cursor), copy);
    ASSERT_EQ(copy.zones.size(), cursor <= 2 ? 3u : 2u) << cursor;
    EXPECT_EQ(copy.text.substr(copy.zones[0].text_offset, copy.zones[0].text_length), "init") << cursor;
    EXPECT_EQ(copy.text.substr(copy.zones[1].text_offset, copy.zones[1].text_length), "bar1") << cursor;
  }
}

TEST(InstanceViews, StatusAndAlerts) {
  InstanceOutputs out;
  InstanceView view;
  view.outputs = &out;
  const uint64_t before = out.changes;
  instance_view_set_status(view, view.status, "");  // unchanged
  EXPECT_EQ(out.changes, before);
  struct Row {
    uint8_t run_state;
    bool places_orders;
    StrategyStateKind kind;
    uint8_t payload;
  };
  const Row rows[] = {{0, false, StrategyStateKind::Paused, 1},   {6, true, StrategyStateKind::Paused, 7},
                      {7, false, StrategyStateKind::Running, 0},  {7, true, StrategyStateKind::Signals, 0},
                      {8, true, StrategyStateKind::Armed, 0},     {9, true, StrategyStateKind::Paused, 10},
                      {10, false, StrategyStateKind::Faulted, 0}, {11, false, StrategyStateKind::Stopped, 0}};
  for (const Row& r : rows) {
    strat_instance_refresh_status(view, r.run_state, r.places_orders, nullptr);
    EXPECT_EQ(view.status.kind, r.kind) << int(r.run_state);
    EXPECT_EQ(view.status.payload, r.payload) << int(r.run_state);
  }
  const std::string fault = "fuel ran out at line 3";
  strat_instance_refresh_status(view, 10, false, &fault);
  EXPECT_EQ(view.status_text, fault);
  const uint64_t at = out.changes;
  strat_instance_refresh_status(view, 10, false, &fault);
  EXPECT_EQ(out.changes, at);

  for (int i = 0; i < 40; i++) {
    strat_log_append(out, "ALERT: a" + std::to_string(i));
    strat_log_append(out, "ALERT:");
  }
  auto texts = strat_recent_alert_texts(out);
  ASSERT_EQ(texts.size(), 32u);
  EXPECT_EQ(texts.front(), "a8");
  EXPECT_EQ(texts.back(), "a39");
  EXPECT_TRUE(strat_recent_alert_texts(InstanceOutputs{}).empty());
}

TEST(InstanceViews, RecentAlertsWatchRowsAndDeclarations) {
  InstanceOutputs out;
  out.text = "oldnew";
  const int64_t now = 50'000'000'000;
  out.alert_items.push_back(AlertItem{0, now - 10'000'000'000, 0, 0, 3});  // one nanosecond too old
  out.alert_items.push_back(AlertItem{1, now - 9'999'999'999, 0, 3, 3});
  out.watch_rows.push_back(WatchRow{{1.0, NAN}, key(1)});
  out.watch_rows.push_back(WatchRow{{2.0, 3.0}, key(2)});
  InstanceView view;
  view.outputs = &out;
  view.now = now;
  view.levels = {LevelPlan{0, 1.5}};
  view.shades = {ShadePlan{0, 1, 9}};
  InstanceViewCopy copy;
  strat_copy_instance_view(view, key(INT64_MIN), copy);
  ASSERT_EQ(copy.alerts.size(), 1u);
  EXPECT_EQ(copy.alerts[0].number, 1u);
  EXPECT_EQ(copy.text.substr(copy.alerts[0].text_offset, copy.alerts[0].text_length), "new");
  EXPECT_TRUE(copy.watch_rows.empty());  // no watch declarations
  ASSERT_EQ(copy.levels.size(), 1u);
  EXPECT_EQ(copy.shades[0].color, 9u);
  view.watch_declarations = std::make_shared<const std::vector<ShortName>>(2);
  strat_copy_instance_view(view, key(2), copy);
  ASSERT_EQ(copy.watch_rows.size(), 1u);
  EXPECT_EQ(copy.watch_rows[0].values[1], 3.0);
  EXPECT_EQ(copy.watch_declarations, view.watch_declarations);
  EXPECT_EQ(copy.levels.size(), 1u);  // refilled, not appended twice
}

}  // namespace
}  // namespace qx::strat
