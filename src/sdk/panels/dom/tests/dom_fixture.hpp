/*
 * Builds a ladder panel from JSON settings and drives it with painting, pointer events and
 * commands, against a clock that moves only when a test sets it. Construction already paints once,
 * because the position helpers read the layout that painting leaves in the model. A test that
 * edits the snapshot, instrument or style calls paint() to run the panel over the change. Pointer
 * input passes through the panel's event handler, while commands go straight to the model.
 */
#pragma once
// The DOM ladder panel over a fixed clock: the ladder the DOM tests drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/views/pipeline.hpp"
#include "sdk/panels/chart/trade_state.hpp"
#include "sdk/panels/dom/dom_detail.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/tests/panel_fixture.hpp"

namespace qx::sdk {
namespace {
using test::json;
constexpr uint32_t kPlace = intent_tag(IntentKind::PlaceOrder);

// Each source file that includes this header gets its own copy, shared by all its tests, so a test
// that moves the clock has to put it back.
int64_t g_now = 1'781'000'000'000'000'000;
inline int64_t fake_clock() {
  return g_now;
}

struct Ladder {
  std::unique_ptr<DomPanel> panel;
  engine::DomSnapshot view = test::dom_view();
  core::Instrument inst = test::instrument(7, "ESZ6", 2, 25);
  scene::ChartStyle st = test::style();
  scene::PanelScene scene;

  explicit Ladder(std::string_view config = R"({"instrument":7,"columns":["buy_orders","bid_size","price","ask_size",
      "sell_orders","volume","recent_sold"]})") {
    auto p = dom_from_settings(json(config));
    // A constructor cannot hand back a failure, and the helpers all need a panel, so bad settings
    // end the whole test program.
    if (!p) {
      ADD_FAILURE() << p.error();
      std::abort();
    }
    panel = std::move(*p);
    m().clock = fake_clock;
    paint();
  }
  DomModel& m() { return panel->model(); }
  void paint() { dom_paint(m(), &view, inst, st, g_now, scene); }
  // The middle of the cell of `column` in snapshot row `row`.
  std::pair<float, float> cell(uint8_t column, uint32_t row) const {
    // Rows are counted in the snapshot, not on screen: with first_row 10 and row_h 20, row 22 is
    // centred 250 px below rows_top.
    const scene::DomLayout& L = *panel->model().ladder.layout;
    for (uint32_t i = 0; i < L.col_count; ++i)
      if (L.col_kind[i] == column)
        return {L.col_x[i] + L.col_w[i] / 2, L.rows_top + (static_cast<float>(row - L.first_row) + 0.5f) * L.row_h};
    ADD_FAILURE() << "column " << int(column) << " not drawn";
    return {-1, -1};
  }
  std::pair<float, float> header(uint8_t column) const {
    const scene::DomLayout& L = *panel->model().ladder.layout;
    for (uint32_t i = 0; i < L.col_count; ++i)
      if (L.col_kind[i] == column) return {L.col_x[i] + 2, L.header_h / 2};
    ADD_FAILURE() << "column " << int(column) << " not drawn";
    return {-1, -1};
  }
  PanelResponse press(uint8_t column, uint32_t row, uint8_t button = 0, uint8_t mods = 0) {
    auto [x, y] = cell(column, row);
    PanelEvent e;
    e.kind = PanelEventKind::Press;
    e.button = button;
    e.mods = mods;
    e.x = x;
    e.y = y;
    return panel->handle_event(e, nullptr);
  }
  PanelResponse event(PanelEventKind k, float x, float y, float x0 = 0, float y0 = 0) {
    PanelEvent e;
    e.kind = k;
    e.x = x;
    e.y = y;
    e.x0 = x0;
    e.y0 = y0;
    return panel->handle_event(e, nullptr);
  }
  PanelResponse wheel(float d) {
    PanelEvent e;
    e.kind = PanelEventKind::Scroll;
    e.dy = d;
    return panel->handle_event(e, nullptr);
  }
  PanelResponse command(std::string_view id) { return dom_run_command(m(), id); }
};

}  // namespace
}  // namespace qx::sdk
