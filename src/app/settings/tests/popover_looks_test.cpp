// The popover's colour, theme and style rows and the cards' headings and margins in
// Dear ImGui without a renderer, controls pressed by their labels.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "app/chart/chart_looks.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/ui_action.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/popover.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/settings/tests/json_text.hpp"
#include "app/settings/tests/popover_frames.hpp"
#include "app/settings/ui/card_parts.hpp"
#include "app/tests/test_face.hpp"
#include "gui/dock/dock_area.hpp"
#include "gui/faces.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "scene/style.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
namespace fs = std::filesystem;

using test::card_json;
using test::expect_patches;
using test::Popover;
using test::S;

TEST(PopoverCards, RecentColoursGoToTheColourRowUsedLast) {
  ChartLooks looks;
  looks.recent = {0xFF0000FFu, 0xFF00FF00u};
  chart_looks_replace(looks);
  Popover p(PopoverSection::Look, R"({"appearance":{"up_body":"#101010"}})");
  p.target.panel = 7;
  p.idle();
  ASSERT_TRUE(p.find("Click a colour row first, then a recent colour"));
  {
    // The header block: the help 1 pt under the title, the swatches under the block's
    // 3 pt bottom margin.
    const RowItem* title = p.find("Recent colors");
    const RowItem* help = p.find("Click a colour row first, then a recent colour");
    const RowItem* swatch = p.find("recent:#FF0000");
    ASSERT_TRUE(title && help && swatch);
    EXPECT_FLOAT_EQ(help->y0, title->y1 + 1);
    EXPECT_GE(swatch->y0, help->y1 + 3);
  }
  ASSERT_TRUE(p.click("recent:#FF0000"));
  EXPECT_TRUE(p.queued.empty()) << "no colour row used yet";
  ASSERT_TRUE(p.click("Theme"));
  p.idle();
  EXPECT_TRUE(p.find("Click a colour row first, then a recent colour")) << "going back to the theme uses no row";
  ASSERT_TRUE(p.click("hex:up_body"));
  p.idle();
  EXPECT_TRUE(p.find("Click a colour to use it for: Up body"));
  ASSERT_TRUE(p.click("recent:#00FF00"));
  expect_patches(p.take(),
                 "{\"appearance\": {\"up_body\": \"\"}}\n"
                 "{\"appearance\": {\"up_body\": \"#00FF00\", \"use_theme\": false}}\n",
                 "a recent colour on the row used last");
  chart_looks_replace({});
}

// The recent colours are 26-point squares 6 points apart, side by side while they fit and
// then on the next line 6 points down; a click between two squares picks neither. Drawn in
// the popover's frame, in its dense style.
TEST(PopoverCards, RecentColourSwatchesAreSmallSquaresSixPointsApart) {
  ChartLooks looks;
  for (uint32_t i = 0; i < 10; ++i) looks.recent.push_back(0xFF000000u | (i + 1) * 0x101010u);
  chart_looks_replace(looks);
  Popover p(PopoverSection::Look, R"({"appearance":{"up_body":"#101010"}})");
  p.framed = true;
  p.target.panel = 7;
  p.idle();
  struct Box {
    float x0, y0, x1, y1;
  };
  std::vector<Box> squares;
  for (const RowItem& r : p.log)
    if (r.text.starts_with("recent:")) squares.push_back({r.x0, r.y0, r.x1, r.y1});
  ASSERT_EQ(squares.size(), 10u);
  for (size_t i = 1; i < squares.size(); ++i) {
    const Box &a = squares[i - 1], &b = squares[i];
    EXPECT_FLOAT_EQ(b.x1 - b.x0, 26);
    EXPECT_FLOAT_EQ(b.y1 - b.y0, 26);
    // Ten squares need 314 points: one line in the popover's body.
    EXPECT_FLOAT_EQ(b.y0, a.y0) << i;
    EXPECT_FLOAT_EQ(b.x0, a.x1 + 6) << i;
  }
  ASSERT_TRUE(p.click("hex:up_body"));  // a colour row used: a square now sets its colour
  p.x = 0, p.y = 0;
  p.idle();
  (void)p.take();
  p.x = squares[0].x1 + 3, p.y = (squares[0].y0 + squares[0].y1) / 2;
  p.frame();
  p.down = true;
  p.frame();
  p.down = false;
  p.frame();
  EXPECT_TRUE(p.take().empty()) << "the gap between two squares is no square";
  chart_looks_replace({});
}

// A look colour row: "Theme" only while the chart has a colour of its own, a colour typed
// as #RRGGBB in seven characters, a swatch that picks; a size row's "Auto" only while the
// size is not automatic.
TEST(PopoverCards, LookColourAndSizeRows) {
  Popover p(PopoverSection::Look, R"({"appearance":{"use_theme":false,"up_body":"#101010","border_px":2}})");
  p.idle();
  EXPECT_EQ(p.count("Theme"), 1u) << "only up_body has a colour of its own";
  for (const char* t : {"swatch:down_body", "hex:down_body", "slider:wick_px", "slider:border_px"})
    EXPECT_TRUE(p.find(t)) << t;
  EXPECT_EQ(p.count("Auto"), 1u) << "wick_px is automatic, border_px is not";
  ASSERT_TRUE(p.click("hex:down_body"));
  p.type("#26A69");
  EXPECT_TRUE(p.queued.empty()) << "six characters change nothing";
  p.type("a");
  p.type("9");
  expect_patches(p.take(), "{\"appearance\": {\"down_body\": \"#26A69A\"}}\n", "a typed colour, upper-cased");
  ASSERT_TRUE(p.click("Theme"));
  ASSERT_TRUE(p.click("Auto"));
  expect_patches(p.take(), "{\"appearance\": {\"up_body\": \"\"}}\n{\"appearance\": {\"border_px\": 0}}\n",
                 "back to the theme's colour and the automatic size");
}

// The theme name row: the button before a 120-wide name field at the control column's right
// end; a name of blanks (spaces or tabs) leaves the button disabled.
TEST(PopoverCards, TheThemeNameRowHoldsAButtonAndA120WideField) {
  Popover p(PopoverSection::Look, "{}");
  p.idle();
  const RowItem* field = p.find("look-name");
  const RowItem* save = p.find("Save as my theme");
  ASSERT_TRUE(field && save);
  EXPECT_FLOAT_EQ(field->x1 - field->x0, 120);
  EXPECT_LE(save->x1, field->x0) << "the button stands clear of the field";
  EXPECT_TRUE(save->disabled);
  ASSERT_TRUE(p.click("look-name"));
  p.type(" \t ");
  EXPECT_TRUE(p.find("Save as my theme")->disabled) << "blanks only";
  p.type("Dusk");
  EXPECT_FALSE(p.find("Save as my theme")->disabled);
}

// The typed name lives with the toolkit's context: a window opened again (a new context, as
// after a graphics device loss) shows the panel's name field empty.
TEST(PopoverCards, TheTypedThemeNameEndsWithTheToolkitsContext) {
  {
    Popover p(PopoverSection::Look, "{}");
    p.idle();
    ASSERT_TRUE(p.click("look-name"));
    p.type("Dusk");
    EXPECT_FALSE(p.find("Save as my theme")->disabled);
  }
  Popover again(PopoverSection::Look, "{}");
  again.idle();
  ASSERT_TRUE(again.find("Save as my theme"));
  EXPECT_TRUE(again.find("Save as my theme")->disabled) << "the name typed in the old context is gone";
}

// The colour row used last lives with the toolkit's context too: a window opened again
// starts with no row, so a recent colour goes nowhere until a row is used.
TEST(PopoverCards, TheColourRowUsedLastEndsWithTheToolkitsContext) {
  {
    Popover p(PopoverSection::Look, R"({"appearance":{"up_body":"#101010"}})");
    p.target.panel = 11;
    p.idle();
    ASSERT_TRUE(p.click("hex:up_body"));
    p.idle();
    EXPECT_TRUE(p.find("Click a colour to use it for: Up body"));
  }
  Popover again(PopoverSection::Look, R"({"appearance":{"up_body":"#101010"}})");
  again.target.panel = 11;
  again.idle();
  EXPECT_TRUE(again.find("Click a colour row first, then a recent colour"))
      << "the row used in the old context is gone";
}

// Whether the last frame drew anything in `colour`.
bool drawn_with(uint32_t colour) {
  const ImDrawData* d = ImGui::GetDrawData();
  for (int i = 0; d && i < d->CmdListsCount; ++i)
    for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer)
      if (v.col == colour) return true;
  return false;
}

// The style list's group lines are strong text, not dimmed.
TEST(PopoverCards, TheStyleGroupsAreStrongLines) {
  Popover p(PopoverSection::Chart, R"({"bars":"time:60"})");
  p.idle();
  ASSERT_TRUE(p.click("pop-style:Candles"));
  p.idle();
  ASSERT_TRUE(p.find("Bars and candles") && p.find("Lines") && p.find("Price moves"));
  EXPECT_FALSE(drawn_with(ImGui::GetColorU32(ImGuiCol_TextDisabled)));
}

// A theme of the user's own stands out among the chips: the card's colour a little toward the accent.
TEST(PopoverCards, YourOwnThemesAreTintedByTheAccent) {
  const auto tinted = [] {
    const uint32_t a = current_row_colors().card_tone, b = current_theme_palette().accent;
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
      const double x = (a >> sh) & 0xFF, y = (b >> sh) & 0xFF;
      out |= uint32_t(std::lround(x + (y - x) * 0.18)) << sh;
    }
    return out;
  };
  chart_looks_replace({});
  Popover p(PopoverSection::Look, "{}");
  p.idle();
  EXPECT_FALSE(drawn_with(tinted())) << "no theme of your own yet";
  ChartLooks looks;
  looks.mine.push_back(SavedLook{"Mine", scene::CandleAppearance{}});
  chart_looks_replace(looks);
  p.idle();
  ASSERT_TRUE(p.find("chip:Mine"));
  EXPECT_TRUE(drawn_with(tinted()));
  chart_looks_replace({});
}

// A card's heading in a menu on a light theme whose muted grey is too faint on white:
// the subtitle is drawn in the blend that still reads, and the icebergs menu uses it.
TEST(PopoverCards, ACardHeadingsSubtitleReadsOnItsBackground) {
  const struct Restore {
    ThemePalette saved = current_theme_palette();
    ~Restore() { store_theme_palette(saved); }
  } restore;
  ThemePalette light = restore.saved;
  light.text = 0xFF101010u, light.text_muted = 0xFFB0B0B0u, light.panel_fill = 0xFFFFFFFFu, light.light = 1;
  store_theme_palette(light);
  const uint32_t readable = readable_color(light.text, light.text_muted, light.panel_fill);
  ASSERT_NE(readable, light.text_muted) << "the grey alone is too faint";
  for (const bool menu : {false, true}) {
    Popover p(PopoverSection::None, "{}");
    p.draw = [&](std::vector<UiAction>& q) {
      if (menu)
        icebergs_menu_contents(7, "chart", p.settings, std::nullopt, q);
      else
        card_heading("Icebergs", "Big orders that keep refilling");
    };
    p.idle();
    EXPECT_TRUE(drawn_with(readable)) << menu;
    EXPECT_FALSE(drawn_with(light.text_muted)) << menu;
  }
}

// Whether a glyph of `face` was drawn: a glyph's quad starts at its own place in the atlas.
bool glyph_drawn(const ImFont* face, ImWchar c) {
  const ImFontGlyph* g = face->FindGlyph(c);
  const ImDrawData* d = ImGui::GetDrawData();
  for (int i = 0; g && d && i < d->CmdListsCount; ++i)
    for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer)
      if (v.uv.x == g->U0 && v.uv.y == g->V0) return true;
  return false;
}

// A card heading in a menu is a plain label at the heading size, not the strong face.
TEST(PopoverCards, ACardHeadingsTitleIsAPlainLabel) {
  Popover p(PopoverSection::None, "{}");
  ImFont* plain = ImGui::GetIO().Fonts->Fonts[0];
  ImFont* strong = test::add_sized_face(26);
  gui::set_bold_font(strong);
  const struct Restore {
    ~Restore() { gui::set_bold_font(nullptr); }
  } restore;
  for (const bool menu : {false, true}) {
    p.draw = [&](std::vector<UiAction>& q) {
      if (menu)
        icebergs_menu_contents(7, "chart", p.settings, std::nullopt, q);
      else
        card_heading("Icebergs", "Big orders that keep refilling");
    };
    p.idle();
    // "I" is in the title alone.
    EXPECT_TRUE(glyph_drawn(plain, 'I')) << menu;
    if (!menu) EXPECT_FALSE(glyph_drawn(strong, 'I'));
  }
}

TEST(PopoverCards, SectionsWithoutCardsDrawNothing) {
  Popover p(PopoverSection::None, "{}");
  p.idle();
  EXPECT_TRUE(p.log.empty());
  EXPECT_FALSE(popover_section_has_cards(PopoverSection::None));
  Popover dom(PopoverSection::Dom, "{}");
  dom.idle();
  EXPECT_TRUE(dom.find("Sizes"));
}

// In the popover's dense frame every section's cards stay inside its 440-point body: no
// control, text or note runs past the body's right edge (folds opened), the toolkit's own
// fields among them (drop-downs, colour fields, sliders, the theme's name) are 32 high, and a
// drop-down is wide enough for the choice it shows.
TEST(PopoverCards, EverySectionFitsTheDenseCard) {
  struct Case {
    PopoverSection section;
    const char* settings;
    const char* kind;
    const char* column;
    const char* pane;
  } cases[] = {
      {PopoverSection::Chart, "{}", "chart", nullptr, nullptr},
      {PopoverSection::Chart,
       R"({"show_prints":true,"show_iceberg":true,"tick_trace":{"on":true},"@app":{"size_hot":true}})", "chart",
       nullptr, nullptr},
      {PopoverSection::Footprint, R"({"chart_type":"footprint"})", "chart", nullptr, nullptr},
      {PopoverSection::Tpo, R"({"chart_type":"tpo"})", "chart", nullptr, nullptr},
      {PopoverSection::HeatMap, R"({"chart_type":"resting_orders"})", "chart", nullptr, nullptr},
      {PopoverSection::Pane, R"({"panes":["volume"]})", "chart", nullptr, "volume"},
      {PopoverSection::Pane, R"({"panes":["acceptance"]})", "chart", nullptr, "acceptance"},
      {PopoverSection::DomOnChart, R"({"show_orderbook":true})", "chart", nullptr, nullptr},
      {PopoverSection::Dom, "{}", "dom", "ask_traded", nullptr},
      {PopoverSection::Dom, "{}", "dom", nullptr, nullptr},
      {PopoverSection::Tape, "{}", "tape", nullptr, nullptr},
      {PopoverSection::Watchlist, R"({"instruments":[1,2]})", "watchlist", nullptr, nullptr},
      {PopoverSection::Asset, "{}", "chart", nullptr, nullptr},
      {PopoverSection::PriceScale, "{}", "chart", nullptr, nullptr},
      {PopoverSection::TimeScale, "{}", "chart", nullptr, nullptr},
      {PopoverSection::Icebergs, R"({"show_icebergs":true})", "chart", nullptr, nullptr},
      {PopoverSection::LiquidationMap, R"({"liq":{"on":true}})", "chart", nullptr, nullptr},
      {PopoverSection::Look, R"({"appearance":{"body_pct":60}})", "chart", nullptr, nullptr},
      {PopoverSection::Profile, R"({"profiles":["session","visible"]})", "chart", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(int(c.section)) + " " + c.settings;
    Popover p(c.section, c.settings, 1000);
    p.framed = true;
    p.kind = c.kind;
    p.target.show_actions = true;
    p.target.price = 100;
    if (c.column) p.target.column = c.column;
    if (c.pane) p.pane_kind = c.pane;
    p.symbols = {"BTCUSDT", "ETHUSDT"};
    if (c.section == PopoverSection::Asset) {
      p.target.index = 1;
      p.asset_symbol = core::symbol_from_text("BTCUSDT");
      p.asset_venue = core::VenueCode(22);
    }
    p.idle();
    for (int depth = 0; depth < 2; ++depth) {  // the folds, and a fold inside one
      std::vector<std::string> folds;
      for (const RowItem& r : p.log)
        if (r.text.starts_with("fold:")) folds.push_back(r.text);
      for (const std::string& fold : folds) p.click(fold);
      p.idle();
    }
    ASSERT_GT(p.body_right, 0) << what;
    EXPECT_LE(p.rows_right, p.body_right + 0.5f) << what;
    for (const RowItem& r : p.log) {
      EXPECT_LE(r.x1, p.body_right + 0.5f) << what << ": " << r.text;
      for (const char* field : {"combo:", "show-as:", "hex:", "slider", "look-name"})
        if (r.text.starts_with(field)) EXPECT_GE(r.y1 - r.y0, 32 - 0.01f) << what << ": " << r.text;
      // A drop-down is as wide as its choice needs (the text, the padding on both sides and the
      // arrow), or as wide as its row allows: all but 100 points kept for the label of a card's row.
      // The row is the card's (its margins in from the body), or narrower inside a fold's frame:
      // it runs from its label's left edge to the drop-down's right edge.
      if (r.text.starts_with("combo:")) {
        float row = p.body_right - p.body_left - 2 * 14 - 2;
        for (const RowItem& l : p.log)
          if (l.x0 < r.x0 && l.y0 < r.y1 && l.y1 > r.y0 && !l.text.starts_with("separator"))
            row = std::min(row, r.x1 - l.x0);
        const float need = text_width_15px(r.text.substr(6)) + 2 * 12 + 32;
        EXPECT_GE(r.x1 - r.x0, std::min(need, std::max(180.0f, row - 100)) - 0.5f) << what << ": " << r.text;
      }
    }
  }
}

// The dense look of the menus' cards (the DOM on a chart, icebergs, colours): the toolkit's own
// fields are as tall as a button of the style, 32 points, not the text and its padding alone.
TEST(PopoverCards, DenseMenuFieldsReachTheMinimumHeight) {
  std::vector<ChoiceOption> many;
  const char* names[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven"};
  for (const char* n : names) many.push_back({n, n, ""});
  Popover p(PopoverSection::None, "{}");
  std::string typed = "abc";
  float text_field = 0;
  p.draw = [&](std::vector<UiAction>&) {
    compact_menu_body(440, [&] {
      (void)settings_int_row("Rows", "", 5, 1, 50000, "");
      (void)settings_float_row("Gap", "", 2.5, 0, 1000, 0.1, "");
      (void)settings_choice_row("Pick", "", "One", many);
      (void)card_input_string("##typed", "", typed);
      text_field = ImGui::GetItemRectSize().y;
    });
  };
  p.idle();
  for (const char* item : {"5", "2.5", "combo:One", "+"}) {
    const RowItem* r = p.find(item);
    std::string seen;
    for (const RowItem& i : p.log) seen += "[" + i.text + "]";
    ASSERT_TRUE(r) << item << " among " << seen;
    EXPECT_FLOAT_EQ(r->y1 - r->y0, 32) << item;
  }
  EXPECT_FLOAT_EQ(text_field, 32) << "a text field";
}

// The dense menus of a panel as its header and its control strip open them. The ••• list and
// the strip's own lists begin in the panel's body, a window with no margin; each menu of cards
// (Icebergs, the DOM on the chart's "DOM settings", the strip's "Colors & contrast") has the dense style's
// margin all round: its heading and every card's text stand inside the window's clip, and the
// heading stands on the cards' left edge (a card's title is 14 in from its frame).
TEST(PopoverCards, PanelMenuCardsKeepTheDenseMargin) {
  struct Case {
    const char *kind, *chart_type, *settings;
    bool strip;                     // the strip's buttons, pressed; else the ••• menu's entries, hovered
    std::vector<std::string> path;  // the entries taken in turn
    const char *heading, *first_card;
  } cases[] = {
      {"chart", "candle", R"({"show_icebergs":true})", false, {"Icebergs"}, "Icebergs", "Show"},
      {"dom", "candle", "{}", false, {"Icebergs"}, "Icebergs", "Show"},
      {"chart",
       "candle",
       R"({"show_orderbook":true})",
       false,
       {"DOM on chart", "DOM settings"},
       nullptr,
       "DOM on the chart"},
      {"chart", "candle", "{}", true, {"Icebergs"}, "Icebergs", "Show"},
      {"chart", "candle", R"({"show_heat":true})", true, {"Colors & contrast"}, nullptr, "Show orders"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.kind) + (c.strip ? " strip " : " ") + c.path.back();
    gui::test::HeadlessImGui gui(1280, 800);
    const ChromeColors colors = chrome_colors(scene::theme_by_name("midnight"), "");
    const JsonValue settings = card_json(c.settings);
    MenuOpenRequest request{"", UINT64_MAX};
    HeaderInputs in;
    in.colors = &colors;
    in.panel = 7;
    in.kind = c.kind;
    in.chart_type = c.chart_type;
    in.symbol = "BTCUSDT";
    in.has_instrument = true;
    in.config = &settings;
    in.menu_request = &request;
    in.hooks.submenu = [&](std::string_view title, std::vector<UiAction>& q) {
      if (title == "Icebergs") icebergs_menu_contents(7, c.kind, settings, std::nullopt, q);
      if (title == "DOM on chart") dom_on_chart_menu(7, settings, q);
      if (title == "Colors & contrast") colors_contrast_menu(7, settings, false, {}, q);
    };
    // The strip's entry of these cards, as the chart's strip draws it.
    const auto strip = [&](std::vector<UiAction>& q) {
      if (c.path.back() != "Icebergs") return colors_contrast_menu(7, settings, true, {}, q);
      submenu_entry(
          "Icebergs", "", false,
          [&] {
            icebergs_menu_contents(7, c.kind, settings, std::nullopt, q);
            return false;
          },
          true);
    };
    std::vector<RowItem> rows;
    std::vector<ItemRect> entries;
    std::vector<ControlRect> controls;
    float mx = -100, my = -100;
    bool down = false, opened = false;
    const auto frame = [&] {
      rows.clear(), entries.clear(), controls.clear();
      set_row_item_log(&rows);
      set_item_log(&entries);
      set_control_log(&controls);
      gui::test::begin_frame(mx, my, down, 0, "host");
      ImGui::End();
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 800));
      ImGui::Begin("panel body", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      std::vector<UiAction> q;
      if (c.strip) {
        strip(q);
      } else {
        if (!opened) ImGui::OpenPopup("overflow"), opened = true;
        ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Appearing);
        if (ImGui::BeginPopup("overflow")) {
          ChromeOutput out;
          panel_overflow_menu(in, out);
          ImGui::EndPopup();
        }
      }
      ImGui::End();
      ImGui::PopStyleVar();
      ImGui::Render();
      set_control_log(nullptr);
      set_item_log(nullptr);
      set_row_item_log(nullptr);
    };
    for (int i = 0; i < 2; ++i) frame();
    for (const std::string& entry : c.path) {
      std::optional<std::array<float, 4>> at;
      for (const ItemRect& r : entries)
        if (r.label == entry) at = {r.x0, r.y0, r.x1, r.y1};
      for (const ControlRect& r : controls)
        if (r.label == entry) at = {r.x0, r.y0, r.x1, r.y1};
      for (const RowItem& r : rows)
        if (!at && r.text == entry) at = {r.x0, r.y0, r.x1, r.y1};
      ASSERT_TRUE(at) << what << ": no entry " << entry;
      mx = ((*at)[0] + (*at)[2]) / 2, my = ((*at)[1] + (*at)[3]) / 2;
      frame();
      if (c.strip) down = true, frame(), down = false;
      for (int i = 0; i < 3; ++i) frame();
    }
    // The cards' rows: after the entry when the cards' own code drew it (and logged it with them).
    size_t first_row = 0;
    const auto logged = [&](const auto& log, auto label) {
      return std::any_of(log.begin(), log.end(), [&](const auto& r) { return label(r) == c.path.back(); });
    };
    if (!logged(entries, [](const ItemRect& r) { return r.label; }) &&
        !logged(controls, [](const ControlRect& r) { return r.label; }))
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].text == c.path.back()) first_row = i + 1;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty()) << what;
    const ImGuiWindow* w = g.OpenPopupStack.back().Window;
    ASSERT_NE(w, nullptr) << what;
    ASSERT_LT(first_row, rows.size()) << what << ": the menu drew no cards";
    const float margin = kCompactUi.menu_margin, left = w->Pos.x + margin, top = w->Pos.y + margin;
    const float right = w->InnerRect.Max.x - margin;  // inside the scroll bar, when there is one
    EXPECT_GE(rows[first_row].y0, top - 0.01f) << what << ": " << rows[first_row].text;
    const RowItem *heading = nullptr, *card = nullptr;
    for (size_t i = first_row; i < rows.size(); ++i) {
      const RowItem& r = rows[i];
      EXPECT_GE(r.x0, left - 0.01f) << what << ": " << r.text;
      EXPECT_GE(r.x0, w->InnerClipRect.Min.x) << what << ": " << r.text;
      EXPECT_LE(r.x1, right + 0.5f) << what << ": " << r.text;
      if (c.heading && !heading && r.text == c.heading) heading = &r;
      if (!card && r.text == c.first_card) card = &r;
    }
    ASSERT_TRUE(card) << what;
    EXPECT_FLOAT_EQ(card->x0 - 14, left) << what << ": the cards' frames";
    if (c.heading) {
      ASSERT_TRUE(heading) << what;
      EXPECT_FLOAT_EQ(heading->x0, card->x0 - 14) << what << ": the heading on the cards' edge";
    }
  }
}

