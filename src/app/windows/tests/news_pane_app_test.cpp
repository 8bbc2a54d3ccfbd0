// The news pane and its tool rail inside the App: the pane's chart symbol and tags,
// its settings in the workspace layout, and the rail's tabs opening and putting away
// their tools.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/news/news_rail.hpp"
#include "app/panels/link_change.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/start/starter_layout.hpp"
#include "app/tests/headless_app.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "core/instrument.hpp"
#include "core/json.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

// The practice App one frame in, with the news pane's feeds taken away (no fetching
// from a test).
class NewsPaneApp : public HeadlessApp {
 protected:
  FeatureWindows& start_without_feeds() {
    StartOptions o;
    o.practice = true;
    start(o);
    frame();
    FeatureWindows& w = *app->feature_windows;
    w.news_settings.feeds.clear();
    return w;
  }
  // The same with the pane opened and drawn open.
  FeatureWindows& start_with_the_pane_open() {
    FeatureWindows& w = start_without_feeds();
    run_command(*app, "news.toggle");
    frame();
    frame();
    return w;
  }
};

TEST_F(NewsPaneApp, NewsToggleOpensThePaneAndStoresItsSettingsInTheLayout) {
  FeatureWindows& w = start_without_feeds();
  ASSERT_TRUE(w.news_loaded);
  auto news_member = [&]() -> const core::JsonValue* {
    for (const core::JsonMember& m : app->layout.extras)
      if (m.key == "news") return &m.value;
    return nullptr;
  };
  EXPECT_FALSE(news_member()) << "nothing stored before a change";
  run_command(*app, "news.toggle");
  frame();
  EXPECT_TRUE(w.news_settings.open);
  EXPECT_TRUE(w.news_shared) << "the fetcher runs from the start";
  const core::JsonValue* stored = news_member();
  ASSERT_TRUE(stored);
  const core::JsonValue* open = core::json_object_get(*stored, "open");
  ASSERT_TRUE(open && open->is_bool());
  EXPECT_TRUE(open->b);
  run_command(*app, "news.toggle");
  frame();
  EXPECT_FALSE(w.news_settings.open);
  EXPECT_GT(w.news_settings.read_mark, 0) << "closing marks what was shown as read";
  // Its settings open by their own command, with the pane closed too.
  run_command(*app, "news.settings");
  frame();
  const ImGuiWindow* settings = ImGui::FindWindowByName("News settings");
  EXPECT_TRUE(settings && settings->Active);
}

// Tags changed in the news settings reach the chart's tags at once: the "chart" chip's
// mask is made again from the new table (the fetcher numbers the headlines' tags by it
// from now on), not kept from the old table until the chart's symbol changes.
TEST_F(NewsPaneApp, NewsTagsChangedInTheSettingsRemakeTheChartsTags) {
  FeatureWindows& w = start_without_feeds();
  ASSERT_TRUE(w.news_pane.mask_symbol && !w.news_pane.mask_symbol->empty()) << "a chart symbol to match";
  // A table of the user's whose sixth tag names the chart's whole symbol.
  const std::string symbol = *w.news_pane.mask_symbol;
  std::string base;
  for (char c : symbol) {
    if (c == ' ' || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '_') break;
    base.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  }
  w.news_settings.tags = "AA1 ; AA1 ;\nAA2 ; AA2 ;\nAA3 ; AA3 ;\nAA4 ; AA4 ;\nAA5 ; AA5 ;\nMINE ; " + base + " ;\n";
  w.news_pane.mask_symbol.reset();
  frame();
  ASSERT_EQ(w.news_pane.chart_mask, uint64_t{1} << 5);
  ASSERT_EQ(w.news_pane.tags.size(), 6u);
  // The Tags card's reset, pressed in the settings window.
  w.news_pane.settings_window = true;
  frame();
  std::vector<RowItem> log;
  set_row_item_log(&log);
  frame();
  set_row_item_log(nullptr);
  auto back = std::find_if(log.begin(), log.end(), [](const RowItem& r) { return r.text == "Tags"; });
  back = std::find_if(back, log.end(), [](const RowItem& r) { return r.text == "Reset to default"; });
  ASSERT_NE(back, log.end());
  click_at((back->x0 + back->x1) / 2, (back->y0 + back->y1) / 2);
  EXPECT_TRUE(w.news_settings.tags.empty());
  EXPECT_GT(w.news_pane.tags.size(), 6u) << "the chart's tags come from the built-in table now";
  EXPECT_NE(w.news_pane.chart_mask, uint64_t{1} << 5);
}

