// Every appearance change of a running App (a theme from the menu or the palette, the
// Custom look, a Custom base colour changed in the settings) writes the palette the
// windows read and the colour the window clears to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "app/chrome/ui_style.hpp"
#include "app/commands/commands.hpp"
#include "app/settings/settings_phase.hpp"
#include "app/start/starter_layout.hpp"
#include "app/tests/glyph_contrast.hpp"
#include "app/tests/headless_app.hpp"
#include "core/json.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

// 0xRRGGBB as RGBA8 with red lowest and alpha 255.
constexpr uint32_t rgba(uint32_t v) {
  return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | 0xFF000000u;
}

// What a look is drawn with: its text and panel colours, its lightness and the window's background.
struct LookCase {
  const char* what;
  const char* command;      // run as from a menu or the palette (empty: none)
  const char* custom_base;  // appearance.colors set through the settings path (empty: none)
  uint32_t text, panel, background;
  int light;
};

class AppAppearance : public test::HeadlessApp {};

// Names their exchange refuses are told once per run in one toast; the layout keeps them.
TEST_F(AppAppearance, RefusedSymbolNamesAreToldOnce) {
  shell::DockLayout l = build_starter_layout(starter_instruments());
  l.instruments.resize(3);
  l.instruments[1].symbol = *core::symbol_from_text("BTC");
  l.instruments[2].symbol = *core::symbol_from_text("BTC-USD");
  const std::filesystem::path file = dir / "odd.json";
  std::ofstream(file) << shell::layout_to_json_text(l);
  StartOptions o;
  o.practice = true;
  o.layout_file = file.string();
  start(o);
  const std::string want =
      "Skipped 2 symbol name(s) the exchange does not accept (BTC, BTC-USD). Your layout file is unchanged.";
  const auto told = [&] {
    size_t n = 0;
    for (const Toast& t : app->toasts) n += t.text == want;
    return n;
  };
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(told(), 1u);
  run_command(*app, "layout.reset");
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(told(), 1u) << "not again after the layout changed";
}

TEST_F(AppAppearance, EveryChangeWritesThePaletteAndTheClearColour) {
  std::ofstream(dir / "settings.json") << R"({"version": 1, "look": 2, "values": {"appearance.theme": "neon"}})";
  start({});
  frame();
  const LookCase cases[] = {
      {"Flow Neon at start", "", "", 0xE9EDF6, 0x090B11, 0x05060A, 0},
      {"Daylight", "theme.set.daylight", "", 0x1C1E22, 0xFFFFFF, 0xECEAE5, 1},
      {"Midnight Pro", "theme.set.midnight", "", 0xD9DEE7, 0x10141C, 0x0B0E14, 0},
      {"Paper Ink", "theme.set.paper", "", 0x141414, 0xFFFDF7, 0xF4F1E8, 1},
      // The Custom look clears to its own base, and its windows take the palette of the
      // built-in light theme (light base) or of the default theme (any other) unchanged.
      {"Custom (dark base)", "theme.set.custom", "", 0xD9DEE7, 0x10141C, 0x121418, 0},
      {"Custom, light base", "", "light", 0x1C1E22, 0xFFFFFF, 0xFFFFFF, 1},
      {"Custom, colour-blind base", "", "color_blind", 0xD9DEE7, 0x10141C, 0x111111, 0},
      {"Flow Neon again", "theme.set.neon", "", 0xE9EDF6, 0x090B11, 0x05060A, 0},
  };
  for (const LookCase& c : cases) {
    if (*c.command) run_command(*app, c.command);
    if (*c.custom_base) {
      ASSERT_TRUE(
          shell::shell_settings_set_text(app->settings, "appearance.colors", core::JsonValue::string(c.custom_base)));
      const uint64_t generation = app->ui_generation;
      settings_key_changed(*app, "appearance.colors");
      EXPECT_GT(app->ui_generation, generation) << c.what << ": the caches of the old look are rebuilt";
    }
    frame();
    const ThemePalette p = current_theme_palette();
    EXPECT_EQ(p.text, rgba(c.text)) << c.what;
    EXPECT_EQ(p.panel_fill, rgba(c.panel)) << c.what;
    EXPECT_EQ(int(p.light), c.light) << c.what;
    const std::array<float, 4> clear = app->clear_color();
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(std::lround(clear[size_t(i)] * 255), long((c.background >> (16 - 8 * i)) & 0xFF))
          << c.what << " clear colour channel " << i;
  }
}

// The ••• menu's section captions are in the muted text of the palette the windows draw
// with, in the Custom look too, whose own base colours the rest of the chrome keeps.
TEST_F(AppAppearance, TheOverflowMenusCaptionsTakeTheWindowsMutedText) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  run_command(*app, "theme.set.custom");
  struct Case {
    const char* base;
    uint32_t muted;  // the windows' muted text: Daylight's on the light base, Midnight Pro's else
  } cases[] = {{"light", 0x5D626A}, {"dark", 0x7D879A}};
  for (const Case& c : cases) {
    ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "appearance.colors", core::JsonValue::string(c.base)));
    settings_key_changed(*app, "appearance.colors");
    frame();
    ASSERT_EQ(current_theme_palette().text_muted, rgba(c.muted)) << c.base;
    run_command(*app, "check.menu:overflow_dom");
    const ImGuiWindow* menu = nullptr;
    for (int i = 0; i < 30 && !menu; ++i) {
      frame();
      const ImGuiContext& g = *ImGui::GetCurrentContext();
      if (!g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window &&
          g.OpenPopupStack.back().Window->DrawList->VtxBuffer.Size > 0)
        menu = g.OpenPopupStack.back().Window;
    }
    ASSERT_NE(menu, nullptr) << c.base;
    const std::vector<ImU32> colours = test::glyph_colours(*menu);
    const bool captions = std::find(colours.begin(), colours.end(), rgba(c.muted)) != colours.end();
    EXPECT_TRUE(captions) << c.base << ": no glyph in the windows' muted text";
    ImGui::ClosePopupsExceptModals();
    frame();
  }
}

}  // namespace
}  // namespace qx::app
