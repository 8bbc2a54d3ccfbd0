#pragma once
// SEC EDGAR filings: the ticker file (company numbers to names and tickers), the latest
// filings feed walked back page by page to the last entry seen, and each followed
// company's submissions; every filing a filing event, every results 8-K an earnings
// event too. Runs only while its output can be seen, and needs the user's contact address.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fund/source.hpp"

namespace qx::fund {

inline constexpr std::string_view kSecWwwBase = "https://www.sec.gov";
inline constexpr std::string_view kSecDataBase = "https://data.sec.gov";

struct CompanyEntry {
  std::vector<uint64_t> ticker_keys;
  std::string name;
};

struct FilingEntry {
  std::string form;
  std::string company;
  std::string role;
  std::string accession;
  std::vector<std::string> items;
  std::string link;
  uint64_t cik = 0;
  int64_t updated_ns = 0;
};

struct FilingFeed {
  std::vector<FilingEntry> entries;
  size_t seen = 0;
};

// The entries of one page of the latest-filings feed; dropped entries raise *skipped.
std::expected<FilingFeed, std::string> read_filing_feed(std::string_view body, uint32_t* skipped);

std::string_view eight_k_item_name(std::string_view item);
bool is_followed_ticker(uint64_t key);

struct FilingInput {
  uint64_t cik = 0;
  std::string_view name, form, accession;
  const std::vector<std::string>* items = nullptr;
  int64_t time_ns = 0;
  std::string_view link;
  bool from_history = false;
  bool followed = false;
};

class SecSource final : public FundSource {
 public:
  explicit SecSource(std::string www_base = std::string(kSecWwwBase), std::string data_base = std::string(kSecDataBase),
                     bool demand_gated = true);
  core::SourceId id() const override { return 20; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 30; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override {
    return "Public domain. The SEC asks every program to identify itself and to stay under 10 requests a second.";
  }
  void reset() override;
  bool needs_contact() const override { return true; }
  std::vector<HostLimit> host_limits() const override;

  // Zero, one or two events of one filing.
  void emit_filing_events(core::FundBatch& batch, int64_t now_ns, const FilingInput& f) const;

  const std::map<uint64_t, CompanyEntry>& companies() const { return companies_; }
  const std::optional<std::string>& seen_top_id() const { return seen_top_id_; }
  uint32_t feed_page() const { return feed_page_; }

 private:
  ParseResult parse_ticker_file(std::string_view body);
  ParseResult parse_submissions(const FundRequest& request, std::string_view body, int64_t now_ns,
                                core::FundBatch& batch);
  ParseResult parse_filing_feed(const FundRequest& request, std::string_view body, int64_t now_ns,
                                core::FundBatch& batch);

  std::string www_base_;
  std::string data_base_;
  std::optional<std::string> seen_top_id_;
  std::optional<std::string> walk_top_id_;
  std::map<uint64_t, CompanyEntry> companies_;
  std::unordered_map<uint64_t, uint64_t> cik_by_ticker_;
  std::unordered_map<uint64_t, uint32_t> fiscal_year_end_;
  std::unordered_map<uint64_t, int64_t> last_submissions_ns_;
  std::set<uint64_t> pending_ciks_;
  int64_t last_feed_poll_ns_;
  int64_t last_tickers_fetch_ns_;
  uint32_t feed_page_ = 0;
  bool demand_gated_;
};

}  // namespace qx::fund
