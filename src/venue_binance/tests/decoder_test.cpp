// The Binance stream decoder and the book synchronisation: classification,
// trades with id checks, depth differences through every book state, marks,
// snapshots that bridge or do not bridge the held-back differences.
#include "venue_binance/decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

#include "venue_binance/tests/rig.hpp"

namespace qx::venue_binance {
namespace {

using core::MarketEventKind;
using test::DecoderRig;
using R = BinanceDecodeResult;

// Builds a trade inside the combined-stream envelope. `price`, `qty` and `extra` are pasted in as
// raw JSON text, so the quotes belong to the argument and a caller can also pass a bare number or
// null. The order ids are fixed, "b" at 11 and "a" at 22, which lets a test tell from `aux` which
// of them was taken.
std::string trade(uint64_t id, const std::string& price = "\"20000.10\"", const std::string& qty = "\"0.5\"",
                  const std::string& extra = R"("T":1700000000123,"m":true)") {
  return R"({"stream":"btcusdt@trade","data":{"e":"trade","E":1,"s":"BTCUSDT","t":)" + std::to_string(id) + R"(,"p":)" +
         price + R"(,"q":)" + qty + "," + extra + R"(,"b":11,"a":22}})";
}

// Builds a bare depth event without an envelope, covering update ids `U` to `u`. `levels` replaces
// the whole text of both sides, and may leave one out. `pu` lands directly after the `u` value, so
// a non-empty one must start with its own comma, as in `,"pu":100`; empty gives the spot form.
std::string depth(uint64_t U, uint64_t u, const std::string& levels = R"("b":[["100.00","1"]],"a":[])",
                  const std::string& pu = "", const char* sym = "BTCUSDT") {
  return std::string(R"({"e":"depthUpdate","E":1700000000000,"s":")") + sym + R"(","U":)" + std::to_string(U) +
         R"(,"u":)" + std::to_string(u) + pu + "," + levels + "}";
}

// All cases run through one decoder, so the counters at the end are sums over the table. An event
// name spelled with an escape is not recognised as a trade and is ignored, while a symbol of the
// wrong type is an error.
TEST(BinanceDecoder, ClassifiesMessages) {
  DecoderRig rig(false);
  struct C {
    std::string msg;
    R want;
  };
  const C cases[] = {
      {R"({"result":null,"id":1})", R::Ignored},
      {R"({"result":null,"id")", R::Failed},
      {R"({"e":"serverShutdown","E":1})", R::ServerShutdown},
      {R"({"e":"forceOrder","s":"BTCUSDT"})", R::Ignored},
      {R"({"e":"24hrTicker","s":"BTCUSDT"})", R::Ignored},
      {R"({"e":"\u0074rade","s":"BTCUSDT","t":1,"p":"1","q":"1","m":true})", R::Ignored},
      {R"({"e":"trade","s":7})", R::Failed},
      {R"({"e":"trade","s":"DOGEUSDT","t":1})", R::Ignored},
      {R"({"e":"trade","s":"btcusdt","t":1,"p":"1","q":"1","m":true})", R::Ignored},  // exact bytes only
      {R"({"stream":"x","data":[1,2]})", R::Ignored},
      {R"({"stream":"x","data":"text"})", R::Ignored},
      {"not json", R::Failed},
      {"", R::Failed},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.decode(c.msg), c.want) << c.msg;
  // Of the thirteen cases eight are ignored and four fail. The shutdown notice is counted in
  // neither, so a case added above must also be added to these sums.
  EXPECT_EQ(rig.dec.stats->ignored.load(), 8u);
  EXPECT_EQ(rig.dec.stats->decode_errors.load(), 4u);
  EXPECT_TRUE(rig.drain().empty());
}

// One decoder sees ids 7, 7 and 10 in turn, so each step relies on the last trade id left by the
// step before.
TEST(BinanceDecoder, TradesWithIdChecks) {
  DecoderRig rig(false);
  ASSERT_EQ(rig.decode(trade(7)), R::Trade);
  auto ev = rig.drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind(), MarketEventKind::Trade);
  // Prices are held as whole grid steps: 20000.10 in steps of 0.01 is 2000010. Sizes are scaled by
  // the instrument's decimals, here eight, so 0.5 is 50000000.
  EXPECT_EQ(ev[0].price, 2000010);
  EXPECT_EQ(ev[0].qty, 50000000);
  EXPECT_EQ(ev[0].id, 7u);
  EXPECT_EQ(ev[0].seq, 7u);
  // With "m" true the buyer was the resting side, so the aggressor sold and `aux` takes the order
  // id from "a". With "m" false, further down, it takes the one from "b".
  EXPECT_EQ(ev[0].side(), core::kAggressorSell);
  EXPECT_EQ(ev[0].aux, 22);  // the seller's order id
  // Exchange times arrive in milliseconds and are stored in nanoseconds, hence six more zeros.
  EXPECT_EQ(ev[0].ts_exch, 1700000000123000000);
  EXPECT_EQ(ev[0].ts_recv, 7);
  // The venue number for spot; that it equals the order id in `aux` above is chance.
  EXPECT_EQ(ev[0].venue(), 22);
  EXPECT_EQ(ev[0].slot(), 1u);
  EXPECT_EQ(ev[0].flags(), core::kFlagEndOfBatch);

  // A repeated id still returns Trade, because the message was well formed. Only the empty ring
  // and the counter show that it was dropped.
  ASSERT_EQ(rig.decode(trade(7)), R::Trade);  // stale
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_EQ(rig.dec.stats->stale_trades.load(), 1u);

  // After id 7 the next expected id is 8, so 10 leaves 8 and 9 missing. The gap event comes before
  // the trade, with the first missing id in `id` and the id that did arrive in `aux`.
  ASSERT_EQ(rig.decode(trade(10, "\"20000.10\"", "\"0.5\"", R"("T":5,"m":false)")), R::Trade);
  ev = rig.drain();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind(), MarketEventKind::Gap);
  // Side 1 marks a gap in trade ids; a gap in a book carries side 0.
  EXPECT_EQ(ev[0].side(), 1);
  EXPECT_EQ(ev[0].id, 8u);
  EXPECT_EQ(ev[0].aux, 10);
  EXPECT_EQ(ev[0].seq, 10u);
  // The gap has no end-of-batch flag since the trade follows in the same batch. A reader that acts
  // on that flag sees both together.
  EXPECT_EQ(ev[0].flags(), 0);
  EXPECT_EQ(ev[1].side(), core::kAggressorBuy);
  EXPECT_EQ(ev[1].aux, 11);
  EXPECT_EQ(ev[1].flags(), core::kFlagEndOfBatch);  // one batch: gap and trade
  EXPECT_EQ(rig.router.words[feed::kWordGapEvents], 1u);
  EXPECT_EQ(rig.dec.stats->trade_gaps.load(), 1u);
}

TEST(BinanceDecoder, TradeFieldRules) {
  // One trade and what must come of it. For a failing message the numbers are not looked at, so
  // those rows hold zeros.
  struct C {
    std::string msg;
    R want;
    int64_t price, qty, ts;
    uint8_t flags;
  };
  // A size of 0.000000001 is a tenth of the smallest unit, yet it becomes 1 and not 0, so a real
  // trade never shows an empty size; a written zero is refused. 20000.105 is 2000010.5 steps and
  // goes up to 2000011, with flags 17: end of batch (1) plus price rounded (16). Times too large
  // for nanoseconds stop at the 64-bit limits, and a missing "T" gives time 0 without refusing the
  // trade.
  const C cases[] = {
      {trade(1, "\"0\"", "\"0\""), R::Failed, 0, 0, 0, 0},
      {trade(1, "\"1\"", "\"0.000\""), R::Failed, 0, 0, 0, 0},
      {trade(1, "\"1\"", "\"0.000000001\""), R::Trade, 100, 1, 1700000000123000000, 1},
      {trade(1, "20000.105", "\"1\""), R::Trade, 2000011, 100000000, 1700000000123000000, 17},
      {trade(1, "\"1\"", "\"1\"", R"("m":true)"), R::Trade, 100, 100000000, 0, 1},
      {trade(1, "\"1\"", "\"1\"", R"("T":9223372036854775807,"m":true)"), R::Trade, 100, 100000000, INT64_MAX, 1},
      {trade(1, "\"1\"", "\"1\"", R"("T":-9223372036854775808,"m":true)"), R::Trade, 100, 100000000, INT64_MIN, 1},
      {trade(1, "\"1\"", "\"1\"", R"("T":1,"m":"true")"), R::Failed, 0, 0, 0, 0},
      {trade(1, "null", "\"1\""), R::Failed, 0, 0, 0, 0},
      {trade(1, "\"1e5\"", "\"1\""), R::Failed, 0, 0, 0, 0},
      {R"({"e":"trade","s":"BTCUSDT","t":"-1","p":"1","q":"1","m":true})", R::Failed, 0, 0, 0, 0},
      {R"({"e":"trade","s":"BTCUSDT","t":123456789012345678901,"p":"1","q":"1","m":true})", R::Failed, 0, 0, 0, 0},
      // Cut off after every member it needs: still decoded; "T" in the lost tail counts as absent.
      {R"({"e":"trade","s":"BTCUSDT","t":3,"p":"1","q":"2","m":false,"b":1,"a":2,"x":[1,"T":99)", R::Trade, 100,
       200000000, 0, 1},
  };
  for (const auto& c : cases) {
    // A new decoder for each case, because nearly all of them use id 1 and would be dropped as
    // stale after the first accepted one.
    DecoderRig rig(false);
    ASSERT_EQ(rig.decode(c.msg), c.want) << c.msg;
    const auto ev = rig.drain();
    if (c.want == R::Failed) {
      EXPECT_TRUE(ev.empty());
      // A refused trade must not move the last id on, or a good trade with the same id would later
      // be dropped as stale.
      EXPECT_EQ(rig.dec.instruments[0].last_trade_id, 0u);
      continue;
    }
    // Exactly one event also shows that the first trade a decoder sees raises no gap, whatever its
    // id: the last case starts at 3.
    ASSERT_EQ(ev.size(), 1u) << c.msg;
    EXPECT_EQ(ev[0].price, c.price) << c.msg;
    EXPECT_EQ(ev[0].qty, c.qty) << c.msg;
    EXPECT_EQ(ev[0].ts_exch, c.ts) << c.msg;
    EXPECT_EQ(ev[0].flags(), c.flags) << c.msg;
  }
}

// A combined-stream message whose "data" object is cut off has no event object: it is
// read as a whole, has no "e" of its own and fails, whatever members the lost object held
// before the cut. The same event sent bare is decoded from the members before the cut.
TEST(BinanceDecoder, CutOffEnvelopeFailsWhole) {
  // Stops inside the array of "x", after every member a trade needs.
  const std::string trade_event = R"({"e":"trade","s":"BTCUSDT","t":3,"p":"1","q":"2","m":false,"b":1,"a":2,"x":[1)";
  // Stops right after `"x":`, so that appending `1}` in the cases below completes the object,
  // while adding nothing leaves it cut off.
  const std::string depth_event =
      R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":1,"u":2,"b":[["1.00","1"]],"a":[["2.00","1"]],"x":)";
  struct C {
    std::string msg;
    R want;
  };
  const C cases[] = {
      {trade_event, R::Trade},
      {R"({"stream":"btcusdt@trade","data":)" + trade_event, R::Failed},
      {R"({"stream":"btcusdt@trade","data":)" + trade_event + "}", R::Failed},
      {depth_event, R::Depth},
      {R"({"stream":"btcusdt@depth","data":)" + depth_event, R::Failed},
      // The event whole and the envelope cut after it: the event is read.
      {R"({"stream":"btcusdt@depth","data":)" + depth_event + "1}", R::Depth},
      {R"({"stream":"btcusdt@depth","data":)" + depth_event + "1},\"x", R::Depth},
      // Cut off levels the one-pass reader leaves to the general way.
      {R"({"stream":"btcusdt@depth","data":{"e":"depthUpdate","s":"BTCUSDT","U":1,"u":2,"b":[[1.5,2]],"a":[])",
       R::Failed},
      {R"({"stream":"ethusdt@aggTrade","data":{"e":"aggTrade","s":"ETHUSDT","a":5,"p":"1","q":"1","f":1,"m":false)",
       R::Failed},
      // Whatever the cut-off event would have been counted as.
      {R"({"stream":"x","data":{"e":"serverShutdown","E":1)", R::Failed},
      {R"({"stream":"x","data":{"e":"forceOrder","s":"BTCUSDT","o":[)", R::Failed},
      {R"({"stream":"x","data":{"e":"trade","s":"DOGEUSDT","t":1,"p":"1","q":"1","m":true)", R::Failed},
      {R"({"stream":"x","data":{"e":"serverShutdown","E":1}})", R::ServerShutdown},
  };
  for (const auto& c : cases) {
    DecoderRig rig(false);
    ASSERT_EQ(rig.decode(c.msg), c.want) << c.msg;
    // Each failure counts exactly once, also where the message is tried by the one-pass reader
    // first and then read the general way.
    EXPECT_EQ(rig.dec.stats->decode_errors.load(), c.want == R::Failed ? 1u : 0u) << c.msg;
    if (c.want == R::Failed) {
      EXPECT_TRUE(rig.drain().empty()) << c.msg;
      EXPECT_EQ(rig.dec.instruments[0].last_trade_id, 0u) << c.msg;
      // The empty ring proves nothing for depth here: without a snapshot a difference that was
      // accepted would be held back in this list and not sent. So the list has to be checked as
      // well.
      EXPECT_TRUE(rig.dec.instruments[0].pending_updates.empty()) << c.msg;
    }
  }
}

// Trade ids and times of every length, at the edges of 64 bits and with a stray byte at
// every place (a string id may hold any byte), against a reading of the text written here:
// an id is 1 to 20 digits below 2^64 or the trade is refused; a time is an optional "-" and
// 1 to 20 digits within the signed range, else the trade keeps no time. Ids and times are
// read eight digits at a time, so every length and place around those blocks is covered.
TEST(BinanceDecoder, IdsAndTimesOfEveryLengthReadAsWritten) {
  // The value of an optional "-" and 1 to 20 digits, when it fits `limit`; none otherwise.
  const auto reference = [](std::string_view t, bool sign_allowed) -> std::optional<__int128> {
    // Only times may carry a sign. For an id the "-" stays in the text and fails the digit check,
    // so even "-0" is refused as an id while it reads as time 0.
    const bool neg = sign_allowed && !t.empty() && t[0] == '-';
    if (neg) t.remove_prefix(1);
    // The length limit counts leading zeros: nineteen zeros and a 1 are 20 digits and read as 1,
    // but one more digit of any kind is refused.
    if (t.empty() || t.size() > 20) return std::nullopt;
    // 128 bits hold any 20 digits, so the sum cannot overflow and the range is checked once after
    // the loop.
    __int128 v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    // The limit applies to the digits without the sign. A value such as -18446744073709551615
    // therefore gets through here, and the caller applies the narrower signed range.
    if (v > static_cast<__int128>(UINT64_MAX)) return std::nullopt;
    return neg ? -v : v;
  };
  // Hand-picked texts at the edges: the largest signed and unsigned 64-bit values and their
  // neighbours, the 20 and 21 digit lengths, and signs with nothing or another sign after them.
  std::vector<std::string> texts = {"0",
                                    "00000000000000000001",
                                    "9223372036854775807",
                                    "9223372036854775808",
                                    "18446744073709551615",
                                    "18446744073709551616",
                                    "99999999999999999999",
                                    "100000000000000000000",
                                    "-0",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "-18446744073709551615",
                                    "--1",
                                    "-",
                                    ""};
  // 21 digits, one more than is allowed, so the loop also covers the first length that must be
  // refused.
  const std::string digits = "123456789012345678901";
  for (size_t len = 1; len <= digits.size(); ++len) {
    texts.push_back(digits.substr(0, len));
    texts.push_back(std::string(len, '9'));
    texts.push_back("-" + digits.substr(0, len));
    // '/' and ':' are the bytes just below '0' and just above '9', where a range check that is off
    // by one would let them in; '\x80' has the top bit set. Each is put at every position of every
    // length.
    for (size_t at = 0; at < len; ++at)
      for (const char odd : {'/', ':', 'x', ' ', '\x80'}) {
        std::string t = digits.substr(0, len);
        t[at] = odd;
        texts.push_back(t);
      }
  }
  // A JSON number: an optional "-", then one 0 or digits without a leading 0.
  const auto json_number = [](std::string_view t) {
    // Unquoted, a text that is no JSON number would spoil the message itself, and the test would
    // no longer be about reading ids and times. Such texts are tried only as strings.
    if (!t.empty() && t[0] == '-') t.remove_prefix(1);
    if (t.empty() || (t.size() > 1 && t[0] == '0')) return false;
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto message = [](const std::string& id, const std::string& time) {
    return R"({"stream":"btcusdt@trade","data":{"e":"trade","E":1,"s":"BTCUSDT","t":)" + id +
           R"(,"p":"1","q":"1","T":)" + time + R"(,"m":true,"b":11,"a":22}})";
  };
  for (const std::string& t : texts) {
    for (const bool quoted : {true, false}) {
      if (!quoted && !json_number(t)) continue;
      const std::string v = quoted ? "\"" + t + "\"" : t;
      {
        DecoderRig rig(false);
        // First the text stands as the id with a plain time of 5. In the block after it the text
        // stands as the time with a plain id of 1, so a failure points to one field.
        const auto id = reference(t, false);
        ASSERT_EQ(rig.decode(message(v, "5")), id ? R::Trade : R::Failed) << v;
        const auto ev = rig.drain();
        ASSERT_EQ(ev.size(), id ? 1u : 0u) << v;
        if (id) EXPECT_EQ(ev[0].id, static_cast<uint64_t>(*id)) << v;
      }
      {
        DecoderRig rig(false);
        const auto ms = reference(t, true);
        // The millisecond value must fit 64 signed bits before it is scaled, and the two limits
        // end differently. 9223372036854775808 does not fit and gives time 0, while
        // 9223372036854775807 fits, overflows when multiplied by 1000000 and is held at INT64_MAX.
        const bool fits = ms && *ms >= INT64_MIN && *ms <= INT64_MAX;
        __int128 ns = fits ? *ms * 1'000'000 : 0;
        ns = ns > INT64_MAX ? INT64_MAX : ns < INT64_MIN ? INT64_MIN : ns;
        // A time that cannot be read never costs the trade: every text must give Trade, at worst
        // with time 0.
        ASSERT_EQ(rig.decode(message("1", v)), R::Trade) << v;
        const auto ev = rig.drain();
        ASSERT_EQ(ev.size(), 1u) << v;
        EXPECT_EQ(ev[0].ts_exch, static_cast<int64_t>(ns)) << v;
      }
    }
  }
}

// The same event goes to one decoder bare and to another inside an envelope, and the results must
// match byte for byte. For this kind the id comes from "a" and `aux` from "f", the first trade id.
TEST(BinanceDecoder, AggTradeAndEnvelope) {
  DecoderRig a(false), b(false);
  const std::string event =
      R"({"e":"aggTrade","E":1,"s":"ETHUSDT","a":5,"p":"3000.07","q":"1.2345","f":100,"l":101,"T":2,"m":false})";
  ASSERT_EQ(a.decode(event), R::Trade);
  ASSERT_EQ(b.decode(R"({"stream":"ethusdt@aggTrade","data":)" + event + "}"), R::Trade);
  const auto ea = a.drain(), eb = b.drain();
  ASSERT_EQ(ea.size(), 1u);
  ASSERT_EQ(eb.size(), 1u);
  EXPECT_EQ(std::memcmp(&ea[0], &eb[0], sizeof(core::MarketEvent)), 0);
  EXPECT_EQ(ea[0].id, 5u);
  EXPECT_EQ(ea[0].aux, 100);
  EXPECT_EQ(ea[0].price, 60001);  // 300007 on a grid of 5, rounded to nearest
  // 1.2345 is 1234.5 units, and the half goes up.
  EXPECT_EQ(ea[0].qty, 1235);     // 1.2345 at three decimals
  EXPECT_EQ(ea[0].slot(), 2u);
  EXPECT_EQ(a.dec.stats->prices_off_grid.load(), 1u);
  EXPECT_EQ(a.dec.stats->sizes_rounded.load(), 1u);
}

// One decoder is led through waiting, snapshot, live, break and waiting again. The steps share
// their ids, so changing one message shifts what the later ones expect.
TEST(BinanceDecoder, SpotDepthThroughBookStates) {
  DecoderRig rig(false);
  // Held back while no snapshot: nothing reaches the ring.
  ASSERT_EQ(rig.decode(depth(95, 99)), R::Depth);
  // Each held difference starts one after the end of the one before (95-99, 100-102, 103-104);
  // otherwise the list would be restarted with a gap.
  ASSERT_EQ(rig.decode(depth(100, 102)), R::Depth);
  ASSERT_EQ(rig.decode(depth(103, 104, R"("b":[["101.00","2"]],"a":[["102.00","3"],["103.00","0"]])")), R::Depth);
  EXPECT_TRUE(rig.drain().empty());
  ASSERT_EQ(rig.dec.instruments[0].pending_updates.size(), 3u);

  // With the snapshot at 100 the next id needed is 101. 95-99 ends too early and is dropped as
  // stale, 100-102 contains 101 and bridges, and 103-104 continues it.
  ASSERT_TRUE(rig.snapshot(0, 100, {{10000, 5, 0}}, {{10100, 6, 16}}));
  auto ev = rig.drain();
  // Five snapshot events (clear, begin, one bid, one ask, end), one level from the first replayed
  // difference, three from the second, and the status event last.
  ASSERT_EQ(ev.size(), 5u + 1 + 3 + 1);
  EXPECT_EQ(ev[0].kind(), MarketEventKind::ClearBook);
  EXPECT_EQ(ev[0].side(), 2);
  EXPECT_EQ(ev[1].kind(), MarketEventKind::SnapshotBegin);
  // The begin event gives the number of levels that follow, both sides together.
  EXPECT_EQ(ev[1].aux, 2);
  EXPECT_EQ(ev[1].id, 100u);
  EXPECT_EQ(ev[2].flags(), core::kFlagSnapshot);
  EXPECT_EQ(ev[3].flags(), core::kFlagSnapshot | core::kFlagPriceRounded);
  EXPECT_EQ(ev[4].kind(), MarketEventKind::SnapshotEnd);
  EXPECT_EQ(ev[4].flags(), core::kFlagSnapshot | core::kFlagEndOfBatch);
  EXPECT_EQ(ev[5].seq, 102u);  // replayed (100-102)
  EXPECT_EQ(ev[6].seq, 104u);  // replayed (103-104)
  // The level 103.00 with size 0: a removal is sent on as an event with size 0.
  EXPECT_EQ(ev[8].qty, 0);
  EXPECT_EQ(ev[9].kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(ev[9].id, 4u);
  EXPECT_EQ(rig.dec.stats->stale_depth.load(), 1u);
  EXPECT_EQ(rig.dec.instruments[0].state, kBookLive);
  EXPECT_EQ(rig.dec.instruments[0].last_update_id, 104u);
  EXPECT_FALSE(rig.dec.books_in_sync);  // ETHUSDT still awaits its snapshot
  ASSERT_TRUE(rig.snapshot(1, 5));
  EXPECT_TRUE(rig.dec.books_in_sync);
  EXPECT_EQ(rig.router.words[feed::kWordFeedState], 3u);
  rig.drain();

  // Sets the live book back to 100 by hand so that the next ids can sit right at the edge. On spot
  // a difference ending at 100 is stale, and one from 95 to 105 applies although it starts before
  // 101.
  rig.dec.instruments[0].last_update_id = 100;
  ASSERT_EQ(rig.decode(depth(90, 100)), R::Depth);  // stale
  EXPECT_TRUE(rig.drain().empty());
  ASSERT_EQ(rig.decode(depth(95, 105)), R::Depth);  // applied
  ev = rig.drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].ts_exch, 1700000000000000000);
  EXPECT_EQ(ev[0].flags(), core::kFlagEndOfBatch);
  // The text has no "a" member at all, which reads as a side without levels. If the id did not
  // advance here, the next difference would be judged against the wrong id.
  ASSERT_EQ(rig.decode(depth(106, 106, R"("b":[])")), R::Depth);  // no levels: nothing pushed, id advances
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_EQ(rig.dec.instruments[0].last_update_id, 106u);

  // The last id is 106, so 107 was due. `id` carries the first missing id and `aux` the id that
  // the difference starts with.
  ASSERT_EQ(rig.decode(depth(108, 110)), R::Depth);  // break: gap 107, aux 108
  ev = rig.drain();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind(), MarketEventKind::Gap);
  EXPECT_EQ(ev[0].side(), 0);
  EXPECT_EQ(ev[0].id, 107u);
  EXPECT_EQ(ev[0].aux, 108);
  EXPECT_EQ(ev[1].kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(ev[1].id, 3u);
  EXPECT_EQ(rig.dec.instruments[0].state, kBookAwaiting);
  EXPECT_TRUE(rig.dec.instruments[0].snapshot_wanted);
  ASSERT_EQ(rig.dec.instruments[0].pending_updates.size(), 1u);  // the breaking difference is held
  EXPECT_FALSE(rig.dec.books_in_sync);
  EXPECT_EQ(rig.router.words[feed::kWordFeedState], 2u);
  EXPECT_EQ(rig.router.words[feed::kWordBookResyncs], 1u);
  EXPECT_EQ(rig.dec.stats->book_gaps.load(), 1u);

  // Held back again: a difference that does not continue restarts the list with a gap.
  ASSERT_EQ(rig.decode(depth(120, 121)), R::Depth);
  ev = rig.drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].id, 111u);
  EXPECT_EQ(ev[0].aux, 120);
  ASSERT_EQ(rig.dec.instruments[0].pending_updates.size(), 1u);
  EXPECT_EQ(rig.dec.instruments[0].pending_updates[0].first_id, 120u);
}

