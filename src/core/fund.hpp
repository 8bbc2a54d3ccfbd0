#pragma once
// Pieces of the fundamentals data (calendars, central-bank texts, positioning,
// on-chain figures, filings) that both the fundamentals store and the panels,
// alerts and charts need: lookup keys that connect an instrument to items, stable
// ids from the seeded hash, source slugs, the query filter over 128-byte event
// records, and the display of values by unit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/instrument.hpp"

namespace qx::core {

enum class FundKeyKind : uint8_t {
  Any = 0,
  Country = 1,        // a: ISO 3166 numeric code (840, 826, 392)
  Currency = 2,       // a: three letters packed big-endian into the low 24 bits
  Equity = 3,         // a: ticker key of the whole symbol
  FuturesMarket = 5,  // a: ticker key of the asset; b: six-character market code as a ticker key
  CryptoAsset = 6,    // a: ticker key of the base asset
  Venue = 7,          // a: the VenueCode
};

// One lookup key under which fundamentals items concern an instrument.
struct FundKey {
  uint64_t a = 0;
  uint64_t b = 0;
  FundKeyKind kind = FundKeyKind::Any;
  friend bool operator==(const FundKey&, const FundKey&) = default;
};

// A fundamentals source; every id without a slug of its own has the slug "other".
using SourceId = uint8_t;

// Company filings subject: a: the company's CIK number.
inline constexpr FundKeyKind kFundKeyCompanyCik = static_cast<FundKeyKind>(4);

// The subject of an event or of a query entry: key, second key (0 = any in a query), kind.
using SubjectKey = FundKey;

// The value of an event field that holds none.
inline constexpr int64_t kFundNone = INT64_MIN;

// The 128-byte fundamentals event record, as in memory and in the store's files
// (ev.bin, schedule.bin): plain little-endian data, copied as raw bytes. Texts live
// outside it: the title and link at text_off of a text arena, the body at body_off of
// a body arena. Values are integers times 10^exp10; kFundNone means none.
struct alignas(64) FundEvent {
  int64_t time_ns = 0;         // when it happens or happened
  int64_t fetched_ns = 0;      // when the program fetched it
  int64_t published_ns = 0;    // when the publisher published it, 0 unknown
  uint64_t id = 0;             // identity across fetches, never 0
  int64_t actual = 0;          // "Actual"
  int64_t expected = 0;        // "Expected"
  int64_t before = 0;          // "Before"
  int64_t revised_before = 0;  // "Revised before"
  uint64_t subject_key = 0;
  uint64_t subject_key2 = 0;
  uint32_t text_off = 0;
  uint32_t body_off = 0;
  uint16_t title_len = 0;
  uint16_t link_len = 0;
  uint16_t country = 0;  // ISO 3166-1 numeric, 0 none
  char currency[3] = {};
  uint8_t source = 0;
  uint8_t kind = 0;
  uint8_t importance = 0;  // 1 small, 2 medium, 3 big, 0 not graded
  uint8_t time_state = 0;  // bit 0: time of day not announced
  uint8_t subject_kind = 0;
  uint8_t unit = 0;
  int8_t exp10 = 0;
  uint16_t flags = 0;
  uint16_t revision = 0;
  uint32_t series = 0;  // FNV-1a of the series key, 1 for rate decisions
  int64_t known_ns = 0;
  uint32_t body_len = 0;
  uint8_t value_sources[4] = {};  // sources of actual, expected, before, time
};
static_assert(sizeof(FundEvent) == 128);
static_assert(alignof(FundEvent) == 64);
static_assert(offsetof(FundEvent, time_ns) == 0);
static_assert(offsetof(FundEvent, fetched_ns) == 8);
static_assert(offsetof(FundEvent, published_ns) == 16);
static_assert(offsetof(FundEvent, id) == 24);
static_assert(offsetof(FundEvent, actual) == 32);
static_assert(offsetof(FundEvent, expected) == 40);
static_assert(offsetof(FundEvent, before) == 48);
static_assert(offsetof(FundEvent, revised_before) == 56);
static_assert(offsetof(FundEvent, subject_key) == 64);
static_assert(offsetof(FundEvent, subject_key2) == 72);
static_assert(offsetof(FundEvent, text_off) == 80);
static_assert(offsetof(FundEvent, body_off) == 84);
static_assert(offsetof(FundEvent, title_len) == 88);
static_assert(offsetof(FundEvent, link_len) == 90);
static_assert(offsetof(FundEvent, country) == 92);
static_assert(offsetof(FundEvent, currency) == 94);
static_assert(offsetof(FundEvent, source) == 97);
static_assert(offsetof(FundEvent, kind) == 98);
static_assert(offsetof(FundEvent, importance) == 99);
static_assert(offsetof(FundEvent, time_state) == 100);
static_assert(offsetof(FundEvent, subject_kind) == 101);
static_assert(offsetof(FundEvent, unit) == 102);
static_assert(offsetof(FundEvent, exp10) == 103);
static_assert(offsetof(FundEvent, flags) == 104);
static_assert(offsetof(FundEvent, revision) == 106);
static_assert(offsetof(FundEvent, series) == 108);
static_assert(offsetof(FundEvent, known_ns) == 112);
static_assert(offsetof(FundEvent, body_len) == 120);
static_assert(offsetof(FundEvent, value_sources) == 124);

// The record's 128 bytes, for byte readers and writers.
inline uint8_t* fund_event_raw(FundEvent& e) {
  return reinterpret_cast<uint8_t*>(&e);
}
inline const uint8_t* fund_event_raw(const FundEvent& e) {
  return reinterpret_cast<const uint8_t*>(&e);
}

// Byte offsets read by the byte readers (strategies, automation, cards).
inline constexpr size_t kFundEventTimeAt = 0;
inline constexpr size_t kFundEventKeyAAt = 64;
inline constexpr size_t kFundEventKeyBAt = 72;
inline constexpr size_t kFundEventTextOffsetAt = 80;
inline constexpr size_t kFundEventLongOffsetAt = 84;
inline constexpr size_t kFundEventLen1At = 88;
inline constexpr size_t kFundEventLen2At = 90;
inline constexpr size_t kFundEventKindAt = 97;
inline constexpr size_t kFundEventClassAt = 98;
inline constexpr size_t kFundEventLevelAt = 99;
inline constexpr size_t kFundEventKeyKindAt = 101;
inline constexpr size_t kFundEventLongLenAt = 120;

// Little-endian field access on the record.
int64_t fund_event_time(const FundEvent& e);
uint64_t fund_event_u64(const FundEvent& e, size_t at);
uint32_t fund_event_u32(const FundEvent& e, size_t at);
uint16_t fund_event_u16(const FundEvent& e, size_t at);
void fund_event_set_u64(FundEvent& e, size_t at, uint64_t v);
void fund_event_set_u32(FundEvent& e, size_t at, uint32_t v);
void fund_event_set_u16(FundEvent& e, size_t at, uint16_t v);

// Keys of an instrument, starting with Any; runs of equal keys reduced to one.
std::vector<FundKey> instrument_fund_keys(const Instrument& ins);

// (base asset, quote currency) of a symbol for fundamentals: BTC-USD, PF_XBTUSD -> BTC / USD.
std::optional<std::pair<std::string, std::string>> fund_symbol_split(std::string_view symbol);

// "XBT" -> "BTC", "XDG" -> "DOGE", otherwise the text.
std::string normalize_asset_code(std::string_view code);

// Appends the Currency key of a three-letter code and, for USD, GBP and JPY, its Country key.
void currency_fund_keys(std::vector<FundKey>& keys, std::string_view code);

// First eight characters, ASCII letters upper-cased, space-padded, packed big-endian.
uint64_t ticker_key_u64(std::string_view text);

// XXH64 of the kind byte and the text, seed "FUND"; never 0.
uint64_t fund_key_id(uint8_t kind, std::string_view text);
// XXH64 of the source and kind bytes (source first) and the text, seed "FUNE"; never 0.
uint64_t fund_event_id(uint8_t source, uint8_t kind, std::string_view text);
// Content fingerprint of a record, its title-and-link bytes and its body bytes; never 0.
// Covers an 81-byte digest of the content fields (flags masked with 0x0BAC).
uint64_t fund_content_id(const FundEvent& e, std::string_view first, std::string_view second);

// The slug of a source ("bls", "fed", ...; "other" for an id without one).
std::string_view source_slug(SourceId id);
// Whether the text is exactly that source's slug; never true for "other".
bool source_slug_is(std::string_view text, SourceId id);

// The first text of an event from the store's text area; empty when out of range or not UTF-8.
std::string_view fund_event_title(const FundEvent& e, std::string_view text_area);

// Which events a fundamentals query selects, how they are sorted and how many.
struct FundQuery {
  std::vector<SubjectKey> subjects;         // empty: any subject; a second key of 0 matches any
  std::vector<std::string> include_words;   // one must occur in the title (A-Z folded)
  std::vector<std::string> exclude_words;   // none may occur
  int64_t time_from = 0;                    // inclusive
  int64_t time_to = 0;                      // exclusive
  int64_t as_of_ns = 0;                     // only versions known by then; 0: no limit
  std::array<uint64_t, 2> source_set = {};  // bit (id mod 64) of word id / 64; zero: every source
  int64_t known_from_ns = 0;                // start of the known-window; <= 0: none
  uint32_t kind_mask = 0;                   // bit (kind mod 32); 0: every kind
  uint32_t limit = 0;                       // 0: 4096
  bool latest_only = false;                 // one version per id, the highest revision
  bool descending = false;
  bool with_bodies = false;
  uint8_t sort_key = 0;  // 0 time, 1 importance, 2 source, 3 country, 4 surprise, 5 title's first byte
  uint8_t min_importance = 0;
  friend bool operator==(const FundQuery&, const FundQuery&) = default;
};

bool fund_event_matches(const FundQuery& q, const FundEvent& e, std::string_view title);

// One answer to a query: copies of the events with their texts in the result's own buffers.
struct FundQueryResult {
  std::vector<FundEvent> events;
  std::string text;    // titles and links of events, then of next_big
  std::string bodies;  // bodies (with_bodies only)
  int64_t now = 0;
  int64_t as_of_ns = 0;
  bool truncated = false;  // more events matched than the limit
  bool has_next_big = false;
  FundEvent next_big;
  uint64_t publish_count = 0;
  std::array<uint64_t, 2> failing_sources = {};  // switched-on sources whose status holds an error
  std::array<uint64_t, 2> off_sources = {};      // switched-off sources
  uint64_t sequence = 0;
};

inline constexpr size_t kFundTitleMax = 512;
inline constexpr size_t kFundLinkMax = 1024;
inline constexpr size_t kFundBodyMax = 65535;
inline constexpr size_t kFundResultBodyMax = 65536;

// Appends a copy of the event with its title, link and body (cut to 512, 1024 and 65,536
// bytes at character starts) to the result; the copy's offsets point into the result.
void fund_result_push(FundQueryResult& r, const FundEvent& e, std::string_view title, std::string_view link,
                      std::string_view body);

// Events being written by a source with their texts; offsets in the records point into text and body.
struct FundBatch {
  std::vector<FundEvent> events;
  std::string text;
  std::string body;
  uint32_t skipped = 0;     // rows left out as unusable
  uint32_t extra_cost = 0;  // further budget tokens of the request's host
};

// Appends one event: the record with its text offsets and lengths filled in, the title cut
// to 512, the link to 1,024 and the body to 65,535 bytes, each back to a character start.
void fund_batch_push(FundBatch& batch, const FundEvent& event, std::string_view title, std::string_view link,
                     std::string_view body = {});

// A 128-byte alert of the fundamentals hub: a reminder before an event or a released
// result; the same bytes in the alert ring and in the daily alert logs.
struct FundAlert {
  int64_t time_ns = 0;  // when it was raised
  uint64_t event_id = 0;
  uint8_t kind = 0;  // 1 reminder, 2 result released
  uint8_t importance = 0;
  uint8_t lead = 0;      // minutes before the event; 255 for a result
  uint8_t text_len = 0;  // 0..=104
  uint8_t zero[4] = {};
  char text[104] = {};
};
static_assert(sizeof(FundAlert) == 128);
static_assert(offsetof(FundAlert, event_id) == 8);
static_assert(offsetof(FundAlert, kind) == 16);
static_assert(offsetof(FundAlert, lead) == 18);
static_assert(offsetof(FundAlert, text_len) == 19);
static_assert(offsetof(FundAlert, text) == 24);

inline constexpr size_t kFundAlertTextMax = 104;

// Builds an alert; the text is cut to at most 104 bytes at a UTF-8 character start.
FundAlert fund_alert_new(int64_t time_ns, uint64_t event_id, uint8_t kind, uint8_t importance, uint8_t lead,
                         std::string_view text);

// Display text of value x 10^exponent by unit code ("123.45%", "$1.5M", "250 PH/s");
// empty for the "no value" marker INT64_MIN.
std::string format_fund_value(int64_t value, int8_t exponent, uint8_t unit);

// Fixed decimals, trailing fraction zeros and a bare point dropped, "-0" as "0".
std::string format_float_trimmed(double x, int decimals);

// 1.5K, 2M, 3.2B, 1T; below 1000 with up to two decimals.
std::string format_compact_number(double x);

}  // namespace qx::core
