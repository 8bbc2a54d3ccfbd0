// The App's command table walked whole: every row of the program's command table and
// every registered id and prefix, dispatched against a headless App with each handler
// replaced by a counter, reaches exactly the one handler the table names, and nothing
// is left to the "Not available yet" answer of an id nobody registered; no handler takes
// an id outside the rows, the windows' listed action ids and the input checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/inspection.hpp"
#include "app/tests/headless_app.hpp"
#include "shell/commands.hpp"

namespace qx::app {
namespace {

class CommandTableWalk : public test::HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    start({});
  }
};

// Lookup alone: ids, the longest prefix, and the answer for ids nobody takes.
TEST(CommandTableLookup, IdBeforePrefixAndLongestPrefixFirst) {
  CommandTable t;
  const CommandHandler none = [](App&, std::string_view, std::optional<uint64_t>) {};
  command_table_add(t, "chart.fit", none);
  command_table_add_prefix(t, "chart.", none);
  command_table_add_prefix(t, "chart.draw_", none);
  command_table_add_prefix(t, "check.draw_demo:", none);
  command_table_add_prefix(t, "check.draw_demo2:", none);
  struct Case {
    const char* id;
    const char* key;  // null: no entry
  };
  const Case cases[] = {
      {"chart.fit", "chart.fit"},
      {"chart.fit2", "chart."},
      {"chart.draw_trend", "chart.draw_"},
      {"chart.draw_", "chart.draw_"},
      {"chart.", "chart."},
      {"chart", nullptr},
      {"check.draw_demo2:x", "check.draw_demo2:"},
      {"check.draw_demo:x", "check.draw_demo:"},
      {"check.draw_demo", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const CommandEntry* e = command_table_find(t, c.id);
    if (!c.key) {
      EXPECT_EQ(e, nullptr) << c.id;
    } else {
      ASSERT_NE(e, nullptr) << c.id;
      EXPECT_EQ(e->key, c.key) << c.id;
    }
  }
  command_table_add_not_yet(t, {"chart.fit", "chart.zz", "macro.open"}, none);
  ASSERT_NE(command_table_find(t, "macro.open"), nullptr);
  EXPECT_EQ(command_table_find(t, "chart.zz")->key, "chart.");  // a prefix already takes it
  EXPECT_EQ(t.entries.size(), 6u);
  EXPECT_EQ(t.not_yet, std::vector<std::string>{"macro.open"});
}

TEST_F(CommandTableWalk, EveryIdReachesItsOneHandler) {
  CommandTable& t = app->commands;
  std::vector<int> hits(t.entries.size(), 0);
  for (size_t i = 0; i < t.entries.size(); ++i)
    t.entries[i].run = [&hits, i](App&, std::string_view, std::optional<uint64_t>) { ++hits[i]; };

  // The rows of the command table, every registered id, and an id under every prefix.
  std::vector<std::string> ids;
  std::set<std::string> rows;
  for (const shell::CommandSpec& c : shell::command_table()) {
    ids.emplace_back(c.id);
    rows.emplace(c.id);
  }
  for (const CommandEntry& e : t.entries) ids.push_back(e.prefix ? e.key + "zz9" : e.key);

  std::set<size_t> reached;
  for (const std::string& id : ids) {
    const CommandEntry* want = command_table_find(t, id);
    ASSERT_NE(want, nullptr) << id << " has no handler";
    std::fill(hits.begin(), hits.end(), 0);
    const size_t toasts = app->toasts.size();
    run_command(*app, id);
    const size_t at = size_t(want - t.entries.data());
    EXPECT_EQ(hits[at], 1) << id;
    int total = 0;
    for (int h : hits) total += h;
    EXPECT_EQ(total, 1) << id << " ran more than its handler";
    EXPECT_EQ(app->toasts.size(), toasts) << id << " fell to the unknown-command answer";
    reached.insert(at);
  }
  // Every entry of the table is reached by some id: the ids walked are the table's.
  EXPECT_EQ(reached.size(), t.entries.size());
  // Every row of the program's command table has an entry of its own or of a family.
  for (const std::string& row : rows) EXPECT_NE(command_table_find(t, row), nullptr) << row;
  // And no entry takes an id nobody listed: each is a row, a family opening rows, one of
  // the windows' action ids, or an input check ("check.").
  const auto actions = command_action_ids();
  for (const CommandEntry& e : t.entries) {
    if (e.key.starts_with("check.")) continue;
    const bool action = std::find(actions.begin(), actions.end(), e.key) != actions.end();
    const bool row =
        e.prefix ? std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.starts_with(e.key); })
                 : rows.contains(e.key);
    EXPECT_TRUE(row || action) << e.key << (e.prefix ? " (a prefix)" : "") << " is in no list of ids";
  }
  // Every action id listed has its handler: the list names what the App runs, no more.
  for (std::string_view id : actions)
    EXPECT_TRUE(std::any_of(t.entries.begin(), t.entries.end(), [&](const CommandEntry& e) { return e.key == id; }))
        << id << " is listed but has no handler";
}

// Each name the table registers for the input driver is one the driver takes.
TEST(CommandTableLookup, InputCheckNamesAreTheDriversOwn) {
  for (const char* name : kInputCheckNames) {
    InspectionDriver d;
    EXPECT_TRUE(run_input_check_command(d, std::string("check.") + name, 0)) << name;
  }
}

// Rows that nothing in this build runs still answer "Not available yet: <id>".
TEST_F(CommandTableWalk, RowsWithoutAHandlerKeepTheNotYetAnswer) {
  const std::vector<std::string>& not_yet = app->commands.not_yet;
  // The Macro tab's rows have their handlers.
  EXPECT_EQ(std::find(not_yet.begin(), not_yet.end(), "macro.open"), not_yet.end());
  EXPECT_EQ(std::find(not_yet.begin(), not_yet.end(), "macro.goto_sectors"), not_yet.end());
  for (const std::string& id : not_yet) {
    const size_t before = app->toasts.size();
    run_command(*app, id);
    ASSERT_EQ(app->toasts.size(), before + 1) << id;
    EXPECT_EQ(app->toasts.back().text, "Not available yet: " + id);
  }
}

}  // namespace
}  // namespace qx::app