TEST(BinanceDecoder, DepthFailuresLeaveTheBookAlone) {
  // Each text holds one defect. The ids follow the snapshot at 100 directly, so without the defect
  // the difference would apply and change the book.
  const std::string bad[] = {
      depth(101, 102, R"("b":[["100.00","1","x"]])"),
      depth(101, 102, R"("b":[["100.00",null]])"),
      depth(101, 102, R"("b":[["100.00"]])"),
      depth(101, 102, R"("b":{"100":"1"})"),
      depth(101, 102, R"("b":[["100.00","1"],)"),
      R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":101,"u":102,"b":[["100.00","1"]],"a":[["101.00")",
      depth(101, 102, R"("b":[["abc","1"]])"),
      depth(101, 102, R"("b":[["100.00","-1"]])"),
      R"({"e":"depthUpdate","s":"BTCUSDT","U":"x","u":102,"b":[]})",
  };
  for (const auto& m : bad) {
    DecoderRig rig(false);
    rig.snapshot(0, 100);
    // Removes the snapshot's own events, so that an empty ring below speaks for the bad message
    // alone.
    rig.drain();
    EXPECT_EQ(rig.decode(m), R::Failed) << m;
    EXPECT_TRUE(rig.drain().empty()) << m;
    EXPECT_EQ(rig.dec.instruments[0].state, kBookSnapshot) << m;
    EXPECT_EQ(rig.dec.instruments[0].last_update_id, 100u) << m;
    // Levels read before the defect must not stay in the decoder's buffer. Several of these
    // messages break only after a good level or part of one.
    EXPECT_TRUE(rig.dec.levels.empty());
  }
}

