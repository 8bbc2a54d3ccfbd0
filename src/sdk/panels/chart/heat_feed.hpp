#pragma once
// The resting-orders heat map of one chart panel: each frame it ingests the
// heat stream, lays the panel out, moves the time and price axes (zoom
// easing, fling, live edge, price follow), has the heat layer built, derives
// the overlays and texts and hands everything to the heat chart scene. The
// same history draws the heat under bar charts.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "scene/flow/heat.hpp"
#include "sdk/docs/heat.hpp"
#include "sdk/panels/chart/heat_deep.hpp"
#include "sdk/panels/chart/heat_history.hpp"
#include "sdk/panels/chart/heat_layer.hpp"
#include "sdk/panels/chart/heat_replay.hpp"

namespace qx::bars {
struct Bar;
}

namespace qx::sdk {

inline constexpr std::string_view kHeatWaitingText = "Waiting for resting-orders data (the book must sync first)...";

// The clock every view snapshot carries: exchange time of the last update,
// local time of that update, speed in thousandths of real time.
struct HeatClock {
  int64_t exch = 0;
  int64_t local = 0;
  uint32_t speed = 1000;
};

// One trade cluster of a trade view.
struct HeatCluster {
  int64_t first_ns = 0, last_ns = 0;
  int64_t low = 0, high = 0;  // ticks
  int64_t price_x1000 = 0;    // thousandths of a tick
  int64_t size = 0;           // lots
  int64_t bought = 0, sold = 0;
};

// What the feed reads of the chart's view parts this frame.
struct HeatFrameInput {
  std::optional<HeatViewGeometry> geometry;  // part 0 when it is a heat view
  std::optional<HeatClock> clock;            // part 0's clock; none without parts
  std::shared_ptr<HeatRing> ring;            // part 0's heat stream (handed in when new)
  std::span<const HeatCluster> trades1;      // part 1 when it is a trade view
  std::span<const HeatCluster> trades2;      // part 2 when it is a trade view
  bool has_part1 = false, has_part2 = false;
  uint32_t budget_pct = 50;
  float right_margin_pct = 0;                 // the chart's margins.right
  std::optional<std::array<float, 2>> hover;  // pointer inside the panel
};

struct HeatZoomAnim {
  uint8_t state = 2;  // 0 free, 1 anchored, 2 idle
  double anchor_x = 0;
  double target = 0;
  std::optional<double> last_ms;
};

struct HeatFling {
  bool active = false;
  int64_t r_release = 0;
  double start_offset = 0, base_offset = 0;
  double v = 0;  // px per ms
  std::optional<double> start_ms;
};

// The layout of one frame.
struct HeatLayout {
  float s = 1, m = 4, a = 76, p = 0, w = 1, h0 = 1, v = 0, h = 1;
  scene::Rect plot{}, volume{}, side{};
  float axis_x = 0;
  float x_r = 0;
};

struct HeatFeed {
  std::unique_ptr<HeatHistory> history;
  std::shared_ptr<HeatRing> incoming;  // a new stream to take at the next ingest
  const HeatRing* attached = nullptr;  // the stream taken last (identity only)
  HeatSettings settings;
  // time axis
  int64_t right = 0;  // R
  double ns_per_px = 1e9, ns_per_px_lo = 1e6, ns_per_px_hi = 3.6e12;
  bool following = true;
  bool time_ready = false;
  HeatZoomAnim zoom;
  HeatFling fling;
  int64_t data_now = 0;
  // price axis
  bool price_ready = false;
  bool price_auto = true;
  double lo = 0, hi = 0;  // the range drawn, gliding to the followed one frame by frame
  // The range the follow sets: moved once per history column by that column's mid, so
  // that where it stands follows the data, not how many frames a fast run got.
  double follow_lo = 0, follow_hi = 0;
  int64_t followed = INT64_MIN;  // index of the newest level-0 column the follow took
  std::optional<double> mid;
  // frame products
  HeatLayout layout;
  HeatLayerResult layer_result;
  std::string label;  // base-asset label
  std::string title, status, readout;
  // pixel time table of the heat under bar charts
  std::vector<std::pair<int64_t, int64_t>> pixel_times;
  // overlays
  std::vector<scene::BboColumn> bands;
  std::vector<scene::BboColumn> bbo_line;
  std::vector<scene::HeatTrade> dots;
  std::vector<scene::VolumeBar> volume_bars;
  std::string volume_legend;
  int64_t volume_bucket_ms = 0;
  struct SideCache {
    bool valid = false;
    int level = 0;
    int64_t lo = 0, hi = -1;
    int64_t at_ns = 0;
    std::vector<HeatRowSizes> rows;
  } side;
  std::vector<scene::HistRow> side_bars;
  std::string side_label;
  struct Lots {
    bool valid = false;
    int64_t at_ns = 0;
    HeatValue value = HeatValue::Max;
    double lot_abs = 0, lot_mult = 0;
    HeatLots mode = HeatLots::Off;
    int level = 0;
    double avg = 0;
    std::vector<HeatWall> lines;
  } lots;
  std::vector<scene::Rect> lot_rects;
  std::optional<int64_t> price_marker;
  HeatDeepState deep;
  WallClock wall_clock;  // times the wall builds' budget; unset, the steady clock
  HeatDeepOutput deep_out;
  HeatViewGeometry deep_geometry;  // the history geometry the walls in `deep` were followed on
  scene::HeatChartState chart;
  uint64_t chart_scene_version = 0;  // the scene build the chart's slots were reserved in
  // scratch
  std::vector<HeatRowSizes> rows_scratch;
  std::vector<HeatRowSizes> lots_rows;
  std::vector<HeatDeepCluster> deep_clusters;
};

// Hands a new heat stream to the feed, taken at the next ingest; the same stream again is ignored.
void heat_feed_attach(HeatFeed& f, std::shared_ptr<HeatRing> ring);
// "BTC" for btc-usdt, "ETH" for ETHBTC, "coins" for an empty symbol.
std::string heat_base_unit_label(std::string_view symbol);
// The data clock: E + max(now - L, 0) * S / 1000, saturating; unchanged when E is 0.
int64_t heat_data_now(int64_t previous, const HeatClock& c, int64_t now_ns);
// One frame of a chart in heat-map mode.
void heat_feed_update(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst,
                      const scene::ChartStyle& style, int64_t now_ns, float width, float height,
                      scene::PanelScene& scene);
// The heat under a bar chart: maps every pixel column of the pane to the time of
// the bar drawn there and builds the layer in the classic look.
struct HeatBarAxis {
  double spacing = 6;
  double right_index = 0;  // index of the bar at the right end
  double offset = 0;       // fractional scroll, in bars
  double width = 0;        // pane width, px
};
struct HeatLinearPrice {
  double origin_y = 0;
  double top = 0;  // price at origin_y, ticks
  double px_per_tick = 1;
};
void heat_underlay_update(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst,
                          const scene::ChartStyle& style, int64_t now_ns, const scene::Rect& rect,
                          const HeatLinearPrice& price, const HeatBarAxis& axis, std::span<const bars::Bar> bars,
                          scene::PanelScene& scene);
// Fills the pixel time table from the bars (exposed for its arithmetic).
void heat_pixel_times(std::vector<std::pair<int64_t, int64_t>>& out, const HeatBarAxis& axis,
                      std::span<const bars::Bar> bars);

// "HH:MM:SS" (and ".mmm") of a UTC time in a zone.
std::string heat_clock_text(int64_t utc_ns, core::ZoneKind zone, int16_t offset, bool millis);

// Colour inputs of the layer from a chart style.
void heat_style_colours(const scene::ChartStyle& style, HeatLayerParams& p);

// Overlays of one frame (best bid and ask, dots, volume strip, side profile,
// big-order lines, deep extras), after the layer was built; `now_ns` times the side
// profile's and the big-order lines' refreshes (the frame's heat timer, heat_timer_now).
void heat_overlays_update(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst,
                          const scene::ChartStyle& style, int64_t now_ns);

}  // namespace qx::sdk
