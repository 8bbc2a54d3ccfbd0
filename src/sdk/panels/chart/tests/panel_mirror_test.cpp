// The bar mirror, the candle window over it and the session times of per-session
// profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "sdk/panels/chart/panel_layers.hpp"
#include "sdk/panels/chart/panel_mirror.hpp"

namespace qx::sdk {
namespace {

std::vector<bars::Bar> make_bars(int64_t lo, int64_t hi, bool estimated = false, int64_t tag = 0) {
  std::vector<bars::Bar> out;
  for (int64_t x = lo; x < hi; ++x) {
    bars::Bar b;
    b.index = static_cast<uint64_t>(x + kBarIdBias);
    b.open_time = x * 60'000'000'000;
    b.close = x * 10 + tag;
    b.flags = estimated ? kBarFlagEstimated : 0;
    out.push_back(b);
  }
  return out;
}

std::vector<std::pair<int64_t, int64_t>> spans(const BarMirror& m) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const BarRun& r : m.runs) out.emplace_back(r.start(), r.end());
  return out;
}

using Spans = std::vector<std::pair<int64_t, int64_t>>;
constexpr int64_t kB = sizeof(bars::Bar);

TEST(ChartMirrorTest, InsertCases) {
  const int64_t before = mirror_bytes_total();
  {
    BarMirror m;
    bar_mirror_insert(m, make_bars(0, 100));
    EXPECT_EQ(spans(m), (Spans{{0, 100}}));
    m.runs[0].bars.reserve(200);
    const void* storage = m.runs[0].bars.data();
    bar_mirror_insert(m, make_bars(90, 110, false, 5));  // in place: overwrite 90..99, append 100..109
    EXPECT_EQ(spans(m), (Spans{{0, 110}}));
    EXPECT_EQ(m.runs[0].bars.data(), storage);
    EXPECT_EQ(m.runs[0].bars[95].close, 955);
    EXPECT_EQ(m.bytes_held, 110 * kB);
    EXPECT_EQ(mirror_bytes_total() - before, 110 * kB);
    bar_mirror_insert(m, {});
    EXPECT_EQ(m.bytes_held, 110 * kB);
  }
  EXPECT_EQ(mirror_bytes_total(), before);  // a dropped mirror gives its bytes back

  BarMirror m;
  bar_mirror_insert(m, make_bars(0, 10));
  bar_mirror_insert(m, make_bars(20, 30));
  bar_mirror_insert(m, make_bars(10, 20));  // joins both
  EXPECT_EQ(spans(m), (Spans{{0, 30}}));
  EXPECT_EQ(m.bytes_held, 30 * kB);
  bar_mirror_insert(m, make_bars(40, 50));  // touches nothing
  EXPECT_EQ(spans(m), (Spans{{0, 30}, {40, 50}}));
  bar_mirror_insert(m, make_bars(-20, -5));  // negative positions go in front
  EXPECT_EQ(spans(m), (Spans{{-20, -5}, {0, 30}, {40, 50}}));
  EXPECT_EQ(m.bytes_shared.load(), m.bytes_held);

  BarMirror e;
  bar_mirror_insert(e, make_bars(0, 10));
  bar_mirror_insert(e, make_bars(5, 15, true));  // estimated bars replace 5..9 and stay apart
  EXPECT_EQ(spans(e), (Spans{{0, 5}, {5, 15}}));
  EXPECT_EQ(e.runs[1].estimated, 1);
  EXPECT_EQ(e.bytes_held, 15 * kB);
  bar_mirror_insert(e, make_bars(7, 9));  // real bars cut the estimated run in two
  EXPECT_EQ(spans(e), (Spans{{0, 5}, {5, 7}, {7, 9}, {9, 15}}));
  EXPECT_EQ(e.bytes_held, 15 * kB);
}

