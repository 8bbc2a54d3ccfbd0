#pragma once
// Fixtures the chart's trading and input tests share.
#include "core/instrument.hpp"
#include "sdk/panels/chart/cmd_chart.hpp"
#include "sdk/panels/chart/trade_state.hpp"

namespace qx::sdk::test {

// Instrument 7: ticks of 0.01 (tick units 1, two decimals).
inline core::Instrument instrument(uint8_t qty_exp) {
  core::Instrument i;
  i.id = 7;
  i.tick_units = 1;
  i.price_exp = 2;
  i.qty_exp = qty_exp;
  return i;
}

// A pane 800 x 400 px whose top row is 102.00, 2 px per tick.
inline OverlayPane pane() {
  OverlayPane p;
  p.axis.top = 0;
  p.axis.height = 400;
  p.axis.top_value = 10200;
  p.axis.density = 2;
  p.rect = {0, 0, 800, 400};
  return p;
}

// A candle view 600 px wide at 10 px per bar over bars 0..999, prices 100..200
// over a 400 px price area, time drags anchored at x 600.
inline void candle_view(BarViewState& v) {
  v.axis.width = 600;
  v.axis.spacing = 10;
  v.axis.last = 999;
  v.scale = {100, 200, true};
  v.plot = {600, 400};
}

}  // namespace qx::sdk::test
