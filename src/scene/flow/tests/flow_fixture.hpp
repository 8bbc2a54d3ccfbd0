#pragma once
// Shared pieces of the order-flow view tests: a DOM ladder with a realistic
// book, golden-file comparison and the Python reference runner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "scene/flow/dom.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/style.hpp"

namespace qx::scene::test {

inline std::string source_dir() {
  const char* d = std::getenv("QX_SOURCE_DIR");
  return d ? d : ".";
}

// Compares a dump with its golden file; QX_UPDATE_GOLDEN=1 rewrites the file instead.
inline void expect_golden(const std::string& name, const std::string& got) {
  const std::string path = source_dir() + "/src/scene/flow/tests/data/" + name;
  if (std::getenv("QX_UPDATE_GOLDEN")) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing golden file " << path << " (run the test once with QX_UPDATE_GOLDEN=1)";
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), got) << "golden " << name << " differs";
}

// Runs a reference script of tests/ref with Python's standard library; its standard output.
inline std::string run_python(const std::string& script, const std::string& input) {
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "/flow_ref_in.txt", out = dir + "/flow_ref_out.txt";
  std::ofstream(in) << input;
  const std::string cmd =
      "/usr/bin/python3 " + source_dir() + "/src/scene/flow/tests/ref/" + script + " < " + in + " > " + out;
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << "python3 reference failed (package python3): " << cmd;
  std::ifstream o(out);
  std::stringstream ss;
  ss << o.rdbuf();
  return ss.str();
}

inline ChartStyle theme_style(std::string_view name, bool color_blind = false) {
  const Theme* t = theme_by_name(name);
  EXPECT_NE(t, nullptr) << name;
  return chart_style_from_theme(*t, color_blind);
}

inline void clear_dirty(PanelScene& s) {
  s.quad_dirty.ranges.clear();
  s.line_dirty.ranges.clear();
  s.text_dirty.ranges.clear();
}

inline core::Instrument test_instrument() {
  core::Instrument i;
  i.id = 7;
  i.symbol = *core::symbol_from_text("ESZ6");
  i.price_exp = 2;
  i.tick_units = 25;
  i.qty_exp = 0;
  i.session.tz = core::ZoneKind::NewYork;
  return i;
}

// A 40-row ladder around a spread at rows 19/20 with trades near the inside.
struct DomFixture {
  core::Instrument inst = test_instrument();
  ChartStyle style = theme_style("midnight");
  DomPanelState st = dom_panel_state_default();
  PanelScene scene;
  std::vector<DomRow> rows;
  std::vector<DomTrade> trades;
  DomSnapshot snap;
  int64_t now = 1'781'000'000'000'000'000;  // a summer instant: New York is on daylight time

  explicit DomFixture(float width = 300, float height = 400, uint32_t n = 40) {
    st.width = width;
    st.height = height;
    scene.scale = 1;
    const int64_t top = 40'600;
    for (uint32_t r = 0; r < n; ++r) {
      DomRow row;
      row.price = top - r;
      const bool ask = r < 20;
      const int64_t size = static_cast<int64_t>((r * 37) % 53) + 3;
      (ask ? row.ask_size : row.bid_size) = size * (r == 12 ? 9 : 1);
      (ask ? row.ask_orders : row.bid_orders) = static_cast<uint32_t>(size % 7 + 1);
      if (r >= 15 && r <= 24) {
        row.sold = static_cast<int64_t>((r * 13) % 17);
        row.bought = static_cast<int64_t>((r * 7) % 19);
        row.trades = static_cast<uint32_t>(row.sold + row.bought) / 3 + 1;
        row.largest = std::max(row.sold, row.bought);
        row.last_size = 2;
        row.last_side = r % 2;
        row.last_time = now - static_cast<int64_t>(r) * 150'000'000;
      }
      if (r == 19) row.flags |= kRowBestAsk;
      if (r == 20) row.flags |= kRowBestBid;
      if (r == 21) row.flags |= kRowLastTrade;
      rows.push_back(row);
    }
    for (int j = 0; j < 5; ++j)
      trades.push_back(
          {top - 21 + (j % 2), 1 + j * 3, now - j * 400'000'000, 21 - (j % 2), static_cast<uint8_t>(1 + j % 2)});
    snap.best_ask = top - 19;
    snap.best_bid = top - 20;
    snap.rows = rows;
    snap.trades = trades;
    snap.top_price = top;
    snap.wall_anchor = now;
    snap.data_anchor = now;
    snap.trade_total = trades.size();
    snap.trades_gen = 1;
    snap.trade_rate = 12.4;
  }
  void frame() {
    snap.rows = rows;
    snap.trades = trades;
    dom_ladder_scene(st, snap, inst, style, now, scene);
  }
  // The text of a text slot, "" when hidden.
  std::string text(uint32_t slot) const {
    const TextRun& t = scene.texts.at(slot);
    return std::string(reinterpret_cast<const char*>(scene.text_bytes.data()) + t.text_off, t.text_len);
  }
};

}  // namespace qx::scene::test
