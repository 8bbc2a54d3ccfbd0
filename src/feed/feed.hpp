#pragma once
// The contract of every market-data source: the FeedAdapter the engine
// prepares and runs, its error type with the texts users see, and the small
// helpers the feeds share.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "net/net_error.hpp"

namespace qx::feed {

class FeedRouter;

// The kind of book a feed delivers for an instrument.
enum class BookMode : uint8_t { None = 0, Levels = 1, Orders = 2 };

// One instrument of a feed as prepare returns it.
struct PreparedInstrument {
  core::Instrument instrument;
  BookMode book_mode = BookMode::Levels;
};

enum class FeedErrorKind : uint8_t { Network = 0, Store = 1, Protocol = 2, Config = 3, Stopped = 4, NotReady = 5 };

// A feed failure; its display text reaches the user.
struct FeedError {
  FeedErrorKind kind = FeedErrorKind::Protocol;
  net::NetError net;  // Network
  std::string text;   // Store (the store error's text), Protocol, Config

  static FeedError network(net::NetError e) { return FeedError{FeedErrorKind::Network, std::move(e), {}}; }
  static FeedError store(std::string t) { return FeedError{FeedErrorKind::Store, {}, std::move(t)}; }
  static FeedError protocol(std::string t) { return FeedError{FeedErrorKind::Protocol, {}, std::move(t)}; }
  static FeedError config(std::string t) { return FeedError{FeedErrorKind::Config, {}, std::move(t)}; }
  static FeedError stopped() { return FeedError{FeedErrorKind::Stopped, {}, {}}; }
  static FeedError not_ready() { return FeedError{FeedErrorKind::NotReady, {}, {}}; }
};

// "feed network error: ...", "feed protocol error: ...", "feed stopped", ...
std::string format_feed_error(const FeedError& e);

// The byte another thread sets when a feed must stop.
using StopFlag = std::atomic<uint8_t>;

// A source of market data, prepared once and run on its own feed thread.
class FeedAdapter {
 public:
  virtual ~FeedAdapter() = default;
  // Short source name ("binance", "binance-usdm", ...); never blocks.
  virtual std::string_view name() const = 0;
  // The source's venue code; never blocks.
  virtual uint8_t venue() const = 0;
  // The source's instruments, each with its book mode.
  virtual std::expected<std::vector<PreparedInstrument>, FeedError> prepare() = 0;
  // Streams into the router until stop_requested is set (then posts status 8
  // and returns success) or a failure a new attempt cannot mend.
  virtual std::expected<void, FeedError> run(FeedRouter& router, const StopFlag& stop_requested) = 0;
  // Event times are not the wall clock (replayed or simulated).
  virtual bool virtual_clock() const { return false; }
  // Speed of the feed's clock between events, thousandths of real time.
  virtual uint32_t clock_rate_permille() const { return 1000; }
  // A shared control handle of the source, if it has one.
  virtual std::shared_ptr<void> control() const { return nullptr; }
};

// The rate-limiter key of a source: the venue name, or "name@address" when
// the configured address differs from the default (trailing '/' ignored).
std::string feed_source_key(std::string_view venue, std::string_view configured, std::string_view default_base);

// Percent-encoding of a URL component: letters, digits and "-._~" kept, every
// other byte written as %XX (upper-case hex).
std::string url_encode_component(std::string_view text);

// 1 to 20 ASCII digits that fit 64 bits; none otherwise.
std::optional<uint64_t> parse_u64_digits(std::string_view text);

// a / b rounded to nearest, halves away from zero; b is a positive grid step.
int64_t div_round_nearest(int64_t a, int64_t b);

}  // namespace qx::feed
