#pragma once
// Eurostat's release calendar of euro indicators, from three days back to 120 days ahead,
// read at most every six hours.
#include <string>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kEurostatBase = "https://ec.europa.eu";

class EurostatSource final : public FundSource {
 public:
  explicit EurostatSource(std::string base = std::string(kEurostatBase));
  core::SourceId id() const override { return 8; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 3600; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return "CC BY 4.0 with acknowledgement."; }
  void reset() override;

 private:
  std::string base_;
  int64_t last_fetch_ns_;
};

}  // namespace qx::fund
