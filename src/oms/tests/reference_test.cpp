// The paper venue against an independent brute-force model (a Python script
// using only the standard library): a seeded stream of book changes, trades,
// orders and cancels must give the same fills, one by one, and the same
// position and results recomputed from the fill list with exact fractions.
// The order-management invariants are checked after every event.
//
// QX_OMS_REFERENCE_EVENTS sets the stream length (default 100,000; the full
// check is 1,000,000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "oms/tests/invariants.hpp"
#include "oms/tests/python_ref.hpp"
#include "oms/tests/venue.hpp"

namespace qx::oms {
namespace {

using test::Venue;

// Generates the stream and expected results with the script, replays the events through a venue
// and compares fills as they happen, then the totals. It returns void because the ASSERT macros
// need that.
void run_reference(uint64_t seed, uint64_t events) {
  test::RefDir run("fills_" + std::to_string(seed));
  test::run_python_reference("fill_reference.py", seed, events, run);
  // A failed assertion in the helper returns only from the helper, so the files must not be read
  // before this test.
  if (::testing::Test::HasFatalFailure()) return;

  OmsLimits limits;
  limits.taker_fee_bp = 5;
  limits.maker_fee_bp = -2;
  Venue v(limits);
  // A scale of 3/7 makes most amounts fractional, so rounding is really tested: a raw 2 is 6/7 and
  // becomes 1. The last denominator is 7 times 10,000, the same scale for amounts in basis points.
  v.in().money_scale = MoneyScale{3, 7, 3, 70'000};
  test::StateTracker tracker;

  std::ifstream ev(run.dir / "events.txt"), fl(run.dir / "fills.txt"), pl(run.dir / "pnl.txt");
  ASSERT_TRUE(ev && fl && pl);
  std::string line;
  uint64_t n = 0, fills = 0;
  while (std::getline(ev, line)) {
    ++n;
    std::istringstream in(line);
    char op;
    in >> op;
    // place, trade and level advance the clock once more, so times keep rising even through events
    // that use v.now directly.
    ++v.now;
    switch (op) {
      case 'L': {
        // Read as int and cast later: extracting into a uint8_t would take the character '0'
        // rather than the number 0.
        int side;
        int64_t price, size;
        in >> side >> price >> size;
        v.level(static_cast<uint8_t>(side), price, size);
        break;
      }
      case 'C':
        v.book.bids.clear();
        v.book.asks.clear();
        oms_on_book_clear(v.s, v.instrument_id);
        break;
      case 'S': {
        // A snapshot replaces the whole book, bids first and then asks, each with its count in
        // front. The state hears of it once, after the last level, so it never matches against a
        // half-filled book.
        v.book.bids.clear();
        v.book.asks.clear();
        for (uint8_t side : {kBid, kAsk}) {
          int count;
          in >> count;
          for (int i = 0; i < count; ++i) {
            int64_t p, s;
            in >> p >> s;
            v.book.set_level(side, p, s);
          }
        }
        oms_on_snapshot_end(v.s, v.instrument_id, v.now, v.book);
        break;
      }
      case 'T': {
        int64_t p, q;
        int s;
        in >> p >> q >> s;
        v.trade(p, q, static_cast<uint8_t>(s));
        break;
      }
      case 'N': {
        int typ, side, tif, ro;
        int64_t qty, limit, stop;
        in >> typ >> side >> qty >> limit >> stop >> tif >> ro;
        // Goes straight to order creation and activation rather than through a message, with a
        // sequence number that later cancel lines refer to.
        v.place(static_cast<Side>(side), static_cast<OrderType>(typ), qty, limit, stop, static_cast<TimeInForce>(tif),
                ro != 0);
        break;
      }
      case 'X': {
        uint64_t seq;
        in >> seq;
        // The 3 must be the venue's shard, or no id would match. A cancel for an order that can no
        // longer be found does nothing.
        if (auto slot = oms_find_order(v.s, make_order_id(3, seq))) oms_cancel_order(v.s, *slot, v.now, false);
        break;
      }
      default:
        FAIL() << "unknown event line " << n << ": " << line;
    }
    ASSERT_EQ(v.s.events.size(), v.s.snapshots.size());
    // Fills are drained after each event, so a fill that comes one event late fails here even if
    // its values are right.
    for (const Venue::Fill& f : v.fills()) {
      std::string want;
      ASSERT_TRUE(std::getline(fl, want)) << "extra fill at event " << n << ": " << line;
      // The mask leaves only the sequence number of the id, which is what the expected line holds,
      // followed by quantity, price and the taker flag.
      const std::string got = std::to_string(f.id & kOrderSeqMask) + " " + std::to_string(f.qty) + " " +
                              std::to_string(f.price) + " " + (f.taker ? "1" : "0");
      ASSERT_EQ(got, want) << "fill " << fills << " at event " << n << ": " << line;
      ++fills;
    }
    test::check_invariants(v.s, tracker);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::string rest;
  // The loop finds extra or different fills; a line left over here is a fill the venue never made.
  EXPECT_FALSE(std::getline(fl, rest)) << "missing fill: " << rest;
  int64_t pos, cost, realised, unrealised, last;
  pl >> pos >> cost >> realised >> unrealised >> last;
  // Unrealised profit depends on the last mark, so the position is marked at the model's final
  // price before the comparison.
  oms_mark_to_market(v.s, v.instrument_id, last, ++v.now);
  EXPECT_EQ(v.in().position, pos);
  EXPECT_EQ(static_cast<int64_t>(v.in().cost), cost);
  EXPECT_EQ(v.in().realised, realised);
  EXPECT_EQ(v.in().unrealised, unrealised);
  // With one instrument, the total of the state must equal that instrument's own result.
  EXPECT_EQ(v.s.realised_total, realised);
  // For 100,000 events this asks for more than 5,000 fills.
  EXPECT_GT(fills, events / 20);  // the stream really exercises the fill paths
}

TEST(FillReference, EveryFillMatchesTheBruteForceModel) {
  const char* env = std::getenv("QX_OMS_REFERENCE_EVENTS");
  const uint64_t events = env ? std::strtoull(env, nullptr, 10) : 100'000;
  run_reference(20261217, events);
}

TEST(FillReference, ShortStreamsWithOtherSeeds) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    run_reference(seed, 5'000);
    // Stops at the first seed with a fatal failure, so its message is not buried under those of
    // later seeds.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace qx::oms
