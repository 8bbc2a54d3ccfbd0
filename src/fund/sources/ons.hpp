#pragma once
// The UK Office for National Statistics' next 100 upcoming releases as calendar events,
// read at most every six hours.
#include <string>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kOnsBase = "https://api.beta.ons.gov.uk";

class OnsSource final : public FundSource {
 public:
  explicit OnsSource(std::string base = std::string(kOnsBase));
  core::SourceId id() const override { return 9; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 3600; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return "Open Government Licence v3."; }
  void reset() override;

 private:
  std::string base_;
  int64_t last_fetch_ns_;
};

// 3 for the headline releases, 2 for the secondary ones, else 1, by the title.
uint8_t ons_importance(std::string_view title);

}  // namespace qx::fund
