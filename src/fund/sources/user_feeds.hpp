#pragma once
// The user's own RSS and Atom feeds: each read at most every 5 minutes, three per run,
// the items of the last 7 days as news with a cleaned headline, the feed's name and the
// crypto asset a headline names.
#include <map>
#include <string>
#include <vector>

#include "fund/shared.hpp"
#include "fund/source.hpp"

namespace qx::fund {

class UserFeedsSource final : public FundSource {
 public:
  core::SourceId id() const override { return 31; }
  uint32_t period_s() const override { return 60; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override {
    return "Feeds you add yourself. Each publisher's own terms apply; headlines and links only.";
  }
  void reset() override;

  const std::map<std::string, int64_t>& last_fetch() const { return last_fetch_; }

 private:
  std::vector<NewsFeed> feeds_;
  std::map<std::string, int64_t> last_fetch_;
  uint64_t generation_seen_ = 0;
};

// The items of a feed (RSS items, else Atom entries) as news events of a source.
struct FeedItemContext {
  int64_t now_ns = 0;
  std::string_view url;
  std::string_view feed_name;
  bool publisher = false;
};
std::expected<void, std::string> user_feed_items(std::string_view body, const FeedItemContext& ctx,
                                                 core::FundBatch& batch);

}  // namespace qx::fund
