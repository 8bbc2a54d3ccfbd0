// The drawing card in ImGui without a renderer, pressed by label: which rows each
// kind shows, the level text's Set and Default, the level chips, the style store's
// buttons, lock and delete; and its pure rules (level text, note cut, straight alpha).
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cmath>

#include "app/panel_menus/drawing_card.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

using Levels = std::vector<double>;

// Drives the card one frame at a time, with io as the state that the card and the tests share.
// Both hooks capture this, so a Card has to stay at the address it was built at; a copy's hooks
// would still write into the first one.
struct Card {
  DrawingCardIo io;
  test::MenuFrames f;
  std::optional<DrawingCardAction> action;  // the last one any frame left
  explicit Card(uint8_t kind) {
    io.kind = kind;
    const auto d = drawing_default_levels(kind);
    io.levels.assign(d.begin(), d.end());
    io.swatches = kBuiltinSwatches;
    // action and close last one frame: this hook clears them, the card may set them again, and the
    // draw hook copies action out. An action raised by a press therefore survives the quiet frames
    // that follow it.
    f.before = [this] {
      io.action.reset();
      io.close = false;
    };
    f.draw = [this] {
      // Fills the field on the first frame, and again whenever the text is empty. A test cannot
      // hand the card an empty level text, which is why the case below uses bare separators
      // instead.
      if (io.level_text.empty()) io.level_text = format_level_list(io.levels);
      drawing_properties_popup(io);
      if (io.action) action = io.action;
    };
  }
  // Forgets the earlier action first, so a press that does nothing leaves action empty instead of
  // showing the previous one.
  void click(std::string_view label) {
    action.reset();
    f.click(label, [] {});
  }
};

TEST(DrawingCard, EachKindShowsItsRows) {
  struct Case {
    uint8_t kind;
    std::vector<const char*> shown, hidden;
  };
  const Case cases[] = {
      {1,
       {"Extend left", "Extend right", "Show prices and labels", "Create an alert on this line..."},
       {"Fill", "Set"}},
      {5, {"Fill"}, {"Extend left", "Show prices and labels", "Create an alert on this line..."}},
      {2, {"Solid", "Width 4", "Lock", "Bring to front", "Delete"}, {"Extend left", "Fill", "Show prices and labels"}},
      {10, {"Use for new arrows", "Save"}, {"Extend left", "Fill", "Show prices and labels", "Set"}},
      {6, {"Fill", "Set", "Default", "level 0.661", "level 4.236"}, {"Create an alert on this line..."}},
      {8, {"Your note", "Show prices and labels"}, {"Fill", "Extend left"}},
      {200, {"Show prices and labels"}, {"Fill", "Extend left", "Set"}},
  };
  // A new Card for each kind keeps levels and style from carrying over between cases.
  for (const Case& c : cases) {
    Card card(c.kind);
    card.f.idle();
    for (const char* l : c.shown) EXPECT_TRUE(card.f.find(l)) << int(c.kind) << " " << l;
    for (const char* l : c.hidden) EXPECT_FALSE(card.f.find(l)) << int(c.kind) << " " << l;
  }
  Card trend(0);
  trend.f.idle();
  EXPECT_TRUE(trend.f.find("Use for new trend lines"));
}

TEST(DrawingCard, TheAlertCountAgreesWithItsNumber) {
  EXPECT_EQ(alerts_following_text(1), "1 alert follows it");
  EXPECT_EQ(alerts_following_text(2), "2 alert(s) follow it");
  EXPECT_EQ(alerts_following_text(12), "12 alert(s) follow it");
}

