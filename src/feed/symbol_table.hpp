#pragma once
// The instrument keys of a feed (product ids, stream names, symbols) and their
// lookup: exact bytes, an optional hash index for feeds with many instruments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx::feed {

// 64-bit FNV-1a of a key's bytes (standard offset basis and prime).
inline uint64_t symbol_key_hash(std::string_view key) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The instrument keys of a feed in insertion order (a key's position is the
// instrument's index in the feed), with an optional hash index over them.
struct SymbolTable {
  std::vector<std::string> keys;
  std::unordered_map<uint64_t, uint32_t> index;  // empty: the list is scanned
};

inline void symbol_table_add(SymbolTable& t, std::string_view key) {
  t.keys.emplace_back(key);
}

// Indexes every key by its hash; a key whose hash is already there is left to the scan.
inline void symbol_table_build_index(SymbolTable& t) {
  t.index.clear();
  for (uint32_t k = 0; k < t.keys.size(); ++k) t.index.emplace(symbol_key_hash(t.keys[k]), k);
}

// The index of the key equal to `key` byte for byte, or none. A hash that
// matches a different key falls back to a scan of the whole list.
inline std::optional<uint32_t> symbol_table_find(const SymbolTable& t, std::string_view key) {
  if (!t.index.empty()) {
    const auto it = t.index.find(symbol_key_hash(key));
    if (it != t.index.end() && t.keys[it->second] == key) return it->second;
  }
  for (uint32_t k = 0; k < t.keys.size(); ++k)
    if (t.keys[k] == key) return k;
  return std::nullopt;
}

}  // namespace qx::feed
