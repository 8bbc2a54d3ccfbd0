/*
 * Builds the panel from the lake and shares it between callers. physical_panel_build goes through
 * kPanelSources, and add_source turns the rows of one source into a point per series and day; a
 * source that cannot be read leaves a note and the next one is tried. physical_panel_cached takes
 * a fingerprint of the folders, finds or replaces the root's entry under the cache lock, and
 * builds outside that lock, once per cell.
 */
#include "macro/physical/panel.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "macro/core/dates.hpp"
#include "macro/core/hash.hpp"
#include "macro/lake/files.hpp"
#include "macro/lake/load.hpp"
#include "macro/lake/select.hpp"

namespace qx::macro {

namespace {

// Indexed by publication code, so the order is part of the meaning.
constexpr std::array<std::string_view, 4> kEvidenceLabels = {"archived release record",
                                                             "first retrieved (conservative)", "exchange close",
                                                             "LATEST VINTAGE (revision-biased, not a true as-of)"};

constexpr int64_t kReuseWindowNs = 600'000'000'000;

// Callers that find the same cell wait on its flag, not on the cache lock, so a slow build for one
// root does not hold up the others.
struct PanelCell {
  std::once_flag once;
  std::shared_ptr<const PhysicalPanel> panel;
};

// The cutoff is that of the call that made the entry. Reuse does not move it, so many small steps
// cannot drift beyond the window.
struct PanelEntry {
  int64_t cutoff = 0;
  uint64_t fingerprint = 0;
  std::shared_ptr<PanelCell> cell;
};

struct PanelCache {
  std::mutex lock;
  std::unordered_map<std::string, PanelEntry> entries;
};

// Never destroyed, so threads still running during process exit can go on using it.
PanelCache& panel_cache() {
  static PanelCache* cache = new PanelCache();  // lives until the process ends
  return *cache;
}

// Lowest byte first whatever the machine's byte order: 0x0102 gives 02 01 and then six zero bytes.
void append_u64(std::string& bytes, uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void add_source(PhysicalPanel& panel, const std::string& root, std::string_view source) {
  auto defs = lake_read_source(root, source);
  if (!defs) {
    panel.notes.push_back(std::string(source) + ": dictionary unreadable: " + defs.error());
    return;
  }
  // Holds pointers into defs, which must stay unchanged while the map is in use. When a key is
  // defined twice the later definition wins.
  std::map<std::string, const SeriesDefinition*, std::less<>> by_key;
  for (const SeriesDefinition& d : *defs) by_key[d.key] = &d;
  auto loaded =
      lake_load_source(MacroLake{root, 0}, source, panel.cutoff, static_cast<uint8_t>(AvailabilityMode::LatestVintage));
  if (!loaded) {
    panel.notes.push_back(std::string(source) + ": " + loaded.error());
    return;
  }
  panel.rows_scanned += loaded->rows_total;
  for (const SeriesProblem& p : loaded->problems)
    panel.notes.push_back(p.source + " " + p.series + ": excluded (" + p.message + ")");
  struct Indexed {
    PanelPoint point;
    size_t row = 0;
  };
  // The keys are views of strings reached through the loaded rows, and Indexed keeps the row
  // number so that the last point can be traced back to its origin.
  std::map<std::string_view, std::vector<Indexed>> lists;
  const std::vector<MacroObservation>& rows = loaded->rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    const MacroObservation& r = rows[i];
    if (!std::isfinite(r.value) || !r.series_key) continue;
    lists[*r.series_key].push_back(
        {PanelPoint{panel_point_day(r.period_end), r.value, r.published_at, r.period_start}, i});
  }
  for (auto& [key, list] : lists) {
    const auto def = by_key.find(key);
    // Rows whose key has no definition are dropped without a note.
    if (def == by_key.end()) continue;
    // Puts the latest publication at the end of each day's run; the stable sort leaves equal times
    // in row order, so the later row wins. Two values for day 100 published at times 5 and 9 leave
    // the one from 9.
    std::stable_sort(list.begin(), list.end(), [](const Indexed& a, const Indexed& b) {
      return a.point.day != b.point.day ? a.point.day < b.point.day : a.point.published_at < b.point.published_at;
    });
    PhysicalSeries s;
    s.definition = *def->second;
    for (size_t i = 0; i < list.size(); ++i)
      if (i + 1 == list.size() || list[i + 1].point.day != list[i].point.day) s.points.push_back(list[i].point);
    // The back of the sorted list is also the last point kept above, so the provenance describes
    // that point. A list is made only when a row is added, so it has a back.
    const MacroObservation& last = rows[list.back().row];
    const ObservationOrigin empty;
    const ObservationOrigin& o = last.origin ? *last.origin : empty;
    s.provenance = "source " + std::string(source) + " | " + o.url + " | checksum " + o.checksum + " | batch " +
                   std::to_string(last.batch_id) +
                   " | evidence: " + std::string(panel_evidence_label(last.publication));
    // If two sources define the same key, the one later in kPanelSources replaces the earlier.
    panel.series.insert_or_assign(std::string(key), std::move(s));
  }
}

}  // namespace

// A code beyond the table gives an empty label.
std::string_view panel_evidence_label(uint8_t publication) {
  return publication < kEvidenceLabels.size() ? kEvidenceLabels[publication] : std::string_view();
}

int64_t panel_point_day(int64_t period_end) {
  // the end is exclusive: the last instant of the period is one nanosecond before it
  const int64_t last = period_end == std::numeric_limits<int64_t>::min() ? period_end : period_end - 1;
  // Rounds down, not towards zero: an end of 0 has its last instant at -1, which belongs to day
  // -1.
  return floor_div(last, kNsPerDay);
}

PhysicalPanel physical_panel_build(const std::string& lake_root, int64_t cutoff) {
  PhysicalPanel panel;
  panel.cutoff = cutoff;
  const SourceList listed = lake_list_sources(lake_root);
  for (std::string_view source : kPanelSources) {
    // A source the lake does not list is passed over without a note.
    if (std::find(listed.current.begin(), listed.current.end(), source) == listed.current.end()) continue;
    add_source(panel, lake_root, source);
  }
  return panel;
}

// A plain scan over the map. The pointer returned is into the panel and ends with it; without dim1
// any dim1 matches.
const PhysicalSeries* panel_find_series(const PhysicalPanel& panel, std::string_view source, std::string_view native_id,
                                        std::optional<std::string_view> dim1) {
  for (const auto& [key, s] : panel.series) {
    const SeriesDefinition& d = s.definition;
    if (d.source == source && d.native_id == native_id && (!dim1 || d.dim1 == *dim1)) return &s;
  }
  return nullptr;
}

PanelSeriesLookup panel_series_lookup(const PhysicalPanel& panel) {
  return [&panel](std::string_view source, std::string_view native_id,
                  std::optional<std::string_view> dim1) -> std::optional<PanelSeriesRef> {
    const PhysicalSeries* s = panel_find_series(panel, source, native_id, dim1);
    if (!s) return std::nullopt;
    return PanelSeriesRef{&s->points, s->provenance, s->definition.dim1};
  };
}

namespace {

// Roots equal as paths, component by component, share an entry: "a//b/" and "a/./b" are
// "a/b", but "a/x/.." stays apart from "a" (x may be a link to another folder).
std::string path_components_key(std::string_view path) {
  // "/a//b/./c/" becomes "/a/b/c", while "./a" keeps its dot and so has an entry apart from "a".
  std::string key = path.starts_with('/') ? "/" : "";
  bool first = true;
  size_t i = 0;
  while (i <= path.size()) {
    const size_t j = std::min(path.find('/', i), path.size());
    const std::string_view c = path.substr(i, j - i);
    // A "." counts only at the start of a relative path.
    if (!c.empty() && (c != "." || (first && key.empty()))) {
      if (!key.empty() && key.back() != '/') key.push_back('/');
      key.append(c);
    }
    if (!c.empty()) first = false;
    i = j + 1;
  }
  return key;
}

}  // namespace

uint64_t physical_panel_fingerprint(const std::string& lake_root) {
  uint64_t h = 0;
  for (std::string_view source : kPanelSources) {
    // Stays 0 for a missing folder, so the appearance of a source can change the result too. The
    // error code overload makes an unreadable path count as missing instead of throwing.
    uint64_t t = 0;
    const std::string folder = (std::filesystem::path(lake_root) / "v2" / std::string(source)).string();
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) lake_folder_stamp(folder, t, 0);
    std::string bytes;
    // Each round hashes the previous result, the source name, an 0xFF byte that UTF-8 text cannot
    // contain, and the stamp, so a stamp is tied to its source and place in the order.
    append_u64(bytes, h);
    bytes.append(source);
    bytes.push_back(static_cast<char>(0xFF));
    append_u64(bytes, t);
    h = siphash13(0, 0, bytes.data(), bytes.size());
  }
  return h;
}

