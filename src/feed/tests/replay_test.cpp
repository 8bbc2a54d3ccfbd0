#include "feed/replay/replay.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "feed/router.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "feed/tests/feed_drain.hpp"
#include "store/format.hpp"
#include "store/hist.hpp"
#include "store/seal.hpp"
#include "store/writer.hpp"

namespace qx::feed {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

constexpr int64_t kDay = 86'400'000'000'000;
// 2026-01-05 23:50 UTC: the recording crosses midnight into a second day.
constexpr int64_t kStart = 1767571200000000000 + kDay - 600'000'000'000;

struct TempRoot {
  std::filesystem::path path;
  TempRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qx-replay-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

uint32_t day_number(int64_t t) {
  return store::days_to_day_number(t / kDay);
}

// A practice market of two instruments recorded through the store and sealed,
// one day folder per instrument and UTC day.
struct Recording {
  TempRoot root;
  std::vector<std::string> symbols{"BTC-USD", "ETH-USD"};
  std::vector<MarketEvent> events;  // as the feed produced them
  int64_t last_ns = 0;

  Recording() {
    std::vector<std::string_view> names(symbols.begin(), symbols.end());
    SyntheticConfig c = synthetic_practice_config(names);
    c.depth = 10;
    c.virtual_clock = true;
    c.virtual_start_ns = kStart;
    c.steps_per_second = 10;
    c.max_steps = 12'000;  // 20 minutes
    SyntheticFeed feed(c);
    events = test::run_and_drain(feed, {1, 2}).events;
    std::map<std::pair<uint32_t, uint32_t>, store::DayWriterPtr> writers;
    for (const MarketEvent& e : events) {
      const uint32_t day = day_number(e.ts_recv);
      auto& w = writers[{e.slot(), day}];
      if (!w) {
        const auto& spec = c.instruments[e.slot() - 1];
        auto made = store::day_writer_create(store::store_day_folder(root.path, 1, symbols[e.slot() - 1], day),
                                             spec.instrument, store::BookMode::L2);
        EXPECT_TRUE(made);
        w = std::move(*made);
      }
      EXPECT_TRUE(store::day_writer_append(*w, e));
      last_ns = std::max(last_ns, e.ts_recv);
    }
    for (auto& [k, w] : writers) EXPECT_TRUE(store::seal_day(std::move(w)));
  }

  ReplayOptions options(int64_t from, int64_t to) const {
    ReplayOptions o;
    o.root = root.path.string();
    o.from_ns = from;
    o.to_ns = to;
    for (size_t k = 0; k < symbols.size(); ++k)
      o.instruments.push_back(ReplayInstrumentRef{symbols[k], static_cast<uint32_t>(k + 1), core::VenueCode::Synth});
    return o;
  }

  // The recorded stream as a replay must give it: ordered by receive time,
  // the instrument listed first ahead at equal times, each instrument's own
  // order kept.
  std::vector<MarketEvent> merged(int64_t to) const {
    std::vector<MarketEvent> out;
    for (const MarketEvent& e : events)
      if (e.ts_recv < to) out.push_back(e);
    std::stable_sort(out.begin(), out.end(), [](const MarketEvent& a, const MarketEvent& b) {
      return a.ts_recv != b.ts_recv ? a.ts_recv < b.ts_recv : a.slot() < b.slot();
    });
    return out;
  }
};

Recording& recording() {
  static Recording r;
  return r;
}

bool is_position_reset(const MarketEvent& e) {
  return e.kind() == MarketEventKind::FeedStatus && e.id == 11;
}

// Runs the replay until `want` recorded events came out after the last reset,
// then stops it.
test::Drained replay_until(ReplayFeed& feed, size_t want) {
  StopFlag stop{0};
  size_t seen = 0;
  return test::run_and_drain(feed, {1, 2}, stop, [&](const MarketEvent& e) {
    if (is_position_reset(e)) {
      seen = 0;
      return;
    }
    if (++seen == want) stop.store(1);
  });
}

void expect_same_stream(const std::vector<MarketEvent>& got, const std::vector<MarketEvent>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].flags() & 4, 4) << "event " << k;
    MarketEvent g = got[k];
    g.set_flags(g.flags() & ~4);
    ASSERT_EQ(std::memcmp(&g, &want[k], sizeof g), 0) << "event " << k << " kind " << int(want[k].kind_byte());
  }
}

std::vector<MarketEvent> after_last_reset(const std::vector<MarketEvent>& all, size_t* resets = nullptr) {
  size_t from = 0, n = 0;
  for (size_t k = 0; k < all.size(); ++k)
    if (is_position_reset(all[k])) {
      from = k + 1;
      ++n;
    }
  if (resets) *resets = n;
  return std::vector<MarketEvent>(all.begin() + static_cast<ptrdiff_t>(from), all.end());
}

