#pragma once
// The connection thread's work: turn the instruments a layout wants into an
// engine ready to run, with one feed per live venue (Binance public data,
// Binance.US, Hyperliquid), an idle feed per venue whose instruments cannot go
// live, and one practice feed for every instrument of a non-exchange venue;
// or one sentence saying why nothing could be connected.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/config.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "shell/layout.hpp"

namespace qx::feed {
struct BackfillStats;
}  // namespace qx::feed

namespace qx::engine {
struct Engine;
class EngineApiHandle;
}  // namespace qx::engine

namespace qx::app {

// Test hooks for the practice feed: a simulated clock with a step limit, so a
// scripted run sees the same market every time; and what the connection's engines
// may leave out for tests that never look at it.
struct PracticeFeedTuning {
  bool virtual_clock = false;
  uint64_t max_steps = 0;        // 0: no limit
  int64_t virtual_start_ns = 0;  // where the virtual clock starts; 0: the feed's own start
  // Virtual clock only: the run waits after its opening books until the App opens this,
  // once its shown panels have subscribed, and then goes ten simulated seconds at a time,
  // each once the engine has applied the last and the panels have read it. None: the run
  // starts at once and never stops.
  std::shared_ptr<feed::SyntheticStartGate> start_gate;
  // Off: every engine the connection builds (practice and live) allocates from the heap
  // instead of buffer pools that a refill thread keeps filled ahead of demand, as the
  // strategy tester's engines do. The market applied is the same; only a trader's hot
  // path needs the pools, and starting them costs a headless test App most of its start.
  bool buffer_pools = true;
};

// How far a connect has come. The connection thread publishes it; the window reads it
// to tell the user what the attempt waits for once it takes long (None and Built never).
enum class AttemptStage : uint8_t {
  None = 0,             // no connect under way, or not begun yet
  CheckingSymbols = 1,  // asking the exchanges whether they list the symbols
  FetchingDetails = 2,  // getting each symbol's price and size steps from the exchanges
  Built = 3,            // the engine is built: its feeds start
  Starting = 4,         // sorting the symbols by exchange
};
// The reason the window gives for an attempt that waits in the stage; empty for None.
std::string_view attempt_stage_text(AttemptStage stage);
// A connect asks the exchanges about each symbol: with more than this many it may wait long.
inline constexpr size_t kLongAttemptSymbols = 20;

// Shared between the connection thread (writer) and the window (reader).
struct AttemptProgress {
  std::atomic<uint8_t> stage{0};
  std::atomic<bool> long_wait{false};            // a long list of symbols: the window waits longer before it speaks
  std::function<void(AttemptStage, bool)> seen;  // tests: each stage as it is published, on the thread
  void publish(AttemptStage s, bool long_list);
  AttemptStage now() const { return AttemptStage(stage.load(std::memory_order_acquire)); }
};

// Everything a connect needs, moved into the connection thread.
struct SourceRequest {
  std::vector<shell::InstrumentRef> wanted;
  engine::EngineSettings settings;
  std::vector<shell::InstrumentRef> held_back;
  std::vector<shell::InstrumentRef> live;  // the running session's instruments
  PracticeFeedTuning tuning;
  std::shared_ptr<AttemptProgress> progress;  // none: nobody watches this connect
};

// A built engine whose threads have not started; its only owner.
struct ConnectedPayload {
  std::vector<std::string> labels;  // "Binance (public data)", "practice data", ... in build order
  std::shared_ptr<engine::Engine> engine;
  std::shared_ptr<engine::EngineApiHandle> api;
  std::vector<std::shared_ptr<feed::BackfillStats>> backfill;  // one per back-filled Binance.US feed
};

// The one answer of a connect: refused with a sentence for the user, or connected.
struct SourceReply {
  std::optional<std::string> refused;
  ConnectedPayload connected;
};

// Addresses of the live venues (tests point them at loopback servers).
struct VenueEndpoints {
  std::string binance_ws = "wss://data-stream.binance.vision";
  std::string binance_rest = "https://data-api.binance.vision";
  std::string binanceus_ws = "wss://stream.binance.us:9443/stream";
  std::string binanceus_rest = "https://api.binance.us";
  std::string hyperliquid_ws = "wss://api.hyperliquid.xyz/ws";
  std::string hyperliquid_rest = "https://api.hyperliquid.xyz";
};

// Where the window's connects go: the exchanges, unless a test build pointed every venue
// at a loopback exchange (its scripted runs only; nothing a user sets reaches it).
VenueEndpoints connect_endpoints();
void set_connect_endpoints_for_tests(VenueEndpoints endpoints);
// Every venue's stream and REST roots at one address ("127.0.0.1:9").
VenueEndpoints endpoints_at(std::string_view host_port);

// Whether the broker's symbols wait for the user to sign in; read by the frame, the
// dock's feed texts and the status bar. Every set-up stores false: its broker symbols
// are idle whatever the login.
inline std::atomic<bool> schwab_signin_needed{false};

// Builds the engine for a request (may block on the network); every request
// gets exactly one answer and a refusal leaves nothing running.
SourceReply source_worker_main(SourceRequest request, const VenueEndpoints& endpoints = {});

// Asks the venue's REST base ("/api/v3/exchangeInfo?symbol=") about every
// symbol the symbol index does not know; the ones answered with HTTP 400 are
// returned (and noted as unlisted). Any other answer or failure keeps a symbol.
std::vector<std::string> probe_unlisted_symbols(std::string_view venue_id, std::string_view rest_base,
                                                const std::vector<std::string>& symbols);

// The Binance sentence of a failed build with Binance symbols: from the text when it names
// Binance public data, none when it names another venue, else from a reachability check.
std::optional<std::string> binance_refusal(std::string_view error_text, std::string_view rest_base);

// The sentence a failed engine build is refused with, from the build error's
// display text (letter case ignored in the tests).
std::string refusal_sentence(std::string_view error_text);

// Stops an engine that never reached the connection (built but abandoned).
void stop_and_release_engine(ConnectedPayload& payload);

inline constexpr std::string_view kRequestLimitSentence = "the exchange's request limit is used up for a moment";

}  // namespace qx::app
