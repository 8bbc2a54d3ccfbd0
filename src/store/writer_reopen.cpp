// Reopening a recorded day: checks, unsealing and the crash repair that cuts every
// column back to the longest consistent prefix of the recorded events.
#include <algorithm>

#include "store/column_map.hpp"
#include "store/detail/core_glue.hpp"
#include "store/writer.hpp"

namespace qx::store {

namespace {

uint8_t kind_of(uint64_t meta) {
  return uint8_t(meta >> 32);
}

}  // namespace

std::expected<DayWriterPtr, StoreError> day_writer_reopen(const Path& day_folder, std::string_view header_bytes,
                                                          const core::Instrument& instrument, BookMode book) {
  auto parsed = store_parse_header_json(header_bytes);
  if (!parsed) return std::unexpected(parsed.error());
  DayHeader header = std::move(*parsed);
  if (!detail::same_recorded_instrument(header.instrument, instrument))
    return std::unexpected(
        StoreError::bad_header("instrument differs from the recorded day (venue, symbol or scales)"));
  if (header.book != book) return std::unexpected(StoreError::bad_header("book mode differs from the recorded day"));
  for (const char* name : kSealedFileNames)
    if (auto r = store_remove_if_present(day_folder / name); !r) return std::unexpected(r.error());
  if (header.sealed) {
    header.sealed = false;
    header.seal.reset();
    if (auto r = store_write_header_json(day_folder, header); !r) return std::unexpected(r.error());
  }

  const uint64_t stamp = uint64_t(header.created_ns);
  std::array<ColumnFile, 8> ev;
  std::array<ColumnFile, 7> tr8;
  std::array<ColumnFile, 3> tr1;
  for (size_t k = 0; k < 8; ++k) {
    auto c = store_open_column(day_folder, kEventColumns[k], stamp);
    if (!c) return std::unexpected(c.error());
    ev[k] = std::move(*c);
  }
  bool snap_existed = std::filesystem::exists(day_folder / kEvSnap.name);
  auto snap = store_open_column(day_folder, kEvSnap, stamp);
  if (!snap) return std::unexpected(snap.error());
  for (size_t k = 0; k < 7; ++k) {
    auto c = store_open_column(day_folder, kTradeColumns8[k], stamp);
    if (!c) return std::unexpected(c.error());
    tr8[k] = std::move(*c);
  }
  for (size_t k = 0; k < 3; ++k) {
    auto c = store_open_column(day_folder, kTradeByteColumns[k], stamp);
    if (!c) return std::unexpected(c.error());
    tr1[k] = std::move(*c);
  }
  auto tidx = store_open_column(day_folder, kTrTidx, stamp);
  if (!tidx) return std::unexpected(tidx.error());

  // The files are ours alone (one writer per day folder), so mapping them is safe.
  auto map = [](ColumnFile& c) { return ColumnMap::map_fd(c.file->fd(), c.desc); };
  uint64_t e0 = UINT64_MAX, t0 = UINT64_MAX;
  for (auto& c : ev) e0 = std::min(e0, c.rows);
  for (auto& c : tr8) t0 = std::min(t0, c.rows);
  for (auto& c : tr1) t0 = std::min(t0, c.rows);

  // 7. Kept trades: those whose event row survived.
  uint64_t t = 0;
  {
    auto m = map(tr8[6]);
    if (!m) return std::unexpected(m.error());
    auto rows = m->view<uint64_t>(t0);
    t = uint64_t(std::lower_bound(rows.begin(), rows.end(), e0) - rows.begin());
  }
  uint64_t x = 0;
  uint64_t e = e0;
  auto meta_map = map(ev[7]);
  if (!meta_map) return std::unexpected(meta_map.error());
  auto meta = meta_map->view<uint64_t>(e0);
  {
    auto m = map(tr8[6]);
    if (!m) return std::unexpected(m.error());
    if (t > 0) x = m->view<uint64_t>(t)[t - 1] + 1;
    // 8. A trade event whose trade row did not survive ends the kept events.
    for (uint64_t r = x; r < e0; ++r)
      if (kind_of(meta[r]) == 1) {
        e = r;
        break;
      }
  }
  // 9. Watermark.
  int64_t watermark = 0;
  TradeBlockEntry block{};
  uint32_t block_count = 0;
  std::vector<TradeBlockEntry> pending_blocks;
  uint64_t k_blocks = 0;
  {
    auto mt = map(tr8[0]);
    if (!mt) return std::unexpected(mt.error());
    auto mr = map(tr8[2]);
    if (!mr) return std::unexpected(mr.error());
    auto time = mt->view<int64_t>(t);
    auto recv = mr->view<int64_t>(t);
    if (t > 0) watermark = time[t - 1];
    if (x < e) {
      auto mx = map(ev[0]);
      if (!mx) return std::unexpected(mx.error());
      auto mv = map(ev[1]);
      if (!mv) return std::unexpected(mv.error());
      auto exch = mx->view<int64_t>(e);
      auto rcv = mv->view<int64_t>(e);
      for (uint64_t r = x; r < e; ++r) {
        uint8_t k = kind_of(meta[r]);
        if (k < 1 || k > 9) continue;
        int64_t tt = exch[r] != 0 ? exch[r] : rcv[r];
        if (tt <= kWatermarkLimitNs && tt > watermark) watermark = tt;
      }
    }
    // 10. Trade blocks missing from tr.tidx, and the current block.
    uint64_t b = t / kTradeBlockRows;
    k_blocks = std::min(tidx->rows, b);
    auto range = [&](uint64_t lo, uint64_t hi) {
      TradeBlockEntry be{time[lo], time[lo], recv[lo], recv[lo]};
      for (uint64_t i = lo + 1; i < hi; ++i) {
        be.time_min = std::min(be.time_min, time[i]);
        be.time_max = std::max(be.time_max, time[i]);
        be.recv_min = std::min(be.recv_min, recv[i]);
        be.recv_max = std::max(be.recv_max, recv[i]);
      }
      return be;
    };
    for (uint64_t bb = k_blocks; bb < b; ++bb)
      pending_blocks.push_back(range(bb * kTradeBlockRows, bb * kTradeBlockRows + kTradeBlockRows));
    uint64_t rest = t - b * kTradeBlockRows;
    if (rest > 0) {
      block = range(b * kTradeBlockRows, t);
      block_count = uint32_t(rest);
    }
  }
  // 11. Snapshot rows.
  uint64_t s = 0;
  std::vector<uint64_t> pending_snaps;
  {
    uint64_t start = 0;
    bool have_last = false;
    uint64_t last = 0;
    if (snap_existed) {
      auto ms = map(*snap);
      if (!ms) return std::unexpected(ms.error());
      auto vals = ms->view<uint64_t>(snap->rows);
      s = uint64_t(std::lower_bound(vals.begin(), vals.end(), e) - vals.begin());
      if (s > 0) {
        last = vals[s - 1];
        have_last = true;
        start = last + 1;
      }
    }
    for (uint64_t r = start; r < e; ++r) {
      if (kind_of(meta[r]) != 4) continue;
      uint64_t v = (r > 0 && kind_of(meta[r - 1]) == 3) ? r - 1 : r;
      if (!have_last || v > last) pending_snaps.push_back(v);
    }
  }
  // 12-13. Clear flag and day counters.
  bool last_was_clear = e > 0 && kind_of(meta[e - 1]) == 3;
  uint64_t checkpoints = 0, snapshots = 0, trade_gaps = 0, book_gaps = 0, drops = 0, dropped = 0;
  {
    auto mi = map(ev[5]);
    if (!mi) return std::unexpected(mi.error());
    auto ma = map(ev[6]);
    if (!ma) return std::unexpected(ma.error());
    auto ids = mi->view<uint64_t>(e);
    auto aux = ma->view<int64_t>(e);
    for (uint64_t r = 0; r < e; ++r) {
      uint8_t k = kind_of(meta[r]);
      if (k == 4) {
        if (ids[r] == UINT64_MAX)
          ++checkpoints;
        else
          ++snapshots;
      } else if (k == 10) {
        if (ids[r] != 0) {
          if (uint8_t(meta[r] >> 40) == 1)
            ++trade_gaps;
          else
            ++book_gaps;
        } else {
          ++drops;
          dropped += uint64_t(aux[r]);
        }
      }
    }
  }
  meta_map = ColumnMap{};

  // 14. Cut every column back to its kept rows.
  for (auto& c : ev)
    if (auto r = store_cut_column(c, e); !r) return std::unexpected(r.error());
  for (auto& c : tr8)
    if (auto r = store_cut_column(c, t); !r) return std::unexpected(r.error());
  for (auto& c : tr1)
    if (auto r = store_cut_column(c, t); !r) return std::unexpected(r.error());
  if (auto r = store_cut_column(*tidx, k_blocks); !r) return std::unexpected(r.error());
  if (auto r = store_cut_column(*snap, s); !r) return std::unexpected(r.error());

  // 15. Build.
  auto w = day_writer_build(std::move(header), day_folder, std::move(ev), std::move(tr8), std::move(tr1),
                            std::move(*snap), std::move(*tidx));
  w->event_rows = e;
  w->trade_rows = t;
  w->pending_blocks = std::move(pending_blocks);
  w->block = block;
  w->block_count = block_count;
  w->pending_snaps = std::move(pending_snaps);
  w->last_was_clear = last_was_clear;
  w->watermark = watermark;
  w->checkpoints = checkpoints;
  w->snapshots = snapshots;
  w->trade_gaps = trade_gaps;
  w->book_gaps = book_gaps;
  w->recorder_drops = drops;
  w->recorder_dropped_events = dropped;
  // 16. Write the index entries the files lack.
  if (!w->pending_blocks.empty() || !w->pending_snaps.empty()) {
    if (auto r = day_writer_commit(*w); !r) return std::unexpected(r.error());
  }
  return w;
}

}  // namespace qx::store
