/*
 * Turns the series codes into file words and display texts and back, builds series definitions
 * with their keys, and removes credentials from URLs. The code lists are arrays indexed by enum
 * value, read by two small templates, one for each direction. A definition is checked first and
 * its key is built afterwards, so the key's separator cannot occur inside a part. Both URL
 * functions split the URL in the same way and share the tests for user information and secret
 * names. The split parts are views into the caller's text, which must outlive them.
 */
#include "macro/core/vocabulary.hpp"
#include "core/utf8.hpp"

#include <array>
#include <cctype>
#include <cstring>

namespace qx::macro {

namespace {

// The position in each of these arrays is the numeric value of the enum, so a new or moved
// enumerator needs the same change in its tables.
constexpr std::array<const char*, 7> kFreqLetters = {"I", "D", "W", "M", "Q", "A", "X"};
constexpr std::array<const char*, 7> kFreqNames = {"Intraday",  "Daily",  "Weekly",   "Monthly",
                                                   "Quarterly", "Annual", "Irregular"};
constexpr std::array<const char*, 5> kTransforms = {"lin", "pch", "pc1", "chg", "log"};
constexpr std::array<const char*, 4> kAggregations = {"none", "avg", "sum", "eop"};
constexpr std::array<const char*, 3> kRevisions = {"never", "vintaged", "in_place"};
// An entry too many does not compile, but a missing one leaves a null pointer at the end, which
// the comparison in find_word must not meet. Keep the count, the enum and both unit tables in
// step.
constexpr std::array<const char*, kSeriesUnitCount> kUnitWords = {
    "percent",      "log_percent", "pp",           "bp",           "fraction",
    "index_points", "usd",         "usd_millions", "usd_billions", "usd_per_barrel",
    "kbbl",         "contracts",   "shares",       "count",        "kpersons",
    "knots",        "degrees",     "degc",         "degree_days",  "million_bushels",
    "million_mt"};
constexpr std::array<const char*, kSeriesUnitCount> kUnitLabels = {
    "percent",     "log-percent",     "percentage points",  "basis points",   "fraction",         "index points",
    "USD",         "USD millions",    "USD billions",       "USD per barrel", "thousand barrels", "contracts",
    "shares",      "count",           "thousand persons",   "knots",          "degrees",          "degrees Celsius",
    "degree days", "million bushels", "million metric tons"};

// The index of the matching word becomes the enum value. The comparison is exact, so "Percent"
// does not find "percent".
template <typename E, size_t N>
std::optional<E> find_word(const std::array<const char*, N>& words, std::string_view s) {
  for (size_t i = 0; i < N; ++i)
    if (s == words[i]) return static_cast<E>(i);
  return std::nullopt;
}

// An index past the table, from a value cast to the enum, gives an empty text instead of a read
// out of bounds.
template <size_t N>
const char* word_at(const std::array<const char*, N>& words, size_t i) {
  return i < N ? words[i] : "";
}

// The code point of the well-formed UTF-8 sequence at s[i] and its length; none for a
// stray, truncated or overlong sequence, a surrogate or a value above U+10FFFF.
std::optional<uint32_t> utf8_decode_at(std::string_view s, size_t i, size_t& len) {
  uint32_t cp = 0;
  const size_t n = core::utf8_decode(s, i, cp);
  // A failed decode still reports length 1, so a caller that steps by len moves forward.
  len = n != 0 ? n : 1;
  if (n == 0) return std::nullopt;
  return cp;
}

// Decodes one UTF-8 code point at s[i]; gives its length (1 and U+FFFD for a byte that
// starts no well-formed sequence, so an overlong form never reads as white space).
uint32_t code_point_at(std::string_view s, size_t i, size_t& len) {
  const auto cp = utf8_decode_at(s, i, len);
  return cp ? *cp : 0xFFFD;
}

}  // namespace

size_t white_space_len(std::string_view s) {
  // The decoder is asked for position 0, so an empty text has to be answered before it.
  if (s.empty()) return 0;
  size_t len;
  // The condition runs first and sets len, so the value returned after it is defined. A malformed
  // start reads as U+FFFD, which is not white space, and gives 0.
  return core::unicode_white_space(code_point_at(s, 0, len)) ? len : 0;
}

bool utf8_is_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (!utf8_decode_at(s, i, len)) return false;
    i += len;
  }
  return true;
}

// An empty text is blank too.
bool is_blank(std::string_view s) {
  return core::trim_unicode_white(s).empty();
}

std::string series_key_text(std::string_view native_id, SeriesTransform transform, Frequency frequency,
                            std::string_view dim1, std::string_view dim2, std::string_view dim3,
                            std::string_view dim4) {
  std::string key(native_id);
  key += '|';
  key += transform_word(transform);
  key += '|';
  key += frequency_letter(frequency);
  for (std::string_view d : {dim1, dim2, dim3, dim4}) {
    // Skipping empty dims means a dim's position is not recorded: dims "A", "", "", "C" under N,
    // lin and D give "N|lin|D|A|C", the same as "A", "C", "", "".
    if (d.empty()) continue;
    key += '|';
    key += d;
  }
  return key;
}

