// The dataset export: recorded days of one instrument into one Parquet file, with
// the file's key/value metadata, progress, cancellation and the whole job as the
// export thread runs it.
//
// Columns of the datasets (see parquet.cpp for the file itself):
//   trades: ts_recv, ts_exch, time (timestamp ns UTC), price (double), price_ticks (int64),
//           qty (double), qty_units (int64), side (text "buy" | "sell" | "unknown"),
//           trade_id (uint64), flags (int32)
//   bars:   ts_open (timestamp), open, high, low, close, volume, delta (double), trades (int64)
//   book:   ts_recv (timestamp), then per level k = 1..D bid_px_k, bid_qty_k, ask_px_k,
//           ask_qty_k (double; NaN where the side has fewer than k levels)
// Key/value pairs, in order: personal_use, license, notice, source, dataset, venue,
// symbol, from_utc, to_utc, price_exp, tick_units, qty_exp, days, schema_version, and
// for bars last bars_source.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "core/helpers.hpp"
#include "core/instrument.hpp"
#include "export/detail/rows.hpp"
#include "export/export.hpp"
#include "store/reader.hpp"

namespace qx::exporter {

namespace {

constexpr int64_t kNsPerMinute = 60'000'000'000;

// Indexed by the exponent, 0 to 18. Each of these powers is exactly representable as a double, so
// the casts for ExportScale lose nothing.
constexpr uint64_t kPow10[19] = {1ull,
                                 10ull,
                                 100ull,
                                 1'000ull,
                                 10'000ull,
                                 100'000ull,
                                 1'000'000ull,
                                 10'000'000ull,
                                 100'000'000ull,
                                 1'000'000'000ull,
                                 10'000'000'000ull,
                                 100'000'000'000ull,
                                 1'000'000'000'000ull,
                                 10'000'000'000'000ull,
                                 100'000'000'000'000ull,
                                 1'000'000'000'000'000ull,
                                 10'000'000'000'000'000ull,
                                 100'000'000'000'000'000ull,
                                 1'000'000'000'000'000'000ull};

// The position in this list is the column number that trade_rows_in_bulk writes to, for example 7
// for side and 9 for flags. A change of order must be made in both places.
std::vector<ColumnSpec> trade_columns() {
  return {{"ts_recv", ColumnKind::TimestampNanos}, {"ts_exch", ColumnKind::TimestampNanos},
          {"time", ColumnKind::TimestampNanos},    {"price", ColumnKind::Double},
          {"price_ticks", ColumnKind::Int64},      {"qty", ColumnKind::Double},
          {"qty_units", ColumnKind::Int64},        {"side", ColumnKind::Text},
          {"trade_id", ColumnKind::UInt64},        {"flags", ColumnKind::Int32}};
}

// Same order as the column numbers in export_push_bar_row.
std::vector<ColumnSpec> bar_columns() {
  return {{"ts_open", ColumnKind::TimestampNanos},
          {"open", ColumnKind::Double},
          {"high", ColumnKind::Double},
          {"low", ColumnKind::Double},
          {"close", ColumnKind::Double},
          {"volume", ColumnKind::Double},
          {"delta", ColumnKind::Double},
          {"trades", ColumnKind::Int64}};
}

// C++ division truncates toward zero, which would put times just before the epoch into the minute
// after it. Here -1 / 60 gives -1 instead of 0, while exact quotients such as -120 / 60 stay at
// -2.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// PLAIN forms (length, then the bytes) of the side texts.
constexpr uint8_t kBuy[] = {3, 0, 0, 0, 'b', 'u', 'y'};
constexpr uint8_t kSell[] = {4, 0, 0, 0, 's', 'e', 'l', 'l'};
constexpr uint8_t kUnknown[] = {7, 0, 0, 0, 'u', 'n', 'k', 'n', 'o', 'w', 'n'};

// Rows [a, b), column by column, in pieces that end where the
// writer checks progress or starts a row group.
std::expected<void, ExportError> trade_rows_in_bulk(const store::TradeColumns& tr, uint64_t a, uint64_t b,
                                                    ParquetWriter& w, const ExportScale& scale) {
  while (a < b) {
    // A piece must have at least one row, as a moves on only by k.
    const uint64_t k = std::min<uint64_t>(b - a, w.rows_before_check());
    // Columns exported as stored are copied whole; price, quantity, side and flags need a
    // conversion and are filled row by row below. Both ways must add k values per column before
    // end_rows.
    w.append_i64s(0, tr.ts_recv.data() + a, k);
    w.append_i64s(1, tr.ts_exch.data() + a, k);
    w.append_i64s(2, tr.time.data() + a, k);
    w.append_i64s(4, tr.price.data() + a, k);
    w.append_i64s(6, tr.qty.data() + a, k);
    // The cast changes only the type of the pointer: signed and unsigned 64-bit integers may
    // alias, and the ids keep their bits.
    w.append_i64s(8, reinterpret_cast<const int64_t*>(tr.trade_id.data() + a), k);
    auto& price = w.buffer(3).f64;
    auto& qty = w.buffer(5).f64;
    auto& side = w.buffer(7);
    auto& flags = w.buffer(9).i32;
    for (uint64_t i = a; i < a + k; ++i) {
      price.push_back(scale.price(tr.price[i]));
      qty.push_back(scale.qty(tr.qty[i]));
      const uint8_t aggr = tr.aggr[i];
      if (aggr == core::kAggressorBuy)
        side.text.insert(side.text.end(), std::begin(kBuy), std::end(kBuy));
      else if (aggr == core::kAggressorSell)
        side.text.insert(side.text.end(), std::begin(kSell), std::end(kSell));
      else
        side.text.insert(side.text.end(), std::begin(kUnknown), std::end(kUnknown));
      flags.push_back(tr.flags[i]);
    }
    // The inserts above add bytes only, so the number of texts is raised separately, before
    // end_rows closes the piece.
    side.text_count += k;
    if (auto r = row_outcome(w.end_rows(k)); !r) return r;
    a += k;
  }
  return {};
}

// Selects trades by receive time in [from_ns, to_ns) and hands each unbroken run to
// trade_rows_in_bulk. Rows keep their stored order.
std::expected<void, ExportError> trade_day_rows(const store::DayReader& day, ParquetWriter& w, const ExportJob& job,
                                                const ExportScale& scale) {
  const store::TradeColumns tr = store::day_trade_columns(day);
  // The store limits every trade column to the day's trade rows (none when a column
  // is missing); the least length keeps that true here whatever a column holds.
  const uint64_t n = std::min({tr.ts_recv.size(), tr.ts_exch.size(), tr.time.size(), tr.price.size(), tr.qty.size(),
                               tr.trade_id.size(), tr.aggr.size(), tr.flags.size()});
  // Runs of rows inside the range go in bulk; receive times are mostly in order, so
  // the runs are long.
  uint64_t i = 0;
  // With range [10, 20) and receive times 5, 12, 13, 25, 14, the runs are rows [1, 3) and [4, 5).
  // Scanning goes on after a late row, since a later one can still be inside.
  while (i < n) {
    if (tr.ts_recv[i] < job.from_ns || tr.ts_recv[i] >= job.to_ns) {
      ++i;
      continue;
    }
    // Row i has already passed the test, so a run has at least one row and the outer loop moves
    // forward.
    uint64_t end = i + 1;
    while (end < n && tr.ts_recv[end] >= job.from_ns && tr.ts_recv[end] < job.to_ns) ++end;
    if (auto r = trade_rows_in_bulk(tr, i, end, w, scale); !r) return r;
    i = end;
  }
  return {};
}

// A bar in ticks and quantity units; the conversion to doubles waits until it is written, so sums
// stay in integers. The braced initialisers below depend on the field order.
struct BarRow {
  int64_t ts_open, open, high, low, close, volume, delta;
  int64_t trades;
};

std::expected<void, ExportError> export_push_bar_row(ParquetWriter& w, const ExportScale& s, const BarRow& b) {
  w.append_i64(0, b.ts_open);
  w.append_f64(1, s.price(b.open));
  w.append_f64(2, s.price(b.high));
  w.append_f64(3, s.price(b.low));
  w.append_f64(4, s.price(b.close));
  w.append_f64(5, s.qty(b.volume));
  w.append_f64(6, s.qty(b.delta));
  w.append_i64(7, b.trades);
  return row_outcome(w.end_row());
}

// Saturates at the lower end only, which fits a b of 0 or more; its one caller subtracts a minute.
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_sub_overflow(a, b, &r) ? INT64_MIN : r;
}

// Signed overflow is undefined in C++, so the sum is made in unsigned arithmetic, which wraps
// modulo 2^64.
int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + uint64_t(b));
}

