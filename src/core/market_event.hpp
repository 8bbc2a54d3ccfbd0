#pragma once
// The 64-byte market event: the one record every feed produces and every
// consumer (engine shards, recorder, tester, books) reads. It is copied whole
// into ring slots and written as-is into recordings, so its layout is fixed.
#include <cstddef>
#include <cstdint>

namespace qx::core {

// What a market event says; stored in bits 32-39 of `MarketEvent::meta`.
enum class MarketEventKind : uint8_t {
  Trade = 1,          // side: aggressor 1 buyer, 2 seller; id trade id; aux second id
  BookLevel = 2,      // side 0 bid, 1 ask; qty <= 0 removes the level; aux order count
  ClearBook = 3,      // side 0 bid, 1 ask, 2 both
  SnapshotBegin = 4,  // aux: number of book entries that follow
  SnapshotEnd = 5,    // aux: number of book entries sent
  OrderAdd = 6,       // side 0 bid, 1 ask; id order id
  OrderModify = 7,    // new price / new remaining size
  OrderDelete = 8,    // the order's price
  OrderFill = 9,      // side of the resting order; id order id; aux trade id
  Gap = 10,           // side 0 book, 1 trades; id first missing; aux next seen
  FeedStatus = 11,    // id status code; aux its value; ts_exch 0
};

// Flag bits of a market event (bits 48-55 of `meta`); every other bit is 0.
inline constexpr uint8_t kFlagEndOfBatch = 1;     // last event of a batch handed to one reader
inline constexpr uint8_t kFlagSnapshot = 2;       // part of a book snapshot, SnapshotBegin..SnapshotEnd
inline constexpr uint8_t kFlagSynthetic = 8;      // produced by the practice-data feed
inline constexpr uint8_t kFlagPriceRounded = 16;  // venue price was off the tick grid and rounded

// Sides used by the kinds above.
inline constexpr uint8_t kSideBid = 0;
inline constexpr uint8_t kSideAsk = 1;
inline constexpr uint8_t kSideBoth = 2;       // ClearBook only
inline constexpr uint8_t kAggressorBuy = 1;   // Trade only
inline constexpr uint8_t kAggressorSell = 2;  // Trade only

// One market-data event; fields little-endian, 64 bytes, cache-line aligned.
struct alignas(64) MarketEvent {
  int64_t ts_exch = 0;  // venue time, ns since 1970-01-01 UTC
  int64_t ts_recv = 0;  // local receive time of the carrying message, ns since 1970 UTC
  uint64_t seq = 0;     // venue sequence / update id (trade id when the venue has none)
  int64_t price = 0;    // ticks of the instrument
  int64_t qty = 0;      // size units of the instrument
  uint64_t id = 0;      // kind-specific id
  int64_t aux = 0;      // kind-specific extra value
  uint64_t meta = 0;    // slot (0-31), kind (32-39), side (40-47), flags (48-55), venue (56-63)

  // Instrument slot within its feed; slot 0 addresses every instrument of the feed.
  constexpr uint32_t slot() const { return static_cast<uint32_t>(meta); }
  constexpr MarketEventKind kind() const { return static_cast<MarketEventKind>(static_cast<uint8_t>(meta >> 32)); }
  constexpr uint8_t kind_byte() const { return static_cast<uint8_t>(meta >> 32); }
  constexpr uint8_t side() const { return static_cast<uint8_t>(meta >> 40); }
  constexpr uint8_t flags() const { return static_cast<uint8_t>(meta >> 48); }
  constexpr uint8_t venue() const { return static_cast<uint8_t>(meta >> 56); }

  constexpr void set_slot(uint32_t v) { meta = (meta & ~uint64_t{0xFFFFFFFF}) | v; }
  constexpr void set_kind(MarketEventKind k) { set_byte(32, static_cast<uint8_t>(k)); }
  constexpr void set_side(uint8_t v) { set_byte(40, v); }
  constexpr void set_flags(uint8_t v) { set_byte(48, v); }
  constexpr void add_flags(uint8_t v) { set_byte(48, static_cast<uint8_t>(flags() | v)); }
  constexpr void set_venue(uint8_t v) { set_byte(56, v); }

 private:
  constexpr void set_byte(int shift, uint8_t v) { meta = (meta & ~(uint64_t{0xFF} << shift)) | (uint64_t{v} << shift); }
};

static_assert(sizeof(MarketEvent) == 64);
static_assert(alignof(MarketEvent) == 64);
static_assert(offsetof(MarketEvent, ts_exch) == 0);
static_assert(offsetof(MarketEvent, ts_recv) == 8);
static_assert(offsetof(MarketEvent, seq) == 16);
static_assert(offsetof(MarketEvent, price) == 24);
static_assert(offsetof(MarketEvent, qty) == 32);
static_assert(offsetof(MarketEvent, id) == 40);
static_assert(offsetof(MarketEvent, aux) == 48);
static_assert(offsetof(MarketEvent, meta) == 56);

// Packs the meta word from its parts.
constexpr uint64_t market_event_meta(uint32_t slot, MarketEventKind kind, uint8_t side, uint8_t flags, uint8_t venue) {
  return uint64_t{slot} | (uint64_t{static_cast<uint8_t>(kind)} << 32) | (uint64_t{side} << 40) |
         (uint64_t{flags} << 48) | (uint64_t{venue} << 56);
}

}  // namespace qx::core
