#pragma once
// Drawings belong to the instrument, not to the chart: every chart of one
// instrument shows the same drawings, and they outlive the run in one file per
// instrument. The tools' default styles and the user's named styles are shared
// by every chart and kept in one file. `sync_drawings` does the bookkeeping
// once per frame: it loads the styles once, saves what a chart changed, hands
// one chart's changes to the other charts of the instrument (by generation,
// never by comparing contents) and loads an instrument's drawings the first
// time a chart shows it.
//
// Files in the drawings folder (written through the background file writer,
// whole files, pretty-printed with two-space indentation):
//   <key>.json       one instrument's drawings: {"version": 1, "next_id": N,
//                    "items": [...]} as the drawing set's JSON. An instrument
//                    without drawings has no file: removing the last drawing
//                    queues the file's removal on the same writer, in order
//                    with the writes of that file, so an older queued write can
//                    never bring removed drawings back.
//   _templates.json  {"version": 1, "defaults": {tool: style, ...},
//                    "named": {name: style, ...}}. A key never starts with "_".
// <key> is the base64url (no padding) of the venue's name and of the symbol,
// joined by "_".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/nav/drawing.hpp"

namespace qx::sdk {
struct DrawState;
}

namespace qx::app {

// One instrument's drawings as shared between its charts.
struct SharedDrawingSet {
  uint64_t gen = 0;
  scene::Drawings set;
};

// Generations last given to (or taken from) one chart.
struct ChartDrawingGens {
  std::optional<uint64_t> drawings;
  std::optional<uint64_t> styles;
};

struct DrawingsStore {
  std::optional<std::string> folder;  // none: nothing is read, written or shared
  bool styles_loaded = false;
  uint64_t styles_gen = 0;
  scene::DrawingStyleStore styles;
  std::map<std::string, SharedDrawingSet> sets;
  std::map<uint64_t, ChartDrawingGens> panel_gens;
};

// One chart panel as the sync sees it this frame.
struct DrawingsChart {
  uint64_t panel = 0;
  std::optional<std::string> key;  // the instrument key; none: the chart is skipped
  sdk::DrawState* draw = nullptr;  // none: not a chart panel
  bool needs_paint = false;        // set when drawings were given to the chart
};

// The venue's name in instrument keys by venue code; codes not listed are "unknown".
std::string_view drawings_venue_name(uint8_t venue_code);

// One frame of the sync over the charts in panel order; `live_panels` are the
// ids of every panel still in the window (others are forgotten). Returns the
// messages to show, in the order they arose.
std::vector<std::string> sync_drawings(DrawingsStore& store, std::vector<DrawingsChart>& charts,
                                       const std::vector<uint64_t>& live_panels);

// The styles file's JSON text, and its reading over the built-in styles.
std::string drawing_styles_json(const scene::DrawingStyleStore& styles);
std::optional<std::string> read_drawing_styles_text(std::string_view text, scene::DrawingStyleStore& out);

}  // namespace qx::app
