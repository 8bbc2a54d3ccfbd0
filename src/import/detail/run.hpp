#pragma once
// Working state of one import run, shared by the driver and the event rules.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "import/importer.hpp"
#include "import/plan.hpp"
#include "import/row.hpp"
#include "store/writer.hpp"

namespace qx::import::detail {

inline constexpr int64_t kNsPerDay = 86'400'000'000'000LL;

ImportError io_error(int err);
ImportError store_error(const store::StoreError& e);

// A day this run has opened: written in `staged`, moved to `final_path` at the end.
struct OpenDay {
  std::string final_path;
  std::string staged;
  uint32_t day = 0;
  uint64_t events = 0;
  uint64_t trades = 0;
  uint64_t bytes = 0;
  bool published = false;
};

struct Run {
  Run(const CsvImportPlan& p, const core::Instrument& i, std::string r) : plan(p), inst(i), root(std::move(r)) {
    batch.reserve(16);
  }

  CsvImportPlan plan;
  core::Instrument inst;
  std::string root;
  int64_t price_div = 1;
  int64_t size_div = 1;
  bool book_flag = false;
  ImportReport report;

  int64_t latest = INT64_MIN;
  bool last_raised = false;  // the last adjusted time was raised to `latest`
  uint64_t rows_raised = 0;  // used rows (a bar once) whose time was raised
  store::DayWriterPtr writer;
  uint32_t day_num = 0;
  int64_t day_start = 0;  // UTC midnight of the open day
  std::vector<OpenDay> open_days;

  std::map<int64_t, int64_t> bids;
  std::map<int64_t, int64_t> asks;
  std::optional<core::MarketEvent> pending;
  bool seen_trade = false;
  int64_t last_trade_price = 0;
  uint8_t last_side = 0;
  uint64_t trade_number = 0;
  std::optional<CsvRow> first_bar;
  int64_t bar_interval = 0;
  std::vector<core::MarketEvent> batch;

  // Driver (importer.cpp).
  std::expected<void, ImportError> ensure_day(int64_t t);
  std::expected<void, ImportError> close_day();
  std::expected<void, ImportError> publish();
  void roll_back();

  // Event rules (events.cpp).
  std::expected<int64_t, ImportError> adjust_time(int64_t t);
  std::expected<void, ImportError> tick_row(const CsvRow& row);
  std::expected<void, ImportError> depth_row(const CsvRow& row);
  std::expected<void, ImportError> bar_row(const CsvRow& row);
  std::expected<void, ImportError> finish_bars();
  std::expected<void, ImportError> write_book_snapshot(int64_t ts_exch, int64_t ts_recv);
  std::expected<void, ImportError> append(const core::MarketEvent& e);

 private:
  std::expected<void, ImportError> depth_op(const BookOp& op);
  std::expected<void, ImportError> bar_prints(const CsvRow& bar, int64_t interval);
  void quote_side(std::map<int64_t, int64_t>& book, uint8_t side, std::optional<int64_t> price, int64_t size,
                  uint64_t seq, int64_t exch, int64_t t);
  int64_t ticks(int64_t nano, bool& off_grid) const;
  uint8_t tick_rule(int64_t price);
};

}  // namespace qx::import::detail
