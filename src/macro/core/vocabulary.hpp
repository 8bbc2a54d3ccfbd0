#pragma once
// The macro series vocabulary: series identity and keys, definitions and their code
// lists, quality flags, publication evidence, observation issues, the URL helpers
// that keep credentials out of the lake, and the UTF-8 and White_Space text helpers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::macro {

enum class Frequency : uint8_t {
  Intraday = 0,
  Daily = 1,
  Weekly = 2,
  Monthly = 3,
  Quarterly = 4,
  Annual = 5,
  Irregular = 6
};
enum class SeriesTransform : uint8_t { Lin = 0, Pch = 1, Pc1 = 2, Chg = 3, Log = 4 };
enum class SeriesAggregation : uint8_t { None = 0, Avg = 1, Sum = 2, Eop = 3 };
enum class RevisionPolicy : uint8_t { Never = 0, Vintaged = 1, InPlace = 2 };
// 21 units, codes 0 to 20.
enum class SeriesUnit : uint8_t {
  Percent = 0,
  LogPercent,
  Pp,
  Bp,
  Fraction,
  IndexPoints,
  Usd,
  UsdMillions,
  UsdBillions,
  UsdPerBarrel,
  Kbbl,
  Contracts,
  Shares,
  Count,
  Kpersons,
  Knots,
  Degrees,
  Degc,
  DegreeDays,
  MillionBushels,
  MillionMt,
};
inline constexpr int kSeriesUnitCount = 21;

// Publication evidence of a row's publication instant (`publication` field).
enum class PublicationEvidence : uint8_t {
  ArchivedRelease = 0,
  FirstRetrieved = 1,
  ExchangeClose = 2,
  LatestVintage = 3
};

// BarQuality bits.
inline constexpr uint32_t kQualityFilledFromClose = 1;
inline constexpr uint32_t kQualityInconsistentOhlc = 2;
inline constexpr uint32_t kQualitySplitAdjusted = 4;
inline constexpr uint32_t kQualityDividendAdjusted = 8;
inline constexpr uint32_t kQualityLatestVintage = 16;

enum class ObservationIssue : uint8_t {
  MissingProvenance = 0,
  NonFinite = 1,
  InvalidTime = 2,
  ConflictingRevision = 3,
  PublishedBeforePeriodEnd = 4,
  CredentialInUrl = 5,
  InvalidStatus = 6,
  InvalidDefinition = 7,
};

enum class SectorTilt : uint8_t { Overweight = 0, Underweight = 1 };

struct SeriesDefinition {
  std::string key;
  std::string source;
  std::string native_id;
  std::string name;
  std::string period_convention;
  std::string dim1, dim2, dim3, dim4;
  RevisionPolicy revision = RevisionPolicy::Never;
  SeriesAggregation aggregation = SeriesAggregation::None;
  SeriesTransform transform = SeriesTransform::Lin;
  Frequency frequency = Frequency::Daily;
  SeriesUnit unit = SeriesUnit::Percent;
  friend bool operator==(const SeriesDefinition&, const SeriesDefinition&) = default;
};

// native_id|transform|frequency, then "|dim" for each non-empty dim in order.
std::string series_key_text(std::string_view native_id, SeriesTransform transform, Frequency frequency,
                            std::string_view dim1, std::string_view dim2, std::string_view dim3, std::string_view dim4);

// Builds a definition (texts copied unchanged, aggregation none); InvalidDefinition
// when native_id or source is blank, or native_id or a dim holds "|".
std::expected<SeriesDefinition, ObservationIssue> series_definition_new(
    std::string_view source, std::string_view native_id, std::string_view name, SeriesUnit unit, Frequency frequency,
    SeriesTransform transform, RevisionPolicy revision, std::string_view period_convention, std::string_view dim1,
    std::string_view dim2, std::string_view dim3, std::string_view dim4);

// Texts of the code lists: the file form (word or letter) and the display form.
const char* frequency_letter(Frequency f);
const char* frequency_name(Frequency f);
const char* transform_word(SeriesTransform t);
const char* aggregation_word(SeriesAggregation a);
const char* revision_word(RevisionPolicy r);
const char* unit_word(SeriesUnit u);
const char* unit_label(SeriesUnit u);
// File words to codes, compared exactly; none for any other text.
std::optional<Frequency> frequency_from_letter(std::string_view s);
std::optional<SeriesTransform> transform_from_word(std::string_view s);
std::optional<SeriesAggregation> aggregation_from_word(std::string_view s);
std::optional<RevisionPolicy> revision_from_word(std::string_view s);
std::optional<SeriesUnit> unit_from_word(std::string_view s);

// Texts of the set bits 1, 2, 4, 8, 16 in ascending order.
std::vector<std::string> bar_quality_texts(uint32_t quality);
const char* observation_issue_name(ObservationIssue i);
// Display text of a publication code (0 to 3), as rows show it.
const char* publication_evidence_text(uint8_t code);
const char* sector_tilt_name(SectorTilt t);

// URL helpers.
struct UrlParts {
  std::string_view base;
  std::optional<std::string_view> query;  // without the "?"
  std::string_view fragment;              // with the "#", empty when none
};
UrlParts url_split(std::string_view url);
// Start and end of "user:password@" in the base, when there is one.
std::optional<std::pair<size_t, size_t>> url_userinfo_span(std::string_view base);
bool is_secret_param_name(std::string_view name);
std::vector<std::string_view> url_kept_params(std::string_view query);
// The URL without user information and secret query parameters.
std::string url_redact(std::string_view url);
bool url_has_credentials(std::string_view url);

bool is_blank(std::string_view s);
// Length of the Unicode White_Space character at the start of the text, 0 when none.
size_t white_space_len(std::string_view s);
// Well-formed UTF-8: no stray continuation bytes, truncated or overlong forms,
// surrogates or code points above U+10FFFF.
bool utf8_is_valid(std::string_view s);

// An operating-system error as the user reads it: "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace qx::macro
