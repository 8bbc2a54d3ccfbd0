#pragma once
// The GDELT news index: crypto and macro headlines of the last day in turn, three asks
// 70 s apart and then every 8 minutes, only while a news, chart or watchlist panel is open.
#include <string>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kGdeltBase = "https://api.gdeltproject.org";

class GdeltSource final : public FundSource {
 public:
  explicit GdeltSource(std::string base = std::string(kGdeltBase), bool panel_gate = true);
  core::SourceId id() const override { return 30; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 60; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override {
    return "Free for any use with a citation and a link to the GDELT Project. Headlines only.";
  }
  void reset() override { toggle_ ^= 1; }
  std::vector<HostLimit> host_limits() const override;

 private:
  std::string base_;
  int toggle_ = 0;
  int64_t interval_ns_ = 480'000'000'000;
  uint32_t count_ = 0;
  bool panel_gate_;
};

// Letters, digits and "-.:_" kept, every other byte as %XX.
std::string gdelt_encode(std::string_view text);
std::string_view gdelt_query(int toggle);

}  // namespace qx::fund
