#pragma once
// The economic-accounts agency (GDP, personal income and outlays, profits, international
// transactions and trade): its release schedule as calendar events and its news feed's
// headline figures as results, polled every 15 s around a known release time.
#include <optional>
#include <string>
#include <vector>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kBeaBase = "https://apps.bea.gov";

struct BeaReleaseInfo {
  std::string_view slug;
  std::string_view title;
  uint8_t importance = 1;
  uint8_t unit = 0;
  int8_t exp = -6;
};

std::optional<BeaReleaseInfo> bea_release_info(std::string_view name);
// A figure as the feed shows it ("2.5", "-0.3%", "$-78.3 billion") scaled to the exponent,
// money in cents.
std::optional<int64_t> parse_release_figure(std::string_view text, int exp);

class BeaSource final : public FundSource {
 public:
  explicit BeaSource(std::string base = std::string(kBeaBase));
  core::SourceId id() const override { return 2; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 15; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return "US government data, free to reuse."; }
  void reset() override;

  const std::vector<int64_t>& release_times() const { return release_times_; }

 private:
  std::string base_;
  std::vector<int64_t> release_times_;
  int64_t last_schedule_ns_;
  int64_t last_feed_ns_;
};

}  // namespace qx::fund