// Days by the origin of their bars, added up over the whole export and written as bars_source.
struct BarCounts {
  uint64_t sealed = 0;
  uint64_t derived = 0;
};

// Uses the day's stored minute bars when there are any, and otherwise builds bars from its trades.
// The range applies differently: a stored bar is taken whole if its minute overlaps, while a built
// bar contains only trades received inside the range.
std::expected<void, ExportError> bar_day_rows(const store::DayReader& day, ParquetWriter& w, const ExportJob& job,
                                              const ExportScale& scale, BarCounts& counts) {
  if (auto sealed = store::day_bars_1m(day)) {
    // Counts the day even if none of its bars falls inside the range.
    ++counts.sealed;
    for (const store::MinuteBar& b : *sealed) {
      // A minute is exported when it overlaps the range.
      if (b.minute >= job.to_ns || b.minute <= sat_sub(job.from_ns, kNsPerMinute)) continue;
      const BarRow row{b.minute, b.open, b.high, b.low, b.close, b.volume, b.delta, int64_t(b.trades)};
      if (auto r = export_push_bar_row(w, scale, row); !r) return r;
    }
    return {};
  }
  ++counts.derived;
  const store::TradeColumns tr = store::day_trade_columns(day);
  // The aggressor column is left out of the least length: where it is shorter, the row reads as 0
  // below and the trade is still used.
  const uint64_t n = std::min({tr.ts_recv.size(), tr.time.size(), tr.price.size(), tr.qty.size()});
  std::optional<BarRow> bar;
  for (uint64_t i = 0; i < n; ++i) {
    if (tr.ts_recv[i] < job.from_ns || tr.ts_recv[i] >= job.to_ns) continue;
    // The range test uses the receive time, but the minute comes from the trade's own time column.
    // A trade at 12:00:59.9 belongs to 12:00:00, and one at -1 ns to the minute starting at -60 s.
    const int64_t minute = floor_div(tr.time[i], kNsPerMinute) * kNsPerMinute;
    const int64_t price = tr.price[i], size = tr.qty[i];
    const uint8_t aggr = i < tr.aggr.size() ? tr.aggr[i] : 0;
    // Delta is buy volume less sell volume; a trade with another aggressor value counts in volume
    // alone.
    const int64_t signed_size = aggr == core::kAggressorBuy ? size : aggr == core::kAggressorSell ? -size : 0;
    // A bar grows while consecutive selected rows share its minute. The close is the last price in
    // row order, not by a comparison of times.
    if (bar && bar->ts_open == minute) {
      bar->high = std::max(bar->high, price);
      bar->low = std::min(bar->low, price);
      bar->close = price;
      bar->volume = wrap_add(bar->volume, size);
      bar->delta = wrap_add(bar->delta, signed_size);
      ++bar->trades;
      continue;
    }
    // The first row of another minute completes the bar before it, which must be written before
    // being replaced.
    if (bar) {
      if (auto r = export_push_bar_row(w, scale, *bar); !r) return r;
    }
    // The first trade sets open, high, low and close alike. A lone trade of 5 at price 100 gives
    // four times 100, volume 5 and one trade.
    bar = BarRow{minute, price, price, price, price, size, signed_size, 1};
  }
  // No later row closes the last bar, so it is written here; without a trade in range there is
  // none.
  if (bar) return export_push_bar_row(w, scale, *bar);
  return {};
}

