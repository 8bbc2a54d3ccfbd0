#pragma once
// The runtime plan of a script instance: fixed-size records read from the
// manifest with the instance's input values, saying which order-flow data the
// script needs (features, price queries, sequences, book, orders, events),
// which handlers and timers it has and how its outputs are declared. Building
// it never fails: an entry that cannot be read becomes its kind's neutral
// record, and every list has as many records as the manifest array it comes
// from, so a position in a list is the number the script uses for the item.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "features/slots.hpp"
#include "wasm/module.hpp"

namespace qx::strat {

// A text of at most 31 bytes, cut at a character boundary.
struct ShortName {
  uint8_t length = 0;
  std::array<char, 31> bytes{};
  std::string_view view() const { return {bytes.data(), length}; }
};

// The text cut to at most 31 bytes at a character boundary.
ShortName short_name_of(std::string_view text);

// kind: 0 footprint, 1 session, 2 recent value (arg = value field: volume 0,
// delta 1, buy 2, sell 3, trades 4, largest 5); 3 book size, 4 book orders,
// 5 pulled, 6 stacked, 7 iceberg refills, 8 iceberg hidden (arg = side, bid 0,
// ask 1); 9 footprint imbalance (arg 255); 10 drawing state, 11 drawing end
// price (site; value low byte 1 ray, 0 zone); 12 unreadable. Kinds 2, 5, 6
// carry their window in ms in `value`.
struct PriceQueryPlan {
  uint8_t kind = 12;
  uint8_t arg = 0;
  uint16_t site = 0;
  uint32_t value = 0;
};
static_assert(sizeof(PriceQueryPlan) == 8);
inline constexpr uint8_t kQueryUnreadable = 12;

// Bits 0..7 kind (0 footprint rows, 1 stacked runs, 2 naked points of control),
// 8..15 side (stacked: buy 1, sell 0, both 2), 16..31 count (naked points).
using SeqPlan = uint32_t;

struct HandlerPlan {
  uint32_t line = 0;
  uint32_t quiet_ms = 5000;
  wasm::EventKind event = wasm::EventKind::Unknown;
  uint8_t once_per_episode = 0;
};

struct PlotPlan {
  ShortName title;
  uint32_t color = 0;
  uint16_t number = 0;
  uint8_t style = 1;  // line 1, steps 2, dots 3, columns 4, area 5
  uint8_t width = 1;
  uint8_t pane = 0;  // 0 the price pane; n the n-th named pane
};

struct LevelPlan {
  uint16_t number = 0;
  double value = 0;  // NaN unless a constant
};

struct ShadePlan {
  uint16_t a = 0, b = 0;
  uint32_t color = 0;
};

struct MarkPlan {
  uint8_t immediate = 0;
  uint8_t shape = 0;     // arrow_up 1 .. dash 10, 0 other
  uint8_t position = 0;  // above 1, below 2
};

struct AlertPlan {
  double every_ms = 0;
  bool immediate = false;
};

struct DrawingPlan {
  uint32_t until_kind = 0;  // 0 touched, 1 crossed, 2 session end, 3 forever, 4 a count in `until_value`
  uint32_t until_value = 0;
  uint8_t style = 0;  // solid 1, dashed 2, dotted 3
};

struct PlanNeeds {
  uint8_t orders = 0;
  uint8_t events = 0;
  uint8_t book = 0;  // 1 top of book, 2 book levels
  uint8_t reserved = 255;
};

struct RuntimePlan {
  std::vector<features::FeatureSpec> features;
  std::vector<PriceQueryPlan> price_queries;
  std::vector<SeqPlan> seqs;
  std::vector<HandlerPlan> handlers;
  std::vector<uint32_t> timers;  // periods in ms
  std::vector<PlotPlan> plots;
  std::vector<LevelPlan> levels;
  std::vector<ShadePlan> shades;
  std::vector<MarkPlan> marks;
  std::vector<AlertPlan> alerts;
  std::vector<DrawingPlan> zones;
  std::vector<DrawingPlan> rays;
  std::vector<ShortName> watches;
  PlanNeeds needs;
  // The manifest's "update" is "every_trade": the bar body runs again on the open bar at
  // the end of every batch of market data, not only when the bar closes.
  bool rerun_open_bar = false;
};

// The plan of a module for these input values and the instrument's quantity exponent.
RuntimePlan build_runtime_plan(const wasm::ScriptModule& module, std::span<const double> inputs,
                               std::optional<uint8_t> qty_exp);

}  // namespace qx::strat
