// Building the symbol index: one entry per venue and symbol, search keys made once.
#include <algorithm>
#include <array>
#include <atomic>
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

SymbolPairSet symbol_pair_set(std::string_view text) {
  SymbolPairSet set;
  for (size_t i = 1; i < text.size(); ++i) {
    const unsigned a = char_code(text[i - 1]), b = char_code(text[i]);
    if (a == kNoCode || b == kNoCode) continue;
    // Fibonacci hashing of the pair's number spreads the 1,296 pairs over the 128 bits.
    const unsigned bit = static_cast<unsigned>((uint64_t(a * 36 + b + 1) * 0x9E3779B97F4A7C15ull) >> 57);
    set.bits[bit >> 6] |= uint64_t{1} << (bit & 63);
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
  static std::atomic<uint64_t> serials{0};
  index.serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  const size_t n = index.entries.size();
  size_t total = 0;
  for (const SymbolEntry& e : index.entries) total += e.key.size() + e.name.size();
  index.search_texts.resize(total);
  index.search_slots.resize(n);
  index.alt_prefixes.resize(n);
  index.search_filters.resize(n);
  // Venue and class pairs are few, and rows of one pair mostly come together.
  struct Group {
    std::string_view venue;
    SymbolClass symbol_class;
  };
  std::vector<Group> groups;
  size_t last_group = 0;
  std::array<uint32_t, kSymbolKeyStarts + 1> counts{};
  char* text = index.search_texts.data();
  for (size_t i = 0; i < n; ++i) {
    const SymbolEntry& e = index.entries[i];
    SymbolSearchSlot& s = index.search_slots[i];
    s.key_chars = symbol_char_set(e.key);
    if (e.symbol_class != SymbolClass::CryptoPair &&
        (e.key.find("XBT") != std::string::npos || e.key.find("XDG") != std::string::npos))
      s.key_chars |= symbol_char_set(symbol_search_key(e.key)) | uint64_t{1} << 63;
    s.name_chars = symbol_char_set(e.name);
    s.name_initials = word_initials(e.name);
    s.key_offset = static_cast<uint32_t>(text - index.search_texts.data());
    s.key_size = static_cast<uint32_t>(e.key.size());
    s.name_size = static_cast<uint32_t>(e.name.size());
    s.preferred = e.preferred;
    s.symbol_class = e.symbol_class;
    index.alt_prefixes[i] = symbol_text_prefix(e.alt_key);
    s.alt_bit = symbol_text_bit(index.alt_prefixes[i]);
    if (last_group >= groups.size() || groups[last_group].venue != e.venue ||
        groups[last_group].symbol_class != e.symbol_class) {
      last_group =
          std::find_if(groups.begin(), groups.end(),
                       [&](const Group& g) { return g.venue == e.venue && g.symbol_class == e.symbol_class; }) -
          groups.begin();
      if (last_group == groups.size()) groups.push_back({e.venue, e.symbol_class});
    }
    s.group = static_cast<uint16_t>(std::min<size_t>(last_group, UINT16_MAX));
    index.search_filters[i] = {s.key_chars, symbol_pair_set(e.name), s.group, s.preferred, s.symbol_class, s.alt_bit};
    ++counts[e.key.empty() ? kSymbolKeyStarts - 1 : char_code(e.key[0])];
    text = std::copy(e.key.begin(), e.key.end(), text);
    for (char c : e.name) *text++ = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  index.group_count = groups.size();
  // Counting sort of the positions by the key's first character keeps each start ascending.
  for (size_t c = 0; c < kSymbolKeyStarts; ++c) index.key_starts[c + 1] = index.key_starts[c] + counts[c];
  std::array<uint32_t, kSymbolKeyStarts> next{};
  std::copy(index.key_starts.begin(), index.key_starts.end() - 1, next.begin());
  index.key_start_positions.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string& key = index.entries[i].key;
    index.key_start_positions[next[key.empty() ? kSymbolKeyStarts - 1 : char_code(key[0])]++] = uint32_t(i);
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
