#include "macro/ui/workers/lake_load.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/api.hpp"
#include "macro/ui/kit/text.hpp"

#include "macro/lake/load.hpp"
#include "macro/regime/engine.hpp"
#include "macro/ui/pages/lab.hpp"
#include "macro/ui/workers/catalogue.hpp"
#include "macro/ui/workers/provenance.hpp"

namespace qx::macro_ui {
namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  const auto d = std::chrono::steady_clock::now() - t0;
  return d.count() <= 0 ? 0.0 : std::chrono::duration<double, std::milli>(d).count();
}

std::mutex g_read_hook_mu;
std::function<void(std::string_view)> g_read_hook;

void run_read_hook(std::string_view what) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard<std::mutex> l(g_read_hook_mu);
    hook = g_read_hook;
  }
  if (hook) hook(what);
}

// The named sources, in the order their readers start and are joined.
constexpr std::string_view kNamedSources[] = {"cboe", "fred", "yahoo", "cftc"};
using SourceRead = std::expected<macro::SourceRows, std::string>;

struct ReadPhase {
  macro::LakeSourceSummary summary;
  std::map<std::string, SourceRead> named;  // iterated in byte order of the names
};

// The whole-lake summary and the four named sources, read at the same time at one
// cutoff. A thread that ends abnormally fails the load as a whole; a source that cannot
// be read is only its error text. A thread that cannot start throws out of here once the
// started ones are joined.
std::expected<ReadPhase, std::string> read_phase(const macro::MacroLake& lake, int64_t as_of_ns) {
  std::optional<macro::LakeSourceSummary> summary;  // absent: its thread ended abnormally
  std::optional<SourceRead> reads[std::size(kNamedSources)];
  {
    std::vector<std::jthread> threads;  // a failed start joins the started ones on unwinding
    threads.reserve(1 + std::size(kNamedSources));
    threads.emplace_back([&] {
      try {
        run_read_hook("summary");
        summary = macro::lake_load_all_as_of(lake, as_of_ns, 0);
      } catch (...) {
        summary.reset();
      }
    });
    for (size_t i = 0; i < std::size(kNamedSources); ++i)
      threads.emplace_back([&, i] {
        try {
          run_read_hook(kNamedSources[i]);
          reads[i] = macro::lake_load_source(lake, kNamedSources[i], as_of_ns, 0);
        } catch (...) {
          reads[i].reset();
        }
      });
    for (std::jthread& t : threads) t.join();  // the summary first, then the readers in start order
  }
  if (!summary) return std::unexpected(std::string("lake summary thread panicked"));
  ReadPhase out;
  out.summary = std::move(*summary);
  for (size_t i = 0; i < std::size(kNamedSources); ++i) {
    if (!reads[i]) return std::unexpected(std::string("lake read thread panicked"));
    out.named.emplace(std::string(kNamedSources[i]), std::move(*reads[i]));
  }
  return out;
}

std::string unit_text(const macro::SeriesSummary& s) {
  if (!s.definition) return "?";
  return std::string(lab_unit_text(s.definition->unit));
}

}  // namespace

void lake_snapshot_set_read_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard<std::mutex> l(g_read_hook_mu);
  g_read_hook = std::move(hook);
}

std::string source_ref_debug(const macro::ObservationOrigin& o) {
  return macro_format("SourceRef {{ id: {}, url: {}, checksum: {} }}", core::debug_quoted(o.source),
                      core::debug_quoted(o.url), core::debug_quoted(o.checksum));
}

VixChange vix_change_text(const macro::FactorChange& c) {
  static constexpr std::string_view kModes[] = {"recorded as-of", "available as-of (public releases and closes)",
                                                "LATEST VINTAGE (revision-biased)"};
  std::string batches = "[", origins = "[";
  for (size_t i = 0; i < c.batch_ids.size(); ++i) batches += macro_format(i ? ", {}" : "{}", c.batch_ids[i]);
  for (size_t i = 0; i < c.origins.size(); ++i) {
    if (i) origins += ", ";
    origins += c.origins[i] ? source_ref_debug(*c.origins[i])
                            : std::string("SourceRef { id: \"\", url: \"\", checksum: \"\" }");
  }
  VixChange v;
  v.available = true;
  v.text = macro_format("VIX close change: {:+.4f} {}", c.change, lab_unit_text(c.unit));
  v.detail = macro_format(
      "{}\nTwo latest recorded observations (not time-normalized)\nn={}\nWindow {} to {}\nAs of {} ({})\nBatches: "
      "{}\nInput provenance: {}",
      c.formula, c.observations, timestamp_text(c.previous_period_start), timestamp_text(c.last_period_start),
      timestamp_text(c.cutoff), kModes[std::min<size_t>(c.mode, 2)], batches + "]", origins + "]");
  return v;
}