TEST(DrawingCard, LevelTextChipsAndDefault) {
  Card c(6);
  c.f.idle();
  EXPECT_EQ(c.io.level_text, "0, 0.236, 0.382, 0.5, 0.618, 0.786, 1");
  // The starting list stops at 1 and lacks 0.661 and 0.705, so those two chips and any chip above
  // 1 must be off, and the rest on.
  for (double chip : kLevelChips)
    EXPECT_EQ(level_chip_on(c.io.levels, chip), chip != 0.661 && chip != 0.705 && chip <= 1) << chip;
  // A chip toggles its level: one not in the list goes in at its sorted place, one already there
  // comes out. The text is rewritten to match.
  c.click("level 0.661");
  EXPECT_EQ(c.io.levels, (Levels{0, 0.236, 0.382, 0.5, 0.618, 0.661, 0.786, 1}));
  EXPECT_EQ(c.io.level_text, "0, 0.236, 0.382, 0.5, 0.618, 0.661, 0.786, 1");
  c.click("level 0.236");
  EXPECT_EQ(c.io.levels, (Levels{0, 0.382, 0.5, 0.618, 0.661, 0.786, 1}));
  struct Case {
    const char* typed;
    Levels after;
    const char* text;
  };
  const Levels kept = c.io.levels;
  // The cases run in order on one card, each starting from the levels the last one left. The three
  // refused texts therefore expect the first row's 0, 0.5, 1. The last row shows that blanks
  // separate too, that a repeated level is kept once, and that the result is sorted.
  const Case cases[] = {
      {"0; 0.5 , 1", {0, 0.5, 1}, "0, 0.5, 1"},
      {"0, 0.5, x", {0, 0.5, 1}, "0, 0.5, 1"},  // a piece that is no number changes nothing
      {"30", {0, 0.5, 1}, "0, 0.5, 1"},         // outside ±20: nothing is left
      {"  ,, ;", {0, 0.5, 1}, "0, 0.5, 1"},
      {"1.618 0.5 0.5 -2", {-2, 0.5, 1.618}, "-2, 0.5, 1.618"},
  };
  c.io.levels = kept;
  for (const Case& k : cases) {
    c.io.level_text = k.typed;
    c.click("Set");
    EXPECT_EQ(c.io.levels, k.after) << k.typed;
    // After a refused text the field goes back to the levels still in force, so "30" is replaced
    // by "0, 0.5, 1".
    EXPECT_EQ(c.io.level_text, k.text) << k.typed;
  }
  c.click("Default");
  EXPECT_EQ(c.io.levels, (Levels{0, 0.236, 0.382, 0.5, 0.618, 0.786, 1}));
  // The default list is stored as none.
  scene::Drawing d;
  d.kind = scene::DrawingKind::Fib;
  scene::drawing_set_levels(d, c.io.levels);
  EXPECT_TRUE(d.levels.empty());
  // Another kind has a default list of its own, and "Default" must bring back that one, not the
  // list of kind 6.
  Card ext(12);
  ext.click("Default");
  EXPECT_EQ(ext.io.levels, (Levels{0, 0.618, 1, 1.272, 1.618, 2, 2.618}));
}

// Enter in the level field reads it as "Set" does, then gives the field up.
TEST(DrawingCard, EnterInTheLevelFieldSetsTheLevels) {
  Card c(6);
  ImGuiIO& io = ImGui::GetIO();
  // ImGui sees Enter only through this map: it looks up KeysDown at the index stored here, which
  // is the 257 pressed below.
  io.KeyMap[ImGuiKey_Enter] = 257;
  c.f.idle();
  // Written before the field is clicked, because an ImGui text field works on its own copy of the
  // text once it is active.
  c.io.level_text = "0; 0.5 , 1";
  const ControlRect field = *c.f.find("Levels text");
  const float x = (field.x0 + field.x1) / 2, y = (field.y0 + field.y1) / 2;
  c.f.frame(x, y, false);
  c.f.frame(x, y, true);
  c.f.frame(x, y, false);
  EXPECT_EQ(c.io.levels, (Levels{0, 0.236, 0.382, 0.5, 0.618, 0.786, 1})) << "typing alone changes nothing";
  // Down for one frame and then up, so Enter counts as a single press.
  io.KeysDown[257] = true;
  c.f.frame(x, y, false);
  io.KeysDown[257] = false;
  c.f.frame(x, y, false);
  EXPECT_EQ(c.io.levels, (Levels{0, 0.5, 1}));
  EXPECT_EQ(c.io.level_text, "0, 0.5, 1");
  EXPECT_EQ(ImGui::GetActiveID(), 0u) << "the field gave up the keyboard";
}

