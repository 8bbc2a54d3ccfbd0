#pragma once
// The factor and price book of the macro tab: the newest rows of each watched series,
// the latest change of each factor with its checks, and returns of price entries
// over 1, 5, 21 and 63 sessions, in excess of a benchmark and ranked.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "macro/lake/records.hpp"
#include "macro/lake/select.hpp"

namespace qx::macro {

inline constexpr size_t kBookRowsPerSeries = 320;
inline constexpr size_t kFactorWindowRows = 16;
inline constexpr std::array<size_t, 4> kPriceHorizons = {1, 5, 21, 63};

enum class FactorMeasure : uint8_t { Level = 0, Rate = 1 };
const char* factor_measure_text(FactorMeasure m);

struct FactorSpec {
  std::string label;
  std::string source;
  std::string key;
  std::optional<int64_t> max_age_ns;
  uint32_t quality_mask = 0;
  FactorMeasure measure = FactorMeasure::Level;
  uint8_t role = 0;  // 2 allows a level factor
  Frequency frequency = Frequency::Daily;
  SeriesUnit unit = SeriesUnit::Percent;
};

struct FactorChange {
  std::string formula;
  std::vector<SharedOrigin> origins;  // previous row's, then last row's
  std::vector<int64_t> batch_ids;     // ascending, a repeated id once
  int64_t cutoff = 0;
  uint8_t mode = 0;
  uint32_t observations = 2;
  int64_t previous_period_start = 0;
  int64_t last_period_start = 0;
  std::string id;
  double change = 0;
  FactorMeasure measure = FactorMeasure::Level;
  uint8_t role = 0;
  Frequency frequency = Frequency::Daily;
  SeriesUnit unit = SeriesUnit::Percent;
};

enum class FactorBookErrorKind : uint8_t {
  MissingIdentity = 0,
  InsufficientSamples = 1,
  InvalidInput = 2,
  NonFiniteResult = 3,
  Stale = 4,
  QualityFlagged = 5,
  RoleNeedsRate = 6,
};
struct FactorBookError {
  FactorBookErrorKind kind = FactorBookErrorKind::MissingIdentity;
  ObservationIssue issue = ObservationIssue::MissingProvenance;  // InvalidInput
  int64_t age_ns = 0, max_age_ns = 0;                            // Stale
  uint32_t flags = 0;                                            // QualityFlagged
};
std::string factor_book_error_text(const FactorBookError& e);

struct FactorOutcome {
  std::variant<FactorChange, std::string> result;
  std::string label;
  size_t position = 0;
};

struct PriceSpec {
  std::string label;
  std::string title;
  std::string source;
  std::string key;
};

// A number or the text that explains why there is none.
using PriceResult = std::variant<double, std::string>;

struct PriceEntry {
  int8_t has_close = 0;  // 1 rows, 0 none
  double last_close = 0;
  int64_t last_date = 0;
  std::optional<uint32_t> rank;
  std::string label;
  std::string title;
  std::array<PriceResult, 4> returns;
  std::array<PriceResult, 4> excess;
  std::string evidence;
  uint64_t closes = 0;
};

struct SeriesIdent {
  std::string source;
  std::string key;
  friend auto operator<=>(const SeriesIdent&, const SeriesIdent&) = default;
};

struct FactorBook {
  std::optional<PriceEntry> benchmark_entry;
  std::vector<PriceEntry> entries;
  std::vector<FactorSpec> factor_specs;
  std::vector<PriceSpec> price_specs;
  PriceSpec benchmark;
  std::vector<FactorOutcome> factor_results;
  int64_t cutoff = 0;
  uint8_t mode = 0;
  std::map<SeriesIdent, std::vector<MacroObservation>> series;  // registered series, oldest first
  std::vector<std::string> problems;
};

// A book with an empty history registered for every series its specs name.
FactorBook factor_book_new(std::vector<FactorSpec> factors, std::vector<PriceSpec> prices, PriceSpec benchmark,
                           int64_t cutoff, uint8_t mode);
std::span<const MacroObservation> factor_book_series(const FactorBook& book, std::string_view source,
                                                     std::string_view key);
void factor_book_append(FactorBook& book, std::span<const MacroObservation> rows);
void factor_book_refresh(FactorBook& book);
std::expected<FactorChange, FactorBookError> factor_latest_change(std::span<const MacroObservation> rows,
                                                                  const FactorSpec& spec, int64_t cutoff, uint8_t mode);
PriceEntry price_entry_build(const FactorBook& book, const PriceSpec& spec,
                             std::span<const MacroObservation> benchmark_rows);
SeriesIdent series_ident_of_row(const MacroObservation& row);
bool factor_book_has_series(const FactorBook& book, const SeriesIdent& id);
// The registered history of a series for changing in place, or none.
std::vector<MacroObservation>* factor_book_history_mut(FactorBook& book, const SeriesIdent& id);
// The default age limit of a frequency; none for Irregular.
std::optional<int64_t> factor_default_max_age(Frequency f);

}  // namespace qx::macro
