// Panel error texts, plug-in errors and faults, key chords as panels parse them,
// and the double-press rule of raw presses.
#include "sdk/host/errors.hpp"

#include <gtest/gtest.h>

#include "sdk/host/panel.hpp"

namespace qx::sdk {
namespace {

// Builds a plug-in error from just the parts a case needs: the defaults leave the code at 0, the
// text empty and the fault default-made, so a table row names only what its expected message
// depends on.
PluginError plugin(PluginError::Kind k, std::string text = {}, int32_t code = 0, PluginFault f = {}) {
  PluginError e;
  e.kind = k;
  e.text = std::move(text);
  e.code = code;
  e.fault = std::move(f);
  return e;
}

// Each row sends one error through panel_error_text and compares the whole string, so a change of
// wording, quoting or spacing fails here. Messages are nested: a faulted plug-in gives "plugin
// faulted: " followed by the fault's own text. Out of fuel appears with budgets of 1000000 and 250
// to show that the number comes from the fault and is not fixed text.
TEST(PanelErrors, TextsOfEveryKind) {
  using K = PluginError::Kind;
  const struct {
    PanelError e;
    std::string want;
  } cases[] = {
      {PanelError::not_registered("heatmap"), "nothing registered under heatmap"},
      {PanelError::invalid_settings("rows must be an integer in 5..=400"),
       "invalid settings: rows must be an integer in 5..=400"},
      {PanelError::of_engine(core::ApiError::unknown_instrument(42)),
       "engine error: UnknownInstrument(InstrumentId(42))"},
      {PanelError::of_engine(core::ApiError::invalid("superseded")), R"(engine error: Invalid("superseded"))"},
      {PanelError::of_plugin(plugin(K::CannotRead, "no such file")), "cannot read plugin: no such file"},
      {PanelError::of_plugin(plugin(K::InvalidModule, "bad magic")), "invalid plugin module: bad magic"},
      {PanelError::of_plugin(plugin(K::CannotLink, "env.f")), "plugin cannot be linked: env.f"},
      {PanelError::of_plugin(plugin(K::AbiError, "no qx_alloc")), "plugin ABI error: no qx_alloc"},
      {PanelError::of_plugin(plugin(K::RejectedSettings, {}, -1)),
       "plugin rejected its settings (qx_init returned -1)"},
      {PanelError::of_plugin(plugin(K::Disabled)), "plugin is disabled"},
      {PanelError::of_plugin(plugin(K::Faulted, {}, 0, PluginFault::out_of_fuel(1000000))),
       "plugin faulted: out of fuel (budget 1000000 per call)"},
      {PanelError::of_plugin(plugin(K::Faulted, {}, 0, PluginFault::out_of_fuel(250))),
       "plugin faulted: out of fuel (budget 250 per call)"},
      {PanelError::of_plugin(plugin(K::Faulted, {}, 0, PluginFault::trap("unreachable"))),
       "plugin faulted: trap: unreachable"},
      {PanelError::of_plugin(plugin(K::Faulted, {}, 0, PluginFault::memory_limit(67108864))),
       "plugin faulted: memory limit of 67108864 bytes exceeded"},
      {PanelError::of_plugin(plugin(K::Faulted, {}, 0, PluginFault::too_many_calls("qx_draw_line"))),
       "plugin faulted: too many `qx_draw_line` calls in one call"},
      {PanelError::of_plugin(plugin(K::Faulted, {}, 0, PluginFault::bad_pointer("qx_text"))),
       "plugin faulted: `qx_text` got a pointer outside the plugin's memory"},
      {PanelError::of_plugin(plugin(K::Faulted, {}, 0, PluginFault::alloc_failed())),
       "plugin faulted: qx_alloc failed (no buffer for host data)"},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_error_text(c.e), c.want);
}

// The expected masks add one bit per modifier: Ctrl 1, Alt or Option 2, Shift 4, Cmd 8, so
// Ctrl+Alt gives 3 and Cmd+Option gives 10. A plus sign is both separator and key: "Ctrl++" is
// Ctrl with Plus, while "Ctrl+" has no key and is refused. Function keys run from F1 to F24
// without a leading zero, and a repeated modifier is refused.
TEST(PanelKeyChords, Parse) {
  const struct {
    const char* text;
    const char* name;  // null: not a chord
    uint8_t mods;
  } cases[] = {
      {"Ctrl+Alt+Up", "Up", 3},
      {"ctrl + alt + arrowup", "Up", 3},
      {"Shift+Ctrl+k", "K", 5},
      {"Ctrl+Shift+K", "K", 5},
      {"Ctrl++", "Plus", 1},
      {"+", "Plus", 0},
      {"Ctrl+", nullptr, 0},
      {"Ctrl+Ctrl+A", nullptr, 0},
      {"Ctrl++A", nullptr, 0},
      {"+A", "A", 0},
      {"f12", "F12", 0},
      {"F24", "F24", 0},
      {"f25", nullptr, 0},
      {"f0", nullptr, 0},
      {"f05", nullptr, 0},
      {"pgdown", "PageDown", 0},
      {"PGDN", "PageDown", 0},
      {"PageDown", "PageDown", 0},
      {"Esc", "Escape", 0},
      {"'", "Quote", 0},
      {"Hyper+A", nullptr, 0},
      {"\xc3\xa9", nullptr, 0},
      {"{", nullptr, 0},
      {"", nullptr, 0},
      {"Cmd+Option+closebracket", "CloseBracket", 10},
      {"Ctrl+Home", "Home", 1},
  };
  for (const auto& c : cases) {
    auto k = parse_key_chord(c.text);
    if (c.name == nullptr) {
      EXPECT_FALSE(k.has_value()) << c.text;
      // A refused chord has no value, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(k.has_value()) << c.text;
    EXPECT_EQ(k->key(), c.name) << c.text;
    EXPECT_EQ(k->mods, c.mods) << c.text;
    // The stored length is checked apart from key(), since equal chords are expected to agree in
    // it too.
    EXPECT_EQ(k->len, std::string_view(c.name).size()) << c.text;
  }
  // Chords compare by what they mean, not by how they were typed: modifier order and letter case
  // drop out, a missing modifier does not.
  EXPECT_EQ(parse_key_chord("Shift+Ctrl+k"), parse_key_chord("Ctrl+Shift+K"));
  EXPECT_NE(parse_key_chord("Ctrl+K"), parse_key_chord("Ctrl+Shift+K"));
}

// Both limits are inclusive: 500 ms with 5 px still pairs. The last two rows each break one limit
// and keep the other, so either alone must prevent a double press.
TEST(PanelEvents, DoublePressWithin500MsAnd5Px) {
  const struct {
    int64_t after_ms;
    float dx;
    PanelEventKind want;
  } second[] = {
      {400, 3, PanelEventKind::RawDoublePress},
      {500, 5, PanelEventKind::RawDoublePress},
      {600, 3, PanelEventKind::RawPress},
      {400, 6, PanelEventKind::RawPress},
  };
  for (const auto& c : second) {
    // A new tracker per row keeps the previous row's presses from pairing with this one.
    PressTracker t;
    EXPECT_EQ(press_kind(t, 1'000'000'000, 10, 10), PanelEventKind::RawPress);
    // Times are in nanoseconds: 400 ms after the first press is 1,400,000,000.
    EXPECT_EQ(press_kind(t, 1'000'000'000 + c.after_ms * 1'000'000, 10 + c.dx, 10), c.want) << c.after_ms;
  }
  // Three quick presses: single, double, single.
  PressTracker t;
  EXPECT_EQ(press_kind(t, 0, 1, 1), PanelEventKind::RawPress);
  EXPECT_EQ(press_kind(t, 100'000'000, 1, 1), PanelEventKind::RawDoublePress);
  // This press is 100 ms after the last at the same point, within both limits, yet single: a
  // double press uses up its pair and cannot start another.
  EXPECT_EQ(press_kind(t, 200'000'000, 1, 1), PanelEventKind::RawPress);
}

TEST(PanelEvents, RawMovesCoalesceOnlyWithTheSameButtonsAndModifiers) {
  // For a move, the button field carries the buttons held; x marks which event survived.
  auto move = [](uint8_t buttons, uint8_t mods, float x) {
    PanelEvent e;
    e.kind = PanelEventKind::RawMove;
    e.button = buttons;
    e.mods = mods;
    e.x = x;
    return e;
  };
  std::vector<PanelEvent> q;
  panel_events_push(q, move(0, 0, 1));
  panel_events_push(q, move(0, 0, 2));  // replaces the position
  panel_events_push(q, move(1, 0, 3));  // a button went down: a new event
  panel_events_push(q, move(1, kPanelModShift, 4));
  PanelEvent press;
  press.kind = PanelEventKind::RawPress;
  panel_events_push(q, press);
  // Buttons and modifiers match the last move, but merging across the press would put the
  // pointer's later position before it.
  panel_events_push(q, move(1, kPanelModShift, 5));  // not right after a move
  // Six pushes with one merge leave five events. The test stops here on another size, as the loop
  // would otherwise read past the five expected values.
  ASSERT_EQ(q.size(), 5u);
  const float xs[] = {2, 3, 4, 0, 5};
  for (size_t i = 0; i < q.size(); ++i) EXPECT_EQ(q[i].x, xs[i]) << i;
}

}  // namespace
}  // namespace qx::sdk
