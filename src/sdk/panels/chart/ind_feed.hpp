#pragma once
// Feeding a candle chart's overlays each frame: an instrument change resets
// them, an unchanged input feeds nothing, new bars are fed alone, a history
// that changed under the fed bars replays every overlay from the first bar, an
// overlay that asks for it is replayed alone from the tail, and points left of
// the bar window are trimmed.
#include <cstdint>
#include <span>

#include "sdk/panels/chart/ind_host.hpp"

namespace qx::sdk {

// The prepared bars of one frame.
struct FeedInput {
  std::span<const bars::Bar> bars;  // in index order; the last may be forming
  int64_t series_key = 0;           // names the bar source; handed to overlays before a run
  bool content = false;             // the view holds the series' own bars (not only a history prefix)
};

// Runs one frame of feeding over the host's slots.
void indicator_host_feed(IndicatorHost& host, const FeedInput& in, const core::Instrument& instrument);

}  // namespace qx::sdk
