#pragma once
// The labour-statistics agency: its release calendar (an iCalendar file read every 6 h)
// as economic-release events, its latest-numbers feed every 10 minutes (every 15 s around
// an important release), and the data API asked 30, 90 and 180 s after a jobs or consumer
// price release. A released value shares the id of its calendar entry.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kBlsWebBase = "https://www.bls.gov";
inline constexpr std::string_view kBlsApiBase = "https://api.bls.gov";

struct BlsReleaseInfo {
  std::string_view slug;
  std::string_view title;
  uint8_t importance = 1;
  uint8_t unit = 0;
  int8_t exp = -6;
};

struct BlsSeries {
  std::string_view series_id, release, slug, title;
  uint8_t importance = 1;
  uint8_t unit = 0;
  int8_t exp = -6;
};

struct BlsScheduleEntry {
  std::string release_name;
  std::string date_text;
  BlsReleaseInfo info;
  int64_t time_ns = 0;
};

std::optional<BlsReleaseInfo> bls_release_info(std::string_view name);
const BlsSeries* bls_series(std::string_view series_id);
bool bls_series_quarterly(const BlsSeries& s);
// The latest entry of the release no later than now + 60 s.
const BlsScheduleEntry* bls_latest_entry(const std::vector<BlsScheduleEntry>& schedule, std::string_view release,
                                         int64_t now_ns);
// The (year, month or quarter) a release of that time reports on.
std::pair<int32_t, uint32_t> bls_expected_period(int64_t release_ns, bool quarterly);
void bls_push_value_event(const BlsSeries& s, const BlsScheduleEntry& entry, int64_t value, int64_t previous,
                          bool preliminary, int64_t now_ns, int64_t published_ns, core::FundBatch& batch);

class BlsSource final : public FundSource {
 public:
  explicit BlsSource(std::string web_base = std::string(kBlsWebBase), std::string api_base = std::string(kBlsApiBase));
  core::SourceId id() const override { return 1; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 15; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override {
    return "Public domain. Cite the Bureau of Labor Statistics as the source.";
  }
  void offer_file(std::string_view name, std::string_view bytes, int64_t now_ns) override;
  void reset() override;

  const std::vector<BlsScheduleEntry>& schedule() const { return schedule_; }
  const std::set<std::pair<int64_t, std::string>>& done() const { return done_; }

 private:
  void calendar_step(std::string_view body, int64_t now_ns, core::FundBatch& batch);
  ParseResult read_feed(std::string_view body, int64_t now_ns, core::FundBatch& batch);
  ParseResult read_api(const std::string& url, std::string_view body, int64_t now_ns, core::FundBatch& batch);

  std::string web_base_;
  std::string api_base_;
  std::string calendar_url_;
  std::vector<BlsScheduleEntry> schedule_;
  std::map<std::pair<int64_t, std::string>, uint8_t> attempts_;
  std::set<std::pair<int64_t, std::string>> done_;
  int64_t last_calendar_ns_;
  int64_t last_feed_ns_;
};

}  // namespace qx::fund
