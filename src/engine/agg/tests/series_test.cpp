// Bar-series slots: bar-type matching, change marks and history requests.
#include "engine/agg/series.hpp"

#include <gtest/gtest.h>

namespace qx::engine {
namespace {

// Exercises a bar-series slot from matching its bar type to asking a loader for older data. The
// first tests work on slots directly: spec comparison, session opening times and the change marks
// that watchers take. The rest share a fixture in which a recording sink stands in for the loader,
// so each pass over the slot can be checked by the requests it left there. A backfill stays
// outstanding until its pending flag is cleared, which the tests do by hand to play the part of an
// answer.
constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kMin = 60'000'000'000;

// Keeps the requests it accepts, in order. With accept off it refuses before storing, as a loader
// that has gone would.
struct Sink : HistorySink {
  std::vector<HistoryRequest> got;
  bool accept = true;
  bool send_history(HistoryRequest&& r) override {
    if (!accept) return false;
    got.push_back(r);
    return true;
  }
};

BarSpec spec(uint32_t kind, uint32_t a, int64_t b) {
  BarSpec s;
  s.kind = kind;
  s.param = a;
  s.param2 = b;
  return s;
}

TEST(SeriesSlots, SpecsMatchOnTheParameterTheirKindUses) {
  EXPECT_FALSE(bar_spec_equal(spec(7, 3, 2), spec(7, 3, 4)));
  // Kind 7 compares both parameters, but just the low 32 bits of the second: 2 + (5 << 32) still
  // counts as 2. Kind 0 ignores the second parameter, and kinds 2 and 9 go by the second.
  EXPECT_TRUE(bar_spec_equal(spec(7, 3, 2), spec(7, 3, 2 + (int64_t{5} << 32))));
  EXPECT_TRUE(bar_spec_equal(spec(0, 60, 1), spec(0, 60, 2)));
  EXPECT_FALSE(bar_spec_equal(spec(0, 60, 1), spec(8, 60, 1)));
  EXPECT_TRUE(bar_spec_equal(spec(2, 1, 500), spec(2, 9, 500)));
  EXPECT_FALSE(bar_spec_equal(spec(9, 0, 500), spec(9, 0, 501)));
  EXPECT_EQ(bar_spec_text(spec(7, 10, 3)), "pnf:10:3");

  std::vector<SeriesSlot> slots(3);
  slots[0].spec = spec(0, 60, 0);
  slots[0].state = kSeriesSlotFree;
  slots[1].spec = spec(0, 60, 7);
  slots[2].spec = spec(1, 60, 0);
  // Slot 0 has the same spec but is free, so the search passes it and takes slot 1, whose
  // differing second parameter does not matter for kind 0. A miss returns the slot count, here 3,
  // as the index.
  EXPECT_EQ(series_find_by_spec(slots, spec(0, 60, 0)), std::make_pair(true, size_t{1}));
  EXPECT_EQ(series_find_by_spec(slots, spec(3, 60, 0)), std::make_pair(false, size_t{3}));
}

TEST(SeriesSlots, SessionOpensTheEveningBeforeAcrossMidnight) {
  // The session opens at 17:00 and closes at 16:00 local time, so it starts on the previous
  // calendar day. Chicago is five hours behind UTC in July and six in January, which moves the
  // opening by an hour.
  core::SessionSpec chicago{core::ZoneKind::Chicago, 0, 17 * 60, 16 * 60, 0x1F};
  const int64_t summer = core::rfc3339_days_from_civil(2024, 7, 10);
  const int64_t winter = core::rfc3339_days_from_civil(2024, 1, 10);
  EXPECT_EQ(session_open_utc(chicago, summer), summer * kDay - 2 * 3'600'000'000'000);  // 22:00 UTC the day before
  EXPECT_EQ(session_open_utc(chicago, winter), winter * kDay - 1 * 3'600'000'000'000);  // 23:00 UTC
}

TEST(SeriesSlots, WatchersSeeTheOldestChangedBar) {
  auto made = series_slot_new(spec(1, 2, 0), bars::utc_day_calendar(), 64, 256);  // 2 trades per bar
  ASSERT_TRUE(made.has_value());
  SeriesSlot& s = *made;
  const size_t w = series_watch_add(s);
  // A new watcher is first told to read from bar 0; a second take with no trade between reports no
  // change.
  EXPECT_EQ(series_watch_take(s, w), 0u);
  EXPECT_EQ(series_watch_take(s, w), kNoChange);
  for (int i = 0; i < 7; ++i) series_apply_trade(s, i * 1'000, 100 + i, 1, 1);
  // Seven trades at two a bar fill bars 0 to 2 and leave bar 3 half full.
  EXPECT_EQ(s.series.bars.size(), 4u);
  // The take reports the oldest bar changed since the last one, not the newest, so a watcher can
  // redraw from there on.
  EXPECT_EQ(series_watch_take(s, w), 0u);
  series_apply_trade(s, 8'000, 99, 1, 2);  // closes bar 3
  EXPECT_EQ(series_watch_take(s, w), 3u);
  series_apply_trade(s, 9'000, 99, 1, 2);  // opens bar 4
  EXPECT_EQ(series_slot_trim_front(s, 2), 2u);
  EXPECT_EQ(s.first_bar_no, 2u);
  // Opening bar 4 makes the watcher read from bar 3 again. After two bars are trimmed that bar
  // sits at index 1, yet it is still reported as 3.
  EXPECT_EQ(series_watch_take(s, w), 3u);  // absolute numbers survive trimming
  series_apply_trade(s, 10'000, 99, 1, 2);
  EXPECT_EQ(series_watch_take(s, w), 4u);
}

struct HistoryFixture : ::testing::Test {
  core::Instrument inst;
  Sink sink;
  SeriesSlot slot;
  int64_t tuesday = core::rfc3339_days_from_civil(2024, 7, 9);
  SeriesContext ctx;
  std::vector<SeriesDemand> demands;
  std::vector<TimeMark> marks;

  void SetUp() override {
    inst.id = 4;
    inst.session = core::SessionSpec{core::ZoneKind::Utc, 0, 0, 0, 0x1F};  // Monday to Friday, whole days
    slot = *series_slot_new(spec(0, 60, 0), bars::utc_day_calendar(), 64, 256);
    // The context points at the fixture's instrument and sink, so a test that edits either one
    // changes what the next request sees.
    ctx.instrument = &inst;
    ctx.session_known = 1;
    ctx.session_day = tuesday;
    ctx.loader = &sink;
    ctx.shard = 5;
    SeriesDemand d;
    d.chart = 1;
    d.bar_count = 500;
    demands.push_back(d);
  }
};

TEST_F(HistoryFixture, FirstBackfillCoversThePreviousTradingSession) {
  // Tuesday is 1, so weekdays count from Monday as 0 and the mask 0x1F covers Monday to Friday.
  ASSERT_EQ(core::weekday_of_day(tuesday), 1);
  series_request_history(slot, ctx, demands);
  ASSERT_EQ(sink.got.size(), 1u);
  const HistoryRequest& r = sink.got[0];
  EXPECT_EQ(r.kind, kHistoryBackfill);
  // An empty slot counts back from the session day: Monday from 00:00 up to Tuesday 00:00, the end
  // being where the known session begins.
  EXPECT_EQ(r.from_ns, (tuesday - 1) * kDay);
  EXPECT_EQ(r.to_ns, tuesday * kDay);
  EXPECT_EQ(r.shard, 5);
  EXPECT_EQ(r.instrument.id, 4u);
  EXPECT_EQ(r.bar_budget, 1'024u);
  EXPECT_EQ(slot.backfill_count, 1u);
  EXPECT_EQ(slot.backfill_pending, 1);
  series_request_history(slot, ctx, demands);  // outstanding: nothing more
  EXPECT_EQ(sink.got.size(), 1u);

  // Monday's previous trading day is Friday.
  slot.backfill_pending = 0;
  // With a Monday bar in the slot, the walk now starts from Monday. Saturday and Sunday are not
  // trading days, so the request opens on Friday and runs to Monday 00:00.
  series_apply_trade(slot, (tuesday - 1) * kDay + kMin, 100, 1, 1);
  series_request_history(slot, ctx, demands);
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[1].from_ns, (tuesday - 4) * kDay);
  EXPECT_EQ(sink.got[1].to_ns, (tuesday - 1) * kDay);
}

TEST_F(HistoryFixture, NeededTimeBeforeTheFirstSessionIsAskedWithoutCounting) {
  // The needed time lies before Monday's session, so one request reaches from it to Tuesday and
  // the backfill count stays 0.
  marks.push_back({kMarkNeededTime, (tuesday - 3) * kDay});
  marks.push_back({1, (tuesday - 9) * kDay});  // other tags do not count
  demands[0].marks = marks;
  series_request_history(slot, ctx, demands);
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].from_ns, (tuesday - 3) * kDay);
  EXPECT_EQ(sink.got[0].to_ns, tuesday * kDay);
  EXPECT_EQ(slot.backfill_count, 0u);
}

TEST_F(HistoryFixture, AfterThirtyRequestsItTurnsToGaps) {
  for (int i = 0; i < 40; ++i) {
    series_request_history(slot, ctx, demands);
    // Clearing the flag lets the next pass ask again; otherwise the count would stop at 1, not at
    // the limit.
    slot.backfill_pending = 0;
  }
  EXPECT_EQ(slot.backfill_count, kMaxBackfillRequests);
  EXPECT_EQ(sink.got.size(), 30u);
}

// A market open every day whose recorder was off over the weekend: sessions
// answered with nothing are passed, not asked again, and the walk stays bounded.
TEST_F(HistoryFixture, SessionsAnsweredEmptyAreSteppedOver) {
  // All seven weekday bits are set, so weekends are sessions here and the walk goes back one day
  // at a time.
  inst.session.days = 0x7F;
  const int64_t monday = tuesday - 1;
  series_apply_trade(slot, monday * kDay + kMin, 100, 1, 1);
  auto ask = [&] {
    slot.backfill_pending = 0;  // the previous answer arrived
    series_request_history(slot, ctx, demands);
    return std::make_pair(sink.got.back().from_ns / kDay, sink.got.back().to_ns / kDay);
  };
  EXPECT_EQ(ask(), std::make_pair(monday - 1, monday));      // Sunday
  EXPECT_EQ(ask(), std::make_pair(monday - 2, monday - 1));  // Sunday had nothing: Saturday
  EXPECT_EQ(ask(), std::make_pair(monday - 3, monday - 2));  // Friday
  // Friday's bars arrive ahead of Monday's: the next ask is Thursday.
  SeriesSlot merged = *series_slot_new(spec(0, 60, 0), bars::utc_day_calendar(), 64, 256);
  series_apply_trade(merged, (monday - 3) * kDay + kMin, 99, 1, 2);
  series_apply_trade(merged, monday * kDay + kMin, 100, 1, 1);
  // Just the bars are swapped in; the slot keeps its request count and its place in the walk. The
  // oldest bar is now Friday's, so the next request ends where Friday begins.
  std::swap(slot.series, merged.series);
  EXPECT_EQ(ask(), std::make_pair(monday - 4, monday - 3));
  // Nothing older is recorded: each further session is asked once, up to the bound.
  for (int i = 0; i < 40; ++i) ask();
  ASSERT_EQ(sink.got.size(), size_t{kMaxBackfillRequests});
  // Each request ends where the one before it began, so no session is skipped or asked twice.
  for (size_t i = 1; i < sink.got.size(); ++i) EXPECT_EQ(sink.got[i].to_ns, sink.got[i - 1].from_ns) << i;
}

TEST_F(HistoryFixture, NoLoaderStopsBackfillWithoutWaiting) {
  ctx.loader = nullptr;
  series_request_history(slot, ctx, demands);
  // Without a loader the history counts as complete as it stands. A loader that refuses stops the
  // backfill too, but marks the history incomplete; neither case leaves a pending flag that would
  // never clear.
  EXPECT_EQ(slot.backfill_stopped, 1);
  EXPECT_EQ(slot.backfill_pending, 0);
  EXPECT_EQ(slot.history_incomplete, 0);
  sink.accept = false;
  ctx.loader = &sink;
  SeriesSlot other = *series_slot_new(spec(0, 60, 0), bars::utc_day_calendar(), 64, 256);
  series_request_history(other, ctx, demands);  // the loader has gone
  EXPECT_EQ(other.backfill_stopped, 1);
  EXPECT_EQ(other.backfill_pending, 0);
  EXPECT_EQ(other.history_incomplete, 1);
}

TEST_F(HistoryFixture, GapsAreAskedOncePerMarkAndSixteenPerPass) {
  const int64_t monday = (tuesday - 1) * kDay;
  // Twenty one-minute bars, each with a trade just after its start and one 50 s in, so a mark
  // between the two falls inside a built bar.
  for (int i = 0; i < 20; ++i) {
    series_apply_trade(slot, monday + i * kMin + 1'000, 100, 1, 1);
    series_apply_trade(slot, monday + i * kMin + 50'000'000'000, 101, 1, 1);
  }
  for (int i = 0; i < 17; ++i) marks.push_back({kMarkNeededTime, monday + i * kMin + 10'000'000'000});
  marks.push_back({kMarkNeededTime, monday + 10'000'000'000});  // marked twice
  marks.push_back({kMarkNeededTime, monday + 55'000'000'000});  // after the bar's last trade
  demands[0].marks = marks;
  // A second chart with the same marks must not double the requests.
  SeriesDemand twin = demands[0];
  demands.push_back(twin);
  series_request_gaps(slot, ctx, demands);
  ASSERT_EQ(sink.got.size(), 16u);
  EXPECT_EQ(sink.got[0].kind, kHistoryGap);
  EXPECT_EQ(sink.got[0].from_ns, monday + 10'000'000'000);
  // The gap runs from the mark to the bar's last trade, 10 s to 50 s into the minute. The mark at
  // 55 s has no trade after it in that bar and asks for nothing.
  EXPECT_EQ(sink.got[0].to_ns, monday + 50'000'000'000);
  EXPECT_EQ(slot.pending_gaps.size(), 16u);
  series_request_gaps(slot, ctx, demands);  // the seventeenth in a later pass
  ASSERT_EQ(sink.got.size(), 17u);
  EXPECT_EQ(sink.got[16].from_ns, monday + 16 * kMin + 10'000'000'000);
  // Every useful mark has been asked for by now, so a third pass adds nothing even though no
  // answer has come.
  series_request_gaps(slot, ctx, demands);
  EXPECT_EQ(sink.got.size(), 17u);
}

}  // namespace
}  // namespace qx::engine
