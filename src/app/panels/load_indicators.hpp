#pragma once
// What a panel shows while it waits for data: "Loading <name>…" at the bottom
// left of a panel whose data is still on its way, a load card over a chart
// being prepared, and a chart's notice at its top left. Nothing is kept
// between frames: each frame draws from what is pending then.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bars/series.hpp"
#include "engine/views/need.hpp"

namespace qx::shell {
struct InstrumentRef;
}
namespace qx::sdk {
struct PanelHost;
}

namespace qx::app {

// "5m", "1h", "2d", "15s", "100T", "4 range", "3 Renko", "2 Kagi", "250ms", "10µs"; other kinds their text form.
std::string bar_type_short_label(const bars::BarType& t);

// What loads: for the instruments shown now, the view's name ("footprint",
// "TPO", "heatmap", a bar type's short label, else "chart"); for other
// instruments the first one's symbol from the layout's table ("chart" without one).
std::string load_name(const engine::PanelDataNeed& pending, const engine::PanelDataNeed* shown,
                      const std::vector<shell::InstrumentRef>& table);

// The first need position whose data has not arrived yet, or none.
std::optional<size_t> pending_position(const sdk::PanelHost& host);

// Whether the panel holds data of what it shows now: a chart only once bars of
// its current instrument and bar type came in (an answer without bars is no
// data, so its load card can say that nothing traded); any other panel once
// every need is answered.
bool panel_holds_current_data(const sdk::PanelHost& host);

// The load card over a body (x, y, w, h in points): its left, top and width.
std::array<float, 3> load_card_place(std::array<float, 4> body);

// The "Loading ..." box (x0, y0, x1, y1) for a text of `text_w` by `text_h` points in a
// body (x, y, w, h): 48 points in from the body's left, its bottom 4 points above the
// line the body's quick button stands on (`button_line`), so it sits clear of the time
// scale, with 7 points of padding beside the text and 3 above and below.
std::array<float, 4> loading_box_rect(std::array<float, 4> body, float button_line, float text_w, float text_h);

// A chart being prepared: the stage its load card shows, an optional message,
// whether it is still in progress (the window repaints while it is), and the
// buttons a card that is done offers.
inline constexpr uint8_t kLoadCardTryAgain = 1, kLoadCardSignIn = 2;
struct ChartLoadCard {
  std::string stage;
  std::string message;
  bool in_progress = true;
  uint8_t buttons = kLoadCardTryAgain | kLoadCardSignIn;
};

// What a load card's button asked for, for whoever prepares the chart.
inline constexpr uint8_t kLoadTryAgain = 0, kLoadSignIn = 1, kLoadNoRequest = 255;
struct ChartLoadRequest {
  uint64_t panel = 0;
  uint8_t request = kLoadNoRequest;
};

// The wrap width of a notice in a body `width` points wide.
inline float notice_wrap_width(float width) {
  return width - 120 > 120 ? width - 120 : 120;
}

}  // namespace qx::app