// On futures a difference is stale only when it ends below the snapshot id, and after the first
// one applied each "pu" must equal the last applied `u`.
TEST(BinanceDecoder, FuturesChainUsesPreviousId) {
  DecoderRig rig(true);
  rig.snapshot(0, 100);
  rig.drain();
  ASSERT_EQ(rig.decode(depth(90, 99, R"("b":[])", R"(,"pu":80)")), R::Depth);  // u below L: stale
  EXPECT_EQ(rig.dec.stats->stale_depth.load(), 1u);
  // Ends exactly at the snapshot id, which spot would drop but futures applies. Its "pu" of 94
  // matches nothing and is not compared, since this is the first difference after the snapshot.
  ASSERT_EQ(rig.decode(depth(95, 100, R"("b":[])", R"(,"pu":94)")), R::Depth);  // applied in state 1
  EXPECT_EQ(rig.dec.instruments[0].state, kBookLive);
  ASSERT_EQ(rig.decode(depth(101, 103, R"("b":[])", R"(,"pu":100)")), R::Depth);
  EXPECT_EQ(rig.dec.instruments[0].last_update_id, 103u);
  // The failure leaves the last id at 103, as the gap from the next message shows.
  EXPECT_EQ(rig.decode(depth(104, 105, R"("b":[])")), R::Failed);                // no pu on futures
  ASSERT_EQ(rig.decode(depth(104, 105, R"("b":[])", R"(,"pu":99)")), R::Depth);  // break: gap id 103, aux 99
  auto ev = rig.drain();
  ASSERT_EQ(ev.size(), 2u);
  // Unlike spot, the gap carries the last applied id, 103, and the "pu" that did not match it.
  EXPECT_EQ(ev[0].id, 103u);
  EXPECT_EQ(ev[0].aux, 99);
  EXPECT_EQ(ev[0].seq, 99u);
  EXPECT_EQ(ev[0].venue(), 23);
}

