#pragma once
// The whole chart panel over small synthetic engine views: the books, the working
// order and the scene search the wired chart tests share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/idle_wait.hpp"
#include "engine/agg/series.hpp"
#include "engine/cmd/view_spec.hpp"
#include "engine/views/chart.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/format.hpp"
#include "scene/style.hpp"
#include "scene/tpo_hover.hpp"
#include "sdk/host/fund_snapshot.hpp"
#include "sdk/indicators/indicator.hpp"
#include "sdk/panels/chart/compare_overlay.hpp"
#include "sdk/panels/chart/footprint_mode.hpp"
#include "sdk/panels/chart/heat_history.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"
#include "sdk/panels/chart/liq_source.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/chart/tests/golden.hpp"
#include "sdk/panels/chart/tests/wired_panel.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"

namespace qx::sdk {
namespace {

using test::kWiredT0;

inline core::JsonValue json_of(std::string_view text) {
  return *core::json_parse(text);
}

using test::Wired;

inline engine::ViewSlot book_slot(engine::DomSnapshot d, uint64_t stamp) {
  engine::ViewSlot v;
  v.content = std::move(d);
  v.stamp = stamp;
  return v;
}

// A book of instrument 7 in rows of one tick, best bid 10 010 and best ask 10 011.
inline engine::DomSnapshot tight_book() {
  engine::DomSnapshot d;
  d.instrument_id = 7;
  d.ticks_per_row = 1;
  d.best_bid = {1, 10'010};
  d.best_ask = {1, 10'011};
  return d;
}

// The tight book with twenty rows of one tick, 10 020 down to 10 001: asks from
// 10 011 up, bids below, each row's size its own.
inline engine::DomSnapshot twenty_row_book() {
  engine::DomSnapshot d = tight_book();
  for (int64_t r = 0; r < 20; ++r) {
    engine::DomRow row;
    row.price = 10'020 - r;
    (row.price >= 10'011 ? row.ask_size : row.bid_size) = 100 + r;
    d.rows.push_back(row);
  }
  return d;
}

inline bool has_text(const scene::PanelScene& s, std::string_view want) {
  return scene::scene_dump(s).find(want) != std::string::npos;
}

inline TradeSnapshot working_order(int64_t price) {
  TradeSnapshot s;
  s.account = "paper";
  s.synced = true;
  s.armed = true;
  s.last_price = 10'010;
  OverlayOrder o;
  o.id = 77;
  o.price = price;
  o.quantity = 2;
  o.side = kSideBuy;
  s.orders.push_back(o);
  return s;
}

}  // namespace
}  // namespace qx::sdk
