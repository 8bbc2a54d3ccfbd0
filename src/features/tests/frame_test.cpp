#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "features/frame.hpp"

using namespace qx::features;

namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kSec;
const int64_t kT0 = 20'000 * kDay + 10 * 3600 * kSec;  // 10:00 UTC of day 20000

std::unique_ptr<FeatureFrame> make_frame() {
  FrameInstrument inst;
  inst.instrument_id = 7;  // UTC whole-day sessions
  inst.tick_units = 25;
  inst.price_exp = 2;
  FrameSettings st;
  st.order_gap_ns = 1'000'000;
  auto f = frame_new(inst, st, kT0 - kSec, false, 0, 0, 0);
  EXPECT_EQ(frame_add_series(*f, {0, 60, 0}).value_or(99), 0);  // one-minute bars
  EXPECT_EQ(frame_add_series(*f, {1, 3, 0}).value_or(99), 1);   // three-trade bars
  EXPECT_EQ(frame_add_series(*f, {0, 60, 0}).value_or(99), 0);  // shared
  return f;
}

StreamRecord trade(int64_t t, int64_t price, int64_t qty, uint8_t side, int32_t group, uint8_t flags = 2) {
  StreamRecord r{};
  r.time = t;
  r.kind = 1;
  r.w[1] = price;
  r.w[2] = qty;
  r.w[3] = 10;  // resting
  r.i2 = group;
  r.side = side;
  r.flags = flags;
  return r;
}

StreamRecord record(uint8_t kind, int64_t t) {
  StreamRecord r{};
  r.time = t;
  r.kind = kind;
  return r;
}

std::string kinds(const std::vector<FrameEvent>& ev) {
  std::string s;
  for (const FrameEvent& e : ev) s += (s.empty() ? "" : " ") + std::to_string(e.kind);
  return s;
}

std::string feed(FeatureFrame& f, const StreamRecord& r) {
  std::vector<FrameEvent> out;
  frame_feed_record(f, r, out);
  return kinds(out);
}

}  // namespace

TEST(FrameEvents, TradesOrdersAndSessionChange) {
  auto f = make_frame();
  std::vector<FrameEvent> out;
  // First trade: a session starts before the trade's own event.
  frame_feed_record(*f, trade(kT0, 100, 2, 1, 1), out);
  ASSERT_EQ(kinds(out), "3 4");
  EXPECT_EQ(out[0].session.day, 20000);
  EXPECT_EQ(out[1].trade.order_quantity, 2);
  // Same order, second price: a sweep print of a multi-price order.
  frame_feed_record(*f, trade(kT0 + 1, 101, 3, 1, 1), out);
  ASSERT_EQ(kinds(out), "4");
  EXPECT_EQ(out[0].trade.flags & kTradeMultiPrice, kTradeMultiPrice);
  EXPECT_EQ(out[0].trade.distinct_prices, 2);
  EXPECT_EQ(out[0].trade.order_quantity, 5);
  EXPECT_EQ(f->series[0].stats[0].buy_sweeps, 1);
  // A new order closes the previous one first; the third trade completes a tick bar.
  frame_feed_record(*f, trade(kT0 + 2, 101, 1, 2, 2), out);
  ASSERT_EQ(kinds(out), "0 4 1");
  EXPECT_EQ(out[0].order.quantity, 5);
  EXPECT_EQ(out[0].order.prints, 2u);
  EXPECT_EQ(out[2].bar.series, 1);
  EXPECT_EQ(out[2].bar.bar, 0);
  EXPECT_EQ(f->session.volume, 6);
  // Next day: order closed, forming bars of both series closed, session ended, started, trade.
  frame_feed_record(*f, trade(kT0 + 3, 102, 1, 2, 2), out);
  frame_feed_record(*f, trade(kT0 + kDay, 103, 1, 1, 3), out);
  ASSERT_EQ(kinds(out), "0 1 1 2 3 4");
  EXPECT_EQ(out[1].bar.series, 0);
  EXPECT_EQ(out[2].bar.series, 1);
  EXPECT_EQ(out[2].bar.bar, 1);
  EXPECT_EQ(out[3].day, 20000);
  EXPECT_EQ(out[4].session.day, 20001);
  EXPECT_EQ(f->prev.volume, 7);
  EXPECT_EQ(f->prev.day, 20000);
  // A trade outside the session is flagged and leaves the session alone.
  frame_feed_record(*f, trade(kT0 + kDay + 1, 104, 1, 1, 3, 0), out);
  ASSERT_EQ(kinds(out), "4");
  EXPECT_EQ(out[0].trade.flags & kTradeOutside, kTradeOutside);
  EXPECT_EQ(f->session.volume, 1);
}

