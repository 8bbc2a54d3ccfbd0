// The order ticket under the practice DOM, driven with ImGui input and no
// window: its fields and switches change the DOM's settings through queued
// patches, and turning one-click on asks for consent first.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/tests/headless_app.hpp"
#include "app/ticket_window.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

class TicketWindow : public HeadlessApp {
 protected:
  uint64_t dom = 0;
  void start_practice() {
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    for (auto& [id, slot] : app->panels)
      if (slot.kind == "dom") dom = id;
    ASSERT_NE(dom, 0u);
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_TRUE(ticket_ui(*app).rects.count(dom)) << "the practice DOM draws its ticket";
  }
  const sdk::DomModel& model() { return sdk::panel_as<sdk::DomPanel>(*app->panels.at(dom).host->panel)->model(); }
  // A press and a release at the rectangle's centre, each in its own frame.
  void click(const std::array<float, 4>& r) {
    ASSERT_GT(r[2], 0) << "not drawn";
    click_at(r[0] + r[2] / 2, r[1] + r[3] / 2);
  }
  TicketRects rects() { return ticket_ui(*app).rects.at(dom); }
};

TEST_F(TicketWindow, FieldsAndSwitchesPatchTheDom) {
  start_practice();
  // The tab is lower than 560 points: the compact ticket, extra rows on request.
  EXPECT_FALSE(ticket_ui(*app).states.at(dom).extra_buttons);
  click(rects().more);
  EXPECT_TRUE(ticket_ui(*app).states.at(dom).extra_buttons);
  // A quick size sets the DOM's order size.
  const auto& inst = app->panels.at(dom).host->primary;
  click(rects().quick_first);
  int64_t want = 1;
  for (int i = 3; i < inst.qty_exp; ++i) want *= 10;
  EXPECT_EQ(model().settings.order_qty, want) << "0.001 at " << int(inst.qty_exp) << " decimals";
  // The bracket switch.
  EXPECT_FALSE(model().settings.use_bracket);
  click(rects().bracket);
  EXPECT_TRUE(model().settings.use_bracket);
  ASSERT_TRUE(model().settings.bracket);
  // One-click: without the explanation switched off, the consent window decides; the DOM stays as it is.
  click(rects().one_click);
  EXPECT_EQ(app->one_click_request, dom);
  EXPECT_FALSE(model().settings.one_click);
  app->one_click_request.reset();
  (void)shell::shell_settings_set_text(app->settings, "trading.one_click_hint_off", core::JsonValue::boolean(true));
  click(rects().one_click);
  EXPECT_FALSE(app->one_click_request);
  EXPECT_TRUE(model().settings.one_click) << "paper route with the explanation off: at once";
  click(rects().one_click);
  EXPECT_FALSE(model().settings.one_click) << "turning it off never asks";
}

}  // namespace
}  // namespace qx::app
