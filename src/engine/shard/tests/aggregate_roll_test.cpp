// Volume and TPO profiles attached to an instrument see the same trades and
// session rolls through the shard as when fed directly.
#include <gtest/gtest.h>

#include <map>

#include "engine/agg/series.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/history_merge.hpp"
#include "engine/shard/tests/fixture.hpp"
#include "engine/views/tpo.hpp"
#include "engine/views/volume.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;

constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr int64_t kDay0 = 1'700'006'400'000'000'000;  // a UTC midnight

uint64_t digest_of(const TradeAggregate& a) {
  book::StateDigest d;
  a.digest(d);
  return d.h;
}

TEST(AggregateRoll, ProfilesBuiltThroughTheShardMatchDirectlyBuiltOnesAcrossSessions) {
  const TpoNeed need{30, 2, 0, 3, 70, 0};
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  const core::SessionSpec session = inst.instrument.session;
  auto engine_volume = std::make_unique<VolumeAggregate>(session);
  engine_volume->keep(3);
  auto engine_tpo = std::make_unique<TpoAggregate>(session, need);
  VolumeAggregate* ev = engine_volume.get();
  TpoAggregate* et = engine_tpo.get();
  inst.aggregates.push_back(std::move(engine_volume));
  inst.aggregates.push_back(std::move(engine_tpo));

  VolumeAggregate direct_volume(session);
  direct_volume.keep(3);
  TpoAggregate direct_tpo(session, need);

  // Three sessions of trades, 47 s apart, starting late on the day before the first.
  std::map<int64_t, std::pair<int64_t, int64_t>> per_day;  // day -> buy, sell volume
  uint32_t seed = 11;
  int64_t day = INT64_MIN;
  for (int64_t t = kDay0 - 3'600'000'000'000; t < kDay0 + 2 * kDayNs + 5'000'000'000'000; t += 47'000'000'000) {
    seed = seed * 1'103'515'245u + 12'345u;
    const int64_t price = 1'000 + static_cast<int64_t>((seed >> 16) % 40) + (t - kDay0) / kDayNs * 25;
    const int64_t qty = 1 + (seed >> 8) % 9;
    const uint8_t side = 1 + (seed >> 24) % 2;
    shard_apply_event(s, test::event(1, K::Trade, side, t, price, qty, 0, 1), 0);

    const int64_t d = core::session_day_index(session, t);
    if (d != day) {
      day = d;
      const core::SessionBounds b = core::session_bounds_for_day(session, d);
      direct_volume.on_session_roll(d, b.start, b.end);
      direct_tpo.on_session_roll(d, b.start, b.end);
    }
    direct_volume.on_session_trade(t, price, qty, side);
    direct_tpo.on_session_trade(t, price, qty, side);
    (side == 1 ? per_day[d].first : per_day[d].second) += qty;
  }
  ASSERT_EQ(per_day.size(), 4u);
  EXPECT_EQ(inst.session_rolls, 3u);

  // The newest three sessions, each with the volume a plain tally gives.
  ASSERT_EQ(ev->held(), 3u);
  ASSERT_EQ(direct_volume.held(), 3u);
  auto day_it = per_day.rbegin();
  for (size_t i = 0; i < 3; ++i, ++day_it) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ev->session(i).totals.buy_volume, day_it->second.first);
    EXPECT_EQ(ev->session(i).totals.sell_volume, day_it->second.second);
    EXPECT_EQ(direct_volume.session(i).totals.buy_volume, day_it->second.first);
  }
  EXPECT_EQ(digest_of(*ev), digest_of(direct_volume));

  // The TPO profile rolled into the same sessions with the same periods.
  EXPECT_EQ(et->history().size(), direct_tpo.history().size());
  EXPECT_GE(et->history().size(), 2u);
  EXPECT_EQ(digest_of(*et), digest_of(direct_tpo));
  TpoSnapshot engine_snap, direct_snap;
  tpo_build(et, need, 1, engine_snap);
  tpo_build(&direct_tpo, need, 1, direct_snap);
  ASSERT_EQ(engine_snap.sessions.size(), direct_snap.sessions.size());
  EXPECT_EQ(engine_snap.period_count, direct_snap.period_count);

  // A reset from the feed empties both kinds.
  instrument_reset(inst);
  EXPECT_EQ(ev->held(), 0u);
  EXPECT_TRUE(et->history().empty());
}