// Drops the replay's own closing statuses (code 8, one per slot) from the end.
std::vector<MarketEvent> without_replay_stop(std::vector<MarketEvent> v, size_t slots) {
  for (size_t k = 0; k < slots; ++k) {
    EXPECT_FALSE(v.empty());
    EXPECT_EQ(v.back().id, 8u);
    EXPECT_EQ(v.back().flags() & ~1, 4);
    v.pop_back();
  }
  return v;
}

TEST(ReplayFeed, OptionsAreChecked) {
  struct Case {
    double speed;
    const char* text;
  };
  const Case cases[] = {{0.0, "replay: bad speed factor 0"},
                        {-1.5, "replay: bad speed factor -1.5"},
                        {INFINITY, "replay: bad speed factor inf"},
                        {NAN, "replay: bad speed factor nan"},
                        {-1e-7, "replay: bad speed factor -0.0000001"},
                        {-1e20, "replay: bad speed factor -100000000000000000000"}};
  const Recording& rec = recording();
  for (const Case& c : cases) {
    ReplayOptions o = rec.options(kStart, kStart + 1);
    o.speed = c.speed;
    auto f = replay_new(o);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text, c.text);
  }
  EXPECT_EQ(replay_new(rec.options(kStart, kStart)).error().text, "replay: from must be before to");
  ReplayOptions none = rec.options(kStart, kStart + 1);
  none.instruments.clear();
  EXPECT_EQ(replay_new(none).error().text, "replay: no instruments");

  ReplayOptions missing = rec.options(kStart, kStart + 1);
  missing.instruments[1].symbol = "NOPE";
  auto f = replay_new(missing);
  ASSERT_TRUE(f);
  auto d = test::run_and_drain(**f, {1, 2});
  ASSERT_FALSE(d.result);
  EXPECT_EQ(format_feed_error(d.result.error()),
            "feed configuration error: replay: no recording of synth/NOPE in the requested range");
  ASSERT_FALSE(d.events.empty());
  EXPECT_EQ(d.events.back().id, 10u);
  EXPECT_EQ(d.events.back().aux, 1);
  EXPECT_EQ(d.words[kWordFeedState], static_cast<uint64_t>(FeedState::Failed));
}

// A recorded stretch of two instruments over two days comes back event for
// event, in the order recorded, with the replayed mark; the end of the range
// is exclusive.
TEST(ReplayFeed, ReplaysTheRecordingEventForEvent) {
  const Recording& rec = recording();
  // The range ends exactly on a recorded step: that step is not delivered.
  const int64_t cut = rec.merged(INT64_MAX)[rec.events.size() * 3 / 4].ts_recv;
  for (int64_t to : {rec.last_ns + 1, cut}) {
    auto f = replay_new(rec.options(kStart, to));
    ASSERT_TRUE(f);
    auto prepared = (*f)->prepare();
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->size(), 2u);
    EXPECT_EQ((*prepared)[1].instrument.id, 2u);
    EXPECT_EQ((*prepared)[1].book_mode, BookMode::Levels);
    const auto want = rec.merged(to);
    auto d = replay_until(**f, want.size());
    ASSERT_TRUE(d.result);
    size_t resets = 0;
    const auto got = without_replay_stop(after_last_reset(d.events, &resets), 2);
    EXPECT_EQ(resets, 2u);
    expect_same_stream(got, want);
    EXPECT_EQ(d.words[kWordFeedState], static_cast<uint64_t>(FeedState::Stopped));
    EXPECT_EQ(d.events.back().ts_recv, want.back().ts_recv);
  }
}

