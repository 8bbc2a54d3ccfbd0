// Reopening a recorded day: checks, unsealing and the crash repair that cuts every
// column back to the longest consistent prefix of the recorded events. After a restart
// of the system, rows beyond the last durable mark of day.check are kept only where
// their batch sums match (format.cpp, "WHAT IS VALID AFTER A CRASH").
#include <algorithm>
#include <optional>
#include <tuple>

#include "store/column_map.hpp"
#include "store/detail/core_glue.hpp"
#include "store/writer.hpp"

namespace qx::store {

namespace {

uint8_t kind_of(uint64_t meta) {
  return uint8_t(meta >> 32);
}

using MapFn = std::expected<ColumnMap, StoreError> (*)(ColumnFile&);

// What day.check says about the day's columns.
struct CheckScan {
  std::span<const RowCheck> rows;  // the readable rows (see format.cpp)
  bool verify = false;             // the system restarted since the last row was written
  uint64_t kept = 0;               // rows whose columns are trusted or verified
  uint64_t events = UINT64_MAX;    // event and trade rows they vouch for
  uint64_t trades = UINT64_MAX;
  uint64_t snaps = UINT64_MAX;  // ev.snap and tr.tidx rows on the disk (verify only)
  uint64_t blocks = UINT64_MAX;
};

// Readable rows: up to the first whose check fails, whose counts decrease, or a batch
// that adds no event.
std::span<const RowCheck> readable_checks(std::span<const RowCheck> rows) {
  uint64_t e = 0, t = 0;
  size_t n = 0;
  for (; n < rows.size(); ++n) {
    const RowCheck& r = rows[n];
    if (!store_row_check_intact(r) || r.events < e || r.trades < t) break;
    if (r.kind == kRowCheckBatch && r.events == e) break;
    e = r.events;
    t = r.trades;
  }
  return rows.first(n);
}

// The eighteen data columns mapped, to take the sums of rows in the files.
struct DataMaps {
  std::array<ColumnMap, 18> maps;
  std::array<uint32_t, 18> sizes;

