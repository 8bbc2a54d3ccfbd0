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

// The 128-byte fundamentals event record, as in memory and in the store's files.
// Fields read here (little-endian): i64 time at 0; key values a, b (u64) at 64, 72;
// short-text offset (u32) at 80; long-text offset (u32) at 84; first and second
// text lengths (u16) at 88, 90; kind byte 97; class byte 98; level byte 99; key
// kind 101; long-text length (u32) at 120. The rest is content owned by the store.
struct alignas(8) FundEvent {
  uint8_t bytes[128] = {};
};
static_assert(sizeof(FundEvent) == 128);
static_assert(alignof(FundEvent) == 8);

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
// XXH64 of the kind and source bytes and the text, seed "FUNE"; never 0.
uint64_t fund_event_id(uint8_t kind, uint8_t source, std::string_view text);
// Content fingerprint of a record and its two texts; never 0.
uint64_t fund_content_id(const FundEvent& e, std::string_view first, std::string_view second);

// The slug of a source ("bls", "fed", ...; "other" for an id without one).
std::string_view source_slug(SourceId id);
// Whether the text is exactly that source's slug; never true for "other".
bool source_slug_is(std::string_view text, SourceId id);

// The first text of an event from the store's text area; empty when out of range or not UTF-8.
std::string_view fund_event_title(const FundEvent& e, std::string_view text_area);

// Which events a fundamentals query selects.
struct FundQuery {
  int64_t from = 0;                        // inclusive
  int64_t to = 0;                          // exclusive
  uint32_t class_mask = 0;                 // 0: any class; else bit (class byte mod 32)
  uint8_t min_level = 0;                   // level byte at least this
  std::array<uint64_t, 2> kind_mask = {};  // 128 bits, 0: any kind; else bit of the kind byte
  std::vector<FundKey> keys;               // empty: any key; b = 0 matches any b
  std::vector<std::string> include_words;  // one must occur in the title (ASCII case-insensitive)
  std::vector<std::string> exclude_words;  // none may occur
};

bool fund_event_matches(const FundQuery& q, const FundEvent& e, std::string_view first_text);

// Events being written with their texts; offsets in the records point into the two areas.
struct FundBatch {
  std::vector<FundEvent> events;
  std::string short_text;
  std::string long_text;
};

inline constexpr size_t kFundFirstTextMax = 512;
inline constexpr size_t kFundSecondTextMax = 1024;
inline constexpr size_t kFundLongTextMax = 65536;

// Appends one event: the template with text offsets and lengths filled in, texts cut
// to 512, 1024 and 65536 bytes.
void fund_batch_push(FundBatch& batch, const FundEvent& tmpl, std::string_view first, std::string_view second,
                     std::string_view long_text);

// A 128-byte item record of the fundamentals hub.
struct FundItem {
  uint64_t owner = 0;  // pointer-sized word
  uint64_t value = 0;
  uint8_t b[3] = {};
  uint8_t text_len = 0;  // 0..=104
  uint8_t zero = 0;
  char text[104] = {};
  uint8_t pad[3] = {};
};
static_assert(sizeof(FundItem) == 128);
static_assert(offsetof(FundItem, value) == 8);
static_assert(offsetof(FundItem, b) == 16);
static_assert(offsetof(FundItem, text_len) == 19);
static_assert(offsetof(FundItem, text) == 21);

inline constexpr size_t kFundItemTextMax = 104;

// Builds an item; the text is cut to at most 104 bytes at a UTF-8 character boundary.
FundItem fund_item_new(const void* owner, uint64_t value, uint8_t b0, uint8_t b1, uint8_t b2, std::string_view text);

// Display text of value x 10^exponent by unit code ("123.45%", "$1.5M", "250 PH/s");
// empty for the "no value" marker INT64_MIN.
std::string format_fund_value(int64_t value, int8_t exponent, uint8_t unit);

// Fixed decimals, trailing fraction zeros and a bare point dropped, "-0" as "0".
std::string format_float_trimmed(double x, int decimals);

// 1.5K, 2M, 3.2B, 1T; below 1000 with up to two decimals.
std::string format_compact_number(double x);

}  // namespace qx::core
