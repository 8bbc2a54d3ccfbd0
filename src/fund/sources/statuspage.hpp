#pragma once
// The incident feeds of the Coinbase and Kraken status pages: every incident of the last
// 14 days as one venue-status event per venue the page speaks for, with its latest state.
#include <string>
#include <vector>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kCoinbaseStatusBase = "https://status.coinbase.com";
inline constexpr std::string_view kKrakenStatusBase = "https://status.kraken.com";

struct StatusFeed {
  std::string address;
  std::string_view exchange;
  std::vector<uint8_t> venues;
};

class StatusPageSource final : public FundSource {
 public:
  // Each base gets "/history.atom".
  explicit StatusPageSource(std::string coinbase_base = std::string(kCoinbaseStatusBase),
                            std::string kraken_base = std::string(kKrakenStatusBase));
  core::SourceId id() const override { return 32; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 60; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return "Public status feeds of Coinbase and Kraken."; }

  const std::vector<StatusFeed>& feeds() const { return feeds_; }

 private:
  std::vector<StatusFeed> feeds_;
};

struct IncidentStatus {
  std::string_view label;
  uint8_t code = 3;
};
// The first bold status label of an incident's content, "Update" when there is none.
IncidentStatus incident_status(std::string_view content_text);

}  // namespace qx::fund