TEST(FrameEvents, WarmUpTradesTakeTheirTapeRow) {
  // Two recorded trades of one order, exchange and receive times apart from the trade
  // time, a venue, and the second with its side inferred (tape flag 0x40).
  auto f = make_frame();
  qx::flow::TapeRow a{};
  a.time = kT0;
  a.ts_exch = kT0 - 700;
  a.ts_recv = kT0 + 300;
  a.price = 100;
  a.qty = 2;
  a.trade_id = 41;
  a.group = 9;
  a.venue = 23;
  a.side = 2;
  qx::flow::TapeRow b = a;
  b.time = kT0 + 5;
  b.ts_exch = kT0 + 1;
  b.ts_recv = kT0 + 900;
  b.price = 99;
  b.trade_id = 42;
  b.flags = 0x40;
  frame_feed_recorded_trade(*f, a);
  frame_feed_recorded_trade(*f, b);
  std::vector<const EvTrade*> trades;
  for (const FrameEvent& e : f->pending)
    if (e.kind == kEvTrade) trades.push_back(&e.trade);
  ASSERT_EQ(trades.size(), 2u);
  const EvTrade& x = *trades[0];
  const EvTrade& y = *trades[1];
  EXPECT_EQ(x.time, kT0);
  EXPECT_EQ(x.exchange_time, kT0 - 700);
  EXPECT_EQ(x.receive_time, kT0 + 300);
  EXPECT_EQ(x.id, 41);
  EXPECT_EQ(x.group, 9u);
  EXPECT_EQ(x.side, 2);
  EXPECT_EQ(x.flags & (kTradeSideInferred | kTradeRecorded), kTradeRecorded);
  EXPECT_EQ(y.exchange_time, kT0 + 1);
  EXPECT_EQ(y.receive_time, kT0 + 900);
  EXPECT_EQ(y.flags & (kTradeSideInferred | kTradeRecorded), kTradeSideInferred | kTradeRecorded);
  EXPECT_EQ(f->order.venue, 23);
  EXPECT_EQ(f->clock, kT0 + 5);
}

