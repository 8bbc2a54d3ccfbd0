#pragma once
// The "Data feeds" window without the window: one row per feed of the running engine
// with its state, message rate, age of the last message, reconnects, gaps and book
// kind, the texts its cells show, and the message rates averaged between snapshots.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::app {

struct FeedRow {
  bool has_rate = false;
  double rate = 0;
  bool has_last = false;
  int64_t age_ms = 0;
  std::string label;
  std::vector<std::string> symbols;
  uint64_t index = 0;
  uint64_t reconnects = 0;
  uint64_t gaps = 0, reloads = 0;
  bool paused = false;
  uint8_t book_kind = 0;
  uint8_t state = 0;
  uint8_t venue = 0;
};

// The window's record of the running engine's feeds (the pauses live with the upkeep).
struct FeedsWindowState {
  bool has_status = false;
  int64_t status_time = 0;
  uint64_t status_generation = 0;
  std::vector<std::pair<int64_t, uint64_t>> samples;  // per feed: (time, messages)
  std::vector<std::pair<bool, double>> rates;         // per feed: (has rate, messages per second)
  int64_t sample_time = 0;
};

// The state's text and its palette entry; "Disconnected" for a stopped feed this program paused.
std::string_view feed_state_text(uint8_t state, bool paused);
uint8_t feed_state_palette(uint8_t state);
// "{:.0}/s" from 100 up, else "{:.1}/s"; "-" without a rate.
std::string feed_rate_text(bool has_rate, double rate);
// "{} ms" below 1 s, "{:.1} s" below a minute, else "{} min"; "-" without a last message.
std::string feed_age_text(bool has_last, int64_t age_ms);
// The Gaps cell: "{} ({} reloads)", a count of one reload in the singular.
std::string feed_gaps_text(uint64_t gaps, uint64_t reloads);
// Whether the age is drawn highlighted: a Live feed whose last message is over 5 s old.
bool feed_age_late(const FeedRow& r);
// "No book", "Price levels (aggregated)", "Order by order (MBO)" and their hover texts.
std::string_view book_kind_text(uint8_t kind);
std::string_view book_kind_help(uint8_t kind);
// The row's button and what a click asks (1 start, 0 stop).
struct FeedButton {
  std::string_view label;
  std::string_view help;
  uint8_t value = 0;
};
FeedButton feed_button(const FeedRow& r);
// "Practice data", "Binance.US", ...; "a feed" for other codes.
std::string_view feed_label(uint8_t venue);
// "{} µs" below 1 ms, else "{:.1} ms".
std::string latency_text(uint64_t ns);
// The sentence under the feed table about a message's way to the screen buffer: the
// median and 99th percentile of `timed` measurements, or that none was timed yet (a
// replay or a simulated clock is never timed).
std::string message_path_text(uint64_t timed, uint64_t p50_ns, uint64_t p99_ns);
// The warning that the recorder fell behind, or empty while every event was saved.
std::string recording_behind_text(uint64_t not_saved);

// A new snapshot's message counters at `now`: rates averaged half and half from
// samples at least 400 ms apart; everything starts again when the feeds changed.
void feed_rates_update(FeedsWindowState& s, const std::vector<uint64_t>& messages, int64_t now);

}  // namespace qx::app