TEST(DrawingCard, StylesLockAndActions) {
  Card c(0);
  c.io.templates = {"Thick", "Red"};
  c.f.idle();
  EXPECT_FALSE(c.f.find("Save")->enabled) << "a blank name cannot be saved";
  c.io.template_name = "  Bold ";
  c.click("Save");
  EXPECT_EQ(c.action, DrawingCardAction::SaveTemplate);
  // The name is passed on as typed, outer blanks included; the card does not trim it.
  EXPECT_EQ(c.io.action_name, "  Bold ");
  c.click("Apply: Red");
  EXPECT_EQ(c.action, DrawingCardAction::ApplyTemplate);
  EXPECT_EQ(c.io.action_name, "Red");
  c.click("remove Thick");
  EXPECT_EQ(c.action, DrawingCardAction::RemoveTemplate);
  EXPECT_EQ(c.io.action_name, "Thick");
  c.click("Use for new trend lines");
  EXPECT_EQ(c.action, DrawingCardAction::DefaultStyle);
  c.click("Create an alert on this line...");
  EXPECT_EQ(c.action, DrawingCardAction::CreateAlert);
  c.click("Width 3");
  EXPECT_EQ(c.io.style.width, 3);
  c.click("Dotted");
  EXPECT_EQ(c.io.style.dash, 2);
  c.click("swatch 2");
  // Swatch labels count from 0, so "swatch 2" is the third entry of io.swatches.
  EXPECT_EQ(c.io.style.color, kBuiltinSwatches[2]);
  c.click("Extend right");
  EXPECT_EQ(c.io.style.extend_right, 1);
  c.click("Lock");
  EXPECT_TRUE(c.io.locked);
  // Draws the card once more with the lock already set, so the enabled flags read next reflect it.
  c.f.idle();
  EXPECT_FALSE(c.f.find("Delete")->enabled);
  EXPECT_TRUE(c.f.find("Bring to front")->enabled);
  c.click("Delete");
  EXPECT_FALSE(c.action);
  c.io.locked = false;
  c.click("Delete");
  EXPECT_EQ(c.action, DrawingCardAction::Delete);
  bool closed = false;
  // The old hook is captured by value: a reference would call this new lambda from inside itself
  // without end. close is gathered with |= because the before hook clears it again on the next
  // frame.
  c.f.draw = [&, draw = c.f.draw] {
    draw();
    closed |= c.io.close;
  };
  c.click("x");
  EXPECT_TRUE(closed);
}

TEST(DrawingCard, APickedColourIsStoredAsPickedAtAnyAlpha) {
  // Red 200 at alpha 3, dropped on the picker as a colour is dropped from another one.
  const float rgba[4] = {200 / 255.0f, 10 / 255.0f, 0, 3 / 255.0f};
  Card card(0);
  // Opaque white differs from the dropped colour in all four bytes, so a channel the drop failed
  // to write would show.
  card.io.style.color = 0xFFFFFFFF;
  const auto draw = card.f.draw;
  card.f.draw = [&] {
    ImGui::SetCursorScreenPos(ImVec2(600, 40));
    ImGui::Button("source");
    // Logs the button under a label, so that find can give its place like one of the card's own
    // controls.
    log_control("source");
    if (ImGui::BeginDragDropSource()) {
      ImGui::SetDragDropPayload(IMGUI_PAYLOAD_TYPE_COLOR_4F, rgba, sizeof rgba);
      ImGui::EndDragDropSource();
    }
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    draw();
  };
  card.f.idle();
  const ControlRect* s = card.f.find("source");
  const ControlRect* p = card.f.find("Color picker");
  ASSERT_TRUE(s && p);
  // The centres are worked out here, before further frames rebuild the control log that find
  // searched.
  const ImVec2 from((s->x0 + s->x1) / 2, (s->y0 + s->y1) / 2), to((p->x0 + p->x1) / 2, (p->y0 + p->y1) / 2);
  card.f.frame(from.x, from.y, false);
  card.f.frame(from.x, from.y, true);
  // ImGui starts a drag only once the held mouse has moved past a small threshold; 20 pixels each
  // way is enough.
  card.f.frame(from.x + 20, from.y + 20, true);
  // The mouse stays down over the picker before the release, since ImGui delivers a payload only
  // to a target that had already accepted it on the frame before.
  card.f.frame(to.x, to.y, true);
  card.f.frame(to.x, to.y, true);
  card.f.frame(to.x, to.y, false);
  card.f.idle();
  // From the top byte down: alpha 3, blue 0, green 10 (0A), red 200 (C8). Scaling the channels by
  // so low an alpha would have lost them.
  EXPECT_EQ(card.io.style.color, 0x03000AC8u) << std::hex << card.io.style.color;
}

