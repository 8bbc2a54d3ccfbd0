// Any bytes as the user's options feed answer: read in one of its three forms or refused
// with a text, never a crash; the one-pass reading gives what the tree's reading gives
// (prints, skips, failure text) and every event of the flow is written as its plain
// texts write it; the prints go through the options flow, every event keeps its texts
// and body inside the batch, and a second reading of the same bytes adds no print events.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "fund/sources/fuzz/batch_check.hpp"

#include "fund/shared.hpp"
#include "fund/sources/options_feed.hpp"
#include "fund/sources/tests/flow_event_reference.hpp"

namespace {

using namespace qx::fund;

bool same_print(const FeedPrint& x, const FeedPrint& y) {
  const OptionsPrint &a = x.print, &b = y.print;
  return x.key_hash == y.key_hash && a.underlying == b.underlying && a.expiry == b.expiry && a.exchange == b.exchange &&
         a.open_interest == b.open_interest && a.time_ns == b.time_ns &&
         std::memcmp(&a.strike, &b.strike, sizeof a.strike) == 0 &&
         std::memcmp(&a.price, &b.price, sizeof a.price) == 0 && a.contracts == b.contracts &&
         a.multiplier == b.multiplier && a.right == b.right && a.side == b.side;
}

void compare_readings(std::string_view body) {
  uint32_t tree_skipped = 0, one_skipped = 0;
  const auto values = options_feed_values(body, &tree_skipped);
  std::vector<FeedPrint> tree, one;
  if (values)
    for (const qx::core::JsonValue& v : *values) {
      if (auto p = options_feed_print(v))
        tree.push_back(std::move(*p));
      else
        ++tree_skipped;
    }
  const auto read = options_feed_prints(body, one, &one_skipped);
  if (read.has_value() != values.has_value() || one_skipped != tree_skipped) std::abort();
  if (!read && read.error() != values.error()) std::abort();
  if (one.size() != tree.size()) std::abort();
  OptionsFlow flow;
  FlowEvent reused;
  for (size_t i = 0; i < one.size(); ++i) {
    if (!same_print(one[i], tree[i])) std::abort();
    for (const FlowPrint& r : flow.add_print(one[i].print)) {
      const FlowEvent want = reference::flow_print_event(r, 1'737'127'800'000'000'000);
      flow_print_event_into(r, 1'737'127'800'000'000'000, reused);
      if (reused.title != want.title || reused.body != want.body ||
          std::memcmp(&reused.event, &want.event, sizeof want.event) != 0)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::fund;
  static bool published = fund_options_feed_try_publish(OptionsFeed{"https://options.example.org/prints", "fuzz"});
  (void)published;
  OptionsFeedSource source;
  const FundPlan plan = source.build_requests(0);
  if (plan.requests.empty()) return 0;
  FundResponse response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  compare_readings(response.body);
  for (int round = 0; round < 2; ++round) {
    qx::core::FundBatch batch;
    const auto r = source.parse(plan.requests[0], response, 1'737'127'800'000'000'000, batch);
    if (!r) {
      if (r.error().detail.empty()) std::abort();
      return 0;
    }
    fuzz_check_batch(batch);
    for (const auto& e : batch.events)
      if (e.source != 77 || e.kind != 14 || (round == 1 && e.series != 4)) std::abort();
  }
  return 0;
}
