#pragma once
// What the dataset export shares with its book rows: the scale of the export and
// the per-day row producers.
#include <cstdint>
#include <expected>
#include <vector>

#include "export/error.hpp"
#include "export/parquet.hpp"

namespace qx::store {
struct DayReader;
}

namespace qx::exporter {

struct ExportJob;

// Prices are ticks x tick_units / 10^price_exp, sizes units / 10^qty_exp, as doubles:
// multiplied first, then divided.
struct ExportScale {
  double tick_units = 1;
  double price_div = 1;
  double qty_div = 1;
  double price(int64_t ticks) const { return double(ticks) * tick_units / price_div; }
  double qty(int64_t units) const { return double(units) / qty_div; }
};

// The writer's outcome of a row as the export's error (cancelled or a write failure).
inline std::expected<void, ExportError> row_outcome(const std::expected<RowStep, IoError>& r) {
  if (!r) return std::unexpected(ExportError::from_io(r.error()));
  if (*r == RowStep::Cancelled) return std::unexpected(ExportError::cancelled());
  return {};
}

std::vector<ColumnSpec> book_columns(uint64_t depth);
// The book rows of one day for [from_ns, to_ns).
std::expected<void, ExportError> book_day_rows(store::DayReader& day, ParquetWriter& w, const ExportJob& job,
                                               const ExportScale& scale);

}  // namespace qx::exporter
