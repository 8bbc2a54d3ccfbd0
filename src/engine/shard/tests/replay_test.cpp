// Whole recorded days through one shard: two runs give identical state
// digests and stream records; a day with every kind of view open gives the
// digests and view bytes written down when it was first played; bars,
// profiles and TPO the engine builds equal those the bar module builds
// directly from the same trades; and once warm the event path takes nothing
// from operator new.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>
#include <type_traits>

#include "bars/profile.hpp"
#include "bars/series.hpp"
#include "bars/tpo.hpp"
#include "core/paged_pool.hpp"
#include "core/tests/count_new.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/tests/fixture.hpp"
#include "engine/views/shard_views.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;

// Bars, a volume profile and a TPO profile fed by the engine's in-session trades.
class BarsAggregate final : public TradeAggregate {
 public:
  // Both sides of the comparison test build their aggregate here, so bars, profile and TPO start
  // with the same settings on each and a difference can only come from the trades fed in.
  BarsAggregate()
      : series(*bars::series_new_from_bar_spec({0, 1, 0}, bars::utc_day_calendar(), 64, 1024)),
        profile(bars::profile_new()),
        tpo(bars::tpo_new(0, 0, 30, 1, 2)) {}
  // Each trade goes to all three, but the argument order differs: the series takes the time first,
  // the profile takes it last, and the TPO takes neither quantity nor side.
  void on_session_trade(int64_t t, int64_t price, int64_t qty, uint8_t side) override {
    bars::bar_series_apply_trade(series, t, price, qty, side);
    bars::profile_add_trade(profile, price, qty, side, t);
    bars::tpo_add_trade(tpo, t, price);
  }
  // Only the TPO starts afresh on a new day. The series and the profile run on across the roll, so
  // the profile adds up every trade of the run.
  void on_session_roll(int64_t day, int64_t start, int64_t) override { bars::tpo_reset(tpo, day, start); }
  // Keeps everything gathered so far.
  void on_reset() override {}
  // The bar count goes in first, then the close and volume of each bar. The profile and the TPO
  // add nothing, so a change in them alone does not show here; the comparison test checks them
  // field by field instead.
  void digest(book::StateDigest& d) const override {
    d.lane(series.bars.size());
    for (size_t k = 0; k < series.bars.size(); ++k) {
      d.lane(static_cast<uint64_t>(series.bars[k].close));
      d.lane(static_cast<uint64_t>(series.bars[k].volume));
    }
  }
  bars::BarSeries series;
  bars::VolumeProfile profile;
  bars::TpoProfile tpo;
};

// What one playing leaves behind. The records are kept whole rather than hashed, so that two runs
// can be compared byte for byte.
struct DayRun {
  uint64_t digest = 0;
  uint64_t oms_digest = 0;
  std::vector<core::StreamRecord> records;
};

// Plays two instruments' days through a shard with paper orders placed on the way.
DayRun play(const std::vector<core::MarketEvent>& day) {
  ShardState s = test::make_shard(1, 2);
  // The stream is read only after the last event, so the ring is made large, 1,048,576 records, to
  // hold what a whole day writes. Collecting stops at the first read that returns anything but a
  // record.
  auto ring = std::make_shared<spsc::BroadcastRing<core::StreamRecord>>(1 << 20);
  core::StreamReader reader(ring, 1);
  shard_install_stream(s, ring);
  EXPECT_TRUE(shard_register_reader(s, 1, nullptr, 0));
  for (auto& inst : s.instruments) {
    inst.stream_mask = 1;
    inst.stream_kinds = 0x0F;
    inst.aggregates.push_back(std::make_unique<BarsAggregate>());
  }
  size_t k = 0;
  for (const auto& e : day) {
    shard_apply_event(s, e, 0);
    // Orders hang on the event count alone, not on a clock or a random draw, so both runs place
    // the same ones at the same point. At k = 5'000 the quotient is 1: instrument 2, limit 100'000
    // + 1 - 3 = 99'998, buy. At k = 15'000 it is 3: instrument 2, limit 100'000, sell.
    if (++k % 5'000 == 0) {
      oms::OrderRequest r;
      r.qty = 3;
      r.instrument_id = 1 + static_cast<uint32_t>(k / 5'000 % 2);
      r.order_type = oms::OrderType::Limit;
      r.limit_price = 100'000 + static_cast<int64_t>(k / 5'000 % 7) - 3;
      r.side = k / 5'000 % 3 ? oms::Side::Buy : oms::Side::Sell;
      r.time_in_force = oms::TimeInForce::Gtc;
      shard_handle_order(s, oms::MsgNew{r});
    }
    // Upkeep is tied to the event count too; running it by elapsed time could place it differently
    // in each run.
    if (k % 50'000 == 0) shard_flow_upkeep(s);
  }
  DayRun out;
  out.digest = shard_state_digest(s);
  out.oms_digest = shard_oms_digest(s);
  core::StreamRecord rec;
  while (reader.read_next(rec).status == spsc::BroadcastStatus::Record) out.records.push_back(rec);
  return out;
}

// Asks for n / 2 events per instrument and merges them by exchange time. std::merge needs both
// inputs already sorted by that time, and on a tie it takes the event of the first input, so the
// merged order is fixed.
std::vector<core::MarketEvent> two_instrument_day(size_t n) {
  auto a = test::market_day(1, 11, n / 2, 300);
  auto b = test::market_day(2, 12, n / 2, 300);
  std::vector<core::MarketEvent> out;
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out),
             [](const core::MarketEvent& x, const core::MarketEvent& y) { return x.ts_exch < y.ts_exch; });
  return out;
}

