// The safety limits in force at the engine follow the stored settings, also when the
// settings are replaced as a whole (settings received from another computer) rather
// than edited one key at a time in the settings window.
#include <gtest/gtest.h>

#include "app/tests/headless_app.hpp"
#include "engine/api/engine_api.hpp"
#include "sdk/host/host.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

class OrderRisk : public HeadlessApp {};

TEST_F(OrderRisk, ReplacedSettingsPutTheirLimitsInForce) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  engine::EngineApi& api = *app->connection->live->api;
  const auto max_position = [&] {
    engine::AccountSnapshot snap;
    return api.read_account_snapshot(snap) ? snap.max_position : -1;
  };
  ASSERT_NE(max_position(), 250'000'000);
  // A new store in place of the old one, as a sync answer installs it: no key is
  // reported changed one by one.
  shell::SettingsStore next = app->settings;
  ASSERT_TRUE(shell::shell_settings_set_text(next, "risk.max_position", core::JsonValue::string("2.5")));
  app->settings = std::move(next);
  EXPECT_TRUE(frames_until([&] { return max_position() == 250'000'000; }));
}

}  // namespace
}  // namespace qx::app
