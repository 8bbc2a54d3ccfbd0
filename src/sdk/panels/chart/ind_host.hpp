#pragma once
// A chart's indicator host: the overlays it computes bar by bar (standard
// indicators, script instances, trade markers), each in a slot with the styles
// of its plots and the series it fills, plus the tail of bars it has fed them
// (closed bars and the bar still forming, kept apart) and the record of the
// last input, so that an unchanged frame feeds nothing. UI thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bars/series.hpp"
#include "core/instrument.hpp"
#include "core/view.hpp"
#include "sdk/indicators/indicator.hpp"
#include "sdk/panels/chart/ind_series.hpp"

namespace qx::sdk {

// One attached overlay.
struct IndicatorSlot {
  std::vector<PlotStyle> styles;
  std::shared_ptr<Indicator> indicator;  // shared with the settings' indicator list
  uint8_t changed = 1;                   // set at attach: the next frame replays this overlay alone
};

// The bars fed so far: closed bars in index order and the forming bar.
struct CandleTail {
  std::optional<uint64_t> first_key;
  std::optional<uint64_t> last_closed;
  std::vector<bars::Bar> closed;
  std::optional<bars::Bar> forming;
};

// The last input fed: its series key, bar count and last bar.
struct FeedSnapshot {
  bool present = false;
  int64_t series_key = 0;
  size_t count = 0;
  bars::Bar last{};
};

struct FeedCounters {
  uint64_t frames = 0;
  uint64_t skipped = 0;         // frames whose bars had not changed
  uint64_t updates = 0;         // bars handed to an overlay
  uint64_t replays = 0;         // every overlay fed again from the first bar
  uint64_t single_replays = 0;  // one overlay fed again from the tail
};

struct IndicatorHost {
  std::vector<IndicatorSlot> slots;
  // Parallel to the slots: what each overlay wrote, points keyed by bar index,
  // series id = plot id, title/colour/pane/style copied from its plot style.
  std::vector<core::SeriesList> series;
  std::optional<core::Instrument> instrument;
  uint64_t generation = 0;  // moves with every change of slots, styles or series
  CandleTail tail;
  FeedSnapshot input;
  FeedCounters counters;
};

// Appends a slot; hands the overlay the instrument and resets it when the host knows one.
size_t chart_attach_indicator(IndicatorHost& host, std::shared_ptr<Indicator> indicator);
// Removes a valid slot with its series and hands the overlay back.
std::shared_ptr<Indicator> chart_detach_indicator(IndicatorHost& host, size_t slot);
// Replaces (same plot id) or appends the slot's style and restyles its series;
// nothing for a slot that does not exist.
void chart_set_plot_style(IndicatorHost& host, size_t slot, const PlotStyle& style);

// Merges received bars from `first_new` on into the tail; `reset` starts it over.
void candle_tail_update(CandleTail& tail, std::span<const bars::Bar> bars, size_t first_new, bool reset);

// Every field of every bar equal (lists of the same length).
bool bar_lists_equal(std::span<const bars::Bar> a, std::span<const bars::Bar> b);
bool bar_equal(const bars::Bar& a, const bars::Bar& b);
// Zone kinds, open and close minutes and day bits equal; offsets only for fixed-offset zones.
bool session_key_equal(const core::SessionSpec& a, const core::SessionSpec& b);
// Every field an overlay's context depends on equal.
bool instrument_context_equal(const core::Instrument& a, const core::Instrument& b);

}  // namespace qx::sdk