TEST(BinanceDecoder, MarkPrice) {
  DecoderRig rig(true);
  const std::string base = R"({"e":"markPriceUpdate","E":1700000000000,"s":"BTCUSDT",)";
  // Prices and the rate are kept at eight decimals: 0.0001 becomes 10000. The ninth digit of "p"
  // is a zero, so nothing is lost and it is accepted. The unreadable "P" gives 0 and does not fail
  // the message.
  ASSERT_EQ(rig.decode(base + R"("p":"1.123456780","i":"2","P":"x","r":"0.0001","T":1700000800000})"), R::Mark);
  {
    // The records are shared and read under their lock, and the block ends before the next message
    // is decoded.
    std::lock_guard lock(rig.dec.marks->lock);
    const auto& m = *rig.dec.marks->records[0].mark;
    EXPECT_EQ(m.mark_price, 112345678);
    EXPECT_EQ(m.index_price, 200000000);
    EXPECT_EQ(m.settle_price, 0);
    EXPECT_EQ(m.funding_rate, 10000);
    EXPECT_EQ(m.event_time_ms, 1700000000000);
    EXPECT_EQ(m.next_funding_ms, 1700000800000);
  }
  // A null rate clears the one stored by the message before, so an old rate is not taken for a
  // current one.
  ASSERT_EQ(rig.decode(base + R"("p":"5","r":null})"), R::Mark);
  {
    std::lock_guard lock(rig.dec.marks->lock);
    EXPECT_FALSE(rig.dec.marks->records[0].mark->funding_rate.has_value());
  }
  // Here the ninth decimal is not zero. A mark price is refused in that case, whereas a trade
  // price off its grid is rounded.
  EXPECT_EQ(rig.decode(base + R"("p":"1.123456789"})"), R::Failed);
  EXPECT_EQ(rig.decode(base + R"("p":"-"})"), R::Failed);
  // The event time "E" is required; without it the update fails and is not counted.
  EXPECT_EQ(rig.decode(R"({"e":"markPriceUpdate","s":"BTCUSDT","p":"1"})"), R::Failed);
  EXPECT_EQ(rig.dec.marks->mark_updates.load(), 2u);
  EXPECT_TRUE(rig.drain().empty());
}

