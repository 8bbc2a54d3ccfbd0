#pragma once
// Trade tape of one session with a postings index per price: which rows
// traded at a price and with what size, answered without scanning the tape.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "book/level_book.hpp"
#include "core/paged.hpp"

namespace qx::flow {

// The trade record the engine hands to order flow.
struct FlowTrade {
  int64_t ts_exch = 0;
  int64_t ts_recv = 0;
  int64_t time = 0;  // instrument clock, never decreasing
  int64_t price = 0;
  int64_t qty = 0;  // at least 1
  uint64_t trade_id = 0;
  uint64_t aux = 0;
  uint8_t venue = 0;
  uint8_t flags = 0;  // event flags without bits 0 and 2; 0x40 when the side was inferred
  uint8_t side = 0;   // 1 buyer aggressor, 2 seller aggressor
  uint8_t batch_end = 0;
  uint8_t counted = 0;  // counts for the session: posted and applied to the level state
};

// One 64-byte row of the tape.
struct TapeRow {
  int64_t time;
  int64_t ts_exch;
  int64_t ts_recv;
  int64_t price;
  int64_t qty;
  uint64_t trade_id;
  uint32_t group;
  uint8_t venue;
  uint8_t flags;  // 0x80: not posted; other bits: trade flags & 0x7A
  uint8_t side;
  uint8_t pad_;
  uint32_t prev_at_price;  // previous posted row at this price + 1, or 0
  uint32_t pad2_;
};
static_assert(sizeof(TapeRow) == 64);
static_assert(offsetof(TapeRow, group) == 48);
static_assert(offsetof(TapeRow, prev_at_price) == 56);

// One row as returned by the price queries.
struct FlowPrint {
  int64_t time = 0;
  int64_t ts_exch = 0;
  int64_t ts_recv = 0;
  int64_t qty = 0;
  uint64_t trade_id = 0;
  uint8_t venue = 0;
  uint8_t side = 0;
  uint8_t pad_[6] = {};
};
static_assert(sizeof(FlowPrint) == 48);

// The first five postings of a price.
struct SmallBlock {
  uint32_t count;
  uint32_t rows[5];
  int64_t qtys[5];
};
static_assert(sizeof(SmallBlock) == 64);

// Twenty postings, linked to the block that was the head before.
struct LargeBlock {
  uint32_t next;       // head code of the previous head block
  uint32_t next_next;  // its `next`, or 0 when it is the small block (prefetch only)
  uint32_t count;
  uint32_t rows[20];
  int64_t qtys[20];
};
static_assert(sizeof(LargeBlock) == 256);

inline constexpr uint32_t kTapeFull = 0xFFFFFFFFu;
inline constexpr uint32_t kTapeMaxRows = 0xFFFFFFFEu;
inline constexpr uint32_t kRowsPerChunk = 65'536;
inline constexpr uint32_t kSmallPerChunk = 16'384;
inline constexpr uint32_t kLargePerChunk = 4'096;
// Row chunks a tape holds at the most: 262,144 rows, never fewer than 196,608 once it
// has filled them (about half an hour at 140 trades a second, more than the 100,000
// rows a tape view may ask for). When the next row needs a fifth chunk, the oldest
// chunk's rows are let go and its memory takes the new rows, and the postings are
// built again over the rows still held, so that a session's memory stays bounded
// however many trades it prints.
inline constexpr uint32_t kTapeHeldChunks = 4;
// Rows of room a tape commits ahead for every row it holds, up to the rows it can
// hold: a tape of the practice market (about 140 trades a second) has its whole room
// committed within four minutes.
inline constexpr uint64_t kTapeCommitAhead = 8;

class TradeTape;

// Where the rows a tape let go can be read again: the recorded day of the instrument.
// A tape without one holds only its newest rows.
class TapeArchive {
 public:
  virtual ~TapeArchive() = default;
  // Appends rows [from, to) of those the tape let go (to <= its first held row), in row
  // order, with the posting mark and side the tape kept for them (tape_mark_let_go_row);
  // `group` and `prev_at_price` read 0. False when they cannot all be read; out is then
  // as it was.
  virtual bool read_rows(const TradeTape& t, uint32_t from, uint32_t to, std::vector<TapeRow>& out) = 0;
  // The first row let go that can still be read back: rows below it are gone for good
  // (a scratch recording gave their disk back), so the tape need not keep their marks.
  // 0 when every row let go may be read.
  virtual uint32_t first_readable_row(const TradeTape&) { return 0; }
};

class TradeTape {
 public:
  TradeTape() = default;
  TradeTape(const TradeTape&) = delete;
  TradeTape& operator=(const TradeTape&) = delete;
  TradeTape(TradeTape&& o) noexcept { swap(o); }
  TradeTape& operator=(TradeTape&& o) noexcept {
    if (this != &o) {
      release();
      swap(o);
    }
    return *this;
  }
  ~TradeTape() { release(); }

