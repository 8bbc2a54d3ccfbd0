#pragma once
// The daily crypto Fear & Greed index: one sentiment reading of bitcoin a day, with the
// day before as its previous value.
#include <string>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kAltmeBase = "https://api.alternative.me";

class AltmeSource final : public FundSource {
 public:
  explicit AltmeSource(std::string base = std::string(kAltmeBase));
  core::SourceId id() const override { return 72; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 3600; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override;
  std::vector<HostLimit> host_limits() const override;

 private:
  std::string base_;
};

}  // namespace qx::fund