// Each case holds back some differences and then applies an empty snapshot at id `L`, so the only
// levels sent are those of the replayed differences, one each.
TEST(BinanceBookSync, SnapshotBridgeCases) {
  struct U {
    uint64_t U, u, pu;
  };
  struct C {
    bool futures;
    uint64_t L;
    std::vector<U> held;
    bool applied;
    uint64_t state, last, stale, replayed;
  };
  // In the second case the held data starts at 102 while 101 is needed, so the snapshot is too old
  // to use. In the third, on futures, 90-100 is replayed since it ends at `L`; in the fourth the
  // same ids on spot are stale, and the book stays in the snapshot state with nothing applied.
  const C cases[] = {
      {false, 100, {{95, 99, 0}, {100, 102, 0}, {103, 104, 0}}, true, kBookLive, 104, 1, 2},
      {false, 100, {{102, 105, 0}}, false, kBookAwaiting, 0, 0, 0},
      {true, 100, {{90, 100, 89}, {101, 103, 100}}, true, kBookLive, 103, 0, 2},
      {false, 100, {{90, 100, 0}}, true, kBookSnapshot, 100, 1, 0},
      {false, 100, {}, true, kBookSnapshot, 100, 0, 0},
  };
  for (const auto& c : cases) {
    DecoderRig rig(c.futures);
    for (const U& u : c.held) {
      const std::string pu = c.futures ? ",\"pu\":" + std::to_string(u.pu) : "";
      ASSERT_EQ(rig.decode(depth(u.U, u.u, R"("b":[["1.00","1"]])", pu)), R::Depth);
    }
    EXPECT_EQ(rig.snapshot(0, c.L), c.applied);
    const auto ev = rig.drain();
    EXPECT_EQ(rig.dec.instruments[0].state, c.state);
    if (c.applied) {
      EXPECT_EQ(rig.dec.instruments[0].last_update_id, c.last);
      // Clear, begin and end, then one level for each replayed difference, then the status event.
      ASSERT_EQ(ev.size(), 3u + c.replayed + 1);
      EXPECT_EQ(ev[1].aux, 0);  // empty snapshot: begin and end still sent
      EXPECT_TRUE(rig.dec.instruments[0].pending_updates.empty());
    } else {
      EXPECT_TRUE(ev.empty());
      EXPECT_EQ(rig.dec.stats->snapshot_gaps.load(), 1u);
      EXPECT_EQ(rig.dec.instruments[0].next_snapshot_ns, 1000 + 500 * 1000000LL);
      // When the snapshot does not bridge, the held differences are kept, because a later snapshot
      // may reach them. The next request is due 500 ms after the result came in at 1000 ns.
      EXPECT_EQ(rig.dec.instruments[0].pending_updates.size(), c.held.size());
    }
    EXPECT_EQ(rig.dec.stats->stale_depth.load(), c.stale);
  }
}

