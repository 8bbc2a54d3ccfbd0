// The chart load status rules.
#include "app/accounts/load_status.hpp"

#include "app/accounts/symbol_switch.hpp"
#include "core/helpers.hpp"

namespace qx::app {

namespace {

ChartLoadStatus notice(std::string text) {
  return {false, std::move(text), 0};
}
ChartLoadStatus problem(std::string text, uint8_t action = 0) {
  return {true, std::move(text), action};
}

}  // namespace

// A state in 4 to 7 wins at once, so {3, 5} gives 3. Otherwise one slow feed outweighs the live
// ones: {1, 3} gives 1. An empty list, or one with only 0 or values above 7, gives 0.
uint8_t feed_class_of(const std::vector<uint8_t>& states) {
  bool slow = false, live = false;
  for (uint8_t s : states) {
    if (s >= 4 && s <= 7) return 3;
    slow = slow || s == 1 || s == 2;
    live = live || s == 3;
  }
  return slow ? 1 : live ? 2 : 0;
}

// Adding one less than a second before the division rounds up: 1.2 s becomes 2, exactly 1 s stays
// 1. Zero and negative times give 0.
uint64_t seconds_rounded_up(int64_t ns) {
  return ns <= 0 ? 0 : uint64_t((ns + 999'999'999) / 1'000'000'000);
}

std::optional<std::string> chart_limit_kind(uint32_t waiting_to_connect, uint32_t waiting_for_budget,
                                            bool unserved_limit_status) {
  // Tested first, so a venue that holds back both connections and requests is named as waiting for
  // the connection limit.
  if (waiting_to_connect > 0) return "connection limit";
  if (waiting_for_budget > 0 || unserved_limit_status) return "request limit";
  return std::nullopt;
}

std::optional<ChartLoadStatus> chart_load_status(const ChartLoadFacts& f) {
  const std::string& v = f.venue;
  const std::string& s = f.symbol;
  if (!f.allowed) return problem(venue_unavailable_text(v), 2);
  // Tested before has_data, so a chart that already draws still reports a rate limit.
  if (f.retry_after_s)
    return problem("Rate limited by the exchange: " + v + " asked us to slow down. Retrying in " +
                   std::to_string(*f.retry_after_s) + " s. Nothing is wrong with " + s + ".");
  if (f.has_data) return std::nullopt;
  if (f.error_text)
    return problem("Could not load " + s + " from " + v + ": " + *f.error_text +
                   ". Check your internet connection, then try again.");
  // Must come before the 20 second rules below, or a chart queued behind a limit would be reported
  // as not answering. From 90 s on the wait no longer counts and the later rules decide.
  if (f.limit_kind && f.elapsed_s < 90)
    return notice("Waiting for the exchange's " + *f.limit_kind + ": " + v + " lets only a few through a minute, so " +
                  s + " loads in a moment.");
  const uint8_t cls = f.feed_class.value_or(0);
  const std::string connecting = "Connecting to " + v + " for " + s + "\xE2\x80\xA6";
  if (!(f.shown && f.served) || cls == 0) {
    if (f.elapsed_s < 20) return notice(connecting);
    return problem(v + " did not answer for " + s + " within 20 seconds. It may be down or unreachable from here, or " +
                   s + " may not exist there. Try again.");
  }
  if (cls == 1) {
    if (f.elapsed_s < 20) return notice(connecting);
    return problem(v + " is slow to answer for " + s + ". Try again in a moment.");
  }
  // No waiting time here: a feed that is down is a problem from the first second.
  if (cls == 3)
    return problem("The connection to " + v + " is down, so " + s +
                   " cannot load. It reconnects by itself; press Try again to ask now.");
  // Only class 2 normally gets this far. At 15 s a busy chart still reads as loading, while one
  // that is not busy already says there is no recent history; from 30 s both become a problem.
  if (f.elapsed_s < 10 || (f.busy && f.elapsed_s < 30)) return notice("Loading " + s + " from " + v + "\xE2\x80\xA6");
  if (f.elapsed_s < 30)
    return notice(
        f.tick_chart ? v + " gave no recent trades for " + s + ". Waiting for the first trade: tick bars start now."
                     : v + " gave no recent history for " + s + ". Waiting for the first trade: the chart starts now.");
  return problem("No trades for " + s + " on " + v +
                 " so far, so there is nothing to draw. It may be a quiet market or a symbol that does not trade "
                 "there. The chart fills in when it trades.");
}

std::string tick_history_notice(const std::string& exchange, uint64_t total, int64_t oldest_ns, int64_t now_ns,
                                uint64_t per_bar) {
  if (total == 0)
    return "Live ticks only: " + exchange + " gave no trade history for this symbol, so tick bars start from now.";
  // The division drops part minutes, so 150 s reads as 2; anything shorter than a minute is shown
  // as 1.
  int64_t minutes = (now_ns - oldest_ns) / 60'000'000'000;
  if (minutes < 1) minutes = 1;
  // Keeps the division below from dividing by zero. Only full bars count: 1000 trades at 300 per
  // bar give 3.
  const uint64_t n = per_bar == 0 ? 1 : per_bar;
  const uint64_t bars = total / n;
  return "Tick bars: " + exchange + " gives the last " + core::count_text(total, "trade") + " (about " +
         std::to_string(minutes) + " min), enough for " + core::count_text(bars, "bar") + " of " +
         std::to_string(per_bar) + "; older bars do not exist. New trades add to it live.";
}

}  // namespace qx::app
