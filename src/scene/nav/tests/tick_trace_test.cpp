/*
 * Checks the tick trace by building it into a scene and reading the quads, lines and texts back
 * from their fixed slots. Fixture supplies a plain 1000 x 500 chart; a test pushes trades or
 * changes a setting, calls build, and looks at a slot by its offset in the block. Quads from 0 on
 * are the dots behind bars, those from 20000 on the zone's dots, and those from 24000 on single
 * shapes such as glow, candle and pills. Delay samples and the pending receive time are shared by
 * the whole process, so the test that uses them resets the samples.
 */
#include "scene/nav/tick_trace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "scene/nav/tests/alloc_counter.hpp"

namespace qx::scene {
namespace {

// Trade times, bar starts and bar lengths are all nanoseconds.
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMin = 60 * kSec;

// The numbers are chosen so that results can be worked out by hand: bars are 10 units wide with
// bar 99 last, and price_exp 0 with tick_units 1 makes a label print the raw price. The block
// exists only after the first build, so quad, line and text must not be called earlier.
struct Fixture {
  TickTraceState st;
  PanelScene scene;
  ChartStyle style{};
  core::Instrument inst;
  TickTraceFrame f;

  Fixture() {
    style.blue = 0xFFFF8000u;
    style.text = 0xFFEEEEEEu;
    style.shade_up = 0xFF00FF00u;
    style.shade_down = 0xFF0000FFu;
    style.panel = 0xFF202020u;
    style.text_dim = 0xFFAAAAAAu;
    style.gold = 0xFF00CCFFu;
    inst.price_exp = 0;
    inst.tick_units = 1;
    st.settings.on = true;
    f.style = &style;
    f.instrument = &inst;
    f.plot = Rect{0, 0, 1000, 500};
    f.price_scale = PriceScale{0, 500, 1100, 5, 0, 0};
    f.time_axis.spacing = 10;
    f.time_axis.width = 1000;
    f.time_axis.last = 99;
    f.time_axis.first = 0;
    f.time_bars = 1;
    f.bar_ns = kMin;
    scene_clear(scene, 1000, 500);
  }
  void build() { tick_trace_build(st, scene, f); }
  const Quad& quad(uint32_t off) const { return scene.quads[st.quad_base + off]; }
  const Line& line(uint32_t off) const { return scene.lines[st.line_base + off]; }
  std::string text(uint32_t off) const {
    const TextRun& r = scene.texts[st.text_base + off];
    return std::string(reinterpret_cast<const char*>(scene.text_bytes.data() + r.text_off), r.text_len);
  }
  // Hiding writes a default-made quad, so a bytewise match tells an empty slot from one that holds
  // a shape.
  bool hidden(const Quad& q) const { return quad_bits_eq(q, Quad{}); }
  static bool quad_bits_eq(const Quad& a, const Quad& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  bool line_hidden(const Line& l) const { return l.width == 0 && l.color == 0; }
  // Zone geometry written out from its definition for a 1000 x 500 plot, zone 34 %, u 1.
  static constexpr float zl = 1000 - 340.0f;
  // 102 lies between the limits 48 and 110 and below half the zone, so none of them changes it.
  static constexpr float h = 102.0f;  // 0.3 * 340
  // 1000 - 102 - 14 = 884, the x of the newest trade in the zone.
  static constexpr float xh = 1000 - h - 14;
};

// A new trade source restarts the ring and its numbering: the dots and segments
// the former source drew, behind the bars and in the zone, go, whether the new
// source has no trade yet or a few.
TEST(TickTrace, ARestartedRingLeavesNoDotOfTheFormerSource) {
  // With 0 new trades the zone is blanked as a whole; with 5 it stays on and must blank the slots
  // beyond its own ticks. The build takes a different path for each.
  for (uint32_t fresh : {0u, 5u}) {
    Fixture t;
    std::vector<TraceBar> bars;
    for (int64_t i = 90; i <= 99; ++i) bars.push_back(TraceBar{i, i * kMin});
    tick_trace_set_bars(t.st, bars);
    for (int i = 0; i < 50; ++i) tick_trace_push(t.st, 95 * kMin + i * kSec, 1050, 1);
    t.build();
    ASSERT_FALSE(t.hidden(t.quad(49))) << "the former source's newest dot behind its bar";
    ASSERT_FALSE(t.hidden(t.quad(20049)));
    ASSERT_FALSE(t.line_hidden(t.line(49)));

    // Numbering starts again at 0, so new trades take over slots 0, 1, 2 and so on, while the bars
    // stay set.
    tick_trace_clear(t.st);
    for (uint32_t i = 0; i < fresh; ++i) tick_trace_push(t.st, 96 * kMin + i * kSec, 1040, 1);
    t.build();
    for (uint32_t slot = fresh; slot < 50; ++slot) {
      EXPECT_TRUE(t.hidden(t.quad(slot))) << fresh << " in-bar " << slot;
      EXPECT_TRUE(t.hidden(t.quad(20000 + slot))) << fresh << " zone " << slot;
      EXPECT_TRUE(t.line_hidden(t.line(slot))) << fresh << " segment " << slot;
    }
    for (uint32_t slot = 0; slot < fresh; ++slot) {
      EXPECT_FALSE(t.hidden(t.quad(slot))) << slot;
      EXPECT_FALSE(t.hidden(t.quad(20000 + slot))) << slot;
    }
  }
}

TEST(TickTrace, ZoneSpacingLiveAlphaAndGlow) {
  Fixture t;
  t.st.settings.trace_ticks = 200;
  t.f.current = TraceCurrentBar{10 * kMin, 1000, 1010, 990, 1004};
  for (int i = 0; i < 5; ++i) tick_trace_push(t.st, 10 * kMin - 2 + i, 1000 + i, 1);  // the third is at the start
  t.build();
  // The spacing follows the setting of 200 and not the 5 trades present: (884 - 670) / 199, about
  // 1.075.
  const float g = (Fixture::xh - (Fixture::zl + 10)) / 199.0f;
  for (uint32_t k = 0; k < 5; ++k) {
    // k counts back from the newest trade, which has number 4 and sits at xh.
    const Quad& q = t.quad(20000 + (4 - k));
    EXPECT_NEAR(q.rect[0] + q.rect[2] / 2, Fixture::xh - k * g, 1e-3) << k;
  }
  EXPECT_TRUE(t.line_hidden(t.line(0)));       // the oldest has no segment
  EXPECT_EQ(t.quad(20001).color >> 24, 115u);  // 0.45 of 255, a nanosecond before the live bar
  EXPECT_EQ(t.line(1).color >> 24, 92u);       // 0.36
  EXPECT_EQ(t.quad(20002).color >> 24, 255u);  // exactly at the start
  EXPECT_EQ(t.line(2).color >> 24, 204u);      // 0.8
  EXPECT_FALSE(t.hidden(t.quad(24000)));
  EXPECT_EQ(t.text(0), "1004");
  // Glow 0 blanks the three rings but not the head dot in slot 24003.
  t.st.settings.glow = 0;
  t.build();
  for (uint32_t i = 24000; i < 24003; ++i) EXPECT_TRUE(t.hidden(t.quad(i)));
  EXPECT_FALSE(t.hidden(t.quad(24003)));
}

TEST(TickTrace, OldTicksLeaveTheZone) {
  Fixture t;
  t.st.settings.trace_ticks = 100;
  // Trades 4000 to 4009 reuse the zone slots of 0 to 9, which is why the hidden range below starts
  // at 10. The newest 100 are 3910 to 4009.
  for (int i = 0; i < 4010; ++i) tick_trace_push(t.st, i * kSec, 1000 + i % 7, 1);
  t.build();
  for (uint32_t seq = 10; seq < 3910; ++seq) {
    ASSERT_TRUE(t.hidden(t.quad(20000 + seq % 4000))) << seq;
    ASSERT_TRUE(t.line_hidden(t.line(seq % 4000))) << seq;
  }
  for (uint32_t seq = 3910; seq < 4010; ++seq) ASSERT_FALSE(t.hidden(t.quad(20000 + seq % 4000))) << seq;
}

TEST(TickTrace, LiveBarStartAndFormingCandle) {
  Fixture t;
  // These prices are far from those of the trades, so a candle that mixed in the chart's running
  // bar would fail below. The newest trade comes 150 s after this start, which is two whole bars
  // of 60 s, so the live bar starts at minute 12.
  t.f.current = TraceCurrentBar{10 * kMin, 900, 1200, 800, 950};
  tick_trace_push(t.st, 12 * kMin - 1, 1000, 1);  // before the live bar
  tick_trace_push(t.st, 12 * kMin, 1010, 1);      // live bar opens
  tick_trace_push(t.st, 12 * kMin + 20 * kSec, 1030, 1);
  tick_trace_push(t.st, 12 * kMin + 30 * kSec, 1020, 1);  // 2.5 bars after the running bar
  t.build();
  // The candle uses the zone's ticks only: open 1010, high 1030, low 1010, last 1020.
  const PriceScale& ps = t.f.price_scale;
  const Quad& wick = t.quad(24007);
  EXPECT_FLOAT_EQ(wick.rect[1], static_cast<float>(price_scale_y(ps, 1030)));
  EXPECT_FLOAT_EQ(wick.rect[3], static_cast<float>(price_scale_y(ps, 1010) - price_scale_y(ps, 1030)));
  // Last 1020 is above open 1010, hence the up colour, and the body's top edge lies at the last
  // price.
  const Quad& body = t.quad(24008);
  EXPECT_EQ(body.color, t.style.shade_up);
  EXPECT_FLOAT_EQ(body.rect[1], static_cast<float>(price_scale_y(ps, 1020)));
  EXPECT_EQ(t.quad(20000).color >> 24, 115u);
  EXPECT_FALSE(t.hidden(t.quad(24005)));  // high marker
}

TEST(TickTrace, InBarDotsAndTheirBars) {
  Fixture t;
  t.st.settings.live_zone = false;
  // Bar 92 is missing, so only the step from 90 to 91 counts for the nominal length.
  const TraceBar bars[] = {{90, 90 * kMin}, {91, 91 * kMin}, {93, 93 * kMin}};
  tick_trace_set_bars(t.st, bars);
  EXPECT_EQ(t.st.nominal_bar_ns, kMin);
  tick_trace_push(t.st, 90 * kMin - 1, 1000, 1);          // before the first bar
  tick_trace_push(t.st, 90 * kMin + 30 * kSec, 1000, 1);  // half way into bar 90
  tick_trace_push(t.st, 91 * kMin + 90 * kSec, 1000, 1);  // bar 91, next bar not 92: nominal, held at 0.999
  t.f.plot.x = 50;
  t.build();
  EXPECT_TRUE(t.hidden(t.quad(0)));
  // Bar 90 centre with the plot's left edge added: 50 + 1000 - (99 - 90 + 0.5) * 10 - 1.
  const Quad& q1 = t.quad(1);
  EXPECT_NEAR(q1.rect[0] + q1.rect[2] / 2, 50 + 1000 - (99 - 90.0 + 0.5) * 10 - 1, 1e-3);
  // 90 s into a 60 s bar is 1.5, held at 0.999, so the dot stays at the right edge of bar 91: 1050
  // - 80.01 - 1 = 968.99.
  const Quad& q2 = t.quad(2);
  EXPECT_NEAR(q2.rect[0] + q2.rect[2] / 2, 50 + 1000 - (99 - (91 - 0.5 + 0.999) + 0.5) * 10 - 1, 1e-3);
  EXPECT_EQ(q1.color >> 24, 89u);  // 0.35 of 255
  t.st.settings.in_bars = false;
  t.build();
  EXPECT_TRUE(t.hidden(t.quad(1)));
  // Zone off: every zone slot and the label are hidden.
  EXPECT_TRUE(t.hidden(t.quad(20002)));
  EXPECT_EQ(t.text(0), "");
}

TEST(TickTrace, LabelsHideAndNoAllocation) {
  Fixture t;
  t.f.price_scale = PriceScale{0, 500, 0, 0.1, 0, 0};
  tick_trace_push(t.st, kMin, -1234, 1);
  t.inst.price_exp = 2;
  t.build();
  EXPECT_EQ(t.text(0), "-12.34");
  // Zero must print without a sign.
  tick_trace_push(t.st, kMin + 1, 0, 1);
  t.inst.price_exp = 0;
  t.build();
  EXPECT_EQ(t.text(0), "0");
  // The same frame is built again with an emptied dirty list, which stays empty only if unchanged
  // slots are not rewritten.
  t.scene.quad_dirty.ranges.clear();
  t.build();
  EXPECT_TRUE(t.scene.quad_dirty.ranges.empty()) << "an unchanged frame marks nothing";

  // Moving frames with trades arriving allocate nothing once the block exists.
  t.f.current = TraceCurrentBar{kMin, 0, 5, -5, 0};
  t.st.settings.in_bars = true;
  const TraceBar bars[] = {{98, 0}, {99, kMin}};
  tick_trace_set_bars(t.st, bars);
  // Shows first that the counter sees a real allocation; otherwise equal counts below would say
  // nothing.
  const uint64_t probe = g_news.load();
  auto counted = std::make_unique<int>(1);
  ASSERT_GT(g_news.load(), probe) << "the allocation counter is not in use";
  const uint64_t before = g_news.load();
  for (int i = 0; i < 300; ++i) {
    tick_trace_push(t.st, kMin + 2 + i * 1'000'000, i % 9 - 4, 1);
    t.f.chart_now_ns = kMin + i * 1'000'000;
    t.build();
  }
  EXPECT_EQ(g_news.load(), before) << "frames allocated";

  // Below the minimum of 8 the whole trace is hidden, not squeezed.
  t.f.plot.w = 7;
  t.build();
  for (uint32_t i = 0; i < kTraceQuads; ++i) ASSERT_TRUE(t.hidden(t.quad(i))) << i;
  EXPECT_FALSE(t.st.drew);
}

TEST(TickTraceInfo, TimerDelayAndNote) {
  TextBuf b;
  tick_trace_timer_text(3723 * kSec + 400'000'000, b);
  EXPECT_EQ(textbuf_as_str(b), "1:02:03.4");

  Fixture t;
  // Samples left by another test would change the delay text.
  trade_latency_reset();
  t.f.current = TraceCurrentBar{0, 1, 1, 1, 1};
  // 75.5 s into a 60 s bar wraps to 15.5 s elapsed, which leaves 44.5 s.
  t.f.chart_now_ns = 75 * kSec + 500'000'000;
  tick_trace_push(t.st, 1, 1000, 1);
  t.build();
  EXPECT_EQ(t.text(1), "00:15.5");
  t.st.settings.timer = TimerMode::Remaining;
  t.build();
  EXPECT_EQ(t.text(1), "00:44.5");
  EXPECT_EQ(t.text(2), "trade -> screen ...");
  // 19 characters at 6.3 each plus 16 of margin.
  EXPECT_NEAR(t.quad(24011).rect[2], 135.7f, 1e-3);
  EXPECT_EQ(t.text(3), "");  // not a Schwab chart
  t.f.time_bars = 0;
  t.build();
  EXPECT_EQ(t.text(1), "");

  // Nearest rank among four samples: the median is the second, 10 ms, and the 99th percentile the
  // fourth, 1000 ms.
  for (int64_t ms : {5, 10, 20, 1000}) trade_latency_push(ms * 1'000'000);
  t.build();
  EXPECT_EQ(t.text(2), "trade -> screen 10.0 ms (p99 1000.0)");
  EXPECT_EQ(t.scene.texts[t.st.text_base + 2].color, t.style.text_dim);
  trade_latency_reset();
  trade_latency_push(16'000'000);
  t.build();
  EXPECT_EQ(t.scene.texts[t.st.text_base + 2].color, t.style.text_dim);
  trade_latency_reset();
  // One nanosecond over 16 ms is enough for the gold colour, while exactly 16 ms stayed dim.
  trade_latency_push(16'000'001);
  t.build();
  EXPECT_EQ(t.scene.texts[t.st.text_base + 2].color, t.style.gold);
  trade_latency_reset();

  t.inst.venue = static_cast<core::VenueCode>(30);
  t.build();
  EXPECT_EQ(t.text(3), "Schwab level-1 last updates (conflated, not every trade)");
  // The build hands this time to the process-wide slot and zeroes its own copy, so the same
  // receive time is not passed on twice.
  t.st.pending_recv_ns = 77;
  t.build();
  EXPECT_EQ(latency_take_pending_recv_ns(), 77);
  EXPECT_EQ(t.st.pending_recv_ns, 0);
}

}  // namespace
}  // namespace qx::scene
