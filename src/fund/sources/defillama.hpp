#pragma once
// Dollar stablecoins in circulation: one on-chain event a UTC day with the totals of a
// day and a week before and the five largest coins.
#include <string>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kDefillamaBase = "https://stablecoins.llama.fi";

class DefillamaSource final : public FundSource {
 public:
  explicit DefillamaSource(std::string base = std::string(kDefillamaBase));
  core::SourceId id() const override { return 71; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 3600; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return "Free, open DeFi analytics data."; }
  std::vector<HostLimit> host_limits() const override;

 private:
  std::string base_;
};

}  // namespace qx::fund
