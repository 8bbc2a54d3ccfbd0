// The settings rows, cards and window in Dear ImGui without a renderer, driven
// frame by frame with a synthetic pointer and keys: separators, whole-number
// clamps and steps, choice layouts, the colour row, the walk over every schema
// entry, text rows writing on focus loss, refusals, the real-account question,
// the iceberg card per instrument, the secret row's canary, search and sections,
// with Python references for the colour-blind contrast and the size texts.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/settings/card_frame.hpp"
#include "app/settings/dom_columns.hpp"
#include "app/settings/panel_values.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/settings_window.hpp"
#include "app/settings/tests/row_item_log.hpp"
#include "app/settings/ui/settings_cards.hpp"
#include "app/tests/headless_app.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "scene/style.hpp"
#include "shell/commands.hpp"
#include "shell/file_write.hpp"
#include "shell/keymap.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
namespace fs = std::filesystem;

// Slots of ImGui's KeysDown array that Frames maps Enter, Tab and A onto. A test presses one of
// these keys by setting its slot, so the numbers only have to agree with the KeyMap entries below.
constexpr int kEnter = 13, kTab = 9, kKeyA = 'A';

// Frames of one body in a full-screen host window; the pointer and keys are set per frame.
class Frames : public test::RowItemLog {
 public:
  // The gui_ member is constructed before this body runs, so GetIO already has a context to answer
  // from. The key map belongs to that context and is filled in again for each Frames.
  explicit Frames(float w = 900, float h = 800) : gui_(w, h) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_Tab] = kTab;
    io.KeyMap[ImGuiKey_A] = kKeyA;
  }
  // Called once per frame between the opening and the End of the host window. It must be set
  // before the first frame, since calling an empty std::function throws. It may be replaced
  // between frames, and the new body shows in the log only after another frame.
  std::function<void()> body;
  // Outside the host window, so nothing is hovered until a test moves the pointer.
  float x = -100, y = -100;
  bool down = false;

  // Draws one frame and records its items. The log is emptied first, so it describes the latest
  // frame only, and pointers from find() or items_with_prefix() are good only until the next call.
  // The log is registered just for the duration of the frame, so nothing drawn elsewhere ends up
  // in it.
  void frame() {
    log.clear();
    set_row_item_log(&log);
    gui::test::begin_frame(x, y, down, 0, "host");
    body();
    ImGui::End();
    ImGui::Render();
    set_row_item_log(nullptr);
  }
  void idle(int n = 1) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Moves there, presses in one frame and releases in the next; true when the item was drawn.
  bool click(std::string_view text, bool ctrl = false) {
    // The item is looked up in the log of the last frame, so at least one frame must have been
    // drawn. Its centre is worked out before frame() runs, because that call empties the log r
    // points into.
    const RowItem* r = find(text);
    if (!r) return false;
    const float cx = (r->x0 + r->x1) / 2, cy = (r->y0 + r->y1) / 2;
    x = cx, y = cy;
    // A frame with the pointer in place and the button still up lets ImGui see the item as hovered
    // before the press arrives.
    frame();
    // Ctrl is held through the press and the release and let go afterwards, so later clicks and
    // typed text are not taken as Ctrl combinations.
    ImGui::GetIO().KeyCtrl = ctrl;
    down = true;
    frame();
    down = false;
    frame();
    ImGui::GetIO().KeyCtrl = false;
    return true;
  }
  // The same three frames as click(), for a place the caller has worked out itself, such as one of
  // several switches that share the same text.
  void click_at(float cx, float cy) {
    x = cx, y = cy;
    frame();
    down = true;
    frame();
    down = false;
    frame();
  }
  // Queues the characters and draws the frame that consumes them, so a field must already have the
  // keyboard. The copy into a std::string supplies the terminating zero that a string_view does
  // not promise.
  void type(std::string_view text) {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame();
  }
  // One frame with the key down and one with it up. Without the second frame a repeated press of
  // the same key would look like one long hold.
  void key(int k) {
    ImGui::GetIO().KeysDown[k] = true;
    frame();
    ImGui::GetIO().KeysDown[k] = false;
    frame();
  }

 private:
  gui::test::HeadlessImGui gui_;
};

// ---- rows

TEST(RowWidgets, SeparatorsUnderAHeader) {
  // The flag set ahead of the rows makes the first one leave out its separator, so three rows give
  // two. The count covers one frame, because the log starts empty in each.
  Frames f;
  f.body = [] {
    ui_set_first_row_flag();
    settings_toggle_row("One", "", false);
    settings_toggle_row("Two", "", false);
    settings_toggle_row("Three", "Help", false);
  };
  f.idle(2);
  EXPECT_EQ(f.count("separator"), 2u);
  const RowItem* one = f.find("One");
  const RowItem* two = f.find("Two");
  ASSERT_TRUE(one && two);
  // Neither row has a help text, so the distance between the two label tops is the pitch of one
  // row. One point is allowed for rounding.
  EXPECT_GE(two->y0 - one->y0, 36 - 1) << "rows are at least 36 tall";
}

// The step follows the size of the range: 0 to 10 moves by 1, so 10 becomes 9, and 0 to 2,000,000
// moves by 10, so 100 becomes 90. At a limit the button reports no change. A value outside the
// range, 50 with a maximum of 20, is shown as 20 but is not reported as a change, so merely
// drawing the row writes nothing.
TEST(RowWidgets, WholeNumberClampsAndSteps) {
  struct Case {
    int64_t value, min, max;
    // The text of the button to press. The minus is the typographic sign U+2212 spelled as UTF-8
    // bytes, so a plain hyphen would not find it.
    const char* press;  // null: untouched
    bool changed;
    int64_t want;
  } cases[] = {
      {10, 0, 10, "+", false, 10},      {10, 0, 10, "\xe2\x88\x92", true, 9},
      {0, 0, 2'000'000, "+", true, 10}, {100, 0, 2'000'000, "\xe2\x88\x92", true, 90},
      {50, 0, 20, nullptr, false, 20},  {0, 0, 5, "\xe2\x88\x92", false, 0},
  };
  for (const Case& c : cases) {
    Frames f;
    IntRowResult last;
    // The body passes the same c.value in every frame, so the frames after the click report no
    // change again. The result of the frame that did report one is kept here.
    std::optional<IntRowResult> pressed;
    f.body = [&] {
      last = settings_int_row("Count", "", c.value, c.min, c.max, " ms");
      if (last.changed) pressed = last;
    };
    f.idle(2);
    if (c.press) ASSERT_TRUE(f.click(c.press)) << c.press;
    // Where nothing was reported, the last frame's result stands in, which still carries the
    // clamped value.
    const IntRowResult got = pressed.value_or(last);
    EXPECT_EQ(got.changed, c.changed) << c.value << " " << (c.press ? c.press : "-");
    EXPECT_EQ(got.value, c.want) << c.value << " " << (c.press ? c.press : "-");
  }
}

TEST(RowWidgets, ToggleRowClickedOnItsLabelOrItsSwitch) {
  Frames f;
  // The row is drawn as on in every frame, so each click has to answer false. Collecting the
  // answers in a list shows a click that is reported twice, once by the row and once by the switch
  // inside it.
  std::vector<bool> answers;
  f.body = [&] {
    if (auto r = settings_toggle_row("Show the grid", "", true)) answers.push_back(*r);
  };
  f.idle(2);
  ASSERT_TRUE(f.click("Show the grid"));
  EXPECT_EQ(answers, (std::vector<bool>{false}));
  answers.clear();
  ASSERT_TRUE(f.click("switch:on"));
  EXPECT_EQ(answers, (std::vector<bool>{false})) << "one answer, not two";
}

// The matching items of the last frame in drawing order. The pointers lead into f.log and are
// invalid after the next frame.
std::vector<const RowItem*> items_with_prefix(const Frames& f, std::string_view prefix) {
  std::vector<const RowItem*> out;
  for (const RowItem& r : f.log)
    if (r.text.starts_with(prefix)) out.push_back(&r);
  return out;
}

// A star in an item's text marks the selected option: "pill*:Mid" is the current one and
// "pill:Low" is another. The same goes for "entry*:" in an opened drop-down.
TEST(RowWidgets, ChoiceLayoutsOverWidthsAndOptionCounts) {
  const std::pair<std::string_view, std::string_view> three[] = {{"a", "Low"}, {"b", "Mid"}, {"c", "High"}};
  const std::pair<std::string_view, std::string_view> six[] = {{"1", "The first choice"}, {"2", "Two"},
                                                               {"3", "The third choice"}, {"4", "The fourth choice"},
                                                               {"5", "The fifth choice"}, {"6", "The sixth choice"}};
  // Three short options fit beside the label at 900 wide and move below it at 300. Six options
  // become a drop-down even at 900, where there is plenty of width.
  struct Case {
    float width;
    bool six;
    const char* want;  // "row", "below", "drop"
  } cases[] = {{900, false, "row"}, {300, false, "below"}, {900, true, "drop"}};
  for (const Case& c : cases) {
    Frames f(c.width, 600);
    std::optional<std::string> picked;
    f.body = [&] {
      auto r =
          c.six ? settings_choice_row_simple("Size", "", "2", six) : settings_choice_row_simple("Size", "", "b", three);
      // Only a frame with an answer sets picked, so it outlives the frames drawn after the click.
      if (r) picked = r;
    };
    f.idle(2);
    const RowItem* label = f.find("Size");
    ASSERT_TRUE(label);
    // The prefix without a colon takes in both "pill:" and "pill*:", so the selected pill is
    // counted too.
    const auto pills = items_with_prefix(f, "pill");
    if (std::string_view(c.want) == "drop") {
      EXPECT_TRUE(pills.empty());
      const RowItem* combo = f.find("combo:Two");
      ASSERT_TRUE(combo);
      EXPECT_NEAR(combo->x1 - combo->x0, 180, 1);
      // The selected entry, picked again, is an answer.
      ASSERT_TRUE(f.click("combo:Two"));
      // One more frame after the click, so the log holds the entries of the list that has opened.
      f.idle();
      ASSERT_TRUE(f.find("entry*:Two"));
      ASSERT_TRUE(f.click("entry*:Two"));
      EXPECT_EQ(picked, "2");
      continue;
    }
    ASSERT_EQ(pills.size(), 3u) << c.width;
    // In list order from left to right (or in the flow below the label).
    const RowItem* low = f.find("pill:Low");
    const RowItem* high = f.find("pill:High");
    ASSERT_TRUE(low && high && f.find("pill*:Mid"));
    if (std::string_view(c.want) == "row") {
      EXPECT_EQ(pills[0]->text, "pill:High");  // drawn from the last to the first in the row
      EXPECT_LT(low->x0, high->x0);
      // The label and the pills have different heights, so their tops are compared with some
      // slack. A pill below the label would start at the label's bottom or lower.
      EXPECT_NEAR(low->y0, label->y0, 20) << "in the row";
      pills.size();
    } else {
      EXPECT_GT(low->y0, label->y1 - 1) << "below the label";
    }
    EXPECT_NEAR(high->y1 - high->y0, 32, 0.5);
    // In contrast to the drop-down, where picking the current entry again is an answer, the
    // selected pill gives none, so picked has to be empty still.
    ASSERT_TRUE(f.click("pill*:Mid"));
    EXPECT_FALSE(picked) << "the selected pill does nothing";
    ASSERT_TRUE(f.click("pill:Low"));
    // The answer is the id "a", not the caption "Low".
    EXPECT_EQ(picked, "a");
  }
}

