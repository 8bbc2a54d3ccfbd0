/*
 * Lets a test write its input and expected result as literals: JSON text is parsed to a value and
 * written back for comparison, and pointer events are built one by one to be listed as a frame.
 */
#pragma once
// The App's panel side without a window: the includes, the JSON helpers and the
// pointer events the panel tests share.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "app/accounts/feeds_app.hpp"
#include "app/app.hpp"
#include "app/automation/tests/fake_engine.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/chrome.hpp"
#include "app/commands/commands.hpp"
#include "app/frame/dialogs_pass.hpp"
#include "app/panels/load_indicators.hpp"
#include "app/panels/panel_config.hpp"
#include "app/panels/panels.hpp"
#include "app/panels/tab_body.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/test_panels.hpp"
#include "app/trading/trade_desk.hpp"
#include "fund_ui/calendar.hpp"
#include "fund_ui/frame.hpp"
#include "gui/input.hpp"
#include "scene/flow/dom.hpp"
#include "scene/hit.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/gesture_chart.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_frame.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"
#include "spsc/wake.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
using test::HeadlessApp;
using test::RecordingPanel;

// Bad text fails the test but doesn't stop it: the caller gets a default value, since an ASSERT
// can't be used in a function that returns one.
inline JsonValue J(std::string_view text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsonValue();
}

// Comparing S(got) with S(J(want)) makes spacing in the literal irrelevant.
inline std::string S(const JsonValue& v) {
  return core::json_to_string(v);
}

// Takes window points, not panel pixels: for a panel at (100, 50) with scale 2, move(110, 60)
// arrives at 20,20.
inline gui::InputEvent move(double x, double y) {
  return {gui::InputKind::Move, x, y};
}
// Sets no position, so a press lands where the last move left the pointer. The modifier bits are
// the gui's, which the panel sees renumbered: 1 arrives as 4, 2 as 1.
inline gui::InputEvent button(int b, bool down, int mods = 0) {
  gui::InputEvent e{gui::InputKind::Button};
  e.code = b;
  e.down = down;
  e.mods = mods;
  return e;
}

}  // namespace
}  // namespace qx::app
