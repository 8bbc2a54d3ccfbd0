// The Kraken decoder: channels, trade continuity, venue status, refusals and
// their texts, and exponent-notation numbers.
#include <gtest/gtest.h>

#include "venue_kraken/decoder.hpp"
#include "venue_kraken/tests/test_support.hpp"
#include "venue_kraken/util.hpp"

namespace qx::venue_kraken {
namespace {

using test::make_pair;
using test::Sink;

// Two pairs, BTC/USD as books[0] on slot 7 and ETH/USD as books[1] on slot 9. The context holds
// pointers to this object's own router and state, so a fixture must not be copied or moved.
struct Fixture {
  KrakenSessionState st =
      kraken_session_state_new({make_pair(7, "BTC/USD", "0.1", 1, 8), make_pair(9, "ETH/USD", "0.01", 2, 8)}, 10, true);
  Sink sink{{7, 9}};
  KrakenDecodeContext ctx;
  Fixture() {
    ctx.router = &sink.router;
    ctx.state = &st;
    // Marks the start of a connection. RefusalTexts calls it a second time to stand for a
    // reconnect.
    kraken_reset_books(st);
  }
  void text(std::string_view t, int64_t now = 100) { kraken_decode_message(ctx, {KrakenMessageKind::Text, t, 0}, now); }
};

// Builds one trade in the venue's compact layout, which the fast path accepts. Price and size are
// pasted in unquoted as given, so a test controls the exact digits the decoder reads.
std::string trade(const char* sym, const char* side, const char* px, const char* qty, uint64_t id) {
  return std::string(R"({"symbol":")") + sym + R"(","side":")" + side + R"(","price":)" + px + R"(,"qty":)" + qty +
         R"(,"ord_type":"market","trade_id":)" + std::to_string(id) + R"(,"timestamp":"2024-01-02T03:04:05.123456Z"})";
}
std::string trades(const char* type, const std::vector<std::string>& items) {
  std::string s = std::string(R"({"channel":"trade","type":")") + type + R"(","data":[)";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s + "]}";
}

// The point moves by the exponent and the digits are kept as they are: 1.5e-7 becomes 0.00000015,
// and 0.5e1 becomes "05" with its leading zero. A null result means the text is refused: digits
// missing before or after the e, an exponent too large either way, a second point, a stray letter,
// or no exponent at all.
TEST(KrakenExponent, ExpandsToPlainDecimals) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"1.5e-7", "0.00000015"}, {"-2.5E+3", "-2500"}, {"12e0", "12"},      {"1.25e1", "12.5"},
      {"0.5e1", "05"},          {"5e", nullptr},      {"1e1000", nullptr}, {"e5", nullptr},
      {"1.2.3e1", nullptr},     {"1x2e1", nullptr},   {"1e-70", nullptr},  {"150", nullptr}};
  for (auto [in, out] : cases) {
    auto r = expand_exponent_decimal(in);
    if (out) {
      ASSERT_TRUE(r) << in;
      EXPECT_EQ(*r, out) << in;
    } else {
      EXPECT_FALSE(r) << in;
    }
  }
}

TEST(KrakenDecoder, HeartbeatPongCloseAndBinary) {
  Fixture f;
  f.text(R"({"channel":"heartbeat"})");
  // The extra space makes this one byte longer than the compact form; both must count as a
  // message.
  f.text(R"({"channel": "heartbeat"})");
  EXPECT_EQ(f.sink.router.words[feed::kWordMessagesIn], 2u);
  kraken_decode_message(f.ctx, {KrakenMessageKind::Pong, "x", 0}, 1);
  kraken_decode_message(f.ctx, {KrakenMessageKind::Close, "", 1000}, 1);
  // Pong and Close leave the message count alone, and the byte total below leaves out the Pong's
  // one byte as well.
  EXPECT_EQ(f.sink.router.words[feed::kWordMessagesIn], 2u);
  kraken_decode_message(f.ctx, {KrakenMessageKind::Binary, "abc", 0}, 1);
  EXPECT_EQ(f.sink.router.words[feed::kWordMessagesIn], 3u);
  // 23 bytes for the compact heartbeat, 24 for the spaced one and 3 for the binary frame, which is
  // counted although it yields no event.
  EXPECT_EQ(f.sink.router.words[feed::kWordBytesIn], 23u + 24u + 3u);
  EXPECT_TRUE(f.sink.drain().empty());
}

TEST(KrakenDecoder, TradeSnapshotsUpdatesGapsAndRepeats) {
  Fixture f;
  // The first trade snapshot only sets where the sequence starts. It emits nothing, and the jump
  // from 10 to 12 inside it is not a gap.
  f.text(trades("snapshot", {trade("BTC/USD", "buy", "100.0", "1", 10), trade("BTC/USD", "sell", "100.1", "1", 12)}));
  EXPECT_TRUE(f.sink.drain().empty());
  EXPECT_EQ(f.st.books[0].last_trade_id, 12u);
  // Id 13 follows 12 directly, so no gap is due. The price lies between two 0.1 ticks and is
  // flagged as rounded. The size is a tenth of the smallest lot unit and is raised to 1, as a size
  // of 0 would not be a trade.
  f.text(trades("update", {trade("BTC/USD", "buy", "100.05", "0.000000001", 13)}));
  auto ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind(), core::MarketEventKind::Trade);
  EXPECT_EQ(ev[0].side(), 1);
  EXPECT_EQ(ev[0].qty, 1);  // rounded below one unit: never 0
  EXPECT_EQ(ev[0].flags() & core::kFlagPriceRounded, core::kFlagPriceRounded);
  EXPECT_EQ(ev[0].id, 13u);
  // After 13, id 16 opens a gap. The second 16 and the 15 are not above the last id seen, so both
  // are dropped without an event.
  f.text(trades("update", {trade("BTC/USD", "sell", "1", "1", 16), trade("BTC/USD", "sell", "1", "1", 16),
                           trade("BTC/USD", "sell", "1", "1", 15)}));
  ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind(), core::MarketEventKind::Gap);
  EXPECT_EQ(ev[0].side(), 1);
  // The Gap names the first missing id, 14, and puts the id that did arrive, 16, in aux. Its side
  // is 1, where a book mismatch reports side 0.
  EXPECT_EQ(ev[0].id, 14u);
  EXPECT_EQ(ev[0].aux, 16);
  EXPECT_EQ(ev[1].id, 16u);
  EXPECT_EQ(f.sink.router.words[feed::kWordGapEvents], 1u);
  // A later snapshot (after a reconnect) emits only what is new, behind a gap.
  f.text(trades("snapshot", {trade("BTC/USD", "buy", "1", "1", 15), trade("BTC/USD", "buy", "1", "1", 18)}));
  ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 2u);
  // Id 15 is stale because 16 has been seen, so the gap runs from 17 up to the new trade 18.
  EXPECT_EQ(ev[0].id, 17u);
  EXPECT_EQ(ev[1].id, 18u);
  // A trade of size 0 stops the message; trades before it stay.
  f.text(trades("update", {trade("BTC/USD", "buy", "1", "1", 19), trade("BTC/USD", "buy", "1", "0", 20),
                           trade("BTC/USD", "buy", "1", "1", 21)}));
  ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].id, 19u);
}

