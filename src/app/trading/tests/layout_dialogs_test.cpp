// The layout and template windows in the App without a window: clicks land
// on the controls where the chrome's item log says they were drawn.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/layout_dialogs.hpp"
#include "app/commands/commands.hpp"
#include "app/panels/panel_config.hpp"
#include "app/tests/headless_app.hpp"
#include "app/trading/trade_desk.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "shell/layout_json.hpp"
#include "shell/templates.hpp"

namespace qx::app {
namespace {

class LayoutDialogsTest : public test::HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    set_item_log(&log);
  }
  void TearDown() override {
    set_item_log(nullptr);
    HeadlessApp::TearDown();
  }
  void logged_frame() {
    log.clear();
    frame();
  }
  // Moves to the control drawn under `label` last frame, presses and releases (one frame each).
  void click(const std::string& label) {
    // A window that just appeared sizes itself in its first frames.
    logged_frame();
    logged_frame();
    const ItemRect* r = nullptr;
    for (const auto& e : log)
      if (e.label == label) r = &e;
    ASSERT_NE(r, nullptr) << "no control " << label;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2);
    logged_frame();
    io.MouseDown[0] = true;
    logged_frame();
    io.MouseDown[0] = false;
    logged_frame();
  }
  // A practice start; the id of the layout's first DOM (0 without one).
  uint64_t start_with_first_dom() {
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
      if (p->kind == "dom") return p->id;
    return 0;
  }
  bool has_toast(std::string_view text) {
    for (const Toast& t : app->toasts)
      if (t.text == text) return true;
    return false;
  }
  std::vector<ItemRect> log;
};

// The top strip's workspace list: a saved layout that does not read says which one, in quotes.
TEST_F(LayoutDialogsTest, AWorkspaceThatDoesNotReadSaysWhich) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  const auto path = saved_layout_path(app->data_folder, "Broken");
  ASSERT_TRUE(path);
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
  std::ofstream(*path) << "{ not json";
  const std::string before = shell::layout_to_json_text(app->layout);
  chrome_open_workspace(*app, "Broken");
  EXPECT_EQ(shell::layout_to_json_text(app->layout), before);
  bool found = false;
  for (const Toast& t : app->toasts) found = found || t.text.starts_with("Could not open \"Broken\": ");
  EXPECT_TRUE(found) << (app->toasts.empty() ? std::string() : app->toasts.back().text);
}

TEST_F(LayoutDialogsTest, SaveOpenImportAndApply) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  logged_frame();
  LayoutDialogs& d = *app->trade->dialogs;

  // A refused name keeps the window open with what was typed.
  run_command(*app, "layout.save_as");
  ASSERT_TRUE(d.save_as);
  d.save_as->text = "a/b";
  logged_frame();
  click("Save");
  EXPECT_TRUE(has_toast(kLayoutNameRefused));
  ASSERT_TRUE(d.save_as);
  EXPECT_EQ(d.save_as->text, "a/b");
  d.save_as->text = "Mine";
  logged_frame();
  click("Save");
  EXPECT_TRUE(has_toast("Layout \"Mine\" saved."));
  EXPECT_FALSE(d.save_as);
  const auto path = saved_layout_path(app->data_folder, "Mine");
  ASSERT_TRUE(path);
  EXPECT_TRUE(std::filesystem::exists(*path));

  // It opens again from "Open layout", which then closes.
  run_command(*app, "layout.open");
  logged_frame();
  click("Mine");
  EXPECT_FALSE(d.open_layout);

  // A template link with spaces in front is a link, not a path.
  uint64_t dom = 0;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "dom" && !dom) dom = p->id;
  ASSERT_NE(dom, 0u);
  core::JsonValue settings = core::JsonValue::object();
  core::json_object_insert(settings, "instrument", core::JsonValue::integer(7));
  core::json_object_insert(settings, "one_click", core::JsonValue::boolean(true));
  auto link = shell::template_to_link("dom", "Wide", settings);
  ASSERT_TRUE(link);
  run_command(*app, "template.import");
  ASSERT_TRUE(d.import_text);
  *d.import_text = "   " + *link;
  logged_frame();
  click("Import");
  EXPECT_TRUE(has_toast("Template \"Wide\" imported.")) << (app->toasts.empty() ? "" : app->toasts.back().text);
  EXPECT_FALSE(d.import_text);

  // Applied to the ladder: the ladder keeps its own instrument and one-click stays off.
  const core::JsonValue* before =
      core::json_object_get(shell::layout_find_panel(app->layout, dom)->settings, "instrument");
  ASSERT_NE(before, nullptr);
  const core::JsonValue kept = *before;
  run_command(*app, "template.apply", dom);
  ASSERT_TRUE(d.apply_open);
  logged_frame();
  click("Wide");
  EXPECT_FALSE(d.apply_open);
  EXPECT_TRUE(has_toast("Template applied.")) << (app->toasts.empty() ? "" : app->toasts.back().text);
  const shell::DockPanel* after = shell::layout_find_panel(app->layout, dom);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(*core::json_object_get(after->settings, "instrument"), kept);
  const core::JsonValue* one_click = core::json_object_get(after->settings, "one_click");
  EXPECT_TRUE(!one_click || (one_click->is_bool() && !one_click->b));
}