// The pairs that are known before any row is written. The day count is that of the listed days,
// whether or not they give rows, and bars_source is appended later by export_dataset.
std::vector<std::pair<std::string, std::string>> key_values(const ExportJob& job, const core::Instrument& inst,
                                                            size_t days) {
  return {
      {"personal_use", "true"},
      {"license", "personal use only"},
      {"notice",
       "Exported by Ostrevo from your own recording of market data. For personal use only; the data vendor's "
       "terms apply and it must not be redistributed."},
      {"source", "Ostrevo qx-store recording"},
      {"dataset", export_dataset_name(job.dataset)},
      {"venue", std::string(core::venue_name(static_cast<core::VenueCode>(job.venue)))},
      {"symbol", std::string(inst.symbol.view())},
      {"from_utc", export_time_text(job.from_ns)},
      {"to_utc", export_time_text(job.to_ns)},
      {"price_exp", std::to_string(inst.price_exp)},
      {"tick_units", std::to_string(inst.tick_units)},
      {"qty_exp", std::to_string(inst.qty_exp)},
      {"days", std::to_string(days)},
      {"schema_version", "1"},
  };
}

std::string no_recording_text(const ExportJob& job) {
  return "no recording of " + std::string(core::venue_name(static_cast<core::VenueCode>(job.venue))) + "/" +
         job.symbol + " between " + export_time_text(job.from_ns) + " and " + export_time_text(job.to_ns) + " under " +
         job.root;
}

}  // namespace

