// Day writer: staging, batches through the I/O pool, rollback and hold.
//
// Staging buffer (765,952 bytes, 8-byte aligned), one region per column; row r of a
// region is row r of the batch, so a region is exactly the bytes appended to its file:
//   event column k (k = 0..7)        offset k * 65,536            8,192 rows x 8 bytes
//   8-byte trade column k (k = 0..6) offset 524,288 + k * 32,768  4,096 rows x 8 bytes
//   tr.aggr, tr.venue, tr.flags      offsets 753,664, 757,760, 761,856, 4,096 bytes each
//
// Consistency rules kept here: a column's `rows` counts only complete rows and its
// file position sits right after them (except while a batch is in flight); a failed
// write is cut back to those rows before anything else is written; ev.snap and tr.tidx
// only ever name rows already committed in every column of their group; a day.check
// row names only batches complete in all eighteen data columns, and a mark only what a
// completed flush to the disk covered.
#include "store/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/hash.hpp"
#include "core/time.hpp"
#include "platform/thread.hpp"

namespace qx::store {

namespace {

static_assert(kStagingBytes == 8 * 65'536 + 7 * 32'768 + 3 * 4'096);

constexpr uint64_t kWritebackBytes = 4ull << 20;
static_assert(kStagingTradeOffset == 8 * 65'536 && kStagingByteOffset == kStagingTradeOffset + 7 * 32'768);

uint64_t* ev_region(uint64_t* buf, int k) {
  return buf + size_t(k) * kBatchEvents;
}
uint64_t* tr_region(uint64_t* buf, int k) {
  return buf + kStagingTradeOffset / 8 + size_t(k) * kBatchTrades;
}
uint8_t* byte_region(uint64_t* buf, int k) {
  return reinterpret_cast<uint8_t*>(buf) + kStagingByteOffset + size_t(k) * kBatchTrades;
}

std::unique_ptr<uint64_t[]> new_staging() {
  return std::make_unique<uint64_t[]>(kStagingBytes / 8);
}

uint64_t min_rows(std::span<const ColumnFile> cols) {
  uint64_t m = UINT64_MAX;
  for (auto& c : cols) m = std::min(m, c.rows);
  return cols.empty() ? 0 : m;
}

void rollback_all(DayWriter& w) {
  // Failures here are ignored: the next write to the column cuts it back again.
  for (auto& c : w.event_cols) (void)store_cut_column(c, c.rows);
  for (auto& c : w.trade_cols) (void)store_cut_column(c, c.rows);
  for (auto& c : w.trade_byte_cols) (void)store_cut_column(c, c.rows);
}

// The sums of a batch's rows, taken from its staging regions.
RowCheck batch_check(DayWriter& w, uint64_t* buf, uint32_t events, uint32_t trades) {
  const uint8_t* ev[8];
  uint32_t ev_sizes[8];
  for (int k = 0; k < 8; ++k) {
    ev[k] = reinterpret_cast<const uint8_t*>(ev_region(buf, k));
    ev_sizes[k] = 8;
  }
  const uint8_t* tr[10];
  uint32_t tr_sizes[10];
  for (int k = 0; k < 7; ++k) {
    tr[k] = reinterpret_cast<const uint8_t*>(tr_region(buf, k));
    tr_sizes[k] = 8;
  }
  for (int k = 0; k < 3; ++k) {
    tr[7 + k] = byte_region(buf, k);
    tr_sizes[7 + k] = 1;
  }
  RowCheck r{};
  r.events = min_rows(w.event_cols);
  r.trades = std::min(min_rows(w.trade_cols), min_rows(w.trade_byte_cols));
  r.event_sum = store_row_sum(ev, ev_sizes, events);
  r.trade_sum = store_row_sum(tr, tr_sizes, trades);
  r.boot = store_boot_identity();
  r.kind = kRowCheckBatch;
  return store_row_check_sealed(r);
}

std::expected<void, StoreError> write_checks(DayWriter& w) {
  if (w.pending_checks.empty()) return {};
  ColumnFile* cols[1] = {&w.check_col};
  const uint8_t* slices[1] = {reinterpret_cast<const uint8_t*>(w.pending_checks.data())};
  auto r = store_write_columns(cols, slices, w.pending_checks.size());
  if (!r) return std::unexpected(r.error());
  w.pending_checks.clear();
  return {};
}

std::expected<void, StoreError> write_index(DayWriter& w) {
  if (auto r = write_checks(w); !r) return r;
  uint64_t e = min_rows(w.event_cols);
  size_t f = size_t(std::lower_bound(w.pending_snaps.begin(), w.pending_snaps.end(), e) - w.pending_snaps.begin());
  if (f > 0) {
    ColumnFile* cols[1] = {&w.snap_col};
    const uint8_t* slices[1] = {reinterpret_cast<const uint8_t*>(w.pending_snaps.data())};
    auto r = store_write_columns(cols, slices, f);
    if (!r) return std::unexpected(r.error());
    w.pending_snaps.erase(w.pending_snaps.begin(), w.pending_snaps.begin() + ptrdiff_t(f));
    w.bytes_written += *r;
  }
  uint64_t t = std::min(min_rows(w.trade_cols), min_rows(w.trade_byte_cols));
  uint64_t b = t / kTradeBlockRows;
  uint64_t room = b > w.block_col.rows ? b - w.block_col.rows : 0;
  uint64_t c = std::min<uint64_t>(w.pending_blocks.size(), room);
  if (c > 0) {
    ColumnFile* cols[1] = {&w.block_col};
    const uint8_t* slices[1] = {reinterpret_cast<const uint8_t*>(w.pending_blocks.data())};
    auto r = store_write_columns(cols, slices, c);
    if (!r) return std::unexpected(r.error());
    w.pending_blocks.erase(w.pending_blocks.begin(), w.pending_blocks.begin() + ptrdiff_t(c));
    w.bytes_written += *r;
  }
  return {};
}

std::expected<void, StoreError> finish(DayWriter& w) {
  WriteBatch& b = w.batch;
  w.bytes_written += uint64_t(b.events) * 64 + uint64_t(b.trades) * 59;
  if (b.events > 0) w.pending_checks.push_back(batch_check(w, b.buffer.get(), b.events, b.trades));
  w.spare = std::move(b.buffer);
  b.snaps.insert(b.snaps.end(), w.pending_snaps.begin(), w.pending_snaps.end());
  w.pending_snaps.swap(b.snaps);
  b.snaps.clear();
  b.blocks.insert(b.blocks.end(), w.pending_blocks.begin(), w.pending_blocks.end());
  w.pending_blocks.swap(b.blocks);
  b.blocks.clear();
  b.state = BatchState::None;
  b.events = b.trades = 0;
  b.events_done = false;
  return write_index(w);
}

std::expected<void, StoreError> hold(DayWriter& w, const StoreError& e) {
  w.batch.state = BatchState::Held;
  return std::unexpected(e);
}

std::expected<void, StoreError> sync_retry(DayWriter& w) {
  WriteBatch& b = w.batch;
  uint64_t* buf = b.buffer.get();
  if (b.events > 0 && !b.events_done) {
    ColumnFile* cols[8];
    const uint8_t* slices[8];
    for (int k = 0; k < 8; ++k) {
      cols[k] = &w.event_cols[size_t(k)];
      slices[k] = reinterpret_cast<const uint8_t*>(ev_region(buf, k));
    }
    auto r = store_write_columns(cols, slices, b.events);
    if (!r) return hold(w, r.error());
    b.events_done = true;
  }
  if (b.trades > 0) {
    ColumnFile* cols[7];
    const uint8_t* slices[7];
    for (int k = 0; k < 7; ++k) {
      cols[k] = &w.trade_cols[size_t(k)];
      slices[k] = reinterpret_cast<const uint8_t*>(tr_region(buf, k));
    }
    auto r = store_write_columns(cols, slices, b.trades);
    if (!r) return hold(w, r.error());
    ColumnFile* bcols[3];
    const uint8_t* bslices[3];
    for (int k = 0; k < 3; ++k) {
      bcols[k] = &w.trade_byte_cols[size_t(k)];
      bslices[k] = byte_region(buf, k);
    }
    auto r2 = store_write_columns(bcols, bslices, b.trades);
    if (!r2) {
      // The trade group is one unit: take the 8-byte columns back as well.
      for (auto& c : w.trade_cols) (void)store_cut_column(c, c.rows - b.trades);
      return hold(w, r2.error());
    }
  }
  return finish(w);
}

// True once a few batches have piled up since the column files' disk writes were
// last started: the writes of the batch about to go out then start them, so they
// run while recording goes on instead of all at the day's sync (which then only
// waits for the last of them). The pool's threads start them after their writes,
// since walking the files' pages cost the recording thread about a third of its
// time. Nothing waits there and a failure changes nothing: the sync still flushes
// every byte and reports errors.
bool writeback_due(DayWriter& w, uint64_t bytes) {
  w.unflushed_bytes += bytes;
  if (w.unflushed_bytes < kWritebackBytes) return false;
  w.unflushed_bytes = 0;
  return true;
}

std::expected<void, StoreError> complete(DayWriter& w) {
  switch (w.batch.state) {
    case BatchState::None:
      return {};
    case BatchState::InFlight: {
      int err = io_batch_wait(w.io);
      if (err == 0) {
        for (auto& c : w.event_cols) c.rows += w.batch.events;
        for (auto& c : w.trade_cols) c.rows += w.batch.trades;
        for (auto& c : w.trade_byte_cols) c.rows += w.batch.trades;
        return finish(w);
      }
      // Only the synchronous retry's result counts.
      rollback_all(w);
      w.batch.state = BatchState::Held;
      w.batch.events_done = false;
      return sync_retry(w);
    }
    case BatchState::Held:
      return sync_retry(w);
  }
  return {};
}

std::expected<void, StoreError> flush_impl(DayWriter& w) {
  if (auto r = complete(w); !r) return r;
  if (w.staged_events == 0 && w.staged_trades == 0) return write_index(w);
  WriteBatch& b = w.batch;
  b.buffer = std::move(w.staging);
  w.staging = w.spare ? std::move(w.spare) : new_staging();
  b.events = w.staged_events;
  b.trades = w.staged_trades;
  uint64_t* buf = b.buffer.get();
  std::vector<IoJob> first, follow;
  first.reserve(18);
  follow.reserve(10);
  const bool kick = writeback_due(w, uint64_t(b.events) * 64 + uint64_t(b.trades) * 59);
  auto job = [&](ColumnFile& c, const void* data, uint64_t len) {
    return IoJob{c.file, w.io.batch, static_cast<const uint8_t*>(data), len, kick};
  };
  if (b.events > 0)
    for (int k = 0; k < 8; ++k)
      first.push_back(job(w.event_cols[size_t(k)], ev_region(buf, k), uint64_t(b.events) * 8));
  if (b.trades > 0) {
    auto& group = b.events > 0 ? follow : first;
    for (int k = 0; k < 7; ++k)
      group.push_back(job(w.trade_cols[size_t(k)], tr_region(buf, k), uint64_t(b.trades) * 8));
    for (int k = 0; k < 3; ++k) group.push_back(job(w.trade_byte_cols[size_t(k)], byte_region(buf, k), b.trades));
  }
  io_batch_start(*w.pool, w.io, first, follow);
  b.snaps.swap(w.pending_snaps);
  b.blocks.swap(w.pending_blocks);
  b.state = BatchState::InFlight;
  b.events_done = false;
  w.staged_events = w.staged_trades = 0;
  return {};
}

struct ElapsedInto {
  uint64_t& total;
  int64_t t0 = core::monotonic_ns();
  ~ElapsedInto() { total += uint64_t(core::monotonic_ns() - t0); }
};

// Appends a mark of what the column files hold; `flush`: they have just been flushed to
// the disk, and day.check is flushed after the mark.
std::expected<void, StoreError> write_mark(DayWriter& w, bool flush) {
  RowCheck m{};
  m.events = min_rows(w.event_cols);
  m.trades = std::min(min_rows(w.trade_cols), min_rows(w.trade_byte_cols));
  m.snaps = w.snap_col.rows;
  m.blocks = w.block_col.rows;
  m.boot = store_boot_identity();
  m.kind = kRowCheckMark;
  m = store_row_check_sealed(m);
  if (std::memcmp(&m, &w.last_mark, sizeof m) == 0) return {};
  ColumnFile* cols[1] = {&w.check_col};
  const uint8_t* slices[1] = {reinterpret_cast<const uint8_t*>(&m)};
  if (auto r = store_write_columns(cols, slices, 1); !r) return std::unexpected(r.error());
  w.last_mark = m;
  if (!flush) return {};
  if (::fdatasync(w.check_col.file->fd()) != 0) return std::unexpected(store_io_error_from_errno());
  if (day_writer_synced_hook) day_writer_synced_hook(w.check_col.file->fd());
  return {};
}

uint64_t read_boot_identity() {
  auto text = store_read_file("/proc/sys/kernel/random/boot_id");
  if (!text || text->empty()) return 0;
  const uint64_t h = core::hash64_seeded(*text, 0);
  return h != 0 ? h : 1;
}

// Flushes the files to the disk, a few at a time side by side: each flush waits for a journal
// commit and a flush of the disk's cache, and flushes that run together share them, where one
// after the other paid for each of the twenty files. errors[i] gets file i's errno, or 0.
void flush_side_by_side(std::span<ColumnFile* const> cols, std::span<int> errors) {
  constexpr size_t kHelpers = 3;
  auto run = [&](size_t first) {
    for (size_t i = first; i < cols.size(); i += kHelpers + 1)
      errors[i] = ::fdatasync(cols[i]->file->fd()) != 0 ? errno : 0;
  };
  std::thread helpers[kHelpers];
  size_t started = 0;
  for (; started < kHelpers; ++started) {
    try {
      helpers[started] = std::thread([&run, first = started + 1] {
        platform::set_current_thread_name("qx-store-sync");
        run(first);
      });
    } catch (...) {
      break;  // the slices of helpers that did not start run here
    }
  }
  run(0);
  for (size_t h = started; h < kHelpers; ++h) run(h + 1);
  for (size_t h = 0; h < started; ++h) helpers[h].join();
}

}  // namespace

uint64_t store_boot_identity() {
  if (store_boot_identity_hook) return store_boot_identity_hook();
  static const uint64_t id = read_boot_identity();
  return id;
}

DayWriter::~DayWriter() {
  if (closed) return;
  closed = true;
  if (pool != nullptr) {
    (void)day_writer_commit(*this);
    (void)io_batch_wait(io);
  }
}

std::expected<uint64_t, StoreError> store_write_columns(std::span<ColumnFile* const> cols,
                                                        std::span<const uint8_t* const> slices, uint64_t n) {
  uint64_t total = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    uint64_t len = n * cols[i]->desc.elem_size;
    if (int err = store_write_all(cols[i]->file->fd(), slices[i], len)) {
      for (ColumnFile* c : cols) (void)store_cut_column(*c, c->rows);
      return std::unexpected(StoreError::io(err));
    }
    total += len;
  }
  for (ColumnFile* c : cols) c->rows += n;
  return total;
}

DayWriterPtr day_writer_build(DayHeader header, const Path& folder, std::array<ColumnFile, 8> ev,
                              std::array<ColumnFile, 7> tr8, std::array<ColumnFile, 3> tr1, ColumnFile snap,
                              ColumnFile tidx, ColumnFile check) {
  auto w = std::make_unique<DayWriter>();
  w->header = std::move(header);
  w->folder = folder;
  w->event_cols = std::move(ev);
  w->trade_cols = std::move(tr8);
  w->trade_byte_cols = std::move(tr1);
  w->snap_col = std::move(snap);
  w->block_col = std::move(tidx);
  w->check_col = std::move(check);
  w->staging = new_staging();
  w->spare = new_staging();
  w->pending_snaps.reserve(64);
  w->pending_blocks.reserve(16);
  w->pending_checks.reserve(16);
  w->batch.snaps.reserve(64);
  w->batch.blocks.reserve(16);
  w->pool = &io_pool_get();
  return w;
}

std::expected<DayWriterPtr, StoreError> day_writer_create(const Path& day_folder, const core::Instrument& instrument,
                                                          BookMode book) {
  std::error_code ec;
  std::filesystem::create_directories(day_folder, ec);
  if (ec) return std::unexpected(StoreError::io(ec.value()));
  auto hdr = store_read_file(day_folder / "header.json");
  if (hdr) return day_writer_reopen(day_folder, *hdr, instrument, book);
  if (hdr.error().os_error != ENOENT) return std::unexpected(hdr.error());

  DayHeader header;
  header.instrument = instrument;
  header.book = book;
  header.created_ns = core::now_unix_ns();
  header.sealed = false;
  for (const char* name : kSealedFileNames)
    if (auto r = store_remove_if_present(day_folder / name); !r) return std::unexpected(r.error());
  uint64_t stamp = uint64_t(header.created_ns);
  std::array<ColumnFile, 8> ev;
  std::array<ColumnFile, 7> tr8;
  std::array<ColumnFile, 3> tr1;
  for (size_t k = 0; k < 8; ++k) {
    auto c = store_create_column(day_folder, kEventColumns[k], stamp);
    if (!c) return std::unexpected(c.error());
    ev[k] = std::move(*c);
  }
  auto snap = store_create_column(day_folder, kEvSnap, stamp);
  if (!snap) return std::unexpected(snap.error());
  for (size_t k = 0; k < 7; ++k) {
    auto c = store_create_column(day_folder, kTradeColumns8[k], stamp);
    if (!c) return std::unexpected(c.error());
    tr8[k] = std::move(*c);
  }
  for (size_t k = 0; k < 3; ++k) {
    auto c = store_create_column(day_folder, kTradeByteColumns[k], stamp);
    if (!c) return std::unexpected(c.error());
    tr1[k] = std::move(*c);
  }
  auto tidx = store_create_column(day_folder, kTrTidx, stamp);
  if (!tidx) return std::unexpected(tidx.error());
  auto check = store_create_column(day_folder, kDayCheck, stamp);
  if (!check) return std::unexpected(check.error());
  auto w = day_writer_build(header, day_folder, std::move(ev), std::move(tr8), std::move(tr1), std::move(*snap),
                            std::move(*tidx), std::move(*check));
  // The first mark (no rows yet, so true without a flush) names the boot the day's
  // rows are written in.
  if (auto r = write_mark(*w, false); !r) return std::unexpected(r.error());
  // header.json is the last file of a creation: without it the folder is created again.
  if (auto r = store_write_header_json(day_folder, header); !r) return std::unexpected(r.error());
  return w;
}

std::expected<void, StoreError> day_writer_append(DayWriter& w, const core::MarketEvent& e) {
  const uint8_t kind = e.kind_byte();
  if (w.staged_events == kBatchEvents || (kind == 1 && w.staged_trades == kBatchTrades)) {
    if (auto r = day_writer_flush(w); !r) return r;
  }
  const uint64_t r = w.event_rows;
  const uint32_t i = w.staged_events;
  uint64_t* buf = w.staging.get();
  uint64_t words[8];
  static_assert(sizeof(words) == sizeof(core::MarketEvent));
  std::memcpy(words, &e, sizeof words);
  for (int k = 0; k < 8; ++k) ev_region(buf, k)[i] = words[k];
  w.staged_events = i + 1;
  w.event_rows = r + 1;
  if (kind >= 1 && kind <= 9) {
    int64_t t = e.ts_exch != 0 ? e.ts_exch : e.ts_recv;
    if (t <= kWatermarkLimitNs && t > w.watermark) w.watermark = t;
  }
  switch (kind) {
    case 1: {
      const uint32_t j = w.staged_trades;
      tr_region(buf, 0)[j] = uint64_t(w.watermark);
      tr_region(buf, 1)[j] = uint64_t(e.ts_exch);
      tr_region(buf, 2)[j] = uint64_t(e.ts_recv);
      tr_region(buf, 3)[j] = uint64_t(e.price);
      tr_region(buf, 4)[j] = uint64_t(e.qty);
      tr_region(buf, 5)[j] = e.id;
      tr_region(buf, 6)[j] = r;
      byte_region(buf, 0)[j] = e.side();
      byte_region(buf, 1)[j] = e.venue();
      byte_region(buf, 2)[j] = e.flags();
      w.staged_trades = j + 1;
      w.trade_rows += 1;
      if (w.block_count == 0) {
        w.block = TradeBlockEntry{w.watermark, w.watermark, e.ts_recv, e.ts_recv};
        w.block_count = 1;
      } else {
        w.block.time_min = std::min(w.block.time_min, w.watermark);
        w.block.time_max = std::max(w.block.time_max, w.watermark);
        w.block.recv_min = std::min(w.block.recv_min, e.ts_recv);
        w.block.recv_max = std::max(w.block.recv_max, e.ts_recv);
        w.block_count += 1;
      }
      if (w.block_count == kTradeBlockRows) {
        w.pending_blocks.push_back(w.block);
        w.block_count = 0;
      }
      w.last_was_clear = false;
      break;
    }
    case 4:
      w.pending_snaps.push_back(w.last_was_clear ? r - 1 : r);
      if (e.id == UINT64_MAX)
        ++w.checkpoints;
      else
        ++w.snapshots;
      w.last_was_clear = false;
      break;
    case 10:
      if (e.id != 0) {
        if (e.side() == 1)
          ++w.trade_gaps;
        else
          ++w.book_gaps;
      } else {
        ++w.recorder_drops;
        w.recorder_dropped_events += uint64_t(e.aux);
      }
      w.last_was_clear = false;
      break;
    default:
      w.last_was_clear = kind == 3;
      break;
  }
  return {};
}

std::expected<void, StoreError> day_writer_flush(DayWriter& w) {
  ElapsedInto t{w.write_ns};
  return flush_impl(w);
}

std::expected<void, StoreError> day_writer_commit(DayWriter& w) {
  ElapsedInto t{w.write_ns};
  if (auto r = flush_impl(w); !r) return r;
  return complete(w);
}

std::expected<void, StoreError> day_writer_sync(DayWriter& w) {
  if (auto r = day_writer_commit(w); !r) return r;
  std::array<ColumnFile*, 8 + 7 + 3 + 2> cols;
  size_t n = 0;
  for (auto& c : w.event_cols) cols[n++] = &c;
  for (auto& c : w.trade_cols) cols[n++] = &c;
  for (auto& c : w.trade_byte_cols) cols[n++] = &c;
  cols[n++] = &w.snap_col;
  cols[n++] = &w.block_col;
  std::array<int, cols.size()> errors{};
  flush_side_by_side(std::span(cols.data(), n), std::span(errors.data(), n));
  // Results in file order, as one flush after the other would give them.
  for (size_t i = 0; i < n; ++i) {
    if (errors[i] != 0) return std::unexpected(StoreError::io(errors[i]));
    if (day_writer_synced_hook) day_writer_synced_hook(cols[i]->file->fd());
  }
  return write_mark(w, true);
}

void day_writer_close(DayWriterPtr w) {
  w.reset();
}

// Giving back the disk of a scratch day's oldest rows. The column files keep their
// length and every row its offset; only whole 4 KiB pages before the newest rows are
// released (a hole in the file), so a read of a released row gives zeros. The first
// page of each file, with its header, is always kept.
namespace {

constexpr uint64_t kLetGoPage = 4096;
// Rows are let go in steps of this many trades, so a file is not punched at every flush.
constexpr uint64_t kLetGoStep = 65'536;

// Releases the pages of rows [0, rows) of one column file.
int release_row_pages(const ColumnFile& c, uint64_t rows) {
  const uint64_t end = (kColumnHeaderSize + rows * c.desc.elem_size) / kLetGoPage * kLetGoPage;
  if (end <= kLetGoPage) return 0;
  if (::fallocate(c.file->fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(kLetGoPage),
                  off_t(end - kLetGoPage)) != 0)
    return errno;
  return 0;
}

}  // namespace

std::expected<void, StoreError> day_writer_let_go(DayWriter& w, uint64_t keep_trades) {
  if (keep_trades == 0 || w.trade_rows < keep_trades + kLetGoStep) return {};
  const uint64_t cut = (w.trade_rows - keep_trades) / kLetGoStep * kLetGoStep;
  if (cut <= w.let_go_trades) return {};
  // The events from the first kept trade's own event on stay.
  uint64_t ev_row = 0;
  if (const int err = store_pread_all(w.trade_cols[6].file->fd(), reinterpret_cast<uint8_t*>(&ev_row), 8,
                                      kColumnHeaderSize + cut * 8);
      err != 0)
    return std::unexpected(err < 0 ? StoreError::corrupt("trade rows past the end of a column") : StoreError::io(err));
  ev_row = std::min(ev_row, w.event_rows);
  for (const ColumnFile& c : w.trade_cols)
    if (const int err = release_row_pages(c, cut)) return std::unexpected(StoreError::io(err));
  for (const ColumnFile& c : w.trade_byte_cols)
    if (const int err = release_row_pages(c, cut)) return std::unexpected(StoreError::io(err));
  for (const ColumnFile& c : w.event_cols)
    if (const int err = release_row_pages(c, ev_row)) return std::unexpected(StoreError::io(err));
  w.let_go_trades = cut;
  return {};
}

}  // namespace qx::store
