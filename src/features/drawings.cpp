/*
 * Turns a script's per-price read sites into table entries and answers them later. Registration
 * either records a drawing site or registers a shared price query. When a value is read, a zone
 * entry rounds the price to ticks, searches the handle list and reads the state or end price from
 * the handle found, while any other query entry goes to the shared queries. Reads leave the handle
 * list unchanged.
 */
#include "features/drawings.hpp"

#include <cmath>
#include <limits>

namespace qx::features {

namespace {

constexpr double kNa = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::optional<int64_t> script_price_key(double x, double tick_size) {
  // Writing the test as !(tick_size > 0) also turns away a NaN tick size.
  if (!std::isfinite(x) || !(tick_size > 0)) return std::nullopt;
  // Rounding absorbs floating-point noise: 100.2500001 at a tick size of 0.25 still gives key 401.
  const double k = std::round(x / tick_size);
  // 9e15 is below 2^53, so every whole number up to it is exact in a double and the cast cannot
  // overflow.
  if (!(std::fabs(k) <= 9e15)) return std::nullopt;
  return static_cast<int64_t>(k);
}

ScriptQuery script_query_register(FeatureFrame& f, PriceQueries& q, const PriceQuerySpec& spec, uint16_t series) {
  ScriptQuery e;
  if (spec.kind == 10 || spec.kind == 11) {
    // Zone reads share nothing with the frame: the handles they read belong to the script.
    e.type = spec.kind == 10 ? kScriptZoneState : kScriptZoneEndPrice;
    e.site = spec.p16;
    e.family = static_cast<uint8_t>(spec.p32 & 0xFF);
    return e;
  }
  e.type = kScriptPriceQuery;
  e.query = price_query_register(f, q, spec, series);
  return e;
}

const DrawingHandle* drawing_handle_find(const DrawingHandles& d, uint8_t family, uint16_t site, int64_t key) {
  // A call site may run many times; the newest drawing of that site and price is the one a read means.
  for (size_t i = d.list.size(); i-- > 0;) {
    const DrawingHandle& h = d.list[i];
    if (h.site == site && h.family == family && h.price_key == key) return &h;
  }
  return nullptr;
}

double zone_state_read(const ZoneTable& zones, const DrawingHandle* h) {
  if (!h) return 0.0;
  // A value the handle keeps itself wins over its zone.
  if (h->own & kDrawingOwnState) return static_cast<double>(h->state);
  if (h->target == kDrawingZone && h->zone < zones.zones.size())
    return static_cast<double>(zones.zones[h->zone].end_reason) + 1.0;
  return 1.0;
}

double zone_end_price_read(const FeatureFrame& f, const DrawingHandle* h) {
  if (!h) return kNa;
  if (h->own & kDrawingOwnPrice) return frame_price_value(f, h->own_price);
  if (h->target == kDrawingZone && h->zone < f.zones.zones.size()) {
    const Zone& z = f.zones.zones[h->zone];
    if (z.end_reason != kZoneLive) return frame_price_value(f, z.end_price);
  }
  return kNa;
}

double script_query_value(FeatureFrame& f, const PriceQueries& q, const DrawingHandles& d, const ScriptQuery& e,
                          double x, int64_t bar, double tick_size) {
  switch (e.type) {
    case kScriptPriceQuery:
      return price_query_value(f, q, e.query, x, bar, tick_size);
    case kScriptZoneState:
    case kScriptZoneEndPrice: {
      const std::optional<int64_t> k = script_price_key(x, tick_size);
      if (!k) return kNa;
      const DrawingHandle* h = drawing_handle_find(d, e.family, e.site, *k);
      return e.type == kScriptZoneState ? zone_state_read(f.zones, h) : zone_end_price_read(f, h);
    }
    default:
      return kNa;
  }
}

}  // namespace qx::features