std::shared_ptr<const PhysicalPanel> physical_panel_cached(const std::string& lake_root, int64_t cutoff) {
  // Taken before the build: a file that arrives while the panel is being read changes the next
  // call's fingerprint and leads to a rebuild.
  const uint64_t f = physical_panel_fingerprint(lake_root);
  const std::string root_key = path_components_key(lake_root);
  std::shared_ptr<PanelCell> cell;
  {
    PanelCache& cache = panel_cache();
    std::lock_guard<std::mutex> g(cache.lock);
    auto it = cache.entries.find(root_key);
    const auto near = [&](int64_t a) {
      // The difference of two 64-bit cutoffs may not fit in 64 bits.
      const __int128 d = static_cast<__int128>(cutoff) - a;
      return (d < 0 ? -d : d) <= kReuseWindowNs;
    };
    if (it != cache.entries.end() && it->second.fingerprint == f && near(it->second.cutoff)) {
      cell = it->second.cell;
    } else {
      cell = std::make_shared<PanelCell>();
      // One entry per root. Callers that hold the replaced panel keep it alive through their own
      // pointer.
      cache.entries.insert_or_assign(root_key, PanelEntry{cutoff, f, cell});
    }
  }
  // The first caller builds and the others wait. If the build throws, the flag stays unset and the
  // next caller tries again.
  std::call_once(cell->once,
                 [&] { cell->panel = std::make_shared<const PhysicalPanel>(physical_panel_build(lake_root, cutoff)); });
  return cell->panel;
}

}  // namespace qx::macro
