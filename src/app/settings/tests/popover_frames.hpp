#pragma once
// One settings popover's cards in Dear ImGui without a renderer, for the cards' tests: each
// section drawn from a panel's settings, controls pressed by their labels, and the queued
// patches compared by Python's json (members in order) with goldens typed from the cards'
// own tables.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "app/panel_menus/popover.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/settings/tests/json_text.hpp"
#include "app/settings/tests/row_item_log.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::app::test {

namespace fs = std::filesystem;
using core::JsonValue;

// One popover's cards frame by frame at 440 points, the pointer set per frame.
class Popover : public RowItemLog {
 public:
  explicit Popover(PopoverSection section, std::string settings, float host_width = 440) : gui_(host_width, 4000) {
    target.section = section;
    target.panel = 7;
    this->settings = card_json(settings);
  }
  CardPopoverTarget target;
  std::string kind;
  BarPace pace;
  std::optional<core::Symbol> asset_symbol;
  std::optional<core::VenueCode> asset_venue, venue;
  JsonValue asset_settings;
  std::vector<std::string> symbols;
  JsonValue settings;
  std::vector<UiAction> queued;
  float x = -100, y = -100;
  bool down = false;
  std::function<void(std::vector<UiAction>&)> draw;  // other cards in place of the section's
  std::optional<std::string> pane_kind;
  int64_t band_pct = 20;  // the user's DOM edge margin
  // Drawn as the program draws them: in the popover's frame, whose body's right edge and the
  // rightmost point its rows reached are kept.
  bool framed = false;
  float body_left = 0, body_right = 0, rows_right = 0;

  void frame() {
    log.clear();
    set_row_item_log(&log);
    gui::test::begin_frame(x, y, down, 0, "host");
    PopoverContext ctx;
    ctx.settings = &settings;
    ctx.panel_kind = kind;
    ctx.pace = pace;
    ctx.asset_symbol = asset_symbol;
    ctx.asset_venue = asset_venue;
    ctx.venue = venue;
    ctx.pane_kind = pane_kind;
    ctx.band_pct = band_pct;
    ctx.asset_settings = asset_settings;
    ctx.instrument_symbols = symbols;
    ctx.heat_status = "showing all orders";
    auto rows = [&](std::vector<UiAction>& q) {
      if (draw)
        draw(q);
      else
        panel_settings_rows(target, ctx, q);
    };
    if (framed) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::Begin("popover", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoSavedSettings);
      PopoverFrameIn in;
      in.panel = 7;
      in.title = "Cards";
      in.max_height = ImGui::GetIO().DisplaySize.y;
      in.rows = [&](std::vector<UiAction>& q, bool&) {
        rows(q);
        const ImGuiWindow* w = ImGui::GetCurrentWindow();
        body_left = w->InnerRect.Min.x;
        body_right = w->InnerRect.Max.x;
        rows_right = w->DC.CursorMaxPos.x;
      };
      (void)popover_frame(in, queued);
      ImGui::End();
    } else {
      rows(queued);
    }
    ImGui::End();
    ImGui::Render();
    set_row_item_log(nullptr);
  }
  void idle(int n = 2) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Presses the n-th item with this text (0 first).
  bool click(std::string_view text, size_t nth = 0) {
    const RowItem* r = nullptr;
    for (const RowItem& i : log)
      if (i.text == text && nth-- == 0) {
        r = &i;
        break;
      }
    if (!r) return false;
    x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
    frame();
    down = true;
    frame();
    down = false;
    frame();
    return true;
  }
  // Presses the item with this text while the cards are not drawn, the pointer resting where
  // it comes up, and releases once they are: a button that came up under a resting pointer.
  bool click_as_it_comes_up(std::string_view text) {
    const RowItem* r = find(text);
    if (!r) return false;
    x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
    const auto cards = draw;
    draw = [](std::vector<UiAction>&) {};
    idle();
    down = true;
    frame();
    draw = cards;
    down = false;
    frame();
    return true;
  }
  // Presses `below` points under the item with this text and releases over it: a drag, no click.
  bool drag_onto(std::string_view text, float below = 300) {
    const RowItem* r = find(text);
    if (!r) return false;
    const float cx = (r->x0 + r->x1) / 2, cy = (r->y0 + r->y1) / 2;
    x = cx, y = cy + below;
    frame();
    down = true;
    frame();
    x = cx, y = cy;
    frame();
    down = false;
    frame();
    return true;
  }
  // Characters typed into the field that has the keyboard.
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    idle();
  }
  // A choice by its label: a pill, or the entry of the drop-down it sits in.
  bool choose(std::string_view label) {
    if (click("pill:" + std::string(label))) return true;
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].text.starts_with("combo:")) {
        const std::string combo = log[i].text;
        if (!click(combo)) return false;
        idle();
        if (click("entry:" + std::string(label))) return true;
        click(combo);
      }
    return false;
  }
  // The patches queued since the last call, one JSON text a line.
  std::string take() {
    std::string out;
    for (const UiAction& a : queued) {
      EXPECT_EQ(a.kind, UiActionKind::PanelPatch);
      EXPECT_EQ(a.panel, 7u);
      out += S(a.patch) + "\n";
    }
    queued.clear();
    return out;
  }
  // The titles of the cards in drawing order (16-point headings are logged as drawn text).
  bool before(std::string_view a, std::string_view b) const {
    const RowItem* x = find(a);
    const RowItem* y = find(b);
    return x && y && x->y0 < y->y0;
  }

 private:
  gui::test::HeadlessImGui gui_;
};

// Python's json reads what was queued and the goldens, members in order, and says which differ.
inline void expect_patches(const std::string& got, const std::string& golden, const std::string& what) {
  const fs::path dir = fs::temp_directory_path();
  const std::string tag = std::to_string(::getpid());
  const fs::path a = dir / ("qx_cards_got_" + tag), b = dir / ("qx_cards_want_" + tag);
  std::ofstream(a) << got;
  std::ofstream(b) << golden;
  const std::string program =
      "import json, sys\n"
      "load = lambda p: [json.loads(l, object_pairs_hook=list) for l in open(p) if l.strip()]\n"
      "g, w = load(sys.argv[1]), load(sys.argv[2])\n"
      "print('same' if g == w else 'differ: %r' % (g,))\n";
  const fs::path py = dir / ("qx_cards_ref_" + tag + ".py");
  std::ofstream(py) << program;
  std::string out;
  if (FILE* p =
          ::popen(("/usr/bin/python3 '" + py.string() + "' '" + a.string() + "' '" + b.string() + "'").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(a), fs::remove(b), fs::remove(py);
  EXPECT_EQ(out, "same\n") << what << "\n" << got;
}

}  // namespace qx::app::test
