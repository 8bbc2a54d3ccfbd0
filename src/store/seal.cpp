// Sealed-day files.
//
// Every file below is a column file (64-byte header "QXCOL001", element size, column
// id, the day's created_ns stamp, zeros; see format.cpp), all integers little-endian.
//
//   file         id  size  row
//   px.time      33     8  tr.time of the trade       +
//   px.ts_exch   34     8  tr.ts_exch                  |  the day's n trades sorted by
//   px.ts_recv   35     8  tr.ts_recv                  |  tr.price ascending, equal prices
//   px.qty       36     8  tr.qty                      |  in trade-row order (hence in
//   px.trade_id  37     8  tr.trade_id                 |  ascending tr.time); row k of
//   px.aggr      38     1  tr.aggr                     |  every px column is the same
//   px.venue     39     1  tr.venue                    |  trade; exactly n rows each
//   px.flags     40     1  tr.flags                   +
//   px.dir       32    24  PxDirEntry: price i64 @0, first u64 @8, count u64 @16; one
//                          per distinct price, strictly ascending, tiling the px rows
//   px.stats     41    48  PxLevelStats of px.dir entry j (in-session trades only):
//                          sell_volume @0, buy_volume @8, max_qty @16, last_qty @24,
//                          last_time @32 (i64), trades u32 @40 (saturating),
//                          last_aggr u8 @44 (1 buyer, 2 seller, 0 other), zero @45..47
//   bars_1m.bin  48    64  MinuteBar of a UTC minute with in-session trades, ascending:
//                          minute @0 (floor to 60 s), open @8, high @16, low @24,
//                          close @32, volume @40, delta @48 (i64), trades u32 @56,
//                          seconds u8 @60 (whole seconds with trades, saturating at
//                          255), zero @61..63
//
// A trade is in session when its tr.time t (not within 32 days of either end of the
// i64 range) is at or after the start of the session of session_day_index(t). Any
// tr.aggr other than 1 counts as selling. Counts agree: px rows = trades = header
// "trades"; px.dir rows = px.stats rows = header "prices"; bars rows = header "minutes".
//
// Crash safety: header.json is rewritten with "sealed" true last, so a day with an
// unsealed header may hold sealed-day files in any state; the next seal truncates and
// rewrites every one of them by name.
#include "store/seal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "core/time.hpp"
#include "store/summary.hpp"

namespace qx::store {

namespace {

constexpr int64_t kEdgeNs = 2'764'800'000'000'000;
constexpr int64_t kNsMinute = 60'000'000'000;
constexpr int64_t kNsSecond = 1'000'000'000;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct JobResult {
  std::vector<WrittenFile> files;
  std::optional<StoreError> error;
};

template <class U>
struct Order {
  std::vector<U> pos;
  std::vector<U> level;
  std::vector<PxDirEntry> dir;
};

template <class U>
Order<U> price_order(std::span<const int64_t> price) {
  const uint64_t n = price.size();
  Order<U> o;
  o.pos.resize(n);
  o.level.resize(n);
  if (n == 0) return o;
  auto [mn_it, mx_it] = std::minmax_element(price.begin(), price.end());
  const int64_t mn = *mn_it, mx = *mx_it;
  const uint64_t span = uint64_t(mx) - uint64_t(mn);  // exact: mx >= mn
  const uint64_t limit = std::min<uint64_t>(std::max<uint64_t>(4 * n, 1u << 20), 1u << 24);
  if (span < limit) {  // range = span + 1 <= limit
    const uint64_t r = span + 1;
    std::vector<U> next(r, 0);
    for (uint64_t i = 0; i < n; ++i) ++next[uint64_t(price[i]) - uint64_t(mn)];
    std::vector<U> entry(r);
    U running = 0;
    for (uint64_t off = 0; off < r; ++off) {
      U c = next[off];
      if (c == 0) continue;
      entry[off] = U(o.dir.size());
      o.dir.push_back(PxDirEntry{int64_t(uint64_t(mn) + off), uint64_t(running), uint64_t(c)});
      next[off] = running;
      running += c;
    }
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t off = uint64_t(price[i]) - uint64_t(mn);
      o.pos[i] = next[off]++;
      o.level[i] = entry[off];
    }
    return o;
  }
  // Least-significant-byte-first radix sort of (price - min, row); stable per pass.
  std::vector<uint64_t> key(n), key2(n);
  std::vector<U> row(n), row2(n);
  for (uint64_t i = 0; i < n; ++i) {
    key[i] = uint64_t(price[i]) - uint64_t(mn);
    row[i] = U(i);
  }
  int bytes = 0;
  for (uint64_t s = span; s != 0; s >>= 8) ++bytes;
  for (int b = 0; b < bytes; ++b) {
    const int shift = 8 * b;
    uint64_t count[257] = {};
    for (uint64_t i = 0; i < n; ++i) ++count[((key[i] >> shift) & 0xFF) + 1];
    bool single = false;
    for (int d = 1; d <= 256; ++d)
      if (count[d] == n) single = true;
    if (single) continue;
    for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t d = (key[i] >> shift) & 0xFF;
      uint64_t at = count[d]++;
      key2[at] = key[i];
      row2[at] = row[i];
    }
    key.swap(key2);
    row.swap(row2);
  }
  for (uint64_t k = 0; k < n; ++k) {
    int64_t p = int64_t(key[k] + uint64_t(mn));
    if (o.dir.empty() || o.dir.back().price != p)
      o.dir.push_back(PxDirEntry{p, k, 1});
    else
      ++o.dir.back().count;
    o.pos[row[k]] = U(k);
    o.level[row[k]] = U(o.dir.size() - 1);
  }
  return o;
}