// Against a plain map of position to (flag, bar) over seeded random inserts:
// every position holds the newest bar written there, runs stay ordered and
// apart, and the byte counts follow the bars held.
TEST(ChartMirrorTest, MatchesMapModelOnRandomInserts) {
  std::mt19937_64 rng(11);
  BarMirror m;
  std::map<int64_t, int64_t> model;  // position -> close
  for (int step = 0; step < 3000; ++step) {
    const int64_t lo = static_cast<int64_t>(rng() % 600) - 300;
    const int64_t n = static_cast<int64_t>(rng() % 40) + 1;
    const bool est = rng() % 4 == 0;
    const auto bars = make_bars(lo, lo + n, est, step * 1000);
    bar_mirror_insert(m, bars);
    for (const auto& b : bars) model[static_cast<int64_t>(b.index) - kBarIdBias] = b.close;
    int64_t held = 0;
    for (size_t i = 0; i < m.runs.size(); ++i) {
      ASSERT_FALSE(m.runs[i].bars.empty());
      if (i > 0) ASSERT_LE(m.runs[i - 1].end(), m.runs[i].start());
      held += static_cast<int64_t>(m.runs[i].bars.size());
      for (size_t k = 0; k < m.runs[i].bars.size(); ++k)
        ASSERT_EQ(static_cast<int64_t>(m.runs[i].bars[k].index) - kBarIdBias,
                  m.runs[i].start() + static_cast<int64_t>(k));
    }
    ASSERT_EQ(held, static_cast<int64_t>(model.size()));
    ASSERT_EQ(m.bytes_held, held * kB);
  }
  for (const auto& [x, close] : model) {
    const auto [run, at] = bar_mirror_find(m, x);
    ASSERT_NE(run, nullptr) << x;
    ASSERT_EQ(run->bars[at].close, close) << x;
  }
  EXPECT_EQ(bar_mirror_find(m, 10'000).first, nullptr);
}

TEST(ChartMirrorTest, TrimTakesFarRunsFirst) {
  BarMirror m;
  bar_mirror_insert(m, make_bars(0, 2000));
  bar_mirror_insert(m, make_bars(10'000, 12'000));
  m.budget_bytes = 2500 * kB;
  bar_mirror_trim(m, 10'000, 12'000);  // the far run loses 630 bars a pass from its far end
  EXPECT_EQ(spans(m), (Spans{{1890, 2000}, {10'000, 12'000}}));
  EXPECT_EQ(m.bytes_held, 2110 * kB);
  m.budget_bytes = 0;
  bar_mirror_trim(m, 10'000, 12'000);  // the run within reach of the window stays
  EXPECT_EQ(spans(m), (Spans{{10'000, 12'000}}));
}

// Live bars after a history answer land in the newest run's own block: the
// first of them does not move the whole run (megabytes in one frame), and what
// the mirror counts is the bars it holds, not the room.
TEST(ChartMirrorTest, LiveBarsAfterHistoryStayInTheNewestRunsBlock) {
  BarMirror m;
  bar_mirror_insert(m, make_bars(128'552, 131'072));  // the view
  bar_mirror_insert(m, make_bars(0, 128'552));        // the history before it, merged
  bar_mirror_insert(m, make_bars(200'000, 200'010));  // a later run: the one above is no longer the newest
  bar_mirror_insert(m, make_bars(100, 200));          // rewritten in place
  ASSERT_EQ(spans(m), (Spans{{0, 131'072}, {200'000, 200'010}}));
  const BarRun& newest = m.runs.back();
  const bars::Bar* block = newest.bars.data();
  for (int64_t x = 200'010; x < 200'010 + 1000; ++x)
    bar_mirror_insert(m, make_bars(std::max<int64_t>(x - 20, 200'000), x + 1));
  EXPECT_EQ(m.runs.back().bars.data(), block);
  EXPECT_EQ(spans(m), (Spans{{0, 131'072}, {200'000, 201'010}}));
  EXPECT_EQ(m.bytes_held, (131'072 + 1010) * kB);

  // The run that ends the mirror after a merge has room for live bars.
  BarMirror live;
  bar_mirror_insert(live, make_bars(128'552, 131'072));
  bar_mirror_insert(live, make_bars(0, 128'552));
  const bars::Bar* merged = live.runs.back().bars.data();
  for (int64_t x = 131'072; x < 131'072 + 1000; ++x) bar_mirror_insert(live, make_bars(x - 2519, x + 1));
  EXPECT_EQ(live.runs.back().bars.data(), merged);
  EXPECT_EQ(spans(live), (Spans{{0, 132'072}}));
  EXPECT_EQ(live.runs.back().bars[132'071].close, 1'320'710);
}

TEST(ChartMirrorTest, ViewsTheEngineNeverPublishesAreRefused) {
  const auto bars = make_bars(10, 20);
  auto gap = bars;
  gap[5].index += 1;
  struct Case {
    std::span<const bars::Bar> bars;
    int64_t first, end;
    bool ok;
  } cases[] = {
      {bars, 0, 20, true},  {bars, 10, 20, true},  {{}, 5, 5, true},
      {gap, 0, 30, false},  {bars, 11, 20, false},  // starts before the series
      {bars, 0, 19, false},                         // reaches past its end
      {{}, 6, 5, false},                            // ends before it starts
  };
  for (const Case& c : cases) {
    const WindowView v{c.bars, kBarIdBias + c.first, kBarIdBias + c.end, 1, false, 0};
    EXPECT_EQ(window_view_consistent(v), c.ok) << c.first << " " << c.end << " " << c.bars.size();
  }
}

// Brick spans are kept by bar key across views: a later view replaces and
// adds spans, older bars than the oldest drawn go, and another series epoch or
// instrument starts afresh.
TEST(ChartMirrorTest, BrickSpansFollowTheViews) {
  struct Step {
    uint32_t instrument, epoch;
    std::vector<engine::BarExtra> extras;
    uint64_t oldest;
    std::vector<uint64_t> keys;  // held afterwards
    int64_t to_of_5;             // the span's end at key 5, 0 when none
  };
  const std::vector<Step> steps = {
      {7, 1, {{4, 100, 105}, {5, 105, 110}}, 0, {4, 5}, 110},
      {7, 1, {{5, 105, 111}, {6, 110, 115}}, 0, {4, 5, 6}, 111},
      {7, 1, {{3, 95, 100}}, 4, {4, 5, 6}, 111},
      {7, 1, {{6, 110, 115}, {8, 120, 125}}, 5, {5, 6, 8}, 111},
      {7, 2, {{9, 1, 2}}, 0, {9}, 0},
      {8, 2, {}, 0, {}, 0},
  };
  BrickMirror m;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& st = steps[i];
    brick_mirror_take(m, st.instrument, st.epoch, st.extras, st.oldest);
    std::vector<uint64_t> keys;
    int64_t to5 = 0;
    for (const scene::Brick& b : m.bricks) {
      keys.push_back(b.key);
      if (b.key == 5) to5 = b.to;
    }
    EXPECT_EQ(keys, st.keys) << "step " << i;
    EXPECT_EQ(to5, st.to_of_5) << "step " << i;
  }
}

TEST(ChartMirrorTest, StartCandidate) {
  EXPECT_EQ(window_start_candidate(0, 10'000, {}), 5632);            // hi - 4096 rounded down to 512
  EXPECT_EQ(window_start_candidate(6000, 10'000, {}), 6000);         // never before the first bar
  EXPECT_EQ(window_start_candidate(0, 10'000, {3000, 3100}), 2560);  // 256 bars left of what is seen
  EXPECT_EQ(window_start_candidate(0, 500'000, {0, 10}), 368'640);   // at most 131,072 bars
  EXPECT_EQ(window_start_candidate(-5000, -100, {}), -4608);
}

TEST(ChartMirrorTest, VisibleBars) {
  scene::TimeAxisView v;
  v.first = kBarIdBias;
  v.last = kBarIdBias + 999;
  v.spacing = 10;
  v.width = 401;
  v.offset = 0;
  EXPECT_EQ(visible_bars(v).first, 959);
  EXPECT_EQ(visible_bars(v).last, 999);
  v.offset = -2000;
  EXPECT_EQ(visible_bars(v).first, 0);
  EXPECT_EQ(visible_bars(v).last, 0);
  v.first = v.last + 1;
  EXPECT_TRUE(visible_bars(v).empty());
}

TEST(ChartMirrorTest, WindowAsksForWhatTheMirrorLacksAndFillsOnceItArrives) {
  BarMirror m;
  CandleWindowState w;
  scene::TimeAxisView axis;
  axis.first = 1;
  axis.last = 0;  // nothing shown yet
  const auto published = make_bars(9500, 10'000);
  WindowView view{published, kBarIdBias + 0, kBarIdBias + 10'000, 3, false, 77};
  candle_window_step(w, m, view, axis);
  EXPECT_EQ(w.window.start, 5632);
  EXPECT_TRUE(w.bars.empty());
  EXPECT_EQ(w.window.state, 1u);
  EXPECT_EQ(w.missing, (MissingRange{true, 77, kBarIdBias + 5632, kBarIdBias + 10'000, 3}));

  const auto reply = make_bars(5632, 9500);
  bar_mirror_insert(m, reply);
  candle_window_step(w, m, view, axis);
  EXPECT_EQ(w.window.state, 0u);
  ASSERT_EQ(w.bars.size(), 10'000u - 5632u);
  EXPECT_EQ(static_cast<int64_t>(w.bars.front().index), kBarIdBias + 5632);

  // The next frame keeps the copied bars and copies only what was published again.
  const auto newer = make_bars(9990, 10'001, false, 1);
  view.bars = newer;
  view.end_id = kBarIdBias + 10'001;
  candle_window_step(w, m, view, axis);
  EXPECT_TRUE(w.reused);
  EXPECT_EQ(w.kept, 9990u - 5632u);
  EXPECT_EQ(w.bars.back().close, 100'001);

  // Scrolling left past the mirror's oldest bar asks for the stretch before the kept start.
  axis.first = kBarIdBias + 5632;
  axis.last = kBarIdBias + 10'000;
  axis.spacing = 10;
  axis.width = 500;
  axis.offset = -4300;
  candle_window_step(w, m, view, axis);
  EXPECT_EQ(w.window.start, 5632);
  EXPECT_EQ(w.missing, (MissingRange{true, 77, kBarIdBias + 5120, kBarIdBias + 5632, 3}));

  // A new generation empties the mirror first.
  view.generation = 4;
  candle_window_step(w, m, view, axis);
  EXPECT_EQ(m.bytes_held, static_cast<int64_t>(newer.size()) * kB);
}

// A view seen before files nothing again and the window keeps every bar it copied.
TEST(ChartMirrorTest, AnUnchangedViewCopiesNothing) {
  BarMirror m;
  CandleWindowState w;
  const auto older = make_bars(0, 8000);
  const auto published = make_bars(8000, 10'000);
  scene::TimeAxisView axis;
  axis.first = 1;
  axis.last = 0;
  WindowView v{published, kBarIdBias, kBarIdBias + 10'000, 1, false, 9, true};
  candle_window_step(w, m, v, axis);
  bar_mirror_insert(m, older);  // the range reply
  candle_window_step(w, m, v, axis);
  ASSERT_EQ(w.window.state, 0u);
  const size_t n = w.bars.size();
  v.fresh = false;
  m.runs[0].bars[9'000].close = -1;  // were the view filed again, this bar would change back
  candle_window_step(w, m, v, axis);
  EXPECT_TRUE(w.reused);
  EXPECT_EQ(w.kept, n);
  EXPECT_EQ(m.runs[0].bars[9'000].close, -1);
}

TEST(ChartMirrorTest, TickCounterAndHistoryPrefix) {
  auto bars = make_bars(0, 3);
  bars.back().trades = 40;
  bars.back().forming = 1;
  EXPECT_EQ(tick_counter_for({1, 100, 0}, bars, true), (TickCounter{40, 100, 1}));
  bars.back().forming = 0;
  EXPECT_EQ(tick_counter_for({1, 100, 0}, bars, false), (TickCounter{0, 100, 0}));
  EXPECT_EQ(tick_counter_for({0, 60, 0}, bars, false), TickCounter{});
  bars.back().flags = kBarFlagNoCounter;
  EXPECT_EQ(tick_counter_for({1, 100, 0}, bars, false), TickCounter{});

  const auto history = make_bars(-5, 2);
  const auto live = make_bars(0, 3);
  std::vector<bars::Bar> merged;
  ASSERT_TRUE(history_prefix(history, live, merged));
  ASSERT_EQ(merged.size(), 8u);  // five older history bars, then the live bars
  for (size_t i = 0; i < merged.size(); ++i) EXPECT_EQ(merged[i].index, static_cast<uint64_t>(kBarIdBias) + i);
  EXPECT_EQ(merged[4].open_time, -60'000'000'000);
  EXPECT_EQ(merged[5].open_time, 0);
  EXPECT_FALSE(history_prefix(make_bars(5, 8), live, merged));  // all newer than the first live bar

  // The placeholder that ends an engine list is no bar: it never goes in front,
  // with live bars or without.
  auto ended = make_bars(-3, 0);
  ended.back().forming = kBarNotDrawn;
  ASSERT_TRUE(history_prefix(ended, live, merged));
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(merged[1].open_time, -120'000'000'000);
  EXPECT_EQ(merged[2].open_time, 0);
  ASSERT_TRUE(history_prefix(ended, {}, merged));
  EXPECT_EQ(merged.size(), 2u);
  EXPECT_FALSE(history_prefix(std::span<const bars::Bar>(ended).last(1), {}, merged));
}

// Session open and close against Python's zoneinfo on every daylight-saving
// switch day of 2023 to 2026 and the day after, in each built-in zone.
TEST(ChartMirrorTest, SessionTimesMatchZoneinfo) {
  const char* script = R"PY(
import datetime as dt
from zoneinfo import ZoneInfo
zones = {2: "America/New_York", 3: "America/Chicago", 4: "America/Los_Angeles", 5: "Europe/London",
         6: "Europe/Berlin", 7: "Asia/Tokyo", 8: "Australia/Sydney"}
def ns(t): return int(t.timestamp()) * 1000000000
for kind, name in zones.items():
    z = ZoneInfo(name)
    days = []
    d = dt.date(2023, 1, 2)
    while d <= dt.date(2026, 12, 31):
        a = dt.datetime.combine(d - dt.timedelta(days=1), dt.time(12), z).utcoffset()
        b = dt.datetime.combine(d, dt.time(12), z).utcoffset()
        if a != b: days += [d, d + dt.timedelta(days=1)]
        d += dt.timedelta(days=1)
    if not days: days = [dt.date(2024, 3, 10), dt.date(2024, 11, 3)]
    for day in days:
        for o, c in ((570, 960), (1080, 1020)):
            length = c - o if o < c else c + 1440 - o
            noon = ns(dt.datetime.combine(day, dt.time(12), z))
            out = [kind, o, c, noon]
            for back in (0, 1):
                close = dt.datetime.combine(day - dt.timedelta(days=back), dt.time(0)) + dt.timedelta(minutes=c)
                open_ = close - dt.timedelta(minutes=length)
                out += [ns(open_.replace(tzinfo=z)), ns(close.replace(tzinfo=z))]
            print(*out)
)PY";
  const std::string path = ::testing::TempDir() + "/session_zoneinfo.py";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(script, f);
  std::fclose(f);
  FILE* p = popen(("/usr/bin/python3 " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  std::istringstream in(text);
  int rows = 0;
  int kind, open, close;
  int64_t noon, o0, c0, o1, c1;
  while (in >> kind >> open >> close >> noon >> o0 >> c0 >> o1 >> c1) {
    core::SessionSpec spec;
    spec.tz = static_cast<core::ZoneKind>(kind);
    spec.open = static_cast<uint16_t>(open);
    spec.close = static_cast<uint16_t>(close);
    const auto got = session_profile_times(spec, noon, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::make_pair(o0, c0)) << kind << " " << open << " " << noon;
    EXPECT_EQ(got[1], std::make_pair(o1, c1)) << kind << " " << open << " " << noon;
    ++rows;
  }
  EXPECT_EQ(rows, 196);  // 6 zones x 8 switches x 2 days x 2 sessions, and Tokyo
}

}  // namespace
}  // namespace qx::sdk