TEST(BinanceBookSync, RequestsFailuresAndGenerations) {
  DecoderRig rig(false);
  std::vector<BinanceRestRequest> sent;
  auto send = [&](BinanceRestRequest r) { sent.push_back(std::move(r)); };
  // Both books are waiting, so each gets its own request, in index order.
  request_due_snapshots(rig.dec, 0, 1, send);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<DepthSnapshotRequest>(sent[0]).symbol, "BTCUSDT");
  EXPECT_EQ(std::get<DepthSnapshotRequest>(sent[1]).index, 1u);
  request_due_snapshots(rig.dec, 0, 1, send);
  EXPECT_EQ(sent.size(), 2u);  // in flight

  BinanceRestResult fail = FailedResult{0, "x", 1, 0};
  // The first failure sets a wait of 500 ms and the second doubles it to 1000 ms. Both are counted
  // from the time passed in, which is 0 in each call.
  on_depth_result(rig.dec, fail, 0, 1, rig.router);
  EXPECT_EQ(rig.dec.instruments[0].next_snapshot_ns, 500 * 1000000LL);
  // Exactly at the due time counts as due. Only the first book is asked for again, as the second
  // still has its request in flight.
  request_due_snapshots(rig.dec, 500 * 1000000LL, 1, send);
  ASSERT_EQ(sent.size(), 3u);
  on_depth_result(rig.dec, fail, 0, 1, rig.router);
  EXPECT_EQ(rig.dec.instruments[0].next_snapshot_ns, 1000 * 1000000LL);
  // Marks the book as having a request out again, in place of a real third one.
  rig.dec.instruments[0].snapshot_in_flight = true;
  BinanceRestResult long_wait = FailedResult{60000, "HTTP 429 (retry after 60000 ms)", 1, 0};
  on_depth_result(rig.dec, long_wait, 0, 1, rig.router);
  // The wait given by the server, 60000 ms, decides the next time here and not the doubling step.
  EXPECT_EQ(rig.dec.instruments[0].next_snapshot_ns, 60000 * 1000000LL);

  // A result of an older connection changes nothing.
  BinanceRestResult old = DepthSnapshotResult{{}, {}, 100, 0, 0, 0, 1};
  EXPECT_FALSE(on_depth_result(rig.dec, old, 0, 1, rig.router));
  // The flag belongs to the request of the current connection, whose answer is still to come.
  // Clearing it for an old result would let a second request go out beside it.
  EXPECT_TRUE(rig.dec.instruments[1].snapshot_in_flight);
  EXPECT_TRUE(rig.drain().empty());
  // The snapshot events carry the book's latest exchange time, else the decoder's.
  ASSERT_EQ(rig.decode(R"({"e":"trade","s":"BTCUSDT","t":1,"p":"1","q":"1","T":5,"m":true})"), R::Trade);
  rig.drain();
  BinanceRestResult snap = DepthSnapshotResult{{}, {}, 100, 0, 0, 1, 1};
  ASSERT_TRUE(on_depth_result(rig.dec, snap, 9, 1, rig.router));
  const auto ev = rig.drain();
  EXPECT_EQ(ev[0].ts_exch, 5000000);
  EXPECT_EQ(ev[0].ts_recv, 9);
  EXPECT_EQ(ev[0].slot(), 2u);
  // A second snapshot for a book that is no longer awaiting one is ignored.
  const uint64_t ignored = rig.dec.stats->ignored.load();
  BinanceRestResult again = DepthSnapshotResult{{}, {}, 100, 0, 0, 1, 1};
  EXPECT_FALSE(on_depth_result(rig.dec, again, 9, 1, rig.router));
  EXPECT_EQ(rig.dec.stats->ignored.load(), ignored + 1);

  books_reset(rig.dec);
  EXPECT_EQ(rig.dec.instruments[1].state, kBookAwaiting);
  // A reset puts the books back to waiting but keeps the last trade id, so trades missed in
  // between still show up as a gap.
  EXPECT_EQ(rig.dec.instruments[0].last_trade_id, 1u);
}

