// Building the symbol index: one entry per venue and symbol, search keys made once.
#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "app/symbol_index/symbol_index.hpp"

namespace qx::app {

std::string_view symbol_class_label(SymbolClass c) {
  switch (c) {
    case SymbolClass::Stock:
      return "stock";
    case SymbolClass::Etf:
      return "ETF";
    case SymbolClass::CashIndex:
      return "index";
    case SymbolClass::Future:
      return "future";
    case SymbolClass::CryptoPair:
      return "crypto";
    case SymbolClass::Perpetual:
      return "perpetual";
  }
  return "stock";
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

namespace {

// 0-35 for A-Z (either case) and 0-9, 36 for anything else, by byte.
constexpr unsigned kNoCode = 36;
constexpr std::array<uint8_t, 256> kCharCodes = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c)
    t[c] = c >= 'a' && c <= 'z'   ? uint8_t(c - 'a')
           : c >= 'A' && c <= 'Z' ? uint8_t(c - 'A')
           : c >= '0' && c <= '9' ? uint8_t(26 + c - '0')
                                  : uint8_t(kNoCode);
  return t;
}();

unsigned char_code(char c) {
  return kCharCodes[static_cast<unsigned char>(c)];
}

}  // namespace

uint64_t symbol_char_set(std::string_view text) {
  uint64_t set = 0;
  // Bit 36 collects every other byte and is dropped at the end.
  for (char c : text) set |= uint64_t{1} << char_code(c);
  return set & ((uint64_t{1} << kNoCode) - 1);
}

uint64_t symbol_pair_set(std::string_view text) {
  uint64_t set = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const unsigned a = char_code(text[i - 1]), b = char_code(text[i]);
    if (a == kNoCode || b == kNoCode) continue;
    // Fibonacci hashing of the pair's number spreads the 1,296 pairs over the 64 bits.
    set |= uint64_t{1} << ((uint64_t(a * 36 + b + 1) * 0x9E3779B97F4A7C15ull) >> 58);
  }
  return set;
}

std::string normalize_symbol_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'a' && c <= 'z')
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out.push_back(c);
  }
  return out;
}

namespace {

// Replaces every non-overlapping occurrence, left to right.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size() + 8);
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The character set of the first characters of the text's words (runs of letters and digits).
uint64_t word_initials(std::string_view text) {
  uint64_t set = 0;
  bool in_word = false;
  for (char c : text) {
    const bool w = is_word_char(c);
    if (w && !in_word) set |= symbol_char_set(std::string_view(&c, 1));
    in_word = w;
  }
  return set;
}

void fill_search_slots(SymbolIndex& index) {
  size_t total = 0;
  for (const SymbolEntry& e : index.entries) total += e.key.size() + e.name.size();
  index.search_texts.reserve(total);
  index.search_slots.resize(index.entries.size());
  for (size_t i = 0; i < index.entries.size(); ++i) {
    const SymbolEntry& e = index.entries[i];
    SymbolSearchSlot& s = index.search_slots[i];
    s.key_chars = symbol_char_set(e.key);
    s.name_chars = symbol_char_set(e.name);
    s.name_initials = word_initials(e.name);
    s.name_pairs = symbol_pair_set(e.name);
    s.key_offset = static_cast<uint32_t>(index.search_texts.size());
    s.key_size = static_cast<uint32_t>(e.key.size());
    s.name_size = static_cast<uint32_t>(e.name.size());
    s.alt_prefix = symbol_text_prefix(e.alt_key);
    s.alt_size = static_cast<uint16_t>(std::min<size_t>(e.alt_key.size(), UINT16_MAX));
    s.preferred = e.preferred;
    s.symbol_class = e.symbol_class;
    index.search_texts += e.key;
    for (char c : e.name) index.search_texts.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
}

}  // namespace

uint64_t symbol_text_prefix(std::string_view text) {
  uint64_t p = 0;
  for (size_t i = 0; i < 8; ++i) p = p << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return p;
}

std::string symbol_search_key(std::string_view text) {
  std::string key = normalize_symbol_key(text);
  replace_all(key, "XBT", "BTC");
  replace_all(key, "XDG", "DOGE");
  return key;
}

SymbolIndex build_symbol_index(std::vector<SymbolRow> rows, uint64_t fetched_ms) {
  SymbolIndex index;
  index.fetched_ms = fetched_ms;
  index.entries.reserve(rows.size());
  // Open addressing over entry positions, keyed by venue and symbol: one probe
  // sequence per row and no allocation per row.
  size_t slots = 16;
  while (slots < 2 * rows.size()) slots *= 2;
  // A slot holds the upper half of the row's hash beside the entry's position, so that
  // probing past other rows reads no entry; the hashes are made first, so that the
  // slot of a row a few ahead is fetched while this one is placed.
  constexpr uint64_t kEmpty = UINT64_MAX;
  std::vector<uint64_t> table(slots, kEmpty);
  const std::hash<std::string_view> hash;
  std::vector<uint64_t> hashes(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) hashes[i] = hash(rows[i].symbol) * 31 + hash(rows[i].venue);
  constexpr size_t kAhead = 16;
  for (size_t r = 0; r < rows.size(); ++r) {
    SymbolRow& row = rows[r];
    if (r + kAhead < rows.size()) __builtin_prefetch(&table[hashes[r + kAhead] & (slots - 1)]);
    const uint64_t tag = hashes[r] >> 32 << 32;
    size_t slot = hashes[r] & (slots - 1);
    while (table[slot] != kEmpty) {
      if ((table[slot] >> 32 << 32) == tag) {
        const SymbolEntry& e = index.entries[uint32_t(table[slot])];
        if (e.symbol == row.symbol && e.venue == row.venue) break;
      }
      slot = (slot + 1) & (slots - 1);
    }
    if (table[slot] == kEmpty) {
      table[slot] = tag | index.entries.size();
      SymbolEntry e;
      e.key = row.symbol_class == SymbolClass::CryptoPair ? symbol_search_key(row.symbol)
                                                          : normalize_symbol_key(row.symbol);
      e.alt_key = ascii_upper(row.symbol);
      e.symbol = std::move(row.symbol);
      e.name = std::move(row.name);
      e.venue = row.venue;
      e.preferred = row.preferred;
      e.symbol_class = row.symbol_class;
      index.entries.push_back(std::move(e));
      continue;
    }
    SymbolEntry& e = index.entries[uint32_t(table[slot])];
    if (e.preferred == 0 || row.name.empty()) continue;
    if (ascii_upper(e.name).find(ascii_upper(row.name)) != std::string::npos) continue;
    e.name = row.name + " - " + e.name;
    if (row.symbol_class == SymbolClass::Etf && e.symbol_class == SymbolClass::Stock) e.symbol_class = SymbolClass::Etf;
  }
  fill_search_slots(index);
  return index;
}

}  // namespace qx::app
