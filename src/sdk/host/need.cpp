/*
 * Compares two panel data needs by value and tells apart the ways in which they can differ.
 * need_eq narrows from kind to instruments to the fields of that one kind, while need_same_set and
 * need_same_bars each judge a single aspect of a change. A change can stay on the running
 * subscription only when both of those hold, because need_same_bars alone also answers true for
 * different kinds. Nothing here keeps state, so the order of calls does not matter.
 */
#include "sdk/host/need.hpp"

namespace qx::sdk {

namespace {

using namespace engine;

bool bars_eq(const bars::BarType& a, const bars::BarType& b) {
  return a.kind == b.kind && a.param == b.param && a.param2 == b.param2;
}

bool column_eq(const ProfileColumnRequest& a, const ProfileColumnRequest& b) {
  return a.scope == b.scope && a.count == b.count && a.param == b.param && a.start_ns == b.start_ns;
}

template <class T, class Eq>
bool list_eq(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
  // Must come first: the loop indexes b by a's length. Two empty lists are equal, and the same
  // elements in another order are not.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!eq(a[i], b[i])) return false;
  return true;
}

// A field added to a need record must join its comparison below.
static_assert(sizeof(ChartNeed) == 168, "compare the new chart field in chart_eq");
static_assert(sizeof(DomNeed) == 48, "compare the new DOM field in dom_eq");
static_assert(sizeof(TapeNeed) == 64, "compare the new tape field in tape_eq");
static_assert(sizeof(FootprintNeed) == 72 && sizeof(VolumeProfileNeed) == 24 && sizeof(TpoNeed) == 16 &&
                  sizeof(PrintsNeed) == 24 && sizeof(HeatNeed) == 32,
              "compare the new field in kind_fields_eq");

// Fields count even when a flag beside them is off: with has_visible false on both sides,
// visible_first 10 against 12 still makes the needs unequal.
bool chart_eq(const ChartNeed& a, const ChartNeed& b) {
  return a.price_range == b.price_range && a.zoom_range == b.zoom_range && a.has_visible == b.has_visible &&
         a.visible_first == b.visible_first && a.visible_last == b.visible_last &&
         list_eq(a.columns, b.columns, column_eq) && a.explicit_bars == b.explicit_bars && a.bar_count == b.bar_count &&
         a.first_bar == b.first_bar && a.last_bar == b.last_bar && bars_eq(a.spec, b.spec) &&
         a.ticks_per_row == b.ticks_per_row && a.ids == b.ids && a.value_area == b.value_area &&
         list_eq(a.marks, b.marks,
                 [](const TimeMark& x, const TimeMark& y) { return x.tag == y.tag && x.time_ns == y.time_ns; });
}

bool dom_eq(const DomNeed& a, const DomNeed& b) {
  return a.anchor_mode == b.anchor_mode && a.recentre_margin == b.recentre_margin && a.fixed_price == b.fixed_price &&
         a.columns == b.columns && a.big_size == b.big_size && a.ticks_per_row == b.ticks_per_row &&
         a.refresh_window_ms == b.refresh_window_ms && a.rows == b.rows && a.recent_trades == b.recent_trades &&
         a.show_orders == b.show_orders;
}

bool tape_eq(const TapeNeed& a, const TapeNeed& b) {
  if (a.row_limit != b.row_limit || a.big_size != b.big_size || a.filter.min_size != b.filter.min_size ||
      a.filter.side != b.filter.side)
    return false;
  // Venues are matched by index, so the same values at swapped indices count as a change.
  for (int i = 0; i < 4; ++i)
    if (a.filter.venues[i] != b.filter.venues[i]) return false;
  return true;
}

// Requires a.kind == b.kind, since only a.kind picks the case; need_eq checks that before calling.
bool kind_fields_eq(const PanelDataNeed& a, const PanelDataNeed& b) {
  switch (a.kind) {
    case NeedKind::Chart:
      return chart_eq(a.chart, b.chart);
    case NeedKind::Dom:
      return dom_eq(a.dom, b.dom);
    case NeedKind::Tape:
      return tape_eq(a.tape, b.tape);
    // No fields of its own are compared, so for this kind need_eq rests on the instrument list
    // alone.
    case NeedKind::Watchlist:
      return true;
    case NeedKind::Footprint: {
      const auto &x = a.footprint, &y = b.footprint;
      return bars_eq(x.spec, y.spec) && x.explicit_bars == y.explicit_bars && x.bar_count == y.bar_count &&
             x.first_bar == y.first_bar && x.last_bar == y.last_bar && x.ids == y.ids &&
             x.imbalance_min_qty == y.imbalance_min_qty && x.imbalance_pct == y.imbalance_pct &&
             x.ticks_per_row == y.ticks_per_row && x.mode == y.mode && x.stacked_min == y.stacked_min;
    }
    case NeedKind::VolumeProfile: {
      const auto &x = a.profile, &y = b.profile;
      return column_eq(x.column, y.column) && x.ticks_per_row == y.ticks_per_row && x.value_area == y.value_area;
    }
    case NeedKind::Tpo: {
      const auto &x = a.tpo, &y = b.tpo;
      return x.period_minutes == y.period_minutes && x.ticks_per_row == y.ticks_per_row &&
             x.ib_periods == y.ib_periods && x.sessions == y.sessions && x.value_area == y.value_area &&
             x.merge == y.merge;
    }
    case NeedKind::Prints: {
      const auto &x = a.prints, &y = b.prints;
      return x.grouping == y.grouping && x.bucket_ms == y.bucket_ms && x.min_size == y.min_size &&
             x.start_ns == y.start_ns;
    }
    case NeedKind::Heat: {
      const auto &x = a.heat, &y = b.heat;
      return x.period_ns == y.period_ns && x.rows == y.rows && x.fixed_unit == y.fixed_unit &&
             x.unit_divisor == y.unit_divisor && x.ring_capacity == y.ring_capacity;
    }
  }
  // Reached only by a kind without a case above. Such a need is unequal even to itself, so it
  // reads as changed on each comparison.
  return false;
}

}  // namespace

bool need_eq(const engine::PanelDataNeed& a, const engine::PanelDataNeed& b) {
  // The order matters: && stops at a differing kind, before kind_fields_eq would compare members
  // that b's kind does not use.
  return a.kind == b.kind && a.instruments == b.instruments && kind_fields_eq(a, b);
}

// Looks at the bar type only. A chart going from bar_count 200 to 400 with the same spec fails
// need_eq but passes here and in need_same_set.
bool need_same_bars(const engine::PanelDataNeed& a, const engine::PanelDataNeed& b) {
  if (a.kind != b.kind) return true;
  if (a.kind == NeedKind::Chart) return bars_eq(a.chart.spec, b.chart.spec);
  if (a.kind == NeedKind::Footprint) return bars_eq(a.footprint.spec, b.footprint.spec);
  return true;
}

bool need_same_set(const engine::PanelDataNeed& a, const engine::PanelDataNeed& b) {
  // Instruments {7, 9} against {9, 7} give false.
  return a.kind == b.kind && a.instruments == b.instruments;
}

}  // namespace qx::sdk
