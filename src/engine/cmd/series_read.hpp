#pragma once
// Reads of older bars of a chart or footprint view by key range, for
// scrolling back and for scripts. One read is bounded (2,520 bars, or about
// 256 KiB of footprint columns, one column at least) so it never holds the
// shard long; callers page on from the key after the last one answered.
//
// A bar's key is 2^40 + n, n counting the bars the series ever made; the
// series holds the keys from 2^40 + its first bar number on.
#include <cstdint>
#include <variant>
#include <vector>

#include "bars/footprint.hpp"
#include "engine/cmd/command.hpp"

namespace qx::engine {

inline constexpr int64_t kBarKeyBase = int64_t{1} << 40;
inline constexpr uint64_t kSeriesReadMaxBars = 2'520;
inline constexpr uint64_t kSeriesReadBudgetBytes = 262'144;

struct SeriesBarRow {
  int64_t key = 0;
  bars::Bar bar;
};
struct SeriesColumns {
  std::vector<bars::FootprintColumn> columns;  // each column's bar index is its key
  std::vector<bars::FootprintRow> cells;
};
using SeriesAnswer = std::variant<std::vector<SeriesBarRow>, SeriesColumns>;

// The generation a read must name: the series' own generation, as the view's
// snapshot publishes it in `series_epoch`; it changes when older bars are
// merged in front of the series.
uint32_t series_generation(const SeriesSlot& slot);

ApiResult<SeriesAnswer> read_series(ShardState& s, uint32_t generation, uint64_t view, int64_t first_key,
                                    int64_t end_key);

// 4
class ReadSeriesCommand final : public ShardCommand {
 public:
  ReadSeriesCommand(uint32_t generation, uint64_t view, int64_t first_key, int64_t end_key,
                    Reply<ApiResult<SeriesAnswer>> reply)
      : generation_(generation), view_(view), first_(first_key), end_(end_key), reply_(std::move(reply)) {}
  Op op() const override { return Op::ReadSeries; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  uint32_t generation_;
  uint64_t view_;
  int64_t first_, end_;
  Reply<ApiResult<SeriesAnswer>> reply_;
};

}  // namespace qx::engine
