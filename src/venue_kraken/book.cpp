/*
 * Keeps a bid and an ask ladder per pair, turns venue messages into market events and verifies the
 * result against the venue's checksum. A message runs through book_apply_level once per level,
 * then book_finish_message once, which trims, compares and publishes. Update events collect in one
 * pending list shared by the pairs, so a message must be finished before the next begins. A
 * mismatch leads to kraken_book_resync, which empties the pair and leaves it unsynced until a
 * snapshot matches. Dirty flags decide when the checksum is recomputed.
 */
#include "venue_kraken/book.hpp"

#include <algorithm>
#include <cstring>

#include "venue_kraken/util.hpp"

namespace qx::venue_kraken {
namespace {

constexpr uint8_t kVenue = 10;
constexpr size_t kChecksumLevels = 10;

core::MarketEvent make_event(int64_t ts_exch, int64_t ts_recv, uint32_t slot, core::MarketEventKind kind, uint8_t side,
                             uint8_t flags) {
  core::MarketEvent ev;
  ev.ts_exch = ts_exch;
  ev.ts_recv = ts_recv;
  ev.meta = core::market_event_meta(slot, kind, side, flags, kVenue);
  return ev;
}

// A slot index stays with its level while the level moves within the vector, so inserts shift
// small records and not the texts. An empty free list is no error: the pool grows by one, as when
// a message brings more levels than the slots made up front.
uint32_t take_slot(BookSide& s) {
  if (s.free_slots.empty()) {
    s.texts.push_back(LevelText{});
    return static_cast<uint32_t>(s.texts.size() - 1);
  }
  const uint32_t slot = s.free_slots.back();
  s.free_slots.pop_back();
  return slot;
}

// Rewrites the whole text, because price and size sit back to back without a separator. A price of
// 5 ticks with multiplier 10 and a size of 250 gives 50250, length 5. Bytes after len may be left
// from an earlier level.
void write_level_text(BookSide& s, BookLevel& l) {
  LevelText& t = s.texts[l.text];
  size_t pos = write_decimal_digits(static_cast<uint64_t>(l.price) * static_cast<uint64_t>(s.multiplier), t, 0);
  pos = write_decimal_digits(static_cast<uint64_t>(l.qty), t, pos);
  t.len = static_cast<uint8_t>(pos);
}

void insert_level(BookSide& s, size_t index, int64_t price, int64_t qty) {
  BookLevel l{price, qty, take_slot(s)};
  write_level_text(s, l);
  s.levels.insert(s.levels.begin() + static_cast<std::ptrdiff_t>(index), l);
  // Only the first ten levels enter the checksum, so an insert at index 10 or deeper leaves the
  // stored value valid.
  if (index < kChecksumLevels) s.dirty = true;
}

// True when price lies beyond the side's worst level (or the side is empty).
bool beyond_worst(const BookSide& s, int64_t price) {
  if (s.levels.empty()) return true;
  const int64_t worst = s.levels.back().price;
  return s.ascending ? worst < price : worst > price;
}

void push_one(feed::FeedRouter& r, const core::MarketEvent& ev) {
  if (ev.slot() == 0) {
    feed::feed_out_fanout_event(r, ev);
  } else {
    feed::feed_out_push_batch(r, ev.slot(), &ev, 1);
  }
}

}  // namespace

BookSide book_side_new(bool ascending, uint64_t depth, int64_t multiplier) {
  BookSide s;
  s.ascending = ascending;
  s.depth = depth;
  s.multiplier = multiplier;
  s.levels.reserve(2 * depth + 1);
  s.texts.assign(2 * depth + 1, LevelText{});
  s.free_slots.reserve(2 * depth + 1);
  side_refill_free_slots(s);
  s.dirty = true;
  return s;
}

KrakenSessionState kraken_session_state_new(const std::vector<KrakenPair>& pairs, uint32_t depth, bool trade_snapshot) {
  KrakenSessionState st;
  st.depth = depth;
  st.trade_snapshot = trade_snapshot;
  st.books.reserve(pairs.size());
  for (const KrakenPair& p : pairs) {
    PairBook b;
    const int64_t mult = kraken_price_multiplier(p);
    b.bids = book_side_new(false, depth, mult);
    b.asks = book_side_new(true, depth, mult);
    b.instrument = p.instrument;
    b.slot = p.instrument.id;
    st.books.push_back(std::move(b));
    st.symbols.emplace_back(p.instrument.symbol.view());
  }
  st.pending.reserve(2 * size_t{depth} + 64);
  st.scratch_levels.reserve(2 * size_t{depth} + 64);
  st.scratch_trades.reserve(64);
  return st;
}

// Sized by texts and not by depth, so slots added by take_slot return to the pool too. The levels
// must be gone already, or two could share a slot.
void side_refill_free_slots(BookSide& s) {
  s.free_slots.clear();
  for (size_t i = s.texts.size(); i-- > 0;) s.free_slots.push_back(static_cast<uint32_t>(i));
}

void side_reset(BookSide& s) {
  s.levels.clear();
  side_refill_free_slots(s);
  s.dirty = true;
}

size_t write_decimal_digits(uint64_t value, LevelText& text, size_t pos) {
  // The largest uint64_t has 20 digits, so tmp cannot overflow. Digits come out lowest first (907
  // is stored as 7, 0, 9) and the second loop turns them round, stopping at the end of the text.
  char tmp[20];
  size_t n = 0;
  while (value != 0) {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  while (n > 0 && pos < sizeof text.digits) text.digits[pos++] = tmp[--n];
  return pos;
}

std::pair<bool, size_t> side_search(const BookSide& s, int64_t price) {
  // For bids 105, 103, 101 and price 102, mid 1 (103) moves lo to 2, then mid 2 (101) moves hi to
  // 2: not found, index 2, between 103 and 101. An empty side gives index 0.
  size_t lo = 0, hi = s.levels.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int64_t p = s.levels[mid].price;
    if (p == price) return {true, mid};
    const bool before = s.ascending ? p < price : p > price;
    if (before) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return {false, lo};
}

BookLevel side_remove_level(BookSide& s, size_t index) {
  const BookLevel l = s.levels[index];
  s.levels.erase(s.levels.begin() + static_cast<std::ptrdiff_t>(index));
  if (index < kChecksumLevels) s.dirty = true;
  s.free_slots.push_back(l.text);
  return l;
}

size_t side_checksum_text(const BookSide& s, char* buf, size_t pos) {
  const size_t n = std::min(kChecksumLevels, s.levels.size());
  for (size_t i = 0; i < n; ++i) {
    const LevelText& t = s.texts[s.levels[i].text];
    // A fixed-size copy is one pair of vector moves; the buffer always has 40
    // bytes of room here (at most twenty texts of at most 40 bytes each).
    std::memcpy(buf + pos, t.digits, sizeof t.digits);
    pos += t.len;
  }
  return pos;
}

uint32_t book_checksum(const PairBook& b) {
  char buf[800];
  size_t pos = side_checksum_text(b.asks, buf, 0);
  pos = side_checksum_text(b.bids, buf, pos);
  return crc32_update(0, buf, pos);
}

void book_apply_level(BookSide& s, std::vector<core::MarketEvent>& pending, uint32_t slot, uint8_t side_code,
                      bool snapshot, const ParsedLevel& level, int64_t ts_exch, int64_t ts_recv) {
  // Snapshot levels build the book without events; book_finish_message publishes them once the
  // checksum holds. Levels without size are skipped, and a price that occurs twice keeps its last
  // size. Levels sent best first take the append path and need no search.
  if (snapshot) {
    if (level.qty <= 0) return;
    if (beyond_worst(s, level.price)) {
      insert_level(s, s.levels.size(), level.price, level.qty);
      return;
    }
    const auto [found, idx] = side_search(s, level.price);
    if (found) {
      BookLevel& l = s.levels[idx];
      l.qty = level.qty;
      write_level_text(s, l);
      if (idx < kChecksumLevels) s.dirty = true;
    } else {
      insert_level(s, idx, level.price, level.qty);
    }
    return;
  }
  const auto [found, idx] = side_search(s, level.price);
  core::MarketEvent ev = make_event(ts_exch, ts_recv, slot, core::MarketEventKind::BookLevel, side_code,
                                    level.price_rounded ? core::kFlagPriceRounded : 0);
  ev.price = level.price;
  if (found) {
    BookLevel& l = s.levels[idx];
    if (level.qty <= 0) {
      side_remove_level(s, idx);
      ev.qty = 0;
      // A removal carries no flags, even when its price was rounded.
      ev.set_flags(0);
      pending.push_back(ev);
      return;
    }
    if (l.qty == level.qty) return;
    l.qty = level.qty;
    write_level_text(s, l);
    if (idx < kChecksumLevels) s.dirty = true;
    ev.qty = level.qty;
    pending.push_back(ev);
    return;
  }
  if (level.qty <= 0) return;
  insert_level(s, idx, level.price, level.qty);
  ev.qty = level.qty;
  pending.push_back(ev);
}

void kraken_push_slot_status(feed::FeedRouter& router, uint32_t slot, uint64_t code, int64_t ts_recv) {
  core::MarketEvent ev = make_event(0, ts_recv, slot, core::MarketEventKind::FeedStatus, 0, 0);
  ev.id = code;
  push_one(router, ev);
}

void kraken_post_slot_status(feed::FeedRouter& router, uint32_t slot, uint64_t code, int64_t ts_recv) {
  kraken_push_slot_status(router, slot, code, ts_recv);
  feed::feed_out_flush(router);
}

void kraken_book_resync(KrakenSessionState& st, size_t pair, std::optional<std::pair<uint32_t, uint64_t>> checksums,
                        int64_t ts_recv, feed::FeedRouter& router) {
  PairBook& b = st.books[pair];
  // The gap goes out ahead of status 3, and both before the book is emptied. Its id holds the
  // computed checksum, its seq and aux the expected one; without checksums these fields keep their
  // defaults.
  core::MarketEvent gap = make_event(0, ts_recv, b.slot, core::MarketEventKind::Gap, core::kSideBid, 0);
  if (checksums) {
    gap.id = checksums->first;
    gap.seq = checksums->second;
    gap.aux = static_cast<int64_t>(checksums->second);
  }
  push_one(router, gap);
  feed::feed_out_flush(router);
  kraken_post_slot_status(router, b.slot, 3, ts_recv);
  router.words[feed::kWordBookResyncs] += 1;
  router.stats_changed = true;
  // From here the decoder drops updates for this pair until a matching snapshot sets synced again.
  // One unsynced pair is enough to take the whole feed from Live back to Loading.
  b.synced = false;
  b.resync_requested = true;
  side_reset(b.bids);
  side_reset(b.asks);
  if (st.all_live) {
    st.all_live = false;
    if (router.words[feed::kWordFeedState] != static_cast<uint64_t>(feed::FeedState::Loading)) {
      router.words[feed::kWordFeedState] = static_cast<uint64_t>(feed::FeedState::Loading);
      router.stats_changed = true;
    }
  }
}

void book_finish_message(KrakenSessionState& st, size_t pair, bool snapshot, uint64_t expected_checksum,
                         int64_t ts_exch, int64_t ts_recv, feed::FeedRouter& router) {
  PairBook& b = st.books[pair];
  const uint64_t depth = b.bids.depth;
  auto trim = [&](BookSide& s, uint8_t side_code) {
    // With depth 10, an update that inserts an eleventh bid removes the worst one and queues an
    // event for it after the insert. A snapshot queues none, since its levels have not been
    // published yet.
    while (s.levels.size() > depth) {
      const BookLevel l = side_remove_level(s, s.levels.size() - 1);
      if (!snapshot) {
        core::MarketEvent ev = make_event(ts_exch, ts_recv, b.slot, core::MarketEventKind::BookLevel, side_code, 0);
        ev.price = l.price;
        st.pending.push_back(ev);
      }
    }
  };
  trim(b.bids, core::kSideBid);
  trim(b.asks, core::kSideAsk);

  // One checksum covers both sides, so either flag forces the recompute and both are cleared
  // together. Otherwise the stored value still describes the top ten.
  if (b.bids.dirty || b.asks.dirty) {
    b.checksum = book_checksum(b);
    b.bids.dirty = false;
    b.asks.dirty = false;
  }
  // Compared in 64 bits, so an expected value above the 32-bit range is a mismatch and is not cut
  // down to a false match.
  const bool match = uint64_t{b.checksum} == expected_checksum;

  if (snapshot) {
    if (match) {
      std::vector<core::MarketEvent>& out = st.pending;
      out.clear();
      // Counts levels only, not the framing events: 3 bids and 2 asks give aux 5 in a batch of 8
      // events.
      const int64_t count = static_cast<int64_t>(b.bids.levels.size() + b.asks.levels.size());
      out.push_back(make_event(ts_exch, ts_recv, b.slot, core::MarketEventKind::ClearBook, core::kSideBoth, 0));
      core::MarketEvent begin =
          make_event(ts_exch, ts_recv, b.slot, core::MarketEventKind::SnapshotBegin, 0, core::kFlagSnapshot);
      begin.aux = count;
      out.push_back(begin);
      for (const BookSide* s : {&b.bids, &b.asks}) {
        const uint8_t side_code = s == &b.bids ? core::kSideBid : core::kSideAsk;
        for (const BookLevel& l : s->levels) {
          core::MarketEvent ev =
              make_event(ts_exch, ts_recv, b.slot, core::MarketEventKind::BookLevel, side_code, core::kFlagSnapshot);
          ev.price = l.price;
          ev.qty = l.qty;
          out.push_back(ev);
        }
      }
      core::MarketEvent end =
          make_event(ts_exch, ts_recv, b.slot, core::MarketEventKind::SnapshotEnd, 0, core::kFlagSnapshot);
      end.aux = count;
      out.push_back(end);
      feed::feed_out_push_batch(router, b.slot, out.data(), out.size());
      out.clear();
      feed::feed_out_flush(router);
      // Set only after the snapshot batch is flushed. The last pair to get here turns the feed
      // Live.
      b.synced = true;
      kraken_post_slot_status(router, b.slot, 4, ts_recv);
      if (!st.all_live && std::all_of(st.books.begin(), st.books.end(), [](const PairBook& p) { return p.synced; })) {
        st.all_live = true;
        if (router.words[feed::kWordFeedState] != static_cast<uint64_t>(feed::FeedState::Live)) {
          router.words[feed::kWordFeedState] = static_cast<uint64_t>(feed::FeedState::Live);
          router.stats_changed = true;
        }
      }
      return;
    }
  } else {
    // Update events are published whether or not the checksum matched; after a mismatch the gap
    // event follows them. A mismatched snapshot publishes none of its levels.
    if (!st.pending.empty()) {
      feed::feed_out_push_batch(router, b.slot, st.pending.data(), st.pending.size());
      st.pending.clear();
      feed::feed_out_flush(router);
    }
    if (match) return;
  }
  kraken_book_resync(st, pair, std::make_pair(b.checksum, expected_checksum), ts_recv, router);
}

}  // namespace qx::venue_kraken