// One panel tab whose body draws what the test gives it, in the docking area's own child window.
class BodyTab final : public gui::dock::TabViewer {
 public:
  std::function<void()> body;
  gui::dock::TabTitle panel_tab_title(uint64_t) override { return {"Chart", std::nullopt}; }
  void tab_body(uint64_t, const gui::dock::Rect&) override { body(); }
  bool tab_closeable(uint64_t) override { return true; }
  uint32_t tab_widget_id(uint64_t tab) override { return gui::dock::derived_id("qx-tab", tab); }
};

// Where a window's text glyphs fall short of its inner margin or outside their clip rectangle:
// the glyphs are the textured quads of its draw list (lines are drawn untextured here).
std::vector<std::string> glyphs_outside_margin(const ImGuiWindow& w, ImVec2 margin) {
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  std::vector<std::string> out;
  const ImDrawList& dl = *w.DrawList;
  for (const ImDrawCmd& cmd : dl.CmdBuffer)
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      const ImDrawVert& v = dl.VtxBuffer[cmd.VtxOffset + dl.IdxBuffer[cmd.IdxOffset + i]];
      if (v.uv.x == white.x && v.uv.y == white.y) continue;
      char say[96];
      if (v.pos.x < cmd.ClipRect.x - 0.01f || v.pos.x > cmd.ClipRect.z + 0.01f)
        std::snprintf(say, sizeof say, "glyph at x %.1f outside the clip %.1f to %.1f", v.pos.x, cmd.ClipRect.x,
                      cmd.ClipRect.z);
      else if (v.pos.x < w.Pos.x + margin.x - 0.01f || v.pos.y < w.Pos.y + margin.y - 0.01f)
        std::snprintf(say, sizeof say, "glyph at (%.1f, %.1f) inside the margin of (%.1f, %.1f)", v.pos.x - w.Pos.x,
                      v.pos.y - w.Pos.y, margin.x, margin.y);
      else
        continue;
      out.push_back(say);
    }
  return out;
}