template <class U, class T>
void scatter(std::vector<T>& out, std::span<const T> src, const std::vector<U>& pos) {
  const size_t n = src.size();
  for (size_t i = 0; i < n; ++i) out[pos[i]] = src[i];
}

template <class U>
JobResult run_job(const Path& dir, uint64_t stamp, const std::vector<U>& pos,
                  std::span<const std::pair<const ColumnDesc*, std::span<const uint8_t>>> cols) {
  JobResult res;
  try {
    std::vector<uint64_t> out8;
    std::vector<uint8_t> out1;
    for (auto& [desc, src] : cols) {
      std::span<const uint8_t> bytes;
      if (desc->elem_size == 8) {
        std::span<const uint64_t> s{reinterpret_cast<const uint64_t*>(src.data()), src.size() / 8};
        out8.resize(s.size());
        scatter(out8, s, pos);
        bytes = {reinterpret_cast<const uint8_t*>(out8.data()), out8.size() * 8};
      } else {
        out1.resize(src.size());
        scatter(out1, src, pos);
        bytes = out1;
      }
      auto f = store_write_column_file(dir, *desc, stamp, bytes);
      if (!f) {
        res.files.clear();
        res.error = f.error();
        return res;
      }
      res.files.push_back(std::move(*f));
    }
  } catch (...) {
    res.files.clear();
    res.error = StoreError::corrupt("seal worker panicked");
  }
  return res;
}

template <class T>
std::span<const uint8_t> bytes_of(std::span<const T> s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size() * sizeof(T)};
}

struct SessionCache {
  const core::SessionSpec& spec;
  bool valid = false;
  int64_t t0 = 0, start = 0, end = 0;
  bool in(int64_t t) {
    // Out of session within 32 days of either end of the range: t < -(2^63 - edge) or
    // t >= 2^63 - edge, written so that neither bound overflows.
    if (t < INT64_MIN + kEdgeNs || t > INT64_MAX - kEdgeNs) return false;
    if (!valid || t < t0 || t >= end) {
      auto b = core::session_bounds_for_day(spec, core::session_day_index(spec, t));
      t0 = t;
      start = b.start;
      end = b.end;
      valid = true;
    }
    return t >= start;
  }
};

