#pragma once
// Shared pieces of the market panel tests: instruments, styles, an engine DOM
// view with a book around a spread, and the Python reference runner.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "engine/views/snapshot.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::sdk::test {

inline core::Instrument instrument(uint32_t id, std::string_view symbol, uint8_t price_exp, int64_t tick,
                                   uint8_t qty_exp = 0, core::VenueCode venue = core::VenueCode::None,
                                   int64_t lot = 1) {
  core::Instrument i;
  i.id = id;
  i.symbol = *core::symbol_from_text(symbol);
  i.price_exp = price_exp;
  i.tick_units = tick;
  i.qty_exp = qty_exp;
  i.venue = venue;
  i.lot_units = lot;
  return i;
}

inline scene::ChartStyle style() {
  return scene::chart_style_from_theme(*scene::theme_by_name("midnight"), false);
}

inline core::JsonValue json(std::string_view text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : core::JsonValue::null();
}

// `rows` rows from `top` down, one tick each, asks above the spread at rows 19/20.
inline engine::DomSnapshot dom_view(int64_t top = 40'600, uint32_t rows = 40, uint32_t tpr = 1) {
  engine::DomSnapshot v;
  v.top_price = top;
  v.ticks_per_row = tpr;
  v.anchor = top - static_cast<int64_t>(rows / 2) * tpr;
  for (uint32_t r = 0; r < rows; ++r) {
    engine::DomRow row;
    row.price = top - static_cast<int64_t>(r) * tpr;
    (r < rows / 2 ? row.ask_size : row.bid_size) = 5 + r;
    (r < rows / 2 ? row.ask_orders : row.bid_orders) = 1 + r % 3;
    v.rows.push_back(row);
  }
  v.best_ask = {1, top - static_cast<int64_t>(rows / 2 - 1) * tpr};
  v.best_bid = {1, top - static_cast<int64_t>(rows / 2) * tpr};
  v.last_trade = {1, v.best_bid.price};
  v.rows[rows / 2 - 1].flags |= 1u << 4;
  v.rows[rows / 2].flags |= 1u << 3;
  return v;
}

inline std::string source_dir() {
  const char* d = std::getenv("QX_SOURCE_DIR");
  return d ? d : ".";
}

// Compares a text with its golden file under src/sdk/panels/tests/data; QX_UPDATE_GOLDEN=1
// rewrites the file instead (a deliberate step, looked at before committing).
inline void expect_golden(const std::string& name, const std::string& got) {
  const std::string path = source_dir() + "/src/sdk/panels/tests/data/" + name;
  if (std::getenv("QX_UPDATE_GOLDEN")) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing golden file " << path << " (run once with QX_UPDATE_GOLDEN=1)";
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), got) << "golden " << name << " differs";
}

// Runs a reference script of src/sdk/panels/tests/ref under Python's standard library.
inline std::string run_python(const std::string& script, const std::string& input) {
  const std::string tag = ::testing::TempDir() + "/" + script + "_" + std::to_string(::getpid());
  std::ofstream(tag + "_in.txt") << input;
  const std::string cmd = "/usr/bin/python3 " + source_dir() + "/src/sdk/panels/tests/ref/" + script + " < " + tag +
                          "_in.txt > " + tag + "_out.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream o(tag + "_out.txt");
  std::stringstream ss;
  ss << o.rdbuf();
  return ss.str();
}

}  // namespace qx::sdk::test
