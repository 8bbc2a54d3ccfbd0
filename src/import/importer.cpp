// The import driver: read loop, cutting into UTC days, staging, sealing, the swap
// into place, cancel and roll-back. The rules that turn rows into events live in
// events.cpp.
//
// Day folders on disk, under <root>/<venue>/<symbol>/:
//   YYYYMMDD          a finished day (a recording, or an import with import.json)
//   YYYYMMDD.partial  a day of a running import: emptied when the day is opened,
//                     sealed with its final import.json before it is swapped in.
// Listings take eight-digit names only, so a staged day is never listed; after a
// kill a staged folder is left over and the next import of that day empties it.
#include "import/importer.hpp"
#include "core/helpers.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "import/detail/run.hpp"
#include "import/line_reader.hpp"
#include "import/row.hpp"
#include "import/summary.hpp"
#include "store/format.hpp"
#include "store/seal.hpp"

namespace qx::import {

namespace fs = std::filesystem;

std::string import_error_text(const ImportError& e) {
  switch (e.kind) {
    case ImportErrorKind::Store:
      return "the data store refused: " + store::store_error_text(e.store);
    case ImportErrorKind::Io:
      return "file error: " + e.text;
    case ImportErrorKind::DayHasRecording:
      return e.text + " already holds a recording that was not imported from a file; it is never overwritten";
    case ImportErrorKind::Cancelled:
      return "cancelled";
    case ImportErrorKind::Message:
      return e.text;
  }
  return e.text;
}

// The staged folder is a sibling of the final one, "20240105.partial" beside "20240105", so
// publish can swap them by renaming within one parent folder.
std::string import_staging_folder(const std::string& day_folder) {
  return day_folder + ".partial";
}

namespace detail {

ImportError io_error(int err) {
  return ImportError{ImportErrorKind::Io, {}, os_error_text(err)};
}
ImportError store_error(const store::StoreError& e) {
  return ImportError{ImportErrorKind::Store, e, {}};
}

namespace {

// Looks at the entry itself without following links, so a dangling symlink still counts as
// present.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Imported days hold a summary file from the moment ensure_day creates them; a header without one
// therefore marks a day that must not be replaced.
bool is_recording(const fs::path& day) {
  return path_exists(day / "header.json") && !path_exists(day / kImportSummaryFile);
}

uint32_t day_number(int64_t t) {
  // Division truncates towards zero, so times before 1970 need one day less. For t = -1 the
  // quotient is 0 and the remainder -1, which gives day -1, 19691231.
  int64_t days = t / kNsPerDay;
  if (t % kNsPerDay < 0) --days;
  const core::CivilDateTime dt = core::datetime_from_unix_ns(days * kNsPerDay);
  return static_cast<uint32_t>(dt.year) * 10000 + dt.month * 100u + dt.day;
}

// Adds up the regular files directly inside the folder, without descending. An error ends the walk
// and the sum so far is returned.
uint64_t folder_bytes(const fs::path& dir) {
  uint64_t sum = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(st)) {
      const auto size = it->file_size(ec);
      if (!ec) sum += size;
    }
  }
  return sum;
}

}  // namespace

