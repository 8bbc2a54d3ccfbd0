#pragma once
// The symbols area: every symbol a trader can search for and open: the built-in list, the venues'
// own lists refreshed once a day, recent picks, the exchanges' product lists and candle history for
// charts without recordings; for a developer, an index built once, replaced whole and searched on
// its own thread. Owns the library qx_app_symbols and the state SymbolIndex, SymbolCatalogWorker,
// SymbolSearchShared, ProductListLoader and SymbolUniverse; no window of its own (the palette and
// "Add a symbol" search through it). Uses (from ui/ only): panels.
//
// The symbol index: every symbol the search can offer, with its search keys
// prepared once when the index is built, and the scoring search over it.
// An index is never changed after it is built; it is shared by reference
// counting and replaced whole when a newer list arrives.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

// The kind of instrument a symbol names; the labels are symbol_class_label's.
enum class SymbolClass : uint8_t { Stock = 0, Etf = 1, CashIndex = 2, Future = 3, CryptoPair = 4, Perpetual = 5 };

// "stock", "ETF", "index", "future", "crypto", "perpetual".
std::string_view symbol_class_label(SymbolClass c);

// One symbol as a producer hands it in. `venue` must refer to text that lives
// for the whole process (the program's venue constants): entries keep the view.
struct SymbolRow {
  std::string symbol;
  std::string name;
  std::string_view venue;
  uint8_t preferred = 0;  // 1 ranks the row above its peers and allows name merges
  SymbolClass symbol_class = SymbolClass::Stock;
};

// One entry of an index: the row's fields and the texts the search compares. The
// texts live in the index (SymbolIndex::text_blocks) and last as long as it does.
struct SymbolEntry {
  std::string_view symbol;
  std::string_view name;
  std::string_view venue;
  uint8_t preferred = 0;
  SymbolClass symbol_class = SymbolClass::Stock;
  std::string_view key;      // A-Z and 0-9 only; crypto pairs with the XBT/XDG aliases
  std::string_view alt_key;  // the symbol in ASCII upper case, punctuation kept
};

// What a search reads of every entry, kept apart from the entries so that a search
// walks one compact array and the keys' text beside it, and reads an entry's other
// texts only when these say a rule may hold. Character sets: which of A-Z and 0-9
// occur (bit 0 A ... bit 35 9).
struct SymbolSearchSlot {
  // The key's characters; for an entry whose key spells XBT or XDG but is not a crypto
  // pair, also those of the aliased key (which a query equal to its alt_key has), and
  // bit 63, which says such a query can match it without matching its key.
  uint64_t key_chars = 0;
  uint64_t name_chars = 0;
  uint64_t name_initials = 0;  // the first characters of the name's words
  uint32_t key_offset = 0;     // the key's text in SymbolIndex::search_texts
  uint32_t key_size = 0;       // the name in ASCII upper case follows the key there
  uint32_t name_size = 0;
  uint16_t group = 0;                             // the entry's venue and class, numbered from 0
  uint8_t preferred = 0;                          // the entry's
  SymbolClass symbol_class = SymbolClass::Stock;  // the entry's
  uint8_t alt_bit = 0;                            // symbol_text_bit of the alt_key's prefix
};

// What a search over every entry reads first, in an array of its own: most entries
// have neither the query key's characters nor the query's letter pairs.
struct SymbolPairSet {
  uint64_t bits[2] = {0, 0};
  // Every pair of `part` is in this set.
  bool holds(const SymbolPairSet& part) const {
    return ((bits[0] & part.bits[0]) | (bits[1] & part.bits[1])) == (part.bits[0] | part.bits[1]);
  }
};

// Packed in 32 bytes, since a search over every entry reads all of them.
struct SymbolSearchFilter {
  // Bits 0-35 and 63: the slot's key_chars; 36-51 the group; 52 preferred is 1; 53 a
  // crypto pair; 54-59 the alt_bit.
  uint64_t key_info = 0;
  // Bits 0-35: the name's characters; 36-63: symbol_key_pairs of the key (all set where
  // an alternate key equal to the query can match without the key).
  uint64_t name_info = 0;
  SymbolPairSet name_pairs;  // symbol_pair_set of the name

  uint16_t group() const { return static_cast<uint16_t>(key_info >> 36); }
  bool preferred() const { return (key_info >> 52) & 1; }
  bool crypto() const { return (key_info >> 53) & 1; }
  unsigned alt_bit() const { return static_cast<unsigned>(key_info >> 54) & 63; }
  uint64_t key_pairs() const { return name_info >> 36; }
};
static_assert(sizeof(SymbolSearchFilter) == 32);

