/*
 * Each fixture builds fixed input in its constructor, and a test may then change the public
 * members before calling frame(). That call hands the fixture's own vectors to the view or
 * snapshot again and runs one scene function into `scene`, so edits made between frames are picked
 * up. Results are read back from the scene through slot_text() or compared as text dumps by
 * expect_golden(). Timestamps are constants and random values come from fixed seeds, so two runs
 * paint the same data. Prices are whole ticks throughout.
 */
#pragma once
// Shared pieces of the order-flow view tests: a DOM ladder with a realistic
// book, golden-file comparison and the Python reference runner.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "scene/flow/dom.hpp"
#include "scene/flow/footprint.hpp"
#include "scene/flow/heat.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/flow/tape.hpp"
#include "scene/flow/tpo.hpp"
#include "scene/style.hpp"

namespace qx::scene::test {

inline std::string source_dir() {
  // Without the variable, paths are relative to the working directory, so the tests must then run
  // from the source root.
  const char* d = std::getenv("QX_SOURCE_DIR");
  return d ? d : ".";
}

// Compares a dump with its golden file; QX_UPDATE_GOLDEN=1 rewrites the file instead.
inline void expect_golden(const std::string& name, const std::string& got) {
  const std::string path = source_dir() + "/src/scene/flow/tests/data/" + name;
  // Only the presence of the variable counts, so even QX_UPDATE_GOLDEN=0 rewrites the file.
  // Nothing is compared in that mode.
  if (std::getenv("QX_UPDATE_GOLDEN")) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  // ASSERT_TRUE returns from the enclosing function, which therefore has to return void. It ends
  // this helper only; the calling test goes on.
  ASSERT_TRUE(in) << "missing golden file " << path << " (run the test once with QX_UPDATE_GOLDEN=1)";
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), got) << "golden " << name << " differs";
}

// Runs a reference script of tests/ref with Python's standard library; its standard output.
inline std::string run_python(const std::string& script, const std::string& input) {
  const std::string dir = ::testing::TempDir();
  // ctest runs test cases in parallel processes: name the files by process.
  const std::string tag = script + "_" + std::to_string(::getpid());
  const std::string in = dir + "/" + tag + "_in.txt", out = dir + "/" + tag + "_out.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the script opens it.
  std::ofstream(in) << input;
  const std::string cmd =
      "/usr/bin/python3 " + source_dir() + "/src/scene/flow/tests/ref/" + script + " < " + in + " > " + out;
  const int rc = std::system(cmd.c_str());
  // A failing script is recorded without stopping: the function still returns whatever reached the
  // output file, possibly "".
  EXPECT_EQ(rc, 0) << "python3 reference failed (package python3): " << cmd;
  std::ifstream o(out);
  std::stringstream ss;
  ss << o.rdbuf();
  return ss.str();
}

// The text of a text slot, "" when hidden.
inline std::string slot_text(const PanelScene& s, uint32_t slot) {
  // at() throws on a slot outside the scene. The run is an offset and a length into the shared
  // bytes, with no terminator, and the returned copy outlives a repaint.
  const TextRun& t = s.texts.at(slot);
  return std::string(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len);
}

inline ChartStyle theme_style(std::string_view name, bool color_blind = false) {
  const Theme* t = theme_by_name(name);
  EXPECT_NE(t, nullptr) << name;
  return chart_style_from_theme(*t, color_blind);
}

// Called between two frames, this leaves only the ranges that the second frame marks.
inline void clear_dirty(PanelScene& s) {
  s.quad_dirty.ranges.clear();
  s.line_dirty.ranges.clear();
  s.text_dirty.ranges.clear();
}

