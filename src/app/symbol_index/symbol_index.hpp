#pragma once
// The symbol index: every symbol the search can offer, with its search keys
// prepared once when the index is built, and the scoring search over it.
// An index is never changed after it is built; it is shared by reference
// counting and replaced whole when a newer list arrives.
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

// One entry of an index: the row's fields and the texts the search compares.
struct SymbolEntry {
  std::string symbol;
  std::string name;
  std::string_view venue;
  uint8_t preferred = 0;
  SymbolClass symbol_class = SymbolClass::Stock;
  std::string key;      // A-Z and 0-9 only; crypto pairs with the XBT/XDG aliases
  std::string alt_key;  // the symbol in ASCII upper case, punctuation kept
};

// What a search reads of every entry, kept apart from the entries so that a search
// walks one compact array and the keys' text beside it, and reads an entry's other
// texts only when these say a rule may hold. Character sets: which of A-Z and 0-9
// occur (bit 0 A ... bit 35 9).
struct SymbolSearchSlot {
  uint64_t key_chars = 0;
  uint64_t name_chars = 0;
  uint64_t name_initials = 0;  // the first characters of the name's words
  uint64_t name_pairs = 0;     // symbol_pair_set of the name
  uint64_t alt_prefix = 0;     // symbol_text_prefix of `alt_key`: equal texts have equal prefixes
  uint32_t key_offset = 0;     // the key's text in SymbolIndex::search_texts
  uint32_t key_size = 0;       // the name in ASCII upper case follows the key there
  uint32_t name_size = 0;
  uint16_t alt_size = 0;                          // at most 65,535: a longer alt_key counts as that long here
  uint8_t preferred = 0;                          // the entry's
  SymbolClass symbol_class = SymbolClass::Stock;  // the entry's
};

// The bits of the ASCII letters (either case) and digits of a text, as in SymbolSearchSlot.
uint64_t symbol_char_set(std::string_view text);

// The shared, immutable list, made by build_symbol_index (the search reads the slots
// and texts, which only it fills). `fetched_ms` is 0 for the built-in list.
struct SymbolIndex {
  std::vector<SymbolEntry> entries;            // in the order their first row arrived
  std::vector<SymbolSearchSlot> search_slots;  // one per entry, same order
  std::string search_texts;                    // every entry's key and upper-cased name, one after another
  uint64_t fetched_ms = 0;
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
// stock to an ETF.
SymbolIndex build_symbol_index(std::vector<SymbolRow> rows, uint64_t fetched_ms);

// A 64-bit filter of the pairs of adjacent letters or digits of a text (either case):
// a text holding another, or a word beginning with one, holds its pairs' bits.
uint64_t symbol_pair_set(std::string_view text);

// The first 8 bytes of a text as a big-endian number, zeros past its end: a smaller
// prefix means a text before in byte order, an equal one says nothing.
uint64_t symbol_text_prefix(std::string_view text);

// One hit of a search: the entry (borrowed from the index) and its score.
struct SymbolSearchHit {
  const SymbolEntry* entry = nullptr;
  int32_t score = 0;
};

// The hits for a typed query, best first, at most `limit`, with at most five of
// one venue and class while others are left. `recents` are venue:symbol texts,
// most recent first. Pure; never fails.
std::vector<SymbolSearchHit> symbol_index_search(const SymbolIndex& index, std::string_view query, size_t limit,
                                                 std::span<const std::string> recents);

}  // namespace qx::app
