#pragma once
// The built-in calendar: FOMC and ECB decisions, press conferences and minutes, and the
// days the US stock market is closed or closes early, from tables inside the program.
#include <span>

#include "fund/dates.hpp"
#include "fund/source.hpp"

namespace qx::fund {

inline constexpr core::SourceId kCalendarSourceId = 90;

std::span<const CalendarDate> us_market_closed_dates();
std::span<const CalendarDate> us_market_early_close_dates();

class CalendarSource final : public FundSource {
 public:
  core::SourceId id() const override { return kCalendarSourceId; }
  uint32_t period_s() const override { return 3600; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return "Built into the app."; }
  void reset() override { last_day_ = INT64_MIN; }

 private:
  int64_t last_day_ = INT64_MIN;
};

}  // namespace qx::fund
