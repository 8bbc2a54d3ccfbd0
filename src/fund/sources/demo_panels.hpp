#pragma once
// The demo's 22 events and, after them, what the demo leaves the positioning, filings and
// network panels without: 14 weekly futures reports of five markets, five company filings
// and five network readings. The program's test pictures of those panels are made from it;
// it is never in the registry's list.
#include "fund/sources/demo.hpp"

namespace qx::fund {

class DemoPanelsSource final : public FundSource {
 public:
  explicit DemoPanelsSource(int64_t step_ns = 60'000'000'000, int64_t offset_ns = 0)
      : demo_(step_ns, offset_ns), step_ns_(step_ns), offset_ns_(offset_ns) {}
  core::SourceId id() const override { return demo_.id(); }
  uint32_t period_s() const override { return demo_.period_s(); }
  FundPlan build_requests(int64_t now_ns) override { return demo_.build_requests(now_ns); }
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return demo_.terms(); }

 private:
  DemoSource demo_;
  int64_t step_ns_;
  int64_t offset_ns_;
};

}  // namespace qx::fund
