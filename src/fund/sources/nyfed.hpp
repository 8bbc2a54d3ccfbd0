#pragma once
// The New York Fed's effective federal funds rate, placed at its publication (09:00 New
// York on the next weekday), and the rate decision of the FOMC meeting before it.
#include <optional>
#include <string>

#include "fund/dates.hpp"
#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kNyfedBase = "https://markets.newyorkfed.org";

class NyfedSource final : public FundSource {
 public:
  explicit NyfedSource(std::string base = std::string(kNyfedBase));
  core::SourceId id() const override { return 12; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 60; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override;
  void reset() override;

 private:
  std::string base_;
  int64_t last_fetch_ns_;
};

// The last FOMC decision day of the table before the date ("YYYY-MM-DD").
std::optional<CalendarDate> fomc_date_before(std::string_view date);
// 09:00 New York of the first weekday after the New York day that starts at midnight_ns.
int64_t effr_publication_time(int64_t midnight_ns);

}  // namespace qx::fund
