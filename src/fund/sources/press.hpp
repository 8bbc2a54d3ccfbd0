#pragma once
// The central banks' press feeds: the ECB's press items and the Federal Reserve Board's
// monetary-policy releases and speeches, each item of the last 14 days as news or a
// speech, and the decision's release on a scheduled meeting day as the decision itself.
// Around a decision the feed is polled every 15 s.
#include <optional>
#include <string>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kEcbBase = "https://www.ecb.europa.eu";
inline constexpr std::string_view kFedBase = "https://www.federalreserve.gov";

class EcbSource final : public FundSource {
 public:
  explicit EcbSource(std::string base = std::string(kEcbBase));
  core::SourceId id() const override { return 7; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 15; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return "Reuse permitted with the ECB cited as the source."; }
  void reset() override;

 private:
  std::string base_;
  int64_t last_fetch_ns_;
};

class FedSource final : public FundSource {
 public:
  explicit FedSource(std::string base = std::string(kFedBase));
  core::SourceId id() const override { return 3; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 15; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override { return "US government data. No terms stated on the feeds page."; }
  void reset() override;

 private:
  std::string base_;
  int64_t last_monetary_ns_;
  int64_t last_speeches_ns_;
};

}  // namespace qx::fund
