/*
 * Turns one panel of physical series into the bundle the views read, and can first load that panel
 * from the lake. The work runs on a private copy of the series map: the crop revisions are added
 * first, because the link tests at the end look them up like recorded series. The hurricane part
 * hangs on one timestamp, the publication time of the last active-count point, and a storm whose
 * series ends at another time is left out. Chokepoint rows, episodes and link tests share one
 * lookup that points into the copy, so the copy must outlive them.
 */
#include "macro/physical/bundle.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/time.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/physical/hypotheses.hpp"

namespace qx::macro {

namespace {

// Scans by definition fields, since the callers do not have the map key. Without a dim1 the first
// match in key order wins, whatever its dim1. The pointer stays valid while that entry is in the
// map.
const PhysicalSeries* find_in(const std::map<std::string, PhysicalSeries>& series, std::string_view source,
                              std::string_view native_id, std::optional<std::string_view> dim1) {
  for (const auto& [key, s] : series)
    if (s.definition.source == source && s.definition.native_id == native_id && (!dim1 || s.definition.dim1 == *dim1))
      return &s;
  return nullptr;
}

// The returned function keeps a reference to the map and hands out pointers to its points, so
// neither may be used after the map is gone.
PanelSeriesLookup lookup_over(const std::map<std::string, PhysicalSeries>& series) {
  return [&series](std::string_view source, std::string_view native_id,
                   std::optional<std::string_view> dim1) -> std::optional<PanelSeriesRef> {
    const PhysicalSeries* s = find_in(series, source, native_id, dim1);
    if (!s) return std::nullopt;
    return PanelSeriesRef{&s->points, s->provenance, s->definition.dim1};
  };
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(0, p.size()) == p;
}
// The size test must come first: with a shorter text the subtraction would wrap round and substr
// would throw.
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

void wasde_revision_series_add(std::map<std::string, PhysicalSeries>& series) {
  // The first name goes into the series ids, the second into the title.
  static constexpr std::pair<std::string_view, std::string_view> kCrops[] = {
      {"CORN", "corn"}, {"SOYBEANS", "soybeans"}, {"WHEAT", "wheat"}};
  for (const auto& [upper, lower] : kCrops) {
    const std::string id = "WASDE_" + std::string(upper) + "_US_ENDSTK";
    std::vector<std::pair<std::string_view, const std::vector<PanelPoint>*>> years;
    // Each match is one marketing year, named by dim1. The views and pointers collected here refer
    // to map entries, which stay in place until the insert at the end.
    for (const auto& [key, s] : series)
      if (s.definition.source == "wasde" && s.definition.native_id == id && s.definition.dim2 == "million_bushels")
        years.emplace_back(s.definition.dim1, &s.points);
    if (years.empty()) continue;
    std::stable_sort(years.begin(), years.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Keyed by day so that the points come out in day order with one per day. When two marketing
    // years changed on the same day, the year that sorts later overwrites the earlier one.
    std::map<int64_t, PanelPoint> by_day;
    for (const auto& [year, points] : years)
      for (size_t i = 1; i < points->size(); ++i) {
        const PanelPoint& earlier = (*points)[i - 1];
        const PanelPoint& later = (*points)[i];
        // Estimates of 2100 and then 2050 give -50 on the second report's day, with that report's
        // publication time, so the change is not dated before it was known. A year's first report
        // has no predecessor and gives nothing.
        by_day[later.day] = PanelPoint{later.day, later.value - earlier.value, later.published_at, later.period_start};
      }
    if (by_day.empty()) continue;
    auto def = series_definition_new(
        "derived", id + "_REVISION",
        "Change in the US " + std::string(lower) + " ending-stocks estimate vs the previous report",
        static_cast<SeriesUnit>(19), Frequency::Monthly, SeriesTransform::Chg, static_cast<RevisionPolicy>(1),
        "release day of the later report", "", "", "", "");
    if (!def) continue;
    PhysicalSeries s;
    s.definition = *def;
    for (const auto& [day, p] : by_day) s.points.push_back(p);
    s.provenance =
        "derived from the recorded WASDE series (wasde partition): later estimate minus earlier estimate for the same "
        "marketing year";
    // Replaces an entry with the same key. Inserting is fine here because the loop over the map
    // has ended.
    series.insert_or_assign(def->key, std::move(s));
  }
}

std::optional<double> nhc_storm_coord(const std::map<std::string, PhysicalSeries>& series, std::string_view storm_id,
                                      std::string_view axis) {
  const PhysicalSeries* active = find_in(series, "nhc", "NHC_ACTIVE_COUNT", std::nullopt);
  if (!active || active->points.empty()) return std::nullopt;
  const std::string id = "NHC_" + std::string(storm_id) + "_" + std::string(axis);
  const PhysicalSeries* s = find_in(series, "nhc", id, std::nullopt);
  // Times must be equal, not just close: a storm missing from the newest snapshot still has its
  // old points, and this keeps them from passing as current.
  if (!s || s->points.empty() || s->points.back().published_at != active->points.back().published_at)
    return std::nullopt;
  return s->points.back().value;
}

PhysicalBundle physical_bundle_from(const PhysicalPanel& panel) {
  const auto t0 = std::chrono::steady_clock::now();
  PhysicalBundle out;
  std::map<std::string, PhysicalSeries> series = panel.series;  // the shared panel stays as it is
  out.notes = panel.notes;
  out.panel_total = panel.rows_scanned;
  out.panel_as_of = panel.cutoff;
  // Must precede the link tests, whose wasde_ entries read the "derived" series made here.
  wasde_revision_series_add(series);

  if (const PhysicalSeries* active = find_in(series, "nhc", "NHC_ACTIVE_COUNT", std::nullopt);
      active && !active->points.empty()) {
    NhcSnapshot snap;
    snap.snapshot_ns = active->points.back().published_at;
    snap.active = active->points.back().value;
    const PhysicalSeries* gulf = find_in(series, "nhc", "NHC_ACTIVE_GULF_COUNT", std::nullopt);
    // A missing or empty Gulf series counts as 0, while a missing active count leaves out the
    // whole snapshot.
    snap.gulf = gulf && !gulf->points.empty() ? gulf->points.back().value : 0;
    const std::string when = core::format_timestamp_ns_utc(snap.snapshot_ns);
    // The line keeps its "cyclone(s)"; only a count of one reads in the singular.
    const std::string active_text = snap.active == 1 ? std::string("1 active tropical cyclone")
                                                     : format_shortest(snap.active) + " active tropical cyclone(s)";
    snap.text = "NHC CurrentStorms.json snapshot retrieved " + when + "\n" + active_text + ", " +
                format_shortest(snap.gulf) + " inside the Gulf box\nUnit: count\n" + active->provenance +
                "\nThis is a recorded snapshot, not a live view: it is as old as the last fetch.";
    // The wind series stands for the storm; its dim1 is the id from which the names of the two
    // coordinate series are built.
    for (const auto& [key, s] : series) {
      const SeriesDefinition& d = s.definition;
      if (d.source != "nhc" || !starts_with(d.native_id, "NHC_") || !ends_with(d.native_id, "_WIND")) continue;
      if (s.points.empty() || s.points.back().published_at != snap.snapshot_ns) continue;
      const auto lat = nhc_storm_coord(series, d.dim1, "LAT");
      const auto lon = nhc_storm_coord(series, d.dim1, "LON");
      // A storm without both coordinates gets no row, so there can be fewer rows than the active
      // count says.
      if (!lat || !lon) continue;
      StormRow r;
      r.storm_id = d.dim1;
      r.second = d.dim2;
      r.wind = s.points.back().value;
      r.latitude = *lat;
      r.longitude = *lon;
      // Edges count as inside, and west is negative: 27.0, -90.0 is in the box, 27.0, -80.0 is
      // east of it.
      r.in_gulf = *lat >= 24.0 && *lat <= 30.5 && *lon >= -97.8 && *lon <= -82.5;
      r.text = r.storm_id + " " + r.second + ": " + format_fixed(r.wind, 0) + " kt at " + format_fixed(*lat, 1) + ", " +
               format_fixed(*lon, 1) + "\nUnit: knots, degrees\nSnapshot " + when + "\n" + s.provenance;
      out.storms.push_back(std::move(r));
    }
    out.nhc = std::move(snap);
  }

  if (const PhysicalSeries* oni = find_in(series, "enso", "ONI", std::string_view("anomaly"));
      oni && !oni->points.empty()) {
    const PanelPoint& last = oni->points.back();
    out.oni =
        OniIndex{"Oceanic Nino Index " + format_fixed(last.value, 2, true) + " degrees C, three-month season ending " +
                     format_day_iso(last.day) + "\nSource: NOAA CPC; units degrees Celsius\n" + oni->provenance +
                     "\nCPC recomputes recent seasons; this is the value as retrieved",
                 last.day, last.value};
  }

  const PanelSeriesLookup lookup = lookup_over(series);
  out.world_rows = chokepoint_world_rows(lookup);
  out.episodes = chokepoint_episodes(lookup);
  // Results keep the order of the hypothesis table.
  for (const LinkHypothesis& h : link_hypotheses()) out.links.push_back(physical_link_test(lookup, h));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  out.build_ms = ms < 0 ? 0 : ms;
  return out;
}

PhysicalBundle physical_bundle_build(const std::string& lake_root, int64_t now_ns, const PhysicalPanelLoad& load,
                                     const PhysicalBundleMake& make, std::shared_ptr<const PhysicalPanel>* panel_out) {
  const auto t0 = std::chrono::steady_clock::now();
  // The loader must return a panel, as the next line dereferences it.
  std::shared_ptr<const PhysicalPanel> panel = load(lake_root, std::max<int64_t>(now_ns, 0));
  PhysicalBundle out = make(*panel);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // Overwrites the time set by the make step, which did not include the load.
  out.build_ms = ms < 0 ? 0 : ms;
  if (panel_out) *panel_out = std::move(panel);
  return out;
}

PhysicalBundle physical_bundle_build(const std::string& lake_root) {
  // Wall-clock time, since the loader needs a date; the durations above use the steady clock,
  // which clock changes do not disturb.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return physical_bundle_build(lake_root, now, physical_panel_cached, physical_bundle_from);
}

}  // namespace qx::macro
