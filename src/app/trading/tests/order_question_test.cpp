// The order question's answer when the order it asked about cannot go out any more.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/commands/ui_action.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/tests/headless_app.hpp"
#include "app/trading/trade_desk.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/order_intent.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

// No engine carries orders (the data connection is not up): a question answered with
// Confirm closes as after an order that went out, so a toast says that none did.
TEST_F(HeadlessApp, AConfirmedOrderWithNoWayOutSaysNothingWasSent) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Enter] = 257;  // the window's own key codes
  io.KeyMap[ImGuiKey_Escape] = 256;
  io.KeyMap[ImGuiKey_KeyPadEnter] = 335;
  // Held there: without the boot thread no connection is ever made.
  BootHooks hooks = test::headless_boot_hooks();
  hooks.start_boot_thread = false;
  app = std::make_unique<App>(tk, StartOptions{}, app_boot(StartOptions{}, dir.string(), hooks));
  frame();
  ASSERT_FALSE(app->panel_control()) << "no engine yet";
  uint64_t dom = 0;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "dom") dom = p->id;
  ASSERT_NE(dom, 0u);
  sdk::OrderIntent buy;
  buy.kind = sdk::IntentKind::PlaceOrder;
  buy.order.quantity = 1;
  buy.order.instrument = 1;
  buy.order.type = sdk::IntentOrderType::Market;
  buy.order.side = sdk::kSideBuy;
  UiAction a = ui_panel_command({}, dom);
  a.kind = UiActionKind::OrderAction;
  a.order = std::make_shared<const sdk::OrderIntent>(buy);
  apply_ui_action(*app, std::move(a));
  ASSERT_TRUE(app->trade->pending);
  frame();
  ASSERT_TRUE(app->trade->pending) << "the question waits for its answer";
  io.KeysDown[257] = true;
  frame();
  io.KeysDown[257] = false;
  frame();
  ASSERT_FALSE(app->panel_control()) << "still no engine when it was answered";
  EXPECT_FALSE(app->trade->pending) << "Enter confirms";
  std::vector<std::string> texts;
  for (const Toast& t : app->toasts) texts.push_back(t.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Nothing was sent: the account of this panel cannot be reached now."),
            texts.end())
      << testing::PrintToString(texts);
}

}  // namespace
}  // namespace qx::app
