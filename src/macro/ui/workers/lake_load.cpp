#include "macro/ui/workers/lake_load.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include "macro/ui/kit/text.hpp"

#include "macro/lake/load.hpp"
#include "macro/ui/pages/lab.hpp"
#include "macro/ui/workers/catalogue.hpp"
#include "macro/ui/workers/provenance.hpp"

namespace qx::macro_ui {
namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  const auto d = std::chrono::steady_clock::now() - t0;
  return d.count() <= 0 ? 0.0 : std::chrono::duration<double, std::milli>(d).count();
}

std::string unit_text(const macro::SeriesSummary& s) {
  if (!s.definition) return "?";
  return std::string(lab_unit_text(s.definition->unit));
}

}  // namespace

std::string lake_root_resolve(const std::string& root, const std::string& base) {
  std::filesystem::path p(root);
  if (p.is_absolute() || base.empty()) return p.lexically_normal().string();
  return (std::filesystem::path(base) / p).lexically_normal().string();
}

std::expected<LakeSnapshot, std::string> lake_snapshot_load(const std::string& root, const std::string& base,
                                                            int64_t as_of_ns) {
  const auto t0 = std::chrono::steady_clock::now();
  LakeSnapshot snap;
  snap.as_of_ns = as_of_ns;
  snap.lake_root = lake_root_resolve(root, base);
  const macro::MacroLake lake{snap.lake_root, 0};
  macro::LakeSourceSummary summary = macro::lake_load_all_as_of(lake, as_of_ns, 0);
  snap.read_ms = ms_since(t0);
  snap.files = summary.files_visited;
  snap.stored_rows = summary.rows_total;
  for (const macro::SeriesProblem& p : summary.problems)
    snap.notes.push_back(macro_format("Series {} / {} excluded: {}", p.source, p.series, p.message));
  for (const macro::LakeFileProblem& p : summary.file_problems)
    snap.notes.push_back(macro_format("Skipped {}: {}", p.path, p.message));
  for (const macro::SeriesSummary& s : summary.series) {
    RecordedSeriesRow r;
    r.source = s.source;
    r.key = s.series_key ? *s.series_key : std::string();
    r.name = s.definition && !s.definition->name.empty() ? s.definition->name : r.key;
    r.latest = s.latest.value;
    // The period end is exclusive: the newest instant inside it is one nanosecond earlier.
    r.latest_period_end = s.latest.period_end - 1;
    r.ingested_at = s.latest.ingested_at;
    r.rows = s.rows;
    r.unit = unit_text(s);
    r.quality = s.latest.quality;
    if (s.definition) r.frequency = s.definition->frequency;
    r.card = series_card_text(s, as_of_ns);
    snap.series.push_back(std::move(r));
  }
  // The tracked series' recent rows, at the same cutoff.
  const auto t_book = std::chrono::steady_clock::now();
  MacroCatalogue cat = macro_catalogue_build();
  macro::FactorBook book =
      macro::factor_book_new(std::move(cat.series), std::move(cat.sectors), std::move(cat.benchmark), as_of_ns, 0);
  for (std::string_view source : {"cboe", "fred", "yahoo"}) {
    auto rows = macro::lake_load_source(lake, source, as_of_ns, 0);
    if (!rows) {
      snap.notes.push_back(macro_format("Factor book: {}: {}", source, rows.error()));
      continue;
    }
    macro::factor_book_append(book, rows->rows);
  }
  macro::factor_book_refresh(book);
  snap.book_ms = ms_since(t_book);
  const auto t_wall = std::chrono::steady_clock::now();
  // A cftc source that cannot be read leaves the wall without positioning rows.
  auto cftc = macro::lake_load_source(lake, "cftc", as_of_ns, 0);
  snap.wall = series_wall_build(
      book, cftc ? std::span<const macro::MacroObservation>(cftc->rows) : std::span<const macro::MacroObservation>());
  snap.wall_ms = ms_since(t_wall);
  snap.book = std::move(book);
  snap.total_ms = ms_since(t0);
  return snap;
}

}  // namespace qx::macro_ui
