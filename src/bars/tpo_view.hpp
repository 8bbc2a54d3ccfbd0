#pragma once
// TPO views: the drawable records of one session's TPO profile, or of
// several sessions merged.
#include <cstdint>
#include <utility>
#include <vector>

#include "bars/tpo.hpp"

namespace qx::bars {

struct TpoViewRow {
  int64_t price = 0;
  uint32_t count = 0;         // 0 for a filler row
  uint32_t first_letter = 0;  // index of the row's first letter
  uint32_t placed = 0;        // letters placed
  uint32_t pad_ = 0;
};
static_assert(sizeof(TpoViewRow) == 24);

struct TpoView {
  uint64_t has_ib = 0;
  int64_t ib_low = 0, ib_high = 0;
  uint64_t has_poc = 0;
  int64_t poc = 0;
  uint64_t has_va = 0;
  int64_t va_low = 0, va_high = 0;
  uint64_t has_open = 0;
  int64_t open = 0;
  uint64_t has_last = 0;
  int64_t last = 0;
  std::vector<TpoViewRow> rows;
  std::vector<uint16_t> letters;
  std::vector<std::pair<int64_t, int64_t>> single_prints;
  std::vector<TpoValueArea> va_records;
  int64_t session_day = 0;
  int64_t session_start = 0;
  uint16_t periods = 0;
  uint8_t poor_high = 0;
  uint8_t poor_low = 0;
};

// Fills a view from one profile with value areas of percentage pct.
void tpo_build_view(TpoProfile& p, TpoView& v, uint8_t pct);
// Point of control, value area, poor high and low and single prints of the view's rows.
void tpo_view_summary(TpoView& v, uint8_t pct, int64_t row_size);
// Adds a profile's TPO counts to a merged view's rows.
void tpo_merge_into_view(TpoView& v, TpoProfile& p);

}  // namespace qx::bars
