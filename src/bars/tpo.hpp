#pragma once
// TPO profile: per session, the periods in which each price row traded, the
// letters in order of appearance, initial balance and developing value area.
#include <cstdint>
#include <utility>
#include <vector>

#include "bars/pooled.hpp"
#include "bars/sat.hpp"
#include "core/paged.hpp"

namespace qx::bars {

// One price row. Plain so pages of it are blank when zeroed.
struct TpoRow {
  uint32_t count;        // periods in which the row traded
  uint32_t period_mark;  // last period counted + 1; 0 when never traded
};
static_assert(sizeof(TpoRow) == 8);

// One (row, period) pair in order of first appearance.
struct TpoLetter {
  int64_t row = 0;
  uint16_t period = 0;
  uint8_t pad_[6] = {};
};
static_assert(sizeof(TpoLetter) == 16);

// The developing value area recorded for one period.
struct TpoValueArea {
  int64_t poc = 0;
  int64_t va_low = 0;
  int64_t va_high = 0;
  uint16_t period = 0;
  uint8_t pad_[6] = {};
};
static_assert(sizeof(TpoValueArea) == 32);

struct TpoProfile {
  core::PagedArray<TpoRow> rows;  // keyed by row index = floor(price / row_size)
  PooledArray<TpoLetter> letters;
  PooledArray<TpoValueArea> va_records;
  std::vector<int64_t> va_counts, va_rows;  // scratch of the value-area computation
  int64_t session_day = 0;
  int64_t session_start = 0;
  int64_t period_ns = 60'000'000'000;
  int64_t row_size = 1;
  int64_t low_row = kI64Max, high_row = kI64Min;
  int64_t period = -1;
  int64_t period_end = kI64Min;
  int64_t ib_low = kI64Max, ib_high = kI64Min;
  int64_t open = kI64Min, last = kI64Min;
  int64_t va_period = -1;
  uint64_t generation = 0;
  uint8_t ib_periods = 0;
  uint8_t va_pct = 70;
  // View cache: developing value areas for another percentage, and scratch.
  std::vector<TpoValueArea> view_va;
  uint64_t view_va_generation = 0;
  uint8_t view_va_pct = 255;  // 255: nothing cached
  std::vector<int64_t> view_rows, view_counts;
  std::vector<std::pair<int64_t, uint32_t>> merge_scratch;
};

// A profile for one session.
TpoProfile tpo_new(int64_t session_day, int64_t session_start, int64_t period_minutes, int64_t row_size,
                   uint8_t ib_periods);
// Starts a new session in an existing profile, keeping its storage.
void tpo_reset(TpoProfile& p, int64_t session_day, int64_t session_start);
// Applies one trade.
void tpo_add_trade(TpoProfile& p, int64_t time_ns, int64_t price);
// Moves to the period of time_ns, recording the value areas of the periods just finished.
void tpo_advance_period(TpoProfile& p, int64_t time_ns);
// Records the value area for every period not yet recorded up to up_to.
void tpo_compute_value_area(TpoProfile& p, int64_t up_to);
// Prepares storage for a session before its trades arrive.
void tpo_prefault(TpoProfile& p, int64_t low_price, int64_t high_price, uint64_t expected_periods);

}  // namespace qx::bars