TEST(Replay, TwoRunsOverTheSameDayGiveIdenticalDigestsAndRecords) {
  const auto day = two_instrument_day(200'000);
  const DayRun a = play(day);
  const DayRun b = play(day);
  EXPECT_EQ(a.digest, b.digest);
  EXPECT_EQ(a.oms_digest, b.oms_digest);
  // Has to stop the test when the counts differ, because the byte comparison below reads
  // a.records.size() records from both vectors.
  ASSERT_EQ(a.records.size(), b.records.size());
  // Keeps the comparison from passing on an empty or nearly empty stream.
  EXPECT_GT(a.records.size(), 1'000u);
  EXPECT_EQ(std::memcmp(a.records.data(), b.records.data(), a.records.size() * sizeof(core::StreamRecord)), 0);
  // A different day gives a different digest.
  auto other = day;
  // One more unit on the middle event is the smallest change tried. Without this check, a digest
  // that ignored its input would pass the equality tests above.
  other[other.size() / 2].qty += 1;
  EXPECT_NE(play(other).digest, a.digest);
}

// --- A day with every view open ----------------------------------------------

// FNV-1a over the bytes of values with no padding, so that two equal
// snapshots always hash equal.
struct ViewHash {
  uint64_t h = 0xcbf29ce484222325ull;
  // Takes the bytes as they lie in memory, so a number hashes differently on a machine with
  // another byte order. The multiplication wraps modulo 2^64, which is well defined for unsigned
  // values.
  void raw(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 0x100000001b3ull;
  }
  template <class T>
  void pod(const T& v) {
    // Also turns away double, whose equal values can have different bytes; those go through f64 by
    // choice. A struct with padding fails to compile here and has to be hashed field by field.
    static_assert(std::has_unique_object_representations_v<T>, "padding bytes would make the hash unstable");
    raw(&v, sizeof v);
  }
  // std::pair need not be trivially copyable, which the trait above demands, so the two halves are
  // hashed one after the other. As a non-template, this overload wins over the template for an
  // exact match.
  void pod(const std::pair<int64_t, int64_t>& v) {
    pod(v.first);
    pod(v.second);
  }
  // The cost is hashed through raw and so skips the padding check; the other fields go through pod
  // one at a time.
  void pod(const oms::OmsPositionSnapshot& p) {
    raw(&p.cost, sizeof p.cost);
    for (int64_t v : {p.position, p.realised, p.unrealised, p.lockout_until}) pod(v);
    pod(p.instrument_id);
    pod(p.working_count);
  }
  // The length comes before the elements, so that neighbouring lists cannot trade elements unseen:
  // {1} then {2, 3} hashes differently from {1, 2} then {3}.
  template <class T>
  void list(const std::vector<T>& v) {
    pod(uint64_t{v.size()});
    for (const T& x : v) pod(x);
  }
  // Hashes the bit pattern, so 0.0 and -0.0 count as different, and so does a change in the last
  // bit of a rate.
  void f64(double v) { raw(&v, sizeof v); }
};

// Every header field but the wall-clock time of the publish.
void hash_header(ViewHash& h, const SnapshotHeader& x) {
  // The view id and sequence are widened to int64_t so that all eight values fit one braced list.
  // As the sequence is part of the hash, a change in how publishes are numbered shows even when
  // the content stays equal.
  for (int64_t v : {int64_t(x.view_id), int64_t(x.sequence), x.newest_recv_ns, x.newest_exch_ns, x.market_time_ns,
                    x.newest_change_ns, x.oldest_unseen_ns, x.session_first_ns})
    h.pod(v);
  h.pod(x.replay_speed);
  h.pod(x.gaps);
  h.pod(x.flags);
}
void hash_speed(ViewHash& h, const SpeedReading& x) {
  for (int k = 0; k < 3; ++k) {
    h.f64(x.trades_per_s[k]);
    h.f64(x.volume_per_s[k]);
    h.pod(x.window_ms[k]);
  }
}
void hash_column(ViewHash& h, const ProfileColumn& c) {
  h.pod(c.poc);
  h.pod(c.has_value_area);
  h.pod(c.va_low);
  h.pod(c.va_high);
  h.list(c.rows);
  h.pod(c.request);
  h.pod(c.lowest_price);
  h.pod(c.highest_price);
  h.pod(c.totals);
  h.pod(c.ticks_per_row);
  h.pod(c.sessions);
  h.pod(c.session_index);
}

// The order of the calls in this and the other hash_content overloads is part of the expected
// numbers: swapping two lines, or adding a field, changes the view's hash although the engine did
// nothing different. Structs hashed field by field need a new line here when they gain a field, or
// the field goes unchecked.
void hash_content(ViewHash& h, const DomSnapshot& d) {
  h.pod(d.best_bid);
  h.pod(d.best_ask);
  h.pod(d.last_trade);
  h.pod(d.position);
  hash_speed(h, d.speed);
  h.list(d.rows);
  h.list(d.order_sizes);
  h.pod(uint64_t{d.recent_trades.size()});
  for (const DomPrint& p : d.recent_trades) {
    for (int64_t v : {p.price, p.size, p.time_ns}) h.pod(v);
    h.pod(p.row);
    h.pod(p.side);
  }
  h.list(d.sweeps);
  h.pod(uint64_t{d.orders.size()});
  for (const DomOrder& o : d.orders) {
    for (int64_t v : {o.id, o.price, o.remaining}) h.pod(v);
    h.pod(o.row);
    for (uint8_t v : {o.order_type, o.side, o.linked}) h.pod(v);
  }
  hash_header(h, d.header);
  for (int64_t v : {d.top_price, d.anchor, d.session_day}) h.pod(v);
  h.pod(d.trade_rows);
  h.pod(d.instrument_id);
  h.pod(d.ticks_per_row);
  h.pod(d.stale);
  h.pod(d.book_state);
}
void hash_content(ViewHash& h, const ChartSnapshot& c) {
  h.pod(c.last_trade);
  h.pod(c.ids);
  h.pod(c.series_epoch);
  h.list(c.bars);
  h.list(c.block_range);
  h.pod(uint64_t{c.columns.size()});
  for (const ProfileColumn& col : c.columns) hash_column(h, col);
  hash_header(h, c.header);
  h.pod(c.price_low);
  h.pod(c.price_high);
  h.pod(c.series_bars);
  h.pod(c.instrument_id);
}
void hash_content(ViewHash& h, const TapeSnapshot& t) {
  h.list(t.rows);
  h.pod(uint64_t{t.cursors.size()});
  for (const TapeCursor& c : t.cursors) {
    h.pod(c.session_key);
    h.pod(c.instrument_id);
    h.pod(c.row);
  }
  hash_header(h, t.header);
  hash_speed(h, t.speed);
  h.pod(t.row_count);
  h.pod(t.built_at);
}
void hash_content(ViewHash& h, const WatchlistSnapshot& w) {
  h.pod(uint64_t{w.rows.size()});
  for (const WatchlistRow& r : w.rows) {
    for (const OptionalPrice& p : {r.last_trade, r.best_bid, r.best_ask, r.session_high, r.session_low}) h.pod(p);
    for (int64_t v : {r.change, r.volume, r.delta}) h.pod(v);
    h.pod(r.requested_id);
    h.pod(r.instrument_id);
    h.pod(r.live);
  }
  hash_header(h, w.header);
}
void hash_content(ViewHash& h, const PrintsSnapshot& p) {
  for (uint64_t v : {p.first_id, p.base_id, p.end_id, p.last_complete_id, p.changed_from_id}) h.pod(v);
  h.pod(p.resets);
  h.pod(uint64_t{p.prints.size()});
  for (const PrintRecord& r : p.prints) {
    for (int64_t v : {r.first_ns, r.last_ns, r.low, r.high, r.vwap_x1000, r.total, r.buy, r.sell}) h.pod(v);
    h.pod(r.trades);
    h.pod(r.prices);
    h.pod(r.flags);
  }
  hash_header(h, p.header);
}
void hash_content(ViewHash& h, const HeatSnapshot& x) {
  for (int64_t v : x.columns) h.pod(v);
  h.pod(x.base_width_ns);
  h.pod(x.setting);
  hash_header(h, x.header);
  h.pod(x.sampler_sequence);
  // Only whether a ring is there is hashed, since its address can change from run to run. The
  // columns inside it are read and hashed separately, under index 12.
  h.pod(uint8_t{x.ring != nullptr});
}
void hash_content(ViewHash& h, const FootprintSnapshot& f) {
  h.pod(f.ids);
  h.pod(f.series_epoch);
  h.list(f.columns);
  h.list(f.cells);
  h.list(f.marks);
  h.list(f.bar_ids);
  hash_header(h, f.header);
  h.pod(f.instrument_id);
}
void hash_content(ViewHash& h, const TpoSnapshot& t) {
  h.pod(uint64_t{t.sessions.size()});
  // Flags and prices are widened into one list of int64_t. A price is hashed even when its flag is
  // false, so the value left behind an unset flag counts as well.
  for (const bars::TpoView& v : t.sessions) {
    for (int64_t x :
         {int64_t(v.has_ib), v.ib_low, v.ib_high, int64_t(v.has_poc), v.poc, int64_t(v.has_va), v.va_low, v.va_high,
          int64_t(v.has_open), v.open, int64_t(v.has_last), v.last, v.session_day, v.session_start})
      h.pod(x);
    h.list(v.rows);
    h.list(v.letters);
    h.list(v.single_prints);
    h.list(v.va_records);
    h.pod(v.periods);
    h.pod(v.poor_high);
    h.pod(v.poor_low);
  }
  hash_header(h, t.header);
  h.pod(t.period_ns);
  h.pod(t.instrument_id);
  h.pod(t.period_count);
}
void hash_content(ViewHash& h, const VolumeProfileSnapshot& v) {
  hash_column(h, v.column);
  h.list(v.developing_poc);
  h.list(v.developing_va);
  hash_header(h, v.header);
  h.pod(v.instrument_id);
}
// std::visit needs an overload for every alternative. An empty slot adds nothing here, but the
// caller has already hashed the variant's index, so it still differs from a slot with content.
void hash_content(ViewHash&, const std::monostate&) {}

// A recorded day of three instruments on two feeds: price-level books on
// instruments 1 and 2, an order-by-order book on instrument 3. Each starts
// from a snapshot; instrument 1 is snapshot again far from where it started
// and has a side cleared, and every book sees levels spread wide enough to
// reach prices no earlier event touched.
std::vector<core::MarketEvent> every_view_day(int ring, size_t events) {
  // One generator, seeded 41 for ring 0 and 42 for ring 1, drives the whole day. Adding, removing
  // or moving a single draw shifts every later one, and with it all the expected hashes.
  std::mt19937_64 rng(41 + ring);
  std::vector<core::MarketEvent> out;
  int64_t t = 1'700'000'000'000'000'000 + ring * 17;
  const std::vector<uint32_t> slots = ring == 0 ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>{3};
  // Indexed by instrument number, so entry 0 is only a filler.
  int64_t mid[4] = {0, 100'000, 2'500'000, 40'000};
  uint64_t trade_id = 1, order_id = 1;
  std::vector<core::MarketEvent> live_orders;  // instrument 3's resting orders
  // Writes a begin marker, 20 prices on each side and an end marker that closes the batch: 42
  // events at one time. For instrument 1 at 100'000 the first pair is 99'999 and 100'001 with
  // quantity 11, the last 99'980 and 100'020 with quantity 30.
  auto snapshot = [&](uint32_t slot) {
    out.push_back(test::event(slot, K::SnapshotBegin, 0, t, 0, 0));
    for (int64_t k = 1; k <= 20; ++k)
      for (uint8_t side : {uint8_t{0}, uint8_t{1}}) {
        const int64_t p = side == 0 ? mid[slot] - k : mid[slot] + k;
        if (slot == 3) {
          core::MarketEvent e = test::event(slot, K::OrderAdd, side, t, p, 5 + k, order_id++, core::kFlagSnapshot);
          out.push_back(e);
          // Later deletes and modifies pick from this list. It is never emptied here, which holds
          // because instrument 3 gets just one snapshot; a second one would leave the earlier
          // orders in the list.
          live_orders.push_back(e);
        } else {
          out.push_back(test::event(slot, K::BookLevel, side, t, p, 10 + k, 0, core::kFlagSnapshot));
        }
      }
    out.push_back(test::event(slot, K::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch));
  };
  for (uint32_t slot : slots) snapshot(slot);
  // Events left until the next end of batch, between 1 and 300.
  size_t left = 1 + rng() % 300;
  bool resnapped = false, cleared = false;
  while (out.size() < events) {
    // Time moves forward by 1 ns to 40 ms each round, so it never repeats or runs back within a
    // ring outside a snapshot.
    t += 1 + static_cast<int64_t>(rng() % 40'000'000);
    const uint32_t slot = slots[rng() % slots.size()];
    if (rng() % 24 == 0) mid[slot] += static_cast<int64_t>(rng() % 5) - 2;
    // Happens once, past the midpoint, and jumps the price by 30'000 first so that the new book
    // lands far from the old one. The round ends here without touching the batch countdown, as the
    // snapshot closes its own batch.
    if (ring == 0 && !resnapped && out.size() > events / 2) {
      resnapped = true;
      mid[1] += 30'000;
      snapshot(1);
      continue;
    }
    if (ring == 0 && !cleared && out.size() > events * 3 / 4) {
      cleared = true;
      out.push_back(test::event(1, K::ClearBook, 0, t, 0, 0, 0, core::kFlagEndOfBatch));
      continue;
    }
    // Of the 20 values, 7 give a book change and 13 a trade, so about 35 % of the rounds touch the
    // book.
    const uint64_t r = rng() % 20;
    core::MarketEvent e;
    if (r < 7) {
      const uint8_t side = rng() & 1;
      // Mostly near the touch, now and then thousands of ticks away.
      const int64_t away =
          rng() % 50 == 0 ? 1 + static_cast<int64_t>(rng() % 20'000) : 1 + static_cast<int64_t>(rng() % 60);
      const int64_t p = side == 0 ? mid[slot] - away : mid[slot] + away;
      // One draw in four gives 0, which removes the level on instruments 1 and 2 and asks for a
      // delete on instrument 3.
      const int64_t q = rng() % 4 ? 1 + static_cast<int64_t>(rng() % 80) : 0;
      if (slot == 3) {
        if (q == 0 && !live_orders.empty()) {
          const size_t k = rng() % live_orders.size();
          // Copied before the last order is moved into its place, because the event below still
          // needs the side, price and id. Swapping with the back avoids shifting the list, and its
          // order does not matter since picks are random.
          core::MarketEvent d = live_orders[k];
          live_orders[k] = live_orders.back();
          live_orders.pop_back();
          e = test::event(3, K::OrderDelete, d.side(), t, d.price, 0, d.id);
        } else if (rng() % 3 == 0 && !live_orders.empty()) {
          // A reference, so the new quantity is also stored in the list. Price and side stay as
          // they were.
          core::MarketEvent& m = live_orders[rng() % live_orders.size()];
          m.qty = 1 + static_cast<int64_t>(rng() % 30);
          e = test::event(3, K::OrderModify, m.side(), t, m.price, m.qty, m.id);
        } else {
          // The quantity can still be 0 here, when a delete was drawn but no order was resting;
          // the maximum turns it into 1 so that no empty order is added.
          e = test::event(3, K::OrderAdd, side, t, p, std::max<int64_t>(q, 1), order_id++);
          live_orders.push_back(e);
        }
      } else {
        e = test::event(slot, K::BookLevel, side, t, p, q);
      }
    } else {
      // Trades print within 3 ticks of the middle price. The side is drawn from 0 to 2, so about a
      // third of them arrive with neither side 1 nor side 2.
      const int64_t p = mid[slot] + static_cast<int64_t>(rng() % 7) - 3;
      e = test::event(slot, K::Trade, static_cast<uint8_t>(rng() % 3), t, p, 1 + static_cast<int64_t>(rng() % 9),
                      trade_id++);
    }
    if (--left == 0) {
      e.add_flags(core::kFlagEndOfBatch);
      left = 1 + rng() % 300;
    }
    out.push_back(e);
  }
  // Views publish only at the end of a batch, so without this the last events of the day might
  // never reach a view. The opening snapshots make sure there is a last event.
  out.back().add_flags(core::kFlagEndOfBatch);
  return out;
}

struct EveryViewRun {
  uint64_t state_digest = 0;
  uint64_t oms_digest = 0;
  uint64_t records = 0;     // hash of every stream record
  // Indexes 0 to 11 follow the order of every_view_needs; index 12 holds the heat columns.
  uint64_t views[13] = {};  // every publish each view's reader saw, then the heat columns
  uint64_t publishes = 0;
};

// The position of each need in this list is its index in EveryViewRun::views and in the table of
// expected hashes. Inserting one in the middle shifts all that follow, and a thirteenth need would
// collide with the heat columns at index 12.
std::vector<PanelDataNeed> every_view_needs() {
  std::vector<PanelDataNeed> needs;
  PanelDataNeed dom = test::view_need(NeedKind::Dom);
  dom.dom.rows = 40;
  dom.dom.recent_trades = 12;
  dom.dom.columns = kDomColIcebergs | kDomColPullA | kDomColPullB;
  dom.dom.show_orders = 1;
  dom.dom.big_size = 7;
  needs.push_back(dom);
  // Starts as a copy, so the 40 rows, the recent trades, the orders and the big size carry over;
  // only the instrument, the columns and the ticks per row differ.
  PanelDataNeed dom3 = dom;
  dom3.instruments = {3};
  dom3.dom.columns = kDomColQueuesA | kDomColQueuesB;
  dom3.dom.ticks_per_row = 2;
  needs.push_back(dom3);
  PanelDataNeed chart = test::view_need(NeedKind::Chart);
  chart.chart.spec.kind = 0;  // 1-minute bars
  chart.chart.spec.param = 60;
  chart.chart.bar_count = 400;
  // The third column starts at the very time at which ring 0's day begins, so no trade of that
  // ring falls before it.
  chart.chart.columns = {{ProfileScope::CurrentBar, 1, 0, 0},
                         {ProfileScope::Session, 1, 0, 0},
                         {ProfileScope::SinceTime, 1, 0, 1'700'000'000'000'000'000}};
  needs.push_back(chart);
  PanelDataNeed ticks = test::view_need(NeedKind::Chart);
  ticks.instruments = {3};
  ticks.chart.spec.kind = 1;  // bars of 25 trades
  ticks.chart.spec.param = 25;
  ticks.chart.bar_count = 200;
  needs.push_back(ticks);
  PanelDataNeed tape = test::view_need(NeedKind::Tape);
  tape.instruments = {1, 2, 3};
  tape.tape.row_limit = 300;
  tape.tape.big_size = 6;
  for (uint64_t& v : tape.tape.filter.venues) v = ~uint64_t{0};
  needs.push_back(tape);
  PanelDataNeed watch = test::view_need(NeedKind::Watchlist);
  watch.instruments = {1, 2, 3};
  needs.push_back(watch);
  PanelDataNeed prints = test::view_need(NeedKind::Prints);
  prints.prints.grouping = 2;
  prints.prints.bucket_ms = 500;
  needs.push_back(prints);
  PanelDataNeed heat = test::view_need(NeedKind::Heat);
  heat.heat.period_ns = 1'000'000'000;
  heat.heat.rows = 256;
  needs.push_back(heat);
  PanelDataNeed footprint = test::view_need(NeedKind::Footprint);
  footprint.footprint.spec.kind = 0;
  footprint.footprint.spec.param = 300;
  footprint.footprint.bar_count = 50;
  needs.push_back(footprint);
  PanelDataNeed tpo = test::view_need(NeedKind::Tpo);
  tpo.tpo.period_minutes = 5;
  needs.push_back(tpo);
  PanelDataNeed volume = test::view_need(NeedKind::VolumeProfile);
  volume.profile.column.scope = ProfileScope::Session;
  needs.push_back(volume);
  PanelDataNeed volume2 = test::view_need(NeedKind::VolumeProfile);
  volume2.instruments = {2};
  volume2.profile.column.scope = ProfileScope::SessionsBack;
  volume2.profile.column.count = 2;
  volume2.profile.ticks_per_row = 3;
  needs.push_back(volume2);
  return needs;
}

// Plays the day through the shard's own ring drain with every view open,
// publishing as the shard's loop does, at a clock that follows the day.
EveryViewRun play_every_view(size_t events) {
  std::vector<ShardInstrumentSpec> specs;
  for (uint32_t k = 1; k <= 3; ++k) {
    ShardInstrumentSpec sp{test::instrument(k), {}};
    // Has to agree with every_view_day, which puts instrument 3 alone on ring 1 and gives only
    // that one order-by-order events, hence the book mode on the next line.
    sp.config.ring_index = k == 3 ? 1 : 0;
    if (k == 3) sp.config.book_mode = book::kBookModeMbo;
    sp.config.book.order_capacity = 1 << 14;
    specs.push_back(sp);
  }
  auto made = shard_state_new(0, 2, specs, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  EXPECT_TRUE(made.has_value());
  ShardRuntime rt;
  rt.state = std::move(*made);
  ShardState& s = rt.state;
  auto stream = std::make_shared<spsc::BroadcastRing<core::StreamRecord>>(1 << 21);
  core::StreamReader stream_reader(stream, 1);
  shard_install_stream(s, stream);
  EXPECT_TRUE(shard_register_reader(s, 1, nullptr, 0));
  for (auto& inst : s.instruments) {
    inst.stream_mask = 1;
    inst.stream_kinds = 0x0F;
  }
  const std::vector<PanelDataNeed> needs = every_view_needs();
  std::vector<spsc::TripleReader<ViewSlot>> readers;
  for (const PanelDataNeed& n : needs) {
    auto r = view_subscribe(s, n, readers.size() + 1, nullptr);
    EXPECT_TRUE(r.has_value()) << static_cast<int>(n.kind) << ": " << (r ? "" : r.error().text);
    // An all-zero run fails the comparison in the test. Going on would move the later readers to
    // the wrong index instead.
    if (!r) return {};
    readers.push_back(std::move(*r));
  }
  std::vector<std::shared_ptr<spsc::SpscRing<core::MarketEvent>>> rings;
  const std::vector<core::MarketEvent> day[2] = {every_view_day(0, events * 2 / 3), every_view_day(1, events / 3)};
  for (int r = 0; r < 2; ++r) {
    rings.push_back(std::make_shared<spsc::SpscRing<core::MarketEvent>>(1 << 12));
    rt.ring_readers.push_back(ring_reader_new(rings.back()));
  }
  EveryViewRun out;
  ViewHash views[13], records;
  std::optional<spsc::BroadcastReader<book::HeatRecord>> heat_columns;
  core::StreamRecord rec;
  book::HeatRecord column;
  // Called once per slice, while views may publish several times during the drain. The reader gets
  // the newest content only, so publishes overwritten in between are neither hashed nor counted.
  auto read_views = [&] {
    for (size_t v = 0; v < readers.size(); ++v) {
      if (!readers[v].refresh()) continue;
      const ViewSlot& slot = readers[v].front();
      views[v].pod(slot.stamp);
      views[v].pod(uint64_t{slot.content.index()});
      std::visit([&](const auto& c) { hash_content(views[v], c); }, slot.content);
      ++out.publishes;
      // The column reader is opened once, on the first heat snapshot that has a ring, and then
      // kept. It is drained below on every call, even when the heat view itself has nothing new.
      if (const auto* heat = std::get_if<HeatSnapshot>(&slot.content); heat && !heat_columns && heat->ring)
        heat_columns = heat_column_reader(*heat);
    }
    if (heat_columns)
      while (heat_columns->read_next(column).status == spsc::BroadcastStatus::Record) {
        views[12].pod(column.tag);
        views[12].pod(column.flags);
        views[12].pod(column.zero);
        views[12].pod(column.word);
        for (int64_t x : {column.a, column.b, column.c}) views[12].pod(x);
      }
    while (stream_reader.read_next(rec).status == spsc::BroadcastStatus::Record) records.raw(&rec, sizeof rec);
  };
  size_t at[2] = {0, 0};
  uint64_t tail[2] = {0, 0};
  int64_t clock = 0;
  size_t slice = 0;
  for (bool more = true; more;) {
    more = false;
    for (int r = 0; r < 2; ++r) {
      spsc::SpscRing<core::MarketEvent>& ring = *rings[r];
      // Positions only ever grow, so their difference is the number of unread events: with tail at
      // 5'000 and the reader at 4'000, a 4'096-slot ring has room for 3'096.
      const uint64_t room = ring.capacity - (tail[r] - ring.read_index.load(std::memory_order_acquire));
      // Uneven slices that mostly end with a batch (views publish only then);
      // every fifth leaves a batch open across drains.
      size_t n = std::min<size_t>({room, day[r].size() - at[r], 700 + (slice * 389) % 2'500});
      // Steps back to the last event that ends a batch. Batches run to a few hundred events and a
      // slice asks for at least 700, so something is normally left to push; slice 1, for example,
      // starts from 700 + 389 = 1'089.
      if (slice % 5 != 0)
        while (n > 0 && !(day[r][at[r] + n - 1].flags() & core::kFlagEndOfBatch)) --n;
      for (size_t k = 0; k < n; ++k) {
        // The mask turns a growing position into a slot and works only for a power-of-two
        // capacity: position 5'000 goes to slot 904 of 4'096.
        ring.slots[(tail[r] + k) & (ring.capacity - 1)] = day[r][at[r] + k];
        clock = std::max(clock, day[r][at[r] + k].ts_recv);
      }
      tail[r] += n;
      at[r] += n;
      // Stored only after the slots are filled, with release order, so a reader that sees the new
      // index also sees the events behind it.
      ring.write_index.store(tail[r], std::memory_order_release);
      more |= at[r] < day[r].size();
    }
    ++slice;
    // Time is taken from the newest event received, plus 250 ms, and never from the wall clock.
    // Publishing depends on time, so a real clock would make the hashes differ from run to run.
    const int64_t now = clock + 250'000'000;
    s.loop_time = now;
    // While events keep coming, views are scheduled as under load (false); once the rings are
    // empty, the pass below schedules them as caught up (true).
    while (shard_drain_rings(rt) > 0) {
      shard_flow_upkeep(s);
      shard_schedule_views(s, false, now);
    }
    // The clock passed in stands at 0, so the speed of the machine has no say in this step.
    shard_catch_up_series(s, [] { return int64_t{0}; });
    shard_schedule_views(s, true, now);
    shard_watch_dom_ranges(s);
    read_views();
    if (slice % 7 == 0) {  // paper orders near the market on instruments 1 and 3
      oms::OrderRequest o;
      o.qty = 2;
      o.instrument_id = slice % 14 == 0 ? 1 : 3;
      o.order_type = oms::OrderType::Limit;
      // The maximum keeps an empty tape from turning 0 - 1 into a huge unsigned row number; row 0
      // is asked for instead.
      const int64_t last =
          flow::tape_row(s.instruments[o.instrument_id - 1].flow.tape,
                         std::max<uint32_t>(s.instruments[o.instrument_id - 1].flow.tape.row_count, 1) - 1)
              .price;
      o.side = slice % 3 ? oms::Side::Buy : oms::Side::Sell;
      // Buys go 0 to 3 ticks below the last trade and sells as far above it. Slice 7 buys on
      // instrument 3 at last - 3; slice 21 sells there at last + 1.
      o.limit_price = last + (o.side == oms::Side::Buy ? -1 : 1) * static_cast<int64_t>(slice % 4);
      o.time_in_force = oms::TimeInForce::Gtc;
      shard_handle_order(s, oms::MsgNew{o});
    }
  }
  // Shows that every event pushed was also applied, so a wrong hash cannot come from events left
  // in a ring.
  EXPECT_EQ(s.events_total, day[0].size() + day[1].size());
  out.state_digest = shard_state_digest(s);
  out.oms_digest = shard_oms_digest(s);
  out.records = records.h;
  for (int v = 0; v < 13; ++v) out.views[v] = views[v].h;
  return out;
}

// The day's digests and every view's bytes as the engine gave them when this
// day was first written down: a change to how the engine keeps its books,
// arrays or tapes must leave every one of them as it was.
TEST(Replay, ADayWithEveryViewOpenGivesTheBytesWrittenDown) {
  const EveryViewRun run = play_every_view(150'000);
  struct Expected {
    const char* what;
    uint64_t got, want;
  };
  const Expected table[] = {
      {"state digest", run.state_digest, 0xa4c60b036e78464bull},
      {"order digest", run.oms_digest, 0xc42653f6c18f9633ull},
      {"stream records", run.records, 0xfca3e892d231aeeaull},
      {"ladder on 1", run.views[0], 0x41a393feebd9174bull},
      {"ladder on 3 (orders)", run.views[1], 0x49298682a71a4177ull},
      {"minute chart on 1", run.views[2], 0x4e55b4653e2ce375ull},
      {"trade-count chart on 3", run.views[3], 0x3bc5198e0495931dull},
      {"tape over 1, 2, 3", run.views[4], 0x4095f419f5da5eebull},
      {"watchlist", run.views[5], 0xab3b4f5e0ea88fbdull},
      {"prints", run.views[6], 0xafe0f98072aba2ccull},
      {"heat", run.views[7], 0x77a33f1ba3ad6a17ull},
      {"footprint", run.views[8], 0xf19e2083ec240256ull},
      {"TPO", run.views[9], 0xfc6fc4ee9355c550ull},
      {"session profile on 1", run.views[10], 0x137e9fb2ec7c6bf2ull},
      {"two-session profile on 2", run.views[11], 0x1f17b47c54d11868ull},
      {"heat columns", run.views[12], 0xcc11a2cab653a0c2ull},
  };
  EXPECT_GT(run.publishes, 400u);
  // Goes on after a mismatch, so one run names every view that changed and prints its new hash in
  // hex.
  for (const Expected& e : table) EXPECT_EQ(e.got, e.want) << e.what << std::hex << ": 0x" << e.got;
}

TEST(Replay, EngineBarsProfilesAndTpoEqualThoseBuiltDirectly) {
  const auto day = test::market_day(1, 21, 100'000, 200);
  ShardState s = test::make_shard(1, 1);
  auto agg = std::make_unique<BarsAggregate>();
  // Taken before ownership moves to the instrument. The object itself stays where it is on the
  // heap, so the pointer holds as long as the shard keeps the aggregate.
  BarsAggregate* engine_side = agg.get();
  s.instruments[0].aggregates.push_back(std::move(agg));
  // The direct side: every trade with a quantity, its side as given or by the
  // tick rule against a plain map book kept here.
  BarsAggregate direct;
  std::map<int64_t, int64_t> bids, asks;
  int64_t last_price = 0;
  // 255 means no trade yet, which the tick rule below treats like a rising price. In the same way,
  // INT64_MIN matches no day, so the first event rolls the session.
  uint8_t last_side = 255;
  int64_t day_index = INT64_MIN;
  for (const auto& e : day) {
    shard_apply_event(s, e, 0);
    const int64_t t = e.ts_exch;
    // Days are counted in UTC from the exchange time. The roll comes on the first event of a day,
    // whatever its kind, and before that event's trade is added, so the trade lands in the new TPO
    // session.
    if (t / 86'400'000'000'000 != day_index) {
      day_index = t / 86'400'000'000'000;
      direct.on_session_roll(day_index, day_index * 86'400'000'000'000, 0);
    }
    if (e.kind() == K::BookLevel) {
      auto& m = e.side() == 0 ? bids : asks;
      if (e.qty <= 0)
        m.erase(e.price);
      else
        m[e.price] = e.qty;
    } else if (e.kind() == K::Trade && e.qty >= 1) {
      uint8_t side = e.side();
      // The book decides first: at or above the best ask is side 1, at or below the best bid is
      // side 2. Inside the spread the last trade decides. With 99 bid, 101 asked and a last trade
      // at 100 on side 2, a trade at 101 gives 1, while one at 100 repeats side 2.
      if (side != 1 && side != 2) {
        if (!asks.empty() && e.price >= asks.begin()->first)
          side = 1;
        else if (!bids.empty() && e.price <= bids.rbegin()->first)
          side = 2;
        else if (last_side == 255 || e.price > last_price)
          side = 1;
        else if (e.price < last_price)
          side = 2;
        else
          side = last_side == 2 ? 2 : 1;
      }
      direct.on_session_trade(t, e.price, e.qty, side);
      // Updated for each counted trade, whether its side was given or worked out, since the next
      // trade without a side is judged against it.
      last_price = e.price;
      last_side = side;
    }
  }
  const bars::BarSeries& x = engine_side->series;
  const bars::BarSeries& y = direct.series;
  ASSERT_EQ(x.bars.size(), y.bars.size());
  ASSERT_GT(x.bars.size(), 10u);
  EXPECT_EQ(std::memcmp(x.bars.data(), y.bars.data(), x.bars.size() * sizeof(bars::Bar)), 0);
  ASSERT_EQ(x.cells.size(), y.cells.size());
  // Compared one by one so that a failure names the first cell that differs.
  for (uint64_t k = 0; k < x.cells.size(); ++k)
    ASSERT_EQ(std::memcmp(&x.cells[k], &y.cells[k], sizeof(bars::FootprintCell)), 0) << "cell " << k;
  // Both summaries are worked out afresh before comparing, so neither side is judged on an older
  // one.
  bars::profile_recompute_summary(engine_side->profile);
  bars::profile_recompute_summary(direct.profile);
  const bars::VolumeProfile& vx = engine_side->profile;
  const bars::VolumeProfile& vy = direct.profile;
  EXPECT_EQ(std::memcmp(&vx.totals, &vy.totals, sizeof(vx.totals)), 0);
  EXPECT_EQ(vx.min_key, vy.min_key);
  EXPECT_EQ(vx.max_key, vy.max_key);
  ASSERT_EQ(vx.window.size(), vy.window.size());
  EXPECT_EQ(std::memcmp(vx.window.data(), vy.window.data(), vx.window.size() * sizeof(bars::FootprintCell)), 0);
  EXPECT_EQ(engine_side->tpo.period, direct.tpo.period);
  EXPECT_EQ(engine_side->tpo.letters.size(), direct.tpo.letters.size());
  EXPECT_EQ(engine_side->tpo.low_row, direct.tpo.low_row);
  EXPECT_EQ(engine_side->tpo.high_row, direct.tpo.high_row);
}

TEST(Replay, SteadyStateTakesNothingFromOperatorNew) {
  core::PoolProvisioner prov;
  auto pool = prov.new_pool();
  uint64_t calls = 0;
  std::thread t([&] {
    ASSERT_TRUE(core::pool_install(std::move(pool)));
    {
      const auto day = test::market_day(1, 31, 120'000, 400);
      ShardState s = test::make_shard(1, 1);
      auto ring_out = std::make_shared<spsc::BroadcastRing<core::StreamRecord>>(1 << 12);
      shard_install_stream(s, ring_out);
      ASSERT_TRUE(shard_register_reader(s, 1, nullptr, 0));
      InstrumentState& inst = s.instruments[0];
      inst.stream_mask = 1;
      inst.stream_kinds = 0x0F;
      inst.interval_ns = 1'000'000'000;
      auto ring = std::make_shared<spsc::SpscRing<core::MarketEvent>>(1 << 12);
      s.recorder.ring = ring;
      s.recorder.state = 0;
      // Makes room from 98'000 to 102'000 up front, so that growth within that range does not fall
      // into the counted half.
      flow::flow_reserve(inst.flow, 100'000 - 2'000, 100'000 + 2'000);
      auto step = [&](size_t k) {
        shard_apply_event(s, day[k], 0);
        if (k % 64 == 0) {
          // Moves the read position up to the write position, so the ring looks empty again; with
          // nothing reading it, its 4'096 slots would fill up.
          ring->read_index.store(ring->write_index.load());  // the recorder keeps up
          shard_flow_upkeep(s);
          shard_housekeeping(s, engine_now_ns());
        }
        // The provisioner is run by hand in step with the events, so the pool is topped up at the
        // same points each time instead of whenever another thread gets to it.
        if (k % 32 == 0) prov.run_pass();
      };
      // The first half of the day only lets the arrays grow to their working size; allocations
      // there are expected and not counted.
      const size_t warm = day.size() / 2;
      for (size_t k = 0; k < warm; ++k) step(k);
      // Switched on just around the second half, so neither the setup nor the teardown of the
      // shard is counted.
      t_count_new = true;
      for (size_t k = warm; k < day.size(); ++k) step(k);
      t_count_new = false;
      calls = g_new_calls.load();
    }
    // Comes after the inner block has closed, so the shard, its rings and the day are destroyed
    // while the pool is still installed.
    core::pool_uninstall();
  });
  t.join();
  // Read after the join, which makes the value written by the other thread visible here.
  EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace qx::engine