TEST(DrawingCard, NotesAndColours) {
  // The limit is 60 bytes, not characters. Below, 59 letters and a two-byte character make 61, so
  // that character is dropped whole; 58 and the same character make exactly 60 and stay.
  EXPECT_EQ(cut_note(std::string(70, 'a')).size(), 60u);
  // A two-byte character across byte 60 goes whole.
  EXPECT_EQ(cut_note(std::string(59, 'a') + "\xC3\xA9" + "zz"), std::string(59, 'a'));
  EXPECT_EQ(cut_note(std::string(58, 'a') + "\xC3\xA9" + "zz"), std::string(58, 'a') + "\xC3\xA9");
  EXPECT_EQ(cut_note("short"), "short");
  struct Case {
    uint32_t in, out;
  };
  // Each colour channel is divided by alpha/255, rounded and capped, while alpha itself is kept.
  // In the second row alpha is 100, so 200·255/100 = 510 becomes 255; in the last, alpha 1 lifts a
  // blue of 1 to 255.
  const Case cases[] = {
      {0x80402010, 0x80804020},  // a 128: 16·255/128+0.5 = 32.4 → 32, 32 → 64, 64 → 128
      {0x64C8C8C8, 0x64FFFFFF},  // past 255: 255
      {0x00123456, 0x00123456},  // alpha 0 and 255 unchanged
      {0xFF123456, 0xFF123456}, {0x01010000, 0x01FF0000},
  };
  for (const Case& k : cases) EXPECT_EQ(straight_color(k.in), k.out) << std::hex << k.in;
  // A picked colour keeps its channels at any alpha (red in the lowest byte).
  struct Picked {
    // Each float is clamped to 0..1 and then rounded to a byte: 0.5 gives 127.5 and so 80 hex, 1.5
    // gives FF, and -0.5 gives 00.
    std::array<float, 4> rgba;
    uint32_t out;
  } picked[] = {
      {{200 / 255.0f, 10 / 255.0f, 0, 3 / 255.0f}, 0x03000AC8},
      {{1, 0.5f, 0, 128 / 255.0f}, 0x800080FF},
      {{0.2f, 0.4f, 0.6f, 1}, 0xFF996633},
      {{1.5f, -0.5f, 0, 0}, 0x000000FF},
  };
  for (const Picked& k : picked) EXPECT_EQ(picked_color(k.rgba), k.out) << std::hex << k.out;
  EXPECT_EQ(parse_level_text("+0.5"), std::optional<Levels>(Levels{0.5}));
  // Levels are rounded to six decimals, so the seventh digit here lifts the sixth from 6 to 7.
  EXPECT_EQ(parse_level_text("0.1234567"), std::optional<Levels>(Levels{0.123457}));
  // The C library's strtod would accept both nan and 0x1; a level text takes neither, and the
  // whole text is refused.
  EXPECT_EQ(parse_level_text("nan"), std::nullopt);
  EXPECT_EQ(parse_level_text("0x1"), std::nullopt);
  // A piece of no-break or ideographic spaces is empty once trimmed: skipped, not refused.
  EXPECT_EQ(parse_level_text("0,\u00A0,1"), std::optional<Levels>(Levels{0, 1}));
  EXPECT_EQ(parse_level_text("\u30000.5\u3000"), std::optional<Levels>(Levels{0.5}));
  // "Save" takes a name only when the store would keep one: blanks of any kind are no name.
  struct Named {
    std::string_view name;
    bool savable;
  };
  const Named names[] = {{"", false},      {" \t", false},   {"\u00A0", false}, {"\u3000\u2003", false},
                         {" Wide ", true}, {"\u00A0a", true}};
  for (const Named& n : names) EXPECT_EQ(template_name_savable(n.name), n.savable) << n.name;
  // Formatting keeps the order it is given: -1.5 stays last, as sorting belongs to reading the
  // text.
  EXPECT_EQ(format_level_list(Levels{0, 0.236, 4.236, -1.5}), "0, 0.236, 4.236, -1.5");
  EXPECT_EQ(format_level_list(Levels{0.00001, 0.0001, 20}), "0.00001, 0.0001, 20");  // never an exponent
}

}  // namespace
}  // namespace qx::app