TEST(RowWidgets, PillsBelowKeepTheirSpacingForWhatTheCardLaysOutAfter) {
  const ChoiceOption three[] = {{"a", "Low", "Only the biggest"}, {"b", "Mid", ""}, {"c", "High", ""}};
  for (const bool in_card : {true, false}) {
    Frames f(300, 600);
    // 8 down for what the card lays out after the row; with no card open the window's own.
    const float gap = in_card ? 8 : ImGui::GetStyle().ItemSpacing.y;
    f.body = [&] {
      // Declared in both runs but begun and ended only with a card, so the same two rows are
      // measured once with the card's spacing and once with the window's.
      SettingsCardFrame card;
      if (in_card) settings_card_begin(card, ImGui::GetContentRegionAvail().x);
      settings_choice_row("Size", "", "a", three);
      settings_help_text("Later");
      if (in_card) settings_card_end(card);
    };
    f.idle(2);
    const RowItem* pill = f.find("pill*:Low");
    const RowItem* label = f.find("Size");
    const RowItem* about = f.find("Only the biggest");
    const RowItem* later = f.find("Later");
    ASSERT_TRUE(pill && label && about && later) << in_card;
    ASSERT_GT(pill->y0, label->y1 - 1) << "the pills are below the label";
    // The pills' own 8 down and the 6 after them, then the spacing that stays.
    EXPECT_NEAR(about->y0 - pill->y1, 8 + 6 + gap, 0.5) << in_card;
    // Inside a card the gap is 8: the help text starts 8 + 6 + 8 = 22 points below the pills, and
    // "Later" starts 8 + 4 + 8 = 20 below the help text.
    EXPECT_NEAR(later->y0 - about->y1, gap + 4 + gap, 0.5) << in_card;
    // Read after the frame has ended, when no window has a style variable pushed. A push that the
    // row or the card forgot to undo would leave the count above zero.
    EXPECT_EQ(GImGui->StyleVarStack.Size, 0) << "the card gave its spacing back";
  }
}

// "Plain" has no colour of its own and shows the fallback given as its last argument, while "Mine"
// has one. Only the second has something to go back from, which is why one "Default" button is
// expected and not two.
TEST(RowWidgets, ColourRowDefaultAndSlider) {
  Frames f;
  ColorRowResult plain, custom;
  NumberRowResult slider;
  f.body = [&] {
    plain = settings_color_row("Plain", "", std::nullopt, 0xFF00FF00u);
    const ColorRowResult c = settings_color_row("Mine", "", 0xFF0000FFu, 0xFF00FF00u);
    // Frames after the click report Unchanged, so only a real answer is copied out.
    if (c.kind != ColorRowResult::Kind::Unchanged) custom = c;
    // The row shows its value times the scale: 0.5 × 100 with no decimals and the unit gives "50
    // %". The value itself stays in the range 0 to 1.
    slider = settings_number_row("Share", "", 0.5, 0, 1, 100, " %", 0);
  };
  f.idle(2);
  EXPECT_EQ(f.count("Default"), 1u) << "only the row with its own colour";
  EXPECT_TRUE(f.find("swatch:#00FF00"));
  EXPECT_TRUE(f.find("50 %")) << "shown as value × scale with the unit";
  ASSERT_TRUE(f.click("Default"));
  // Going back to the default is a kind of its own, so the caller can tell it from a colour that
  // happens to equal the default.
  EXPECT_EQ(custom.kind, ColorRowResult::Kind::Reset);
  EXPECT_FALSE(slider.changed);
}

TEST(RowWidgets, BarTypePresets) {
  Frames f;
  std::optional<JsonValue> picked;
  // A time bar of 300 seconds corresponds to the "5 minutes" preset, which is therefore drawn with
  // the star.
  f.body = [&] { bar_type_preset_list(shell::BarType{shell::BarKind::Time, 300, 0}, picked); };
  f.idle(2);
  EXPECT_TRUE(f.find("preset*:5 minutes"));
  EXPECT_EQ(items_with_prefix(f, "preset").size(), 15u);
  ASSERT_TRUE(f.click("preset:20-step range"));
  ASSERT_TRUE(picked);
  // The list answers with the setting's JSON form, so a range preset comes back as an object with
  // the key "range".
  EXPECT_EQ(core::json_to_string(*picked), R"({"range":20})");
}

// ---- schema rows

TEST(SchemaRows, EveryEntryDrawsByItsKind) {
  Frames f;
  shell::SettingsStore store;
  EditBuffers bufs;
  // One store and one set of edit buffers serve all entries, so a row that wrote while being drawn
  // would also show in the check of the overrides after the loop.
  for (const shell::SettingSpec& e : shell::settings_schema()) {
    // A new kind in the schema has to be drawable by the window, otherwise this stops with the key
    // of the entry.
    ASSERT_TRUE(settings_row_kind_drawable(e.kind.tag)) << e.key << " has a kind the window cannot draw";
    // The limits have to be in order, since clamping a value to a reversed range has no defined
    // result.
    if (e.kind.tag == shell::SettingKindTag::Int) ASSERT_LE(e.kind.imin, e.kind.imax) << e.key;
    if (e.kind.tag == shell::SettingKindTag::Float) ASSERT_LE(e.kind.fmin, e.kind.fmax) << e.key;
    // Starts as true so that the expectation below passes only if the body really ran and returned
    // false.
    bool wrote = true;
    f.body = [&] { wrote = settings_schema_row(e, store, bufs, {}); };
    f.idle(1);
    EXPECT_FALSE(wrote) << e.key << " wrote without a change";
    // Settings that hold a DOM column's title get a label built from the column, such as "Column
    // title: Net (delta)". Others give nothing here and are looked up by the label in the schema.
    const auto label = dom_title_setting_label(e.key);
    EXPECT_TRUE(f.find(label ? *label : std::string(e.label))) << e.key << " drew no label";
  }
  EXPECT_TRUE(store.overrides.empty());
}

// One schema row with a button underneath it to click on when a test wants to leave the field. Its
// body captures this, so a harness must stay where it was built and not be copied or moved.
struct RowHarness {
  Frames f{900, 800};
  shell::SettingsStore store;
  EditBuffers bufs;
  std::vector<std::string> wrote;
  explicit RowHarness(std::string_view key) {
    // The result is dereferenced in the body without a check, so the key has to be one the schema
    // knows.
    const shell::SettingSpec* e = shell::schema_find(key);
    f.body = [this, e] {
      if (settings_schema_row(*e, store, bufs, {})) wrote.emplace_back(e->key);
      // A plain ImGui button does not enter the item log by itself. Its rectangle is noted by
      // hand, so click("elsewhere") can find it like any row item.
      ImGui::Button("elsewhere", ImVec2(100, 30));
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      row_item_note("elsewhere", a.x, a.y, b.x, b.y);
    };
    f.idle(2);
  }
};

TEST(SchemaRows, TextRowsWriteOnlyWhenTheFieldIsLeft) {
  RowHarness h("dom.col.delta.title");
  ASSERT_TRUE(h.f.find("Column title: Net (delta)"));
  // A field's log text is "field:" followed by what it shows. An empty field is therefore found as
  // "field:", and after the write the same field is found as "field:Delta".
  ASSERT_TRUE(h.f.click("field:"));
  h.f.type("Delta");
  h.f.idle(2);
  EXPECT_TRUE(h.wrote.empty()) << "nothing is written while typing";
  // The typed text lives only in the edit buffer at this point. Asking the store as well as the
  // list of writes shows that it was not changed behind the row's back.
  EXPECT_FALSE(shell::settings_get_string(h.store, "dom.col.delta.title").value_or("").size());
  ASSERT_TRUE(h.f.click("elsewhere"));
  EXPECT_EQ(h.wrote, std::vector<std::string>{"dom.col.delta.title"});
  EXPECT_EQ(shell::settings_get_string(h.store, "dom.col.delta.title"), "Delta");
  // Clicking in and out without a change writes nothing.
  h.wrote.clear();
  ASSERT_TRUE(h.f.click("field:Delta"));
  ASSERT_TRUE(h.f.click("elsewhere"));
  EXPECT_TRUE(h.wrote.empty());
}

TEST(SchemaRows, ARefusedWriteKeepsTheStoreAndSaysWhy) {
  RowHarness h("fund.country");  // at most two characters
  ASSERT_TRUE(h.f.click("field:"));
  h.f.type("USA");
  // The frame the field is left in shows the store's refusal under the row.
  const RowItem* out = h.f.find("elsewhere");
  ASSERT_TRUE(out);
  // The click is played by hand because Frames::click() also draws the release frame, which would
  // empty the log before the refusal of the press frame could be read.
  h.f.x = (out->x0 + out->x1) / 2, h.f.y = (out->y0 + out->y1) / 2;
  h.f.frame();
  h.f.down = true;
  h.f.frame();
  bool refusal = false;
  for (const RowItem& r : h.f.log) refusal = refusal || r.text.find("at most 2 characters") != std::string::npos;
  h.f.down = false;
  h.f.frame();
  EXPECT_TRUE(refusal) << "the refusal is drawn in the frame of the change";
  EXPECT_TRUE(h.wrote.empty());
  // A refused text leaves no override behind, so the setting keeps the value it had. The text
  // survives only in the edit buffer checked below, where the user can correct it.
  EXPECT_TRUE(h.store.overrides.empty());
  ASSERT_EQ(h.bufs.size(), 1u);
  EXPECT_EQ(h.bufs[0].second, "USA") << "the refused text stays in the field";
}

// ---- the window

struct WindowHarness {
  Frames f;
  shell::SettingsStore store;
  bool advanced = false;
  std::string search;
  uint32_t section = 0;
  EditBuffers bufs;
  std::vector<PanelCopy> charts, doms;
  std::optional<std::string> open_at;
  std::vector<std::pair<uint64_t, JsonValue>> patches;
  std::vector<std::string> changed;
  std::optional<std::string> theme;
  std::vector<std::string> secrets;  // what reached the credential store
  bool diagnostics = false;