// With two decimals and 25 units to the tick, one tick is 0.25, so 40'500 ticks read as 10125.00.
// The id 7 appears again in the tape rows and their feed.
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

  // Rows run downward one tick at a time from 40'600. Fewer than 22 rows would lose the best bid
  // or last trade flag, while the snapshot's best prices stay fixed at rows 19 and 20.
  explicit DomFixture(float width = 300, float height = 400, uint32_t n = 40) {
    st.width = width;
    st.height = height;
    scene.scale = 1;
    const int64_t top = 40'600;
    for (uint32_t r = 0; r < n; ++r) {
      DomRow row;
      row.price = top - r;
      const bool ask = r < 20;
      // Sizes fall in 3 to 55 without any random source. Row 12 gives 444 % 53 + 3 = 23 and is
      // then multiplied by 9 to 207, the one outlier; its order count still comes from the 23,
      // which gives 3.
      const int64_t size = static_cast<int64_t>((r * 37) % 53) + 3;
      (ask ? row.ask_size : row.bid_size) = size * (r == 12 ? 9 : 1);
      (ask ? row.ask_orders : row.bid_orders) = static_cast<uint32_t>(size % 7 + 1);
      // Only the ten rows around the spread have traded. The two moduli also yield one-sided rows:
      // row 17 has 0 sold and 5 bought, row 19 has 9 sold and 0 bought.
      if (r >= 15 && r <= 24) {
        row.sold = static_cast<int64_t>((r * 13) % 17);
        row.bought = static_cast<int64_t>((r * 7) % 19);
        row.trades = static_cast<uint32_t>(row.sold + row.bought) / 3 + 1;
        row.largest = std::max(row.sold, row.bought);
        row.last_size = 2;
        row.last_side = r % 2;
        // Ages grow down the ladder, from 2.25 s at row 15 to 3.6 s at row 24.
        row.last_time = now - static_cast<int64_t>(r) * 150'000'000;
      }
      if (r == 19) row.flags |= kRowBestAsk;
      if (r == 20) row.flags |= kRowBestBid;
      if (r == 21) row.flags |= kRowLastTrade;
      rows.push_back(row);
    }
    // Newest first, 400 ms apart, with sizes 1, 4, 7, 10 and 13. Prices alternate between rows 21
    // and 20, and the fourth value repeats that row number.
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
    // Set once here: frame() refreshes the two lists but not this total or the generation, so a
    // test that adds trades has to update both itself.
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
  std::string text(uint32_t slot) const { return slot_text(scene, slot); }
};

// Bars of one minute, each with a spread of price cells and a POC.
struct FpFixture {
  core::Instrument inst = test_instrument();
  ChartStyle style = theme_style("midnight");
  FootprintState st;
  PanelScene scene;
  std::vector<FootprintColumn> cols;
  std::vector<FootprintViewCell> cells;
  std::vector<NakedPoc> naked;
  FootprintView view;
  int64_t t0 = 1'781'000'000'000'000'000;