std::expected<SeriesDefinition, ObservationIssue> series_definition_new(
    std::string_view source, std::string_view native_id, std::string_view name, SeriesUnit unit, Frequency frequency,
    SeriesTransform transform, RevisionPolicy revision, std::string_view period_convention, std::string_view dim1,
    std::string_view dim2, std::string_view dim3, std::string_view dim4) {
  // The trimmed text serves only for this test; the fields and the key below take the texts as
  // given.
  if (is_blank(native_id) || is_blank(source)) return std::unexpected(ObservationIssue::InvalidDefinition);
  // Exactly the free texts that enter the key are tested. With no separator inside them, the first
  // three parts of a key are always the id, the transform and the frequency.
  for (std::string_view t : {native_id, dim1, dim2, dim3, dim4})
    if (t.find('|') != std::string_view::npos) return std::unexpected(ObservationIssue::InvalidDefinition);
  SeriesDefinition d;
  d.key = series_key_text(native_id, transform, frequency, dim1, dim2, dim3, dim4);
  d.source = std::string(source);
  d.native_id = std::string(native_id);
  d.name = std::string(name);
  d.period_convention = std::string(period_convention);
  d.dim1 = std::string(dim1);
  d.dim2 = std::string(dim2);
  d.dim3 = std::string(dim3);
  d.dim4 = std::string(dim4);
  d.revision = revision;
  // Aggregation is neither a parameter nor part of the key, so another value has to be set on the
  // returned definition.
  d.aggregation = SeriesAggregation::None;
  d.transform = transform;
  d.frequency = frequency;
  d.unit = unit;
  return d;
}

const char* frequency_letter(Frequency f) {
  return word_at(kFreqLetters, size_t(f));
}
const char* frequency_name(Frequency f) {
  return word_at(kFreqNames, size_t(f));
}
const char* transform_word(SeriesTransform t) {
  return word_at(kTransforms, size_t(t));
}
const char* aggregation_word(SeriesAggregation a) {
  return word_at(kAggregations, size_t(a));
}
const char* revision_word(RevisionPolicy r) {
  return word_at(kRevisions, size_t(r));
}
const char* unit_word(SeriesUnit u) {
  return word_at(kUnitWords, size_t(u));
}
const char* unit_label(SeriesUnit u) {
  return word_at(kUnitLabels, size_t(u));
}
std::optional<Frequency> frequency_from_letter(std::string_view s) {
  return find_word<Frequency>(kFreqLetters, s);
}
std::optional<SeriesTransform> transform_from_word(std::string_view s) {
  return find_word<SeriesTransform>(kTransforms, s);
}
std::optional<SeriesAggregation> aggregation_from_word(std::string_view s) {
  return find_word<SeriesAggregation>(kAggregations, s);
}
std::optional<RevisionPolicy> revision_from_word(std::string_view s) {
  return find_word<RevisionPolicy>(kRevisions, s);
}
std::optional<SeriesUnit> unit_from_word(std::string_view s) {
  return find_word<SeriesUnit>(kUnitWords, s);
}

std::vector<std::string> bar_quality_texts(uint32_t quality) {
  static constexpr std::array<const char*, 5> kTexts = {"filled from close (no real range)", "inconsistent OHLC",
                                                        "split-adjusted at retrieval", "dividend-adjusted at retrieval",
                                                        "latest vintage"};
  std::vector<std::string> out;
  // Bit b belongs to text b, which matches the kQuality constants: 17 has bits 0 and 4 set and
  // yields the first and the last text. Bits above the table are ignored.
  for (size_t b = 0; b < kTexts.size(); ++b)
    if (quality & (1u << b)) out.emplace_back(kTexts[b]);
  return out;
}

const char* observation_issue_name(ObservationIssue i) {
  // The switch has no default, so compilers that warn about unhandled enumerators can point out a
  // new one. The empty text after it serves values outside the enum.
  switch (i) {
    case ObservationIssue::MissingProvenance:
      return "MissingProvenance";
    case ObservationIssue::NonFinite:
      return "NonFinite";
    case ObservationIssue::InvalidTime:
      return "InvalidTime";
    case ObservationIssue::ConflictingRevision:
      return "ConflictingRevision";
    case ObservationIssue::PublishedBeforePeriodEnd:
      return "PublishedBeforePeriodEnd";
    case ObservationIssue::CredentialInUrl:
      return "CredentialInUrl";
    case ObservationIssue::InvalidStatus:
      return "InvalidStatus";
    case ObservationIssue::InvalidDefinition:
      return "InvalidDefinition";
  }
  return "";
}

