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
  std::string key;         // A-Z and 0-9 only; crypto pairs with the XBT/XDG aliases
  std::string alt_key;     // the symbol in ASCII upper case, punctuation kept
  std::string name_upper;  // the name in ASCII upper case
  // Which of A-Z and 0-9 occur in `key` and in `name_upper` (bit 0 A ... bit 35 9): a
  // search skips the text rules an entry cannot meet without reading its texts.
  uint64_t key_chars = 0;
  uint64_t name_chars = 0;
};

// The bits of the ASCII letters (either case) and digits of a text, as in SymbolEntry.
uint64_t symbol_char_set(std::string_view text);

// The shared, immutable list. `fetched_ms` is 0 for the built-in list.
struct SymbolIndex {
  std::vector<SymbolEntry> entries;  // in the order their first row arrived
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

// One hit of a search: the entry (borrowed from the index) and its score.
struct SymbolSearchHit {
  const SymbolEntry* entry = nullptr;
  int32_t score = 0;
};

// The hits for a typed query, best first, at most `limit`, with at most five of
// one venue and class while others are left. `recents` are venue:symbol texts,
// most recent first. Pure; never fails.
std::vector<SymbolSearchHit> symbol_index_search(std::span<const SymbolEntry> entries, std::string_view query,
                                                 size_t limit, std::span<const std::string> recents);

}  // namespace qx::app
