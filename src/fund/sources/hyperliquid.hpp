#pragma once
// Hyperliquid's info service: funding (predicted, paid and a 48-hour history per coin),
// open interest and mark-against-oracle basis of BTC, ETH and the coins on screen, asked
// while a derivatives, chart or watchlist panel is open.
#include <string>
#include <unordered_set>
#include <vector>

#include "fund/source.hpp"
#include "fund/sources/deriv.hpp"

namespace qx::fund {

inline constexpr std::string_view kHyperliquidBase = "https://api.hyperliquid.xyz";

class HyperliquidSource final : public FundSource {
 public:
  explicit HyperliquidSource(std::string base = std::string(kHyperliquidBase), bool panel_gate = true);
  core::SourceId id() const override { return 62; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 30; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override;
  bool on_by_default() const override { return false; }
  std::vector<HostLimit> host_limits() const override;

  // A POST of the body to "/info".
  FundRequest info_request(std::string body) const;
  const std::vector<std::string>& pending() const { return pending_; }

 private:
  ParseResult parse_history(const FundRequest& request, const core::JsonValue& doc, int64_t now_ns,
                            core::FundBatch& batch);
  ParseResult parse_universe(const core::JsonValue& doc, int64_t now_ns, core::FundBatch& batch);

  std::string base_;
  bool panel_gate_;
  DerivBook book_;
  std::vector<std::string> pending_;
  std::unordered_set<std::string> history_done_;
};

}  // namespace qx::fund
