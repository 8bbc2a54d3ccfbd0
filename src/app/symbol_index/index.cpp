// Building the symbol index: one entry per venue and symbol, search keys made once.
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

uint64_t symbol_char_set(std::string_view text) {
  uint64_t set = 0;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
      set |= uint64_t{1} << (c - 'A');
    else if (c >= '0' && c <= '9')
      set |= uint64_t{1} << (26 + c - '0');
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

}  // namespace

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
  constexpr uint32_t kEmpty = UINT32_MAX;
  std::vector<uint32_t> table(slots, kEmpty);
  const std::hash<std::string_view> hash;
  for (SymbolRow& row : rows) {
    size_t slot = (hash(row.symbol) * 31 + hash(row.venue)) & (slots - 1);
    while (table[slot] != kEmpty) {
      const SymbolEntry& e = index.entries[table[slot]];
      if (e.symbol == row.symbol && e.venue == row.venue) break;
      slot = (slot + 1) & (slots - 1);
    }
    if (table[slot] == kEmpty) {
      table[slot] = static_cast<uint32_t>(index.entries.size());
      SymbolEntry e;
      e.key = row.symbol_class == SymbolClass::CryptoPair ? symbol_search_key(row.symbol)
                                                          : normalize_symbol_key(row.symbol);
      e.alt_key = ascii_upper(row.symbol);
      e.name_upper = ascii_upper(row.name);
      e.key_chars = symbol_char_set(e.key);
      e.name_chars = symbol_char_set(e.name_upper);
      e.symbol = std::move(row.symbol);
      e.name = std::move(row.name);
      e.venue = row.venue;
      e.preferred = row.preferred;
      e.symbol_class = row.symbol_class;
      index.entries.push_back(std::move(e));
      continue;
    }
    SymbolEntry& e = index.entries[table[slot]];
    if (e.preferred == 0 || row.name.empty()) continue;
    if (e.name_upper.find(ascii_upper(row.name)) != std::string::npos) continue;
    e.name = row.name + " - " + e.name;
    e.name_upper = ascii_upper(e.name);
    e.name_chars = symbol_char_set(e.name_upper);
    if (row.symbol_class == SymbolClass::Etf && e.symbol_class == SymbolClass::Stock) e.symbol_class = SymbolClass::Etf;
  }
  return index;
}

}  // namespace qx::app