// Writes all days into one file at output_path and syncs it. An error or a cancellation returns
// with the file unfinished and still in place; export_run deletes it.
std::expected<ExportSummary, ExportError> export_dataset(const ExportJob& job, ExportProgress& progress,
                                                         const std::vector<store::RecordedDay>& days,
                                                         const std::string& output_path) {
  if (days.empty()) return std::unexpected(ExportError::no_data(no_recording_text(job)));
  // The first day is opened ahead of the loop because its instrument gives the scale and the
  // metadata for the whole file.
  auto first = store::store_open_day(days.front().path);
  if (!first) return std::unexpected(ExportError::from_store(first.error()));
  const core::Instrument inst = (*first)->header.instrument;
  // A header with an exponent above 18 is refused when it is parsed; the clamp only
  // keeps the table lookup in bounds.
  const ExportScale scale{double(inst.tick_units), double(kPow10[std::min<uint8_t>(inst.price_exp, 18)]),
                          double(kPow10[std::min<uint8_t>(inst.qty_exp, 18)])};

  std::vector<ColumnSpec> columns = job.dataset == ExportDataset::Trades ? trade_columns()
                                    : job.dataset == ExportDataset::Bars ? bar_columns()
                                                                         : book_columns(job.depth);
  auto kv = key_values(job, inst, days.size());
  auto created = ParquetWriter::create(output_path, std::move(columns), &progress);
  if (!created) return std::unexpected(ExportError::from_io(created.error()));
  ParquetWriter& w = **created;

  BarCounts bars;
  // The reader opened above serves the first pass of the loop. Each pass ends by resetting it,
  // which makes the next one open its own day.
  store::DayReaderPtr open_day = std::move(*first);
  for (size_t d = 0; d < days.size(); ++d) {
    if (!open_day) {
      auto next = store::store_open_day(days[d].path);
      if (!next) return std::unexpected(ExportError::from_store(next.error()));
      open_day = std::move(*next);
    }
    // The file has a single scale, in its metadata and in the conversion to doubles, so a day with
    // other scales ends the export instead of mixing units.
    if (!core::instrument_scales_equal(open_day->header.instrument, inst))
      return std::unexpected(ExportError::invalid(std::string(core::kScaleChangedText)));
    std::expected<void, ExportError> rows;
    switch (job.dataset) {
      case ExportDataset::Trades:
        rows = trade_day_rows(*open_day, w, job, scale);
        break;
      case ExportDataset::Bars:
        rows = bar_day_rows(*open_day, w, job, scale, bars);
        break;
      case ExportDataset::Book:
        rows = book_day_rows(*open_day, w, job, scale);
        break;
    }
    if (!rows) return std::unexpected(rows.error());
    // Rows in written groups plus those still buffered, so progress does not lag behind by a row
    // group.
    progress.rows.store(w.num_rows() + w.rows_in_group(), std::memory_order_relaxed);
    // Checked after each day as well, so that a cancellation is noticed even when days add no
    // rows.
    if (progress.cancel.load(std::memory_order_relaxed) != 0) return std::unexpected(ExportError::cancelled());
    // Releases this day before the next is opened, so at most one is open at a time.
    open_day.reset();
  }
  // The last rows are still buffered when the loop ends. They are flushed first; then the pairs
  // are set, as the bar counts are final only now, and finish comes after both.
  if (auto f = w.flush_row_group(); !f) return std::unexpected(ExportError::from_io(f.error()));
  if (job.dataset == ExportDataset::Bars)
    kv.emplace_back("bars_source", core::count_text(bars.sealed, "sealed day", "sealed day(s)") +
                                       " (in-session bars), " + core::count_text(bars.derived, "day", "day(s)") +
                                       " derived from all prints");
  w.set_key_values(std::move(kv));
  if (auto f = w.finish(); !f) return std::unexpected(ExportError::from_io(f.error()));
  // The data must reach the disk before export_run renames the file, or a crash could leave an
  // incomplete file under the final name.
  if (::fsync(w.fd()) != 0) return std::unexpected(ExportError::from_io(io_error_from_errno()));
  struct stat st {};
  // The size is taken after finish, so it covers the complete file.
  if (::fstat(w.fd(), &st) != 0) return std::unexpected(ExportError::from_io(io_error_from_errno()));
  return ExportSummary{w.num_rows(), static_cast<uint64_t>(st.st_size)};
}

