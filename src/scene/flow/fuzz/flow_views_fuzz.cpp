// Drives every order-flow view builder with fuzzed books, bars, trades and
// styles (64-bit extremes, NaN floats, long texts): no crash, no undefined
// behaviour, no NaN in any primitive, and a repeated frame stays in its slots.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scene/flow/dom.hpp"
#include "scene/flow/footprint.hpp"
#include "scene/flow/heat.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/flow/tape.hpp"
#include "scene/flow/tpo.hpp"

namespace {

using namespace qx;
using namespace qx::scene;

// Turns one fuzzer input into a run of all five order-flow views. Bytes is a cursor over the input
// that every value is drawn from, so the order of the reads is the input format. The entry point
// first draws the instrument, style, panel size and clock, which all views share, then gives each
// view its own block. A block fills local data, takes the view's pooled scene from reused_scene,
// draws it twice with the same state and passes it to check. That function aborts on NaN, which
// the fuzzer reports as a crash.
struct Bytes {
  const uint8_t* p;
  size_t n;
  // Copies the next sizeof(T) bytes as they lie in memory, so a float or double can be any bit
  // pattern, infinities and NaN included. Short input is no error: with 3 bytes left, a 4-byte
  // read fills the first three and leaves the last zero, and later reads return zero.
  template <class T>
  T get() {
    T v{};
    const size_t k = n < sizeof(T) ? n : sizeof(T);
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
  // Uses two bytes whatever the range and folds them with a remainder, both ends included: for
  // small(0, 18) a raw 40 gives 40 % 19 = 2. With the input used up it returns lo. Enum casts and
  // array indexes rely on this bound.
  int64_t small(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(get<uint16_t>() % (hi - lo + 1)); }
};

void check(const PanelScene& s, const char* view) {
  if (!scene_has_nan(s)) return;
  // Name the view and the primitives, so a crash file explains itself.
  const std::string dump = scene_dump(s);
  std::fprintf(stderr, "NaN in the %s scene:\n", view);
  for (size_t at = 0, nl; at < dump.size(); at = nl + 1) {
    nl = dump.find('\n', at);
    // On a last line without a newline nl is npos, and substr then takes everything to the end of
    // the dump.
    const std::string line = dump.substr(at, nl - at);
    if (line.find("nan") != std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
    // Without this break the step at = nl + 1 would wrap npos round to 0 and print the dump again
    // for ever.
    if (nl == std::string::npos) break;
  }
  std::abort();
}

// A scene as a new one would be, over the storage the same view used for the
// last input: the views reserve thousands of slots, and allocating and
// clearing them afresh for every input was most of the fuzzer's time.
PanelScene& reused_scene(size_t view) {
  // The pool outlives each call, while the view states are built anew for every input. The scene
  // must therefore come back without old slots, because a fresh state allocates its slots on the
  // first frame.
  static PanelScene pool[5];
  PanelScene& s = pool[view];
  scene_clear(s, 0, 0);
  s.heat.reset();
  s.image.reset();
  s.version = 0;
  s.scale = 1;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inserting, removing or reordering a read below shifts all later values, so saved inputs then
  // mean something else.
  Bytes b{data, size};
  core::Instrument inst;
  inst.price_exp = static_cast<uint8_t>(b.small(0, 18));
  inst.qty_exp = static_cast<uint8_t>(b.small(0, 18));
  inst.tick_units = b.get<int64_t>();
  inst.session.tz = static_cast<core::ZoneKind>(b.small(0, 8));
  inst.session.offset = b.get<int16_t>();
  // The theme index is used unchecked, so builtin_themes() must hold at least nine entries.
  ChartStyle style = chart_style_from_theme(builtin_themes()[static_cast<size_t>(b.small(0, 8))], b.get<uint8_t>() & 1);
  style.size_hot_x = b.get<float>();
  style.font_px = b.small(0, 40);
  style.row_px = b.small(0, 40);
  // The mode is not handed to the builders as an argument, so it is set for each input instead of
  // carrying over from the last one.
  set_number_detail_mode(static_cast<NumberDetail>(b.small(0, 2)));
  // Whole, finite numbers that may be 0, so empty panels are drawn too.
  const float W = static_cast<float>(b.small(0, 1500)), H = static_cast<float>(b.small(0, 900));
  const int64_t now = b.get<int64_t>();

  // DOM ladder.
  {
    std::vector<DomRow> rows(static_cast<size_t>(b.small(0, 80)));
    for (DomRow& r : rows) {
      r.price = b.get<int64_t>();
      r.bid_size = b.get<int64_t>();
      r.ask_size = b.get<int64_t>();
      r.sold = b.get<int64_t>();
      r.bought = b.get<int64_t>();
      r.trades = b.get<uint32_t>();
      r.last_time = b.get<int64_t>();
      r.flags = b.get<uint16_t>();
      // Neither the length nor the start is tied to the order list, which has at most 16 entries.
      r.bid_queue_len = b.get<uint16_t>();
      r.bid_queue_start = b.get<uint32_t>();
    }
    // A single 64-bit draw fills all the entries; only their number varies otherwise.
    std::vector<uint64_t> orders(static_cast<size_t>(b.small(0, 16)), b.get<uint64_t>());
    std::vector<DomTrade> trades(static_cast<size_t>(b.small(0, 40)));
    // Braced lists are evaluated left to right, so the bytes reach the fields in the order
    // written.
    for (DomTrade& t : trades)
      t = {b.get<int64_t>(), b.get<int64_t>(), b.get<int64_t>(), b.get<int64_t>(), b.get<uint8_t>()};
    std::vector<DomSweep> sweeps(static_cast<size_t>(b.small(0, 40)));
    for (DomSweep& s : sweeps) s = {b.get<int64_t>(), b.get<int64_t>(), b.get<int64_t>(), b.get<uint8_t>()};
    DomPanelState st = dom_panel_state_default();
    st.shown = b.get<uint32_t>();
    st.width = W;
    st.height = H;
    st.queue_blocks = b.get<uint8_t>() & 1;
    st.venue_count = static_cast<uint8_t>(b.small(0, 5));
    // One entry per row, and the same table serves both bid and ask. Only the first venue's size
    // is fuzzed.
    std::vector<std::array<int64_t, 5>> venues(rows.size(), {b.get<int64_t>(), 1, 2, 3, 4});
    st.venue_bid = venues;
    st.venue_ask = venues;
    DomSnapshot snap;
    snap.rows = rows;
    snap.order_sizes = orders;
    snap.trades = trades;
    snap.sweeps = sweeps;
    snap.top_price = b.get<int64_t>();
    snap.ticks_per_row = b.get<uint32_t>();
    snap.position_qty = b.get<int64_t>();
    snap.position_cost = b.get<int64_t>();
    snap.realised_pnl = b.get<int64_t>();
    snap.trade_rate = b.get<double>();
    snap.speed = b.get<uint32_t>();
    snap.wall_anchor = b.get<int64_t>();
    snap.data_anchor = b.get<int64_t>();
    snap.trade_total = b.get<uint64_t>();
    snap.status = b.get<uint16_t>();
    snap.book_mode = b.get<uint8_t>();
    PanelScene& scene = reused_scene(0);
    // Replaces the scale of 1 from reused_scene with any float; the other four views keep 1.
    scene.scale = b.get<float>();
    // The first pass allocates slots for the fresh state, the second takes the path of an ordinary
    // repaint. The check then sees what the second pass left.
    for (int i = 0; i < 2; ++i) dom_ladder_scene(st, snap, inst, style, now, scene);
    check(scene, "dom");
    // The result is dropped: the call only has to survive arbitrary pointer positions.
    dom_hit_test(st, b.get<float>(), b.get<float>());
  }
  // Footprint.
  {
    std::vector<FootprintViewCell> cells(static_cast<size_t>(b.small(0, 200)));
    for (FootprintViewCell& c : cells)
      c = {b.get<int64_t>(), b.get<int64_t>(), b.get<int64_t>(), 0, 0, b.get<uint32_t>(), 0,
           b.get<int64_t>(), b.get<uint8_t>()};
    std::vector<FootprintColumn> cols(static_cast<size_t>(b.small(0, 20)));
    // Read as 32 bits and kept in 64, so counting up over at most 20 columns cannot overflow.
    int64_t idx = b.get<int32_t>();
    for (FootprintColumn& c : cols) {
      c.bar_index = idx++;
      // The prices are drawn independently, so high may lie below low and the POC outside both.
      c.high = b.get<int64_t>();
      c.low = b.get<int64_t>();
      c.open = b.get<int64_t>();
      c.close = b.get<int64_t>();
      c.poc = b.get<int64_t>();
      c.bar_volume = b.get<int64_t>();
      c.bar_delta = b.get<int64_t>();
      c.va_valid = b.get<uint8_t>() & 1;
      c.start_ns = b.get<int64_t>();
      c.end_ns = b.get<int64_t>();
      // Start and count reach 255 each, while the view has at most 200 cells, so a column's range
      // may run past the end.
      c.first_cell = b.get<uint8_t>();
      c.cell_count = b.get<uint8_t>();
    }
    FootprintState st;
    st.settings.content = static_cast<FpContent>(b.small(0, 11));
    st.settings.coloring = static_cast<FpColoring>(b.small(0, 8));
    st.settings.visualization = static_cast<FpVisual>(b.small(0, 6));
    st.settings.box_size = b.get<uint8_t>() & 1;
    st.settings.show_summary = b.get<uint8_t>() & 1;
    st.settings.developing = b.get<uint8_t>() & 1;
    st.bubbles.push_back({b.get<int64_t>(), b.get<int64_t>(), b.get<int64_t>(), b.get<int64_t>(), b.get<int64_t>()});
    FootprintView v;
    v.columns = cols;
    v.cells = cells;
    PanelScene& scene = reused_scene(1);
    // This builder gets its size through the scene, which reused_scene cleared to 0 x 0. The DOM
    // state and the tape panel carry W and H in their own fields.
    scene.size[0] = W;
    scene.size[1] = H;
    for (int i = 0; i < 2; ++i) footprint_scene(st, v, inst, style, now, scene);
    check(scene, "footprint");
  }
  // Heat chart.
  {
    HeatChartState st;
    std::vector<HeatTrade> trades(static_cast<size_t>(b.small(0, 300)));
    for (HeatTrade& t : trades)
      t = {b.get<int64_t>(), b.get<double>(), b.get<double>(), b.get<int64_t>(), b.get<uint8_t>()};
    std::vector<LevelTag> tags(static_cast<size_t>(b.small(0, 25)));
    for (LevelTag& t : tags) {
      // May claim up to 255 characters although text holds 44, and the fill below leaves no
      // terminator.
      t.text_len = b.get<uint8_t>();
      std::memset(t.text, 'x', sizeof t.text);
      t.size = b.get<float>();
    }
    st.level_tags = tags;
    HeatChartInput in;
    in.trades = trades;
    in.plot = {0, 20, W * 0.7f, H * 0.7f};
    // Top and height repeat those of the plot; only the two middle values are fuzzed, and they may
    // be zero, negative or NaN.
    in.price_scale = PriceScale{20, H * 0.7, b.get<double>(), b.get<double>(), 0, 0};
    in.time_view = HeatTimeView{b.get<int64_t>(), b.get<double>(), 0, 0, 0, W * 0.7, true};
    in.bubble_labels = static_cast<uint8_t>(b.small(0, 2));
    in.bubble_scale = b.get<float>();
    PanelScene& scene = reused_scene(2);
    // Clears again, now with the real size, as HeatChartInput has only the plot rectangle and no
    // panel size.
    scene_clear(scene, W, H);
    for (int i = 0; i < 2; ++i) heat_chart_scene(st, in, inst, style, scene);
    check(scene, "heat");
  }
  // Tape.
  {
    std::vector<TapeRow> rows(static_cast<size_t>(b.small(0, 60)));
    for (TapeRow& r : rows)
      r = {b.get<int64_t>(), b.get<int64_t>(), b.get<int64_t>(), b.get<int64_t>(), 0,
           b.get<uint8_t>(), b.get<uint8_t>(), b.get<uint8_t>()};
    TapePanel panel;
    panel.width = W;
    panel.height = H;
    TapeView v{true, rows, b.get<uint16_t>(), b.get<double>(), b.get<double>()};
    PanelScene& scene = reused_scene(3);
    for (int i = 0; i < 2; ++i) tape_scene(panel, v, inst, style, scene);
    check(scene, "tape");
  }
  // TPO.
  {
    std::vector<TpoRow> rows(static_cast<size_t>(b.small(0, 60)));
    // Widened from 32 bits, so the rows get consecutive rising prices without overflow.
    int64_t p = b.get<int32_t>();
    for (TpoRow& r : rows) r = {p++, b.get<uint8_t>(), b.get<uint8_t>(), b.get<uint8_t>()};
    std::vector<uint16_t> letters(static_cast<size_t>(b.small(0, 100)), b.get<uint16_t>());
    TpoProfileRecord pr;
    pr.rows = rows;
    pr.period_letters = letters;
    // The POC and value area are independent of the rows and may lie far outside them.
    pr.poc = b.get<int64_t>();
    pr.value_area = TpoRange{b.get<int64_t>(), b.get<int64_t>()};
    pr.periods = b.get<uint16_t>();
    std::vector<TpoDevelopingPoint> dev(static_cast<size_t>(b.small(0, 4)));
    for (TpoDevelopingPoint& d : dev) d = {b.get<int64_t>(), b.get<int64_t>(), b.get<int64_t>(), b.get<uint16_t>()};
    pr.developing_points = dev;
    std::vector<TpoProfileRecord> profiles(static_cast<size_t>(b.small(0, 5)), pr);
    // The profiles are copies of one record and differ only in this number, 0 to 4.
    for (size_t i = 0; i < profiles.size(); ++i) profiles[i].seq = static_cast<int64_t>(i);
    TpoSceneState st;
    st.display = static_cast<TpoDisplay>(b.small(0, 2));
    st.developing = b.get<uint8_t>() & 1;
    TpoView v{profiles, b.get<int64_t>(), b.get<uint32_t>()};
    PanelScene& scene = reused_scene(4);
    scene.size[0] = W;
    scene.size[1] = H;
    for (int i = 0; i < 2; ++i) tpo_scene(st, v, profiles, {}, inst, style, scene);
    check(scene, "tpo");
  }
  // libFuzzer expects 0 from an accepted input; failures show as an abort or a sanitizer report.
  return 0;
}
