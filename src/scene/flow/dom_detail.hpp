#pragma once
// The steps of one DOM ladder frame, shared by the source files of the ladder.
#include <cstdint>
#include <span>

#include "scene/flow/dom.hpp"

namespace qx::scene {

// Everything one frame's steps read, computed once at its start.
struct DomFrame {
  DomPanelState& st;
  const DomSnapshot& snap;
  const core::Instrument& inst;
  const ChartStyle& style;
  PanelScene& scene;
  const DomLayout* L = nullptr;
  std::span<const DomRow> rows{};  // the visible rows
  int64_t t = 0, prev_t = 0;       // replay clock now and last frame
  int64_t tpr = 1;
  bool resync = false, missing = false, full = false;
};

void dom_update_maxima(DomFrame& f);
void dom_draw_header(DomFrame& f);
void dom_outsized_mask(DomFrame& f);
void dom_recent_trades(DomFrame& f);
// Draws visible row r (full or partial as its cache decides); true when the row is time-dependent.
bool dom_draw_row(DomFrame& f, uint32_t r);
void dom_venue_split(DomFrame& f);
void dom_queue_blocks(DomFrame& f, int64_t now);
// True while any mark or sweep flashes.
bool dom_draw_ribbon(DomFrame& f);
bool dom_draw_sweeps(DomFrame& f);
void dom_position_line(DomFrame& f);
void dom_footer(DomFrame& f);

}  // namespace qx::scene
