#pragma once
// Texts a chart panel writes while it builds its scene and answers the tab
// body: fixed-point prices into a scene text buffer, quantities, the short
// label of a bar type, the legend lines at a bar, the hover texts of the
// ladder queue, iceberg marks and the acceptance pane, and the status texts of
// the resting-orders size cut and the compare value labels.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bars/series.hpp"
#include "core/instrument.hpp"
#include "scene/candle/candle_chart.hpp"
#include "scene/format.hpp"
#include "scene/nav/block_view.hpp"
#include "scene/nav/nav_layer.hpp"
#include "scene/nav/price_scale.hpp"

namespace qx::sdk {

// Appends scale x value with exactly min(decimals, 19) decimals; appends
// nothing when the product overflows or the whole piece does not fit.
void textbuf_push_fixed(scene::TextBuf& buf, int64_t scale, uint8_t decimals, int64_t value);
// A quantity in the current number detail; "0" for anything not finite or not above 0.
std::string quantity_text(double x);

// The bar type's short label ("15s", "2D", "250ms", "100T", "10x3PnF").
std::string bar_type_label(const bars::BarType& t);
// Time detail of the crosshair label: 0 minutes, 1 seconds, 2 milliseconds.
uint8_t bar_time_detail(const bars::BarType& t);

// One series an indicator draws, as the legend reads it.
struct LegendSeries {
  std::span<const scene::SeriesPoint> points;  // sorted by bar key
  std::string_view name;
  uint32_t color = 0;     // 0: the style's palette
  bool quantity = false;  // values are quantities, not prices
  uint32_t number = 0;
};
struct LegendIndicator {
  std::optional<std::string_view> display_name;  // none: the indicator gives no name at all
  std::span<const LegendSeries> series;
};
// Writes the legend at `bar_key` into `out` (entries are reused) and returns
// how many are valid. An indicator without a display name gets no entries;
// the later ones still get theirs.
size_t legend_build(std::span<const LegendIndicator> indicators, int64_t bar_key, const core::Instrument& inst,
                    const scene::ChartStyle& style, std::vector<scene::LegendLine>& out);

// One entry of the queue at a ladder price (block, inferred or real order, ...).
struct QueueItem {
  uint8_t kind = 0;   // 0 block, 1 last block, 2 inferred, 3 real, 4 before watching, 5 traded, 6 cancelled, 7 more
  uint8_t side = 0;   // 0 bid, 1 ask
  int64_t price = 0;  // ticks
  uint32_t place = 0, count = 0;
  int64_t size = 0;         // size units (10^-qty_exp)
  int64_t second = 0;       // the rest, or the lot
  int64_t level_total = 0;  // size units
  std::optional<int64_t> age_ns;
};
// ", in the queue for 1 s" and the other age forms.
std::string queue_age_suffix(int64_t age_ns);
// "Bid at 100.50\nQueue place 2 of 5: ..." with the notional line where it applies.
std::string queue_text(const QueueItem& item, const core::Instrument& inst);
// The line that says where the queue comes from.
std::string_view queue_source_line(bool inferred);
// The queue item of a block card at a level's price; `true_orders` when the blocks are the
// level's own orders of an order-by-order book.
QueueItem block_queue_item(const scene::BlockHover& card, int64_t price, bool true_orders);
// The text of a block card: its queue item's text.
std::string block_queue_hover_text(const scene::BlockHover& card, int64_t price, bool true_orders,
                                   const core::Instrument& inst);

// One iceberg mark as its hover reads it.
struct IcebergMark {
  int64_t price = 0;   // ticks
  int64_t traded = 0;  // size units
  uint32_t refills = 0;
  uint8_t side = 0;  // 0 bid side, 1 ask side
};
std::string iceberg_text(const IcebergMark& mark, const core::Instrument& inst);

// One acceptance entry of the acceptance pane.
struct AcceptanceEntry {
  float center_x = 0, half_width = 0;
  int64_t price = 0;  // ticks
  int64_t first = 0, second = 0;
  uint32_t compared = 0;
  bool buying = false;
};
// "Acceptance 100.50: buying 12, buying one price higher 3, 4 prices compared".
std::string acceptance_text(const AcceptanceEntry& e, uint8_t comparison, const core::Instrument& inst);

// What the size-cut status of the resting-orders heat reads of a chart.
struct HeatCutInputs {
  bool resting_orders = false;  // the chart shows the heat map
  bool show_heat = false;       // the heat is drawn under bars
  double size_cut = 0;          // 0 or less: no cut
  double measured_cut = 0;      // base units
  double below = 0;             // above 0 fades, else hides
  std::string_view unit_label;  // empty reads as "coins"
};
std::optional<std::string> heat_size_cut_status_text(const HeatCutInputs& in);

// One resolved compare source (its instrument and colour).
struct CompareSource {
  core::InstrumentId instrument = 0;
  uint32_t color = 0;
};
// One compare overlay as its value labels read it.
struct CompareLabelOverlay {
  bool absolute = false;  // mode "absolute", else "percent"
  uint8_t side = 1;       // 0 left, 1 right
  bool range_present = false;
  double lo = 0, hi = 0;  // the overlay's values in view
  double a = 0, b = 0;    // main-chart prices that lo and hi are drawn at
  std::optional<core::Instrument> instrument;
};
struct CompareAxisLabel {
  std::string text;
  uint64_t overlay = 0;
  uint32_t color = 0;
  float y = 0;
  uint8_t side = 0;
};
struct CompareAxisLabels {
  std::vector<CompareSource> sources;
  std::vector<CompareAxisLabel> labels;
  uint32_t plot_ready = 0;
  float plot_x = 0, plot_y = 0, plot_w = 0, plot_h = 0;
};
struct CompareLabelInputs {
  std::span<const CompareSource> sources;
  std::span<const CompareLabelOverlay> overlays;
  const core::Instrument* instrument = nullptr;  // the chart's; null when absent
  bool plot_ready = false;
  scene::Rect plot{};
  scene::PriceScale prices{};  // top = origin y, top_value = price at the origin in ticks
};
CompareAxisLabels compare_axis_labels(const CompareLabelInputs& in);

}  // namespace qx::sdk
