// Pair books: the venue's published checksum, depth trimming, which changes
// force a recompute, and the events of snapshots, updates and mismatches.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "net/tests/test_env.hpp"
#include "venue_kraken/book.hpp"
#include "venue_kraken/tests/test_support.hpp"
#include "venue_kraken/util.hpp"

namespace qx::venue_kraken {
namespace {

using test::make_pair;
using test::Sink;

// Returns the whole text of a file under the shared testdata directory. A file that cannot be
// opened gives an empty string instead of an error, so the caller has to check for empty.
std::string shared_file(const std::string& name) {
  std::ifstream f(net::test::shared_dir() / "testdata" / name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(KrakenCrc32, MatchesKnownValues) {
  // No bytes means the all-ones start value is simply inverted at the end, giving 0.
  // EmptyBookHasChecksumZero rests on this.
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  // Every length through the eight-byte loop and its tail agrees with the byte-wise form.
  std::string s;
  // The string grows after the comparison, so round i checks length i: 0 to 99, which covers every
  // tail length from 0 to 7 behind zero or more full blocks.
  for (int i = 0; i < 100; ++i) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : s) {
      c ^= ch;
      // The reference form takes one bit at a time, lowest first, and folds in the reflected
      // polynomial whenever the bit shifted out is 1.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    EXPECT_EQ(crc32(s), ~c) << i;
    // The i / 7 term keeps the text from repeating every ten characters: position 0 holds '0' but
    // position 10 holds '1'. Blocks read in the wrong order would therefore change the result.
    s.push_back(static_cast<char>('0' + i % 10 + i / 7));
  }
}

// The venue's worked example, read from the shared vectors file.
TEST(KrakenBook, ReproducesPublishedChecksums) {
  const std::string doc = shared_file("venue-vectors.md");
  ASSERT_FALSE(doc.empty()) << "shared test data venue-vectors.md not found (set QX_SHARED_DIR)";
  // The levels below are typed in, not parsed from the file. This check ties the constant the test
  // expects to the shared document, so the two cannot drift apart unnoticed.
  ASSERT_NE(doc.find("3310070434"), std::string::npos);
  const std::vector<std::pair<const char*, const char*>> bids = {
      {"45283.5", "0.10000000"}, {"45283.4", "1.54582015"}, {"45282.1", "0.10000000"}, {"45281.0", "0.10000000"},
      {"45280.3", "1.54592586"}, {"45279.0", "0.07990000"}, {"45277.6", "0.03310103"}, {"45277.5", "0.30000000"},
      {"45277.3", "1.54602737"}, {"45276.6", "0.15445238"}};
  const std::vector<std::pair<const char*, const char*>> asks = {
      {"45285.2", "0.00100000"}, {"45286.4", "1.54571953"}, {"45286.6", "1.54571109"}, {"45289.6", "1.54560911"},
      {"45290.2", "0.15890660"}, {"45291.8", "1.54553491"}, {"45294.7", "0.04454749"}, {"45296.1", "0.35380000"},
      {"45297.5", "0.09945542"}, {"45299.5", "0.18772827"}};
  // Turns decimal text into integer units by dropping the point: "45283.5" becomes 452835 ticks
  // and "0.10000000" becomes 10000000 lots. This only works because the texts carry exactly the
  // pair's 1 price decimal and 8 lot decimals. A text without a point would make erase throw.
  auto level = [](const char* p, const char* q) {
    std::string ps(p), qs(q);
    ps.erase(ps.find('.'), 1);
    qs.erase(qs.find('.'), 1);
    return ParsedLevel{std::stoll(ps), std::stoll(qs), false, false};
  };
  // Also with a coarser tick (0.5 at pair_decimals 1) the text is rebuilt at the venue's precision.
  KrakenSessionState st = kraken_session_state_new({make_pair(7, "BTC/USD", "0.1", 1, 8)}, 10, true);
  Sink sink({7});
  for (auto& [p, q] : bids) book_apply_level(st.books[0].bids, st.pending, 7, 0, true, level(p, q), 0, 0);
  for (auto& [p, q] : asks) book_apply_level(st.books[0].asks, st.pending, 7, 1, true, level(p, q), 0, 0);
  book_finish_message(st, 0, true, 3310070434u, 5, 6, sink.router);
  EXPECT_EQ(st.books[0].checksum, 3310070434u);
  EXPECT_TRUE(st.books[0].synced);
  EXPECT_TRUE(st.all_live);
  const auto ev = sink.drain();
  // ClearBook, a header whose aux is the level count, ten bids and ten asks, SnapshotEnd, then the
  // status event: 24 in all. Bids therefore sit at 2 to 11 and asks at 12 to 21, which the indexes
  // below depend on.
  ASSERT_EQ(ev.size(), 1u + 1 + 20 + 1 + 1);
  EXPECT_EQ(ev[0].kind(), core::MarketEventKind::ClearBook);
  EXPECT_EQ(ev[1].aux, 20);
  EXPECT_EQ(ev[2].price, 452835);   // best bid first
  EXPECT_EQ(ev[12].price, 452852);  // then the best ask
  EXPECT_EQ(ev[22].kind(), core::MarketEventKind::SnapshotEnd);
  EXPECT_EQ(ev[23].kind(), core::MarketEventKind::FeedStatus);
  EXPECT_EQ(ev[23].id, 4u);

  // v1's example: 0.00005 ticks, pair_decimals 5 and lot_decimals 8.
  KrakenSessionState v1 = kraken_session_state_new({make_pair(3, "ETH/XBT", "0.00005", 5, 8)}, 10, true);
  // Prices are listed in units of 0.00001 and divided by 5 to get ticks of 0.00005, so 5005 is
  // stored as 1001. The checksum has to multiply by 5 again; hashing the tick numbers themselves
  // would give another value.
  for (int i = 0; i < 10; ++i) {
    const int64_t ask[] = {5005, 5010, 5015, 5020, 5025, 5030, 5035, 5040, 5045, 5050};
    const int64_t bid[] = {5000, 4995, 4990, 4980, 4975, 4970, 4965, 4960, 4955, 4950};
    book_apply_level(v1.books[0].asks, v1.pending, 3, 1, true, {ask[i] / 5, 500, false, false}, 0, 0);
    book_apply_level(v1.books[0].bids, v1.pending, 3, 0, true, {bid[i] / 5, 500, false, false}, 0, 0);
  }
  EXPECT_EQ(book_checksum(v1.books[0]), 974947235u);
}

TEST(KrakenBook, MultiplierRebuildsVenuePrecision) {
  // The multiplier is the tick size counted in units of the last price decimal: 0.5 at 2 decimals
  // is 50 units of 0.01.
  EXPECT_EQ(kraken_price_multiplier(make_pair(1, "A/B", "0.5", 2, 8)), 50);
  EXPECT_EQ(kraken_price_multiplier(make_pair(1, "A/B", "0.01", 2, 8)), 1);
  EXPECT_EQ(kraken_price_multiplier(make_pair(1, "A/B", "1", 18, 8)), 1'000'000'000'000'000'000);
  // 50 at 18 decimals would be 5 * 10^19, above the int64 maximum of about 9.22 * 10^18, so the
  // result saturates instead of wrapping. The line before, at 10^18, still fits.
  EXPECT_EQ(kraken_price_multiplier(make_pair(1, "A/B", "50", 18, 8)), INT64_MAX);
}

TEST(KrakenBook, EmptyBookHasChecksumZero) {
  KrakenSessionState st = kraken_session_state_new({make_pair(7, "BTC/USD", "0.1", 1, 8)}, 10, true);
  Sink sink({7});
  book_finish_message(st, 0, true, 0, 0, 0, sink.router);
  EXPECT_TRUE(st.books[0].synced);
}

// A synced book that is full at depth 10: bids 1000 down to 991 and asks 1001 up to 1010, all of
// size 5. The snapshot's own events are drained in the constructor, so a test sees only the events
// its updates cause.
struct UpdateFixture {
  KrakenSessionState st = kraken_session_state_new({make_pair(7, "BTC/USD", "0.1", 1, 8)}, 10, true);
  Sink sink{{7}};
  UpdateFixture() {
    for (int i = 0; i < 10; ++i) {
      book_apply_level(st.books[0].bids, st.pending, 7, 0, true, {1000 - i, 5, false, false}, 0, 0);
      book_apply_level(st.books[0].asks, st.pending, 7, 1, true, {1001 + i, 5, false, false}, 0, 0);
    }
    book_finish_message(st, 0, true, book_checksum(st.books[0]), 0, 0, sink.router);
    sink.drain();
  }
  void update(int side, ParsedLevel l) {
    book_apply_level(side == 0 ? st.books[0].bids : st.books[0].asks, st.pending, 7, uint8_t(side), false, l, 1, 2);
  }
  // Ends the message with the checksum of the book as it stands, so the message is accepted. The
  // value is taken before the finish call trims, which is harmless because levels past the tenth
  // do not enter the checksum.
  std::vector<core::MarketEvent> finish() {
    const uint32_t expect = book_checksum(st.books[0]);
    book_finish_message(st, 0, false, expect, 1, 2, sink.router);
    return sink.drain();
  }
};

TEST(KrakenBook, UpdatesEmitOnlyChangesAndTrimToDepth) {
  UpdateFixture f;
  f.update(0, {1000, 5, false, false});  // same qty: nothing
  f.update(0, {500, 0, false, false});   // unknown price removed: nothing
  // dirty marks a side whose checksum has to be computed again. Neither change altered a level, so
  // the flag stays clear and no event is pending.
  EXPECT_FALSE(f.st.books[0].bids.dirty);
  EXPECT_TRUE(f.finish().empty());

  f.update(0, {1001 - 11, 0, false, false});  // absent
  f.update(1, {1000 + 11, 7, true, false});   // insert at index 10 of 10 levels: kept until the end
  EXPECT_FALSE(f.st.books[0].asks.dirty);     // index 10 leaves the checksum alone
  auto ev = f.finish();
  // One event comes from applying the level and one from the trim at the end of the message.
  // Consumers are told of the removal, so their copy stays at ten levels too.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].qty, 7);
  EXPECT_EQ(ev[0].flags() & core::kFlagPriceRounded, core::kFlagPriceRounded);
  EXPECT_EQ(ev[1].price, 1011);  // trimmed straight away with a removal
  EXPECT_EQ(ev[1].qty, 0);

  f.update(1, {1001, 0, false, false});  // best ask removed: the eleventh comes back into range? no, it was trimmed
  f.update(0, {1000, 9, false, false});
  ev = f.finish();
  ASSERT_EQ(ev.size(), 2u);
  // Asks 1002 to 1010 remain. A trimmed level is not kept in reserve, so the side stays at nine
  // until an update brings another price.
  EXPECT_EQ(f.st.books[0].asks.levels.size(), 9u);
}

TEST(KrakenBook, MismatchForwardsEventsThenResyncs) {
  UpdateFixture f;
  // This change is pending when the checksum fails. It must still come out, and ahead of the Gap.
  f.update(0, {999, 8, false, false});
  book_finish_message(f.st, 0, false, 12345, 1, 2, f.sink.router);
  const auto ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].kind(), core::MarketEventKind::BookLevel);
  EXPECT_EQ(ev[1].kind(), core::MarketEventKind::Gap);
  EXPECT_EQ(ev[1].side(), 0);
  // The Gap carries both values: the venue's checksum in aux and seq, ours in id. The book's
  // checksum field keeps our value even though the levels are cleared.
  EXPECT_EQ(ev[1].aux, 12345);
  EXPECT_EQ(ev[1].seq, 12345u);
  EXPECT_EQ(ev[1].id, f.st.books[0].checksum);
  EXPECT_EQ(ev[2].kind(), core::MarketEventKind::FeedStatus);
  EXPECT_EQ(ev[2].id, 3u);
  EXPECT_TRUE(f.st.books[0].resync_requested);
  EXPECT_FALSE(f.st.books[0].synced);
  EXPECT_TRUE(f.st.books[0].bids.levels.empty());
  // all_live needs the pairs to be synced, so losing the only one clears it and the feed state
  // word returns to Loading.
  EXPECT_FALSE(f.st.all_live);
  EXPECT_EQ(f.sink.router.words[feed::kWordBookResyncs], 1u);
  EXPECT_EQ(f.sink.router.words[feed::kWordGapEvents], 1u);
  EXPECT_EQ(f.sink.router.words[feed::kWordFeedState], uint64_t(feed::FeedState::Loading));
}

TEST(KrakenBook, SnapshotBeyondDepthTrimmedSilently) {
  KrakenSessionState st = kraken_session_state_new({make_pair(7, "BTC/USD", "0.1", 1, 8)}, 10, true);
  Sink sink({7});
  // Out of order, with a repeated price: the later size wins.
  for (int i = 0; i <= 14; ++i)
    book_apply_level(st.books[0].bids, st.pending, 7, 0, true, {100 + i, 1, false, false}, 0, 0);
  // 114 is already the best bid, so this overwrites its size instead of adding a sixteenth level.
  book_apply_level(st.books[0].bids, st.pending, 7, 0, true, {114, 3, false, false}, 0, 0);
  KrakenSessionState ref = kraken_session_state_new({make_pair(7, "BTC/USD", "0.1", 1, 8)}, 10, true);
  // The reference holds just the ten best bids, 114 down to 105, with the later size 3 on top. Its
  // checksum is what the venue would send for the trimmed book.
  for (int i = 14; i >= 5; --i)
    book_apply_level(ref.books[0].bids, ref.pending, 7, 0, true, {100 + i, i == 14 ? 3 : 1, false, false}, 0, 0);
  sink.drain();
  book_finish_message(st, 0, true, book_checksum(ref.books[0]), 0, 0, sink.router);
  EXPECT_TRUE(st.books[0].synced);
  const auto ev = sink.drain();
  // ClearBook, header, ten levels, SnapshotEnd and status. Bids 100 to 104 are dropped without
  // removal events, since no consumer has seen them; the header's count is already the trimmed 10.
  ASSERT_EQ(ev.size(), 14u);
  EXPECT_EQ(ev[1].aux, 10);
  EXPECT_EQ(ev[2].price, 114);
  EXPECT_EQ(ev[2].qty, 3);
}

// A plain std::map book against ours over seeded random updates: same levels, same checksum.
TEST(KrakenBook, RandomUpdatesAgreeWithMapReference) {
  // Depth 25 is more than the ten levels a checksum covers, so deeper bids are checked by the
  // direct comparison at the end of each round.
  KrakenSessionState st = kraken_session_state_new({make_pair(7, "BTC/USD", "0.1", 1, 8)}, 25, true);
  Sink sink({7});
  std::map<int64_t, int64_t, std::greater<>> bids;
  std::map<int64_t, int64_t> asks;
  // An empty snapshot with checksum 0 syncs the book, so it starts level with the two empty maps.
  book_finish_message(st, 0, true, 0, 0, 0, sink.router);
  std::mt19937_64 rng(42);
  for (int m = 0; m < 2000; ++m) {
    // A message holds one to four changes, and both books trim only after the last one. With 25
    // levels, adding a 26th and then removing a better one must leave 25; trimming in between
    // would leave 24.
    const int n = 1 + int(rng() % 4);
    for (int k = 0; k < n; ++k) {
      const bool bid = rng() & 1;
      // Bids fall in 961 to 1000 and asks in 1001 to 1040, so the sides never cross. Forty prices
      // against a depth of 25 make trims, overwrites and removals of absent prices common.
      const int64_t price = bid ? 1000 - int64_t(rng() % 40) : 1001 + int64_t(rng() % 40);
      const int64_t qty = (rng() % 3 == 0) ? 0 : 1 + int64_t(rng() % 1000);
      book_apply_level(bid ? st.books[0].bids : st.books[0].asks, st.pending, 7, bid ? 0 : 1, false,
                       {price, qty, false, false}, 0, 0);
      if (bid) {
        qty ? void(bids[price] = qty) : void(bids.erase(price));
      } else {
        qty ? void(asks[price] = qty) : void(asks.erase(price));
      }
    }
    while (bids.size() > 25) bids.erase(std::prev(bids.end()));
    while (asks.size() > 25) asks.erase(std::prev(asks.end()));
    std::string text;
    int i = 0;
    // Asks come first, then bids, best ten of each, price and size joined without separators. The
    // multiplier is 1 for a 0.1 tick at 1 decimal, so ticks are written as they are.
    for (auto& [p, q] : asks) {
      if (i++ == 10) break;
      text += std::to_string(p) + std::to_string(q);
    }
    i = 0;
    for (auto& [p, q] : bids) {
      if (i++ == 10) break;
      text += std::to_string(p) + std::to_string(q);
    }
    // The reference's checksum stands in for the venue's, so a difference in the top ten of either
    // side unsyncs the book and fails the next line.
    book_finish_message(st, 0, false, crc32(text), 0, 0, sink.router);
    ASSERT_TRUE(st.books[0].synced) << m;
    ASSERT_EQ(st.books[0].bids.levels.size(), bids.size());
    size_t j = 0;
    for (auto& [p, q] : bids) {
      ASSERT_EQ(st.books[0].bids.levels[j].price, p);
      // The index advances here, after the price check, so both checks read the same level.
      ASSERT_EQ(st.books[0].bids.levels[j++].qty, q);
    }
    sink.drain();
  }
}

}  // namespace
}  // namespace qx::venue_kraken