// Makes the day that holds t the open one. A time inside the open day returns at once; otherwise
// that day is sealed and a new one staged. Times must not return to a day already closed in this
// run, since opening it again would empty its staged folder.
std::expected<void, ImportError> Run::ensure_day(int64_t t) {
  if (writer && t >= day_start && t < day_start + kNsPerDay) return {};
  const uint32_t day = day_number(t);
  if (writer) {
    if (auto r = close_day(); !r) return r;
  }
  const fs::path final_path = store::store_day_folder(root, static_cast<uint8_t>(inst.venue), plan.symbol, day);
  // Refuses before anything is staged for this day. publish checks again, because a recording can
  // appear while the file is being read.
  if (is_recording(final_path))
    return std::unexpected(ImportError{ImportErrorKind::DayHasRecording, {}, final_path.string()});
  const fs::path staged = import_staging_folder(final_path.string());
  std::error_code ec;
  // A folder left by a killed import would be appended to: start it empty.
  fs::remove_all(staged, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  // Listed before the writer is created, so that roll_back also removes the folder if one of the
  // next steps fails.
  open_days.push_back(OpenDay{final_path.string(), staged.string(), day, 0, 0, 0});
  auto w = store::day_writer_create(staged, inst, book_flag ? store::BookMode::L2 : store::BookMode::None);
  if (!w) return std::unexpected(store_error(w.error()));
  // A marker stands in for the summary while the day is being written; run_import overwrites it
  // once the totals are known.
  if (const int err = write_file_replacing((staged / kImportSummaryFile).string(), import_marker_text()); err != 0) {
    return std::unexpected(io_error(err));
  }
  writer = std::move(*w);
  day_num = day;
  // The double modulo keeps the remainder non-negative, so the start is rounded down before 1970
  // as well. For t = -1 the remainder is kNsPerDay - 1 and the start is -kNsPerDay.
  day_start = t - ((t % kNsPerDay) + kNsPerDay) % kNsPerDay;
  // With book data, a new day starts with a snapshot before any of its row events, so the day's
  // folder carries its own starting book.
  if (book_flag) return write_book_snapshot(t, t);
  return {};
}

std::expected<void, ImportError> Run::close_day() {
  // The last event is held back because only now is it known that nothing follows it in this day;
  // it gets the end-of-batch flag and must be appended before sealing.
  if (pending) {
    core::MarketEvent e = *pending;
    pending.reset();
    e.add_flags(core::kFlagEndOfBatch);
    if (auto r = append(e); !r) return r;
  }
  auto sealed = store::seal_day(std::move(writer));
  // Reset before the error check, so a failed seal leaves no writer that ensure_day or run_import
  // would take for an open day.
  writer.reset();
  if (!sealed) return std::unexpected(store_error(sealed.error()));
  // ensure_day adds an entry for each writer it opens, so the last entry is the day just sealed.
  // Its size is taken after sealing, when the sealed files are in the folder.
  OpenDay& d = open_days.back();
  d.bytes = folder_bytes(d.staged);
  report.days.push_back(ImportedDay{d.final_path, d.events, d.trades, d.bytes, d.day});
  report.bytes_written += d.bytes;
  return {};
}

void Run::roll_back() {
  // The writer goes first, so that it no longer holds files in a folder about to be deleted.
  // Errors in deleting are ignored: ensure_day empties a leftover folder when that day is next
  // imported.
  writer.reset();
  for (const OpenDay& d : open_days) {
    std::error_code ec;
    fs::remove_all(d.staged, ec);
  }
}

std::expected<void, ImportError> Run::publish() {
  // A full pass before the first swap: a recording found on the last day stops the import while no
  // day has been replaced yet.
  for (const OpenDay& d : open_days) {
    if (is_recording(d.final_path))
      return std::unexpected(ImportError{ImportErrorKind::DayHasRecording, {}, d.final_path});
  }
  for (OpenDay& d : open_days) {
    // Repeated right before each swap, to catch a recording that appeared after the first pass.
    if (is_recording(d.final_path))
      return std::unexpected(ImportError{ImportErrorKind::DayHasRecording, {}, d.final_path});
    if (path_exists(d.final_path)) {
      // One atomic step: a reader sees the old day or the new one, never neither.
      if (::renameat2(AT_FDCWD, d.staged.c_str(), AT_FDCWD, d.final_path.c_str(), RENAME_EXCHANGE) != 0) {
        return std::unexpected(io_error(errno));
      }
      std::error_code ec;
      // After the exchange the staged path holds the old day, so this deletes the replaced data. A
      // failure here doesn't fail the import, as the new day is already in place.
      fs::remove_all(d.staged, ec);
    } else if (::rename(d.staged.c_str(), d.final_path.c_str()) != 0) {
      return std::unexpected(io_error(errno));
    }
    d.published = true;
  }
  // All days of a run share one symbol folder. With no days the path is empty and the sync is
  // skipped.
  const fs::path sym_dir = fs::path(open_days.empty() ? std::string() : open_days.front().final_path).parent_path();
  if (!sym_dir.empty()) {
    // Syncing the parent folder makes the renames themselves durable. This is best effort: a
    // failure to open or sync it isn't reported.
    const int dfd = ::open(sym_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

}  // namespace detail

namespace {

core::Instrument build_instrument(const CsvImportPlan& plan) {
  core::Instrument inst;
  std::string_view sym = plan.symbol;
  if (sym.size() > core::Symbol::kMaxLen) {
    // Steps back over UTF-8 continuation bytes so the cut never splits a character. If a two-byte
    // character straddles the limit, sym[cut] is its second byte, cut drops by one and the whole
    // character is left out.
    size_t cut = core::Symbol::kMaxLen;
    while (cut > 0 && (static_cast<unsigned char>(sym[cut]) & 0xC0) == 0x80) --cut;
    sym = sym.substr(0, cut);
  }
  inst.symbol = *core::symbol_from_text(sym);
  inst.tick_units = plan.tick_units < 1 ? 1 : plan.tick_units;
  inst.lot_units = 1;
  inst.point_value = plan.point_value;
  inst.id = 1;
  inst.asset_class = plan.asset_class;
  inst.venue = plan.venue;
  // The cap at 9 keeps 9 - price_exp from going negative where import_csv_file computes the
  // divisors.
  inst.price_exp = std::min<uint8_t>(plan.price_decimals, 9);
  inst.qty_exp = std::min<uint8_t>(plan.size_decimals, 9);
  switch (plan.session_hours) {
    case SessionHours::AllDay:
      inst.session = core::SessionSpec{core::ZoneKind::Utc, 0, 0, 0, 0x7F};
      break;
    case SessionHours::UsStocks:
      inst.session = core::SessionSpec{core::ZoneKind::NewYork, 0, 570, 960, 0x1F};
      break;
    case SessionHours::CmeFutures:
      inst.session = core::SessionSpec{core::ZoneKind::Chicago, 0, 1020, 960, 0x1F};
      break;
  }
  return inst;
}

// Callers pass 0 to 9. Zero gives 1, and int64_t would hold powers up to 10^18.
int64_t pow10(int n) {
  int64_t v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

void add_notes(detail::Run& run) {
  ImportReport& r = run.report;
  // Left out when there are bars, whose prints get the stronger SYNTHETIC note below. With 30
  // estimated and 70 tagged sides the text reads "30 of 100 prints".
  if (r.trades_side_estimated > 0 && r.bars == 0) {
    r.notes.push_back("ESTIMATED (tick rule), not exchange-tagged: " + std::to_string(r.trades_side_estimated) +
                      " of " + std::to_string(r.trades_side_estimated + r.trades_side_tagged) +
                      " prints got their buy/sell side from the tick rule");
  }
  if (r.bars > 0) {
    r.notes.emplace_back(
        "SYNTHETIC from bars: each bar becomes 4 prints (open, low/high, high/low, close); the volume per bar is the "
        "file's, but delta, footprint, volume-by-price and the tape are NOT real");
  }
  if (!run.book_flag) r.notes.emplace_back("No book data in this file: the DOM panel stays empty");
  if (r.trades_written == 0) {
    r.notes.emplace_back(
        "No trade prints in this file: candles, volume, delta, volume by price and the tape stay empty");
  }
}

// Reads all rows into staged days, seals the last one, applies the whole-file refusals, writes the
// summaries and publishes. Final folders are touched only by publish, so each refusal has to stand
// before it. On any error the caller rolls back.
std::expected<ImportReport, ImportError> run_import(detail::Run& run, CsvLineReader& reader, ImportProgress& progress,
                                                    std::chrono::steady_clock::time_point started) {
  ImportReport& rep = run.report;
  // An empty file isn't an error here: next() returns false now and again in the loop, rows_read
  // stays 0 and the refusals below don't apply.
  if (run.plan.has_header) {
    auto r = reader.next();
    if (!r) return std::unexpected(ImportError{ImportErrorKind::Io, {}, r.error()});
  }
  CsvReaderState state;
  CsvRow row;
  uint64_t records = 0;
  for (;;) {
    auto r = reader.next();
    if (!r) return std::unexpected(ImportError{ImportErrorKind::Io, {}, r.error()});
    if (!*r) break;
    ++rep.rows_read;
    auto parsed = parse_csv_row(run.plan, state, reader.line(), reader.fields(), row);
    if (!parsed) {
      ++rep.rows_bad;
      // A bad row is counted and skipped, never fatal by itself. Samples carry the physical line
      // number, blank lines and header included, so it matches what a text editor shows.
      if (rep.bad_row_samples.size() < 20)
        rep.bad_row_samples.push_back(BadRowSample{reader.line_count(), parsed.error()});
    } else {
      // Starts out as success, so a skipped row passes the check after the switch.
      std::expected<void, ImportError> done;
      switch (row.kind) {
        case CsvRowKind::Tick:
          done = run.tick_row(row);
          break;
        case CsvRowKind::Depth:
          done = run.depth_row(row);
          break;
        case CsvRowKind::Ohlcv:
          done = run.bar_row(row);
          break;
        case CsvRowKind::Skip:
          ++rep.rows_skipped;
          break;
      }
      if (!done) return std::unexpected(done.error());
    }
    // Progress is published once per 8192 records to keep atomics out of the work for each row. A
    // cancel request is noticed only at these points.
    if (++records % 8192 == 0) {
      progress.bytes_read.store(reader.byte_count(), std::memory_order_relaxed);
      progress.rows.store(records, std::memory_order_relaxed);
      progress.bad_rows.store(rep.rows_bad, std::memory_order_relaxed);
      if (progress.cancel.load(std::memory_order_relaxed))
        return std::unexpected(ImportError{ImportErrorKind::Cancelled, {}, {}});
    }
  }
  // The refused count stays at its last batch; the report carries the total.
  progress.bytes_read.store(reader.byte_count(), std::memory_order_relaxed);
  progress.rows.store(records, std::memory_order_relaxed);
  progress.phase.store(1, std::memory_order_relaxed);
  // Bars must be finished before the last day is closed, because close_day gives up the writer
  // their events go to.
  if (auto r = run.finish_bars(); !r) return std::unexpected(r.error());
  // There is no writer if no row ever opened a day.
  if (run.writer) {
    if (auto r = run.close_day(); !r) return std::unexpected(r.error());
  }
  rep.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  add_notes(run);
  // rows_read includes bad and skipped rows, so this catches a mapping under which every row was
  // lost.
  if (rep.rows_read > 0 && rep.rows_used == 0) {
    return std::unexpected(
        ImportError{ImportErrorKind::Message,
                    {},
                    "none of the " + core::count_text(rep.rows_read, "row") + " could be used with this mapping (" +
                        std::to_string(rep.rows_bad) +
                        " unreadable). Check the time column and unit, the price column and the delimiter."});
  }
  // Rows that were read but gave nothing to store (prints of size zero, say) would
  // leave an empty day that looks like a finished import.
  if (rep.rows_read > 0 && rep.events_written == 0) {
    return std::unexpected(
        ImportError{ImportErrorKind::Message,
                    {},
                    "nothing in this file could be stored: its " + core::count_text(rep.rows_used, "usable row") +
                        " gave no trade, quote or book change (" + core::count_text(rep.trades_dropped, "print") +
                        " of size zero " + core::count_noun(rep.trades_dropped, "was", "were") +
                        " dropped). Check the file type and the size column."});
  }
  // A newest-first file would collapse onto its first instant: refuse it rather than
  // store a day that replays as one burst.
  if (run.rows_raised * 2 > rep.rows_used) {
    // Takes more than half: 50 raised rows of 100 used pass, 51 are refused. A few late rows are
    // thus tolerated.
    return std::unexpected(ImportError{ImportErrorKind::Message,
                                       {},
                                       "the times in this file run backwards (" + std::to_string(run.rows_raised) +
                                           " of " + std::to_string(rep.rows_used) +
                                           " rows are earlier than a row before them): sort it oldest first and "
                                           "import again"});
  }
  // The facts describe the whole file and are repeated in each day's summary; only the event and
  // trade counts differ by day. They are complete only after the last row, which is why the
  // summaries are written here and not in close_day.
  ImportSummaryFacts facts;
  facts.source = run.plan.source;
  facts.format = std::string(csv_file_kind_name(run.plan.kind));
  facts.side_estimated = rep.trades_side_estimated > 0;
  facts.synthetic = run.plan.kind == CsvFileKind::Bars || rep.bars > 0;
  facts.notes = rep.notes;
  facts.rows_read = rep.rows_read;
  facts.rows_bad = rep.rows_bad;
  for (const detail::OpenDay& d : run.open_days) {
    const std::string text = import_summary_text(facts, d.events, d.trades);
    if (const int err = write_file_replacing((fs::path(d.staged) / kImportSummaryFile).string(), text); err != 0) {
      return std::unexpected(detail::io_error(err));
    }
  }
  if (auto r = run.publish(); !r) return std::unexpected(r.error());
  progress.phase.store(2, std::memory_order_relaxed);
  // rep refers to run.report, so the move has to be explicit. Nothing reads the report in run
  // after this.
  return std::move(rep);
}

}  // namespace

std::expected<ImportReport, ImportError> import_csv_file(const std::string& path, const CsvImportPlan& plan,
                                                         const std::string& store_root, ImportProgress& progress) {
  const auto started = std::chrono::steady_clock::now();
  auto fd = csv_open_file(path);
  if (!fd) return std::unexpected(ImportError{ImportErrorKind::Io, {}, fd.error()});
  progress.total_bytes.store(csv_file_length(*fd), std::memory_order_relaxed);
  // The reader owns the descriptor from here on and closes it on every return path.
  CsvLineReader reader(*fd, plan.delimiter);
  detail::Run run(plan, build_instrument(plan), store_root);
  // Divisors from nine decimals down to the instrument's own: price_exp 2 gives 10^7, price_exp 9
  // gives 1.
  run.price_div = pow10(9 - run.inst.price_exp);
  run.size_div = pow10(9 - run.inst.qty_exp);
  // Must be set before the first row, since ensure_day picks the book mode and the opening
  // snapshot from it. Trades with top of book count only if a bid or an ask column is mapped.
  run.book_flag = plan.kind == CsvFileKind::Quotes || plan.kind == CsvFileKind::Depth ||
                  (plan.kind == CsvFileKind::TradesWithTopOfBook && (plan.bid_price || plan.ask_price));
  auto result = run_import(run, reader, progress, started);
  if (!result) {
    // Staged days only: every earlier day is still in place, untouched.
    run.roll_back();
  }
  return result;
}

}  // namespace qx::import