  explicit WindowHarness(float height = 800) : f(900, height) {
    f.body = [this] {
      SettingsWindowState st{store, advanced, search, section, bufs};
      st.chart_panels = charts;
      st.dom_panels = doms;
      // Taken out as it is handed over, so the request lasts one frame. If it stayed set, each
      // frame would jump to that section again and a click on another one would have no effect.
      st.open_at = std::exchange(open_at, std::nullopt);
      // Plays the part of the credential store: the text is recorded and then given to the
      // settings store. An empty optional means it was accepted, and a string is the reason for a
      // refusal.
      st.write_secret = [this](std::string_view key, std::string_view value) -> std::optional<std::string> {
        secrets.emplace_back(value);
        if (auto r = shell::shell_settings_set_text(store, key, JsonValue::string(std::string(value))); !r)
          return shell::shell_error_text(r.error());
        return std::nullopt;
      };
      settings_window(st);
      for (auto& p : st.panel_patches) patches.push_back(std::move(p));
      changed.insert(changed.end(), st.changed_keys.begin(), st.changed_keys.end());
      // The state is new in each frame, so a pick is copied only when there is one. Otherwise the
      // next frame would wipe it.
      if (st.picked_theme) theme = st.picked_theme;
      // Remembers the request once it was made, for the same reason as the theme.
      diagnostics = diagnostics || st.open_diagnostics;
    };
  }
  // Selects the section directly, without a click on its caption, and draws it a few times so that
  // the log shows the settled layout.
  void show(uint32_t s) {
    section = s;
    f.idle(3);
  }
  bool has(std::string_view text) const { return f.find(text) != nullptr; }
};

TEST(SettingsWindow, SectionsShowTheirCardsAndTheSearchCountsHits) {
  WindowHarness h;
  h.show(0);
  EXPECT_TRUE(h.has("section*:Appearance"));
  EXPECT_TRUE(h.has("Appearance") && h.has("Time zone"));
  EXPECT_TRUE(h.has("swatch:neon") && h.has("Flow Neon (in use)")) << "the theme grid with the effective theme";
  EXPECT_EQ(h.f.count("Paper Ink"), 1u);
  ASSERT_TRUE(h.f.click("swatch:paper"));
  EXPECT_EQ(h.theme, "paper") << "the picked name goes to the host, which stores it";
  // The window only reports the theme and does not write it. The store stays untouched until the
  // host acts, and this harness does not.
  EXPECT_TRUE(h.store.overrides.empty());
  h.show(4);
  EXPECT_TRUE(h.has("Data and replay"));
  EXPECT_FALSE(h.has("Sources")) << "every fund setting is advanced";
  h.show(5);
  EXPECT_TRUE(h.has("Performance diagnostics...") && h.has("Memory, frame times and what each part keeps."));
  ASSERT_TRUE(h.f.click("Performance diagnostics..."));
  EXPECT_TRUE(h.diagnostics);
  // Searching: counts in the captions, nothing selected; a click on a section ends the search.
  h.search = "rows";
  h.f.idle(2);
  // The expected counts come from the same view function with the same query, with advanced
  // settings off and the default theme, so the test keeps working when settings are added to a
  // section.
  const SettingsView v = settings_view("rows", false, "neon");
  for (uint32_t i = 0; i < kSettingsSections; ++i)
    EXPECT_TRUE(h.has("section:" + settings_section_caption(i, true, v.counts[i]))) << i;
  // While searching, a section's caption contains its number of hits, so the item to click has to
  // be looked up with that number in it.
  ASSERT_TRUE(h.f.click("section:" + settings_section_caption(3, true, v.counts[3])));
  EXPECT_EQ(h.section, 3u);
  // The harness passes its search text and section to the window as variables the window may
  // change, so the click shows up in both.
  EXPECT_TRUE(h.search.empty());
  h.search = "zzzqqq";
  h.f.idle(2);
  EXPECT_TRUE(h.has("Nothing matches. Try a shorter word."));
}

// In the dense style a drop-down list shows up to 360 points of its entries (the toolkit's
// eight rows elsewhere) and a check box is a 22-point box on a line 40 wide and 32 high;
// a muted label is in 13-point text everywhere.
TEST(SettingsWindow, DenseDropDownListsAndCheckBoxesTakeTheStylesSizes) {
  std::vector<std::string> names;
  // Forty entries are more than either height can show, so the measured list is limited by its
  // maximum and not by its contents.
  for (int i = 0; i < 40; ++i) names.push_back("Choice " + std::to_string(i));
  std::vector<ChoiceOption> options;
  for (const std::string& n : names) options.push_back({n, n, ""});
  struct Case {
    bool dense;
    float list_height, check_width, check_height;
  };
  // Eight lines of 13 points with 4 between them and 8 of padding above and below: 17 × 8 - 4 + 16
  // = 148.
  const float rows8 = (13 + 4) * 8 - 4 + 2 * 8;  // the toolkit's font, spacing and padding
  for (const Case& c : {Case{false, rows8, 19, 19}, Case{true, 360, 40, 32}}) {
    Frames f(900, 800);
    bool on = true;
    ImVec2 check;
    float label_height = 0;
    f.body = [&] {
      // The style is in force for as long as the object exists. The optional lets one body draw
      // both cases, and it ends the style when the body returns, before the host window is closed.
      std::optional<CompactUiStyle> compact;
      if (c.dense) compact.emplace();
      (void)settings_choice_row("Size", "", "Choice 0", options);
      (void)ui_checkbox("##on", &on);
      // GetItemRectSize speaks of the last item drawn, so it has to follow the check box directly.
      check = ImGui::GetItemRectSize();
      readable_label("Nothing matches. Try a shorter word.");
      label_height = ImGui::GetItemRectSize().y;
    };
    f.idle(2);
    ASSERT_TRUE(f.click("combo:Choice 0"));
    f.idle();
    // ImGui's own name for the popup of a first-level drop-down. A window found by name may be one
    // from an earlier frame, so Active is checked as well.
    const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
    ASSERT_TRUE(list && list->Active) << c.dense;
    EXPECT_NEAR(list->Size.y, c.list_height, 0.5) << c.dense;
    // ImVec2 has no comparison of its own here, so the two sides are compared as pairs.
    EXPECT_EQ(std::make_pair(check.x, check.y), std::make_pair(c.check_width, c.check_height)) << c.dense;
    EXPECT_FLOAT_EQ(label_height, 13) << "a muted label is in the small text size";
  }
}

// In the dense style every clickable item is at least 40 points wide and 32 high, one drawn
// with a small size or with none (the toolkit's own for its label) alike; elsewhere each
// keeps the size it was drawn with. The rows' steps, switch, short pills and arrows take it too.
TEST(SettingsWindow, DenseClickableItemsTakeTheMinimumSize) {
  const ChoiceOption digits[] = {{"1", "1", ""}, {"2", "2", ""}};
  const JsonValue columns =
      *core::json_parse(R"({"column_order":["delta","ask_traded","price"],"columns":["delta","price"]})");
  Frames f(900, 2000);
  bool dense = false;
  std::map<std::string, ImVec2> sizes;
  // Must be called directly after the item it names, because it stores the size of the last item
  // drawn. Each frame overwrites the sizes of the one before.
  auto keep = [&](const char* name) { sizes[name] = ImGui::GetItemRectSize(); };
  f.body = [&] {
    std::optional<CompactUiStyle> compact;
    if (dense) compact.emplace();
    (void)ui_button("x", 28, 28);
    keep("button 28");
    (void)ui_button("x");
    keep("button auto");
    (void)ui_small_button("x");
    keep("small button");
    (void)ui_invisible_button("##spot", 26, 26);
    keep("invisible 26");
    (void)ui_selectable("s", false, 0, 20, 0);
    keep("entry 20 wide");
    (void)ui_color_button("##swatch", 0xFF00FF00u, 0, 20, 20);
    keep("swatch 20");
    (void)settings_int_row("Rows", "", 5, 1, 50, "");
    (void)settings_toggle_row("Shown", "", false);
    (void)settings_choice_row("Digits", "", "1", digits);
    (void)dom_columns_card(columns);
  };
  struct Want {
    std::string item;
    float plain_w, plain_h, dense_w, dense_h;  // 0: the toolkit's own for the label, taken below
  };
  const Want wants[] = {
      {"button 28", 28, 28, 40, 32},
      {"button auto", 0, 0, 40, 32},
      {"small button", 0, 0, 40, 32},
      {"invisible 26", 26, 26, 40, 32},
      {"entry 20 wide", 20, 0, 40, 32},
      {"swatch 20", 20, 20, 40, 32},
      {"+", 32, 32, 40, 32},
      {"\xe2\x88\x92", 32, 32, 40, 32},
      {"switch:off", 46, 26, 46, 32},
      {"pill:2", 0, 32, 40, 32},
      {"\xe2\x86\x93", 32, 32, 40, 32},
  };
  for (bool d : {false, true}) {
    dense = d;
    // Draws the body again in the chosen style, so both the sizes map and the item log describe
    // that style when they are read below.
    f.idle(2);
    // The toolkit's sizes outside the dense style: its 13-point font and 4 x 3 padding;
    // a pill is its 15-point label with 14 on each side.
    const ImGuiStyle& st = ImGui::GetStyle();
    const float x_w = ImGui::GetFont()->CalcTextSizeA(13, FLT_MAX, 0, "x").x;
    // The label "2" at 15 points plus 14 on either side.
    const float pill = ImGui::GetFont()->CalcTextSizeA(15, FLT_MAX, 0, "2").x + 28;
    // The pill has to be narrower than 40 on its own. If it were wider, the dense width would come
    // from the label and the minimum would go untested.
    ASSERT_LT(pill, 40) << "a pill narrower than the minimum";
    for (const Want& w : wants) {
      ImVec2 got;
      // Items the body measured itself are in the map. The steps, the switch, the pill and the
      // arrows are drawn inside rows and are found by their text in the log.
      if (auto it = sizes.find(w.item); it != sizes.end()) {
        got = it->second;
      } else {
        const RowItem* r = f.find(w.item);
        ASSERT_TRUE(r) << w.item;
        got = ImVec2(r->x1 - r->x0, r->y1 - r->y0);
      }
      float want_w = d ? w.dense_w : w.plain_w, want_h = d ? w.dense_h : w.plain_h;
      if (want_w == 0) want_w = w.item == "pill:2" ? pill : x_w + 2 * st.FramePadding.x;
      // A button without a given size is 13 + 2 × 3 = 19 high, while the small button has no
      // vertical padding and the list entry takes the bare text height of 13.
      if (want_h == 0) want_h = w.item == "button auto" ? 13 + 2 * st.FramePadding.y : 13;
      if (w.item == "entry 20 wide") {  // a list entry's rectangle takes in the spacing around it
        // In the dense style the entry's minimum of 40 by 32 grows by the item spacing of 10 by 6,
        // so its rectangle is expected to be 50 by 38. Outside it the toolkit's own spacing is
        // added to 20 wide and 13 high.
        want_w += d ? 10 : st.ItemSpacing.x;
        want_h += d ? 6 : st.ItemSpacing.y;
      }
      EXPECT_NEAR(got.x, want_w, 0.01) << w.item << (d ? " dense" : " plain");
      EXPECT_NEAR(got.y, want_h, 0.01) << w.item << (d ? " dense" : " plain");
    }
  }
}

