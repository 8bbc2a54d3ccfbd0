#pragma once
// Evaluation: one piece of fresh data against every rule, with the repeat gates,
// the fired log and the hand-over of webhook and phone-push jobs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alert/rule.hpp"

namespace qx::alert {

struct AlertStore;

enum class AlertObservationKind : uint8_t { price = 0, bar = 1, trade = 2, script = 3, event = 4 };
// Trade sides of an observation.
inline constexpr uint8_t kTradeSell = 0;
inline constexpr uint8_t kTradeBuy = 1;
inline constexpr uint8_t kTradeNoSide = 2;

// One piece of data; prices and sizes already in the instrument's units.
struct AlertObservation {
  AlertObservationKind kind = AlertObservationKind::price;
  int64_t time = 0;             // ns since 1970; a bar's time for bars
  std::string_view symbol;      // none for events
  double price = 0.0;           // price, trade
  double volume = 0.0;          // bar
  double delta = 0.0;           // bar
  bool has_delta = true;        // bar: false when the data has no aggressor side
  uint32_t bar_secs = 0;        // bar: its length; 0 reaches every bar rule
  double size = 0.0;            // trade
  uint8_t side = kTradeNoSide;  // trade
  std::string_view script;      // script alert: the script's name
  std::string_view text;        // script alert's message; event title
};

// One firing, returned to the caller and handed to delivery.
struct AlertFiring {
  std::optional<double> price;
  std::string title;
  std::string label;
  std::string text;
  std::string_view kind;  // "cross" ... "event"; "test" for a test message
  uint64_t rule_id = 0;
  int64_t time = 0;
  AlertChannels channels;
};

// Bar number of a time for bars of `bar_secs` seconds (0 counts as 1).
int64_t alert_bar_number(int64_t time_ns, uint32_t bar_secs);

// Checks every rule against the observation; returns the firings in rule order.
// A delivery that cannot be queued is logged as a problem at `now_ns`, the
// clock of the per-frame alerts step (the observation may be older).
std::vector<AlertFiring> alerts_check_and_fire(AlertStore& store, const AlertObservation& obs, int64_t now_ns);

}  // namespace qx::alert
