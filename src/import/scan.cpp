/*
 * Reads a CSV file's rows under a given plan, up to kScanMaxRecords, and gathers what is needed to
 * choose a price grid: decimals, common price step, ranges and row counts. Each record passes from
 * the line reader through the row parser into Scan, which folds accepted values into the summary,
 * while a refused row is counted and the read goes on. The summary is then turned into the plan's
 * decimals and tick. The scale exponents must be set before the scan, because they decide whether
 * decimals are counted from the text or from the parsed value.
 */
#include <algorithm>
#include <numeric>

#include "import/detect.hpp"
#include "import/line_reader.hpp"
#include "import/row.hpp"

namespace qx::import {

namespace {

uint32_t text_decimals(std::string_view t) {
  // With an exponent the written digits do not show the decimals, so the full nine are assumed.
  // Otherwise trailing zeros count: 100.50 has two.
  if (t.find_first_of("eE") != std::string_view::npos) return 9;
  const size_t dot = t.find('.');
  return dot == std::string_view::npos ? 0 : static_cast<uint32_t>(t.size() - dot - 1);
}

// Decimals a scaled value needs: 9 less its trailing decimal zeros.
uint32_t value_decimals(int64_t v) {
  // Negating as unsigned keeps INT64_MIN defined. For 123.45, held as 123'450'000'000, seven zeros
  // are stripped below and the result is 2; zero gives 0.
  uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  uint32_t zeros = 0;
  while (zeros < 9 && a % 10 == 0) {
    a /= 10;
    ++zeros;
  }
  return 9 - zeros;
}

struct Scan {
  CsvScanSummary& s;
  const CsvImportPlan& plan;