TEST(KrakenDecoder, FirstUpdateStartsTheSequenceAndIdZeroIsStale) {
  for (bool compact : {true, false}) {
    Fixture f;
    std::string zero = trades("update", {trade("BTC/USD", "buy", "100.0", "1", 0)});
    if (!compact) zero.insert(1, " ");  // the general path reads the same message
    f.text(zero);
    EXPECT_TRUE(f.sink.drain().empty()) << compact;
    // 0 doubles as "no trade seen yet". Id 0 is not above it and is dropped, and the first real
    // id, 40, then starts the sequence without a gap of 39 trades.
    EXPECT_EQ(f.st.books[0].last_trade_id, 0u);
    f.text(trades("update", {trade("BTC/USD", "buy", "100.0", "1", 40)}));
    auto ev = f.sink.drain();
    ASSERT_EQ(ev.size(), 1u) << compact;  // no gap before the first trade seen
    EXPECT_EQ(ev[0].kind(), core::MarketEventKind::Trade);
    EXPECT_EQ(ev[0].id, 40u);
    EXPECT_EQ(f.st.books[0].last_trade_id, 40u);
  }
}

TEST(KrakenDecoder, SixtyFiveTradesTakeTheGeneralPathWithTheSameEvents) {
  // 64 trades is the most the fast path takes; at 65 it declines the message.
  for (size_t count : {64u, 65u}) {
    Fixture f;
    std::vector<std::string> items;
    for (size_t i = 0; i < count; ++i) items.push_back(trade("ETH/USD", "buy", "2.5", "1", 100 + i));
    const std::string msg = trades("update", items);
    // The probe runs on a copy. Run on the fixture's own state it would advance last_trade_id, and
    // the same ids would then be stale when the message is decoded for real.
    KrakenSessionState copy = f.st;
    EXPECT_EQ(kraken_trade_fast_path(copy, msg, 1, f.sink.router), count == 64);
    // The probe writes to the fixture's router, so its events must go before the real ones are
    // counted.
    f.sink.drain();
    f.text(msg);
    EXPECT_EQ(f.sink.drain().size(), count);
  }
}