// The bits of the ASCII letters (either case) and digits of a text, as in SymbolSearchSlot.
uint64_t symbol_char_set(std::string_view text);

// Entries grouped by the first character of their key: A-Z, 0-9, then empty keys.
inline constexpr size_t kSymbolKeyStarts = 37;

// The shared, immutable list, made by build_symbol_index (the search reads the slots
// and texts, which only it fills). `fetched_ms` is 0 for the built-in list.
struct SymbolIndex {
  std::vector<SymbolEntry> entries;                // in the order their first row arrived
  std::vector<SymbolSearchSlot> search_slots;      // one per entry, same order
  std::vector<SymbolSearchFilter> search_filters;  // one per entry, same order
  std::vector<uint64_t> alt_prefixes;              // symbol_text_prefix of each entry's alt_key
  std::string search_texts;                        // every entry's key and upper-cased name, one after another
  // Entry positions by the first character of their key, ascending within each start;
  // start c holds key_start_positions[key_starts[c] .. key_starts[c + 1]).
  std::vector<uint32_t> key_start_positions;
  std::array<uint32_t, kSymbolKeyStarts + 1> key_starts{};
  size_t group_count = 0;  // distinct venue and class pairs; above 65,536 the slots' group is not used
  uint64_t serial = 0;     // unique to each build, so that a search memo knows its index
  uint64_t fetched_ms = 0;
  // The entries' texts, in a few large blocks that never move: an index is moved, never copied.
  std::vector<std::unique_ptr<char[]>> text_blocks;
};

using SymbolIndexRef = std::shared_ptr<const SymbolIndex>;

// The ASCII letters and digits of the text, upper-cased (btc-usd gives BTCUSD).
std::string normalize_symbol_key(std::string_view text);

// normalize_symbol_key, then every XBT replaced by BTC, then every XDG by DOGE.
std::string symbol_search_key(std::string_view text);

// ASCII upper case; every other byte unchanged.
std::string ascii_upper(std::string_view text);

// One entry per venue and symbol (exact text); a later row of the same venue and
// symbol can only put its name in front of a preferred entry's name and lift a
// stock to an ETF. The rows are copied, not kept.
SymbolIndex build_symbol_index(std::span<const SymbolRow> rows, uint64_t fetched_ms);

// A 128-bit filter of the pairs of adjacent letters or digits of a text (either case):
// a text holding another, or a word beginning with one, holds its pairs' bits.
SymbolPairSet symbol_pair_set(std::string_view text);

// A 28-bit filter of the pairs of adjacent letters or digits of a text: each bit of
// symbol_pair_set, modulo 28.
uint64_t symbol_key_pairs(std::string_view text);

// One of 64 bits for a text prefix (symbol_text_prefix): equal prefixes, equal bits.
inline uint8_t symbol_text_bit(uint64_t prefix) {
  return static_cast<uint8_t>((prefix * 0x9E3779B97F4A7C15ull) >> 58);
}

// The first 8 bytes of a text as a big-endian number, zeros past its end: a smaller
// prefix means a text before in byte order, an equal one says nothing.
uint64_t symbol_text_prefix(std::string_view text);

// One hit of a search: the entry (borrowed from the index) and its score.
struct SymbolSearchHit {
  const SymbolEntry* entry = nullptr;
  int32_t score = 0;
};

// What a search leaves for the next one of the same typist: the entries that can still
// match any query extending this one. A query that extends the last (its upper-cased
// text and its key both start with the last one's) scores only those. Only an
// optimisation: a search with a memo answers exactly as one without.
struct SymbolSearchMemo {
  uint64_t index_serial = 0;  // 0: holds nothing
  std::string upper;
  std::string key;
  std::vector<uint32_t> candidates;  // ascending entry positions

  // Working lists of a search, kept for their capacity.
  struct Deferred {
    uint32_t pos;
    int32_t bound;  // the score at most
    uint16_t group;
    uint8_t rules;
  };
  std::vector<uint32_t> scratch;
  std::vector<uint32_t> keyed;
  std::vector<Deferred> deferred;
};

// The hits for a typed query, best first, at most `limit`, with at most five of
// one venue and class while others are left. `recents` are venue:symbol texts,
// most recent first. Pure but for the memo, which only makes it faster; never fails.
std::vector<SymbolSearchHit> symbol_index_search(const SymbolIndex& index, std::string_view query, size_t limit,
                                                 std::span<const std::string> recents,
                                                 SymbolSearchMemo* memo = nullptr);

}  // namespace qx::app