std::string lake_root_resolve(const std::string& root, const std::string& base) {
  std::filesystem::path p(root);
  if (p.is_absolute() || base.empty()) return p.lexically_normal().string();
  return (std::filesystem::path(base) / p).lexically_normal().string();
}

std::expected<LakeSnapshot, std::string> lake_snapshot_load(const std::string& root, const std::string& base,
                                                            int64_t as_of_ns) {
  const auto t0 = std::chrono::steady_clock::now();
  // Every read is cut at this instant; a clock set before 1970 gives no cutoff the lake's
  // times can be compared with, so nothing is read.
  if (as_of_ns < 0) return std::unexpected(std::string(kClockBefore1970Text));
  LakeSnapshot snap;
  snap.as_of_ns = as_of_ns;
  snap.lake_root = lake_root_resolve(root, base);
  const macro::MacroLake lake{snap.lake_root, 0};
  const auto t_read = std::chrono::steady_clock::now();
  auto read = read_phase(lake, as_of_ns);
  snap.read_ms = ms_since(t_read);
  if (!read) return std::unexpected(std::move(read.error()));
  const macro::LakeSourceSummary& summary = read->summary;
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
  // A named source that cannot be read is a note, never a failed load.
  const std::map<std::string, SourceRead>& named = read->named;
  for (const auto& [name, rows] : named)
    if (!rows) snap.notes.push_back(macro_format("Source {} could not be read: {}", name, rows.error()));
  auto rows_of = [&](const std::string& name) -> std::span<const macro::MacroObservation> {
    const auto it = named.find(name);
    if (it == named.end() || !it->second) return {};
    return it->second->rows;
  };
  MacroCatalogue cat = macro_catalogue_build();
  // The VIX close change line, from the cboe rows and the catalogue's VIX entry.
  if (const auto& cboe = named.at("cboe"); !cboe) {
    snap.vix_change = VixChange{false, cboe.error(), {}};
  } else if (auto change = macro::factor_latest_change(cboe->rows, cat.series.front(), as_of_ns, 0); !change) {
    snap.vix_change = VixChange{
        false, macro_format("VIX close change unavailable: {}", macro::factor_book_error_text(change.error())), {}};
  } else {
    snap.vix_change = vix_change_text(*change);
  }
  // The tracked series' recent rows.
  const auto t_book = std::chrono::steady_clock::now();
  macro::FactorBook book =
      macro::factor_book_new(std::move(cat.series), std::move(cat.sectors), std::move(cat.benchmark), as_of_ns, 0);
  for (const char* source : {"cboe", "fred", "yahoo"})
    if (named.at(source)) macro::factor_book_append(book, named.at(source)->rows);
  macro::factor_book_refresh(book);
  snap.book_ms = ms_since(t_book);
  // A cftc source that cannot be read leaves the wall without positioning rows.
  const auto t_wall = std::chrono::steady_clock::now();
  snap.wall = series_wall_build(book, rows_of("cftc"));
  snap.wall_ms = ms_since(t_wall);
  snap.book = std::move(book);
  // The regime run over the recorded ALFRED vintages and the yahoo closes.
  const auto t_regime = std::chrono::steady_clock::now();
  auto alfred = macro::lake_load_source_named(lake, "alfred");
  if (!alfred) {
    snap.regime = alfred.error();
  } else if (alfred->rows.empty()) {
    snap.regime = std::string(kNoAlfredText);
  } else {
    macro::RegimeInputs in;
    in.vintage_rows = alfred->rows;
    in.price_rows = rows_of("yahoo");
    in.sectors = macro::regime_sectors_short_names();
    in.benchmark = "SPY";
    in.cutoff = as_of_ns;
    snap.regime = std::make_shared<const macro::RegimeRun>(macro::regime_engine_run(in));
  }
  snap.regime_ms = ms_since(t_regime);
  snap.total_ms = ms_since(t0);
  return snap;
}

}  // namespace qx::macro_ui