  std::expected<void, StoreError> map_all(std::array<ColumnFile, 8>& ev, std::array<ColumnFile, 7>& tr8,
                                          std::array<ColumnFile, 3>& tr1, MapFn map) {
    for (size_t k = 0; k < 18; ++k) {
      ColumnFile& c = k < 8 ? ev[k] : (k < 15 ? tr8[k - 8] : tr1[k - 15]);
      auto m = map(c);
      if (!m) return std::unexpected(m.error());
      maps[k] = std::move(*m);
      sizes[k] = c.desc.elem_size;
    }
    return {};
  }
  // Sums of event rows [e_from, e_to) and trade rows [t_from, t_to), as a batch row holds them.
  std::pair<uint64_t, uint64_t> sums(uint64_t e_from, uint64_t e_to, uint64_t t_from, uint64_t t_to) const {
    const uint8_t* bases[18];
    for (size_t k = 0; k < 18; ++k) bases[k] = maps[k].data() + (k < 8 ? e_from : t_from) * sizes[k];
    return {store_row_sum(std::span(bases).first(8), std::span(sizes).first(8), e_to - e_from),
            store_row_sum(std::span(bases).subspan(8), std::span(sizes).subspan(8), t_to - t_from)};
  }
};

// After a restart: the rows up to the last mark are on the disk; each following batch
// counts only if the sums of its rows in the files match. e0 and t0 are the rows every
// column of the group holds.
std::expected<void, StoreError> verify_batches(CheckScan& scan, std::array<ColumnFile, 8>& ev,
                                               std::array<ColumnFile, 7>& tr8, std::array<ColumnFile, 3>& tr1,
                                               uint64_t e0, uint64_t t0, MapFn map) {
  size_t mark = scan.rows.size();
  while (mark > 0 && scan.rows[mark - 1].kind != kRowCheckMark) --mark;
  RowCheck base{};
  if (mark > 0) base = scan.rows[mark - 1];
  scan.kept = mark;
  scan.events = std::min(base.events, e0);
  scan.trades = std::min(base.trades, t0);
  scan.snaps = base.snaps;
  scan.blocks = base.blocks;
  // Files shorter than a flush left them: nothing more can be vouched for.
  if (base.events > e0 || base.trades > t0 || mark == scan.rows.size()) return {};
  DataMaps data;
  if (auto r = data.map_all(ev, tr8, tr1, map); !r) return r;
  for (size_t i = mark; i < scan.rows.size(); ++i) {
    const RowCheck& r = scan.rows[i];
    if (r.events > e0 || r.trades > t0) break;
    const auto [ev_sum, tr_sum] = data.sums(scan.events, r.events, scan.trades, r.trades);
    if (ev_sum != r.event_sum || tr_sum != r.trade_sum) break;
    scan.kept = i + 1;
    scan.events = r.events;
    scan.trades = r.trades;
  }
  return {};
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
  // A day without day.check gets the file under a temporary name, moved into place once
  // its first mark is on the disk (after the sync below): an empty day.check left by a
  // repair that stopped would vouch for no row at all. A temporary found here is such a
  // leftover.
  if (auto r = store_remove_if_present(day_folder / kDayCheckTemp.name); !r) return std::unexpected(r.error());
  const bool check_existed = std::filesystem::exists(day_folder / kDayCheck.name);
  auto check = check_existed ? store_open_column(day_folder, kDayCheck, stamp)
                             : store_create_column(day_folder, kDayCheckTemp, stamp);
  if (!check) return std::unexpected(check.error());
  check->desc = kDayCheck;  // the same column; the descriptor follows the file when it moves

  // The files are ours alone (one writer per day folder), so mapping them is safe.
  MapFn map = [](ColumnFile& c) { return ColumnMap::map_fd(c.file->fd(), c.desc); };
  uint64_t e0 = UINT64_MAX, t0 = UINT64_MAX;
  for (auto& c : ev) e0 = std::min(e0, c.rows);
  for (auto& c : tr8) t0 = std::min(t0, c.rows);
  for (auto& c : tr1) t0 = std::min(t0, c.rows);

  // What day.check vouches for. A day recorded before the file existed has none and is
  // repaired as it always was.
  auto check_map = map(*check);
  if (!check_map) return std::unexpected(check_map.error());
  CheckScan scan;
  scan.rows = readable_checks(check_map->view<RowCheck>(check->rows));
  scan.kept = scan.rows.size();
  if (check_existed) {
    const uint64_t boot = store_boot_identity();
    scan.verify = boot == 0 || scan.rows.empty() || scan.rows.back().boot != boot;
    if (scan.verify) {
      if (auto r = verify_batches(scan, ev, tr8, tr1, e0, t0, map); !r) return std::unexpected(r.error());
      e0 = scan.events;
      t0 = scan.trades;
    }
  }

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
    k_blocks = std::min({tidx->rows, b, scan.blocks});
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
      auto vals = ms->view<uint64_t>(std::min(snap->rows, scan.snaps));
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
  const bool index_cut = tidx->rows > k_blocks || snap->rows > s;
  if (auto r = store_cut_column(*tidx, k_blocks); !r) return std::unexpected(r.error());
  if (auto r = store_cut_column(*snap, s); !r) return std::unexpected(r.error());
  // day.check keeps the rows that name nothing beyond the kept rows: every count a row
  // names (a mark's ev.snap and tr.tidx rows too; a seal that stopped after writing the
  // last block's index row leaves a mark naming that row, which the cut above removes).
  // After a restart, on a day that had no day.check, or when a cut took away index rows,
  // the repaired day is flushed and marked afresh, so that no mark vouches for rows the
  // files no longer hold. In the same boot, rows kept beyond the last check row (an
  // unfinished batch cut back to its consistent prefix) get a batch row of their own,
  // with the sums of the files.
  auto names_more = [&](const RowCheck& r) {
    return r.events > e || r.trades > t || (r.kind == kRowCheckMark && (r.snaps > s || r.blocks > k_blocks));
  };
  uint64_t kept_checks = 0;
  while (kept_checks < scan.kept && !names_more(scan.rows[kept_checks])) ++kept_checks;
  RowCheck last{};
  if (kept_checks > 0) last = scan.rows[kept_checks - 1];
  const bool need_mark =
      !check_existed || scan.verify || index_cut || kept_checks == 0 || (last.events == e) != (last.trades == t);
  std::optional<RowCheck> gap;
  if (!need_mark && last.events < e) {
    DataMaps data;
    if (auto r = data.map_all(ev, tr8, tr1, map); !r) return std::unexpected(r.error());
    RowCheck g{};
    g.events = e;
    g.trades = t;
    std::tie(g.event_sum, g.trade_sum) = data.sums(last.events, e, last.trades, t);
    g.boot = store_boot_identity();
    g.kind = kRowCheckBatch;
    gap = store_row_check_sealed(g);
  }
  RowCheck last_mark{};
  if (last.kind == kRowCheckMark) last_mark = last;
  check_map = ColumnMap{};
  if (auto r = store_cut_column(*check, kept_checks); !r) return std::unexpected(r.error());

  // 15. Build.
  auto w = day_writer_build(std::move(header), day_folder, std::move(ev), std::move(tr8), std::move(tr1),
                            std::move(*snap), std::move(*tidx), std::move(*check));
  w->last_mark = last_mark;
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
  // 16. Write the index entries and day.check rows the files lack; a day repaired after
  // a restart is flushed to the disk and marked, so that its next reopening starts there.
  if (gap) w->pending_checks.push_back(*gap);
  if (need_mark) {
    if (auto r = day_writer_sync(*w); !r) return std::unexpected(r.error());
    if (!check_existed)
      if (auto r = store_move_into_place(day_folder, kDayCheckTemp.name, kDayCheck.name); !r)
        return std::unexpected(r.error());
  } else if (!w->pending_blocks.empty() || !w->pending_snaps.empty() || !w->pending_checks.empty()) {
    if (auto r = day_writer_commit(*w); !r) return std::unexpected(r.error());
  }
  return w;
}

}  // namespace qx::store