  std::vector<TapeRow*> row_chunks;
  uint64_t rows_touched = 0;
  core::PagedArray<uint32_t> heads;  // per price: 0, small block + 1, or (large block + 1) | 0x80000000
  std::vector<SmallBlock*> small_chunks;
  uint64_t small_touched = 0;
  uint32_t small_count = 0;
  std::vector<LargeBlock*> large_chunks;
  uint64_t large_touched = 0;
  uint32_t large_count = 0;
  uint32_t row_count = 0;
  uint32_t first_row = 0;    // the oldest row still held (rows below it were let go)
  uint32_t first_chunk = 0;  // the chunk number of row_chunks[0] (first_row / kRowsPerChunk)
  // What is kept of the rows let go that the archive can still read: their posting
  // mark and side, four rows a byte (bit 0 not posted, bit 1 seller aggressor), 16 KiB
  // a chunk let go, from row `marks_first_row` on; and the first and the last row let
  // go as they were, by which the archive finds them again.
  std::vector<uint8_t> let_go_marks;
  uint32_t marks_first_row = 0;    // a multiple of kRowsPerChunk
  uint32_t marks_checked_row = 0;  // first_row when the archive was last asked

  TapeRow first_kept{};                               // row 0 (while the tape has rows)
  TapeRow last_let_go{};                              // row first_row - 1 (while first_row > 0)
  TapeArchive* archive = nullptr;                     // not owned; outlives the tape's readers
  std::vector<std::pair<int64_t, uint32_t>> scratch;  // top-k work list, reused

 private:
  void release();
  void swap(TradeTape& o) noexcept;
};

// A tape with one chunk of each kind.
TradeTape tape_new();
// Appends a trade; returns its row, or kTapeFull when the tape holds 0xFFFFFFFE rows.
uint32_t tape_append(TradeTape& t, const FlowTrade& trade, uint32_t group);
// The oldest row the tape still holds; rows [tape_first_row, row_count) can be read.
inline uint32_t tape_first_row(const TradeTape& t) {
  return t.first_row;
}
// Rows [from, to) (to at most the row count) appended to out in order: held rows from
// memory, rows let go through the tape's archive. False when rows let go were asked
// and could not be read; out then holds the held rows of the range only.
bool tape_read_rows(const TradeTape& t, uint32_t from, uint32_t to, std::vector<TapeRow>& out);
// Gives a row read back from the archive the posting mark (flag 0x80) and side the
// tape kept for it; row must be below the first held row.
void tape_mark_let_go_row(const TradeTape& t, uint32_t row, TapeRow& r);
// Held rows whose time lies in [from, to).
std::pair<uint32_t, uint32_t> tape_rows_in_time(const TradeTape& t, int64_t from, int64_t to);
// One row (an index below the first held row or at or beyond the row count is an internal fault).
const TapeRow& tape_row(const TradeTape& t, uint32_t row);

struct PriceTotals {
  uint64_t count = 0;
  int64_t volume = 0;
};
// Postings at a price with qty >= min_qty, newest first, up to limit into out.
PriceTotals tape_collect_at_price(const TradeTape& t, int64_t price, int64_t min_qty, uint64_t limit,
                                  std::vector<FlowPrint>& out);
// Up to limit newest rows at a price.
void tape_latest_at_price(const TradeTape& t, int64_t price, uint64_t limit, std::vector<uint32_t>& rows);

struct TopResult {
  uint64_t count = 0;
  int64_t volume = 0;
  int64_t smallest = 0;
  int64_t largest = 0;
};
// The limit best postings at a price (order 1: largest first, else smallest first; ties newest first).
TopResult tape_top_at_price(TradeTape& t, int64_t price, int64_t min_qty, uint64_t limit, uint8_t order,
                            std::vector<FlowPrint>& out);
// A row as a print.
FlowPrint tape_print(const TradeTape& t, uint32_t row);

// Covers a session's price range with the dense window of the price heads.
void tape_prepare_prices(TradeTape& t, int64_t lo, int64_t hi);
// Takes the chunks a session's first trades need and announces their sizes to
// the pool; touches no memory.
void tape_reserve(TradeTape& t, uint64_t rows);
// Per-batch warm-up of the next rows and blocks, in bounded slices, and the room
// committed ahead (tape_commit_room).
void tape_prefault(TradeTape& t);
// The room the tape will hold, taken and committed well ahead of the rows (the pages
// by the pool's provisioning thread; nothing without a pool): rows up to
// tape_commit_target, and once that is the whole room, the postings' blocks that room
// will need as the rows held so far used them. A busy tape so has its bound committed
// early in the session and its memory stays flat after that, while a quiet one
// commits no more than a few times what it holds. It takes chunks: called off the
// per-trade path (the engine's once-a-second housekeeping and the warm-up).
void tape_commit_room(TradeTape& t);
// Drops the marks of rows let go that the archive can no longer read (in whole chunks),
// so that a tape whose recording keeps only its newest trades holds marks for those
// alone however long the session runs. Asks the archive once for each chunk let go: off
// the per-trade path (the engine's once-a-second housekeeping).
void tape_forget_unreadable(TradeTape& t);
// The rows of room committed for a tape holding `rows` rows: kTapeCommitAhead for
// every row held, up to all of the room it holds (all of it once it let rows go).
uint64_t tape_commit_target(uint64_t rows, uint64_t first_chunk);
// Empties the tape, keeping chunks and pages.
void tape_clear(TradeTape& t);
// Feeds the tape into the instrument state digest.
void tape_digest(const TradeTape& t, book::StateDigest& d);

}  // namespace qx::flow
