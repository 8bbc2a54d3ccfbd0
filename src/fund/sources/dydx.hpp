#pragma once
// dYdX's public indexer: predicted and paid hourly funding and open interest of BTC, ETH
// and the coins on screen, asked once a minute while a derivatives, chart or watchlist
// panel is open.
#include <string>

#include "fund/source.hpp"
#include "fund/sources/deriv.hpp"

namespace qx::fund {

inline constexpr std::string_view kDydxBase = "https://indexer.dydx.trade";

class DydxSource final : public FundSource {
 public:
  explicit DydxSource(std::string base = std::string(kDydxBase), bool panel_gate = true);
  core::SourceId id() const override { return 63; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 30; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override;
  bool on_by_default() const override { return false; }
  std::vector<HostLimit> host_limits() const override;

 private:
  std::string base_;
  bool panel_gate_;
  DerivBook book_;
};

}  // namespace qx::fund
