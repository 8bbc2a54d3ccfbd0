// The "Data feeds" rows and texts.
#include "app/accounts/feeds_table.hpp"

#include <cstdio>

#include "core/helpers.hpp"
#include "core/instrument.hpp"

namespace qx::app {

namespace {

// `fmt` must take exactly one double. Text beyond 47 characters is cut off, since snprintf keeps
// one byte of `buf` for the terminator.
std::string format(const char* fmt, double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

}  // namespace

std::string_view feed_state_text(uint8_t state, bool paused) {
  constexpr std::string_view texts[] = {"Waiting", "Connecting",   "Loading the book", "Live",
                                        "Silent",  "Reconnecting", "Stopped",          "Failed"};
  if (state == 6 && paused) return "Disconnected";
  // A code of 8 or more reads as "Waiting" instead of indexing past the table.
  return state < 8 ? texts[state] : texts[0];
}

uint8_t feed_state_palette(uint8_t state) {
  // Indexed by the same state codes as the texts in feed_state_text, so a new state needs an entry
  // in both tables and a higher bound in both checks.
  constexpr uint8_t entries[] = {12, 13, 13, 12, 14, 14, 1, 14};
  return state < 8 ? entries[state] : 12;
}

std::string feed_rate_text(bool has_rate, double rate) {
  if (!has_rate) return "-";
  // The one-decimal text of 99.95 reads 100.0: the choice is made on the rate itself.
  return rate >= 100 ? format("%.0f/s", rate) : format("%.1f/s", rate);
}

std::string feed_age_text(bool has_last, int64_t age_ms) {
  if (!has_last) return "-";
  if (age_ms < 1000) return std::to_string(age_ms) + " ms";
  // 1234 ms reads "1.2 s" and 59,999 ms rounds up to "60.0 s". Minutes are cut instead of rounded,
  // so 119,999 ms reads "1 min".
  if (age_ms < 60'000) return format("%.1f s", double(age_ms) / 1000);
  return std::to_string(age_ms / 60'000) + " min";
}

std::string feed_gaps_text(uint64_t gaps, uint64_t reloads) {
  return std::to_string(gaps) + " (" + core::count_text(reloads, "reload") + ")";
}

bool feed_age_late(const FeedRow& r) {
  return r.state == 3 && r.has_last && r.age_ms > 5000;
}

std::string_view book_kind_text(uint8_t kind) {
  return kind == 1 ? "Price levels (aggregated)" : kind == 2 ? "Order by order (MBO)" : "No book";
}

std::string_view book_kind_help(uint8_t kind) {
  if (kind == 1) return "Only the total size at each price is sent; individual orders are not visible.";
  if (kind == 2) return "Every resting order is seen on its own, so the queue at each price can be shown.";
  return "This feed has no DOM (yet): only trades, or it is still loading.";
}

FeedButton feed_button(const FeedRow& r) {
  // The pause mark wins over the state, so a paused feed offers "Connect" even while its state is
  // not yet 6.
  if (r.state == 6 || r.paused) return {"Connect", "", 1};
  if (r.state == 7) return {"Try again", "Connect to this exchange again from a fresh start.", 1};
  return {"Disconnect", "", 0};
}

std::string_view feed_label(uint8_t venue) {
  // The venues' own phrases, but a capital for practice data: it starts a table cell.
  return venue == 1 ? "Practice data" : core::venue_source_phrase(core::VenueCode(venue));
}

std::string latency_text(uint64_t ns) {
  // Whole microseconds, cut off: 1,999 ns reads "1 µs". The two escaped bytes are the micro sign
  // in UTF-8, and the "s" after them ends the escape because it is no hex digit.
  if (ns < 1'000'000) return std::to_string(ns / 1000) + " \xC2\xB5s";
  return format("%.1f ms", double(ns) / 1e6);
}

std::string message_path_text(uint64_t timed, uint64_t p50_ns, uint64_t p99_ns) {
  static constexpr std::string_view kLast =
      " Last message = how long ago the newest message arrived from that exchange.";
  // With nothing timed the two percentiles mean nothing and are not shown.
  if (timed == 0)
    return "Inside the program, no message has been timed on its way to the screen buffer yet." + std::string(kLast);
  return "Inside the program, a message reaches the screen buffer in " + latency_text(p50_ns) + " (typical) to " +
         latency_text(p99_ns) + " (slowest 1 in 100)." + std::string(kLast);
}

std::string recording_behind_text(uint64_t not_saved) {
  if (not_saved == 0) return {};
  return "Recording is behind: the disk is slow (" + core::count_text(not_saved, "event") + " " +
         core::count_noun(not_saved, "was", "were") + " not saved). Prices on the screen are not affected.";
}

void feed_rates_update(FeedsWindowState& s, const std::vector<uint64_t>& messages, int64_t now) {
  // The old samples hold only for the same number of feeds, a clock that did not go back and
  // counters that did not fall. The unsigned subtraction below relies on the last: a fall from 10
  // to 4 would wrap to a huge count.
  bool same = messages.size() == s.samples.size() && now >= s.sample_time;
  for (size_t i = 0; same && i < messages.size(); ++i) same = messages[i] >= s.samples[i].second;
  if (!same) {
    s.samples.clear();
    for (uint64_t m : messages) s.samples.emplace_back(now, m);
    // No feed has a rate after a restart, so the cells show "-" until a second sample is far
    // enough away.
    s.rates.assign(messages.size(), {false, 0.0});
    s.sample_time = now;
    return;
  }
  // Times are in nanoseconds. Returning before the samples are touched lets the interval keep
  // growing across frequent calls; storing each one would keep it under 400 ms for good.
  if (now - s.sample_time < 400'000'000) return;
  s.rates.resize(messages.size(), {false, 0.0});
  for (size_t i = 0; i < messages.size(); ++i) {
    const double dt = double(now - s.samples[i].first) / 1e9;
    if (dt > 0) {
      // 500 new messages in 0.5 s give 1000/s; with an earlier rate of 600/s the row shows 800/s.
      // The first rate is taken as it is, having nothing to be averaged with.
      double rate = double(messages[i] - s.samples[i].second) / dt;
      if (s.rates[i].first) rate = 0.5 * rate + 0.5 * s.rates[i].second;
      s.rates[i] = {true, rate};
    }
    s.samples[i] = {now, messages[i]};
  }
  s.sample_time = now;
}

}  // namespace qx::app
