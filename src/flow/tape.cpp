// Trade tape and postings.
#include "flow/tape.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx::flow {

namespace {

constexpr uint64_t kRowChunkBytes = uint64_t{kRowsPerChunk} * sizeof(TapeRow);        // 4 MiB
constexpr uint64_t kSmallChunkBytes = uint64_t{kSmallPerChunk} * sizeof(SmallBlock);  // 1 MiB
constexpr uint64_t kLargeChunkBytes = uint64_t{kLargePerChunk} * sizeof(LargeBlock);  // 1 MiB
constexpr uint64_t kPage = 4096;

[[noreturn]] void fault(const char* what, uint64_t a, uint64_t b) {
  std::fprintf(stderr, "flow: internal fault: %s (%llu, %llu)\n", what, static_cast<unsigned long long>(a),
               static_cast<unsigned long long>(b));
  std::abort();
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Takes a chunk without zero-filling it: rows and blocks are written whole
// (a block up to its count) before they are read, so a chunk costs nothing
// until its pages are written. `ready` is set when it came from the pool's
// stock, whose pages the provisioner has already committed.
template <class T>
T* take_chunk(uint64_t bytes, bool& ready) {
  core::PoolBlock b = core::pool_alloc(64, bytes, false);
  ready = b.pooled;
  return static_cast<T*>(b.ptr);
}

template <class T>
void add_chunk(std::vector<T*>& chunks, uint64_t& touched, uint64_t per_chunk, uint64_t bytes, uint64_t offset = 0) {
  bool ready = false;
  T* c = take_chunk<T>(bytes, ready);
  if (ready && touched == offset + chunks.size() * per_chunk) touched += per_chunk;
  chunks.push_back(c);
}

// A chunk of the room taken ahead comes straight from the heap: a burst of them
// taken from the pool's stock would raise the stock the pool keeps ready (and
// committed) for the rest of the run. It goes back as any chunk does.
template <class T>
void add_room_chunk(std::vector<T*>& chunks, uint64_t bytes) {
  chunks.push_back(static_cast<T*>(core::pool_heap_alloc(64, bytes, false)));
}

// Touches pages of an array of chunks from `touched` up to `upto` elements, at most max_pages pages.
template <class T>
void touch(std::vector<T*>& chunks, uint64_t& touched, uint64_t per_chunk, uint64_t upto, uint64_t max_pages,
           uint64_t offset = 0) {
  const uint64_t per_page = kPage / sizeof(T);
  upto = std::min<uint64_t>(upto, offset + chunks.size() * per_chunk);
  touched = std::max(touched, offset);
  for (uint64_t n = 0; n < max_pages && touched < upto; ++n) {
    T* chunk = chunks[(touched - offset) / per_chunk];
    const uint64_t slot = touched % per_chunk;
    volatile unsigned char* p = reinterpret_cast<unsigned char*>(chunk + slot);
    p[0] = p[0];
    p[sizeof(T) - 1] = p[sizeof(T) - 1];
    uint64_t next = (slot / per_page + 1) * per_page;
    touched += std::min(next, per_chunk) - slot;
  }
}

// How far ahead of the writes a heap chunk's pages are committed, and in
// steps of what (64 KiB each way): one request per step keeps the cost per
// row to a compare, and an idle tape commits nothing it does not write.
constexpr uint64_t kCommitStepBytes = 65'536;

// Asks the provisioning thread to commit elements [touched, upto) of the
// chunks taken so far (a chunk from the pool's stock counts as touched when
// taken), so the writer never faults a page in itself; `touched` then
// counts them.
template <class T>
void commit_ahead(std::vector<T*>& chunks, uint64_t& touched, uint64_t per_chunk, uint64_t upto, uint64_t offset) {
  upto = std::min<uint64_t>(upto, offset + chunks.size() * per_chunk);
  touched = std::max(touched, offset);
  while (touched < upto) {
    const uint64_t slot = touched % per_chunk;
    const uint64_t end = std::min<uint64_t>(per_chunk, slot + (upto - touched));
    // Whole pages: a request's ends are widened to the pages they fall in (within
    // the chunk), else the page at each end of every request would be left out.
    const uintptr_t base = reinterpret_cast<uintptr_t>(chunks[(touched - offset) / per_chunk]);
    const uintptr_t lo = std::max(base, (base + slot * sizeof(T)) & ~(kPage - 1));
    const uintptr_t hi = std::min(base + per_chunk * sizeof(T), (base + end * sizeof(T) + kPage - 1) & ~(kPage - 1));
    core::pool_commit_ahead(reinterpret_cast<void*>(lo), hi - lo);
    touched += end - slot;
  }
}

// Keeps the committed elements at least one step ahead of `next`, the index
// about to be written.
template <class T>
[[gnu::always_inline]] inline void keep_ahead(std::vector<T*>& chunks, uint64_t& touched, uint64_t per_chunk,
                                              uint64_t next, uint64_t offset = 0) {
  constexpr uint64_t step = kCommitStepBytes / sizeof(T);
  if (touched < next + step) [[unlikely]]
    commit_ahead(chunks, touched, per_chunk, next + 2 * step, offset);
}

const SmallBlock& small_at(const TradeTape& t, uint32_t i) {
  return t.small_chunks[i / kSmallPerChunk][i % kSmallPerChunk];
}
SmallBlock& small_at(TradeTape& t, uint32_t i) {
  return t.small_chunks[i / kSmallPerChunk][i % kSmallPerChunk];
}
const LargeBlock& large_at(const TradeTape& t, uint32_t i) {
  return t.large_chunks[i / kLargePerChunk][i % kLargePerChunk];
}
LargeBlock& large_at(TradeTape& t, uint32_t i) {
  return t.large_chunks[i / kLargePerChunk][i % kLargePerChunk];
}

uint32_t head_of(const TradeTape& t, int64_t price) {
  const uint32_t* h = core::paged_get(t.heads, price);
  return h ? *h : 0;
}

// Visits (row, qty) postings of a price newest first; visit returns false to stop.
template <class F>
void walk_postings(const TradeTape& t, int64_t price, F&& visit) {
  uint32_t code = head_of(t, price);
  while (code != 0) {
    if (code & 0x80000000u) {
      const LargeBlock& b = large_at(t, (code & 0x7FFFFFFFu) - 1);
      if (b.count > 20) fault("large block count", b.count, 20);
      if (b.next_next & 0x80000000u) __builtin_prefetch(&large_at(t, (b.next_next & 0x7FFFFFFFu) - 1));
      for (uint32_t i = b.count; i-- > 0;)
        if (!visit(b.rows[i], b.qtys[i])) return;
      code = b.next;
    } else {
      const SmallBlock& b = small_at(t, code - 1);
      if (b.count > 5) fault("small block count", b.count, 5);
      for (uint32_t i = b.count; i-- > 0;)
        if (!visit(b.rows[i], b.qtys[i])) return;
      code = 0;
    }
  }
}

}  // namespace

void TradeTape::release() {
  for (TapeRow* c : row_chunks) core::pool_free(c, 64, kRowChunkBytes);
  for (SmallBlock* c : small_chunks) core::pool_free(c, 64, kSmallChunkBytes);
  for (LargeBlock* c : large_chunks) core::pool_free(c, 64, kLargeChunkBytes);
  row_chunks.clear();
  small_chunks.clear();
  large_chunks.clear();
}

void TradeTape::swap(TradeTape& o) noexcept {
  std::swap(row_chunks, o.row_chunks);
  std::swap(rows_touched, o.rows_touched);
  std::swap(heads, o.heads);
  std::swap(small_chunks, o.small_chunks);
  std::swap(small_touched, o.small_touched);
  std::swap(small_count, o.small_count);
  std::swap(large_chunks, o.large_chunks);
  std::swap(large_touched, o.large_touched);
  std::swap(large_count, o.large_count);
  std::swap(row_count, o.row_count);
  std::swap(first_row, o.first_row);
  std::swap(first_chunk, o.first_chunk);
  std::swap(let_go_marks, o.let_go_marks);
  std::swap(marks_first_row, o.marks_first_row);
  std::swap(marks_checked_row, o.marks_checked_row);
  std::swap(first_kept, o.first_kept);
  std::swap(last_let_go, o.last_let_go);
  std::swap(archive, o.archive);
  std::swap(scratch, o.scratch);
}

TradeTape tape_new() {
  TradeTape t;
  t.row_chunks.reserve(64);
  t.small_chunks.reserve(64);
  t.large_chunks.reserve(64);
  add_chunk(t.row_chunks, t.rows_touched, kRowsPerChunk, kRowChunkBytes);
  add_chunk(t.small_chunks, t.small_touched, kSmallPerChunk, kSmallChunkBytes);
  add_chunk(t.large_chunks, t.large_touched, kLargePerChunk, kLargeChunkBytes);
  return t;
}

namespace {

uint64_t row_offset(const TradeTape& t) {
  return uint64_t{t.first_chunk} * kRowsPerChunk;
}
uint64_t row_capacity(const TradeTape& t) {
  return row_offset(t) + t.row_chunks.size() * kRowsPerChunk;
}
TapeRow& row_at(TradeTape& t, uint32_t row) {
  return t.row_chunks[row / kRowsPerChunk - t.first_chunk][row % kRowsPerChunk];
}

// Posts a row at its price; returns its `prev_at_price` (the previous posting's row + 1, or 0).
uint32_t post_row(TradeTape& t, uint32_t row, int64_t price, int64_t qty) {
  t.heads.lo = std::min(t.heads.lo, price);
  t.heads.hi = std::max(t.heads.hi, price);
  uint32_t& head = core::paged_page_or_create(t.heads, price >> 8).elements[price & 255];
  auto new_small = [&] {
    if (uint64_t{t.small_count} == t.small_chunks.size() * kSmallPerChunk)
      add_chunk(t.small_chunks, t.small_touched, kSmallPerChunk, kSmallChunkBytes);
    keep_ahead(t.small_chunks, t.small_touched, kSmallPerChunk, t.small_count);
    return t.small_count++;
  };
  auto new_large = [&] {
    if (uint64_t{t.large_count} == t.large_chunks.size() * kLargePerChunk)
      add_chunk(t.large_chunks, t.large_touched, kLargePerChunk, kLargeChunkBytes);
    keep_ahead(t.large_chunks, t.large_touched, kLargePerChunk, t.large_count);
    return t.large_count++;
  };
  auto start_large = [&](uint32_t old_head, uint32_t old_next) {
    const uint32_t i = new_large();
    LargeBlock& b = large_at(t, i);
    b.next = old_head;
    b.next_next = old_next;
    b.count = 1;
    b.rows[0] = row;
    b.qtys[0] = qty;
    head = (i + 1) | 0x80000000u;
  };
  uint32_t prev = 0;
  if (head == 0) {
    const uint32_t i = new_small();
    SmallBlock& b = small_at(t, i);
    b.count = 1;
    b.rows[0] = row;
    b.qtys[0] = qty;
    head = i + 1;
  } else if (head & 0x80000000u) {
    LargeBlock& b = large_at(t, (head & 0x7FFFFFFFu) - 1);
    prev = b.rows[b.count - 1] + 1;
    if (b.count < 20) {
      b.rows[b.count] = row;
      b.qtys[b.count] = qty;
      b.count += 1;
    } else {
      start_large(head, b.next);
    }
  } else {
    SmallBlock& b = small_at(t, head - 1);
    prev = b.rows[b.count - 1] + 1;
    if (b.count < 5) {
      b.rows[b.count] = row;
      b.qtys[b.count] = qty;
      b.count += 1;
    } else {
      start_large(head, 0);
    }
  }
  return prev;
}

// Lets the oldest row chunk go and gives its memory to the rows that come next, then
// builds the postings again over the rows still held (their block memory is reused).
void let_oldest_chunk_go(TradeTape& t) {
  const uint64_t capacity = row_capacity(t);
  TapeRow* c = t.row_chunks.front();
  // What readers of these rows need besides the recorded trade: posted or not, and
  // the side (inferred where the venue gave none).
  const size_t at = t.let_go_marks.size();
  t.let_go_marks.resize(at + kRowsPerChunk / 4);
  for (uint32_t k = 0; k < kRowsPerChunk; ++k) {
    const uint8_t m = uint8_t(((c[k].flags & 0x80) ? 1 : 0) | (c[k].side == 2 ? 2 : 0));
    t.let_go_marks[at + k / 4] |= uint8_t(m << (2 * (k % 4)));
  }
  t.last_let_go = c[kRowsPerChunk - 1];
  t.row_chunks.erase(t.row_chunks.begin());
  t.row_chunks.push_back(c);
  // Its pages were written: they count as committed when the mark stood at the end.
  if (t.rows_touched == capacity) t.rows_touched += kRowsPerChunk;
  t.first_chunk += 1;
  t.first_row = t.first_chunk * kRowsPerChunk;
  t.small_count = 0;
  t.large_count = 0;
  core::paged_clear(t.heads);
  for (uint32_t r = t.first_row; r < t.row_count; ++r) {
    TapeRow& row = row_at(t, r);
    row.prev_at_price = (row.flags & 0x80) ? 0 : post_row(t, r, row.price, row.qty);
  }
}

}  // namespace

uint32_t tape_append(TradeTape& t, const FlowTrade& tr, uint32_t group) {
  if (t.row_count >= kTapeMaxRows) return kTapeFull;
  const uint32_t row = t.row_count;
  if (row % kRowsPerChunk == 0 && uint64_t{row} == row_capacity(t)) {
    if (t.row_chunks.size() >= kTapeHeldChunks)
      let_oldest_chunk_go(t);
    else
      add_chunk(t.row_chunks, t.rows_touched, kRowsPerChunk, kRowChunkBytes, row_offset(t));
  }
  keep_ahead(t.row_chunks, t.rows_touched, kRowsPerChunk, row, row_offset(t));
  uint32_t prev = 0;
  uint8_t flags = tr.flags & 0x7A;
  if (tr.counted)
    prev = post_row(t, row, tr.price, tr.qty);
  else
    flags |= 0x80;
  TapeRow* chunk = t.row_chunks[row / kRowsPerChunk - t.first_chunk];
  const uint32_t slot = row % kRowsPerChunk;
  TapeRow& r = chunk[slot];
  r.time = tr.time;
  r.ts_exch = tr.ts_exch;
  r.ts_recv = tr.ts_recv;
  r.price = tr.price;
  r.qty = tr.qty;
  r.trade_id = tr.trade_id;
  r.group = group;
  r.venue = tr.venue;
  r.flags = flags;
  r.side = tr.side;
  r.pad_ = 0;
  r.prev_at_price = prev;
  r.pad2_ = 0;
  if (row == 0) t.first_kept = r;
  if (slot < kRowsPerChunk - 8) __builtin_prefetch(&chunk[slot + 8], 1);
  t.row_count = row + 1;
  return row;
}

const TapeRow& tape_row(const TradeTape& t, uint32_t row) {
  if (row >= t.row_count) {
    std::fprintf(stderr, "flow: internal fault: tape row %u out of range (len %u)\n", row, t.row_count);
    std::abort();
  }
  if (row < t.first_row) fault("tape row no longer held (row, first held row)", row, t.first_row);
  return t.row_chunks[row / kRowsPerChunk - t.first_chunk][row % kRowsPerChunk];
}

bool tape_read_rows(const TradeTape& t, uint32_t from, uint32_t to, std::vector<TapeRow>& out) {
  to = std::min(to, t.row_count);
  bool whole = true;
  if (from < std::min(to, t.first_row)) {
    const uint32_t end = std::min(to, t.first_row);
    whole = t.archive != nullptr && t.archive->read_rows(t, from, end, out);
    from = end;
  }
  for (uint32_t r = from; r < to; ++r) out.push_back(tape_row(t, r));
  return whole;
}

void tape_mark_let_go_row(const TradeTape& t, uint32_t row, TapeRow& r) {
  if (row >= t.first_row) fault("tape row still held (row, first held row)", row, t.first_row);
  if (row < t.marks_first_row) fault("tape row's marks were dropped (row, first marked row)", row, t.marks_first_row);
  const uint32_t at = row - t.marks_first_row;
  const uint8_t m = uint8_t(t.let_go_marks[at / 4] >> (2 * (at % 4)));
  r.flags = uint8_t((r.flags & 0x7A) | ((m & 1) ? 0x80 : 0));
  r.side = (m & 2) ? 2 : 1;
  r.group = 0;
  r.prev_at_price = 0;
}

std::pair<uint32_t, uint32_t> tape_rows_in_time(const TradeTape& t, int64_t from, int64_t to) {
  if (t.row_count <= t.first_row) return {t.row_count, t.row_count};
  auto first_at_least = [&](int64_t x, uint32_t lo) {
    uint32_t hi = t.row_count;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (tape_row(t, mid).time < x)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  const uint32_t lo = first_at_least(from, t.first_row);
  if (to <= from) return {lo, lo};
  return {lo, first_at_least(to, lo)};
}

FlowPrint tape_print(const TradeTape& t, uint32_t row) {
  const TapeRow& r = tape_row(t, row);
  FlowPrint p;
  p.time = r.time;
  p.ts_exch = r.ts_exch;
  p.ts_recv = r.ts_recv;
  p.qty = r.qty;
  p.trade_id = r.trade_id;
  p.venue = r.venue;
  p.side = r.side;
  return p;
}

PriceTotals tape_collect_at_price(const TradeTape& t, int64_t price, int64_t min_qty, uint64_t limit,
                                  std::vector<FlowPrint>& out) {
  PriceTotals tot;
  const size_t base = out.size();
  walk_postings(t, price, [&](uint32_t row, int64_t qty) {
    if (qty >= min_qty) {
      tot.count += 1;
      tot.volume = sat_add(tot.volume, qty);
      if (out.size() - base < limit) out.push_back(tape_print(t, row));
    }
    return true;
  });
  return tot;
}

void tape_latest_at_price(const TradeTape& t, int64_t price, uint64_t limit, std::vector<uint32_t>& rows) {
  if (limit == 0) return;
  uint64_t n = 0;
  walk_postings(t, price, [&](uint32_t row, int64_t) {
    rows.push_back(row);
    return ++n < limit;
  });
}

TopResult tape_top_at_price(TradeTape& t, int64_t price, int64_t min_qty, uint64_t limit, uint8_t order,
                            std::vector<FlowPrint>& out) {
  TopResult r;
  t.scratch.clear();
  walk_postings(t, price, [&](uint32_t row, int64_t qty) {
    if (qty >= min_qty) {
      if (r.count == 0 || qty < r.smallest) r.smallest = qty;
      if (r.count == 0 || qty > r.largest) r.largest = qty;
      r.count += 1;
      r.volume = sat_add(r.volume, qty);
      t.scratch.emplace_back(qty, row);
    }
    return true;
  });
  const size_t k = std::min<uint64_t>(limit, t.scratch.size());
  if (k == 0) return r;
  // Wanted order: by qty (descending for order 1), then newest row first.
  auto better = [order](const std::pair<int64_t, uint32_t>& a, const std::pair<int64_t, uint32_t>& b) {
    if (a.first != b.first) return order == 1 ? a.first > b.first : a.first < b.first;
    return a.second > b.second;
  };
  std::partial_sort(t.scratch.begin(), t.scratch.begin() + static_cast<ptrdiff_t>(k), t.scratch.end(), better);
  for (size_t i = 0; i < k; ++i) out.push_back(tape_print(t, t.scratch[i].second));
  return r;
}

void tape_prepare_prices(TradeTape& t, int64_t lo, int64_t hi) {
  if (hi < lo || core::paged_is_set_up(t.heads)) return;
  const int64_t top = lo > INT64_MAX - 65'535 ? INT64_MAX : lo + 65'535;
  t.heads = core::paged_with_window<uint32_t>(lo, std::min(top, hi));
}

void tape_reserve(TradeTape& t, uint64_t rows) {
  // Announces the chunk sizes so the provisioner keeps committed chunks ready,
  // and takes the chunks the session's first trades need. Nothing is touched
  // here: a chunk from the heap is faulted in page by page as rows land in it.
  core::pool_prime_class(64, kRowChunkBytes, false);
  core::pool_prime_class(64, kSmallChunkBytes, false);
  core::pool_prime_class(64, kLargeChunkBytes, false);
  while (t.row_chunks.size() < 2) add_chunk(t.row_chunks, t.rows_touched, kRowsPerChunk, kRowChunkBytes, row_offset(t));
  const uint64_t small_need = t.small_count + rows;
  while (t.small_chunks.size() * kSmallPerChunk < small_need)
    add_chunk(t.small_chunks, t.small_touched, kSmallPerChunk, kSmallChunkBytes);
  const uint64_t large_need = t.large_count + 7'577;
  while (t.large_chunks.size() * kLargePerChunk < large_need)
    add_chunk(t.large_chunks, t.large_touched, kLargePerChunk, kLargeChunkBytes);
}

uint64_t tape_commit_target(uint64_t rows, uint64_t first_chunk) {
  const uint64_t room = (first_chunk + kTapeHeldChunks) * uint64_t{kRowsPerChunk};
  if (first_chunk > 0) return room;
  return std::min(room, rows * kTapeCommitAhead);
}

void tape_commit_room(TradeTape& t) {
  if (core::pool_current() == nullptr) return;
  const uint64_t rows = t.row_count;
  const uint64_t target = tape_commit_target(rows, t.first_chunk);
  if (t.rows_touched + kCommitStepBytes / sizeof(TapeRow) <= target) {
    while (row_capacity(t) < target && t.row_chunks.size() < kTapeHeldChunks)
      add_room_chunk(t.row_chunks, kRowChunkBytes);
    commit_ahead(t.row_chunks, t.rows_touched, kRowsPerChunk, target, row_offset(t));
  }
  // Once the rows' room is committed, so are the postings' blocks that room will
  // need, as the rows held so far used them: large blocks come with the rows, small
  // ones (one a price) with the prices met, which widen about as the square root of
  // the rows.
  if (t.first_chunk != 0 || rows == 0 || t.row_chunks.size() < kTapeHeldChunks || target < row_capacity(t)) return;
  const double scale = double(row_capacity(t)) / double(rows);
  // No headroom beyond that: past the projection, blocks are committed a step ahead
  // as they are taken.
  const uint64_t small_room = uint64_t(double(t.small_count) * std::sqrt(scale));
  const uint64_t large_room = uint64_t(double(t.large_count) * scale);
  while (t.small_chunks.size() * kSmallPerChunk < small_room) add_room_chunk(t.small_chunks, kSmallChunkBytes);
  while (t.large_chunks.size() * kLargePerChunk < large_room) add_room_chunk(t.large_chunks, kLargeChunkBytes);
  if (t.small_touched + kCommitStepBytes / sizeof(SmallBlock) <= small_room)
    commit_ahead(t.small_chunks, t.small_touched, kSmallPerChunk, small_room, 0);
  if (t.large_touched + kCommitStepBytes / sizeof(LargeBlock) <= large_room)
    commit_ahead(t.large_chunks, t.large_touched, kLargePerChunk, large_room, 0);
}

void tape_prefault(TradeTape& t) {
  // Never past the chunks a tape holds: the chunk let go then takes the next rows.
  const uint64_t rows_need = std::min<uint64_t>(t.row_count, 0xFFFF5FFFu) + 40'960;
  while (row_capacity(t) < rows_need && t.row_chunks.size() < kTapeHeldChunks)
    add_chunk(t.row_chunks, t.rows_touched, kRowsPerChunk, kRowChunkBytes, row_offset(t));
  tape_commit_room(t);
  touch(t.row_chunks, t.rows_touched, kRowsPerChunk, uint64_t{t.row_count} + 16'384, 320, row_offset(t));
  const uint64_t small_need = uint64_t{t.small_count} + 8'192;
  while (t.small_chunks.size() * kSmallPerChunk < small_need)
    add_chunk(t.small_chunks, t.small_touched, kSmallPerChunk, kSmallChunkBytes);
  touch(t.small_chunks, t.small_touched, kSmallPerChunk, small_need, 256);
  const uint64_t large_need = uint64_t{t.large_count} + 8'192;
  while (t.large_chunks.size() * kLargePerChunk < large_need)
    add_chunk(t.large_chunks, t.large_touched, kLargePerChunk, kLargeChunkBytes);
  touch(t.large_chunks, t.large_touched, kLargePerChunk, large_need, 256);
}

void tape_clear(TradeTape& t) {
  // The chunks start again at row 0; the marks of what is committed move with them.
  const uint64_t offset = row_offset(t);
  t.rows_touched = t.rows_touched > offset ? t.rows_touched - offset : 0;
  t.first_row = 0;
  t.first_chunk = 0;
  t.let_go_marks.clear();
  t.marks_first_row = t.marks_checked_row = 0;
  t.first_kept = TapeRow{};
  t.last_let_go = TapeRow{};
  t.row_count = 0;
  t.small_count = 0;
  t.large_count = 0;
  core::paged_clear(t.heads);
}

void tape_forget_unreadable(TradeTape& t) {
  if (t.archive == nullptr || t.marks_checked_row == t.first_row) return;
  t.marks_checked_row = t.first_row;
  const uint32_t readable = std::min(t.archive->first_readable_row(t), t.first_row);
  const uint32_t drop_to = readable / kRowsPerChunk * kRowsPerChunk;
  if (drop_to <= t.marks_first_row) return;
  const size_t bytes = std::min<size_t>((drop_to - t.marks_first_row) / 4, t.let_go_marks.size());
  t.let_go_marks.erase(t.let_go_marks.begin(), t.let_go_marks.begin() + std::ptrdiff_t(bytes));
  t.marks_first_row = drop_to;
}

void tape_digest(const TradeTape& t, book::StateDigest& d) {
  d.lane(t.row_count);
  if (t.first_row > 0) d.lane(t.first_row);
  for (uint32_t i = t.first_row; i < t.row_count; ++i) {
    const TapeRow& r = tape_row(t, i);
    d.lane(static_cast<uint64_t>(r.time));
    d.lane(static_cast<uint64_t>(r.ts_exch));
    d.lane(static_cast<uint64_t>(r.ts_recv));
    d.lane(static_cast<uint64_t>(r.price));
    d.lane(static_cast<uint64_t>(r.qty));
    d.lane(r.trade_id);
    d.lane((uint64_t{r.group} << 32) | r.prev_at_price);
    d.lane((uint64_t{r.flags} << 16) | (uint64_t{r.venue} << 8) | r.side);
  }
}

}  // namespace qx::flow