// The ••• menu of a chart opened in a panel's body as the docking area draws it, its plain
// submenus and the hover texts shown from them: each window has an inner margin all round (the
// dense menu margin for what opens from the menu's contents) and every glyph of its text stands
// inside its clip rectangle (the body's own window has no margin, which the menus it opens must
// not take over).
TEST(PopoverCards, PanelBodyMenusAndHoverTextsKeepTheNormalMargin) {
  struct Case {
    std::vector<std::string> path;  // the entries the pointer rests on in turn
    bool hover_text;                // the last one's hover text is measured, else the open menu
  } cases[] = {
      {{}, false},
      {{"DOM on chart"}, false},
      {{"Liquidations"}, false},
      {{"Candle & chart appearance..."}, true},
      {{"DOM on chart", "toggle*:DOM on chart"}, true},
  };
  for (const Case& c : cases) {
    std::string what = "the menu";
    for (const std::string& e : c.path) what += " > " + e;
    gui::test::HeadlessImGui gui(1280, 800);
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
    const ChromeColors colors = chrome_colors(scene::theme_by_name("midnight"), "");
    const JsonValue settings = card_json(R"({"show_orderbook":true})");
    MenuOpenRequest request{"", UINT64_MAX};
    HeaderInputs in;
    in.colors = &colors;
    in.panel = 7;
    in.kind = "chart";
    in.chart_type = "candle";
    in.symbol = "BTCUSDT";
    in.has_instrument = true;
    in.config = &settings;
    in.menu_request = &request;
    in.hooks.submenu = [&](std::string_view title, std::vector<UiAction>& q) {
      if (title == "DOM on chart") dom_on_chart_menu(7, settings, q);
    };
    gui::dock::DockState dock = gui::dock::DockState::with_main(gui::dock::Tree::with_leaf({7}));
    BodyTab tab;
    std::vector<RowItem> rows;
    std::vector<ItemRect> entries;
    bool opened = false;
    tab.body = [&] {
      if (!opened) ImGui::OpenPopup("overflow"), opened = true;
      ImGui::SetNextWindowPos(ImVec2(40, 60), ImGuiCond_Appearing);
      if (ImGui::BeginPopup("overflow")) {
        ChromeOutput out;
        panel_overflow_menu(in, out);
        ImGui::EndPopup();
      }
    };
    float mx = -100, my = -100;
    const auto frame = [&] {
      rows.clear(), entries.clear();
      set_row_item_log(&rows);
      set_item_log(&entries);
      gui::test::begin_frame(mx, my, false, 0, "host");
      gui::dock::show_dock_area(dock, tab, gui::dock::DockStyle{}, gui::dock::DockOptions{}, {0, 0, 1280, 800}, 77);
      ImGui::End();
      ImGui::Render();
      set_item_log(nullptr);
      set_row_item_log(nullptr);
    };
    for (int i = 0; i < 2; ++i) frame();
    for (const std::string& entry : c.path) {
      std::optional<std::array<float, 4>> at;
      for (const ItemRect& r : entries)
        if (r.label == entry) at = {r.x0, r.y0, r.x1, r.y1};
      for (const RowItem& r : rows)
        if (r.text == entry) at = {r.x0, r.y0, r.x1, r.y1};
      ASSERT_TRUE(at) << what << ": no entry " << entry;
      mx = ((*at)[0] + (*at)[2]) / 2, my = ((*at)[1] + (*at)[3]) / 2;
      for (int i = 0; i < 4; ++i) frame();
    }
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiWindow* w = nullptr;
    if (c.hover_text) {
      for (const ImGuiWindow* t : g.Windows)
        if ((t->Flags & ImGuiWindowFlags_Tooltip) && t->Active && !t->Hidden) w = t;
    } else if (!g.OpenPopupStack.empty()) {
      w = g.OpenPopupStack.back().Window;
    }
    ASSERT_NE(w, nullptr) << what;
    ASSERT_GT(w->DrawList->VtxBuffer.Size, 0) << what << ": nothing drawn";
    // The menu's contents are in the dense style of menus: what opens from them has its margin.
    const ImVec2 margin =
        c.path.empty() ? g.Style.WindowPadding : ImVec2(kCompactUi.menu_margin, kCompactUi.menu_margin);
    EXPECT_FLOAT_EQ(w->WindowPadding.x, margin.x) << what;
    EXPECT_FLOAT_EQ(w->WindowPadding.y, margin.y) << what;
    const std::vector<std::string> outside = glyphs_outside_margin(*w, margin);
    EXPECT_TRUE(outside.empty()) << what << ": " << outside.size() << " glyph corners, first "
                                 << (outside.empty() ? "" : outside.front());
  }
}