template <class U>
std::expected<SealStats, StoreError> build(const Path& folder, DayHeader& header, DayReaderPtr day,
                                           const DayCounters& counters) {
  const int64_t t_start = core::monotonic_ns();
  const uint64_t stamp = uint64_t(header.created_ns);
  TradeColumns tc = day_trade_columns(*day);
  const uint64_t n = day->trade_rows;

  std::vector<uint8_t> in_session(n);
  SessionCache sc{header.instrument.session};
  uint64_t in_count = 0;
  for (uint64_t i = 0; i < n; ++i) {
    in_session[i] = sc.in(tc.time[i]) ? 1 : 0;
    in_count += in_session[i];
  }
  Order<U> order = price_order<U>(tc.price);

  using Col = std::pair<const ColumnDesc*, std::span<const uint8_t>>;
  Col a_cols[2] = {{&kPxTime, bytes_of(tc.time)}, {&kPxTsExch, bytes_of(tc.ts_exch)}};
  Col b_cols[2] = {{&kPxTsRecv, bytes_of(tc.ts_recv)}, {&kPxQty, bytes_of(tc.qty)}};
  Col c_cols[4] = {{&kPxTradeId, bytes_of(tc.trade_id)},
                   {&kPxAggr, bytes_of(tc.aggr)},
                   {&kPxVenue, bytes_of(tc.venue)},
                   {&kPxFlags, bytes_of(tc.flags)}};
  JobResult ra, rb, rc;
  std::vector<PxLevelStats> stats(order.dir.size());
  {
    // A thread that cannot be started throws out of here; joining in the
    // destructors keeps no job running past this scope.
    std::jthread ja([&] { ra = run_job<U>(folder, stamp, order.pos, a_cols); });
    std::jthread jb([&] { rb = run_job<U>(folder, stamp, order.pos, b_cols); });
    std::jthread jc([&] { rc = run_job<U>(folder, stamp, order.pos, c_cols); });
    for (uint64_t i = 0; i < n; ++i) {
      if (!in_session[i]) continue;
      PxLevelStats& s = stats[order.level[i]];
      int64_t q = tc.qty[i];
      uint8_t a = tc.aggr[i];
      int64_t t = tc.time[i];
      if (a == 1)
        s.buy_volume += q;
      else
        s.sell_volume += q;
      if (s.trades != UINT32_MAX) ++s.trades;
      if (q > s.max_qty) s.max_qty = q;
      if (t >= s.last_time) {
        s.last_qty = q;
        s.last_time = t;
        s.last_aggr = (a == 1 || a == 2) ? a : 0;
      }
    }
  }
  std::vector<WrittenFile> files;
  for (JobResult* r : {&ra, &rb, &rc}) {
    if (r->error) return std::unexpected(*r->error);  // handles of the others close here
  }
  for (JobResult* r : {&ra, &rb, &rc})
    for (auto& f : r->files) files.push_back(std::move(f));

  auto wdir = store_write_column_file(folder, kPxDir, stamp, bytes_of(std::span<const PxDirEntry>(order.dir)));
  if (!wdir) return std::unexpected(wdir.error());
  files.push_back(std::move(*wdir));
  auto wst = store_write_column_file(folder, kPxStats, stamp, bytes_of(std::span<const PxLevelStats>(stats)));
  if (!wst) return std::unexpected(wst.error());
  files.push_back(std::move(*wst));

  std::vector<MinuteBar> bars;
  int64_t prev_second = 0;
  bool have_prev = false;
  for (uint64_t i = 0; i < n; ++i) {
    if (!in_session[i]) continue;
    int64_t t = tc.time[i], p = tc.price[i], q = tc.qty[i];
    int64_t d = tc.aggr[i] == 1 ? q : -q;
    int64_t m = floor_div(t, kNsMinute) * kNsMinute;
    int64_t sec = floor_div(t, kNsSecond);
    if (!bars.empty() && bars.back().minute == m) {
      MinuteBar& b = bars.back();
      b.high = std::max(b.high, p);
      b.low = std::min(b.low, p);
      b.close = p;
      b.volume += q;
      b.delta += d;
      if (b.trades != UINT32_MAX) ++b.trades;
      if (have_prev && sec != prev_second && b.seconds != 255) ++b.seconds;
    } else {
      MinuteBar b{};
      b.minute = m;
      b.open = b.high = b.low = b.close = p;
      b.volume = q;
      b.delta = d;
      b.trades = 1;
      b.seconds = 1;
      bars.push_back(b);
    }
    prev_second = sec;
    have_prev = true;
  }
  auto wb = store_write_column_file(folder, kBars1m, stamp, bytes_of(std::span<const MinuteBar>(bars)));
  if (!wb) return std::unexpected(wb.error());
  files.push_back(std::move(*wb));

  DaySummary sum;
  if (day->event_rows > 0) {
    auto recv = day->ev[1].view<int64_t>(day->event_rows);
    sum.first_ts = recv.front();
    sum.last_ts = recv.back();
  }
  sum.events = day->event_rows;
  sum.trades = n;
  if (n > 0) {
    sum.first_trade_time = tc.time[0];
    sum.last_trade_time = tc.time[n - 1];
    sum.open = tc.price[0];
    sum.close = tc.price[n - 1];
    sum.in_session_trades = in_count;
    sum.price_lo = order.dir.front().price;
    sum.price_hi = order.dir.back().price;
    for (uint64_t i = 0; i < n; ++i) {
      sum.volume += tc.qty[i];
      sum.delta += tc.aggr[i] == 1 ? tc.qty[i] : -tc.qty[i];
    }
  }
  sum.prices = order.dir.size();
  sum.book_gaps = counters.book_gaps;
  sum.trade_gaps = counters.trade_gaps;
  sum.recorder_drops = counters.recorder_drops;
  sum.recorder_dropped_events = counters.recorder_dropped_events;
  sum.checkpoints = counters.checkpoints;
  sum.snapshots = counters.snapshots;

  const uint64_t events = day->event_rows;
  day.reset();  // releases the maps
  const int64_t t_built = core::monotonic_ns();

  uint64_t bytes = 0;
  for (auto& [h, size] : files) {
    if (::fdatasync(h->fd()) != 0) return std::unexpected(store_io_error_from_errno());
    bytes += size;
  }
  files.clear();
  std::string text = summary_json_text(sum);
  if (auto r =
          store_write_file_atomic(folder, "summary.json", {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
      !r)
    return std::unexpected(r.error());
  bytes += text.size();
  header.sealed = true;
  header.seal = SealInfo{events, n, uint64_t(order.dir.size()), uint64_t(bars.size()), core::now_unix_ns()};
  if (auto r = store_write_header_json(folder, header); !r) {
    header.sealed = false;
    header.seal.reset();
    return std::unexpected(r.error());
  }
  SealStats st;
  st.events = events;
  st.trades = n;
  st.prices = order.dir.size();
  st.minutes = bars.size();
  st.bytes_written = bytes;
  st.build_ns = uint64_t(t_built - t_start);
  st.write_ns = uint64_t(core::monotonic_ns() - t_start) - st.build_ns;
  return st;
}

}  // namespace

bool seal_in_session(const core::SessionSpec& spec, int64_t t) {
  SessionCache sc{spec};
  return sc.in(t);
}

std::expected<WrittenFile, StoreError> store_write_column_file(const Path& dir, const ColumnDesc& desc, uint64_t stamp,
                                                               std::span<const uint8_t> rows) {
  int fd = ::open((dir / desc.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(store_io_error_from_errno());
  auto h = std::make_shared<FileHandle>(fd);
  ColumnHeader hdr = store_column_header(desc, stamp);
  if (int err = store_write_all(fd, reinterpret_cast<const uint8_t*>(&hdr), sizeof hdr))
    return std::unexpected(StoreError::io(err));
  if (int err = store_write_all(fd, rows.data(), rows.size())) return std::unexpected(StoreError::io(err));
  // Start the write-back now so the disk works while the rest of the day is built;
  // the flush before the header is marked sealed then waits for less.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return WrittenFile{std::move(h), kColumnHeaderSize + rows.size()};
}

std::expected<SealStats, StoreError> seal_build_outputs(const Path& day_folder, DayHeader& header, DayReaderPtr day,
                                                        const DayCounters& counters) {
  if (day->trade_rows < (uint64_t(1) << 32)) return build<uint32_t>(day_folder, header, std::move(day), counters);
  return build<uint64_t>(day_folder, header, std::move(day), counters);
}

std::expected<SealStats, StoreError> seal_day(DayWriterPtr writer) {
  const int64_t t0 = core::monotonic_ns();
  DayWriter& w = *writer;
  if (auto r = day_writer_commit(w); !r) return std::unexpected(r.error());
  if (w.block_count > 0) {
    ColumnFile* cols[1] = {&w.block_col};
    const uint8_t* slices[1] = {reinterpret_cast<const uint8_t*>(&w.block)};
    auto r = store_write_columns(cols, slices, 1);
    if (!r) return std::unexpected(r.error());
    w.bytes_written += *r;
  }
  if (auto r = day_writer_sync(w); !r) return std::unexpected(r.error());
  const int64_t t_sync = core::monotonic_ns();

  // The writer's own files: nobody else writes them while it is held, so mapping them
  // is safe.
  auto map = [](ColumnFile& c) { return ColumnMap::map_fd(c.file->fd(), c.desc); };
  std::array<ColumnMap, 8> ev;
  std::array<ColumnMap, 7> tr8;
  std::array<ColumnMap, 3> tr1;
  for (size_t k = 0; k < 8; ++k) {
    auto m = map(w.event_cols[k]);
    if (!m) return std::unexpected(m.error());
    ev[k] = std::move(*m);
  }
  for (size_t k = 0; k < 7; ++k) {
    auto m = map(w.trade_cols[k]);
    if (!m) return std::unexpected(m.error());
    tr8[k] = std::move(*m);
  }
  for (size_t k = 0; k < 3; ++k) {
    auto m = map(w.trade_byte_cols[k]);
    if (!m) return std::unexpected(m.error());
    tr1[k] = std::move(*m);
  }
  auto snap = map(w.snap_col);
  if (!snap) return std::unexpected(snap.error());
  auto tidx = map(w.block_col);
  if (!tidx) return std::unexpected(tidx.error());
  DayHeader header = w.header;
  auto day = day_reader_from_maps(header, w.folder, std::move(ev), std::move(*snap), std::move(tr8), std::move(tr1),
                                  std::move(*tidx));
  DayCounters counters{w.book_gaps,   w.trade_gaps, w.recorder_drops, w.recorder_dropped_events,
                       w.checkpoints, w.snapshots};
  auto st = seal_build_outputs(w.folder, header, std::move(day), counters);
  if (st) {
    st->total_ns = uint64_t(core::monotonic_ns() - t0);
    st->sync_ns = uint64_t(t_sync - t0);
    w.header = header;
  }
  writer.reset();
  return st;
}

}  // namespace qx::store