// A workspace layout with its own tags: the chart's tags are made from that table at
// once (the fetcher numbers the headlines' tags by it), though the chart's symbol is the same.
TEST_F(NewsPaneApp, AnAppliedWorkspaceLayoutsTagsRemakeTheChartsTags) {
  FeatureWindows& w = start_without_feeds();
  ASSERT_EQ(w.news_pane.mask_symbol, std::optional<std::string>("BTCUSDT"));
  ASSERT_EQ(w.news_pane.chart_mask, uint64_t{1}) << "BTC is the built-in table's first tag";
  shell::DockLayout with = build_starter_layout({{"binance", "BTCUSDT"}});
  with.extras.push_back({"news", core::JsonValue::object()});
  core::json_object_insert(with.extras.back().value, "tags", core::JsonValue::string("AA1 ; AA1 ;\nMINE ; BTC ;\n"));
  app->apply_workspace_layout(std::move(with));
  frame();
  ASSERT_EQ(w.news_pane.tags.size(), 2u);
  EXPECT_EQ(w.news_pane.chart_mask, uint64_t{1} << 1);
  app->on_exit();
}

// A workspace layout whose "news" member cannot be read: the pane takes the defaults, the
// member is kept in the layout as "news_bad", and nothing is said.
TEST_F(NewsPaneApp, AnUnreadableNewsMemberIsSetAsideWithoutAMessage) {
  FeatureWindows& w = start_without_feeds();
  shell::DockLayout with = build_starter_layout({{"binance", "BTCUSDT"}});
  with.extras.push_back({"news", core::JsonValue::object()});
  core::json_object_insert(with.extras.back().value, "today", core::JsonValue::integer(3));
  const size_t toasts = app->toasts.size();
  app->apply_workspace_layout(std::move(with));
  frame();
  EXPECT_EQ(app->toasts.size(), toasts);
  for (const Toast& t : app->toasts) EXPECT_EQ(t.text.find("News settings"), std::string::npos) << t.text;
  bool kept = false;
  for (const core::JsonMember& m : app->layout.extras) kept = kept || m.key == "news_bad";
  EXPECT_TRUE(kept);
  EXPECT_EQ(w.news_settings.today, news::news_settings_default().today);
  app->on_exit();
}

// A shut pane out of sight keeps the chart symbol it last showed; opening it looks the
// symbol up again, and a pane still sliding shut follows the chart.
TEST_F(NewsPaneApp, AShutPaneOutOfSightKeepsItsChartSymbolUntilItOpens) {
  FeatureWindows& w = start_without_feeds();
  ASSERT_FALSE(w.news_settings.open);
  ASSERT_EQ(w.news_pane.visible, 0.0f);
  ASSERT_TRUE(w.news_pane.mask_symbol && !w.news_pane.mask_symbol->empty());
  const std::string first = *w.news_pane.mask_symbol;
  const std::string second = first == "ETHUSDT" ? "SOLUSDT" : "ETHUSDT";
  std::optional<size_t> index;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "chart" && !index) index = shell::layout_panel_instrument(app->layout, p->id);
  ASSERT_TRUE(index && *index >= 1 && *index <= app->layout.instruments.size());
  // The chart's instrument is renamed, as a symbol switch leaves it.
  auto rename = [&](const std::string& symbol) {
    app->layout.instruments[*index - 1].symbol = *core::symbol_from_text(symbol);
    ++app->ui_generation;
    frame();
  };
  const struct {
    const char* step;
    std::function<void()> act;
    bool second_shown;
  } steps[] = {
      {"renamed while shut", [&] { rename(second); }, false},
      {"frames later, still shut", [&] { frame(); }, false},
      {"opened",
       [&] {
         run_command(*app, "news.toggle");
         frame();
         frame();
       },
       true},
      {"shut, still sliding, renamed back",
       [&] {
         run_command(*app, "news.toggle");
         frame();
         ASSERT_GT(w.news_pane.visible, 0.0f) << "shut in this frame, still in sight";
         rename(first);
       },
       false},
  };
  for (const auto& s : steps) {
    s.act();
    ASSERT_TRUE(w.news_pane.mask_symbol) << s.step;
    EXPECT_EQ(*w.news_pane.mask_symbol, s.second_shown ? second : first) << s.step;
  }
}

// A chart switched to another instrument without a command or a click (a feed that
// starts serving a symbol asked for earlier switches it in a later frame): an open pane
// matches the chart's new symbol from the next frame on.
TEST_F(NewsPaneApp, AChartSwitchedWithoutACommandGivesThePaneItsNewSymbol) {
  FeatureWindows& w = start_with_the_pane_open();
  ASSERT_TRUE(w.news_settings.open);
  ASSERT_TRUE(w.news_pane.mask_symbol && !w.news_pane.mask_symbol->empty());
  const auto all = shell::layout_all_panels(app->layout);
  const auto it = std::find_if(all.begin(), all.end(), [](auto* p) { return p->kind == "chart"; });
  ASSERT_NE(it, all.end());
  const uint64_t chart = (*it)->id;
  shell::InstrumentRef other = app->layout.instruments.front();
  other.symbol = *core::symbol_from_text("ETHUSDT");
  app->layout.instruments.push_back(other);
  const uint32_t index = uint32_t(app->layout.instruments.size());
  select_panel_instrument(*app, chart, index);
  ASSERT_EQ(shell::layout_panel_instrument(app->layout, chart), std::optional<uint32_t>(index));
  frame();
  EXPECT_EQ(w.news_pane.mask_symbol, std::optional<std::string>("ETHUSDT"));
}

