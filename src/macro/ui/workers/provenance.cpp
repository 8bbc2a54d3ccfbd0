/*
 * Formats a series summary and the replay cutoff into the multi-line card text that says where a
 * value came from. Coded fields become words through fixed tables, and times go through
 * timestamp_text.
 */
#include "macro/ui/workers/provenance.hpp"

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/lab.hpp"

namespace qx::macro_ui {
namespace {

// Indexed by the publication code, so the row order carries meaning and a row put in the middle
// would relabel the later codes.
constexpr std::string_view kEvidence[] = {"archived release record", "first retrieved (conservative)", "exchange close",
                                          "LATEST VINTAGE (revision-biased, not a true as-of)"};
constexpr std::string_view kTransform[] = {"lin", "pch", "pc1", "chg", "log"};
constexpr std::string_view kFrequency[] = {"I", "D", "W", "M", "Q", "A", "X"};
constexpr std::string_view kRevision[] = {"never", "vintaged", "in_place"};
// Entry b describes bit b of the quality mask.
constexpr std::string_view kQuality[] = {"filled from close (no real range)", "inconsistent OHLC",
                                         "split-adjusted at retrieval", "dividend-adjusted at retrieval",
                                         "latest vintage"};

// A code past the end of a table gives "?" instead of reading beyond the array.
template <size_t N>
std::string_view pick(const std::string_view (&t)[N], size_t i) {
  return i < N ? t[i] : std::string_view("?");
}

}  // namespace

std::string timestamp_text(int64_t ns) {
  constexpr int64_t kSec = 1'000'000'000;
  // Rounds the day down for times before 1970, where plain division would round toward zero: -1 ns
  // gives day -1 and 23:59:59.999999999, so in_day does not go negative.
  const int64_t day = ns >= 0 ? ns / macro::kNsPerDay : -((-(ns + 1)) / macro::kNsPerDay) - 1;
  const int64_t in_day = ns - day * macro::kNsPerDay;
  const int64_t secs = in_day / kSec;
  return macro_format("{}T{:02}:{:02}:{:02}.{:09}Z", macro::format_day_iso(day), secs / 3600, (secs / 60) % 60,
                      secs % 60, in_day % kSec);
}

std::string series_card_text(const macro::SeriesSummary& s, int64_t as_of_ns) {
  const macro::MacroObservation& o = s.latest;
  // This unit text stays when the series has no definition; dict is then empty and the card leaves
  // out the convention and transform lines.
  std::string unit = "unit not in a dictionary (unmigrated v1 series)", dict;
  if (s.definition) {
    const macro::SeriesDefinition& d = *s.definition;
    unit = std::string(lab_unit_text(d.unit));
    dict = macro_format("\nPeriod convention: {}\nTransform {}, frequency {}, revision policy {}", d.period_convention,
                        pick(kTransform, size_t(d.transform)), pick(kFrequency, size_t(d.frequency)),
                        pick(kRevision, size_t(d.revision)));
  }
  std::string quality;
  // A mask of 5 has bits 0 and 2 set, so it gives the first and third texts joined by "; ".
  for (size_t b = 0; b < std::size(kQuality); ++b)
    if (o.quality & (1u << b)) quality += (quality.empty() ? "" : "; ") + std::string(kQuality[b]);
  if (quality.empty()) quality = "none";
  // The source recorded with the observation wins; the summary's own source stands in when there
  // is no origin.
  const std::string id = o.origin ? o.origin->source : s.source;
  return macro_format(
      "Source: {}\nURL: {}\nChecksum: {}\nBatch: {}\nUnit: {}{}\nPeriod: {} to {}\nPublication: {} ({})\nVintage: "
      "{}\nRetrieved: {}\nQuality: {}\nFormula: recorded value, no transformation\nAvailable sample: {}\nReplay "
      "cutoff: {} (recorded as-of; latest-vintage rows are shown only because the lake held them "
      "then)",
      id, o.origin ? o.origin->url : std::string(), o.origin ? o.origin->checksum : std::string(), o.batch_id, unit,
      dict, timestamp_text(o.period_start), timestamp_text(o.period_end), timestamp_text(o.published_at),
      pick(kEvidence, o.publication), timestamp_text(o.vintage_at), timestamp_text(o.ingested_at), quality,
      core::count_text(uint64_t(s.rows), "observation"), timestamp_text(as_of_ns));
}

}  // namespace qx::macro_ui