TEST(FrameEvents, ClockTicksBookAndPassThrough) {
  auto f = make_frame();
  EXPECT_EQ(feed(*f, trade(kT0, 100, 2, 1, 1)), "3 4");
  // A tick inside the same second changes nothing; with end of batch only event 13.
  StreamRecord tick = record(5, kT0 + 10);
  tick.w[3] = kT0;
  EXPECT_EQ(feed(*f, tick), "");
  tick.flags = 1;
  EXPECT_EQ(feed(*f, tick), "13");
  // A tick a minute later closes the time bar and the pending order.
  tick = record(5, kT0 + 61 * kSec);
  tick.w[3] = kT0 + 10;
  EXPECT_EQ(feed(*f, tick), "0 1");

  StreamRecord top = record(2, kT0 + 62 * kSec);
  top.w[1] = 99, top.w[2] = 5, top.w[3] = 0, top.w[4] = 0;
  std::vector<FrameEvent> out;
  frame_feed_record(*f, top, out);
  ASSERT_EQ(kinds(out), "6");
  EXPECT_EQ(out[0].top.bid_price, 99);
  EXPECT_EQ(out[0].top.ask_price, INT64_MIN);

  StreamRecord lv = record(3, kT0 + 63 * kSec);
  lv.side = 0;
  lv.w[1] = 99, lv.w[2] = 7, lv.w[3] = 5, lv.w[4] = 1, lv.w[6] = 99, lv.w[7] = 101, lv.w[8] = 2, lv.w[9] = 40;
  lv.flags = 0x80;
  frame_feed_record(*f, lv, out);
  ASSERT_EQ(kinds(out), "5 9");
  EXPECT_EQ(out[0].level.net, 3);
  EXPECT_EQ(out[0].level.flags & 3, 3);
  EXPECT_EQ(out[1].iceberg.hidden, 40);
  EXPECT_EQ(f->icebergs.size(), 1u);
  lv.byte2 = 1;  // far
  EXPECT_EQ(feed(*f, lv), "");
  lv.byte2 = 0;
  lv.flags = 0x20;  // snapshot
  EXPECT_EQ(feed(*f, lv), "");
  lv.side = 3;
  EXPECT_EQ(feed(*f, lv), "");

  StreamRecord st = record(4, kT0 + 64 * kSec);
  st.byte2 = 1;
  st.side = 0;
  EXPECT_EQ(feed(*f, st), "");
  EXPECT_EQ(f->has_best[0], 0u);

  StreamRecord fs = record(7, kT0 + 65 * kSec);
  fs.status = 3;
  EXPECT_EQ(feed(*f, fs), "14");
  EXPECT_EQ(f->resyncing, 1);
  StreamRecord mk = record(8, kT0 + 66 * kSec);
  mk.side = 1;
  mk.w[3] = 5;
  EXPECT_EQ(feed(*f, mk), "15");
  EXPECT_EQ(f->was_reset, 1);
  for (uint8_t k = 9; k <= 15; ++k) EXPECT_EQ(feed(*f, record(k, kT0 + 67 * kSec)), "7");
  EXPECT_EQ(feed(*f, record(16, kT0 + 67 * kSec)), "8");
  EXPECT_EQ(feed(*f, record(17, kT0 + 67 * kSec)), "12");
  StreamRecord empty = trade(kT0 + 90 * kSec, 100, 0, 1, 9, 1);
  EXPECT_EQ(feed(*f, empty), "13");
  EXPECT_EQ(f->clock, kT0 + 67 * kSec);

  // Feed status 11: order closed, then reset instead of a status event.
  EXPECT_EQ(feed(*f, trade(kT0 + 70 * kSec, 100, 1, 1, 5)), "4");
  fs.status = 11;
  fs.time = kT0 + 71 * kSec;
  EXPECT_EQ(feed(*f, fs), "0 16");
  EXPECT_EQ(f->clock, INT64_MIN);
  EXPECT_EQ(f->start_mark, INT64_MIN);
}

TEST(FrameEvents, ZonesWindowsAndAbsorptionInOrder) {
  auto f = make_frame();
  WindowHandle h = rolling_windows_register(f->windows, 1000, false, 0);
  absorption_detector_add(f->detectors, 500);
  EXPECT_EQ(feed(*f, trade(kT0, 100, 2, 2, 1)), "3 4 10");
  Zone z;
  z.until = ZoneUntil::Touched;
  z.low = z.high = 101;
  z.series = 1;
  zone_add(f->zones, z, f->update_counter);
  Zone c;
  c.until = ZoneUntil::Crossed;
  c.low = 90, c.high = 95, c.side = 0, c.series = 1;
  zone_add(f->zones, c, f->update_counter);
  // The touch record follows the trade, absorption records come last.
  EXPECT_EQ(feed(*f, trade(kT0 + 1, 101, 1, 1, 2)), "0 4 11 10");
  // The third trade completes a tick bar whose close (89) crosses the second zone:
  // trade, bar closed with its zone record, then the bid episode's end and new step.
  std::vector<FrameEvent> out;
  frame_feed_record(*f, trade(kT0 + 2, 89, 1, 2, 3), out);
  EXPECT_EQ(kinds(out), "0 4 1 11 10 10");
  EXPECT_EQ(out[3].zone.kind, 1);
  EXPECT_EQ(window_trades(f->windows, h), 3u);
  EXPECT_EQ(f->zones.zones[0].end_reason, kZoneTouched);
}