// A start on the second day, where nothing was snapshotted, goes back to the
// last snapshot of the first day; a seek while playing starts over the same way.
TEST(ReplayFeed, StartsAndSeeksFromTheLastSnapshot) {
  const Recording& rec = recording();
  const int64_t second_day = (kStart / kDay + 1) * kDay;
  auto f = replay_new(rec.options(second_day + 60'000'000'000, rec.last_ns + 1));
  ASSERT_TRUE(f);
  std::shared_ptr<ReplayControl> ctl = (*f)->replay_control();
  auto want = rec.merged(INT64_MAX);
  // The snapshot starts at each instrument's clear-book event.
  want.erase(std::remove_if(want.begin(), want.end(),
                            [](const MarketEvent& e) {
                              return e.ts_recv == kStart && e.id == 1 && e.seq == 0 &&
                                     e.kind() == MarketEventKind::FeedStatus;
                            }),
             want.end());
  StopFlag stop{0};
  size_t seen = 0, resets = 0;
  auto d = test::run_and_drain(**f, {1, 2}, stop, [&](const MarketEvent& e) {
    if (is_position_reset(e)) {
      seen = 0;
      ++resets;
      return;
    }
    ++seen;
    if (resets == 2 && seen == 500) replay_seek(*ctl, second_day + 120'000'000'000);
    if (resets == 4 && seen == want.size()) stop.store(1);
  });
  ASSERT_TRUE(d.result);
  const auto got = without_replay_stop(after_last_reset(d.events), 2);
  expect_same_stream(got, want);
}

// Pacing through an injected clock: at speed 2 each batch goes out when half
// its recorded distance from the anchor has passed; a speed change re-anchors
// without a jump and a pause does not count.
struct FakeClock {
  std::shared_ptr<ReplayControl> ctl;
  int64_t now = 5'000'000'000'000;
  int64_t last_position = INT64_MIN;
  std::vector<std::pair<int64_t, int64_t>> delivered;  // (receive time, clock)
  int64_t speed_change_at = 0;
  int64_t pause_at = 0;
  int waits_paused = 0;
  bool changed = false, paused = false;

  static int64_t read(void* p) {
    auto* c = static_cast<FakeClock*>(p);
    c->now += 100;
    const int64_t pos = c->ctl->position_ns.load();
    if (pos != c->last_position) {
      c->last_position = pos;
      c->delivered.emplace_back(pos, c->now);
      if (!c->changed && pos >= c->speed_change_at) {
        c->changed = true;
        replay_set_speed(*c->ctl, true, 4.0);
      }
      if (!c->paused && pos >= c->pause_at) {
        c->paused = true;
        replay_pause(*c->ctl);
      }
    }
    return c->now;
  }
  static void wait(void* p, spsc::WakeSignal&, int64_t ns) {
    auto* c = static_cast<FakeClock*>(p);
    c->now += ns;
    if (c->ctl->paused.load() && ++c->waits_paused == 50) replay_resume(*c->ctl);
  }
};

TEST(ReplayFeed, PacesBySpeedOnAnInjectedClock) {
  const Recording& rec = recording();
  ReplayOptions o = rec.options(kStart, kStart + 300'000'000'000);  // five minutes
  o.speed = 2.0;
  auto f = replay_new(o);
  ASSERT_TRUE(f);
  FakeClock clock;
  clock.ctl = (*f)->replay_control();
  clock.speed_change_at = kStart + 100'000'000'000;
  clock.pause_at = kStart + 200'000'000'000;
  (*f)->set_clock_hooks(ReplayClockHooks{&FakeClock::read, &FakeClock::wait, &clock});
  auto d = replay_until(**f, rec.merged(o.to_ns).size());
  ASSERT_TRUE(d.result);
  ASSERT_GT(clock.delivered.size(), 1000u);
  // Clock time per recorded second in each stretch: 0.5 s, then 0.25 s; the
  // pause adds its own length once and nothing else.
  auto at = [&](int64_t t) {
    for (auto& [pos, now] : clock.delivered)
      if (pos >= t) return std::pair{pos, now};
    return clock.delivered.back();
  };
  const auto a = at(kStart + 10'000'000'000), b = at(kStart + 90'000'000'000);
  EXPECT_NEAR(double(b.second - a.second) / double(b.first - a.first), 0.5, 0.001);
  const auto c = at(kStart + 110'000'000'000), e = at(kStart + 190'000'000'000);
  EXPECT_NEAR(double(e.second - c.second) / double(e.first - c.first), 0.25, 0.001);
  const auto g = at(kStart + 210'000'000'000), h = at(kStart + 290'000'000'000);
  EXPECT_NEAR(double(h.second - g.second) / double(h.first - g.first), 0.25, 0.001);
  // Across the pause: the stretch costs its paced time plus the paused waits.
  const auto p0 = at(kStart + 195'000'000'000), p1 = at(kStart + 205'000'000'000);
  const double paced = double(p1.first - p0.first) / 4.0;
  EXPECT_GE(double(p1.second - p0.second), paced + 49 * 20e6);
  EXPECT_LE(double(p1.second - p0.second), paced + 52 * 20e6);
  // No batch goes out before its due time.
  for (size_t k = 1; k < clock.delivered.size(); ++k)
    ASSERT_GE(clock.delivered[k].second, clock.delivered[k - 1].second);
}

}  // namespace
}  // namespace qx::feed
