#pragma once
// Bitcoin network figures from a mempool explorer: recommended fees, the coming difficulty
// adjustment, the hash rate and the chain tip's height. Against the public explorer it asks
// only while an on-chain, chart or watchlist panel is open.
#include <string>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kMempoolBase = "https://mempool.space";

class MempoolSource final : public FundSource {
 public:
  // uses_default: the base is the public explorer; user_chosen: the user named the explorer.
  explicit MempoolSource(std::string base = std::string(kMempoolBase), bool uses_default = true,
                         bool user_chosen = false);
  core::SourceId id() const override { return 70; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 60; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override;
  bool on_by_default() const override { return user_chosen_; }
  std::vector<HostLimit> host_limits() const override;

 private:
  std::string base_;
  bool uses_default_;
  bool user_chosen_;
};

}  // namespace qx::fund
