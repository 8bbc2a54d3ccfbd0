// The heat map frame: texts, axes, overlays, the heat under bars, and a whole
// frame built from a stream that a second identical frame leaves unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "bars/series.hpp"
#include "scene/style.hpp"
#include "sdk/panels/chart/heat_feed.hpp"
#include "sdk/panels/chart/tests/heat_fixture.hpp"

namespace qx::sdk {
namespace {

using test::HeatWriter;

scene::ChartStyle midnight() {
  const scene::Theme* t = scene::theme_by_name("midnight");
  EXPECT_NE(t, nullptr);
  return scene::chart_style_from_theme(*t, false);
}

core::Instrument instrument(std::string_view sym, uint8_t qty_exp = 0) {
  core::Instrument i;
  i.id = 7;
  i.symbol = *core::symbol_from_text(sym);
  i.price_exp = 2;
  i.tick_units = 1;
  i.qty_exp = qty_exp;
  return i;
}

TEST(HeatFeed, BaseUnitLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"btc-usdt", "BTC"},  {"ETHBTC", "ETH"},  {"EUR", "EUR"},   {"AAPL", "AAPL"}, {"", "coins"},
      {" solusdt ", "SOL"}, {"XBT/USD", "XBT"}, {"ES:CME", "ES"}, {"USDT", "USDT"}, {"EURUSD", "EUR"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(heat_base_unit_label(in), want) << in;
}

TEST(HeatFeed, DataClock) {
  EXPECT_EQ(heat_data_now(5, {0, 0, 1000}, 100), 5);
  EXPECT_EQ(heat_data_now(5, {1000, 50, 1000}, 150), 1100);
  EXPECT_EQ(heat_data_now(5, {1000, 50, 2000}, 150), 1200);   // twice real time
  EXPECT_EQ(heat_data_now(5, {1000, 500, 1000}, 150), 1000);  // a local time ahead counts as 0
  EXPECT_EQ(heat_data_now(5, {INT64_MAX - 10, 0, 1000}, 1000), INT64_MAX);
  EXPECT_EQ(heat_clock_text(int64_t(13 * 3600 + 5 * 60 + 9) * 1'000'000'000 + 42'000'000, core::ZoneKind::Utc, 0, true),
            "13:05:09.042");
  // 12:30 UTC in July is 08:30 in New York (daylight time).
  const int64_t july = *core::parse_rfc3339_ns("2024-07-01T12:30:00Z");
  EXPECT_EQ(heat_clock_text(july, core::ZoneKind::NewYork, 0, false), "08:30:00");
}

struct Rig {
  HeatWriter w;
  HeatFeed f;
  core::Instrument inst = instrument("btc-usdt");
  scene::ChartStyle style = midnight();
  scene::PanelScene scene;
  std::mt19937_64 rng{2};
  int64_t next = 0;
  explicit Rig(uint64_t ring = 1 << 16) : w(64, ring) {
    w.raw_best = {1000, 1002, 2, 3};  // ask 1003..1004 at base 1001 rows of 1 tick
    w.raw_base = 1001;
    f.wall_clock = test::still_wall_clock();
  }
  HeatFrameInput input(int64_t now_ns) {
    HeatFrameInput in;
    in.geometry = HeatViewGeometry{1, 64, w.column_ns};
    in.clock = HeatClock{next * w.column_ns, now_ns, 1000};
    in.ring = w.shared();
    return in;
  }
  void columns(int n) {
    for (int k = 0; k < n; ++k, ++next) w.column(next, next % 20 == 0, rng);
  }
  void frame(int64_t now_ns, float width = 800, float height = 400) {
    heat_feed_update(f, input(now_ns), inst, style, now_ns, width, height, scene);
  }
};

TEST(HeatFeed, WaitingThenLiveWindowAndTitle) {
  Rig r;
  r.frame(1'000'000);
  EXPECT_EQ(r.f.status, kHeatWaitingText);
  EXPECT_EQ(r.f.title, "btc-usdt   Resting orders");
  r.columns(50);
  r.next = 50;
  r.frame(2'000'000);
  EXPECT_TRUE(r.f.time_ready);
  EXPECT_DOUBLE_EQ(r.f.ns_per_px, 240e9 / r.f.layout.w);
  EXPECT_TRUE(r.f.layer_result.has_columns);
  // Five seconds of data in a four-minute window: the history starts well after the left edge.
  EXPECT_EQ(r.f.status, "Showing resting orders since 00:00:00 (this chart opened; earlier books were not recorded)");
  EXPECT_TRUE(r.f.following);
  EXPECT_EQ(r.f.right, r.f.data_now);
  ASSERT_TRUE(r.f.mid);
  EXPECT_DOUBLE_EQ(*r.f.mid, (1002 + 1003) / 2.0);  // highest bid, lowest ask (base 1001 + 2)
}

// A chart switched to another instrument draws that instrument's book on its own price
// axis at once, not the old one's axis easing over towards the new prices.
TEST(HeatFeed, AnotherInstrumentStartsItsOwnHistoryAndPriceAxis) {
  Rig r;
  r.columns(50);
  r.next = 50;
  r.frame(2'000'000);
  ASSERT_TRUE(r.f.mid);
  ASSERT_DOUBLE_EQ(*r.f.mid, 1002.5);
  const double span = r.f.hi - r.f.lo;
  HeatWriter other{64, 1 << 16};
  other.raw_best = {1000, 1002, 2, 3};
  other.raw_base = 500'001;
  for (int64_t k = 0; k < 50; ++k) other.column(k, k % 20 == 0, r.rng);
  r.inst.id = 8;
  HeatFrameInput in = r.input(3'000'000);
  in.ring = other.shared();
  heat_feed_update(r.f, in, r.inst, r.style, 3'000'000, 800, 400, r.scene);
  ASSERT_TRUE(r.f.history);
  EXPECT_EQ(r.f.history->instrument_id, 8u);
  ASSERT_TRUE(r.f.mid);
  EXPECT_GT(*r.f.mid, 200'000) << "the new book's mid, no trace of the old";
  EXPECT_NEAR((r.f.lo + r.f.hi) / 2, *r.f.mid, 1e-6) << "the axis is centred on the new mid";
  EXPECT_GT(r.f.hi - r.f.lo, span) << "and sized for its prices";
  // The same instrument again keeps its axis where it is.
  const double lo = r.f.lo;
  in = r.input(4'000'000);
  in.ring = other.shared();
  heat_feed_update(r.f, in, r.inst, r.style, 4'000'000, 800, 400, r.scene);
  EXPECT_EQ(r.f.history->instrument_id, 8u);
  EXPECT_NEAR(r.f.lo, lo, 1e-6);
}

// Books of mid 1,000 and then of mid 2,000 in the stream when the map opens: the first
// range is centred on the newest, whichever way the range follows the price, so a map
// opened during a session shows the price of now.
TEST(HeatFeed, TheFirstRangeIsCentredOnTheNewestBook) {
  const std::pair<bool, bool> cases[] = {{false, false}, {true, false}, {false, true}};  // follow_price, keep_price
  for (const auto& [follow, keep] : cases) {
    SCOPED_TRACE(testing::Message() << "follow_price " << follow << ", keep_price " << keep);
    Rig r;
    r.f.settings.follow_price = follow;
    r.f.settings.keep_price = keep;
    for (const int64_t mid : {1000, 2000}) {
      r.w.raw_best = {mid - 1, mid - 1, 1, 1};  // bid mid - 1, ask mid + 1
      r.w.raw_base = mid;
      r.columns(30);
    }
    int64_t now = 0;
    for (int k = 0; k < 20; ++k) r.frame(now += 16'000'000);
    ASSERT_TRUE(r.f.price_ready);
    EXPECT_NEAR((r.f.lo + r.f.hi) / 2, 2000, 1e-9);
    EXPECT_NEAR(r.f.hi - r.f.lo, 8, 1e-9);  // the least span: 0.12 % of 2,000 is 2.4 ticks
  }
}

// A map opened on a full ring (a long session's stream) takes it in over frames and sets
// its first range only then, on the newest book: not on the oldest book the ring held,
// nor on one from part of the way through it.
TEST(HeatFeed, AMapOpenedOnAFullRingSetsItsRangeOnceCaughtUp) {
  Rig r(1 << 18);
  r.f.settings.follow_price = r.f.settings.keep_price = false;
  const auto stream = r.w.shared();
  // Keyframes of 1,000 rows: the oldest books at mid 1,000, the newest 12 at mid 2,000.
  for (int64_t i = 0; i < 300; ++i, ++r.next) {
    const int64_t mid = i < 288 ? 1000 : 2000;
    r.w.raw_best = {mid - 1, mid - 1, 1, 1};
    r.w.raw_base = mid;
    r.w.raw_group(i, true, 1000, 1000);
  }
  ASSERT_GT(stream->write_pos.load(), stream->capacity) << "the ring is full and has wrapped";
  int frames = 0;
  int64_t now = 0;
  while (!r.f.price_ready && frames < 20) {
    r.frame(now += 16'000'000);
    ++frames;
    if (!r.f.price_ready) EXPECT_FALSE(heat_history_caught_up(*r.f.history)) << "frame " << frames;
  }
  ASSERT_TRUE(r.f.price_ready);
  EXPECT_GE(frames, 4) << "262,144 records at most 65,536 a frame";
  EXPECT_TRUE(heat_history_caught_up(*r.f.history));
  EXPECT_EQ(r.f.history->levels[0].columns.back().index, 299);
  EXPECT_NEAR((r.f.lo + r.f.hi) / 2, 2000, 1e-9);
}

TEST(HeatFeed, StepByColumnNeverMovesBack) {
  Rig r;
  r.f.settings.step_by_column = true;
  r.columns(5);
  int64_t last = INT64_MIN;
  for (int64_t now = 0; now < 1'000'000'000; now += 37'000'000) {
    r.frame(now);
    EXPECT_EQ(r.f.right % r.w.column_ns, 0);
    EXPECT_GE(r.f.right, last);
    last = r.f.right;
  }
}

TEST(HeatFeed, TimeAxisClampFlingAndZoom) {
  Rig r;
  r.columns(10);
  r.frame(0);
  // Scrolled far into the future: the live edge stays 16 px inside the plot's left end.
  r.f.following = false;
  r.f.right = r.f.data_now + int64_t(1e15);
  r.frame(0);
  EXPECT_NEAR(r.f.layout.x_r - double(r.f.right - r.f.data_now) / r.f.ns_per_px, 16, 1e-3);
  // A fling that comes to rest within 8 px of the live edge follows again.
  r.f.right = r.f.data_now - int64_t(4 * r.f.ns_per_px);
  r.f.fling = {true, r.f.right, 0, 0, 0.019, std::nullopt};
  r.frame(0);
  EXPECT_FALSE(r.f.fling.active);
  EXPECT_TRUE(r.f.following);
  // A zoom eases by 1 - e^(-dt/70) and ends within 0.2 percent of its target.
  const double start = r.f.ns_per_px;
  r.f.zoom = {0, 0, start * 2, 0.0};
  r.frame(70'000'000);  // 70 ms after the zoom's last frame
  EXPECT_NEAR(r.f.ns_per_px, start + start * (1 - std::exp(-1.0)), start * 1e-9);
  for (int64_t t = 140; r.f.zoom.state != 2 && t < 5000; t += 70) r.frame(t * 1'000'000);
  EXPECT_EQ(r.f.ns_per_px, start * 2);
}

// Held to the counted frames, a zoom glides one step at each frame the run counts and
// stands still through the frames a script's wait draws, whatever the frame's clock says.
TEST(HeatFeed, AHeldZoomGlidesOnlyAtCountedFrames) {
  Rig r;
  r.columns(10);
  heat_hold_to_frames(1'000'000'000);
  heat_held_frame(0);
  r.frame(0);
  const double start = r.f.ns_per_px;
  r.f.zoom = {0, 0, start * 2, 1000.0};  // last moved at this counted frame's time
  for (int64_t now : {0, 5'000'000, 70'000'000, 2'000'000'000}) {
    r.frame(now);
    EXPECT_EQ(r.f.ns_per_px, start) << now;
  }
  heat_held_frame(1);
  r.frame(2'000'000'000);
  // One counted second: the glide's longest step, 100 ms.
  EXPECT_NEAR(r.f.ns_per_px, start + start * (1 - std::exp(-100.0 / 70)), start * 1e-9);
  heat_hold_to_frames(0);
  heat_held_frame(0);
}

TEST(HeatFeed, PriceFollowsTheMidOutsideTheMiddle) {
  HeatFeed f;
  f.history = std::make_unique<HeatHistory>();
  f.layout.h = 100;
  HeatColumn c;
  c.bid_hi = 1000;
  c.ask_lo = 1000;
  f.history->levels[0].columns.push_back(c);
  f.price_ready = true;
  f.lo = f.follow_lo = 800;
  f.hi = f.follow_hi = 1000;  // centre 900, mid 1000: 50 % of the range above; the band is 30 %
  HeatFrameInput in;
  auto inst = instrument("X");
  f.history->instrument_id = inst.id;  // the history of the instrument drawn
  auto style = midnight();
  scene::PanelScene scene;
  heat_feed_update(f, in, inst, style, 0, 400, 200, scene);
  // The follow puts the mid at the band's edge; the range drawn glides a fifth of the way.
  EXPECT_NEAR(f.follow_lo, 840, 1e-9);
  EXPECT_NEAR(f.follow_hi, 1040, 1e-9);
  EXPECT_NEAR(f.lo, 800 + 0.2 * 40, 1e-9);
  EXPECT_NEAR(f.hi, 1000 + 0.2 * 40, 1e-9);
  // Without a new column the follow stands still and the range drawn lands on it.
  for (int k = 0; k < 200; ++k) heat_feed_update(f, in, inst, style, 0, 400, 200, scene);
  EXPECT_EQ(f.lo, 840);
  EXPECT_EQ(f.hi, 1040);
  // Within 30 % nothing moves.
  c.index = 1;
  c.bid_hi = c.ask_lo = 1000;  // 60 above the centre: on the band's edge
  f.history->levels[0].columns.push_back(c);
  heat_feed_update(f, in, inst, style, 0, 400, 200, scene);
  EXPECT_EQ(f.lo, 840);
  EXPECT_EQ(f.follow_hi, 1040);
}

// The same columns taken in over any number of frames leave the price axis where the
// data put it: a fast run that a busy machine draws in few frames shows the same range.
TEST(HeatFeed, PriceAxisFollowsTheColumnsNotTheFrames) {
  auto run = [](const std::vector<int>& batches) {
    Rig r;
    int64_t now = 0;
    for (int n : batches) {
      for (int k = 0; k < n; ++k, ++r.next) {
        // The book climbs two ticks a column, then falls back: the range must move.
        const int64_t mid = 1000 + 2 * std::min<int64_t>(r.next, 60) - 3 * std::max<int64_t>(r.next - 60, 0);
        r.w.raw_best = {mid - 1, mid - 1, 0, 0};
        r.w.raw_base = mid;
        r.w.column(r.next, r.next % 20 == 0, r.rng);
      }
      r.frame(now += 16'000'000);
    }
    for (int k = 0; k < 300; ++k) r.frame(now += 16'000'000);
    return std::pair{r.f.lo, r.f.hi};
  };
  const auto one_by_one = run(std::vector<int>(100, 1));
  const auto ten_at_once = run(std::vector<int>(10, 10));
  const auto all_at_once = run({1, 99});
  // The climb and the fall moved it from where the first column set it (995.5 to
  // 1,003.5), and it holds the last mid.
  EXPECT_NE(one_by_one, (std::pair{995.5, 1003.5}));
  EXPECT_LT(one_by_one.first, 1002.5);
  EXPECT_GT(one_by_one.second, 1002.5);
  EXPECT_EQ(one_by_one, ten_at_once);
  EXPECT_EQ(one_by_one, all_at_once);
}

// A reader lapped by a fast stream holds only the columns from before the loss until
// the next keyframe: the newest of them is not drawn on, nor is its best bid and ask
// carried, across the time up to the data clock that the history does not hold.
TEST(HeatFeed, NoStaleBookAcrossColumnsLostToALap) {
  Rig r;
  r.columns(40);
  r.frame(0);
  const int64_t newest = r.f.history->levels[0].columns.back().index;
  // Far more than the ring holds, and no keyframe among them.
  for (int k = 0; k < 30000; ++k, ++r.next) r.w.column(r.next, false, r.rng);
  r.frame(16'000'000);
  ASSERT_GE(r.f.history->laps, 1u);
  ASSERT_EQ(r.f.history->levels[0].columns.back().index, newest);
  const auto& xmap = r.scene.heat->xmap;
  const auto& L = r.f.layout;
  ASSERT_GT(xmap.size(), size_t(L.x_r));
  // The right part of the plot is time after the newest column the history holds.
  const size_t x = size_t(L.x_r) - 2;
  EXPECT_LT(xmap[x].last, xmap[x].first) << "pixel " << x << " drew column " << xmap[x].first;
  ASSERT_GT(r.f.bands.size(), x);
  EXPECT_EQ(r.f.bands[x].bid_hi, kHeatAbsent);
  EXPECT_EQ(r.f.bands[x].ask_lo, kHeatAbsent);
}

// Columns a lapped reader lost, fewer than the 301 a quiet gap is bridged over, are not
// bridged with the older best bid and ask: the bands are empty between the columns
// before the loss and the keyframe after it.
TEST(HeatFeed, NoBestBidAndAskAcrossAShortGapLostToALap) {
  Rig r(256);
  r.columns(40);
  r.frame(0);
  // A hundred columns without a keyframe: more records than the ring holds.
  for (int k = 0; k < 100; ++k, ++r.next) r.w.column(r.next, false, r.rng);
  r.frame(1'000'000);
  ASSERT_GE(r.f.history->laps, 1u);
  // A keyframe, then columns again.
  r.w.column(r.next++, true, r.rng);
  for (int k = 0; k < 20; ++k, ++r.next) r.w.column(r.next, false, r.rng);
  r.frame(2'000'000);
  const auto& cols = r.f.history->levels[0].columns;
  ASSERT_TRUE(std::any_of(cols.begin(), cols.end(), [](const auto& c) { return c.after_loss; }));
  // Along the plot: the older book, then an empty stretch, then the book after the loss.
  const auto shown = [&](size_t x) { return r.f.bands[x].bid_hi != kHeatAbsent; };
  size_t x = 0;
  while (x < r.f.bands.size() && !shown(x)) ++x;
  ASSERT_LT(x, r.f.bands.size()) << "the older book is drawn";
  while (x < r.f.bands.size() && shown(x)) ++x;
  const size_t gap = x;
  while (x < r.f.bands.size() && !shown(x)) ++x;
  EXPECT_GT(x, gap) << "an empty stretch over the lost columns";
  EXPECT_LT(x, r.f.bands.size()) << "the book after the loss is drawn";
}

TEST(HeatFeed, HoverReadout) {
  Rig r;
  r.columns(30);
  r.frame(0);
  const auto& L = r.f.layout;
  HeatFrameInput in = r.input(0);
  in.hover = std::array<float, 2>{L.x_r - 5, L.m + 1};
  heat_feed_update(r.f, in, r.inst, r.style, 0, 800, 400, r.scene);
  EXPECT_NE(r.f.readout.find("  row 1t  bid "), std::string::npos) << r.f.readout;
  // Far above the book: no rows there.
  r.f.price_auto = false;
  r.f.hi += 1e6;
  r.f.lo += 1e6;
  heat_feed_update(r.f, in, r.inst, r.style, 0, 800, 400, r.scene);
  EXPECT_EQ(r.f.readout.substr(r.f.readout.size() - 14), "  no data here") << r.f.readout;
}

TEST(HeatFeed, ASecondIdenticalFrameChangesNoSlot) {
  Rig r;
  r.columns(60);
  r.frame(0);
  r.frame(0);
  r.scene.quad_dirty.ranges.clear();
  r.scene.line_dirty.ranges.clear();
  r.scene.text_dirty.ranges.clear();
  r.scene.heat->pending.clear();
  r.scene.heat->cells.clear();
  const uint64_t v = r.scene.heat->version;
  r.frame(0);
  EXPECT_TRUE(r.scene.quad_dirty.ranges.empty());
  EXPECT_TRUE(r.scene.line_dirty.ranges.empty());
  EXPECT_TRUE(r.scene.text_dirty.ranges.empty());
  EXPECT_EQ(r.scene.heat->version, v);
  EXPECT_TRUE(r.scene.heat->pending.empty());
}

// Bands of best bid and ask over hand-made level-0 columns.
struct BandRig {
  HeatFeed f;
  BandRig() {
    f.history = std::make_unique<HeatHistory>();
    f.history->geometry.column_ns = 1000;
    f.layout.w = 600;
    f.layout.x_r = 599;
    f.ns_per_px = 1000;  // one column per pixel
    f.right = 599'000;   // pixel k shows column k
  }
  HeatColumn& add(int64_t idx, int64_t bid_lo, int64_t bid_hi, int64_t ask_lo, int64_t ask_hi, uint8_t flags = 0) {
    HeatColumn c;
    c.index = idx;
    c.bid_lo = bid_lo;
    c.bid_hi = bid_hi;
    c.ask_lo = ask_lo;
    c.ask_hi = ask_hi;
    c.flags = flags;
    f.history->levels[0].columns.push_back(c);
    return f.history->levels[0].columns.back();
  }
};

TEST(HeatOverlays, BestBidAndAskBands) {
  BandRig r;
  r.add(0, 1000, 1000, 1001, 1001);
  r.add(1, 900, 1000, 1001, 1002);  // bid range over 1 % of the price: only its highest
  r.add(2, 999, 1000, 1001, 1002);
  r.add(3, 500, 600, 1001, 1002, book::kHeatCleared);  // disrupted: it and the ten after contribute nothing
  for (int64_t c = 4; c <= 14; ++c) r.add(c, 10, 10, 20, 20);
  r.add(15, 990, 995, 1005, 1006);
  r.add(316, 980, 980, 985, 985);  // after a gap: pixels up to 300 columns carry, 301 do not
  r.add(400, 990, 990, 995, 995);
  HeatFrameInput in;
  auto inst = instrument("X");
  heat_overlays_update(r.f, in, inst, midnight(), 0);
  const auto& b = r.f.bands;
  ASSERT_EQ(b.size(), 600u);
  EXPECT_EQ(b[0].bid_lo, 1000);
  EXPECT_EQ(b[1].bid_lo, 1000);
  EXPECT_EQ(b[1].bid_hi, 1000);
  EXPECT_EQ(b[1].ask_lo, 1001);
  EXPECT_EQ(b[1].ask_hi, 1001);
  EXPECT_EQ(b[2].bid_lo, 999);
  for (int k = 3; k <= 13; ++k) EXPECT_EQ(b[size_t(k)].bid_hi, 1000) << "carried over the disrupted columns " << k;
  EXPECT_EQ(b[14].bid_hi, 10);
  EXPECT_EQ(b[15].bid_lo, 990);
  EXPECT_EQ(b[315].bid_hi, 995) << "300 columns after the last still carries";
  EXPECT_EQ(b[316].bid_hi, 980);
  EXPECT_EQ(b[350].bid_hi, 980);
  // Beyond 301 columns after the last (316 + 301 lies past 600): check before column 400 instead.
  EXPECT_EQ(b[399].ask_lo, 985);
  EXPECT_EQ(b[599].bid_hi, 990) << "after the newest column its values repeat";
}

TEST(HeatOverlays, GapOf301ColumnsEmptiesTheBand) {
  BandRig r;
  r.add(0, 100, 100, 101, 101);
  r.add(400, 90, 90, 91, 91);
  HeatFrameInput in;
  auto inst = instrument("X");
  heat_overlays_update(r.f, in, inst, midnight(), 0);
  EXPECT_EQ(r.f.bands[300].bid_hi, 100);
  EXPECT_EQ(r.f.bands[301].bid_hi, kHeatAbsent);
  EXPECT_EQ(r.f.bands[399].bid_hi, kHeatAbsent);
  EXPECT_EQ(r.f.bands[400].bid_hi, 90);
}

TEST(HeatOverlays, VolumeBucketChoice) {
  struct Case {
    double ns_per_px;
    int64_t stored, want;
  } cases[] = {
      {0.2e6, 0, 100},        {50e6, 0, 250},        {3750e6, 10000, 10000},  // candidate 15000 keeps 10000
      {7500e6, 10000, 30000}, {1250e6, 10000, 5000},
  };
  for (const auto& c : cases) {
    HeatFeed f;
    f.settings.volume = true;
    f.ns_per_px = c.ns_per_px;
    f.volume_bucket_ms = c.stored;
    HeatFrameInput in;
    auto inst = instrument("X");
    heat_overlays_update(f, in, inst, midnight(), 0);
    EXPECT_EQ(f.volume_bucket_ms, c.want) << c.ns_per_px;
    EXPECT_TRUE(f.volume_legend.empty()) << "no trade part: no legend";
  }
}

TEST(HeatOverlays, SideProfileAndBigOrderLines) {
  Rig r;
  r.f.settings.hist = HeatHist::Bid;
  r.f.settings.lots = HeatLots::Absolute;
  r.f.settings.lot_abs = 1;
  r.columns(40);
  r.frame(0);
  ASSERT_FALSE(r.f.side_bars.empty());
  for (const auto& b : r.f.side_bars) EXPECT_EQ(b.ask_frac, 0.0f);
  EXPECT_EQ(r.f.side_label, "DOM");
  r.f.settings.hist_cumulative = true;
  r.frame(200'000'000);
  EXPECT_EQ(r.f.side_label, "DOM (total)");
  EXPECT_LE(r.f.lots.lines.size(), 128u);
  EXPECT_FALSE(r.f.lots.lines.empty());
  for (size_t i = 1; i < r.f.lots.lines.size(); ++i) EXPECT_GE(r.f.lots.lines[i - 1].size, r.f.lots.lines[i].size);
}

// "DOM (total)" sums the book from the best bid down and from the best ask up,
// also over the rows above or below the view: with the view scrolled below the
// best bid, its top row shows everything from the best bid to it.
TEST(HeatOverlays, TotalsCountTheRowsBetweenTheBestPriceAndTheView) {
  BandRig r;
  r.f.history->geometry.ticks_per_row = 1;
  r.add(0, 1000, 1000, 1001, 1001);  // best bid row 1000, best ask row 1001
  r.f.layout.w = 0;                  // no bands: the side profile alone
  r.f.layout.p = 96;
  r.f.layout.m = 4;
  r.f.layout.h = 100;
  r.f.settings.bbo = false;
  r.f.settings.dots = false;
  r.f.settings.hist = HeatHist::Both;
  r.f.settings.hist_cumulative = true;
  r.f.settings.scale = HeatScale::Linear;
  // One lot of bids on every row 980..1000 and of asks on 1001..1021 (cached this frame).
  auto& sc = r.f.side;
  sc = {true, 0, 960, 1040, 0, {}};
  for (int64_t row = 980; row <= 1021; ++row) sc.rows.push_back({row, row <= 1000 ? 1.0 : 0.0, row > 1000 ? 1.0 : 0.0});
  struct Case {
    const char* name;
    double top;       // the view's top price; 10 px a tick, rows top - 10 .. top
    int64_t bar_row;  // a row in view
    double bid, ask;  // its lengths: the row's total over the view's largest
  };
  const Case cases[] = {
      // Rows 986..996: row 995 totals the bids of 1000..995, the largest total (row 986) is 15.
      {"below the best bid", 996, 995, 6.0 / 15, 0},
      // Rows 1005..1015: row 1005 totals the asks of 1001..1005, the largest (row 1015) is 15.
      {"above the best ask", 1015, 1005, 0, 5.0 / 15},
  };
  auto inst = instrument("X");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    r.f.hi = k.top;
    r.f.lo = k.top - 10;
    HeatFrameInput in;
    heat_overlays_update(r.f, in, inst, midnight(), 0);
    ASSERT_EQ(r.f.side_label, "DOM (total)");
    // The row's bar ends at the y of its lower price (the top row's, ending on the plot's
    // top edge, merges into the next one's).
    const float y1 = float(r.f.layout.m + (k.top - double(k.bar_row)) * 10);
    const auto b =
        std::find_if(r.f.side_bars.begin(), r.f.side_bars.end(), [&](const scene::HistRow& x) { return x.y1 == y1; });
    ASSERT_NE(b, r.f.side_bars.end()) << "no bar for row " << k.bar_row;
    EXPECT_NEAR(b->bid_frac, k.bid, 1e-6);
    EXPECT_NEAR(b->ask_frac, k.ask, 1e-6);
  }
}

// A view scrolled so far below the book that the list widened around it holds no row of
// the best bid still totals each row from the best bid: two rows' totals keep the ratio
// they have in a view that shows the whole book.
TEST(HeatOverlays, TotalsOfAViewFarFromTheBookStartAtTheBestPrice) {
  Rig r;
  r.f.settings.hist = HeatHist::Bid;
  r.f.settings.hist_cumulative = true;
  r.f.settings.scale = HeatScale::Linear;
  r.f.settings.bbo = false;
  r.f.settings.dots = false;
  r.columns(40);
  r.frame(0);
  ASSERT_TRUE(r.f.history && r.f.layout.p > 0);
  ASSERT_EQ(r.f.layer_result.level, 0);
  // The bid total of each row in view, by row, for a view with its top at `top`, `rows` tall
  // at 10 px a row (a frame 200 ms after the last, so the list is made afresh).
  int64_t now = 0;
  const auto totals = [&](double top, int rows) {
    r.f.hi = top;
    r.f.lo = top - rows;
    r.f.layout.h = float(rows) * 10;
    now += 200'000'000;
    HeatFrameInput in;
    heat_overlays_update(r.f, in, r.inst, r.style, now);
    std::map<int64_t, double> by_row;
    for (const scene::HistRow& b : r.f.side_bars) by_row[std::llround(top - (b.y1 - r.f.layout.m) / 10)] = b.bid_frac;
    return by_row;
  };
  const auto whole = totals(1040, 80);  // rows 960..1040: the whole book, best bid 1002
  const auto far = totals(980, 10);     // rows 970..980, the list 965..985 without the best bid
  ASSERT_GE(far.size(), 3u);
  const auto [row0, frac0] = *far.rbegin();  // the top row in view
  ASSERT_TRUE(whole.count(row0));
  for (const auto& [row, frac] : far) {
    ASSERT_TRUE(whole.count(row)) << row;
    EXPECT_NEAR(frac / frac0, whole.at(row) / whole.at(row0), 1e-4) << "row " << row << " against row " << row0;
  }
}

// The deep walls' labels are placed for a text of 0.92 times the style's
// second text size at the chart's scale, held to the top margin (which follows
// the base text size, so that is held here to keep the plot in place): a
// label stands 0.62 of that size above its wall.
TEST(HeatOverlays, DeepLabelsTakeTheSecondTextSizeHeldToTheMargin) {
  struct Case {
    float font_px, row_px;
  };
  const Case cases[] = {{12, 18}, {12, 12}, {12, 10}, {12, 8}, {12, 6}, {12, 3}};  // one margin
  // The label of the same wall in a frame with the style's sizes as given.
  auto first_label_y = [](const Case& c) -> std::optional<float> {
    Rig r;
    r.style.font_px = c.font_px;
    r.style.row_px = c.row_px;
    r.f.settings.mode = HeatMode::Deep;
    r.f.settings.labels = true;
    r.f.settings.chips = false;
    r.f.settings.lot_abs = 1;
    r.columns(600);
    r.frame(0);
    if (r.f.deep_out.labels.empty()) return std::nullopt;
    return r.f.deep_out.labels.front().y;
  };
  // Written from the rule: scale 1, margin max(round(font), 4), at least 6 px.
  auto text_px = [](const Case& c) {
    const double m = std::max(std::round(double(c.font_px)), 4.0);
    return std::max(0.92 * std::min(double(c.row_px), m), 6.0);
  };
  const Case base = cases[0];
  const std::optional<float> y0 = first_label_y(base);
  ASSERT_TRUE(y0);
  for (const Case& c : cases) {
    const std::optional<float> y = first_label_y(c);
    ASSERT_TRUE(y) << c.font_px << " " << c.row_px;
    EXPECT_NEAR(double(*y0 - *y), 0.62 * (text_px(c) - text_px(base)), 1e-3) << c.font_px << " " << c.row_px;
  }
}

// 600 columns of the rig's book in the deep view, with a wall threshold of one coin, over
// four frames that pass every throttle of its lists.
void deep_frames(Rig& r, bool labels = false) {
  r.f.settings.mode = HeatMode::Deep;
  r.f.settings.chips = true;
  r.f.settings.labels = labels;
  r.f.settings.lot_abs = 1;
  r.columns(600);
  for (int k = 0; k < 4; ++k) r.frame(int64_t(k) * 300'000'000);
}

// In the deep view a wall that was pulled fades out where it ended: its ring reaches the
// heat chart as a fade strip, drawn over the raster as ten segments along the wall's row
// that rise from nearly clear to nearly the background at the wall's end (and no other
// mark is drawn for it).
TEST(HeatOverlays, APulledWallFadesIntoTheBackgroundAtItsEnd) {
  for (const float scale : {1.0f, 2.0f}) {
    Rig r;
    r.style.text_scale = scale;
    deep_frames(r);
    ASSERT_GT(r.f.deep_out.pulled, 0u) << scale;
    const auto& rings = r.f.deep_out.rings;
    const auto& strips = r.f.chart.fade_strips;
    ASSERT_FALSE(rings.empty()) << scale;
    ASSERT_EQ(strips.size(), rings.size()) << scale;
    const float s = scale * (r.scene.scale > 0 ? r.scene.scale : 1);
    // The strip lies where the ring does, as thick, and as long on screen: 26 x the scale.
    for (size_t i = 0; i < rings.size(); ++i) {
      EXPECT_EQ(strips[i].x, rings[i].x) << scale << " " << i;
      EXPECT_EQ(strips[i].y, rings[i].y) << scale << " " << i;
      EXPECT_EQ(strips[i].thickness, rings[i].thickness) << scale << " " << i;
      EXPECT_FLOAT_EQ(rings[i].length, 26 * s) << scale << " " << i;
    }
    // Written from the rule: ten segments over 26 x the scale (10 at least) and the ring's
    // thickness, of the background colour with the alpha share 0.97 x ((k + 1) / 10)^1.6.
    const scene::HeatChartSlots& sl = r.f.chart.slots;
    const auto& plot = r.f.layout.plot;
    size_t checked = 0;
    for (size_t i = 0; i < rings.size() && i < 96; ++i) {
      const scene::FadeStrip& m = rings[i];
      const float L = std::max(26 * s, 10.0f), H = std::max(2 * m.thickness + 2 * s, 2.0f);
      const float x0 = m.x + plot.x - L, y0 = m.y - H / 2;
      // Strips wholly inside the plot are drawn uncut.
      if (x0 < plot.x || m.x > plot.x + plot.w || y0 < plot.y || y0 + H > plot.y + plot.h) continue;
      ++checked;
      for (uint32_t k = 0; k < 10; ++k) {
        const scene::Quad& q = r.scene.quads[sl.marks + 384 + 10 * i + k];
        EXPECT_NEAR(q.rect[0], x0 + float(k) * L / 10, 1e-3) << scale << " " << i << " " << k;
        EXPECT_NEAR(q.rect[1], y0, 1e-3) << scale << " " << i << " " << k;
        EXPECT_NEAR(q.rect[2], L / 10 + 0.5f, 1e-3) << scale << " " << i << " " << k;
        EXPECT_NEAR(q.rect[3], H, 1e-3) << scale << " " << i << " " << k;
        EXPECT_EQ(q.radius, 0.0f);
        EXPECT_EQ(q.border_w, 0.0f);
        const float share = std::clamp(0.97f * std::pow(float(k + 1) / 10.0f, 1.6f), 0.0f, 1.0f);
        const uint32_t a = std::min(255u, uint32_t(float(r.style.bg >> 24) * share + 0.5f));
        EXPECT_EQ(q.color, (r.style.bg & 0x00FFFFFFu) | a << 24) << scale << " " << i << " " << k;
      }
    }
    EXPECT_GT(checked, 0u) << scale;
    // Past the strips the range is hidden.
    const scene::Quad& after = r.scene.quads[sl.marks + 384 + 10 * std::min<size_t>(rings.size(), 96)];
    EXPECT_EQ(after.rect[2], 0.0f) << scale;
  }
}

// A pulled wall's strip is as thick as the layer draws the wall: its thickness follows the
// deep look's thickness (with the layer's row height in pixels), and its brightness, which
// only lights the band, leaves the strip alone.
TEST(HeatOverlays, APulledWallsStripIsAsThickAsTheWallDrawn) {
  struct Case {
    double thickness, brightness;
    float ratio;  // to the first case's strip thickness, less the two pixels the scene adds
  };
  const Case cases[] = {{1, 1, 1}, {0.5, 1, 0.5f}, {2, 1, 2}, {1, 0.3, 1}, {1, 2, 1}};
  auto first_strip = [](const Case& c) {
    Rig r;
    r.f.settings.thickness = c.thickness;
    r.f.settings.brightness = c.brightness;
    deep_frames(r);
    EXPECT_FALSE(r.f.deep_out.rings.empty());
    return r.f.deep_out.rings.empty() ? scene::FadeStrip{} : r.f.deep_out.rings.front();
  };
  const scene::FadeStrip base = first_strip(cases[0]);
  ASSERT_GT(base.thickness, 0);
  for (const Case& c : cases) {
    const scene::FadeStrip got = first_strip(c);
    EXPECT_FLOAT_EQ(got.x, base.x) << c.thickness << " " << c.brightness;
    EXPECT_FLOAT_EQ(got.y, base.y) << c.thickness << " " << c.brightness;
    EXPECT_NEAR(got.thickness, base.thickness * c.ratio, 1e-4) << c.thickness << " " << c.brightness;
  }
}

// Walls followed on one instrument's book are not carried over to another's: the deep
// view starts afresh with the other instrument's history.
TEST(HeatOverlays, AnotherInstrumentForgetsTheWallsOfTheFirst) {
  Rig r;
  deep_frames(r, true);
  ASSERT_FALSE(r.f.deep.finished.empty());
  ASSERT_TRUE(r.f.deep.first.valid);
  r.inst.id = 8;
  HeatWriter other(64, 1 << 16);
  heat_feed_update(
      r.f,
      [&] {
        HeatFrameInput in = r.input(2'000'000'000);
        in.ring = other.shared();
        return in;
      }(),
      r.inst, r.style, 2'000'000'000, 800, 400, r.scene);
  EXPECT_TRUE(r.f.deep.finished.empty());
  EXPECT_FALSE(r.f.deep.first.valid);
  EXPECT_TRUE(r.f.deep_out.rings.empty());
  EXPECT_TRUE(r.f.chart.fade_strips.empty());
}

// A history rebuilt for another geometry (here columns of 200 ms instead of 100 ms)
// numbers its rows and columns afresh: the walls followed before stand on the old
// numbering and are forgotten, and the new history's walls are followed.
TEST(HeatOverlays, ANewGeometryForgetsTheWallsOfTheOldHistory) {
  Rig r;
  deep_frames(r, true);
  ASSERT_FALSE(r.f.deep.finished.empty());
  const HeatViewGeometry next{1, 64, 2 * r.w.column_ns};
  auto frame = [&](int64_t now) {
    HeatFrameInput in = r.input(now);
    in.geometry = next;
    heat_feed_update(r.f, in, r.inst, r.style, now, 800, 400, r.scene);
  };
  frame(1'500'000'000);
  ASSERT_EQ(r.f.history->geometry, next);
  const auto& cols = r.f.history->levels[0].columns;
  const int64_t from = cols.empty() ? INT64_MAX : cols.front().index;
  r.w.column_ns = next.column_ns;
  r.columns(600);
  for (int k = 0; k < 4; ++k) frame(2'000'000'000 + int64_t(k) * 300'000'000);
  ASSERT_TRUE(r.f.layer_result.has_columns);
  EXPECT_FALSE(r.f.deep.finished.empty()) << "the new history's walls are followed";
  const int64_t oldest = std::min(from, cols.front().index);
  for (const auto* list : {&r.f.deep.finished, &r.f.deep.visible})
    for (const HeatDeepWall& w : *list) EXPECT_GE(w.start, oldest) << w.start;
}

TEST(HeatUnderlay, PixelTimesOfBars) {
  std::vector<bars::Bar> b(1);
  b[0].index = 9;
  b[0].open_time = 1'000'000'000;
  b[0].end_time = 61'000'000'000;
  HeatBarAxis ax{10, 9, 0, 100};
  std::vector<std::pair<int64_t, int64_t>> t;
  heat_pixel_times(t, ax, b);
  ASSERT_EQ(t.size(), 100u);
  int filled = 0;
  for (const auto& [s, e] : t)
    if (s < e) {
      EXPECT_EQ(e - s, 6'000'000'000);
      ++filled;
    }
  EXPECT_EQ(filled, 10);
  // Seven pixels over one second cover it exactly.
  b[0].end_time = b[0].open_time + 1'000'000'000;
  ax.spacing = 7;
  heat_pixel_times(t, ax, b);
  int64_t covered = 0, lo = INT64_MAX, hi = INT64_MIN;
  for (const auto& [s, e] : t)
    if (s < e) {
      covered += e - s;
      lo = std::min(lo, s);
      hi = std::max(hi, e);
    }
  EXPECT_EQ(covered, 1'000'000'000);
  EXPECT_EQ(hi - lo, 1'000'000'000);
  // Open equal to close: only the last pixel, 1 ns.
  b[0].end_time = b[0].open_time;
  heat_pixel_times(t, ax, b);
  int n = 0;
  for (const auto& [s, e] : t)
    if (s < e) {
      EXPECT_EQ(e - s, 1);
      ++n;
    }
  EXPECT_EQ(n, 1);
}

TEST(HeatUnderlay, BuildsTheClassicLayerWithTheOverlayOpacity) {
  Rig r;
  r.columns(30);
  std::vector<bars::Bar> b(3);
  for (int i = 0; i < 3; ++i) {
    b[size_t(i)].index = uint64_t(i);
    b[size_t(i)].open_time = i * 1'000'000'000LL;
    b[size_t(i)].end_time = (i + 1) * 1'000'000'000LL;
  }
  HeatFrameInput in = r.input(0);
  heat_underlay_update(r.f, in, r.inst, r.style, 0, {0, 0, 300, 64}, {0, 1032, 1}, {10, 2, 0, 300}, b, r.scene);
  ASSERT_TRUE(r.scene.heat);
  EXPECT_FALSE(r.scene.heat->deep) << "no deep walls under bars";
  EXPECT_FLOAT_EQ(r.scene.heat->opacity, float(r.f.settings.overlay_opacity));
  EXPECT_EQ(r.scene.heat->xmap.size(), 300u);
  EXPECT_GE(r.scene.heat->xmap[295].last, r.scene.heat->xmap[295].first);
  EXPECT_EQ(r.scene.heat->xmap[299].last, -1) << "right of the last bar: no heat";
  EXPECT_EQ(r.scene.heat->xmap[0].last, -1) << "no bar at the left: no heat";
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// A frame whose view parts 1 and 2 both carry these trade clusters.
HeatFrameInput both_trade_parts(std::span<const HeatCluster> trades) {
  HeatFrameInput in;
  in.trades1 = trades;
  in.has_part1 = true;
  in.trades2 = trades;
  in.has_part2 = true;
  return in;
}

TEST(HeatOverlays, TradeDotsVolumeStripAndPriceMarker) {
  HeatFeed f;
  f.layout.w = 100;
  f.layout.x_r = 99;
  f.ns_per_px = 1e6;  // 1 ms per pixel
  f.right = 1'000'000'000;
  f.settings.volume = true;
  f.settings.dot_min = 0.5;
  auto inst = instrument("X", 2);  // sizes in hundredths
  const HeatCluster trades[] = {
      {0, 2'000'000, 5, 5, 5'000, 100, 60, 40},                  // far left of the window: no dot
      {940'000'000, 940'000'000, 5, 5, 5'000, 100, 60, 40},      // 59 px left of the edge: inside
      {950'000'000, 950'000'000, 6, 6, 6'500, 20, 5, 15},        // 0.2 base units: below dot_min
      {999'000'000, 1'001'000'000, 7, 7, 7'499, 300, 100, 200},  // newest, a sell
  };
  const HeatFrameInput in = both_trade_parts(trades);
  heat_overlays_update(f, in, inst, midnight(), 0);
  ASSERT_EQ(f.dots.size(), 2u);
  EXPECT_EQ(f.dots[0].time, 940'000'000);
  EXPECT_DOUBLE_EQ(f.dots[0].price, 5.0);
  EXPECT_EQ(f.dots[0].side, 1);  // bought 60 >= sold 40
  EXPECT_EQ(f.dots[1].qty, 300);
  EXPECT_EQ(f.dots[1].side, 0);
  ASSERT_TRUE(f.price_marker);
  EXPECT_EQ(*f.price_marker, 7);  // 7.499 ticks rounded
  // Volume from part 2 (part 1 serves the dots): 4 ms buckets need the 100 ms bucket.
  EXPECT_EQ(f.volume_bucket_ms, 100);
  // The three newest clusters share the bucket 900..1000 ms: 100 + 20 + 300 hundredths.
  EXPECT_EQ(f.volume_legend, "Volume: sold (red) and bought (green), tallest bar 4.2");
  ASSERT_FALSE(f.volume_bars.empty());
  float tallest = 0;
  for (const auto& b : f.volume_bars) tallest = std::max(tallest, b.bought_frac + b.sold_frac);
  EXPECT_FLOAT_EQ(tallest, 1.0f);
  // Without dots the marker falls back to the mid price (none here).
  f.settings.dots = false;
  heat_overlays_update(f, in, inst, midnight(), 0);
  EXPECT_TRUE(f.dots.empty());
  EXPECT_FALSE(f.price_marker);
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// Every shown text run of a scene.
std::vector<std::string> shown_texts(const scene::PanelScene& s) {
  std::vector<std::string> out;
  for (const auto& t : s.texts)
    if (t.text_len > 0 && (t.color >> 24) != 0)
      out.emplace_back(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len);
  return out;
}

bool has_text(const scene::PanelScene& s, std::string_view want) {
  for (const auto& t : shown_texts(s))
    if (t.find(want) != std::string::npos) return true;
  return false;
}

// The tallest bar of the legend is the tallest bucket of every trade in view; only the
// newest 512 trades are drawn as bars.
TEST(HeatOverlays, TheVolumeLegendCountsTradesBeyondTheNewest512) {
  HeatFeed f;
  f.layout.w = 100;
  f.layout.x_r = 99;
  f.ns_per_px = 25e6;  // 25 ms per pixel: 100 ms buckets
  f.right = 4'000'000'000;
  f.settings.volume = true;
  f.settings.volume_stacked = true;
  f.settings.dots = false;
  auto inst = instrument("X", 2);
  std::vector<HeatCluster> trades;
  trades.push_back({1'050'000'000, 1'050'000'000, 5, 5, 5'000, 1'000, 1'000, 0});  // the oldest: 10 units
  for (int i = 0; i < 512; ++i) {
    const int64_t t = 2'000'000'000 + int64_t(i) * 3'000'000;  // 2.0 s .. 3.53 s
    trades.push_back({t, t, 5, 5, 5'000, 1, 1, 0});
  }
  const HeatFrameInput in = both_trade_parts(trades);
  heat_overlays_update(f, in, inst, midnight(), 0);
  EXPECT_EQ(f.volume_legend, "Volume: sold (red) and bought (green), tallest bar 10");
  ASSERT_FALSE(f.volume_bars.empty());
  for (const auto& b : f.volume_bars) EXPECT_LT(b.bought_frac, 0.5f) << "the oldest trade's bucket has no bar";
}

TEST(HeatFeed, TheSceneCarriesTitleStatusAndReadout) {
  Rig r;
  r.frame(0);
  EXPECT_TRUE(has_text(r.scene, kHeatWaitingText));
  EXPECT_TRUE(has_text(r.scene, "btc-usdt   Resting orders"));
  r.columns(40);
  HeatFrameInput in = r.input(0);
  r.frame(0);
  in.hover = std::array<float, 2>{r.f.layout.x_r - 5, r.f.layout.m + r.f.layout.h / 2};
  heat_feed_update(r.f, in, r.inst, r.style, 0, 800, 400, r.scene);
  EXPECT_FALSE(has_text(r.scene, kHeatWaitingText));
  EXPECT_TRUE(has_text(r.scene, "Showing resting orders since 00:00:00"));
  ASSERT_FALSE(r.f.readout.empty());
  EXPECT_TRUE(has_text(r.scene, r.f.readout.substr(0, 12))) << r.f.readout;
  ASSERT_TRUE(r.scene.heat);
  EXPECT_EQ(r.scene.heat->plot[2], r.f.layout.w);
  EXPECT_FALSE(r.scene.quads.empty());
}

}  // namespace
}  // namespace qx::sdk

#include "engine/views/pipeline.hpp"
#include "sdk/panels/chart/heat_views.hpp"

namespace qx::sdk {
namespace {

TEST(HeatFeed, ReadsTheEnginesViewParts) {
  engine::ViewSlot heat, prints, other;
  auto& h = heat.content.emplace<engine::HeatSnapshot>();
  h.base_width_ns = 250'000'000;
  h.setting = 5;
  h.header.market_time_ns = 7'000;
  h.header.published_ns = 6'000;
  h.ring = std::make_shared<HeatRing>(64);
  auto& p = prints.content.emplace<engine::PrintsSnapshot>();
  engine::PrintRecord r;
  r.first_ns = 1;
  r.last_ns = 3;
  r.low = 10;
  r.high = 12;
  r.vwap_x1000 = 11'500;
  r.total = 9;
  r.buy = 4;
  r.sell = 5;
  p.prints.push_back(r);
  other.content.emplace<engine::ChartSnapshot>();
  const engine::ViewSlot* parts[] = {&heat, &prints, &other};
  HeatFrameInput in;
  std::vector<HeatCluster> t1, t2;
  heat_frame_from_views(in, parts, 2048, t1, t2);
  ASSERT_TRUE(in.geometry);
  EXPECT_EQ(in.geometry->ticks_per_row, 5);
  EXPECT_EQ(in.geometry->rows, 2048u);
  EXPECT_EQ(in.geometry->column_ns, 250'000'000);
  ASSERT_TRUE(in.clock);
  EXPECT_EQ(in.clock->exch, 7'000);
  EXPECT_EQ(in.clock->local, 6'000);
  EXPECT_EQ(in.clock->speed, 1000u);  // live
  EXPECT_EQ(in.ring, h.ring);
  ASSERT_TRUE(in.has_part1);
  ASSERT_EQ(in.trades1.size(), 1u);
  EXPECT_EQ(in.trades1[0].price_x1000, 11'500);
  EXPECT_EQ(in.trades1[0].sold, 5);
  EXPECT_FALSE(in.has_part2) << "part 2 is not a trade view";
  // A part 0 that is not a heat view still gives the clock.
  const engine::ViewSlot* only[] = {&prints};
  heat_frame_from_views(in, only, 1024, t1, t2);
  EXPECT_FALSE(in.geometry);
  EXPECT_TRUE(in.clock);
  EXPECT_FALSE(in.has_part1);
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

TEST(HeatOverlays, BestBidAndAskLineFitsTheDrawnCapacity) {
  for (float w : {300.0f, 824.0f, 959.0f, 1920.0f}) {
    BandRig r;
    r.f.layout.w = w;
    r.f.layout.x_r = w - 1;
    r.add(0, 100, 100, 101, 101);
    HeatFrameInput in;
    auto inst = instrument("X");
    heat_overlays_update(r.f, in, inst, midnight(), 0);
    EXPECT_LE(r.f.bbo_line.size(), 512u) << w;
    EXPECT_GE(r.f.bbo_line.size(), std::min<size_t>(size_t(w), 400)) << w;
    EXPECT_GE(r.f.bbo_line.back().x, w - 4) << "the line reaches the right end";
  }
}

}  // namespace
}  // namespace qx::sdk
