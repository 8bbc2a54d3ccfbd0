#pragma once
// A fixed, illustrative set of events for screenshots and first looks: releases, decisions,
// an auction, a headline, funding, a liquidation, a maintenance notice, a difficulty
// adjustment, company results, option trades and a call/put balance (22 events), placed
// around the time of the fetch. Never touches the network.
#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kDemoLink = "https://demo.ostrevo.invalid/demo";

class DemoSource final : public FundSource {
 public:
  explicit DemoSource(int64_t step_ns = 60'000'000'000, int64_t offset_ns = 0)
      : step_ns_(step_ns), offset_ns_(offset_ns) {}
  core::SourceId id() const override { return 1; }
  uint32_t period_s() const override { return 3600; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return "Demo data for screenshots: illustrative, not real."; }

 private:
  int64_t step_ns_;
  int64_t offset_ns_;
  bool done_ = false;
};

}  // namespace qx::fund