// The dense style for the window's contents only, the search field in 16 pt text and a
// card's "Reset to default" caption in 13 pt on a button of the dense style's height.
TEST(SettingsWindow, CompactStyleSearchAndResetCaptionSizes) {
  Frames f;
  ImGuiStyle before, inside, after;
  float text_before = 0, text_inside = 0, text_child = 0, text_after = 0, frame_inside = 0;
  f.body = [&] {
    before = ImGui::GetStyle();
    text_before = ImGui::GetFontSize();
    {
      // Lives until the end of this block. The readings after the brace therefore show what its
      // destructor put back.
      CompactUiStyle compact;
      inside = ImGui::GetStyle();
      text_inside = ImGui::GetFontSize();
      frame_inside = ImGui::GetFrameHeight();
      // A child window works out its own font size when it begins, so the text size is read again
      // inside it.
      ImGui::BeginChild("##compact-child");
      text_child = ImGui::GetFontSize();
      ImGui::EndChild();
    }
    after = ImGui::GetStyle();
    text_after = ImGui::GetFontSize();
  };
  f.idle();
  EXPECT_FLOAT_EQ(text_inside, 15) << "body text in 15 pt";
  EXPECT_FLOAT_EQ(text_child, 15) << "also in a child window begun inside";
  EXPECT_FLOAT_EQ(text_after, text_before);
  EXPECT_FLOAT_EQ(frame_inside, 32) << "an item is at least 32 points high";
  EXPECT_EQ(std::make_pair(inside.ItemSpacing.x, inside.ItemSpacing.y), std::make_pair(10.0f, 6.0f));
  EXPECT_EQ(inside.FramePadding.x, 12.0f);
  // Text of 15 points needs (32 - 15) / 2 = 8.5 above and below to reach 32. For 21 points the
  // same sum would give 5.5, less than the table's 6, so 6 is kept.
  EXPECT_EQ(compact_frame_padding_y(15), 8.5f);
  EXPECT_EQ(compact_frame_padding_y(21), 6.0f) << "the padding of the table when the text alone is high enough";
  const CompactUiSizes& c = kCompactUi;
  EXPECT_EQ((std::array{c.body_text, c.small_text, c.heading_text, c.min_item_width, c.min_item_height, c.slider_width,
                        c.icon_width, c.icon_inner_width, c.list_height}),
            (std::array<float, 9>{15, 13, 19, 40, 32, 150, 22, 12, 360}));
  EXPECT_EQ(std::make_pair(inside.WindowPadding.x, inside.WindowPadding.y), std::make_pair(10.0f, 10.0f));
  EXPECT_EQ(inside.IndentSpacing, 14);
  EXPECT_EQ(inside.GrabMinSize, 12);
  // Both are copies of the whole style, so a byte comparison also notices a field that none of the
  // lines above name.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "nothing is left behind";
  WindowHarness h;
  // A card offers its reset only when one of its settings differs from the default, so one is
  // changed before the section is drawn.
  ASSERT_TRUE(shell::shell_settings_set_text(h.store, "risk.max_position", JsonValue::string("3")));
  h.show(3);
  const RowItem* search = nullptr;
  // The field's text is "search:" followed by the query, so it is found by its prefix.
  for (const RowItem& r : h.f.log)
    if (r.text.starts_with("search:")) search = &r;
  ASSERT_TRUE(search);
  EXPECT_NEAR(search->y1 - search->y0, 16 + 2 * 8, 0.5) << "16 pt text with 8 above and below";
  // Its caption is in 13-point text with 12 on each side, on a button of the minimum height.
  const RowItem* reset = h.f.find("Reset to default");
  ASSERT_TRUE(reset);
  EXPECT_NEAR(reset->x1 - reset->x0, ImGui::GetFont()->CalcTextSizeA(13, FLT_MAX, 0, "Reset to default").x + 24, 0.5);
  EXPECT_NEAR(reset->y1 - reset->y0, 32, 0.5);
}

// A single letter does not bring up the iceberg card although its title begins with it, while
// "ice" does. "refill" finds it too, a word that is not in the title.
TEST(SettingsWindow, IcebergSearchAndOpenAt) {
  WindowHarness h;
  struct Case {
    std::string_view query;
    bool card;
  } cases[] = {{"i", false}, {"ice", true}, {"iceberg", true}, {"refill", true}};
  for (const Case& c : cases) {
    h.search = std::string(c.query);
    h.f.idle(2);
    const RowItem* card = h.f.find("Icebergs");
    EXPECT_EQ(card != nullptr, c.card) << c.query;
    // No chart or DOM is open in this harness, so the card shows a hint in place of its rows.
    if (card && c.query == "iceberg") EXPECT_TRUE(h.has("Open a chart or a DOM to change its iceberg settings here"));
  }
  h.search.clear();
  // Names and the section each one opens. Several names may lead to the same section, and a name
  // that is not known leads to section 6.
  struct At {
    const char* at;
    uint32_t section;
  } ats[] = {{"iceberg", 2}, {"tape", 2}, {"events", 1}, {"risk", 3}, {"nowhere", 6}};
  for (const At& a : ats) {
    h.open_at = a.at;
    h.f.idle(2);
    EXPECT_EQ(h.section, a.section) << a.at;
  }
}

TEST(SettingsWindow, ResetWritesTheDefaultsOfItsCard) {
  WindowHarness h;
  ASSERT_TRUE(shell::shell_settings_set_text(h.store, "risk.max_position", JsonValue::string("3")));
  h.show(3);
  ASSERT_EQ(h.f.count("Reset to default"), 1u) << "only the changed card offers it";
  ASSERT_TRUE(h.f.click("Reset to default"));
  EXPECT_EQ(h.changed, std::vector<std::string>{"risk.max_position"});
  // Going back to the default removes the override and does not store the default value as one, so
  // the setting no longer counts as changed and the button disappears.
  EXPECT_TRUE(h.store.overrides.empty());
  h.f.idle(2);
  EXPECT_EQ(h.f.count("Reset to default"), 0u);
}

// The real-account question: switching off asks for the typed phrase.
TEST(SettingsWindow, TurningOffTheRealAccountQuestion) {
  // The phrase has to match in upper case and with exactly one ordinary space inside. White space
  // around it is ignored, including the kinds that are not ASCII, but a no-break space between the
  // words does not pass as the ordinary one.
  struct Case {
    std::string_view typed;
    bool enabled;
  } cases[] = {{"turn off", false},
               {" TURN OFF ", true},
               {"TURN  OFF", false},
               {"", false},
               // A no-break space before and an ideographic space after, as an input method types them.
               {"\u00a0TURN OFF\u3000", true},
               {"TURN\u00a0OFF", false}};
  for (const Case& c : cases) {
    WindowHarness h;
    h.show(3);
    const shell::SettingSpec* e = shell::schema_find("trading.confirm_live");
    ASSERT_TRUE(h.f.click(e->label));
    // The setting is on by default. The click on its row only opens the question, so the value has
    // to read true still.
    EXPECT_TRUE(shell::settings_get_bool(h.store, "trading.confirm_live")) << "switching off writes nothing";
    ASSERT_TRUE(h.has("Turn the question off")) << "the question opens";
    if (!c.typed.empty()) {
      ASSERT_TRUE(h.f.click("field:"));
      h.f.type(c.typed);
    }
    // The button's state follows the typed text, so a frame is drawn before it is looked at.
    h.f.idle();
    const RowItem* b = h.f.find("Turn the question off");
    ASSERT_TRUE(b);
    EXPECT_EQ(!b->disabled, c.enabled) << c.typed;
    // Clicked in the refused cases as well: a disabled button must neither change the setting nor
    // close the question.
    ASSERT_TRUE(h.f.click("Turn the question off"));
    h.f.idle();
    EXPECT_EQ(shell::settings_get_bool(h.store, "trading.confirm_live"), !c.enabled) << c.typed;
    EXPECT_EQ(h.has("Turn the question off"), !c.enabled) << "the question closes once answered";
    if (c.enabled) {
      EXPECT_EQ(h.changed, std::vector<std::string>{"trading.confirm_live"});
      EXPECT_TRUE(h.has("Reset to default"));
      continue;
    }
    ASSERT_TRUE(h.f.click("Keep asking"));
    h.f.idle();
    EXPECT_FALSE(h.has("Turn the question off"));
    EXPECT_TRUE(shell::settings_get_bool(h.store, "trading.confirm_live"));
    // The open question is remembered in the edit buffers under this key. An entry left behind by
    // "Keep asking" would keep the question open.
    EXPECT_TRUE(h.bufs.empty() || std::none_of(h.bufs.begin(), h.bufs.end(),
                                               [](const auto& b) { return b.first == kConfirmLiveAsking; }));
  }
}

// A test instrument. The symbol text has to parse, since the result is dereferenced, and qty_exp
// is the number of decimals in its quantities.
core::Instrument instrument(uint32_t id, std::string_view symbol, uint8_t qty_exp) {
  core::Instrument i;
  i.id = id;
  i.symbol = *core::symbol_from_text(symbol);
  i.qty_exp = qty_exp;
  return i;
}

// The patches as text in the order they came, so they can be compared as a whole and read in a
// failure message.
std::vector<std::pair<uint64_t, std::string>> patch_texts(const WindowHarness& h) {
  std::vector<std::pair<uint64_t, std::string>> out;
  for (const auto& [id, p] : h.patches) out.emplace_back(id, core::json_to_string(p));
  return out;
}