// The numbers a key takes in the patches queued, one JSON text a line.
std::vector<double> patched_numbers(const std::string& patches, std::string_view key) {
  std::vector<double> out;
  const std::string tag = "\"" + std::string(key) + "\":";
  for (size_t at = patches.find(tag); at != std::string::npos; at = patches.find(tag, at + 1))
    out.push_back(std::strtod(patches.c_str() + at + tag.size(), nullptr));
  return out;
}

// A number typed into a look's size slider or the heat's order cut (Ctrl+click turns the
// slider into a number box) is held to the slider's range.
TEST(PopoverCards, ATypedSliderNumberStaysInTheSlidersRange) {
  struct Case {
    PopoverSection section;
    const char* settings;
    const char* slider;
    const char* key;
    const char* typed;
    double lo, hi, want;  // the slider's range; the number the last patch sends
  } cases[] = {
      {PopoverSection::Look, R"({"appearance":{"wick_px":2}})", "slider:wick_px", "wick_px", "99", 0.5, 8, 8},
      {PopoverSection::Look, R"({"appearance":{"wick_px":2}})", "slider:wick_px", "wick_px", "0.1", 0.5, 8, 0.5},
      {PopoverSection::Look, R"({"appearance":{"wick_px":2}})", "slider:wick_px", "wick_px", "1e999", 0.5, 8, 8},
      {PopoverSection::Look, R"({"appearance":{"wick_px":2}})", "slider:wick_px", "wick_px", "3", 0.5, 8, 3},
      {PopoverSection::HeatMap, R"({"chart_type":"resting_orders"})", "size-cut", "size_cut", "5", 0, 1, 1},
      {PopoverSection::HeatMap, R"({"chart_type":"resting_orders"})", "size-cut", "size_cut", "-2", 0, 1, 0},
      {PopoverSection::HeatMap, R"({"chart_type":"resting_orders"})", "size-cut", "size_cut", "0.25", 0, 1, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " typed " + c.typed);
    Popover p(c.section, c.settings);
    p.idle();
    ImGui::GetIO().KeyCtrl = true;
    ASSERT_TRUE(p.click(c.slider));
    ImGui::GetIO().KeyCtrl = false;
    p.take();
    p.type(c.typed);
    const std::vector<double> sent = patched_numbers(p.take(), c.key);
    ASSERT_FALSE(sent.empty()) << "the typed number is sent";
    for (const double v : sent) {
      EXPECT_GE(v, c.lo);
      EXPECT_LE(v, c.hi);
    }
    EXPECT_DOUBLE_EQ(sent.back(), c.want);
    ImGui::ClearActiveID();
    p.idle();
  }
}

}  // namespace
}  // namespace qx::app
