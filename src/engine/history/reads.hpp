#pragma once
// The recorded-history reads the application asks for: bars of any bar type
// rebuilt from recorded trades (detail), long-range bars from the one-minute
// files that sealing leaves in each day (overview). Both run on the history
// loader; store failures never reach the caller as texts.
#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "bars/series.hpp"
#include "book/heat.hpp"
#include "core/api.hpp"
#include "core/instrument.hpp"
#include "store/format.hpp"

namespace qx::engine::history {

// The most bars a detail answer carries (the newest ones).
inline constexpr uint64_t kDetailMaxBars = 2'520;

inline constexpr const char* kDetailEmptyRangeText = "read_detail: empty range";
inline constexpr const char* kDetailBadSpecText = "read_detail: invalid bar spec";
inline constexpr const char* kOverviewIntervalText = "read_overview: interval not built from bars_1m yet";

struct DetailRequest {
  bars::BarType spec;
  int64_t from = 0;  // inclusive, ns since 1970 UTC
  int64_t to = 0;    // exclusive
  core::Instrument instrument;
};

struct DetailAnswer {
  std::vector<bars::Bar> bars;  // oldest first
  bool partial = false;         // the store did not give the whole range
};

// Interval kinds an overview understands.
inline constexpr uint32_t kIntervalSeconds = 10;  // a fixed length, `seconds` long
inline constexpr uint32_t kIntervalSession = 11;  // one bar per session

struct OverviewRequest {
  uint32_t interval_kind = 0;
  uint32_t seconds = 0;  // kIntervalSeconds: the bar length
  int64_t before = 0;    // only minutes starting before this time
  uint32_t count = 0;    // bars wanted; 0 counts as 1
  uint8_t level = 0;     // every 16^level bars merged into one (16 and above: all into one)
  core::Instrument instrument;
};

struct OverviewAnswer {
  std::vector<bars::Bar> bars;  // oldest first
  bool trimmed = false;         // more bars were built than asked for
};

// Flag bit of a bar built from one-minute records.
inline constexpr uint8_t kBarFromMinutes = 32;

struct HeatRequest {
  book::HeatConfig params;  // handed unchanged to each day's sampler
  int64_t from = 0;         // inclusive
  int64_t to = 0;           // exclusive
  core::Instrument instrument;
};

// The most heat records one answer carries: the replay stops at the first
// column boundary past it, so a long range cannot exhaust memory.
inline constexpr uint64_t kHeatMaxRecords = 1u << 20;

// Polled while a read runs; false once nobody waits for the answer any more,
// and the read then stops early (its answer is dropped anyway).
using StillWanted = std::function<bool()>;

std::expected<DetailAnswer, core::ApiError> history_read_detail(const store::Path& root, const DetailRequest& req,
                                                                const StillWanted& wanted = {});
std::expected<OverviewAnswer, core::ApiError> history_read_overview(const store::Path& root,
                                                                    const OverviewRequest& req);
// The heat records the samplers emit while each day's book is replayed from
// its last snapshot before the range, in the order emitted.
std::expected<std::vector<book::HeatRecord>, core::ApiError> history_read_heat(const store::Path& root,
                                                                               const HeatRequest& req,
                                                                               const StillWanted& wanted = {},
                                                                               uint64_t max_records = kHeatMaxRecords);

}  // namespace qx::engine::history
