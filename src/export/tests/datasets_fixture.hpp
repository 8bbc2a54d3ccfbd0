#pragma once
// Store days for the export tests and what each dataset must hold for a range,
// computed from the store's own reader and from references written here (never
// from the export's code).
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "export/tests/readers.hpp"
#include "store/format.hpp"

namespace qx::exporter::test {

// Column name -> values in the readers' printed form.
using Columns = std::map<std::string, std::vector<std::string>>;

class StoreDays {
 public:
  StoreDays();
  ~StoreDays();
  const std::filesystem::path& root() const { return root_; }
  // Writes one day folder (sealed or left as written) and remembers it.
  void write_day(const core::Instrument& inst, uint32_t day, const std::vector<core::MarketEvent>& events, bool seal,
                 store::BookMode book = store::BookMode::L2);
  // Two UTC days of the practice market's generator, written and sealed; its instrument.
  core::Instrument write_synthetic_days();
  int64_t first_ns() const { return first_ns_; }
  int64_t last_ns() const { return last_ns_; }
  size_t day_count() const { return days_.size(); }

  Columns trade_rows(int64_t from, int64_t to) const;
  Columns bar_rows(int64_t from, int64_t to) const;
  Columns book_rows(int64_t from, int64_t to, uint64_t depth, int64_t every) const;

 private:
  // The written days an export of [from, to) lists: those within a minute of it.
  std::vector<std::filesystem::path> days_for(int64_t from, int64_t to) const;
  std::filesystem::path root_;
  std::map<uint32_t, std::filesystem::path> days_;
  int64_t first_ns_ = 0, last_ns_ = 0;
};

// Both readers hold exactly these columns and values (DuckDB's timestamps may be
// whole microseconds).
void expect_columns(const ReaderDump& d, const Columns& want);

// "YYYY-MM-DDTHH:MM:SSZ" through the C library.
std::string utc_text(int64_t ns);

}  // namespace qx::exporter::test
