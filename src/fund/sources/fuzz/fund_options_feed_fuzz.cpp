// Any bytes as the user's options feed answer: read in one of its three forms or refused
// with a text, never a crash; the prints go through the options flow, every event keeps
// its texts and body inside the batch, and a second reading of the same bytes adds no
// print events.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fund/sources/fuzz/batch_check.hpp"

#include "fund/shared.hpp"
#include "fund/sources/options_feed.hpp"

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