  void time(int64_t t) {
    if (s.first_time == 0 || t < s.first_time) s.first_time = t;
    if (t > s.last_time) s.last_time = t;
  }
  void price(int64_t v) {
    s.min_price = std::min(s.min_price, v);
    s.max_price = std::max(s.max_price, v);
    if (v != 0) {
      const uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      // gcd(0, a) is a, so a step still at 0 takes the first price. 100.25 followed by 100.50
      // leaves 0.25, held as 250'000'000.
      s.price_step = static_cast<int64_t>(std::gcd(static_cast<uint64_t>(s.price_step), a));
    }
    if (plan.price_scale_exp != 0) s.price_decimals = std::max(s.price_decimals, v == 0 ? 9u : value_decimals(v));
  }
  // Scaled sizes count their decimals from the value, as scaled prices do, so that a
  // file in satoshis keeps its fractions of a coin.
  void size(int64_t v) {
    if (plan.size_scale_exp != 0 && v != 0) s.size_decimals = std::max(s.size_decimals, value_decimals(v));
  }
};

}  // namespace

std::expected<CsvScanSummary, std::string> csv_scan_file(const std::string& path, const CsvImportPlan& plan) {
  auto fd = csv_open_file(path);
  if (!fd) return std::unexpected("cannot open the file: " + fd.error());
  CsvScanSummary s;
  s.file_bytes = csv_file_length(*fd);
  CsvLineReader reader(*fd, plan.delimiter);
  CsvReaderState state;
  if (plan.has_header) {
    auto r = reader.next();
    if (!r) return std::unexpected(r.error());
  }
  const ColumnIndex* price_cols[] = {&plan.price, &plan.bid_price, &plan.ask_price, &plan.open,
                                     &plan.high,  &plan.low,       &plan.close};
  const ColumnIndex* size_cols[] = {&plan.size, &plan.bid_size, &plan.ask_size, &plan.volume};
  s.min_price = INT64_MAX;
  s.complete = true;
  Scan scan{s, plan};
  CsvRow row;
  for (;;) {
    auto r = reader.next();
    if (!r) return std::unexpected("cannot read the file: " + r.error());
    if (!*r) break;
    // Tested after a further row was read, so a file of exactly kScanMaxRecords rows still counts
    // as complete.
    if (s.rows_examined >= kScanMaxRecords) {
      s.complete = false;
      break;
    }
    ++s.rows_examined;
    const std::string_view line = reader.line();
    const auto spans = reader.fields();
    // Measured before parsing, so the decimals of a row that is then refused count as well.
    if (plan.price_scale_exp == 0) {
      for (const ColumnIndex* c : price_cols) {
        if (!*c || *(*c) >= spans.size()) continue;
        const std::string_view t = csv_field_text(line, spans, **c);
        if (!t.empty()) s.price_decimals = std::max(s.price_decimals, text_decimals(t));
      }
    }
    if (plan.size_scale_exp == 0) {
      for (const ColumnIndex* c : size_cols) {
        if (!*c || *(*c) >= spans.size()) continue;
        const std::string_view t = csv_field_text(line, spans, **c);
        if (!t.empty()) s.size_decimals = std::max(s.size_decimals, text_decimals(t));
      }
    }
    auto parsed = parse_csv_row(plan, state, line, spans, row);
    if (!parsed) {
      ++s.rows_refused;
      if (s.first_errors.size() < 5) s.first_errors.push_back(ScanError{reader.line_count(), parsed.error()});
      continue;
    }
    switch (row.kind) {
      case CsvRowKind::Tick:
        scan.time(row.time);
        // One tick row can hold a trade, a quote or both, and is then counted under both.
        if (row.trade_side != kNoTrade) {
          ++s.trade_rows;
          scan.price(row.trade_price);
          scan.size(row.trade_size);
          if (row.trade_side == 2) {
            ++s.trades_without_side;
          } else {
            ++s.trades_with_side;
          }
        }
        if (row.quote) {
          ++s.quote_rows;
          if (row.quote->bid) scan.price(*row.quote->bid);
          if (row.quote->ask) scan.price(*row.quote->ask);
          if (plan.bid_size || plan.ask_size) {
            scan.size(row.quote->bid_size);
            scan.size(row.quote->ask_size);
          }
        }
        break;
      case CsvRowKind::Depth:
        ++s.depth_rows;
        scan.time(row.op.time);
        if (row.op.price > 0) scan.price(row.op.price);
        scan.size(row.op.size);
        break;
      case CsvRowKind::Ohlcv:
        ++s.bar_rows;
        scan.time(row.time);
        scan.price(row.open);
        scan.price(row.high);
        scan.price(row.low);
        scan.price(row.close);
        scan.size(row.volume);
        break;
      case CsvRowKind::Skip:
        break;
    }
  }
  if (s.min_price == INT64_MAX) s.min_price = 0;
  s.bytes_read = reader.byte_count();
  return s;
}

void plan_grid_from_scan(CsvImportPlan& plan, const CsvScanSummary& scan) {
  plan.price_decimals = static_cast<uint8_t>(std::clamp<uint32_t>(scan.price_decimals, 2, 9));
  plan.tick_units = 1;
  const uint64_t prints = scan.trade_rows + scan.quote_rows + scan.depth_rows + 4 * scan.bar_rows;
  // Few prices can share a large step by chance: 1500 rows all at 100.25 have a step of 100.25.
  // Below 2000 prices the tick therefore stays at one unit.
  if (scan.price_step > 0 && prints >= 2000) {
    int64_t divisor = 1;
    for (int k = 0; k < 9 - plan.price_decimals; ++k) divisor *= 10;
    // With two decimals the divisor is 10^7, so a step of 250'000'000 gives 25 units. A step that
    // is not a whole number of units leaves the tick at 1.
    if (scan.price_step % divisor == 0) plan.tick_units = std::max<int64_t>(scan.price_step / divisor, 1);
  }
  plan.size_decimals = static_cast<uint8_t>(std::min<uint32_t>(scan.size_decimals, 8));
}

}  // namespace qx::import