// The held-back data is bounded: once the limit is passed the list is emptied, and it starts again
// from a single difference.
TEST(BinanceDecoder, PendingOverflowDiscardsHeldData) {
  DecoderRig rig(false);
  std::string levels = R"("b":[)";
  for (int i = 0; i < 1000; ++i) levels += std::string(i ? "," : "") + R"(["1.00","1"])";
  levels += "]";
  uint64_t id = 1;
  // The ids run on without a hole. A gap would restart the list too, and the final size of 1 would
  // then not prove an overflow.
  for (int i = 0; i < 263; ++i, ++id) ASSERT_EQ(rig.decode(depth(id, id, levels)), R::Depth);
  EXPECT_EQ(rig.dec.stats->pending_overflows.load(), 1u);
  EXPECT_EQ(rig.dec.instruments[0].pending_updates.size(), 1u);
}

TEST(BinanceDecoder, UnroutedSlotsAreCounted) {
  // The router knows slot 2 only, while the instrument below has slot 1. The decode still returns
  // Trade, and the lost event shows in the router's count alone.
  auto [router, reader, wake] = feed::feed_router_single_route({2});
  BinanceDecoder dec = binance_decoder_build({test::instrument(1, "BTCUSDT", 2, 1, 8)}, false, nullptr, nullptr);
  ASSERT_EQ(binance_decode_message(dec, trade(1), 1, router), R::Trade);
  EXPECT_EQ(router.unrouted, 1u);
  EXPECT_FALSE(reader.pop().has_value());
}

}  // namespace
}  // namespace qx::venue_binance

