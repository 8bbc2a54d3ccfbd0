#pragma once
// What the fundamentals panel tests share: a crypto context and the paint style with
// r = 20 and p = 8 (13 px text on 16 px lines at zoom 1).
#include "core/instrument.hpp"
#include "scene/style.hpp"

namespace qx::fund_ui::test {

inline core::Instrument crypto(const char* symbol = "BTC-USD") {
  core::Instrument i;
  i.id = 1;
  i.symbol = *core::symbol_from_text(symbol);
  i.asset_class = core::AssetClass::CryptoSpot;
  return i;
}

inline scene::ChartStyle style() {
  scene::ChartStyle st = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  st.font_px = 13;
  st.row_px = 16;
  st.text_scale = 1;
  return st;
}

}  // namespace qx::fund_ui::test