  // Needs at least three bars, because the naked POC is taken from cols[2].
  explicit FpFixture(int bars = 12, float w = 900, float h = 520) {
    scene.scale = 1;
    scene.size[0] = w;
    scene.size[1] = h;
    // The raw generator output is fixed by the C++ standard, unlike that of the standard
    // distributions, so the data is the same with every library. An extra draw anywhere shifts all
    // values after it.
    std::mt19937 rng(5);
    int64_t mid = 40'500;
    for (int b = 0; b < bars; ++b) {
      FootprintColumn c;
      c.bar_index = 100 + b;
      c.start_ns = t0 + b * 60'000'000'000;
      c.end_ns = c.start_ns + 60'000'000'000;
      // An index into the shared cell list, not a pointer, since the list keeps growing while bars
      // are added.
      c.first_cell = static_cast<uint32_t>(cells.size());
      const int64_t lo = mid - 5 - static_cast<int64_t>(rng() % 3), hi = mid + 5 + static_cast<int64_t>(rng() % 3);
      int64_t best = 0, vol = 0, delta = 0;
      for (int64_t p = lo; p <= hi; ++p) {
        FootprintViewCell cell;
        cell.price = p;
        // The weight falls from 8 at the middle price to 1 seven ticks away, the farthest a bar
        // can reach, so both sides of a cell stay above zero.
        const int64_t near = 8 - std::min<int64_t>(std::abs(p - mid), 7);
        cell.sold = near * (3 + static_cast<int64_t>(rng() % 9));
        cell.bought = near * (3 + static_cast<int64_t>(rng() % 9));
        cell.trade_count = static_cast<uint32_t>((cell.sold + cell.bought) / 4 + 1);
        cell.largest = std::max(cell.sold, cell.bought) / 2;
        // Both sides share the same weight, so only their factors of 3 to 11 decide. The flag
        // needs 10 or 11 against 3, as 10 > 9 holds, while a 4 would need more than 12.
        if (cell.bought > 3 * cell.sold) cell.flags |= 1;
        if (cell.sold > 3 * cell.bought) cell.flags |= 2;
        // The strict comparison leaves the POC at the lowest price when volumes tie.
        if (cell.sold + cell.bought > best) {
          best = cell.sold + cell.bought;
          c.poc = p;
        }
        vol += cell.sold + cell.bought;
        delta += cell.bought - cell.sold;
        cells.push_back(cell);
      }
      c.cell_count = static_cast<uint32_t>(cells.size()) - c.first_cell;
      c.low = lo;
      c.high = hi;
      c.open = mid - 2;
      c.close = mid + (b % 3 == 0 ? -3 : 3);
      c.bar_volume = vol;
      // Bar 4 stands for a bar without a delta, although its cells carry both sides.
      c.bar_delta = b == 4 ? kNoDelta : delta;
      c.va_valid = 1;
      c.va_high = mid + 3;
      c.va_low = mid - 3;
      cols.push_back(c);
      // Each falling bar moves the middle down 2 and the two after it move it up 2 each, a net
      // rise of 2 ticks per three bars.
      mid += (b % 3 == 0 ? -2 : 2);
    }
    // Bar index 102 is cols[2], since the indices start at 100.
    naked.push_back({102, cols[2].poc});
    view.header = 1;
  }
  // The order-book strip beside the footprint: bid sizes, prices and ask sizes, 200 px wide.
  void show_book(uint8_t blocks = 0) {
    st.book_settings.width = 200;
    st.book_settings.kinds = {core::kDomBidSize, core::kDomPrice, core::kDomAskSize};
    st.book_settings.count = 3;
    st.book_settings.shown = 1;
    st.book_settings.blocks = blocks;
    st.book.enabled = 1;
  }
  void frame() { frame_at(t0); }
  // Lets a test move the clock while the bars keep their times.
  void frame_at(int64_t now) {
    view.columns = cols;
    view.cells = cells;
    view.naked_pocs = naked;
    footprint_scene(st, view, inst, style, now, scene);
  }
  std::string text(uint32_t slot) const { return slot_text(scene, slot); }
};

// A heat chart 800 x 480 with a plot of 620 x 380, trades over ten minutes and a few marks.
struct HeatFixture {
  core::Instrument inst = test_instrument();
  ChartStyle style = theme_style("midnight");
  HeatChartState st;
  PanelScene scene;
  HeatChartInput in;
  std::vector<BboColumn> cols;
  std::vector<HeatTrade> trades;
  std::vector<VolumeBar> vols;
  std::vector<HistRow> hist;
  std::vector<Rect> boxes;

