#pragma once
// The broker feed adapter: symbol preparation through one quotes request, streamer
// connections one after the other (one streamer per process), REST quote polling
// while the streamer is unavailable, and the run loop with its back-off.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "feed/feed.hpp"
#include "feed_schwab/decode.hpp"

namespace qx::feed_schwab {

class SchwabApi;
class SchwabState;

struct ConfiguredSymbol {
  uint32_t instrument_id = 0;
  std::string text;
};

// Timings of the feed; tests shorten them.
struct SchwabTimings {
  uint64_t poll_interval_ms = 5000;
  uint64_t stale_ms = 45'000;  // status 5 after this silence; three times it ends the connection
  uint64_t session_ms = 1'500'000;
  uint64_t backoff_unit_ms = 250;  // back-off min(unit × 2^min(n,7), cap)
  uint64_t backoff_cap_ms = 30'000;
  uint64_t login_good_ms = 60'000;  // a login held this long resets the failure count
  uint64_t info_cache_ms = 1'800'000;
  uint64_t takeover_poll_ms = 5000;  // polling spell between looks at a taken-over streamer
};

class SchwabAdapter final : public feed::FeedAdapter {
 public:
  SchwabAdapter(std::vector<ConfiguredSymbol> symbols, std::shared_ptr<SchwabApi> api,
                std::shared_ptr<SchwabState> state);
  std::string_view name() const override { return "schwab"; }
  uint8_t venue() const override { return static_cast<uint8_t>(core::VenueCode::Schwab); }
  std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> prepare() override;
  std::expected<void, feed::FeedError> run(feed::FeedRouter& router, const feed::StopFlag& stop) override;

  std::vector<ConfiguredSymbol> symbols;
  std::optional<std::string> streamer_override;
  SchwabTimings timings;
  int64_t size_multiplier = 1;
  bool charts_on = true;
  std::vector<core::Instrument> instruments;
  std::vector<std::string> lookup_names;
  std::vector<std::string> quote_names;
  std::set<std::string> unknown_symbols;
  std::shared_ptr<SchwabApi> api;
  std::shared_ptr<SchwabState> state;
  uint64_t generation = 0;
  // The engine's clock (ns since 1970, never stepping back) behind the events'
  // receive times and the last message's time.
  int64_t (*clock)() = core::anchored_now_ns;
};

// Polls REST quotes for about `duration_ms` (whole poll intervals); true when stopped.
bool schwab_poll_quotes_until(SchwabAdapter& a, StreamPlan& plan, feed::FeedRouter& router, const feed::StopFlag& stop,
                              uint64_t duration_ms);

// How one streamer connection ended: normally (stopped or not) or with an error text.
struct StreamEnd {
  bool ok = true;
  bool stopped = false;
  std::string error;
};
StreamEnd schwab_streamer_loop(SchwabAdapter& a, StreamPlan& plan, feed::FeedRouter& router, const feed::StopFlag& stop,
                               std::optional<int64_t>& login_ms);  // set on the monotonic clock at a good login

// The process-wide streamer owner and open connection count.
uint64_t schwab_streamer_owner();
uint64_t schwab_open_stream_count();
// Forgets the cached streamer connection data.
void schwab_streamer_info_clear();

// The back-off before attempt n+1 after n failures, ms.
uint64_t schwab_backoff_ms(const SchwabTimings& t, uint32_t failures);

}  // namespace qx::feed_schwab
