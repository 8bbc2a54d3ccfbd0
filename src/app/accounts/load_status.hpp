#pragma once
// What a chart in a symbol change says while it waits: connecting, loading, waiting
// for the exchange's limit, rate limited, not answering, not listed, no trades, or not
// available; and for tick charts how much trade history the venue gave.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::app {

// A notice shows progress; a problem offers Try again (action 0) or nothing (action 2).
struct ChartLoadStatus {
  bool problem = false;
  std::string text;
  uint8_t action = 0;
  friend bool operator==(const ChartLoadStatus&, const ChartLoadStatus&) = default;
};

// Everything the rules look at for one chart.
struct ChartLoadFacts {
  std::string venue;   // display name
  std::string symbol;  // as the table holds it
  bool allowed = true;
  std::optional<uint64_t> retry_after_s;  // whole seconds, rounded up, while the venue is blocked
  bool served = false;
  bool shown = false;
  bool has_data = false;
  double elapsed_s = 0;
  bool busy = false;
  bool tick_chart = false;
  std::optional<uint8_t> feed_class;  // only when served
  std::optional<std::string> error_text;
  std::optional<std::string> limit_kind;  // "connection limit" or "request limit"
};

// The feed class of a venue's feeds (states other than 0): 3 when any is in 4..7,
// else 1 when any is in 1 or 2, else 2 when any is Live, else 0.
uint8_t feed_class_of(const std::vector<uint8_t>& states);

// Which limit a chart waits for: "connection limit" while the venue's limiter holds
// connection attempts (`waiting_to_connect`), else "request limit" while it holds
// requests for budget, or when the connection of an unserved chart reports the
// request-limit sentence; none otherwise.
std::optional<std::string> chart_limit_kind(uint32_t waiting_to_connect, uint32_t waiting_for_budget,
                                            bool unserved_limit_status);

// The first rule that matches; none when the chart draws normally.
std::optional<ChartLoadStatus> chart_load_status(const ChartLoadFacts& f);

// Whole seconds until a block ends, rounded up (1.2 s left reads 2).
uint64_t seconds_rounded_up(int64_t ns);

// The notice of a tick chart of `per_bar` trades: how many trades the history gave
// (`total`, oldest at `oldest_ns`) or that only live ticks exist.
std::string tick_history_notice(const std::string& exchange, uint64_t total, int64_t oldest_ns, int64_t now_ns,
                                uint64_t per_bar);

}  // namespace qx::app
