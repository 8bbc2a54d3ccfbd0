#pragma once
// The CFTC's weekly Commitments of Traders: for 24 futures markets and three report
// families, the headline group's net position and its change, the open interest and every
// trader group's positions, asked only around the Friday 15:30 New York release.
#include <map>
#include <optional>
#include <string>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kCftcBase = "https://publicreporting.cftc.gov";

class CftcSource final : public FundSource {
 public:
  explicit CftcSource(std::string base = std::string(kCftcBase), std::optional<std::string> token = std::nullopt);
  core::SourceId id() const override { return 40; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 300; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  // The same answer read through the generic JSON tree: slower, kept as the reference the
  // one-pass reading is checked against.
  ParseResult parse_through_tree(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                                 core::FundBatch& batch);
  std::string_view terms() const override { return "US government data, no restrictions. Published weekly."; }
  void reset() override;
  std::vector<HostLimit> host_limits() const override;

  const std::optional<std::string>& token() const { return token_; }
  const std::map<std::string, std::string>& latest_dates() const { return latest_; }

 private:
  std::string base_;
  std::optional<std::string> token_;
  std::map<std::string, std::string> latest_;
  int64_t last_request_ns_;
  bool ran_once_ = false;
};

// 00:00 UTC of the YYYY-MM-DD in the first ten characters.
std::optional<int64_t> cftc_report_date_ns(std::string_view text);
// 15:30 New York on the Friday after the report date, or the Monday after a 2026 holiday week.
int64_t cftc_release_ns(int64_t report_date_ns);

}  // namespace qx::fund