namespace qx::venue_binance {
namespace {

// The one-pass reader of compact level arrays and the general path agree on
// every spelling of the same levels; a defect the fast path meets half-way
// leaves nothing behind.
TEST(BinanceDecoder, LevelSpellingsGiveTheSameEvents) {
  // The same two bids and one ask, written compactly, with spaces, with numbers in place of
  // strings, and with the sides swapped. The zero size is also written as 0.000.
  const std::string spellings[] = {
      R"("b":[["100.00","1.5"],["99.95","0"]],"a":[["100.05","2"]])",
      R"("b" : [ [ "100.00" , "1.5" ] , ["99.95","0"] ] , "a":[[100.05,2]])",
      R"("b":[["100.00","1.5"],[99.95,"0"]],"a":[["100.05", "2"]])",
      R"("a":[["100.05","2"]],"b":[["100.00","1.5"],["99.95","0.000"]])",
  };
  std::vector<std::vector<core::MarketEvent>> got;
  for (const auto& s : spellings) {
    test::DecoderRig rig(false);
    rig.snapshot(0, 100);
    rig.drain();
    ASSERT_EQ(rig.decode(R"({"stream":"btcusdt@depth","data":{"e":"depthUpdate","E":1,"s":"BTCUSDT","U":101,"u":101,)" +
                         s + "}}"),
              BinanceDecodeResult::Depth)
        << s;
    auto ev = rig.drain();
    // The last spelling sends the ask first, so the events are put in one order before they are
    // compared.
    std::sort(ev.begin(), ev.end(), [](const core::MarketEvent& a, const core::MarketEvent& b) {
      return std::tie(a.meta, a.price) < std::tie(b.meta, b.price);
    });
    // The end-of-batch flag sits on whichever level was sent last, which depends on the order of
    // the sides. It has to be cleared before the bytes are compared.
    for (auto& e : ev) e.set_flags(0);
    got.push_back(ev);
  }
  ASSERT_EQ(got[0].size(), 3u);
  for (size_t i = 1; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), got[0].size()) << spellings[i];
    for (size_t k = 0; k < got[0].size(); ++k)
      EXPECT_EQ(std::memcmp(&got[i][k], &got[0][k], sizeof(core::MarketEvent)), 0) << spellings[i];
  }
  test::DecoderRig rig(false);
  rig.snapshot(0, 100);
  rig.drain();
  // The first level is good and the second has an escape in its price, so the defect is met when
  // one level has already been read.
  EXPECT_EQ(rig.decode(R"({"e":"depthUpdate","s":"BTCUSDT","U":101,"u":101,"b":[["100.00","1"],["x\u0031","1"]]})"),
            BinanceDecodeResult::Failed);
  EXPECT_TRUE(rig.dec.levels.empty());
  EXPECT_TRUE(rig.drain().empty());
}

// A trade or mark-price event under its own stream name is read in one pass, under any
// other name in two: both agree on every event, edge cases included (duplicate keys, an
// event kind that is not the stream's, members missing, a defect after the head).
TEST(BinanceDecoder, OnePassAndTwoPassesAgree) {
  // The order matters: every event goes through the same pair of decoders, so ids and stored marks
  // carry over from one to the next.
  const char* events[] = {
      R"({"e":"trade","E":1,"s":"BTCUSDT","t":11,"p":"100.01","q":"0.5","T":2,"m":true,"M":true})",
      R"({"e":"trade","E":1,"s":"BTCUSDT","t":12,"p":"100.02","q":"0.5","T":3,"m":false,"b":7,"a":8})",
      R"({"e":"trade","s":"BTCUSDT","t":13,"t":99,"p":"100.03","p":"1","q":"0.5","T":4,"m":true,"e":"x"})",
      R"({"e":"trade","s":"BTCUSDT","t":14,"p":"100.04","q":"0.5","T":5,"m":true,"M":tru})",
      R"({"e":"trade","s":"BTCUSDT","t":15,"p":"100.05"})",
      R"({"s":"BTCUSDT","e":"trade","t":16,"p":"100.06","q":"0.5","T":6,"m":false})",
      R"({"e":"aggTrade","s":"BTCUSDT","a":17,"p":"100.07","q":"0.5","T":7,"m":true,"f":3})",
      R"({"e":"trade","s":"ETHUSDT","t":18,"p":"2000.05","q":"1","T":8,"m":true})",
      R"({"e":"trade","s":"NOPE","t":19,"p":"1","q":"1","T":9,"m":true})",
      R"({"e":"markPriceUpdate","E":1700000000000,"s":"BTCUSDT","p":"1.5","i":"2","P":"3","r":"0.0001","T":9})",
      R"({"e":"markPriceUpdate","E":1700000000001,"s":"BTCUSDT","p":"1.5","p":"9","r":null})",
      R"({"e":"markPriceUpdate","s":"BTCUSDT","p":"1"})",
      R"({"e":"markPriceUpdate","E":1700000000002,"s":"BTCUSDT","p":"1.25","i":"2",)",
  };
  // Every event runs under both names, so a trade also arrives under the mark-price stream and a
  // mark price under the trade stream.
  for (const char* stream : {"btcusdt@trade", "btcusdt@markPrice@1s"}) {
    DecoderRig one(true), two(true);
    for (const char* e : events) {
      // The tail starts with the quote that closes the stream name, so the two messages differ in
      // that name only.
      const std::string tail = std::string(R"(","data":)") + e + "}";
      const BinanceDecodeResult a = one.decode(std::string(R"({"stream":")") + stream + tail);
      const BinanceDecodeResult b = two.decode(std::string(R"({"stream":"other)") + tail);
      ASSERT_EQ(a, b) << stream << " " << e;
      const auto ea = one.drain(), eb = two.drain();
      ASSERT_EQ(ea.size(), eb.size()) << e;
      for (size_t i = 0; i < ea.size(); ++i) EXPECT_EQ(std::memcmp(&ea[i], &eb[i], sizeof(core::MarketEvent)), 0) << e;
      // Both locks are let go at the end of each round, before the next event is decoded.
      std::lock_guard la(one.dec.marks->lock), lb(two.dec.marks->lock);
      const auto& ma = one.dec.marks->records[0].mark;
      const auto& mb = two.dec.marks->records[0].mark;
      // The marks are compared after every event, whatever its kind, so a failed update that
      // changed the record in one decoder only would show here.
      ASSERT_EQ(ma.has_value(), mb.has_value()) << e;
      if (ma) {
        EXPECT_EQ(ma->mark_price, mb->mark_price) << e;
        EXPECT_EQ(ma->index_price, mb->index_price) << e;
        EXPECT_EQ(ma->settle_price, mb->settle_price) << e;
        EXPECT_EQ(ma->funding_rate, mb->funding_rate) << e;
        EXPECT_EQ(ma->event_time_ms, mb->event_time_ms) << e;
        EXPECT_EQ(ma->next_funding_ms, mb->next_funding_ms) << e;
      }
    }
    // Equal results could still be counted differently, so the totals over all events are compared
    // too.
    EXPECT_EQ(one.dec.stats->decode_errors, two.dec.stats->decode_errors);
    EXPECT_EQ(one.dec.stats->ignored, two.dec.stats->ignored);
    EXPECT_EQ(one.dec.stats->trade_gaps, two.dec.stats->trade_gaps);
  }
}

}  // namespace
}  // namespace qx::venue_binance