// Deletes the file only when there is an error and hands that error back unchanged; the outcome of
// the deletion is ignored.
std::optional<IoError> export_discard_on_error(std::optional<IoError> error, const std::string& path) {
  if (error) ::unlink(path.c_str());
  return error;
}

// The range must not be empty, and depth matters only for the book. An interval of 0 is valid and
// means no limit on how often book rows are written.
std::expected<void, ExportError> export_check_job(const ExportJob& job) {
  if (job.to_ns <= job.from_ns) return std::unexpected(ExportError::invalid("the end must be after the start"));
  if (job.dataset == ExportDataset::Book && (job.depth < 1 || job.depth > kMaxBookDepth))
    return std::unexpected(ExportError::invalid("book depth must be between 1 and " + std::to_string(kMaxBookDepth)));
  if (job.snapshot_every_ns < 0)
    return std::unexpected(ExportError::invalid("the snapshot interval cannot be negative"));
  return {};
}

// Runs the job from check to final file. The rows go to a partial file that takes the output name
// only once complete, so a failed or cancelled export leaves an earlier output as it was.
std::expected<ExportSummary, ExportError> export_run(const ExportJob& job, ExportProgress& progress) {
  if (auto c = export_check_job(job); !c) return std::unexpected(c.error());
  // The listing widens the range by a minute on each side.
  auto days = store::store_days_in_range(job.root, job.venue, job.symbol, job.from_ns, job.to_ns);
  if (!days) return std::unexpected(ExportError::from_store(days.error()));
  if (days->empty()) return std::unexpected(ExportError::no_data(no_recording_text(job)));
  // The folder the user named need not exist yet (the default "exports" folder is made
  // by the first export).
  if (const std::filesystem::path parent = std::filesystem::path(job.output).parent_path(); !parent.empty()) {
    // This overload reports failure through ec instead of throwing. The code is then put into
    // errno, where io_error_from_errno picks it up.
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      errno = ec.value();
      return std::unexpected(ExportError::from_io(io_error_from_errno()));
    }
  }
  // Being in the same folder as the output, the partial file can be renamed without a copy across
  // file systems.
  const std::string partial = job.output + ".partial";
  auto done = export_dataset(job, progress, *days, partial);
  if (!done) {
    ::unlink(partial.c_str());
    return done;
  }
  // On POSIX, rename replaces an existing output in one step, so a reader sees either the old file
  // or the new one.
  if (std::rename(partial.c_str(), job.output.c_str()) != 0) {
    // The error is taken first, since the unlink that follows can overwrite errno.
    const IoError e = io_error_from_errno();
    return std::unexpected(ExportError::from_io(*export_discard_on_error(e, partial)));
  }
  return done;
}

}  // namespace qx::exporter
