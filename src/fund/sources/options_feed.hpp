#pragma once
// The user's own options feed: an address of the user's that answers with the day's
// option prints as JSON; polled every 5 s, each new print classified by the options
// flow, one event per sweep, block and unusual-volume finding and one call/put balance
// per underlying whose premium of the day changed.
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/json.hpp"
#include "fund/shared.hpp"
#include "fund/source.hpp"
#include "fund/sources/flow.hpp"

namespace qx::fund {

inline constexpr size_t kOptionsMaxPrints = 20000;
inline constexpr size_t kOptionsSeenIds = 50000;

class OptionsFeedSource final : public FundSource {
 public:
  core::SourceId id() const override { return 77; }
  uint32_t period_s() const override { return 5; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override;
  bool on_by_default() const override { return false; }

  const OptionsFlow& flow() const { return flow_; }

 private:
  OptionsFlow flow_;
  std::deque<uint64_t> seen_order_;
  // The seen ids' nodes come from a pool: an answer adds up to 20,000 of them.
  std::pmr::unsynchronized_pool_resource seen_pool_;
  std::pmr::unordered_set<uint64_t> seen_ids_{&seen_pool_};
  std::optional<OptionsFeed> config_;
  std::unordered_map<std::string, std::pair<int64_t, int64_t>> last_balance_;
  uint64_t generation_seen_ = 0;
};

// A member as a finite number: a JSON number or a trimmed numeric text.
std::optional<double> json_number_field(const core::JsonValue& obj, std::string_view name);
// "t_ns", else "t_ms", else "t" (RFC 3339).
std::optional<int64_t> print_time_ns(const core::JsonValue& obj);
PrintSide parse_print_side(std::string_view text);
std::string ascii_upper_copy(std::string_view text);

struct FeedPrint {
  OptionsPrint print;
  uint64_t key_hash = 0;
};
// A feed element as a print, none when it fails a check.
std::optional<FeedPrint> options_feed_print(const core::JsonValue& v);

// The prints of an answer body, or the failure text; unreadable lines add to *skipped.
std::expected<std::vector<core::JsonValue>, std::string> options_feed_values(std::string_view body, uint32_t* skipped);

// The answer read in one pass into its prints: what options_feed_values and
// options_feed_print give, with the same failure texts; unreadable lines and elements
// that are not prints add to *skipped. With failed_times, an element that is not a print
// but has a time leaves that time there instead.
std::expected<void, std::string> options_feed_prints(std::string_view body, std::vector<FeedPrint>& out,
                                                     uint32_t* skipped, std::vector<int64_t>* failed_times = nullptr);

}  // namespace qx::fund