TEST(KrakenDecoder, StatusChannel) {
  Fixture f;
  const std::string maint = R"({"channel":"status","type":"update","data":[{"system":"maintenance","version":"2"}]})";
  const std::string online = R"({"channel":"status","type":"update","data":[{"system":"online"}]})";
  f.text(online);
  // The first online changes nothing, so it is silent, as is the repeated one at the end. Only a
  // change of status produces events.
  EXPECT_TRUE(f.sink.drain().empty());
  f.text(maint);
  f.text(R"({"channel":"status","data":[{"system":"post_only"}]})");
  auto ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 4u);  // one per slot, twice
  // Id 6 reports a restriction and aux tells which: 1 for maintenance, 3 for post_only. The return
  // to online is id 7. Each is posted once per slot, in slot order.
  EXPECT_EQ(ev[0].id, 6u);
  EXPECT_EQ(ev[0].aux, 1);
  EXPECT_EQ(ev[2].aux, 3);
  f.text(online);
  ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].id, 7u);
  EXPECT_EQ(ev[0].slot(), 7u);
  EXPECT_EQ(ev[1].slot(), 9u);
  f.text(online);
  EXPECT_TRUE(f.sink.drain().empty());
}

// A refusal asks for the connection to stop. Whether it also sets an error text depends on what
// came before: with a symbol, whether that pair was ever served; without one, whether this is the
// first connection and no book message has arrived on it.
TEST(KrakenDecoder, RefusalTexts) {
  const std::string refuse_btc =
      R"({"method":"subscribe","success":false,"error":"Currency pair not supported","symbol":"BTC/USD","req_id":1})";
  const std::string refuse_none = R"({"method":"subscribe","success":false,"error":"Already subscribed","req_id":1})";
  {
    Fixture f;
    f.text(refuse_btc);
    EXPECT_TRUE(f.ctx.stop_request);
    ASSERT_TRUE(f.ctx.error_text);
    EXPECT_EQ(*f.ctx.error_text,
              "Kraken: WebSocket v2 refused BTC/USD (never served in this run): subscribe: Currency pair not "
              "supported (BTC/USD)");
  }
  {
    Fixture f;  // served by an acknowledgement first: only a reconnection
    f.text(R"({"method":"subscribe","result":{"channel":"book","symbol":"BTC/USD"},"success":true})");
    f.text(refuse_btc);
    EXPECT_TRUE(f.ctx.stop_request);
    EXPECT_FALSE(f.ctx.error_text);
  }
  {
    Fixture f;
    f.text(refuse_none);
    ASSERT_TRUE(f.ctx.error_text);
    // The parentheses hold the symbol, so they stay empty when the refusal names none.
    EXPECT_EQ(*f.ctx.error_text, "Kraken: subscribe: Already subscribed ()");
  }
  {
    Fixture f;  // a book message on the connection first
    // This update is for ETH/USD, which has had no snapshot. Its arrival alone is enough to turn
    // the later refusal into a plain reconnect.
    f.text(R"({"channel":"book","type":"update","data":[{"symbol":"ETH/USD","bids":[],"asks":[],"checksum":1}]})");
    f.text(refuse_none);
    EXPECT_TRUE(f.ctx.stop_request);
    EXPECT_FALSE(f.ctx.error_text);
  }
  {
    Fixture f;  // a later connection
    // The constructor already opened the first connection, so this makes it the second.
    kraken_reset_books(f.st);
    f.text(refuse_none);
    EXPECT_FALSE(f.ctx.error_text);
  }
}

