// Older bars and stretch answers from the history loader merged into live series.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "engine/agg/tests/trades.hpp"
#include "engine/cmd/subscription.hpp"
#include "engine/shard/history_merge.hpp"
#include "engine/shard/tests/fixture.hpp"
#include "engine/views/shard_views.hpp"
#include "engine/views/tpo.hpp"
#include "engine/views/volume.hpp"

namespace qx::engine {
namespace {

// Times here are whole nanoseconds, so one minute is 60,000,000,000. kDay0 is exactly 19,676 days
// after the epoch, which is why the tests can get a trading day number by plain division.
constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kDay0 = 1'700'006'400'000'000'000;  // a UTC midnight
constexpr int64_t k1000 = kDay0 + 600 * kMin;         // 10:00

// Side 1 is the buyer and 2 the seller as aggressor, the same numbers the series and the tapes
// take. The tallies below put a side other than 1 on the sell side, which matters for the one
// trade with side 0.
struct Trade {
  int64_t t, price, qty;
  uint8_t side;
};

// Feeds the trades one by one through the call that also builds a live series, so the older and
// the live series of a test have bars, cells and running sums made the same way. Trades must come
// in time order. With no trades the slot keeps an empty series, which the empty-live case relies
// on.
SeriesSlot slot_of(const BarSpec& spec, const std::vector<Trade>& trades) {
  auto s = series_slot_new(spec, bars::utc_day_calendar(), 64, 256);
  EXPECT_TRUE(s.has_value());
  for (const Trade& t : trades) series_apply_trade(*s, t.t, t.price, t.qty, t.side);
  return std::move(*s);
}

// Trades of one minute starting at `start`: n trades over prices around `mid`,
// some far enough apart to land outside the dense window.
std::vector<Trade> minute(int64_t start, int n, int64_t mid, uint32_t seed) {
  std::vector<Trade> out;
  for (int k = 0; k < n; ++k) {
    // The unsigned multiply and add wrap modulo 2^32, which C++ defines, so a seed gives the same
    // trades on every platform and run.
    seed = seed * 1'103'515'245u + 12'345u;
    // The third trade (k == 2) is forced 3,000,000 to 3,000,006 ticks above mid, so a minute of
    // three or more trades is sure to hold an outlying price whatever its seed. Other trades go
    // there when the seed test hits, and otherwise stay within 5 ticks of mid.
    const int64_t off =
        k == 2 || (seed >> 8) % 5 == 0 ? 3'000'000 + (seed >> 12) % 7 : static_cast<int64_t>((seed >> 16) % 11) - 5;
    // Trade k falls k + 1 seconds after start, so up to 59 trades stay inside the minute.
    // Quantities run from 1 to 7 and the side is 1 or 2, never unknown.
    out.push_back({start + 1'000'000'000LL * (k + 1), mid + off, 1 + static_cast<int64_t>((seed >> 4) % 7),
                   static_cast<uint8_t>(1 + (seed >> 20) % 2)});
  }
  return out;
}

using CellMap = std::map<int64_t, std::tuple<int64_t, int64_t, uint32_t>>;  // price -> sell, buy, trades

// Collects one bar's cells by price from the two places a series keeps them: a dense window of
// consecutive prices and the shared sparse list for outlying prices. Both go through the same add,
// so a price found in both would be summed and compare equal to the plain tally.
CellMap cells_in(const bars::BarSeries& s, uint64_t i) {
  CellMap m;
  // The window of the bar still being built is described by the win_ fields of the series, while a
  // closed bar has its own entry in windows. Only the last bar can be the open one, so reading
  // windows[i] for it would look at the wrong place.
  const bool open = s.bar_open && i + 1 == s.bars.size();
  const uint64_t first = open ? s.win_first : s.windows[i].first_cell;
  const uint64_t rows = open ? s.win_rows : s.windows[i].rows;
  const int64_t base = open ? s.win_base : s.windows[i].base_price;
  auto add = [&](int64_t p, const bars::FootprintCell& c) {
    // A dense window also has cells for prices that did not trade. Skipping them keeps the map
    // equal to a tally that knows traded prices alone.
    if (c.empty()) return;
    auto& [sell, buy, n] = m[p];
    sell += c.sell_volume;
    buy += c.buy_volume;
    n += c.trades;
  };
  for (uint64_t k = 0; k < rows; ++k) add(base + static_cast<int64_t>(k), s.cells[first + k]);
  for (uint64_t k = 0; k < s.sparse.size(); ++k)
    if (s.sparse_owner[k] == i) add(s.sparse[k].price, s.sparse[k].cell);
  return m;
}

// What a plain tally of the trades says each minute bar holds.
struct MinuteRef {
  int64_t open, close, high, low, volume, delta, cum_delta;
  uint32_t trades;
  CellMap cells;
};
std::map<int64_t, MinuteRef> reference(const std::vector<Trade>& all) {
  std::map<int64_t, MinuteRef> out;
  // The running delta is never reset, so this tally fits trades of a single trading day. The tests
  // that compare against it stay between 10:00 and 10:08 of one day.
  int64_t cum = 0;
  for (const Trade& t : all) {
    // Rounds down to the minute: a trade at 10:05:31 belongs to the bar that starts at 10:05:00.
    // The remainder is taken from kDay0, so trades must not be earlier than that, as a negative
    // remainder would round the other way.
    const int64_t start = t.t - (t.t - kDay0) % kMin;
    const int64_t d = t.side == 1 ? t.qty : -t.qty;
    cum += d;
    // try_emplace builds the entry at a minute's first trade alone, whose price becomes open,
    // close, high and low at once. Later trades find the entry, leave open as it is and move the
    // other fields.
    auto [it, fresh] = out.try_emplace(start, MinuteRef{t.price, t.price, t.price, t.price, 0, 0, 0, 0, {}});
    MinuteRef& r = it->second;
    r.close = t.price;
    r.high = std::max(r.high, t.price);
    r.low = std::min(r.low, t.price);
    r.volume += t.qty;
    r.delta += d;
    r.cum_delta = cum;
    r.trades += 1;
    auto& [sell, buy, n] = r.cells[t.price];
    (t.side == 1 ? buy : sell) += t.qty;
    n += 1;
  }
  return out;
}

// The map is sorted by start time, so bar i must be the i-th minute that traded; a minute without
// trades has no bar on either side. The index check shows that a merge renumbered the live bars
// behind the older ones. A failed ASSERT here returns from this helper, not from the test that
// called it.
void expect_matches(const bars::BarSeries& s, const std::vector<Trade>& all) {
  const auto ref = reference(all);
  ASSERT_EQ(s.bars.size(), ref.size());
  uint64_t i = 0;
  for (const auto& [start, r] : ref) {
    const bars::Bar& b = s.bars[i];
    SCOPED_TRACE(testing::Message() << "bar " << i);
    EXPECT_EQ(b.index, i);
    EXPECT_EQ(b.open_time, start);
    EXPECT_EQ(std::tie(b.open, b.close, b.high, b.low, b.volume, b.delta, b.cum_delta, b.trades),
              std::tie(r.open, r.close, r.high, r.low, r.volume, r.delta, r.cum_delta, r.trades));
    EXPECT_EQ(cells_in(s, i), r.cells);
    ++i;
  }
}

// Appends without sorting, so callers pass the earlier stretch first. The first argument is taken
// by value and the caller's vector stays unchanged.
std::vector<Trade> join(std::vector<Trade> a, const std::vector<Trade>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Both series hold a piece of the 10:05 bar: 25 trades at 10:05:01 to 10:05:25 on the older side,
// 10 trades at 10:05:31 to 10:05:40 on the live side. The merge must make one bar of them, and the
// result is compared with a tally over the joined trades.
TEST(HistoryMerge, BoundaryTimeBarBecomesOneAndLiveSeriesKeepsBuilding) {
  const BarSpec spec{0, 60, 0};
  // Older: 10:00 .. 10:05, the 10:05 bar with 25 trades; live: from 10:05 (10 trades) on.
  std::vector<Trade> older_trades;
  for (int m = 0; m < 5; ++m) older_trades = join(older_trades, minute(k1000 + m * kMin, 4, 1'000 + m, 7 + m));
  older_trades = join(older_trades, minute(k1000 + 5 * kMin, 25, 1'004, 99));
  const std::vector<Trade> live_trades = minute(k1000 + 5 * kMin + 30'000'000'000, 10, 1'003, 5);

  // Once with the live series holding only the open 10:05 bar, once with more bars after it.
  for (const int more_minutes : {0, 2}) {
    SCOPED_TRACE(more_minutes);
    std::vector<Trade> live = live_trades;
    for (int m = 1; m <= more_minutes; ++m) live = join(live, minute(k1000 + (5 + m) * kMin, 6, 990 + m, 31 * m));
    SeriesSlot slot = slot_of(spec, live);
    slot.first_bar_no = 100;
    slot.change_marks = {kNoChange};
    SeriesSlot older = slot_of(spec, older_trades);
    // The counts are taken before the merge because the older series is moved away by it. Older
    // has 6 bars; live has 1 in the first round and 3 in the second.
    const uint64_t live_bars = slot.series.bars.size(), older_bars = older.series.bars.size();
    const uint64_t events = slot.series.events + older.series.events;

    // The shared 10:05 bar is not a new one, so 6 older bars add 5. The live series grows from 1
    // to 6 or from 3 to 8 bars.
    EXPECT_EQ(series_merge_older(slot, std::move(older.series)), older_bars - 1);
    EXPECT_EQ(slot.series.bars.size(), live_bars + older_bars - 1);
    // Bars put in front take numbers below the present first one: 100 - 5 = 95, so a live bar
    // keeps the number its readers know. The change mark drops to 95 as well, which tells its
    // reader that the series changed from its first bar on.
    EXPECT_EQ(slot.first_bar_no, 100 - (older_bars - 1));
    EXPECT_EQ(slot.change_marks[0], slot.first_bar_no);
    EXPECT_EQ(slot.series.events, events);
    const bars::Bar& b = slot.series.bars[older_bars - 1];
    EXPECT_EQ(b.trades, 35u);
    // The 10:05 bar's 25 trades are the last ones of older_trades, so size - 25 is the first of
    // them. The merged bar opens with that trade and closes with the last live one.
    EXPECT_EQ(b.open, older_trades[older_trades.size() - 25].price);
    EXPECT_EQ(b.close, live_trades.back().price);
    expect_matches(slot.series, join(older_trades, live));
    // The merged bar keeps outlying prices outside its dense window.
    EXPECT_NE(std::find(slot.series.sparse_owner.begin(), slot.series.sparse_owner.end(), older_bars - 1),
              slot.series.sparse_owner.end());

    // Trades keep landing in the right bar and cells after the merge.
    const auto tail = minute(k1000 + (5 + more_minutes) * kMin + 40'000'000'000, 12, 1'010, 77);
    // The tail starts 41 seconds into the last live minute, after the trades already there, so it
    // has to land in the open bar. In the first round that is the merged bar itself, which shows
    // that its window and sparse cells still take trades after the merge.
    for (const Trade& t : tail) series_apply_trade(slot, t.t, t.price, t.qty, t.side);
    expect_matches(slot.series, join(join(older_trades, live), tail));
  }
}

// With five trades a bar, the 12 older trades give bars of 5, 5 and 2, and the 7 live ones bars of
// 5 and 2. An equal start time means the same bar for time bars, but says nothing for tick bars,
// so all 5 bars must remain.
TEST(HistoryMerge, TickBarsNeverMergeAndEmptyLiveTakesOlderWhole) {
  const BarSpec tick{1, 5, 0};
  std::vector<Trade> older_trades, live_trades;
  for (int k = 0; k < 12; ++k) older_trades.push_back({k1000 + k, 100 + k, 1, 1});
  // The live series' first trade has the same time as the older series' last bar's start.
  for (int k = 0; k < 7; ++k) live_trades.push_back({k1000 + 10 + k, 200 + k, 2, 2});
  SeriesSlot slot = slot_of(tick, live_trades);
  SeriesSlot older = slot_of(tick, older_trades);
  ASSERT_EQ(older.series.bars.back().open_time, slot.series.bars.front().open_time);
  const uint64_t n = slot.series.bars.size() + older.series.bars.size();
  slot.first_bar_no = 10;
  series_merge_older(slot, std::move(older.series));
  ASSERT_EQ(slot.series.bars.size(), n);
  EXPECT_EQ(slot.first_bar_no, 10 - 3u);
  for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(slot.series.bars[i].index, i);
  EXPECT_EQ(slot.series.bars[2].trades, 2u);  // the older series' last bar as it was
  EXPECT_EQ(slot.series.bars[3].open, 200);

  // An empty live slot takes the older bars as they are but keeps its own place in the numbering:
  // 5 - 3 = 2. The generation becomes 5, past both the slot's 4 and the older series' 2, so
  // neither number can be mistaken for the new content.
  SeriesSlot empty = slot_of(tick, {});
  empty.series.generation = 4;
  SeriesSlot whole = slot_of(tick, older_trades);
  whole.series.generation = 2;
  const uint64_t events = whole.series.events;
  empty.first_bar_no = 5;
  series_merge_older(empty, std::move(whole.series));
  EXPECT_EQ(empty.series.bars.size(), 3u);
  EXPECT_EQ(empty.series.generation, 5u);
  EXPECT_EQ(empty.series.events, events);
  EXPECT_EQ(empty.series.session, &bars::utc_day_calendar());
  EXPECT_EQ(empty.first_bar_no, 2u);
}

// One round puts the older bar at 10:00 of the day before, the other at 09:58 of the same day. The
// older sum carries into the live bars just in the second, since the running delta belongs to one
// session.
TEST(HistoryMerge, CumulativeDeltaContinuesOnlyWithinOneSession) {
  const BarSpec spec{0, 60, 0};
  for (const int64_t older_start : {k1000 - 86'400'000'000'000, k1000 - 2 * kMin}) {
    SeriesSlot slot = slot_of(spec, minute(k1000, 5, 100, 3));
    SeriesSlot older = slot_of(spec, minute(older_start, 6, 100, 4));
    const int64_t live_cum = slot.series.bars[0].cum_delta, older_cum = older.series.bars.back().cum_delta;
    // With an older sum of zero both rounds would expect the same numbers and the test would prove
    // nothing.
    ASSERT_NE(older_cum, 0);
    const bool same_day = older_start > kDay0;
    series_merge_older(slot, std::move(older.series));
    EXPECT_EQ(slot.series.bars.back().cum_delta, live_cum + (same_day ? older_cum : 0));
    // The series' own running sum must move along with its bars, because the next live trade is
    // added to that one.
    EXPECT_EQ(slot.series.cum_delta, live_cum + (same_day ? older_cum : 0));
  }
}

class RecordingSink final : public HistorySink {
 public:
  // Stands in for the loader: it keeps a copy of the request and reports it as accepted, so the
  // shard goes on as if an answer were under way. Tests then push that answer into history_rx
  // themselves.
  bool send_history(HistoryRequest&& r) override {
    sent.push_back(r);
    return true;
  }
  std::vector<HistoryRequest> sent;
};

// Demands 10,000 bars whatever the state, far more than these tests ever load, so the wish for
// older bars stays unmet and whether a next request goes out depends on the answer alone.
class WantMany final : public SeriesDemandSource {
 public:
  std::vector<SeriesDemand> demands(const ShardState&, const InstrumentState&, size_t) const override {
    SeriesDemand d;
    d.chart = 1;
    d.bar_count = 10'000;
    return {d};
  }
};

// A shard with one instrument whose one-minute series holds a single 10:00 bar and is marked as
// waiting for back-fill. The test plays the loader: requests are read from sink, answers go into
// history_rx, and shard_merge_history takes them from there on the same thread.
struct Harness {
  ShardState s = test::make_shard(1, 1);
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  Harness() {
    s.history_rx = std::make_shared<HistoryInbox>();
    s.history_tx = sink;
    s.series_demands = std::make_shared<WantMany>();
    InstrumentState& inst = s.instruments[0];
    // No market event runs through the shard here, so the session that the first event would set
    // is filled in by hand: day 19,676, the day of the 10:00 bar.
    inst.session_known = 1;
    inst.session_day = kDay0 / 86'400'000'000'000;
    inst.bar_series.push_back(slot_of({0, 60, 0}, minute(k1000, 5, 100, 3)));
    // A use entry is added together with the series, so the two lists keep the same length.
    inst.series_use.emplace_back();
    inst.bar_series[0].backfill_pending = 1;
  }
  InstrumentState& inst() { return s.instruments[0]; }
  // Looks the slot up at each call and holds no reference, so it still finds the right one after
  // the shard has changed its lists.
  SeriesSlot& slot() { return s.instruments[0].bar_series[0]; }
  uint64_t resets() { return inst().change_counts[static_cast<size_t>(ChangeCategory::Reset)]; }
};

// An answer first clears the pending mark, then either stops back-fill or asks for the next piece,
// which sets the mark again. Since the harness starts with the mark at 1, a 0 at the end shows
// that the answer was settled and nothing more was asked.
TEST(HistoryMerge, SeriesAnswerSettlesBackfillAndAsksForTheNextPiece) {
  struct Case {
    const char* name;
    bool with_bars;
    uint8_t has_oldest;
    int64_t oldest_ns;
    uint8_t stopped, asked;
  };
  // An unknown oldest time stops back-fill, as there is nothing to aim for. In the third case the
  // oldest record is of the same day as the loaded 09:57 bar, which also stops it. An answer
  // without bars does not stop it while the oldest record lies a day further back.
  const Case cases[] = {
      {"more history exists", true, 1, kDay0 - 30LL * 86'400'000'000'000, 0, 1},
      {"oldest not known", true, 0, 0, 1, 0},
      {"oldest reached", true, 1, kDay0 + 1, 1, 0},
      {"loader found nothing", false, 1, kDay0 - 86'400'000'000'000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    HistorySeriesBars r;
    r.spec = {0, 60, 0};
    if (c.with_bars) {
      r.older =
          std::make_unique<bars::BarSeries>(std::move(slot_of(r.spec, minute(k1000 - 3 * kMin, 4, 100, 9)).series));
    }
    r.has_oldest = c.has_oldest;
    r.oldest_ns = c.oldest_ns;
    r.incomplete = 1;
    const uint64_t resets = h.resets();
    ASSERT_TRUE(h.s.history_rx->send({1, std::move(r)}));
    shard_merge_history(h.s);
    EXPECT_EQ(h.slot().backfill_stopped, c.stopped);
    EXPECT_EQ(h.slot().history_incomplete, 1);
    EXPECT_EQ(h.resets(), resets + 1);
    EXPECT_EQ(h.sink->sent.size(), c.asked);
    EXPECT_EQ(h.slot().backfill_pending, c.asked);
    // The four older trades make one bar at 09:57, so the series has 2 bars with them and the
    // single live bar without.
    EXPECT_EQ(h.slot().series.bars.size(), c.with_bars ? 2u : 1u);
  }
}

TEST(HistoryMerge, AnswersForOtherSpecsOrInstrumentsAreDropped) {
  Harness h;
  const uint64_t resets = h.resets();
  HistorySeriesBars other_spec;
  other_spec.spec = {0, 60, 0};
  other_spec.has_oldest = 1;
  other_spec.oldest_ns = 0;
  // The answer names the 60-second series but carries bars built over 300 seconds. Its label
  // matches a slot, so the bars' own spec has to be checked too, or five-minute bars would end up
  // among the one-minute ones.
  other_spec.older =
      std::make_unique<bars::BarSeries>(std::move(slot_of({0, 300, 0}, minute(k1000 - kMin, 3, 1, 1)).series));
  HistorySeriesBars unknown_series;
  unknown_series.spec = {1, 100, 0};
  HistoryStretch unknown_instrument;
  unknown_instrument.spec = {0, 60, 0};
  h.s.history_rx->send({1, std::move(other_spec)});
  h.s.history_rx->send({1, std::move(unknown_series)});
  h.s.history_rx->send({7, std::move(unknown_instrument)});
  shard_merge_history(h.s);
  EXPECT_EQ(h.slot().series.bars.size(), 1u);  // the 5-minute bars were not taken
  EXPECT_EQ(h.slot().backfill_pending, 1);     // the 1-minute request was re-sent
  EXPECT_EQ(h.sink->sent.size(), 1u);
  // Just the first answer found its series, so one reset is counted for three messages. The inbox
  // is empty afterwards: answers that fit nothing are taken out as well and do not come back at
  // the next merge.
  EXPECT_EQ(h.resets(), resets + 1);
  EXPECT_FALSE(h.s.history_rx->try_receive().has_value());

  // A closed inbox ends merging silently.
  h.s.history_rx->close();
  EXPECT_FALSE(h.s.history_rx->send({1, HistoryStretch{}}));
  shard_merge_history(h.s);
}

TEST(HistoryMerge, StretchAnswerFillsItsGap) {
  Harness h;
  // A status of -1 means asked and not yet answered. An answer replaces it with the number of
  // trades it brought, so 0 is a valid answer: the stretch was read and held no trades.
  h.slot().pending_gaps.push_back({k1000 + 5, -1, {}});
  const uint64_t resets = h.resets();
  for (int round = 0; round < 2; ++round) {
    HistoryStretch r;
    r.spec = {0, 60, 0};
    r.start_ns = k1000 + 5;
    // Two answers for the same start, with 3 and then 4 trades, wait in the inbox together. The
    // gap must end with 4 trades, not 7, so an answer replaces the earlier one and is not added to
    // it.
    r.trades.resize(3 + round);
    h.s.history_rx->send({1, std::move(r)});
  }
  // An answer that no entry waits for gets an entry of its own, and its incomplete mark still
  // reaches the series.
  HistoryStretch unasked;
  unasked.spec = {0, 60, 0};
  unasked.start_ns = k1000 + 9;
  unasked.incomplete = 1;
  h.s.history_rx->send({1, std::move(unasked)});
  shard_merge_history(h.s);
  ASSERT_EQ(h.slot().pending_gaps.size(), 2u);
  EXPECT_EQ(h.slot().pending_gaps[0].status, 4);  // the later answer replaced the first
  EXPECT_EQ(h.slot().pending_gaps[1].start_ns, k1000 + 9);
  EXPECT_EQ(h.slot().history_incomplete, 1);
  EXPECT_EQ(h.slot().pending_gaps[0].trades.size(), 4u);
  EXPECT_EQ(h.slot().pending_gaps[1].status, 0);
  EXPECT_EQ(h.resets(), resets + 3);
}

TEST(HistoryMerge, StretchAnswerRebuildsSinceTimeChartColumns) {
  Harness h;
  // The pending back-fill is cleared so that no loading state of the series mixes with what this
  // test counts.
  h.slot().backfill_pending = 0;
  PanelDataNeed n = test::view_need(NeedKind::Chart);
  n.chart.spec = {0, 60, 0};
  n.chart.bar_count = 100;
  n.chart.columns = {{ProfileScope::SinceTime, 1, 0, k1000 - kMin}};
  ASSERT_TRUE(view_subscribe(h.s, n, 1, nullptr).has_value());
  const ViewPipeline& p = h.s.pipelines.back();
  ASSERT_EQ(p.column_state.range_caches.size(), 1u);
  EXPECT_EQ(p.column_state.range_caches[0].rebuilds, 1u);
  // A new trade in the session republishes the chart over the kept column.
  stamp(h.inst(), ChangeCategory::SessionTrades);
  shard_schedule_views(h.s, true, engine_now_ns());
  EXPECT_EQ(p.publishes, 2u);
  EXPECT_EQ(p.column_state.range_caches[0].rebuilds, 1u);
  // A stretch answer empties the since-a-time columns of the series.
  HistoryStretch r;
  r.spec = {0, 60, 0};
  // The stretch starts at another time than the column (09:59), yet the column is rebuilt: the
  // answer empties the since-a-time columns of its series without comparing their starts.
  r.start_ns = k1000 + 5;
  h.s.history_rx->send({1, std::move(r)});
  shard_merge_history(h.s);
  shard_schedule_views(h.s, true, engine_now_ns());
  EXPECT_EQ(p.publishes, 3u);
  EXPECT_EQ(p.column_state.range_caches[0].rebuilds, 2u);
}

TEST(HistoryMerge, TpoSessionsGoBehindTheProfilesOwnOldestFirstUpToTheLimit) {
  Harness h;
  const TpoNeed need{30, 1, 0, 3, 70, 0};
  auto agg = std::make_unique<TpoAggregate>(h.inst().instrument.session, need);
  // The instrument owns the aggregate after the move; this plain pointer is taken before it and
  // stays good because the object itself does not move.
  TpoAggregate* tpo = agg.get();
  h.inst().aggregates.push_back(std::move(agg));
  const int64_t d = kDay0 / 86'400'000'000'000;
  tpo->on_session_roll(d, kDay0, kDay0 + 86'400'000'000'000);
  tpo->on_session_trade(k1000, 100, 1, 1);

  auto sessions = [](std::initializer_list<int64_t> days) {
    std::vector<bars::TpoProfile> out;
    for (int64_t day : days) out.push_back(bars::tpo_new(day, day * 86'400'000'000'000, 30, 1, 2));
    return out;
  };
  tpo->keep(3);
  const uint64_t resets = h.resets();
  // The current day again, then days out of order: only those older than the last kept stay.
  h.s.history_rx->send({1, HistoryTpoPeriods{30, 1, 0, sessions({d, d - 1, d - 3, d - 2, d - 4, d - 5}), 0}});
  h.s.history_rx->send({1, HistoryTpoPeriods{15, 1, 0, sessions({d - 6}), 0}});  // no such profile
  shard_merge_history(h.s);
  std::vector<int64_t> days;
  for (const bars::TpoProfile& p : tpo->history()) days.push_back(p.session_day);
  // Traced with room for 3: d is the current day and not older, d - 1 and d - 3 go in, d - 2 is
  // newer than the last one kept and is dropped, d - 4 fills the list, and d - 5 finds it full.
  EXPECT_EQ(days, (std::vector<int64_t>{d - 1, d - 3, d - 4}));
  // Both answers count as a reset, also the 15-minute one that matched no profile.
  EXPECT_EQ(h.resets(), resets + 2);

  tpo->keep(kMaxProfileSessions);
  std::vector<bars::TpoProfile> many;
  for (int64_t k = 5; k < 305; ++k) many.push_back(bars::tpo_new(d - k, 0, 30, 1, 2));
  h.s.history_rx->send({1, HistoryTpoPeriods{30, 1, 0, std::move(many), 0}});
  shard_merge_history(h.s);
  ASSERT_EQ(tpo->history().size(), kMaxProfileSessions);
  // Three sessions were held and d - 4 was the oldest, so kMaxProfileSessions - 3 more fit,
  // starting at d - 5. The rest of the 300 offered are dropped from the old end.
  EXPECT_EQ(tpo->history().back().session_day, d - 4 - (kMaxProfileSessions - 3));
}

TEST(HistoryMerge, TpoViewsLoadEarlierSessionsUntilTheLoaderAnswers) {
  struct Case {
    const char* name;
    bool loader;
    size_t answered;  // earlier sessions in the answer
    uint8_t done;
    uint16_t flags_after;
  };
  const Case cases[] = {
      {"a full answer: more may come", true, 3, 0, kHeaderComplete},
      {"a short answer: nothing older exists", true, 1, 0, kHeaderComplete},
      {"the loader says it is done", true, 3, 1, kHeaderComplete},
      {"no loader", false, 0, 0, kHeaderComplete},
  };
  const int64_t d = kDay0 / 86'400'000'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Without a sender the profile can't wait for anybody, so it has to report itself complete at
    // once and not stay in the filling state forever.
    if (!c.loader) h.s.history_tx.reset();
    h.inst().session_start_ns = kDay0;
    PanelDataNeed n = test::view_need(NeedKind::Tpo);
    n.tpo = TpoNeed{30, 1, 0, 4, 70, 0};
    auto reader = view_subscribe(h.s, n, 1, nullptr);
    ASSERT_TRUE(reader.has_value());
    auto* tpo = dynamic_cast<TpoAggregate*>(h.inst().aggregates.back().get());
    ASSERT_NE(tpo, nullptr);
    // The view asks for 4 sessions and today is one of them, which leaves 3 to load.
    EXPECT_EQ(tpo->history_limit(), 3u);
    TpoSnapshot snap;
    tpo_build(tpo, n.tpo, 1, snap);
    if (!c.loader) {
      EXPECT_TRUE(h.sink->sent.empty());
      EXPECT_EQ(snap.header.flags & (kHeaderComplete | kHeaderFilling), kHeaderComplete);
      continue;
    }
    ASSERT_EQ(h.sink->sent.size(), 1u);
    const HistoryRequest& q = h.sink->sent[0];
    EXPECT_EQ(q.kind, kHistoryTpoPeriods);
    EXPECT_EQ(q.sessions, 3);
    EXPECT_EQ(q.days, (std::vector<int64_t>{d - 1, d - 2, d - 3}));  // the sessions it lacks, newest first
    EXPECT_EQ(q.period_minutes, 30);
    EXPECT_EQ(q.to_ns, kDay0);
    EXPECT_EQ(snap.header.flags & (kHeaderComplete | kHeaderFilling), kHeaderFilling);
    // A second view of the same profile does not ask again.
    ASSERT_TRUE(view_subscribe(h.s, n, 2, nullptr).has_value());
    EXPECT_EQ(h.sink->sent.size(), 1u);

    std::vector<bars::TpoProfile> older;
    for (size_t k = 1; k <= c.answered; ++k) older.push_back(bars::tpo_new(d - static_cast<int64_t>(k), 0, 30, 1, 2));
    h.s.history_rx->send({1, HistoryTpoPeriods{30, 1, 0, std::move(older), c.done}});
    shard_merge_history(h.s);
    EXPECT_FALSE(tpo->loading());
    EXPECT_EQ(tpo->history().size(), c.answered);
    // Fewer sessions than the 3 asked for means the same as the loader's done mark: there is
    // nothing older to ask for.
    EXPECT_EQ(tpo->history_exhausted(), c.done != 0 || c.answered < 3);
    tpo_build(tpo, n.tpo, 1, snap);
    EXPECT_EQ(snap.header.flags & (kHeaderComplete | kHeaderFilling), c.flags_after);
    EXPECT_EQ(snap.sessions.size(), c.answered + 1);
  }
}

using Tally = std::map<int64_t, std::pair<int64_t, int64_t>>;  // price -> sell, buy

// Rows must come in rising price order, one for each traded price and none empty, since they are
// walked side by side with a sorted map.
void expect_rows(const ProfileColumn& c, const Tally& want) {
  ASSERT_EQ(c.rows.size(), want.size());
  size_t i = 0;
  for (const auto& [price, v] : want) {
    EXPECT_EQ(c.rows[i].price, price);
    EXPECT_EQ(c.rows[i].cell.sell_volume, v.first) << price;
    EXPECT_EQ(c.rows[i].cell.buy_volume, v.second) << price;
    ++i;
  }
}

// The column starts at 08:00 while the tape begins at 10:00:01. The loader is asked for what lies
// between, and the column must be the sum of its answer and the tape with no trade counted twice,
// hence a request that ends exactly at the tape's first trade.
TEST(HistoryMerge, SinceTimeProfilesTakeTheRecordedTradesBeforeTheTapes) {
  for (const uint8_t reached : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(reached ? "recorded days reach the start" : "recorded days stop short");
    Harness h;
    const std::vector<Trade> taped = minute(k1000, 12, 500, 21);
    for (const Trade& t : taped)
      flow::tape_append(h.inst().flow.tape, test::flow_trade(t.t, t.price, t.qty, t.side), 0);
    PanelDataNeed n = test::view_need(NeedKind::VolumeProfile);
    n.profile.column.scope = ProfileScope::SinceTime;
    n.profile.column.start_ns = k1000 - 120 * kMin;
    auto reader = view_subscribe(h.s, n, 1, nullptr);
    ASSERT_TRUE(reader.has_value());
    ASSERT_EQ(h.sink->sent.size(), 1u);
    const HistoryRequest& q = h.sink->sent[0];
    EXPECT_EQ(q.kind, kHistoryProfile);
    EXPECT_EQ(q.from_ns, n.profile.column.start_ns);
    EXPECT_EQ(q.to_ns, taped.front().t);
    ASSERT_EQ(h.inst().anchored_profiles.size(), 1u);
    // Refers to the profile object and not to its place in the list, so it stays good when a
    // second profile is added further down.
    const AnchoredProfile& rec = *h.inst().anchored_profiles[0];

    VolumeState st;
    VolumeProfileSnapshot out;
    const VolumeInputs in{1, k1000, &h.inst().flow, nullptr, &rec};
    volume_profile_build(st, nullptr, n.profile, in, out);
    EXPECT_EQ(out.header.flags & (kHeaderComplete | kHeaderFilling), kHeaderFilling);

    // The loader's profile of the recorded trades between the start and the tapes.
    Tally want;
    auto recorded = std::make_unique<bars::VolumeProfile>(bars::profile_new());
    for (const Trade& t : minute(k1000 - 90 * kMin, 30, 500, 5)) {
      bars::profile_add_trade(*recorded, t.price, t.qty, t.side, t.t);
      (t.side == 1 ? want[t.price].second : want[t.price].first) += t.qty;
    }
    for (const Trade& t : taped) (t.side == 1 ? want[t.price].second : want[t.price].first) += t.qty;
    HistoryProfile answer;
    answer.start_ns = n.profile.column.start_ns;
    answer.ticks_per_row = 1;
    answer.profile = std::move(recorded);
    answer.reached = reached;
    const uint64_t resets = h.resets();
    h.s.history_rx->send({1, std::move(answer)});
    HistoryProfile other;  // no profile of that start: dropped
    other.start_ns = 5;
    other.profile = std::make_unique<bars::VolumeProfile>();
    h.s.history_rx->send({1, std::move(other)});
    shard_merge_history(h.s);
    EXPECT_EQ(h.resets(), resets + 2);
    EXPECT_EQ(rec.pending, 0);
    // Built with the same state as before the answer, so the build must notice that the recorded
    // part arrived and not return its earlier rows.
    volume_profile_build(st, nullptr, n.profile, in, out);
    expect_rows(out.column, want);
    // When the recorded days stop short, nothing more is on its way, but the start was not reached
    // either: neither flag is set.
    EXPECT_EQ(out.header.flags & (kHeaderComplete | kHeaderFilling), reached ? kHeaderComplete : 0);

    // A start the tapes already hold asks nothing of the loader and is complete at once.
    PanelDataNeed inside = n;
    inside.profile.column.start_ns = taped.front().t + 1;
    ASSERT_TRUE(view_subscribe(h.s, inside, 2, nullptr).has_value());
    EXPECT_EQ(h.sink->sent.size(), 1u);
    ASSERT_EQ(h.inst().anchored_profiles.size(), 2u);
    VolumeState st2;
    VolumeProfileSnapshot out2;
    volume_profile_build(st2, nullptr, inside.profile,
                         VolumeInputs{1, k1000, &h.inst().flow, nullptr, h.inst().anchored_profiles[1].get()}, out2);
    EXPECT_EQ(out2.header.flags & (kHeaderComplete | kHeaderFilling), kHeaderComplete);
  }
}

// A chart whose since-a-time column starts inside a bar older than the tapes
// marks that start as a needed time: the series asks the loader for the
// stretch from the start to the bar's last trade, and the column counts the
// stretch's trades (those the tapes do not hold), then every later bar.
TEST(HistoryMerge, SinceTimeChartColumnTakesTheStretchTheLoaderAnswered) {
  // 10:00 .. 10:03, a bar a minute; the column starts 2.5 s into 10:00.
  std::vector<Trade> bar_trades;
  for (int m = 0; m < 4; ++m) bar_trades = join(bar_trades, minute(k1000 + m * kMin, 6, 700 + m, 11 + m));
  const int64_t g = k1000 + 2'500'000'000;
  int64_t last_of_first = 0;  // the 10:00 bar's last trade
  // The trades are in time order, so the last assignment wins: the sixth trade, at 10:00:06.
  for (const Trade& t : bar_trades)
    if (t.t < k1000 + kMin) last_of_first = t.t;
  // The recorded trades of [g, last_of_first], inside the bars' price range
  // (the column shows only that): not the bar's own (the loader reads the
  // recorded day), one without a known aggressor.
  const std::vector<Trade> stretch = {
      {g, 698, 4, 1}, {g + 1'000'000'000, 699, 2, 2}, {g + 1'500'000'000, 698, 3, 0}, {last_of_first, 702, 5, 1}};
  struct Case {
    const char* name;
    int64_t taped_from;  // the tape holds the stretch's trades from here on (INT64_MAX: none)
  };
  const Case cases[] = {{"tapes start after the stretch", INT64_MAX},
                        {"the tape holds the stretch's last two trades", g + 1'500'000'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.slot() = slot_of({0, 60, 0}, bar_trades);
    h.slot().backfill_pending = 0;
    h.slot().backfill_stopped = 1;  // back-fill is over: the series turns to gaps
    // With the bars on an earlier day than the instrument's, the since-a-time column can't be
    // served from the current session alone.
    h.inst().session_day += 1;      // the bars are of the previous trading day
    for (const Trade& t : stretch)
      if (t.t >= c.taped_from) flow::tape_append(h.inst().flow.tape, test::flow_trade(t.t, t.price, t.qty, t.side), 0);

    SubscriptionRequest sub;
    sub.view = 1;
    sub.pairs = {{1, 0}};
    sub.need.kind = NeedKind::Chart;
    sub.need.chart.spec = {0, 60, 0};
    sub.need.chart.bar_count = 100;
    // The session column comes first, so the column under test is columns[1] below.
    sub.need.chart.columns = {{ProfileScope::Session, 1, 0, 0}, {ProfileScope::SinceTime, 1, 0, g}};
    sub.need.chart.marks = {{kMarkNeededTime, g}};
    auto reader = subscription_create(h.s, std::move(sub));
    ASSERT_TRUE(reader.has_value());
    ASSERT_EQ(h.sink->sent.size(), 1u);
    const HistoryRequest& q = h.sink->sent[0];
    EXPECT_EQ(q.kind, kHistoryGap);
    EXPECT_EQ(q.from_ns, g);
    // The request ends at the bar's last trade at 10:00:06, not at the end of the minute.
    EXPECT_EQ(q.to_ns, last_of_first);
    ASSERT_EQ(h.slot().pending_gaps.size(), 1u);
    EXPECT_EQ(h.slot().pending_gaps[0].status, -1);

    // What a plain tally gives: the stretch's trades before the tapes, the
    // taped ones, then the bars from 10:01 on.
    Tally before, after;
    auto add = [](Tally& m, const Trade& t) { (t.side == 1 ? m[t.price].second : m[t.price].first) += t.qty; };
    for (const Trade& t : stretch)
      if (t.t >= c.taped_from) add(before, t);
    for (const Trade& t : bar_trades)
      if (t.t >= k1000 + kMin) {
        add(before, t);
        add(after, t);
      }
    // The whole stretch is added, also the trades the tape holds: in the second case those two are
    // in the answer and on the tape, and must count once. The trade of unknown side adds its 3 to
    // the sell volume.
    for (const Trade& t : stretch) add(after, t);

    // The chart published once when it was made, before its series asked for
    // the stretch; a trade republishes it.
    stamp(h.inst(), ChangeCategory::SessionTrades);
    shard_schedule_views(h.s, true, engine_now_ns());
    const auto* chart = std::get_if<ChartSnapshot>(&reader->triple_read_latest().content);
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->columns.size(), 2u);
    expect_rows(chart->columns[1], before);
    EXPECT_EQ(chart->header.flags & kHeaderLoading, kHeaderLoading);  // the stretch is asked for

    HistoryStretch r;
    r.spec = {0, 60, 0};
    r.start_ns = g;
    for (const Trade& t : stretch)
      r.trades.push_back(test::event(1, core::MarketEventKind::Trade, t.side, t.t, t.price, t.qty));
    h.s.history_rx->send({1, std::move(r)});
    shard_merge_history(h.s);
    EXPECT_EQ(h.slot().pending_gaps[0].status, 4);
    shard_schedule_views(h.s, true, engine_now_ns());
    chart = std::get_if<ChartSnapshot>(&reader->triple_read_latest().content);
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->columns.size(), 2u);
    expect_rows(chart->columns[1], after);
    EXPECT_EQ(chart->columns[1].request.start_ns, g);
    EXPECT_EQ(chart->header.flags & kHeaderLoading, 0);
  }
}

// The instrument keeps a since-a-time profile while a view reads it: the last
// view's removal releases it, at once when it is answered, at its answer when
// the loader still works on it (then nothing of that answer stays behind).
TEST(HistoryMerge, SinceTimeProfileGoesWithItsLastView) {
  // A profile's life hangs on two things, its user count and its pending request, and it may go
  // when the count is 0 and no answer is awaited. The running number of sent requests (1, 2, 3, 4)
  // shows when a profile was made anew and when an existing one was shared.
  Harness h;
  for (const Trade& t : minute(k1000, 4, 500, 3))
    flow::tape_append(h.inst().flow.tape, test::flow_trade(t.t, t.price, t.qty, t.side), 0);
  PanelDataNeed n = test::view_need(NeedKind::VolumeProfile);
  n.profile.column.scope = ProfileScope::SinceTime;
  n.profile.column.start_ns = k1000 - 60 * kMin;
  auto answer = [&](int64_t start) {
    HistoryProfile a;
    a.start_ns = start;
    a.ticks_per_row = 1;
    a.profile = std::make_unique<bars::VolumeProfile>(bars::profile_new());
    bars::profile_add_trade(*a.profile, 480, 2, 1, start);
    a.reached = 1;
    h.s.history_rx->send({1, std::move(a)});
    shard_merge_history(h.s);
  };
  auto subscribe = [&](uint64_t view, int64_t start) {
    SubscriptionRequest r;
    r.view = view;
    r.need = n;
    r.need.profile.column.start_ns = start;
    r.pairs = {{1, 0}};
    return subscription_create(h.s, std::move(r)).has_value();
  };
  auto& profiles = h.inst().anchored_profiles;

  // Two views of one profile, answered: the first removal keeps it, the second drops it.
  ASSERT_TRUE(subscribe(1, n.profile.column.start_ns));
  ASSERT_TRUE(subscribe(2, n.profile.column.start_ns));
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]->users, 2u);
  EXPECT_EQ(h.sink->sent.size(), 1u);
  answer(n.profile.column.start_ns);
  EXPECT_EQ(profiles[0]->pending, 0);
  ASSERT_TRUE(subscription_remove(h.s, 1).has_value());
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]->users, 1u);
  ASSERT_TRUE(subscription_remove(h.s, 2).has_value());
  EXPECT_TRUE(profiles.empty());

  // Removed while asked of the loader: kept until the answer, then dropped.
  // A view of the same start made after that asks again and holds only the
  // second answer.
  const int64_t start = n.profile.column.start_ns;
  ASSERT_TRUE(subscribe(3, start));
  EXPECT_EQ(h.sink->sent.size(), 2u);
  ASSERT_TRUE(subscription_remove(h.s, 3).has_value());
  ASSERT_EQ(profiles.size(), 1u);
  // Zero users but still in the list: the answer under way needs a record to land on, and a new
  // view could still pick it up.
  EXPECT_EQ(profiles[0]->users, 0u);
  answer(start);
  EXPECT_TRUE(profiles.empty());
  ASSERT_TRUE(subscribe(4, start));
  EXPECT_EQ(h.sink->sent.size(), 3u);
  answer(start);
  ASSERT_EQ(profiles.size(), 1u);
  bars::VolumeProfile& held = profiles[0]->history;
  bars::profile_recompute_summary(held);
  // The answer brings one buy of 2, so a total of 4 would mean that the first, released answer had
  // leaked into the new profile.
  EXPECT_EQ(held.totals.buy_volume, 2);  // one answer's trade, not two

  // Removed while pending and asked for again before the answer: one record, one request.
  ASSERT_TRUE(subscribe(5, start - kMin));
  ASSERT_TRUE(subscription_remove(h.s, 5).has_value());
  ASSERT_TRUE(subscribe(6, start - kMin));
  // View 6 found the record that view 5 left pending and joined it, so the count rises by view 5's
  // request alone, from 3 to 4.
  EXPECT_EQ(h.sink->sent.size(), 4u);
  EXPECT_EQ(profiles.size(), 2u);
  answer(start - kMin);
  EXPECT_EQ(profiles.size(), 2u);
  ASSERT_TRUE(subscription_remove(h.s, 4).has_value());
  ASSERT_TRUE(subscription_remove(h.s, 6).has_value());
  EXPECT_TRUE(profiles.empty());
}

// The day is stored unsigned, so readers cast it back before comparing. The trades' own times are
// not checked against it; the later answer below uses this to label trades of one day as another.
flow::LevelFlow session_block(int64_t day, const std::vector<Trade>& trades) {
  flow::LevelFlow b;
  b.session = static_cast<uint64_t>(day);
  for (const Trade& t : trades) flow::level_flow_apply(b, test::flow_trade(t.t, t.price, t.qty, t.side));
  return b;
}

// Four sessions including today need 3 from the loader, but a longer answer is not cut to that: of
// the 301 blocks sent, today's is dropped and the newest 250 stay, from d - 1 back to d - 250.
TEST(HistoryMerge, ArchivedSessionsGoBehindNewestFirstUpTo250) {
  Harness h;
  const int64_t d = h.inst().session_day;
  PanelDataNeed n = test::view_need(NeedKind::VolumeProfile);
  n.profile.column.scope = ProfileScope::SessionsBack;
  n.profile.column.count = 4;
  ASSERT_TRUE(view_subscribe(h.s, n, 1, nullptr).has_value());
  ASSERT_EQ(h.sink->sent.size(), 1u);
  EXPECT_EQ(h.sink->sent[0].kind, kHistorySessions);
  EXPECT_EQ(h.sink->sent[0].sessions, 3);
  EXPECT_EQ(h.inst().session_history_requested, 1);
  VolumeAggregate* volume = nullptr;
  for (auto& a : h.inst().aggregates)
    if (auto* v = dynamic_cast<VolumeAggregate*>(a.get())) volume = v;
  ASSERT_NE(volume, nullptr);
  volume->on_session_trade(kDay0 + 5, 700, 4, 1);  // today's trade

  // 300 archived sessions, oldest first, the newest one being today (not older: dropped).
  HistorySessions r;
  Tally want;
  want[700].second += 4;
  for (int64_t k = 300; k >= 0; --k) {
    const int64_t day = d - k;
    const std::vector<Trade> trades =
        minute(kDay0 - k * 86'400'000'000'000 + 600 * kMin, 3, 600, static_cast<uint32_t>(k));
    // The column covers today and three days back, so just the blocks of d - 1, d - 2 and d - 3
    // enter the expected tally, next to today's buy of 4 at 700.
    if (k >= 1 && k <= 3)
      for (const Trade& t : trades) (t.side == 1 ? want[t.price].second : want[t.price].first) += t.qty;
    r.blocks.push_back(session_block(day, trades));
  }
  const uint64_t resets = h.resets();
  h.s.history_rx->send({1, std::move(r)});
  shard_merge_history(h.s);
  const auto& archive = h.inst().flow.archive;
  ASSERT_EQ(archive.size(), 250u);
  EXPECT_EQ(static_cast<int64_t>(archive.front().session), d - 1);
  EXPECT_EQ(static_cast<int64_t>(archive.back().session), d - 250);
  EXPECT_EQ(h.inst().flow.keep, 250u);
  EXPECT_EQ(h.inst().session_history_requested, 0);
  EXPECT_EQ(h.resets(), resets + 1);

  // The four-session column now holds today and the three archived days before it.
  ASSERT_EQ(volume->held(), 4u);
  EXPECT_EQ(volume->day(3), d - 3);
  VolumeState st;
  VolumeProfileSnapshot out;
  volume_profile_build(st, volume, n.profile, VolumeInputs{1}, out);
  EXPECT_EQ(out.column.sessions, 4);
  EXPECT_EQ(out.header.flags & (kHeaderComplete | kHeaderFilling), kHeaderComplete);
  expect_rows(out.column, want);

  // A later answer only adds sessions older than the oldest held.
  HistorySessions again;
  again.blocks.push_back(session_block(d - 400, minute(kDay0, 1, 1, 1)));
  // This day is already covered by the archive, so it would be refused even with room left, while
  // d - 400 is older than the oldest held and fails on the limit.
  again.blocks.push_back(session_block(d - 2, minute(kDay0, 1, 1, 1)));
  h.s.history_rx->send({1, std::move(again)});
  shard_merge_history(h.s);
  EXPECT_EQ(archive.size(), 250u);  // full: both dropped
}

}  // namespace
}  // namespace qx::engine
