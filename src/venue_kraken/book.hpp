#pragma once
// Kraken pair books kept to the subscribed depth and checked against the
// venue's CRC-32 of its top ten asks and bids. Each level keeps its checksum
// text ready, so a recompute is a copy of at most twenty texts and one CRC.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "feed/router.hpp"
#include "venue_kraken/adapter.hpp"

namespace qx::venue_kraken {

// One price level: price in ticks, size in units of 10^-qty_exp, its text slot.
struct BookLevel {
  int64_t price = 0;
  int64_t qty = 0;
  uint32_t text = 0;
};

// The checksum text of a level: digits of price x multiplier, then of qty.
struct LevelText {
  char digits[40] = {};
  uint8_t len = 0;
};

// One side, best level first (bids descending, asks ascending).
struct BookSide {
  std::vector<BookLevel> levels;
  std::vector<LevelText> texts;
  std::vector<uint32_t> free_slots;
  uint64_t depth = 0;
  int64_t multiplier = 1;
  bool ascending = false;
  bool dirty = true;
};

// A parsed level of a book message.
struct ParsedLevel {
  int64_t price = 0;
  int64_t qty = 0;
  bool price_rounded = false;
  bool qty_rounded = false;
};

// A parsed trade of a trade message.
struct ParsedTrade {
  int64_t price = 0;
  int64_t qty = 0;
  uint64_t trade_id = 0;
  int64_t ts_exch = 0;
  uint32_t pair = 0;
  uint8_t side = 0;
  bool price_rounded = false;
  bool qty_rounded = false;
};

// The book and trade state of one configured pair.
struct PairBook {
  BookSide bids;
  BookSide asks;
  core::Instrument instrument;
  int64_t latest_exch_ns = 0;
  uint32_t slot = 0;
  uint32_t checksum = 0;
  bool synced = false;
  bool resync_requested = false;
  bool served = false;
  uint64_t last_trade_id = 0;
  uint64_t trade_snapshot_message = 0;
};

// Everything one run of the Kraken feed decodes into; owned by the feed thread.
struct KrakenSessionState {
  std::vector<PairBook> books;
  std::vector<std::string> symbols;
  std::vector<core::MarketEvent> pending;
  std::vector<ParsedLevel> scratch_levels;
  std::vector<ParsedTrade> scratch_trades;
  uint32_t depth = 0;
  bool trade_snapshot = true;
  bool all_live = false;
  bool fast_path = true;
  bool venue_down = false;
  bool refused_pair_found = false;
  uint64_t refused_pair = 0;
  std::optional<std::string> venue_error;
  uint64_t trade_message_number = 0;
  uint32_t connections = 0;
  uint32_t book_messages = 0;
};

// An empty side with room for 2 x depth + 1 levels and texts.
BookSide book_side_new(bool ascending, uint64_t depth, int64_t multiplier);
// The state of one run over the prepared pairs.
KrakenSessionState kraken_session_state_new(const std::vector<KrakenPair>& pairs, uint32_t depth, bool trade_snapshot);

// Applies one level of a message; update levels queue their events in pending.
void book_apply_level(BookSide& side, std::vector<core::MarketEvent>& pending, uint32_t slot, uint8_t side_code,
                      bool snapshot, const ParsedLevel& level, int64_t ts_exch, int64_t ts_recv);
// Trims to depth, recomputes the checksum when needed, publishes the message's
// events and resynchronises the pair on a mismatch.
void book_finish_message(KrakenSessionState& st, size_t pair, bool snapshot, uint64_t expected_checksum,
                         int64_t ts_exch, int64_t ts_recv, feed::FeedRouter& router);
// Removes the level at index (below the level count) and frees its text.
BookLevel side_remove_level(BookSide& side, size_t index);
// Binary search: (found, index of the price or of its insertion point).
std::pair<bool, size_t> side_search(const BookSide& side, int64_t price);
// Copies the texts of the first ten levels into the 800-byte checksum buffer from pos (asks from 0,
// then bids); returns the new position.
size_t side_checksum_text(const BookSide& side, char* buf, size_t pos);
// Writes the decimal digits of value into text from pos (0 writes nothing); returns the new position.
size_t write_decimal_digits(uint64_t value, LevelText& text, size_t pos);
// Empties the side, refills its free slots (highest first, so slot 0 is taken first), marks it dirty.
void side_reset(BookSide& side);
void side_refill_free_slots(BookSide& side);
// The CRC-32 over the top ten asks then bids, as the venue computes it.
uint32_t book_checksum(const PairBook& b);

// Throws one pair's book away and asks the session to resubscribe it; checksums
// are (computed, expected) when a mismatch caused it.
void kraken_book_resync(KrakenSessionState& st, size_t pair, std::optional<std::pair<uint32_t, uint64_t>> checksums,
                        int64_t ts_recv, feed::FeedRouter& router);
// One feed-status event for one slot, flushed.
void kraken_post_slot_status(feed::FeedRouter& router, uint32_t slot, uint64_t code, int64_t ts_recv);
// The same event left in the slot's batch, for a caller that posts several and
// flushes them as one batch.
void kraken_push_slot_status(feed::FeedRouter& router, uint32_t slot, uint64_t code, int64_t ts_recv);

}  // namespace qx::venue_kraken