const char* publication_evidence_text(uint8_t code) {
  // Takes the raw number, in the order of PublicationEvidence, and gives an empty text for an
  // unknown code.
  switch (code) {
    case 0:
      return "archived release record";
    case 1:
      return "first retrieved (conservative)";
    case 2:
      return "exchange close";
    case 3:
      return "LATEST VINTAGE (revision-biased, not a true as-of)";
    default:
      return "";
  }
}

const char* sector_tilt_name(SectorTilt t) {
  // Every value other than Overweight reads as "Underweight".
  return t == SectorTilt::Overweight ? "Overweight" : "Underweight";
}

UrlParts url_split(std::string_view url) {
  UrlParts p;
  // The fragment has to be cut off before the query is looked for, because a "?" after "#" belongs
  // to the fragment.
  const size_t hash = url.find('#');
  std::string_view before = url;
  if (hash != std::string_view::npos) {
    p.fragment = url.substr(hash);
    before = url.substr(0, hash);
  }
  const size_t q = before.find('?');
  if (q == std::string_view::npos) {
    p.base = before;
  } else {
    p.base = before.substr(0, q);
    // For "a?" this is an empty view at the end of the text, so the query is present though empty;
    // without a "?" it stays unset.
    p.query = before.substr(q + 1);
  }
  return p;
}

std::optional<std::pair<size_t, size_t>> url_userinfo_span(std::string_view base) {
  const size_t scheme = base.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const size_t start = scheme + 3;
  // The search for "@" ends at the first slash after the scheme, so an "@" in the path is not
  // taken for user information.
  size_t end = base.find('/', start);
  if (end == std::string_view::npos) end = base.size();
  const std::string_view authority = base.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  // The end is one past the "@", so cutting the span removes the sign as well.
  return std::make_pair(start, start + at + 1);
}

bool is_secret_param_name(std::string_view name) {
  std::string lower(name);
  // Folds ASCII letters only, independent of the locale; the words below are therefore written in
  // lower case.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // "sig" must be the whole name, since as a part it would also hit "signal" and "design". The
  // words in the loop match anywhere, so "api_key" and "X-Amz-Signature" are caught.
  if (lower == "sig") return true;
  for (const char* s : {"key", "token", "secret", "passw", "auth", "signature", "credential"})
    if (lower.find(s) != std::string::npos) return true;
  return false;
}

namespace {
std::string_view param_name(std::string_view piece) {
  const size_t eq = piece.find('=');
  // A piece without "=" is all name, so a bare "AUTH" is tested too.
  return eq == std::string_view::npos ? piece : piece.substr(0, eq);
}
// Calls f for each part between "&" signs, including empty ones: "a&&b" gives "a", "" and "b", and
// an empty query gives one empty piece. Callers have to expect these.
template <typename F>
void each_piece(std::string_view query, F&& f) {
  size_t at = 0;
  for (;;) {
    const size_t amp = query.find('&', at);
    f(query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at));
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
}
}  // namespace

std::vector<std::string_view> url_kept_params(std::string_view query) {
  std::vector<std::string_view> kept;
  each_piece(query, [&](std::string_view piece) {
    // Dropping empty pieces keeps doubled "&" signs out of the rebuilt query.
    if (piece.empty()) return;
    if (!is_secret_param_name(param_name(piece))) kept.push_back(piece);
  });
  return kept;
}

std::string url_redact(std::string_view url) {
  const UrlParts p = url_split(url);
  std::string out;
  if (const auto span = url_userinfo_span(p.base)) {
    out.append(p.base.substr(0, span->first));
    out.append(p.base.substr(span->second));
  } else {
    out.append(p.base);
  }
  if (p.query) {
    const auto kept = url_kept_params(*p.query);
    for (size_t i = 0; i < kept.size(); ++i) {
      // The separator depends on the position among the kept pieces, not in the original query.
      // From "a=1&token=x&&b=2" the pieces "a=1" and "b=2" remain and give "?a=1&b=2"; if none
      // remain, no "?" is written.
      out += i == 0 ? '?' : '&';
      out.append(kept[i]);
    }
  }
  // The fragment still carries its "#", so it needs no separator.
  out.append(p.fragment);
  return out;
}

// Uses the same split, span and name test as url_redact. A rule changed in only one of the two
// would make them disagree about the same URL.
bool url_has_credentials(std::string_view url) {
  const UrlParts p = url_split(url);
  if (url_userinfo_span(p.base)) return true;
  bool secret = false;
  if (p.query)
    each_piece(*p.query, [&](std::string_view piece) {
      // each_piece cannot be stopped early, so the flag is only ever set and later pieces cannot
      // clear it.
      if (is_secret_param_name(param_name(piece))) secret = true;
    });
  return secret;
}

std::string os_error_text(int code) {
  // The text is copied into a string at once, because a later strerror call may overwrite the
  // buffer it returns.
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace qx::macro