// Another workspace whose chart shows another symbol, with as many panels and the same
// focused one: an open pane matches the new chart's symbol from the next frame on, not
// the one of the workspace it replaced.
TEST_F(NewsPaneApp, AnAppliedWorkspaceGivesThePaneItsChartsSymbol) {
  FeatureWindows& w = start_with_the_pane_open();
  ASSERT_TRUE(w.news_settings.open);
  ASSERT_EQ(w.news_pane.mask_symbol, std::optional<std::string>("BTCUSDT"));
  // The same workspace with its chart's instrument renamed and a tape for its ladder:
  // panel ids and count stay (a ladder built afresh would count as a change itself).
  shell::DockLayout next = app->layout;
  std::optional<uint32_t> index;
  for (const shell::DockPanel* p : shell::layout_all_panels(next)) {
    if (p->kind == "dom") shell::layout_find_panel_mut(next, p->id)->kind = "tape";
    if (p->kind == "chart" && !index) index = shell::layout_panel_instrument(next, p->id);
  }
  ASSERT_TRUE(index && *index >= 1 && *index <= next.instruments.size());
  next.instruments[*index - 1].symbol = *core::symbol_from_text("ETHUSDT");
  const size_t panels = app->panels.size();
  app->apply_workspace_layout(std::move(next));
  ASSERT_EQ(app->panels.size(), panels);
  frame();
  EXPECT_EQ(w.news_pane.mask_symbol, std::optional<std::string>("ETHUSDT"));
  app->on_exit();
}

// The rail's tool tabs as the App applies them: the scripts panel shows and hides, the
// accounts window is put away with its half-filled form.
TEST_F(NewsPaneApp, RailTabsShowAndPutAwayTheirTools) {
  FeatureWindows& w = start_without_feeds();
  frame();
  ASSERT_TRUE(ImGui::FindWindowByName("##news_side"));
  // Where the rail puts its tabs, measured with the App's own font in the latest frame
  // (the rail follows the pane and the unread count, so it is measured at each click).
  auto click_tab = [&](size_t i) {
    const ImGuiWindow* side = ImGui::FindWindowByName("##news_side");
    ASSERT_TRUE(side);
    const float left = side->Pos.x, top = side->Pos.y, bottom = side->Pos.y + side->Size.y;
    auto label_w = [](const char* t) { return ImGui::GetFont()->CalcTextSizeA(12, 1e9f, 0, t).x; };
    const float handle =
        news_handle_layout(w.news_settings.open, w.news_pane.unread, label_w("NEWS"), top, bottom).bottom;
    const auto spans =
        news_tab_spans({label_w("TESTER"), label_w("ALERTS"), label_w("SCRIPTS"), label_w("ACCOUNTS")}, handle, bottom);
    ASSERT_EQ(spans.size(), 4u) << "the window is tall enough for these tabs";
    click_at(left + 12, (spans[i].top + spans[i].bottom) / 2);
  };

  click_tab(2);
  ASSERT_TRUE(app->tester_windows);
  EXPECT_TRUE(app->tester_windows->script_open) << "SCRIPTS shows the hidden panel";
  // The panel's command only opens it; the tab still closes it.
  run_command(*app, "scripts.panel");
  frame();
  EXPECT_TRUE(app->tester_windows->script_open) << "the command keeps a shown panel open";
  click_tab(2);
  EXPECT_FALSE(app->tester_windows->script_open) << "and the tab hides it when shown";
  run_command(*app, "scripts.panel");
  run_command(*app, "scripts.panel");
  frame();
  EXPECT_TRUE(app->tester_windows->script_open) << "the command twice leaves it open";
  click_tab(2);
  EXPECT_FALSE(app->tester_windows->script_open);
  click_tab(2);
  EXPECT_TRUE(app->tester_windows->script_open) << "the tab opens it again";
  app->tester_windows->script_open = false;
  frame();

  run_command(*app, "accounts.add_form");
  frame();
  frame();  // the new window has been drawn once and is known to the pointer
  ASSERT_TRUE(w.accounts.window.open);
  ASSERT_TRUE(w.accounts.window.form);
  w.accounts.window.form->secret.set("half-typed-secret");
  const char* bytes = w.accounts.window.form->secret.buf.data();
  // Now and then the first press after the window opened does not reach the tab in
  // this headless loop (the button never becomes active); it is made again then.
  for (int k = 0; k < 3 && w.accounts.window.open; ++k) click_tab(3);
  EXPECT_FALSE(w.accounts.window.open) << "ACCOUNTS puts the shown window away";
  EXPECT_FALSE(w.accounts.window.form) << "with its half-filled form";
  EXPECT_EQ(std::string_view(bytes, 8), std::string_view("\0\0\0\0\0\0\0\0", 8)) << "wiped first";
  click_tab(3);
  EXPECT_TRUE(w.accounts.window.open) << "and opens it again";
}

}  // namespace
}  // namespace qx::app