TEST(SettingsWindow, IcebergSizesInEachPanelsOwnUnits) {
  WindowHarness h;
  // One chart with eight decimals, one DOM with three and one DOM with no instrument: the three
  // ways in which a typed size can be turned into a panel's own units.
  h.charts = {{1, JsonValue::object(), instrument(1, "BTC-USD", 8)}};
  h.doms = {{2, JsonValue::object(), instrument(2, "ETH-USD", 3)}, {3, JsonValue::object(), std::nullopt}};
  h.open_at = "iceberg";
  h.f.idle(3);
  ASSERT_TRUE(h.has("Iceberg lines on the charts") && h.has("Iceberg marks in the DOMs"));
  // A Ctrl+click turns the number control into a text field. The typed size is then read in the
  // units of the first chart.
  ASSERT_TRUE(h.f.click("0 BTC", true)) << "the size in the first chart's units";
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = false;
  h.f.type("0.5");
  h.f.key(kEnter);
  h.f.idle();
  // The row may report the typed value more than once (typing, then Enter): the same patches.
  auto got = patch_texts(h);
  std::sort(got.begin(), got.end());
  got.erase(std::unique(got.begin(), got.end()), got.end());
  ASSERT_FALSE(got.empty());
  // 0.5 is 50,000,000 units with eight decimals and 500 with three. The third panel has no
  // decimals to convert with, so it must not appear here.
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, std::string>>{{1, R"({"iceberg_min_qty":50000000})"},
                                                                {2, R"({"iceberg_min_qty":500})"}}))
      << "the DOM on three decimals gets 500; the panel without an instrument nothing";
  // Reset reaches every chart and DOM.
  h.patches.clear();
  // The card compares the panels' settings with the defaults. This gives the chart a value of its
  // own, so there is something to reset.
  h.charts[0].settings = *core::json_parse(R"({"iceberg_min_fills":5})");
  h.f.idle(2);
  ASSERT_TRUE(h.f.click("Reset to default"));
  const std::string reset = core::json_to_string(iceberg_reset_patch());
  // No duplicates are removed this time: one click gives exactly one patch per panel, the charts
  // first and then the DOMs. The panel without an instrument is included, because a reset needs no
  // conversion.
  EXPECT_EQ(patch_texts(h), (std::vector<std::pair<uint64_t, std::string>>{{1, reset}, {2, reset}, {3, reset}}));
}

TEST(SettingsWindow, WithoutAnInstrumentTheSizeRowIsDisabled) {
  WindowHarness h;
  h.doms = {{2, JsonValue::object(), std::nullopt}};
  h.open_at = "iceberg";
  h.f.idle(3);
  // The row is still drawn and shows 0 with no unit, since there is no instrument to take one
  // from.
  const RowItem* size = h.f.find("0");
  ASSERT_TRUE(size);
  EXPECT_TRUE(size->disabled);
}

// Every glyph the frame's draw lists hold, in drawing order (a glyph is recognised by
// the texture corner of its quad's first vertex).
std::string drawn_text() {
  // Keyed by the top left corner of each glyph in the font texture. ImGui copies these coordinates
  // into the vertices unchanged, so an exact comparison of floats works. Only visible ASCII glyphs
  // are entered, so spaces are missing from the result and the searched text must not contain one.
  std::map<std::pair<float, float>, char> glyphs;
  ImFont* font = ImGui::GetFont();
  for (const ImFontGlyph& g : font->Glyphs)
    if (g.Codepoint < 128 && g.Visible) glyphs[{g.U0, g.V0}] = char(g.Codepoint);
  std::string out;
  // Reads the draw data and not the item log, so it also sees text that a widget drew without
  // noting it.
  const ImDrawData* dd = ImGui::GetDrawData();
  for (int l = 0; dd && l < dd->CmdListsCount; ++l)
    for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
      if (auto it = glyphs.find({v.uv.x, v.uv.y}); it != glyphs.end()) out += it->second;
  return out;
}