// "Save" says so; a saved layout that cannot be read names the layout in double quotes and
// keeps the current one; a listed name the name rule refuses opens nothing, silently.
TEST_F(LayoutDialogsTest, SavingAndOpeningSayWhatHappened) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  run_command(*app, "layout.save");
  EXPECT_TRUE(has_toast("Layout saved.")) << (app->toasts.empty() ? "" : app->toasts.back().text);

  const auto bad = saved_layout_path(app->data_folder, "Bad");
  ASSERT_TRUE(bad);
  std::filesystem::create_directories(std::filesystem::path(*bad).parent_path());
  std::ofstream(*bad) << "{ not json";
  const uint64_t panels = shell::layout_all_panel_ids(app->layout).size();
  struct Case {
    const char* name;
    std::string toast_start;  // "" for no toast at all
  };
  const Case cases[] = {{"Bad", "Could not open \"Bad\": "}, {"Gone", "Could not open \"Gone\": "}, {"a.", ""}};
  for (const Case& c : cases) {
    app->toasts.clear();
    open_saved_layout(*app, c.name);
    if (c.toast_start.empty()) {
      EXPECT_TRUE(app->toasts.empty()) << c.name;
    } else {
      ASSERT_EQ(app->toasts.size(), 1u) << c.name;
      EXPECT_TRUE(app->toasts.back().text.starts_with(c.toast_start)) << app->toasts.back().text;
      EXPECT_GT(app->toasts.back().text.size(), c.toast_start.size()) << "the reason follows";
    }
    EXPECT_EQ(shell::layout_all_panel_ids(app->layout).size(), panels) << c.name;
  }
}

// A template applied to a panel whose build has not come yet becomes its configuration (the
// panel is built from it), its own instrument kept; a live panel that takes it holds it too.
TEST_F(LayoutDialogsTest, ATemplateBecomesThePanelsConfigurationBuiltOrNot) {
  const uint64_t dom = start_with_first_dom();
  ASSERT_NE(dom, 0u);
  core::JsonValue settings = core::JsonValue::object();
  core::json_object_insert(settings, "instrument", core::JsonValue::integer(7));
  core::json_object_insert(settings, "ticks_per_row", core::JsonValue::integer(9));
  ASSERT_TRUE(shell::template_save(app->data_folder, "dom", "Nine", settings));
  const auto member = [&](const char* key) {
    const core::JsonValue* v = core::json_object_get(shell::layout_find_panel(app->layout, dom)->settings, key);
    return v ? core::json_to_string(*v) : std::string("absent");
  };
  const std::string instrument = member("instrument");
  ASSERT_NE(instrument, "7");
  for (const bool built : {false, true}) {
    core::json_object_insert(shell::layout_find_panel_mut(app->layout, dom)->settings, "ticks_per_row",
                             core::JsonValue::integer(2));
    if (!built) app->panels.at(dom).host.reset();
    app->toasts.clear();
    run_command(*app, "template.apply", dom);
    click("Nine");
    EXPECT_TRUE(has_toast("Template applied.")) << built;
    EXPECT_EQ(member("ticks_per_row"), "9") << built;
    EXPECT_EQ(member("instrument"), instrument) << built;
  }
}

// A template the ladder refuses is said so and left out of its configuration: written there,
// the ladder's next build would be refused the same way and the panel lost.
TEST_F(LayoutDialogsTest, ATemplateTheLadderRefusesLeavesItsConfigurationAsItWas) {
  const uint64_t dom = start_with_first_dom();
  ASSERT_NE(dom, 0u);
  ASSERT_TRUE(app->panels.at(dom).host);
  core::JsonValue settings = core::JsonValue::object();
  core::json_object_insert(settings, "rows", core::JsonValue::integer(5000));
  ASSERT_TRUE(shell::template_save(app->data_folder, "dom", "Tall", settings));
  const auto rows = [&] {
    const core::JsonValue* v = core::json_object_get(shell::layout_find_panel(app->layout, dom)->settings, "rows");
    return v ? core::json_to_string(*v) : std::string("absent");
  };
  const std::string before = rows();
  ASSERT_NE(before, "5000");
  app->toasts.clear();
  run_command(*app, "template.apply", dom);
  click("Tall");
  EXPECT_FALSE(app->trade->dialogs->apply_open);
  EXPECT_FALSE(has_toast("Template applied."));
  EXPECT_FALSE(app->toasts.empty()) << "the ladder's refusal is shown";
  EXPECT_EQ(rows(), before);
  const auto rebuilt =
      sdk::dom_from_settings(panel_config_from_layout(app->layout, *shell::layout_find_panel(app->layout, dom)));
  EXPECT_TRUE(rebuilt) << (rebuilt ? "" : rebuilt.error());
}

// The windows where a name or a link is typed close with Cancel only; the lists have a close button.
TEST_F(LayoutDialogsTest, OnlyTheListWindowsHaveACloseButton) {
  const uint64_t dom = start_with_first_dom();
  ASSERT_NE(dom, 0u);
  run_command(*app, "layout.save_as");
  run_command(*app, "layout.open");
  run_command(*app, "template.save", dom);
  run_command(*app, "template.apply", dom);
  run_command(*app, "template.import");
  logged_frame();
  const std::pair<const char*, bool> windows[] = {{"Save layout as", false},
                                                  {"Open layout", true},
                                                  {"Save panel template", false},
                                                  {"Apply a template", true},
                                                  {"Import template", false}};
  for (const auto& [title, close] : windows) {
    const ImGuiWindow* w = ImGui::FindWindowByName(title);
    ASSERT_TRUE(w && w->Active) << title;
    EXPECT_EQ(w->HasCloseButton, close) << title;
  }
}

}  // namespace
}  // namespace qx::app