// The frame's absorption events carry exactly the records a detector fed the
// same trades makes on its own (prices moving away, back and holding; episodes
// timing out between trades).
TEST(FrameEvents, AbsorptionEventsEqualDetectorRecords) {
  auto f = make_frame();
  absorption_detector_add(f->detectors, 5);
  absorption_detector_add(f->detectors, 50);
  std::vector<AbsorptionDetector> own;
  absorption_detector_add(own, 5);
  absorption_detector_add(own, 50);
  const int64_t prices[] = {100, 100, 101, 99, 99, 102, 102, 98, 100, 100, 100, 97};
  const int64_t gaps_ms[] = {0, 1, 2, 9, 1, 30, 1, 70, 1, 2, 3, 4};
  int64_t t = kT0;
  bool first = true;
  for (size_t i = 0; i < std::size(prices); ++i) {
    t += gaps_ms[i] * 1'000'000;
    const uint8_t side = static_cast<uint8_t>(1 + i % 2);
    std::vector<FrameEvent> out;
    frame_feed_record(*f, trade(t, prices[i], 1 + static_cast<int64_t>(i), side, static_cast<int32_t>(i)), out);
    std::vector<AbsorptionRecord> want;
    const AbsorptionClock c{f->clock, f->start_mark};
    for (AbsorptionDetector& d : own)
      absorption_on_trade(d, {t, prices[i], 1 + static_cast<int64_t>(i), 10, side == 1 ? uint8_t{1} : uint8_t{2}},
                          first, c, want);
    first = false;
    std::vector<AbsorptionRecord> got;
    for (const FrameEvent& e : out)
      if (e.kind == kEvAbsorption) got.push_back(e.absorption);
    ASSERT_EQ(got.size(), want.size()) << "trade " << i;
    for (size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof(AbsorptionRecord)), 0) << "trade " << i << " record " << k;
  }
}

TEST(FrameValues, PricesInScriptUnits) {
  auto f = make_frame();
  // 12345 ticks of 25 units at exponent 2: 3086.25.
  EXPECT_EQ(frame_price_value(*f, 12345), 3086.25);
  f->instrument.tick_units = static_cast<unsigned __int128>(1) << 40;
  // The product exceeds 64 bits and stays exact in 128.
  EXPECT_EQ(frame_price_value(*f, int64_t{1} << 40), static_cast<double>(static_cast<__int128>(1) << 80) / 100.0);
  EXPECT_EQ(ceil_to_multiple(7, 5), 10);
  EXPECT_EQ(ceil_to_multiple(-7, 5), -5);
  EXPECT_EQ(ceil_to_multiple(INT64_MAX, 10), INT64_MAX);
  EXPECT_EQ(ceil_to_multiple(7, 0), 7);
}

// A feed reset keeps the bars, so a bar whose close was already issued is not
// closed again when trading resumes: only the bar still forming at the reset
// closes at the session start that follows.
TEST(FrameEvents, ResetDoesNotCloseABarTwice) {
  auto f = make_frame();
  EXPECT_EQ(feed(*f, trade(kT0, 100, 1, 1, 1)), "3 4");
  EXPECT_EQ(feed(*f, trade(kT0 + 1, 101, 1, 1, 2)), "0 4");
  std::vector<FrameEvent> out;
  frame_feed_record(*f, trade(kT0 + 2, 102, 1, 1, 3), out);
  ASSERT_EQ(kinds(out), "0 4 1");  // the three-trade bar closes
  EXPECT_EQ(out[2].bar.series, 1);
  StreamRecord fs = record(7, kT0 + 3);
  fs.status = 11;
  EXPECT_EQ(feed(*f, fs), "0 16");
  frame_feed_record(*f, trade(kT0 + 10 * kSec, 103, 1, 1, 4), out);
  ASSERT_EQ(kinds(out), "1 3 4");
  EXPECT_EQ(out[0].bar.series, 0);  // the one-minute bar, never closed before
  EXPECT_EQ(out[0].bar.bar, 0);
}