TEST(KrakenDecoder, BookWithoutChecksum) {
  Fixture f;
  // Snapshot without checksum: resync, no level applied.
  f.text(
      R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":1,"qty":1}],"asks":[]}]})");
  auto ev = f.sink.drain();
  // A Gap and a status event with id 3, the same pair a checksum mismatch produces. The Gap's id
  // is 0 because no checksum of ours was computed.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind(), core::MarketEventKind::Gap);
  EXPECT_EQ(ev[0].id, 0u);
  EXPECT_EQ(ev[1].id, 3u);
  EXPECT_TRUE(f.st.books[0].resync_requested);
  // Update of an unsynced pair without checksum: dropped.
  f.text(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[],"asks":[]}]})");
  // The pair is already waiting for a resync, so a second Gap would only repeat the first.
  EXPECT_TRUE(f.sink.drain().empty());
  // A good snapshot, then an update without checksum: resync.
  f.text(R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[],"asks":[],"checksum":0}]})");
  // Checksum 0 is right for a book without levels, so the pair is synced and the next update has
  // something to lose.
  EXPECT_TRUE(f.st.books[0].synced);
  f.sink.drain();
  f.text(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[],"asks":[]}]})");
  ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_FALSE(f.st.books[0].synced);
  // A four-digit exponent is unreadable and resynchronises.
  f.text(
      R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":"1e1000","qty":1}],"asks":[],"checksum":0}]})");
  EXPECT_FALSE(f.st.books[0].synced);
}

TEST(KrakenDecoder, ExponentPriceOnBookLevel) {
  KrakenSessionState st = kraken_session_state_new({make_pair(4, "SHIB/USD", "0.00000001", 8, 2)}, 10, true);
  Sink sink({4});
  KrakenDecodeContext ctx;
  ctx.router = &sink.router;
  ctx.state = &st;
  kraken_reset_books(st);
  const std::string body = "1515";  // price 15 ticks at multiplier 1, then qty 15 (0.15 at 2 decimals)
  const std::string msg =
      R"({"channel":"book","type":"snapshot","data":[{"symbol":"SHIB/USD","bids":[{"price":1.5e-7,"qty":0.15}],"asks":[],"checksum":)" +
      std::to_string(crc32(body)) + R"(,"timestamp":"2024-01-01T00:00:00Z"}]})";
  kraken_decode_message(ctx, {KrakenMessageKind::Text, msg, 0}, 1);
  // Syncing proves the exponent was expanded exactly: a price off by one tick would change the
  // hashed text "1515".
  EXPECT_TRUE(st.books[0].synced);
  const auto ev = sink.drain();
  // The first level comes third, behind ClearBook and the header.
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[2].price, 15);
}

}  // namespace
}  // namespace qx::venue_kraken

namespace qx::venue_kraken {
namespace {

// More levels than the scratch list holds: the general path takes the message, with the same result.
TEST(KrakenDecoder, OversizedBookTakesTheGeneralPath) {
  // 84 levels still fit the fast path and 85 do not. Both must end in the same synced ten-level
  // book.
  for (int levels : {84, 85}) {
    Fixture f;
    std::string bids, text;
    for (int i = 0; i < levels; ++i)
      bids += (i ? "," : "") + std::string(R"({"price":)") + std::to_string(1000 - i) + R"(,"qty":1})";
    // A whole price is worth ten 0.1 ticks and size 1 is 100000000 lots, so the text starts with
    // 10000 followed by 100000000. Only the ten best bids count, and the empty ask side adds
    // nothing.
    for (int i = 0; i < 10; ++i) text += std::to_string((1000 - i) * 10) + "100000000";
    const std::string msg = R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[)" + bids +
                            R"(],"asks":[],"checksum":)" + std::to_string(crc32(text)) +
                            R"(,"timestamp":"2024-01-01T00:00:00Z"}]})";
    // A copy again, so the probe cannot alter the book that the real decode starts from.
    KrakenSessionState probe = f.st;
    EXPECT_EQ(kraken_book_fast_path(probe, msg, 1, f.sink.router), levels == 84);
    f.sink.drain();
    f.text(msg);
    EXPECT_TRUE(f.st.books[0].synced) << levels;
    EXPECT_EQ(f.st.books[0].bids.levels.size(), 10u);
  }
}

}  // namespace
}  // namespace qx::venue_kraken
