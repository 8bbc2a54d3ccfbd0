/*
 * Turns a batch of derived option values into lake definitions and rows, and wraps that step and
 * the lake append in one callable. Each value yields one definition and one row at the same index
 * of the two lists. The first refusal ends the conversion with its issue name, and since the
 * append comes after it, nothing of that batch reaches the lake.
 */
#include "macro/quotes/chain_lake.hpp"

#include <memory>
#include <utility>

#include "macro/core/vocabulary.hpp"
#include "macro/lake/select.hpp"

namespace qx::macro {

std::expected<IngestBatch, std::string> option_series_ingest_batch(const OptionSeriesBatch& b) {
  IngestBatch out;
  out.source = std::string(b.source);
  out.kind = std::string(b.kind);
  out.url = b.url;
  out.checksum = b.checksum;
  out.content_type = std::string(b.content_type);
  out.note = b.note;
  out.retrieved_at = b.retrieved_at_ns;
  // One immutable origin, built once and handed to each row; its URL is the redacted one.
  auto origin = std::make_shared<const ObservationOrigin>(
      ObservationOrigin{std::string(b.source), url_redact(b.url), b.checksum});
  const int64_t t = b.retrieved_at_ns;
  for (const OptionSeriesValue& v : b.values) {
    const auto unit = unit_from_word(v.unit);
    if (!unit) return std::unexpected(std::string(observation_issue_name(ObservationIssue::InvalidDefinition)));
    auto def = series_definition_new(b.source, b.native_id, option_series_name(b.symbol, v.name), *unit,
                                     Frequency::Intraday, SeriesTransform::Lin, RevisionPolicy::Never,
                                     kOptionSeriesConvention, v.name, "schwab", "chain", "");
    if (!def) return std::unexpected(std::string(observation_issue_name(def.error())));
    MacroObservation row = observation_new(def->key, t, t, t, t, t, v.value, origin,
                                           static_cast<uint8_t>(PublicationEvidence::FirstRetrieved));
    if (auto issue = observation_check(row)) return std::unexpected(std::string(observation_issue_name(*issue)));
    // The row above is built from def->key, so the definition may be moved from only now.
    out.definitions.push_back(std::move(*def));
    out.rows.push_back(std::move(row));
  }
  return out;
}

OptionSeriesAppend option_series_lake_append(MacroLake lake) {
  // The lake is moved into the callable, which may therefore outlive this call.
  return [lake = std::move(lake)](const OptionSeriesBatch& b) -> std::expected<int64_t, std::string> {
    auto batch = option_series_ingest_batch(b);
    if (!batch) return std::unexpected(batch.error());
    auto outcome = lake_append_batch(lake, std::move(*batch));
    if (!outcome) return std::unexpected(outcome.error());
    return static_cast<int64_t>(outcome->rows_written);
  };
}

}  // namespace qx::macro