// Runs the program with python3 and returns what it printed. If Python cannot be started the
// result is empty, and the callers notice that as a missing line. The process id in the file name
// keeps test processes running side by side apart.
std::string python(const std::string& program) {
  const fs::path file = fs::temp_directory_path() / ("qx_settings_ref_" + std::to_string(::getpid()) + ".py");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before Python opens it.
  std::ofstream(file) << program;
  std::string out;
  if (FILE* p = ::popen(("python3 " + file.string()).c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(file);
  return out;
}

TEST(SettingsWindow, ASecretNeverShowsAndNeverReachesSettingsJson) {
  constexpr std::string_view kCanary = "QZCANARYTOKEN42";
  WindowHarness h;
  h.advanced = true;
  h.search = "cftc_token";
  h.f.idle(2);
  const shell::SettingSpec* e = shell::schema_find("fund.cftc_token");
  ASSERT_TRUE(h.has(e->label));
  // The field is empty because nothing has been stored yet. Once a token is there it shows "saved"
  // in this place.
  ASSERT_TRUE(h.f.click("field:"));
  h.f.type(kCanary);
  EXPECT_EQ(drawn_text().find(kCanary), std::string::npos) << "typed text is masked";
  // A click outside the field ends the editing, which is the moment at which the token is written.
  ASSERT_TRUE(h.f.click("Show advanced settings"));
  h.f.idle(2);
  ASSERT_EQ(h.secrets, std::vector<std::string>{std::string(kCanary)}) << "written through the credential store";
  EXPECT_EQ(h.changed, std::vector<std::string>{"fund.cftc_token"});
  for (const auto& [k, v] : h.bufs) EXPECT_EQ(v.find(kCanary), std::string::npos) << "the edit buffer is wiped";
  EXPECT_TRUE(h.has("field:saved")) << "the field says one is stored, not what";
  for (const RowItem& r : h.f.log) EXPECT_EQ(r.text.find(kCanary), std::string::npos) << r.text;
  EXPECT_EQ(drawn_text().find(kCanary), std::string::npos);
  // ImGui keeps its own copy of the text of the field last edited. It outlives the row's buffer,
  // so it is searched as well. The pointer may be null when nothing was put there.
  const ImGuiInputTextState& st = GImGui->InputTextState;
  EXPECT_EQ(std::string(st.TextA.Data ? st.TextA.Data : "").find(kCanary), std::string::npos);
  // settings.json as written, read back by Python's json: the token is in no value.
  const fs::path file = fs::temp_directory_path() / ("qx_settings_canary_" + std::to_string(::getpid()) + ".json");
  std::ofstream(file) << shell::settings_to_json_text(h.store);
  // The harness handed the token to this very store, so its absence has to come from the writer
  // leaving it out. Python looks for the value anywhere in the file and for the key among the
  // values, and both have to be missing.
  const std::string out = python("import json\nd = json.load(open('" + file.string() +
                                 "'))\nprint('leak' if 'QZCANARYTOKEN42' in json.dumps(d) else 'clean', "
                                 "'fund.cftc_token' in d.get('values', {}))\n");
  fs::remove(file);
  EXPECT_EQ(out, "clean False\n");
}

// ---- every setting through the window

// The window with advanced settings on, tall enough that a search's hits stand on the screen.
struct Walk {
  static constexpr float kHeight = 2600;
  WindowHarness h{kHeight};
  Walk() {
    h.advanced = true;
    h.f.idle(2);
  }
  static float mid(const RowItem& r) { return (r.y0 + r.y1) / 2; }
  void click(const RowItem& r, bool ctrl = false) {
    // Taken before the first frame, since r may be a reference into the log that frame() empties.
    const float cx = (r.x0 + r.x1) / 2, cy = mid(r);
    h.f.x = cx, h.f.y = cy;
    h.f.frame();
    ImGui::GetIO().KeyCtrl = ctrl;
    h.f.down = true;
    h.f.frame();
    h.f.down = false;
    h.f.frame();
    ImGui::GetIO().KeyCtrl = false;
    // One frame more than Frames::click() draws, so the log already shows the window as it is
    // after the change.
    h.f.idle();
  }
  // Leaves whatever field has the keyboard (by a click on plain text).
  void leave() {
    const RowItem* r = h.f.find("Show advanced settings");
    ASSERT_TRUE(r);
    click(*r);
  }
  // Types into the field that has the keyboard, replacing its text.
  void replace_text(std::string_view text) {
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl+A selects the old text, and the next typed character replaces the selection. Both keys
    // are released before typing, because characters that arrive while Ctrl is held are not taken
    // as text.
    io.KeyCtrl = true;
    io.KeysDown[kKeyA] = true;
    h.f.frame();
    io.KeysDown[kKeyA] = false;
    io.KeyCtrl = false;
    h.f.frame();
    h.f.type(text);
  }
  // The search field emptied, clicked and typed into, as a trader does.
  void search_for(std::string_view query) {
    // The field has to lose the keyboard first: while a text field is active ImGui works on its
    // own copy and would write the old query back over the cleared one.
    leave();
    h.search.clear();
    h.f.idle();
    const RowItem* field = nullptr;
    for (const RowItem& r : h.f.log)
      if (r.text.starts_with("search:")) field = &r;
    ASSERT_TRUE(field);
    click(*field);
    h.f.type(query);
    h.f.idle(2);
    // Makes sure the whole query arrived in the field, so a label that is missing afterwards is a
    // matter of the search and not of the typing.
    ASSERT_EQ(h.search, query);
  }
  // The item starting with `prefix` whose middle is nearest the row of `label`, at most `reach` away
  // (and right of the label's start unless told otherwise).
  std::optional<RowItem> near(const RowItem& label, std::string_view prefix, float reach = 60,
                              bool right_only = true) const {
    // Returns a copy, so the caller can keep using it after further frames. Of two items equally
    // far away the one drawn first is kept.
    std::optional<RowItem> best;
    for (const RowItem& r : h.f.log) {
      if (!r.text.starts_with(prefix) || (right_only && r.x0 < label.x0)) continue;
      const float d = std::abs(mid(r) - mid(label));
      if (d <= reach && (!best || d < std::abs(mid(*best) - mid(label)))) best = r;
    }
    return best;
  }
  // The last item drawn with exactly this text below `top` (a row after its card's title).
  std::optional<RowItem> last(std::string_view text, float top = -1e9f) const {
    std::optional<RowItem> out;
    for (const RowItem& r : h.f.log)
      if (r.text == text && r.y0 > top) out = r;
    return out;
  }
  std::optional<RowItem> first_below(std::string_view text, float top) const {
    for (const RowItem& r : h.f.log)
      if (r.text == text && r.y0 > top) return r;
    return std::nullopt;
  }
  // The result is dereferenced without a check, so the key has to be a schema setting.
  JsonValue value(std::string_view key) const { return *shell::settings_get_value(h.store, key); }
};

std::string json_text(const JsonValue& v) {
  return core::json_to_string(v);
}

// The string members of an array setting in their stored order.
std::vector<std::string> json_list(const JsonValue& v) {
  std::vector<std::string> out;
  for (const JsonValue& m : v.arr) out.push_back(m.s);
  return out;
}

// The label of a choice id, or the id itself when the schema does not list it, so an unknown id
// can still be looked for in the window.
std::string_view choice_text(const shell::SettingKind& k, std::string_view id) {
  for (const shell::SettingChoice& c : k.choices)
    if (c.value == id) return c.label;
  return id;
}

// The way back from the caption in the window to the id in the store. With two equal captions the
// first one would win.
std::optional<std::string_view> choice_value(const shell::SettingKind& k, std::string_view label) {
  for (const shell::SettingChoice& c : k.choices)
    if (c.label == label) return c.value;
  return std::nullopt;
}

// A list of shown ids: switching the first off removes it, it comes back at the end as a
// hidden entry switched on, the first line has no ↑, and ↑ on the second line swaps.
void walk_list(Walk& w, const shell::SettingSpec& e, const RowItem& heading) {
  // With ids a, b, c the list goes through b, c after the switch, then b, c, a after switching
  // back on, and c, b, a after the arrow on the second line.
  const std::vector<std::string> ids = json_list(w.value(e.key));
  ASSERT_FALSE(ids.empty());
  // Searches below the heading only, because the same text may stand elsewhere further up. Lines
  // move after each change, so a line is looked up again each time before it is used.
  auto line = [&](std::string_view id) { return w.first_below(choice_text(e.kind, id), heading.y0); };
  std::optional<RowItem> top = line(ids[0]);
  ASSERT_TRUE(top);
  // A reach of 8 stays within the line. With the default reach the arrows of the line below would
  // be found as well.
  EXPECT_FALSE(w.near(*top, "\xe2\x86\x91", 8)) << "no up arrow on the first line";
  EXPECT_EQ(bool(w.near(*top, "\xe2\x86\x93", 8)), ids.size() > 1);
  const std::optional<RowItem> sw = w.near(*top, "switch:on", 8);
  ASSERT_TRUE(sw);
  w.click(*sw);
  std::vector<std::string> want(ids.begin() + 1, ids.end());
  EXPECT_EQ(json_list(w.value(e.key)), want) << "switching off removes";
  top = line(ids[0]);
  ASSERT_TRUE(top);
  ASSERT_TRUE(w.near(*top, "switch:off", 8)) << "the removed id is offered as hidden";
  w.click(*top);
  want.push_back(ids[0]);
  EXPECT_EQ(json_list(w.value(e.key)), want) << "a hidden id switched on is appended";
  // Removing and re-adding has worked by now, but a list with a single id has no second line to
  // move.
  if (want.size() < 2) return;
  const std::optional<RowItem> second = line(want[1]);
  ASSERT_TRUE(second);
  const std::optional<RowItem> up = w.near(*second, "\xe2\x86\x91", 8);
  ASSERT_TRUE(up);
  w.click(*up);
  std::swap(want[0], want[1]);
  EXPECT_EQ(json_list(w.value(e.key)), want);
}

// One change through the row of `e`, found at `row`; what the store holds afterwards is checked here.
void walk_change(Walk& w, const shell::SettingSpec& e, const RowItem& row) {
  using T = shell::SettingKindTag;
  const JsonValue before = w.value(e.key);
  const shell::SettingKind& k = e.kind;
  if (e.key == "appearance.theme") {
    // The theme grid is much taller than a row, so its swatches are looked for further away than
    // the default reach.
    const std::optional<RowItem> sw = w.near(row, "swatch:paper", 400);
    ASSERT_TRUE(sw);
    w.click(*sw);
    ASSERT_EQ(w.h.theme, "paper") << "the pick goes to the host";
    // The window leaves the writing to its host. The test does it here, so the caller's check that
    // the store holds a change can pass.
    ASSERT_TRUE(shell::shell_settings_set_text(w.h.store, e.key, JsonValue::string(*w.h.theme)));
    return;
  }
  if (e.key == "trading.confirm_live") {
    w.click(row);
    const std::optional<RowItem> button = w.last("Turn the question off");
    ASSERT_TRUE(button);
    // The field may start left of the button, so the usual limit to items on the right is lifted.
    const std::optional<RowItem> field = w.near(*button, "field:", 20, false);
    ASSERT_TRUE(field);
    w.click(*field);
    w.h.f.type("TURN OFF");
    w.h.f.idle();
    w.click(*w.last("Turn the question off"));
    EXPECT_EQ(json_text(w.value(e.key)), "false");
    return;
  }
  if (shell::setting_is_secret(e.key)) {
    const std::optional<RowItem> field = w.near(row, "field:");
    ASSERT_TRUE(field);
    w.click(*field);
    w.h.f.type("tok");
    w.leave();
    // The recorded write is checked, not the value in the store. The write happens when the field
    // is left, which is why leave() comes first.
    ASSERT_FALSE(w.h.secrets.empty());
    EXPECT_EQ(w.h.secrets.back(), "tok");
    return;
  }
  switch (k.tag) {
    case T::Bool:
      w.click(row);
      EXPECT_EQ(w.value(e.key).b, !before.b);
      return;
    case T::Int: {
      const int64_t v = before.i;
      // A range wider than 100 is drawn with step buttons and a narrower one with a slider. From a
      // width of 1,000,000 the buttons move by 10.
      if (k.imax - k.imin > 100) {
        const int64_t step = k.imax - k.imin >= 1'000'000 ? 10 : 1;
        // Steps down only when the value already stands at its maximum, where the plus button
        // would do nothing.
        const bool up = v < k.imax;
        const std::optional<RowItem> b = w.near(row, up ? "+" : "\xe2\x88\x92");
        ASSERT_TRUE(b);
        w.click(*b);
        EXPECT_EQ(w.value(e.key).i, up ? std::min(v + step, k.imax) : std::max(v - step, k.imin));
        const std::optional<RowItem> back = w.near(row, up ? "\xe2\x88\x92" : "+");
        ASSERT_TRUE(back);
        w.click(*back);
        // The way back ends at v only if the first step was not cut short by a limit, so a setting
        // whose value lies closer to the limit than one step would fail here.
        EXPECT_EQ(w.value(e.key).i, v) << "and back";
        return;
      }
      // A slider: a click a third of the way along lands between whole numbers; the store gets a whole one.
      const std::optional<RowItem> s = w.near(row, "slider");
      ASSERT_TRUE(s);
      RowItem at = *s;
      // A rectangle with no width makes click() aim at exactly this point. On a slider from 0 to
      // 10 it lies near 3.4, which the row has to turn into a whole number.
      at.x0 = at.x1 = s->x0 + (s->x1 - s->x0) * 0.337f;
      w.click(at);
      const JsonValue got = w.value(e.key);
      ASSERT_TRUE(got.is_int()) << json_text(got);
      // The place clicked must not be where the slider already stands, or there would be no change
      // to see.
      EXPECT_NE(got.i, v);
      EXPECT_GE(got.i, k.imin);
      EXPECT_LE(got.i, k.imax);
      return;
    }
    case T::Float: {
      const std::optional<RowItem> s = w.near(row, "slider");
      ASSERT_TRUE(s);
      // The box right of the slider, typed into after a Ctrl+click: 1.234 is kept as 1.23.
      std::optional<RowItem> box;
      for (const RowItem& r : w.h.f.log)
        if (r.x0 >= s->x1 && std::abs(Walk::mid(r) - Walk::mid(*s)) < 4) box = r;
      ASSERT_TRUE(box);
      w.click(*box, true);
      // If 1.234 is outside the range, the same fraction is taken from the lower limit: with 2 to
      // 5 the text is 3.234 and 3.23 is expected.
      const double typed = std::clamp(1.234, k.fmin, k.fmax) == 1.234 ? 1.234 : k.fmin + 1.234;
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", typed);
      w.h.f.type(text);
      w.h.f.key(kEnter);
      w.h.f.idle();
      const double want = std::round(typed * 100) / 100;
      EXPECT_NEAR(w.value(e.key).f, want, 1e-12) << text;
      // The text form is compared too, because a tiny rounding error within the tolerance above
      // would still show as a long string of digits in the file.
      EXPECT_EQ(json_text(w.value(e.key)), json_text(JsonValue::floating(want)));
      // And the slider's right end is the maximum.
      RowItem end = *s;
      // One point inside the edge, so the click still lands on the slider.
      end.x0 = end.x1 = s->x1 - 1;
      w.click(end);
      EXPECT_NEAR(w.value(e.key).f, k.fmax, 1e-12);
      return;
    }
    case T::Choice: {
      std::optional<RowItem> pill = w.near(row, "pill:", 120);  // pills below a long label wrap
      std::string_view picked;
      if (pill) {
        // The first five characters are the "pill:" in front of the caption. The selected pill
        // begins with "pill*:", so the one found here always brings a change.
        picked = std::string_view(pill->text).substr(5);
        w.click(*pill);
      } else {
        const std::optional<RowItem> combo = w.near(row, "combo:");
        ASSERT_TRUE(combo) << "a choice shows pills or a drop-down";
        w.click(*combo);
        std::optional<RowItem> entry;
        // Keeps the first entry that is not the selected one.
        for (const RowItem& r : w.h.f.log)
          if (r.text.starts_with("entry:")) entry = entry ? entry : r;
        ASSERT_TRUE(entry);
        picked = std::string_view(entry->text).substr(6);
        const std::string keep(picked);
        w.click(*entry);
        // The window shows captions and the store holds ids, so the caption is translated before
        // the two are compared.
        const auto value = choice_value(k, keep);
        ASSERT_TRUE(value) << keep;
        EXPECT_EQ(w.value(e.key).s, *value);
        return;
      }
      const std::string keep(picked);
      const auto value = choice_value(k, keep);
      ASSERT_TRUE(value) << keep;
      EXPECT_EQ(w.value(e.key).s, *value);
      return;
    }
    case T::MultiChoice:
      walk_list(w, e, row);
      return;
    case T::Text:
    case T::Quantity: {
      const std::optional<RowItem> field = w.near(row, "field:");
      ASSERT_TRUE(field);
      w.click(*field);
      const std::string_view typed = k.tag == T::Quantity ? "2.5" : "ab";
      w.replace_text(typed);
      EXPECT_EQ(json_text(w.value(e.key)), json_text(before)) << "nothing is written while typing";
      w.leave();
      // A quantity is stored as the text that was typed, so "2.5" is compared as a string like any
      // other text.
      EXPECT_EQ(w.value(e.key).s, typed);
      return;
    }
    case T::BarType: {
      // A value that cannot be read shows one minute; a preset writes its bars.
      w.h.store.overrides.emplace_back();
      w.h.store.overrides.back().key = std::string(e.key);
      w.h.store.overrides.back().value = JsonValue::string("weekly");
      w.h.f.idle(2);
      const std::optional<RowItem> combo = w.near(row, "combo:");
      ASSERT_TRUE(combo);
      EXPECT_EQ(combo->text, "combo:1 minute");
      w.click(*combo);
      w.h.f.idle(2);
      const std::optional<RowItem> preset = w.last("preset:5 minutes");
      ASSERT_TRUE(preset);
      w.click(*preset);
      EXPECT_EQ(json_text(w.value(e.key)), R"({"time":300})");
      return;
    }
    default:
      // A kind without a branch here fails, so a new kind of setting needs a way to be changed in
      // this walk.
      FAIL() << "no way to change this kind in the window";
  }
}

// Every schema setting, its label typed into the search (its key when the label is not
// unique among the hits), is found in the window and changed, and the store keeps the change.
TEST(SettingsWindow, EverySettingIsFoundBySearchAndChanged) {
  // One window and one store for the whole walk: the changes pile up, and each setting is tried
  // with all the earlier ones already changed.
  Walk w;
  size_t walked = 0;
  for (const shell::SettingSpec& e : shell::settings_schema()) {
    SCOPED_TRACE(std::string(e.key));
    const auto column = dom_title_setting_label(e.key);
    const std::string label = column ? *column : std::string(e.label);
    w.search_for(e.label);
    if (e.key == "data.coinbase_depth") {  // chosen by the program, never shown
      EXPECT_FALSE(w.h.has(label));
      continue;
    }
    // A label can also be the title of a card or belong to several settings. The key narrows the
    // hits down to the one entry.
    if (w.h.f.count(label) != 1) w.search_for(e.key);
    // Of equal texts the last one drawn is the row, since a card's title comes before its rows.
    const std::optional<RowItem> row = w.last(label);
    ASSERT_TRUE(row) << "the search finds the row";
    ASSERT_LT(row->y1, Walk::kHeight) << "the row is on the screen";
    w.h.changed.clear();
    const size_t overrides = w.h.store.overrides.size();
    walk_change(w, e, *row);
    // A failed ASSERT in walk_change leaves only that function. Without this line the walk would
    // go on from a window in an unknown state.
    if (testing::Test::HasFatalFailure()) return;
    if (e.key != "appearance.theme")
      EXPECT_NE(std::find(w.h.changed.begin(), w.h.changed.end(), e.key), w.h.changed.end())
          << "the window reports the change";
    // Whole numbers may be back at their old value after the step up and down. A list can end as
    // it began too: a, b becomes b, then b, a, and the arrow makes it a, b again.
    EXPECT_TRUE(setting_differs(w.h.store, e) || w.h.store.overrides.size() > overrides ||
                e.kind.tag == shell::SettingKindTag::Int || e.kind.tag == shell::SettingKindTag::MultiChoice)
        << "the store holds a change";
    ++walked;
  }
  // The one that is missing is data.coinbase_depth, which is skipped above.
  EXPECT_EQ(walked, shell::settings_schema().size() - 1);
}

TEST(References, ColourBlindBuyingAgainstWcag) {
  // Python computes the WCAG contrast ratio on its own: 0072B2 is expected where it reaches at
  // least 3 against the theme's panel colour, and the lighter 56B4E9 otherwise. One run answers
  // for all themes, one line each, so both loops have to go through them in the same order.
  std::string program =
      "def lin(c):\n  c = c / 255\n  return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4\n"
      "def lum(x):\n  return 0.2126 * lin(x >> 16 & 255) + 0.7152 * lin(x >> 8 & 255) + 0.0722 * lin(x & 255)\n"
      "def ratio(a, b):\n  la, lb = lum(a), lum(b)\n  return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)\n";
  for (const scene::Theme& t : scene::builtin_themes())
    program += "print('%06X' % (0x0072B2 if ratio(0x0072B2, " + std::to_string(t.panel) + ") >= 3 else 0x56B4E9))\n";
  std::istringstream want(python(program));
  for (const scene::Theme& t : scene::builtin_themes()) {
    std::string line;
    ASSERT_TRUE(std::getline(want, line)) << "python3 gave no answer";
    char got[8];
    std::snprintf(got, sizeof got, "%06X", color_blind_buy_rgb(t.panel));
    EXPECT_EQ(got, line) << t.id;
  }
}

TEST(References, WindowAndLargeLotTextsAgainstDecimal) {
  const std::vector<std::pair<std::string, int>> lots = {{"1.5", 8},
                                                         {"1.500000000", 8},
                                                         {"1.000000001", 8},
                                                         {"-2", 8},
                                                         {"abc", 8},
                                                         {" 0.25 ", 3},
                                                         {"1.5\u3000", 8},
                                                         {"\u00a0\u20022", 1},
                                                         {"+7", 0},
                                                         {"1.", 2},
                                                         {".5", 2},
                                                         {"-", 2},
                                                         {"", 2},
                                                         {"1.2.3", 2},
                                                         {"92233720368.54775807", 8},
                                                         {"92233720368.54775808", 8},
                                                         {"-92233720368.54775808", 8},
                                                         {"5", 18},
                                                         {"18446744073709551616", 0}};
  // Decimal calculates without rounding, so a surplus digit is judged exactly: at eight decimals
  // "1.500000000" is 150000000 and is accepted, while "1.000000001" would be 100000000.1 and gives
  // none.
  std::string program =
      "from decimal import Decimal, InvalidOperation\nimport re\n"
      "def lot(t, e):\n  t = t.strip()\n"
      "  if not re.fullmatch(r'[+-]?(\\d+\\.?\\d*|\\.\\d+)', t): return 'none'\n"
      "  d = Decimal(t)\n  u = d * (Decimal(10) ** e)\n"
      "  if u != u.to_integral_value(): return 'none'\n  u = int(u)\n"
      "  digits = re.sub(r'[^0-9]', '', t).lstrip('0')\n"
      "  if abs(int(Decimal(re.sub(r'[+-]', '', t)) * 10 ** min(e, len(t.split('.')[1]) if '.' in t else 0))) >= "
      "2**64: return 'none'\n"
      "  if u >= 2**63 or u < -2**63: return 'none'\n  return str(u)\n";
  // The texts are pasted between single quotes, so a new case must not contain a quote, a
  // backslash or a line break.
  for (const auto& [t, e] : lots) program += "print(lot(" + std::string("'") + t + "', " + std::to_string(e) + "))\n";
  const std::vector<std::string> windows = {"latest:500", "latest:",    "latest:+",  "range:1:2",
                                            "latest:-5",  "latest:+12", "latest:1x", "latest:9223372036854775808",
                                            "LATEST:5"};
  // Only "latest:" in lower case, an optional sign and digits count. Everything else, including a
  // number beyond 64 bits, gives 200, while "latest:-5" stays -5 here because the limit to a
  // minimum is applied elsewhere.
  program +=
      "def win(t):\n  m = re.fullmatch(r'latest:([+-]?)(\\d+)', t)\n  if not m: return '200'\n"
      "  n = int(m.group(2)) * (-1 if m.group(1) == '-' else 1)\n"
      "  return str(n) if -2**63 <= n < 2**63 else '200'\n";
  for (const std::string& w : windows) program += "print(win('" + w + "'))\n";
  // One run prints the lots first and the windows after them. The two loops below read the answers
  // in that order.
  std::istringstream want(python(program));
  for (const auto& [t, e] : lots) {
    std::string line;
    ASSERT_TRUE(std::getline(want, line)) << "python3 gave no answer";
    const auto got = parse_large_lot(t, uint8_t(e));
    EXPECT_EQ(got ? std::to_string(*got) : "none", line) << "'" << t << "' at " << e;
  }
  for (const std::string& w : windows) {
    std::string line;
    ASSERT_TRUE(std::getline(want, line));
    EXPECT_EQ(std::to_string(chart_window_number(*core::json_parse("{\"window\":\"" + w + "\"}"))), line) << w;
  }
  // The way back, from 150000000 units at eight decimals to a text without trailing zeros.
  EXPECT_EQ(format_large_lot(150000000, 8), "1.5");
}

// ---- the small windows

TEST(PanelBody, RowsPerKindAndTheLastPatchWins) {
  Frames f;
  PanelBodyContext cx;
  cx.qty_exp = 8;
  cx.instrument_names = {"BTC-USD", "ETH-USD"};
  JsonValue settings = *core::json_parse(R"({"window":"latest:-5","value_area_pct":70.5,"center":"band:35"})");
  std::optional<JsonValue> patch;
  std::string kind = "chart";
  f.body = [&] {
    // A new variable in each frame, copied out only when the body filled it, so the patch of a
    // click is still there after the quiet frames that follow.
    std::optional<JsonValue> p;
    panel_settings_body(kind, settings, p, cx);
    if (p) patch = p;
  };
  f.idle(2);
  EXPECT_TRUE(f.find("20")) << "latest:-5 shows the minimum";
  EXPECT_TRUE(f.find("1")) << "a value area that is not whole shows the fallback";
  EXPECT_TRUE(f.find("The time ranges and columns are on the bar above the chart."));
  kind = "dom";
  f.idle(2);
  // The margin of 35 is part of the edge choice, so the option is shown as selected whatever the
  // number is.
  EXPECT_TRUE(f.find("pill*:When the price nears the edge") || f.find("combo:When the price nears the edge"));
  ASSERT_TRUE(f.click("pill:On the last price"));
  ASSERT_TRUE(patch);
  EXPECT_EQ(core::json_to_string(*patch), R"({"center":"last"})");
  // From the last price the edge choice writes the user's margin (20 by default), whatever
  // band was there before.
  settings = *core::json_parse(R"({"center":"last"})");
  patch.reset();
  f.idle(2);
  ASSERT_TRUE(f.click("pill:When the price nears the edge"));
  ASSERT_TRUE(patch);
  EXPECT_EQ(core::json_to_string(*patch), R"({"center":"band:20"})");
  cx.band_pct = 35;
  patch.reset();
  f.idle(2);
  ASSERT_TRUE(f.click("pill:When the price nears the edge"));
  ASSERT_TRUE(patch);
  EXPECT_EQ(core::json_to_string(*patch), R"({"center":"band:35"})");
  // A band of the panel's own is the edge choice itself: choosing it again writes nothing.
  settings = *core::json_parse(R"({"center":"band:30"})");
  patch.reset();
  f.idle(2);
  EXPECT_TRUE(f.find("pill*:When the price nears the edge") || f.find("combo:When the price nears the edge"));
  (void)f.click("pill:When the price nears the edge");
  // The selected choice is drawn with a star, so the click above finds nothing to press, and the
  // panel's own 30 is not replaced by the user's 35.
  EXPECT_FALSE(patch);
  // The names stand for ids counted from 1, so BTC-USD is 1 and ETH-USD is 2. The patches are not
  // applied to settings, so both clicks start from 3, 1: the first removes 1 and the second
  // appends 2. The order of the rest is kept.
  settings = *core::json_parse(R"({"instruments":[3,1]})");
  kind = "watchlist";
  patch.reset();
  f.idle(2);
  ASSERT_TRUE(f.click("BTC-USD"));
  EXPECT_EQ(core::json_to_string(*patch), R"({"instruments":[3]})");
  ASSERT_TRUE(f.click("ETH-USD"));
  EXPECT_EQ(core::json_to_string(*patch), R"({"instruments":[3,1,2]})");
  kind = "fundamentals";
  f.idle(2);
  EXPECT_TRUE(f.log.empty() || !f.find("Price rows"));
}

TEST(PanelBody, LargeLotIsDisabledWhileTheInstrumentIsUnknown) {
  Frames f;
  PanelBodyContext cx;  // no quantity exponent yet
  std::optional<JsonValue> patch;
  f.body = [&] { panel_settings_body("dom", *core::json_parse(R"({"large_lot":150000000})"), patch, cx); };
  f.idle(2);
  // The stored 150000000 cannot be turned into a text without the number of decimals, so the field
  // stays empty and disabled. With eight decimals it reads 1.5.
  const RowItem* lot = f.find("field:");
  ASSERT_TRUE(lot);
  EXPECT_TRUE(lot->disabled);
  cx.qty_exp = 8;
  f.idle(2);
  EXPECT_TRUE(f.find("field:1.5"));
}

TEST(SettingsCard, TheSpaceAfterACardIsTheCallersAlone) {
  // A card ends at its bottom margin: the 8 points after it start there, with no item
  // spacing of the card's own between.
  Frames f;
  float bottom = 0, next = 0;
  f.body = [&] {
    SettingsCardFrame frame;
    settings_card_begin(frame, 400);
    sized_label("Only line", 15, ImGui::GetColorU32(ImGuiCol_Text));
    // Read before the card is ended, while the label is still the last item. The card should end
    // one margin below it.
    bottom = ImGui::GetItemRectMax().y + frame.margin_y;
    settings_card_end(frame);
    next = ImGui::GetCursorScreenPos().y;
  };
  f.idle(2);
  EXPECT_FLOAT_EQ(next, bottom);
}

TEST(EventCard, OnlyWhatIsThereAndTheClickedAction) {
  Frames f;
  sdk::EventCard card;
  card.title = "CPI";
  std::optional<sdk::CardAction> got;
  bool actions = true;
  float top = 0, wide = 0;
  f.body = [&] {
    top = ImGui::GetCursorScreenPos().y;
    got = draw_event_card(card, actions);
    // After the call the card as a whole is the last item, so this is its width and not that of
    // the title.
    wide = ImGui::GetItemRectSize().x;
  };
  f.idle(2);
  ASSERT_TRUE(f.find("CPI"));
  // Fields that are not filled in must not leave an empty row, and the title is the only one set
  // so far.
  EXPECT_EQ(f.log.size(), 1u) << "a bare card shows only its title";
  // The card is 340 wide with its title as its first row: no empty row above it.
  EXPECT_FLOAT_EQ(f.find("CPI")->y0, top);
  EXPECT_GE(wide, 340.0f);
  card.actions = {sdk::CardRemind{7}, sdk::CardOpenLink{"https://example.org/cpi"}, sdk::CardKeepOpen{}};
  // With the flag off the card hides its actions although it still holds three of them.
  actions = false;
  f.idle(2);
  EXPECT_FALSE(f.find("Remind me"));
  actions = true;
  f.idle(2);
  ASSERT_TRUE(f.find("Remind me") && f.find("Keep open"));
  // The body so far overwrites its result in each frame, and the frame after the click would lose
  // the answer. The new body keeps it.
  std::optional<sdk::CardAction> clicked;
  f.body = [&] {
    if (auto a = draw_event_card(card, actions)) clicked = a;
  };
  f.idle();
  ASSERT_TRUE(f.click("Open source page"));
  ASSERT_TRUE(clicked);
  EXPECT_EQ(std::get<sdk::CardOpenLink>(*clicked).url, "https://example.org/cpi");
  EXPECT_EQ(card.actions.size(), 3u);
}

// Runs against a whole program instance with its own folder, because the button has to end in a
// file. Frames are driven by hand here, since Frames would bring an ImGui context of its own.
class Tour : public test::HeadlessApp {};

TEST_F(Tour, GotItWritesSettingsJsonInThatFrame) {
  start({});
  bool open = true;
  std::vector<RowItem> log;
  auto frame = [&](float x, float y, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    // The log is refilled by each call, so the position of the button is copied into x and y
    // before the next frame.
    log.clear();
    set_row_item_log(&log);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(700, 700));
    ImGui::Begin("Quick tour", nullptr, ImGuiWindowFlags_NoSavedSettings);
    quick_tour_body(*app, open, false);
    ImGui::End();
    // Only the items and the click matter, so the frame is ended without building draw data.
    ImGui::EndFrame();
    set_row_item_log(nullptr);
  };
  frame(-1, -1, false);
  frame(-1, -1, false);
  auto has = [&](std::string_view t) {
    return std::any_of(log.begin(), log.end(), [&](const RowItem& r) { return r.text == t; });
  };
  EXPECT_TRUE(has("Nothing here uses real money."));
  EXPECT_TRUE(has("Buy, Sell and Close position trade with practice money. Search everything with Ctrl+K."));
  const auto it = std::find_if(log.begin(), log.end(), [](const RowItem& r) { return r.text == "Got it"; });
  ASSERT_NE(it, log.end());
  const float x = (it->x0 + it->x1) / 2, y = (it->y0 + it->y1) / 2;
  frame(x, y, false);
  frame(x, y, true);
  frame(x, y, false);
  EXPECT_FALSE(open);
  // The file is written by the file writer, so its queue has to be empty before Python reads the
  // result.
  ASSERT_TRUE(shell::file_writer_drain(60'000));
  const std::string out = python("import json\nprint(json.load(open('" + (dir / "settings.json").string() +
                                 "'))['values']['general.show_tour'])\n");
  EXPECT_EQ(out, "False\n");
}

TEST(DomColumnsCard, DefaultsTogglesMovesAndReset) {
  Frames f(900, 2000);
  JsonValue settings = JsonValue::object();
  std::optional<JsonValue> patch;
  f.body = [&] {
    if (auto p = dom_columns_card(settings)) patch = p;
  };
  f.idle(2);
  EXPECT_FALSE(f.find("Reset to default")) << "default settings offer no reset";
  EXPECT_TRUE(f.find("Switch a column on or off; the arrows move it"));
  // Empty lists are the defaults; with the default order drawn the first row is "Net".
  settings = *core::json_parse(R"({"column_order":["delta","ask_traded","price"],"columns":["delta","price"]})");
  f.idle(2);
  ASSERT_TRUE(f.find("Reset to default"));
  // Three columns in the order: the first cannot go up and the last cannot go down, which leaves
  // two arrows of each kind.
  EXPECT_EQ(f.count("\xe2\x86\x91"), 2u) << "no up arrow on the first row";
  EXPECT_EQ(f.count("\xe2\x86\x93"), 2u) << "no down arrow on the last row";
  const RowItem* bought = f.find("Bought");
  ASSERT_TRUE(bought);
  // The switch of "Bought" (off) is on its row.
  const RowItem* sw = nullptr;
  // All switches that are off share one text, so the right one is recognised by its height beside
  // the label.
  for (const RowItem& r : f.log)
    if (r.text == "switch:off" && r.y0 >= bought->y0 - 20 && r.y0 <= bought->y1 + 20) sw = &r;
  ASSERT_TRUE(sw);
  f.click_at((sw->x0 + sw->x1) / 2, (sw->y0 + sw->y1) / 2);
  ASSERT_TRUE(patch);
  // The column that is switched on takes its place from column_order, between "delta" and "price",
  // and is not appended at the end.
  EXPECT_EQ(core::json_to_string(*patch), R"({"columns":["delta","ask_traded","price"]})");
  patch.reset();
  ASSERT_TRUE(f.click("Reset to default"));
  ASSERT_TRUE(patch);
  EXPECT_EQ(core::json_to_string(*patch), core::json_to_string(dom_columns_reset_patch()));
}

TEST(SmallWindows, ShortcutListLinkOfferAndSymbolCard) {
  Frames f(900, 4000);
  std::vector<shell::KeyBinding> bindings = shell::keymap_builtin();
  f.body = [&] { keyboard_shortcut_list(bindings); };
  f.idle(2);
  size_t shown = 0;
  for (const shell::CommandSpec& c : shell::command_table()) {
    // Commands of these groups are left out of the list. The test repeats the prefixes, so a new
    // hidden group has to be added here too.
    const bool hidden = c.id.starts_with("quant.") || c.id.starts_with("macro.") || c.id.starts_with("schwab.") ||
                        c.id.starts_with("ibkr.");
    shown += !hidden;
    if (!hidden) EXPECT_TRUE(f.find(c.label)) << c.id;
  }
  // Each command has its chord cell even when no key is bound, so the number of items is exact and
  // an extra row would show.
  EXPECT_EQ(f.log.size(), 2 * shown) << "a label and a chord cell per command, empty when none is bound";
  EXPECT_TRUE(f.find("Quick tour"));
  EXPECT_TRUE(f.find("F1"));
  // Starts at a value the click must replace, so the 0 expected below can only come from "Not
  // now".
  uint8_t answer = 2;
  f.body = [&] { link_offer_body(answer); };
  f.idle(2);
  EXPECT_TRUE(f.find("Every panel has a coloured dot at its top left that you can click to change this any time."));
  ASSERT_TRUE(f.click("Not now"));
  EXPECT_EQ(answer, 0) << "an answer, not a dismissal";
  std::string venue = "coinbase", text;
  bool add = false;
  std::optional<std::string> picked;
  bool cancel = false;
  f.body = [&] {
    // Built anew in each frame around the three variables outside, through which the choice of
    // venue and the "Add" click come back. A picked suggestion is part of the state itself and is
    // copied out.
    AddSymbolState st{venue, text, add};
    st.suggestions = {{"BTC-USD", "BTC", "USD"}};
    symbol_entry_body(st);
    if (st.picked) picked = st.picked;
    cancel = st.cancel;
  };
  f.idle(2);
  // Only the exchanges open to users, in their rank order: Coinbase is held back.
  std::vector<std::string> venues;
  for (const RowItem& r : f.log)
    if (r.text.starts_with("venue")) venues.push_back(r.text);
  EXPECT_EQ(venues, (std::vector<std::string>{"venue:Binance (public data)", "venue:Hyperliquid", "venue:Binance.US"}));
  ASSERT_TRUE(f.click("BTC-USD   (BTC priced in USD)"));
  EXPECT_EQ(picked, "BTC-USD");
  ASSERT_TRUE(f.click("Add"));
  EXPECT_TRUE(add);
  EXPECT_FALSE(cancel);
  ASSERT_TRUE(f.click("venue:Hyperliquid"));
  // The id of the venue and not its caption. The row reads it back in the next frame, which is why
  // the star is looked for only after another idle().
  EXPECT_EQ(venue, "hyperliquid");
  f.idle();
  EXPECT_TRUE(f.find("venue*:Hyperliquid"));
}

}  // namespace
}  // namespace qx::app
