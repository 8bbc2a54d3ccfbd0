#pragma once
// Drawing handles of a script and the script's table of per-price reads. A
// script's `zone` and `ray` calls leave drawing handles (the strategy runtime
// owns the list and appends to it as the calls run); `zone.state` and
// `zone.end_price` read the newest handle of their call site. Every other
// per-price read of a script goes to the frame's shared price queries.

#include <cstdint>
#include <optional>
#include <vector>

#include "features/frame.hpp"
#include "features/queries.hpp"

namespace qx::features {

// Which drawing call made a handle.
enum DrawingFamily : uint8_t { kDrawingFamilyZone = 0, kDrawingFamilyRay = 1 };

// What a handle stands for.
enum DrawingTarget : uint8_t {
  kDrawingOther = 0,  // a drawing the zone table does not know
  kDrawingZone = 1,   // a zone (or ray) of the frame's zone table
};

// Bits of `DrawingHandle::own`: values the handle keeps itself instead of reading them from its target.
inline constexpr uint8_t kDrawingOwnState = 1;
inline constexpr uint8_t kDrawingOwnPrice = 2;

// One drawing made by one executed zone or ray call.
struct DrawingHandle {
  int64_t price_key = 0;  // the call's first price in ticks (zone low, ray price): what reads match on
  int64_t own_price = 0;  // ticks; read when `own` has kDrawingOwnPrice
  uint32_t zone = 0;      // zone table index when `target` is kDrawingZone
  uint16_t site = 0;      // number of the drawing call within the script
  uint8_t family = kDrawingFamilyZone;
  uint8_t target = kDrawingOther;
  uint8_t own = 0;
  uint8_t state = 0;  // read when `own` has kDrawingOwnState
};

// The drawing handles of one script, oldest first.
struct DrawingHandles {
  std::vector<DrawingHandle> list;
};

// Types of a script's query table entry.
enum ScriptQueryType : uint8_t {
  kScriptPriceQuery = 0,    // a shared price query of the frame
  kScriptZoneState = 1,     // `zone.state` of a drawing call
  kScriptZoneEndPrice = 2,  // `zone.end_price` of a drawing call
};

// One per-price call site of a script.
struct ScriptQuery {
  uint32_t query = 0;  // price query index (type 0)
  uint16_t site = 0;   // drawing call number (types 1 and 2)
  uint8_t type = kScriptPriceQuery;
  uint8_t family = kDrawingFamilyZone;  // types 1 and 2
};

// The key of a script price in ticks; none for a non-finite price, a non-positive tick size or
// a price more than 9 × 10^15 ticks from zero.
std::optional<int64_t> script_price_key(double x, double tick_size);
// The table entry of one call site: kinds 10 and 11 become zone reads of site `p16` and family
// (low byte of `p32`, 1 for a ray); every other kind registers a shared price query.
ScriptQuery script_query_register(FeatureFrame& f, PriceQueries& q, const PriceQuerySpec& spec, uint16_t series);
// The newest handle of (family, site) whose price key is `key`; null when there is none.
const DrawingHandle* drawing_handle_find(const DrawingHandles& d, uint8_t family, uint16_t site, int64_t key);
// `zone.state` of a handle: 0 no handle, its own state byte, a zone's end reason + 1, else 1.
double zone_state_read(const ZoneTable& zones, const DrawingHandle* h);
// `zone.end_price` of a handle: its own price, the end price of an ended zone, else na.
double zone_end_price_read(const FeatureFrame& f, const DrawingHandle* h);
// One `at_price` call of a script for table entry `e` at price x and the script's bar (−1 = the latest).
double script_query_value(FeatureFrame& f, const PriceQueries& q, const DrawingHandles& d, const ScriptQuery& e,
                          double x, int64_t bar, double tick_size);

}  // namespace qx::features
