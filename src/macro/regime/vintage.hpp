#pragma once
// The ALFRED vintage book: the archived revisions of each series grouped by native id,
// and the value every period had as public at an information cutoff.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/core/dates.hpp"
#include "macro/lake/records.hpp"

namespace qx::macro {

// One usable lake row as the book keeps it.
struct VintageObservation {
  int64_t period_start = 0;
  int64_t period_end = 0;
  double value = 0;
  int64_t public_from = 0;  // the later of first release and vintage time
  int64_t vintage_at = 0;
  uint64_t batch_id = 0;
  bool archived = false;  // publication code 0, an archived release record
};

// Native series id to its observations, sorted by (period_start, public_from,
// vintage_at), ties in row order. Built once, then only read.
using VintageBook = std::map<std::string, std::vector<VintageObservation>, std::less<>>;

// One period's value as public at a cutoff.
struct PeriodValue {
  int64_t key = 0;
  double value = 0;
  int64_t period_start = 0;
  int64_t period_end = 0;
  int64_t public_from = 0;
  uint64_t batch_id = 0;
  bool archived = false;
};

using PeriodKeyFn = int64_t (*)(const VintageObservation&);

// 12 x year + month - 1 of the period start's UTC date.
int64_t month_key(const VintageObservation& o);
// floor(day number of the period end / 7).
int64_t week_key(const VintageObservation& o);
// 4 x year + (month - 1) / 3 of the period start's UTC date.
int64_t quarter_key(const VintageObservation& o);

// The book of the raw rows of the source alfred (no point-in-time selection); rows
// without a present, finite value are left out.
VintageBook vintage_book_from_rows(std::span<const MacroObservation> rows);

// Per period from `lower_bound` on, the newest vintage public at `cutoff`, in period
// order; periods with nothing public yet are missing. Empty for an unknown id.
std::vector<PeriodValue> vintage_series_at_cutoff(const VintageBook& book, std::string_view id, int64_t cutoff,
                                                  int64_t lower_bound, PeriodKeyFn key);

}  // namespace qx::macro