  HeatFixture() {
    scene.scale = 1;
    scene_clear(scene, 800, 480);
    const int64_t t_ref = 1'781'000'000'000'000'000;
    in.plot = {0, 24, 620, 340};
    in.volume_rect = {0, 364, 620, 40};
    in.hist_rect = {620, 24, 80, 380};
    in.axis_x = 700;
    in.axis_w = 100;
    in.time_axis_y = 404;
    in.time_axis_h = 24;
    in.top_h = 24;
    in.price_scale = PriceScale{24, 340, 40'560, 4, 0, 0};
    // At 1e9 ns per pixel, the 620 px less the 20 px kept free on the right show 600 s. The
    // reference time is 06:13:20 in New York, so the left edge is 06:03:20, which the status text
    // below repeats.
    in.time_view = HeatTimeView{t_ref, 1e9, 0, 0, 20, 620, true};
    in.title = "ESZ6 resting orders";
    in.status = "Resting orders since 06:03";  // the left edge of the time view, New York time
    in.readout = "10131.25  size 42";
    in.hist_title = "Book";
    in.last_ticks = 40'500;
    std::mt19937 rng(9);
    for (int c = 0; c < 60; ++c) {
      const int64_t mid = 40'500 + static_cast<int64_t>(rng() % 5) - 2;
      // Columns are centred in 10 px steps, and the volume bars below take 9 px of each step,
      // leaving a 1 px gap.
      cols.push_back({mid - 2, mid - 1, mid + 1, mid + 2, static_cast<float>(c * 10 + 5)});
      vols.push_back(
          {static_cast<float>(c * 10), static_cast<float>(c * 10 + 9), (rng() % 100) / 200.0f, (rng() % 100) / 200.0f});
    }
    // The first 20 rows fill one side and the rest the other. Either branch draws once per row, so
    // the random sequence stays in step.
    for (int r = 0; r < 40; ++r)
      hist.push_back({24.0f + r * 8, 32.0f + r * 8, r < 20 ? 0.0f : (rng() % 100) / 100.0f,
                      r < 20 ? (rng() % 100) / 100.0f : 0.0f});
    for (int i = 0; i < 120; ++i) {
      // Every 17th trade, eight in all, gets 400 on top of its 1 to 40, so a few sizes stand far
      // out.
      const int64_t q = static_cast<int64_t>(rng() % 40) + 1 + (i % 17 == 0 ? 400 : 0);
      // Trades come 5 s apart, from 600 s to 5 s before the reference time.
      trades.push_back({t_ref - (600 - i * 5) * int64_t{1'000'000'000}, 40'500.0 + (rng() % 9) - 4.0,
                        static_cast<double>(q), q, static_cast<uint8_t>(rng() % 2)});
    }
    boxes.push_back({300, 150, 60, 20});
    st.dots = {{400, 180, 4, 0.8f, 0}, {410, 190, 6, 2, 1}};
    st.fade_strips = {{600, 200, 2, 40}};
    LevelTag tag;
    tag.x = 560;
    tag.y = 170;
    // Copies the three characters without a terminator; text_len carries the length.
    std::memcpy(tag.text, "250", 3);
    tag.text_len = 3;
    tag.size = 250;
    st.level_tags = {tag};
  }
  void frame() {
    in.columns = cols;
    in.trades = trades;
    in.volume_bars = vols;
    in.hist_rows = hist;
    in.boxes = boxes;
    heat_chart_scene(st, in, inst, style, scene);
  }
  std::string text(uint32_t slot) const { return slot_text(scene, slot); }
};

// Session profiles of a New York day session with letters, POC, value area and IB.
struct TpoFixture {
  core::Instrument inst = test_instrument();
  ChartStyle style = theme_style("midnight");
  TpoSceneState st;
  PanelScene scene;
  std::vector<std::vector<TpoRow>> rows;
  std::vector<std::vector<uint16_t>> letters;
  std::vector<std::vector<TpoDevelopingPoint>> dev;
  std::vector<TpoProfileRecord> profiles, cols;
  std::vector<uint32_t> sessions;
  TpoView view;
  int64_t day0 = 1'781'011'800'000'000'000;  // 2026-06-09 13:30 UTC

  explicit TpoFixture(int n, float w = 900, float h = 440) {
    // Minutes after midnight in New York: 09:30 to 16:00. On daylight time 09:30 is the 13:30 UTC
    // of day0, and the 390 minutes hold exactly 13 periods of 30 minutes.
    inst.session.open = 570;
    inst.session.close = 960;
    scene.scale = 1;
    scene.size[0] = w;
    scene.size[1] = h;
    rows.resize(n);
    letters.resize(n);
    dev.resize(n);
    for (int d = 0; d < n; ++d) {
      // Sessions sit 3 ticks higher each day and start over after five.
      const int64_t mid = 40'500 + 3 * (d % 5);
      for (int64_t p = mid - 8; p <= mid + 8; ++p) {
        const uint32_t at = static_cast<uint32_t>(letters[d].size());
        // The distance raises the threshold from 1 to 5, so rows thin out away from the middle. At
        // 40'500 periods 0 and 9 give remainder 0 and are dropped, leaving 11 letters; at 40'492
        // six remain.
        const int64_t dist = std::abs(p - mid);
        for (uint16_t k = 0; k < 13; ++k)
          if ((k * 7 + static_cast<uint16_t>(p)) % 9 >= static_cast<uint16_t>(dist / 2 + 1)) letters[d].push_back(k);
        // Letters of all rows of a session lie in one list; `at` is where this row's begin, and
        // the size minus `at` is their number.
        rows[d].push_back(
            {p, static_cast<uint32_t>(letters[d].size() - at), at, static_cast<uint32_t>(letters[d].size() - at)});
      }
      for (uint16_t k = 0; k < 13; ++k) dev[d].push_back({mid + (k % 3) - 1, mid - 3 - k % 2, mid + 3 + k % 2, k});
      TpoProfileRecord pr;
      pr.poc = mid;
      pr.value_area = TpoRange{mid + 4, mid - 4};
      pr.ib = TpoRange{mid - 2, mid + 3};
      pr.open = mid - 1;
      pr.close = mid + 2;
      pr.seq = d;
      pr.start_ns = day0 + d * int64_t{86'400'000'000'000};
      pr.periods = 13;
      pr.poor_high = d % 2 == 0;
      pr.poor_low = true;
      profiles.push_back(pr);
    }
    view.period_ns = 1'800'000'000'000;
    view.row_ticks = 1;
  }
  // One column per period (the split display), each pointing at its session.
  void split_columns() {
    // The columns copy their profile's values now, so call this again after changing `profiles`.
    // It uses the first 4 of the 13 periods.
    cols.clear();
    sessions.clear();
    // Both outer lists get their full size before references into them are taken below; growing
    // them later would invalidate those references.
    split_rows.assign(profiles.size() * 4, {});
    split_letters.assign(profiles.size() * 4, {});
    int64_t seq = 0;
    for (size_t d = 0; d < profiles.size(); ++d)
      for (uint16_t k = 0; k < 4; ++k) {
        auto& sr = split_rows[d * 4 + k];
        auto& sl = split_letters[d * 4 + k];
        for (const TpoRow& r : rows[d])
          for (uint32_t j = 0; j < r.letters_len; ++j)
            if (letters[d][r.letters_at + j] == k) {
              // A period prints at most once at a price, so each split row holds one letter,
              // located by the list's size before the push.
              sr.push_back({r.price, 1, static_cast<uint32_t>(sl.size()), 1});
              sl.push_back(k);
            }
        TpoProfileRecord pr = profiles[d];
        // Numbers run on across sessions: period 2 of session 1 is column 6.
        pr.seq = seq++;
        pr.start_ns += k * view.period_ns;
        pr.rows = sr;
        pr.period_letters = sl;
        // A view into dev[d], which must not be resized while the columns are in use.
        pr.developing_points = std::span(dev[d]).subspan(k, 1);
        cols.push_back(pr);
        sessions.push_back(static_cast<uint32_t>(d));
      }
  }
  std::vector<std::vector<TpoRow>> split_rows;
  std::vector<std::vector<uint16_t>> split_letters;
  void frame() {
    for (size_t d = 0; d < profiles.size(); ++d) {
      profiles[d].rows = rows[d];
      profiles[d].period_letters = letters[d];
      profiles[d].developing_points = dev[d];
    }
    view.profiles = profiles;
    // `sessions` doubles as the switch: it stays empty until split_columns() fills it. The whole
    // profiles are passed either way.
    if (sessions.empty())
      tpo_scene(st, view, profiles, {}, inst, style, scene);
    else
      tpo_scene(st, view, cols, sessions, inst, style, scene);
  }
  std::string text(uint32_t slot) const { return slot_text(scene, slot); }
};

// A tape of a few trades: a labelled Kraken feed, an unlisted Schwab instrument, an estimated side.
struct TapeFixture {
  core::Instrument inst = test_instrument();
  ChartStyle style = theme_style("midnight");
  TapePanel panel;
  PanelScene scene;
  std::vector<TapeRow> rows;
  std::vector<TapeFeed> feeds;
  TapeView view;

  explicit TapeFixture(float w = 420, float h = 300) {
    scene.scale = 1;
    panel.width = w;
    panel.height = h;
    const int64_t t = 1'781'015'405'250'000'000;  // 2026-06-09 14:30:05.250 UTC
    // The first two values are times, and zero leaves one out: the second row lacks the first
    // time, the six rows of the loop lack the second. The pair 7, 10 matches the feed added below,
    // while 99, 30 matches none.
    rows.push_back({t, t + 1'000'000, 40'501, 12, 7, 10, 1 | 2, 1});
    rows.push_back({0, t + 750'000'000, 40'500, 3, 99, 30, 0, 2});
    rows.push_back({t + 900'000'000, t + 900'000'000, 40'499, 480, 7, 10, 4 | 8, 2});
    for (int i = 0; i < 6; ++i) rows.push_back({t + i * int64_t{1'000'000'000}, 0, 40'500 + i % 3, 1 + i, 7, 10, 0, 0});
    TapeFeed f;
    f.label = *core::symbol_from_text("ETH");
    f.instrument = 7;
    f.color = 0xFF3399FFu;
    f.venue = 10;
    feeds.push_back(f);
    view.ready = true;
    view.status = 8 | 2;
    view.trades_per_sec = 12.4;
    view.ref_trades_per_sec = 20;
  }
  void frame() {
    panel.feeds = feeds;
    view.rows = rows;
    tape_scene(panel, view, inst, style, scene);
  }
  // Each row owns five consecutive text slots, so `pos` runs from 0 to 4; row 1, position 2 is the
  // base plus 7. The base comes from the panel's cache, which the constructor does not set, so ask
  // after frame().
  uint32_t cell(uint32_t row, uint32_t pos) const { return panel.cache.cell_texts + 5 * row + pos; }
  std::string text(uint32_t slot) const { return slot_text(scene, slot); }
};

// The price axis under the host's button: of the labels in text slots [first, first + cap),
// the middle one shown is left out while the button covers its last pixel (the others stay
// as they were), kept while the button starts where it ends, and back once the button is
// gone. `frame` paints again with nothing else changed.
template <class Frame>
void expect_axis_label_left_out_under_cover(PanelScene& scene, uint32_t first, uint32_t cap, Frame&& frame) {
  frame();
  std::vector<uint32_t> shown;
  for (uint32_t i = first; i < first + cap; ++i)
    if (!slot_text(scene, i).empty()) shown.push_back(i);
  // With three or more labels the middle one has a neighbour on both sides, which shows that
  // hiding it leaves the others alone.
  ASSERT_GE(shown.size(), 3u);
  const uint32_t k = shown[shown.size() / 2];
  std::vector<std::string> before;
  for (uint32_t i = first; i < first + cap; ++i) before.push_back(slot_text(scene, i));
  const std::string text = slot_text(scene, k);
  // Text and run are copied because the later frames rewrite the scene.
  const TextRun run = scene.texts[k];
  const float w = scene_text_width(text, run.size_px, run.font == 1);
  // Finds the left edge from the anchor: for an anchor at 100 and a width of 30 it is 85 when
  // centred (1), 70 when right-aligned (2) and 100 otherwise.
  const float left = run.align == 1 ? run.pos[0] - w / 2 : run.align == 2 ? run.pos[0] - w : run.pos[0];
  const float top = run.pos[1] - 4;
  // Overlaps the label by exactly one pixel; the cover below starts one pixel further right and
  // only touches its end.
  scene.cover = Rect{left + w - 1, top, 40, 8};
  frame();
  for (uint32_t i = first; i < first + cap; ++i)
    EXPECT_EQ(slot_text(scene, i), i == k ? "" : before[i - first]) << "label " << i - first << " of " << text;
  scene.cover = Rect{left + w, top, 40, 8};
  frame();
  EXPECT_EQ(slot_text(scene, k), text) << "a button starting where the label ends";
  // Hides the label again first, so that its return after the reset is a real change and not left
  // over from the frame before.
  scene.cover = Rect{left + w - 1, top, 40, 8};
  frame();
  EXPECT_EQ(slot_text(scene, k), "");
  scene.cover.reset();
  frame();
  EXPECT_EQ(slot_text(scene, k), text) << "the button gone";
}

}  // namespace qx::scene::test