// The 1970 session a feed-status event computes before the first trade is no
// session of the market: the multi-session volume and TPO profiles do not keep
// it (kept, it would show as an empty session and take the place of one that
// traded). A trading day that only moved the book is kept, as an empty session.
TEST(AggregateRoll, TheSessionBeforeAnyExchangeTimeIsNotKeptAndQuietDaysAre) {
  const TpoNeed need{30, 1, 0, 4, 70, 0};
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  auto volume = std::make_unique<VolumeAggregate>(inst.instrument.session);
  volume->keep(4);
  auto tpo = std::make_unique<TpoAggregate>(inst.instrument.session, need);
  VolumeAggregate* v = volume.get();
  TpoAggregate* t = tpo.get();
  inst.aggregates.push_back(std::move(volume));
  inst.aggregates.push_back(std::move(tpo));

  const int64_t d0 = kDay0 / kDayNs;
  shard_apply_event(s, test::event(1, K::FeedStatus, 0, 0, 0, 0, 4, 1), 0);  // computes the 1970 session
  EXPECT_EQ(inst.session_day, 0);
  shard_apply_event(s, test::event(1, K::Trade, 1, kDay0 + 1'000, 100, 2, 1, 1), 0);
  shard_apply_event(s, test::event(1, K::BookLevel, 0, kDay0 + kDayNs + 1'000, 99, 5, 0, 1), 0);  // no trade
  shard_apply_event(s, test::event(1, K::Trade, 1, kDay0 + 2 * kDayNs + 1'000, 101, 3, 2, 1), 0);
  EXPECT_EQ(inst.session_rolls, 3u);

  // The 1970 session is no session; the quiet day between is an empty one.
  ASSERT_EQ(v->held(), 3u);
  EXPECT_EQ(v->day(0), d0 + 2);
  EXPECT_EQ(v->day(1), d0 + 1);
  EXPECT_TRUE(v->session(1).totals.empty());
  EXPECT_EQ(v->day(2), d0);
  EXPECT_EQ(v->session(2).totals.buy_volume, 2);
  ASSERT_EQ(t->history().size(), 2u);
  EXPECT_EQ(t->history()[0].session_day, d0 + 1);
  EXPECT_TRUE(t->history()[0].letters.empty());
  EXPECT_EQ(t->history()[1].session_day, d0);
  EXPECT_EQ(t->current().session_day, d0 + 2);
}

// The 1970 session a feed status computes before any exchange time is no
// session of the market: the order flow does not archive it either, so the
// archived sessions that load later are older than what is held and are kept.
TEST(AggregateRoll, ArchivedSessionsLoadAfterAFeedStatusCameBeforeTheFirstTrade) {
  ShardState s = test::make_shard(1, 1);
  s.history_rx = std::make_shared<HistoryInbox>();
  InstrumentState& inst = s.instruments[0];
  flow::flow_keep_sessions(inst.flow, 4);
  const int64_t d0 = kDay0 / kDayNs;
  shard_apply_event(s, test::event(1, K::FeedStatus, 0, 0, 0, 0, 4, 1), 0);  // computes the 1970 session
  shard_apply_event(s, test::event(1, K::Trade, 1, kDay0 + 1'000, 100, 2, 1, 1), 0);
  EXPECT_EQ(inst.session_day, d0);
  EXPECT_TRUE(inst.flow.archive.empty());
  // A multi-session profile opened now holds today alone.
  auto volume = std::make_unique<VolumeAggregate>(inst.instrument.session);
  volume->keep(4);
  volume->fill(inst.flow);
  VolumeAggregate* v = volume.get();
  inst.aggregates.push_back(std::move(volume));
  EXPECT_EQ(v->held(), 1u);

  HistorySessions r;
  for (int64_t k = 3; k >= 1; --k) {
    flow::LevelFlow b;
    b.session = static_cast<uint64_t>(d0 - k);
    r.blocks.push_back(std::move(b));
  }
  s.history_rx->send({1, std::move(r)});
  shard_merge_history(s);
  ASSERT_EQ(inst.flow.archive.size(), 3u);
  EXPECT_EQ(static_cast<int64_t>(inst.flow.archive.front().session), d0 - 1);
  EXPECT_EQ(static_cast<int64_t>(inst.flow.archive.back().session), d0 - 3);
  ASSERT_EQ(v->held(), 4u);
  EXPECT_EQ(v->day(0), d0);
  EXPECT_EQ(v->day(3), d0 - 3);

  // A quiet trading day is a session: it goes to the archive empty.
  shard_apply_event(s, test::event(1, K::BookLevel, 0, kDay0 + kDayNs + 1'000, 99, 5, 0, 1), 0);
  ASSERT_EQ(inst.flow.archive.size(), 4u);
  EXPECT_EQ(static_cast<int64_t>(inst.flow.archive.front().session), d0);
}

// A TPO profile has room for a session's rows around the book price and for its
// periods before the session's trades come: from the first book snapshot, and
// for the new profile a roll puts in place.
TEST(AggregateRoll, TpoProfilesAreReadiedAroundTheBookBeforeTheirTrades) {
  const TpoNeed need{30, 1, 0, 3, 70, 0};  // 30-minute periods: 49 in a 24-hour session
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  auto tpo = std::make_unique<TpoAggregate>(inst.instrument.session, need);
  TpoAggregate* t = tpo.get();
  inst.aggregates.push_back(std::move(tpo));
  auto readied = [&](const char* when) {
    SCOPED_TRACE(when);
    const bars::TpoProfile& p = t->current();
    EXPECT_TRUE(p.letters.empty());
    EXPECT_GE(p.letters.capacity(), 16'384u);
    EXPECT_GE(p.va_records.capacity(), 49u);
    EXPECT_GT(p.rows.page_count, 0u);
  };

  const int64_t flags = core::kFlagSnapshot;
  shard_apply_event(s, test::event(1, K::BookLevel, 0, kDay0 + 1'000, 5'000, 5, 0, flags), 0);
  shard_apply_event(s, test::event(1, K::BookLevel, 1, kDay0 + 1'000, 5'004, 5, 0, flags), 0);
  shard_apply_event(s, test::event(1, K::SnapshotEnd, 0, kDay0 + 1'000, 0, 0, 0, flags | core::kFlagEndOfBatch), 0);
  readied("first snapshot");

  shard_apply_event(s, test::event(1, K::Trade, 1, kDay0 + 2'000, 5'004, 2, 1, 1), 0);
  shard_apply_event(s, test::event(1, K::BookLevel, 0, kDay0 + kDayNs + 1'000, 5'001, 7, 0, 1), 0);
  ASSERT_EQ(t->history().size(), 1u);
  EXPECT_EQ(t->current().session_day, kDay0 / kDayNs + 1);
  readied("roll");
}

// A profile built when a view opens in the middle of a period records the value areas of
// the periods that have ended; the open period gets its record when it ends, from all of
// its trades, as it would had the profile been there from the start.
TEST(AggregateRoll, AProfileBuiltMidPeriodRecordsTheOpenPeriodFromAllItsTrades) {
  constexpr int64_t kMinNs = 60'000'000'000;
  const TpoNeed need{30, 1, 0, 3, 70, 0};
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  const core::SessionSpec& session = inst.instrument.session;
  const int64_t start = core::session_bounds_for_day(session, core::session_day_index(session, kDay0 + kMinNs)).start;
  auto trade = [&](int64_t minute, int64_t price) {
    shard_apply_event(s, test::event(1, K::Trade, 1, start + minute * kMinNs, price, 1, 0, 1), 0);
  };
  trade(5, 1'000);   // period 0
  trade(31, 1'010);  // period 1, before the view opens
  auto tpo = std::make_unique<TpoAggregate>(session, need);
  TpoAggregate* t = tpo.get();
  tpo_fill_new(*t, inst);
  inst.aggregates.push_back(std::move(tpo));
  ASSERT_EQ(t->current().va_records.size(), 1u) << "only the ended period has its value area";
  trade(40, 1'030);
  trade(45, 1'031);
  trade(50, 1'032);
  trade(61, 1'000);  // period 2 begins
  const bars::TpoProfile& p = t->current();
  ASSERT_EQ(p.va_records.size(), 2u);
  EXPECT_EQ(p.va_records[1].period, 1u);
  EXPECT_EQ(p.va_records[1].va_high, 1'032) << "the trades after the opening count in period 1";
}

// A reset from the feed throws away a since-a-time profile's recorded trades
// and lets the TPO profile ask for its earlier sessions again.
TEST(AggregateRoll, ResetEmptiesSinceATimeProfilesAndReopensTpoHistory) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  auto anchored = std::make_unique<AnchoredProfile>();
  bars::profile_add_trade(anchored->history, 1'000, 5, 1, kDay0);
  anchored->has_history = 1;
  anchored->reached = 1;
  anchored->generation = 3;
  AnchoredProfile* a = anchored.get();
  inst.anchored_profiles.push_back(std::move(anchored));
  auto tpo = std::make_unique<TpoAggregate>(inst.instrument.session, TpoNeed{30, 2, 0, 3, 70, 0});
  TpoAggregate* t = tpo.get();
  t->set_loading(true);
  t->set_history_exhausted(true);
  inst.aggregates.push_back(std::move(tpo));
  auto volume = std::make_unique<VolumeAggregate>(inst.instrument.session);
  VolumeAggregate* v = volume.get();
  v->set_loading(true);
  v->set_complete(true);
  inst.aggregates.push_back(std::move(volume));

  instrument_reset(inst);
  EXPECT_TRUE(a->history.totals.empty());
  EXPECT_EQ(a->has_history, 0);
  EXPECT_EQ(a->reached, 0);
  EXPECT_EQ(a->generation, 4u) << "views that cached the old profile build it again";
  EXPECT_FALSE(t->loading());
  EXPECT_FALSE(t->history_exhausted());
  EXPECT_FALSE(v->loading());
  EXPECT_FALSE(v->complete());
}

// A reset from the feed gives every bar series the next generation, so a
// chart that kept the old bars copies the new ones whole.
TEST(AggregateRoll, ResetSeriesTakesTheNextGeneration) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  inst.bar_series.push_back(*series_slot_new(BarSpec{0, 60, 0}, bars::utc_day_calendar(), 64, 1'024));
  inst.bar_series.back().series.generation = 4;
  instrument_reset(inst);
  EXPECT_EQ(inst.bar_series.back().series.generation, 5u);
  instrument_reset(inst);
  EXPECT_EQ(inst.bar_series.back().series.generation, 6u);
}

// A reset in the middle of a series' build from the tapes keeps the series
// shown as loading while the build starts over, and drops the stretches the
// loader answered for the bars that went.
TEST(AggregateRoll, ResetDuringABuildKeepsTheSeriesLoading) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  const size_t k = *instrument_add_series(inst, BarSpec{0, 60, 0}, 1);
  ASSERT_EQ(inst.bar_series[k].busy, 1);
  inst.bar_series[k].pending_gaps.push_back({kDay0, 3, std::vector<TapeVisitTrade>(3)});
  // Half way through the current tape of the day the build started for.
  inst.series_use[k].built_day = static_cast<int64_t>(inst.flow.level.session);
  inst.series_use[k].tape = 1;
  inst.series_use[k].row = 5'000;
  instrument_reset(inst);
  EXPECT_EQ(inst.series_use[k].tape, 0) << "the build replays the tapes from their start";
  EXPECT_EQ(inst.series_use[k].row, 0u);
  EXPECT_NE(inst.series_use[k].built_day, static_cast<int64_t>(inst.flow.level.session));
  EXPECT_EQ(inst.bar_series[k].busy, 1) << "views wait for the build";
  EXPECT_EQ(inst.series_use[k].catch_up, 1);
  EXPECT_TRUE(inst.bar_series[k].pending_gaps.empty());
}

// Trades that come after a reset reach a series whose build from the tapes was
// under way when the feed asked for a fresh start.
TEST(AggregateRoll, ABuildCutByAResetTakesTheTradesAfterIt) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  for (int64_t k = 0; k < 20; ++k)
    shard_apply_event(s, test::event(1, K::Trade, 1, kDay0 + k * 1'000'000'000, 1'000 + k, 1, k + 1, 1), 0);
  const size_t slot = *instrument_add_series(inst, BarSpec{0, 60, 0}, 1);
  // The build stood past the rows the tape will hold after the reset.
  inst.series_use[slot].built_day = static_cast<int64_t>(inst.flow.level.session);
  inst.series_use[slot].tape = 1;
  inst.series_use[slot].row = 5'000;
  shard_apply_event(s, test::event(1, K::FeedStatus, 0, 0, 0, 0, 11, 1), 0);
  for (int64_t k = 0; k < 3; ++k)
    shard_apply_event(s, test::event(1, K::Trade, 1, kDay0 + 600'000'000'000 + k, 2'000, 1, 100 + k, 1), 0);
  shard_catch_up_series(s, [] { return int64_t{0}; });
  ASSERT_EQ(inst.series_use[slot].catch_up, 0);
  ASSERT_EQ(inst.bar_series[slot].series.bars.size(), 1u);
  EXPECT_EQ(inst.bar_series[slot].series.bars[0].close, 2'000);
  EXPECT_EQ(inst.bar_series[slot].busy, 0);
}

}  // namespace
}  // namespace qx::engine
