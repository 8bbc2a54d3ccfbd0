// The "Usage data (optional)" window in a headless App: its card headers and help lines
// read like the settings window's (drawn by the settings rows, so the row log records
// them) and the first row under each card header draws no separator above it.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "analytics/check.hpp"
#include "analytics/store.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/tests/headless_app.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "shell/commands.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

// The features usage data may name are the rows of the command table (those with a
// safe name), not every id the dispatcher answers: the tester's keys, the panels' own
// commands and the other handler-only ids are never counted.
TEST_F(HeadlessApp, UsageDataNamesOnlyTheCommandTablesRows) {
  StartOptions o;
  o.practice = true;
  start(o);
  std::set<std::string, std::less<>> rows;
  for (const shell::CommandSpec& c : shell::command_table())
    if (analytics::usage_name_is_safe(c.id)) rows.insert(std::string(c.id));
  ASSERT_TRUE(app->usage_store);
  ASSERT_TRUE(app->usage_store->known_names);
  EXPECT_EQ(*app->usage_store->known_names, rows);
}

// The waiting line keeps its "batch(es)" except for one batch, which reads in the singular.
TEST(UsageWindowText, TheWaitingLineCountsBatches) {
  EXPECT_EQ(usage_waiting_line(0, 0, std::nullopt), "Waiting to send: 0 batch(es). Already sent: 0.");
  EXPECT_EQ(usage_waiting_line(1, 3, std::nullopt), "Waiting to send: 1 batch. Already sent: 3.");
  EXPECT_EQ(usage_waiting_line(2, 1, std::string("sent 2 batch(es)")),
            "Waiting to send: 2 batch(es). Already sent: 1. Last upload: sent 2 batch(es).");
}

// The window's example of a batch header is the fixed example of the card's table, while
// every batch this build writes names its own computer type.
TEST_F(HeadlessApp, UsageWindowsHeaderExampleIsTheTablesExample) {
  StartOptions o;
  o.practice = true;
  start(o);
  ASSERT_TRUE(app->usage_store);
  EXPECT_EQ(usage_header_example(), R"({"schema":1,"app_version":"0.1.0","os":"windows","arch":"x86_64", ...})");
  EXPECT_EQ(app->usage_store->os, "linux");
  EXPECT_EQ(app->usage_store->arch, "x86_64");
}

TEST_F(HeadlessApp, UsageWindowHelpLinesAndFirstRowsUnderTheHeaders) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  ASSERT_TRUE(feature_windows_command(*app, "analytics.open"));
  std::vector<RowItem> log;
  set_row_item_log(&log);
  frame();
  frame();
  set_row_item_log(nullptr);
  ASSERT_TRUE(app->feature_windows->usage.open);
  const auto drawn = [&](std::string_view t) {
    return std::any_of(log.begin(), log.end(), [&](const RowItem& i) { return i.text == t; });
  };
  // Each of the three help lines of a fresh record is a settings help line.
  for (const char* line : {"You have not answered yet: it is off.", "No server address: nothing is sent.",
                           "Waiting to send: 0 batch(es). Already sent: 0."})
    EXPECT_TRUE(drawn(line)) << line;
  // Card headers: the title at 16 points, the subtitle in 13-point lines.
  const auto item = [&](std::string_view t) {
    return std::find_if(log.begin(), log.end(), [&](const RowItem& i) { return i.text == t; });
  };
  const auto title = item("Where the numbers go");
  ASSERT_NE(title, log.end());
  EXPECT_FLOAT_EQ(title->y1 - title->y0, 16);
  const auto subtitle = item(
      "Stored on this computer in small batch files. They are sent only if you set a server address here; it is "
      "empty by default, so right now nothing leaves this computer.");
  ASSERT_NE(subtitle, log.end());
  const float lines = (subtitle->y1 - subtitle->y0) / 13;
  EXPECT_GE(lines, 1);
  EXPECT_FLOAT_EQ(lines, std::round(lines));
  EXPECT_GE(subtitle->y0, title->y1);
  // The body's dense spacing: 6 points between items, around the 4 a help line keeps below it.
  const auto none = item("No server address: nothing is sent.");
  const auto waiting = item("Waiting to send: 0 batch(es). Already sent: 0.");
  ASSERT_NE(none, log.end());
  ASSERT_NE(waiting, log.end());
  EXPECT_FLOAT_EQ(waiting->y0 - none->y1, 6 + 4 + 6);
  // "Share anonymous usage data" and "Server address" are the first rows of their cards.
  EXPECT_TRUE(drawn("Server address"));
  EXPECT_FALSE(drawn("separator"));
}

}  // namespace
}  // namespace qx::app
