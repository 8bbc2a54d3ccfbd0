#pragma once
// TreasuryDirect's auctions: the upcoming list every six hours (events and the closing
// times that drive the polling) and the last two days' results, every 15 minutes from a
// closing to three hours after it, hourly otherwise.
#include <optional>
#include <string>
#include <vector>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kTreasuryBase = "https://www.treasurydirect.gov";

class TreasurySource final : public FundSource {
 public:
  explicit TreasurySource(std::string base = std::string(kTreasuryBase));
  core::SourceId id() const override { return 4; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 60; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return "US government data, free to reuse."; }
  void reset() override;

  const std::vector<int64_t>& auction_times() const { return auction_times_; }

 private:
  std::string base_;
  std::vector<int64_t> auction_times_;
  int64_t last_upcoming_ns_;
  int64_t last_auctioned_ns_;
};

// "01:00 PM" as minutes after midnight; 13:00 for anything else.
uint32_t treasury_closing_minutes(std::string_view text);
// A decimal with at most `digits` significant fraction digits, times 10^digits.
std::optional<int64_t> parse_decimal_scaled(std::string_view text, int digits);

}  // namespace qx::fund
