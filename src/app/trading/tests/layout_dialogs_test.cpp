// The layout and template windows in the App without a window: clicks land
// on the controls where the chrome's item log says they were drawn.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/layout_dialogs.hpp"
#include "app/commands/commands.hpp"
#include "app/tests/headless_app.hpp"
#include "app/trading/trade_desk.hpp"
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
  bool has_toast(std::string_view text) {
    for (const Toast& t : app->toasts)
      if (t.text == text) return true;
    return false;
  }
  std::vector<ItemRect> log;
};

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

}  // namespace
}  // namespace qx::app
