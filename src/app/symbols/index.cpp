// Building the symbol index: one entry per venue and symbol, search keys made once.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "app/symbols/symbol_index.hpp"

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

// The bits of symbol_key_pairs.
constexpr unsigned kKeyPairBits = 28;

// ASCII upper case by byte.
constexpr std::array<uint8_t, 256> kUpper = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return t;
}();

// Fibonacci hashing of a pair's number spreads the 1,296 pairs over 128 bits.
unsigned pair_bit(unsigned a, unsigned b) {
  return static_cast<unsigned>((uint64_t(a * 36 + b + 1) * 0x9E3779B97F4A7C15ull) >> 57);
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
    const unsigned bit = pair_bit(a, b);
    set.bits[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
  return set;
}

uint64_t symbol_key_pairs(std::string_view text) {
  uint64_t set = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const unsigned a = char_code(text[i - 1]), b = char_code(text[i]);
    if (a != kNoCode && b != kNoCode) set |= uint64_t{1} << (pair_bit(a, b) % kKeyPairBits);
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

// One walk over a name: its character set, its words' first characters and its
// letter pairs (as symbol_char_set, symbol_pair_set), and its text upper-cased to `out`.
struct NameSets {
  uint64_t chars = 0;
  uint64_t initials = 0;
  SymbolPairSet pairs;
};

NameSets name_sets(std::string_view name, char* out) {
  // Without branches on the text: a byte that is no letter or digit has code 36, whose
  // bit is dropped at the end, and a pair is counted only when both of its codes are real.
  uint64_t chars = 0, initials = 0;
  uint64_t pairs[2] = {0, 0};
  unsigned prev = kNoCode;
  for (char c : name) {
    const unsigned code = char_code(c);
    *out++ = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
    chars |= uint64_t{1} << code;
    initials |= uint64_t{prev == kNoCode} << code;
    const unsigned bit = pair_bit(prev, code);
    pairs[bit >> 6] |= uint64_t{prev != kNoCode && code != kNoCode} << (bit & 63);
    prev = code;
  }
  constexpr uint64_t kReal = (uint64_t{1} << kNoCode) - 1;
  NameSets n;
  n.chars = chars & kReal;
  n.initials = initials & kReal;
  n.pairs.bits[0] = pairs[0];
  n.pairs.bits[1] = pairs[1];
  return n;
}

// Writes an entry's search data (slot, filter, prefix, texts) as the entry is made,
// while its texts are still in the cache.
class SearchDataWriter {
 public:
  SearchDataWriter(SymbolIndex& index, size_t rows, size_t text_bytes) : index_(index) {
    index.search_slots.reserve(rows);
    index.search_filters.reserve(rows);
    index.alt_prefixes.reserve(rows);
    starts_.reserve(rows);
    index.search_texts.resize(text_bytes);
  }

  // The data of entry `i`: appended for a new entry, replaced for one whose name or class
  // changed (its texts are then written again at the end of the text).
  void write(size_t i) {
    const SymbolEntry& e = index_.entries[i];
    if (i == index_.search_slots.size()) {
      index_.search_slots.emplace_back();
      index_.search_filters.emplace_back();
      index_.alt_prefixes.push_back(symbol_text_prefix(e.alt_key));
      starts_.push_back(static_cast<uint8_t>(e.key.empty() ? kSymbolKeyStarts - 1 : char_code(e.key[0])));
    }
    SymbolSearchSlot& s = index_.search_slots[i];
    std::string& texts = index_.search_texts;
    const size_t at = text_end_;
    text_end_ += e.key.size() + e.name.size();
    if (text_end_ > texts.size()) texts.resize(std::max(text_end_, 2 * texts.size()));
    // The key's characters and letter pairs in the walk that copies it (keys hold only letters and digits).
    uint64_t key_pairs = 0;
    s.key_chars = 0;
    for (size_t j = 0; j < e.key.size(); ++j) {
      const unsigned code = char_code(e.key[j]);
      texts[at + j] = e.key[j];
      s.key_chars |= uint64_t{1} << code;
      if (j > 0) key_pairs |= uint64_t{1} << (pair_bit(char_code(e.key[j - 1]), code) % kKeyPairBits);
    }
    // Bit 23 is X.
    if (e.symbol_class != SymbolClass::CryptoPair && (s.key_chars >> 23 & 1) &&
        (e.key.find("XBT") != std::string::npos || e.key.find("XDG") != std::string::npos)) {
      s.key_chars |= symbol_char_set(symbol_search_key(e.key)) | uint64_t{1} << 63;
      key_pairs = (uint64_t{1} << kKeyPairBits) - 1;
    }
    const NameSets sets = name_sets(e.name, texts.data() + at + e.key.size());
    s.name_chars = sets.chars;
    s.name_initials = sets.initials;
    s.key_offset = static_cast<uint32_t>(at);
    s.key_size = static_cast<uint32_t>(e.key.size());
    s.name_size = static_cast<uint32_t>(e.name.size());
    s.preferred = e.preferred;
    s.symbol_class = e.symbol_class;
    s.alt_bit = symbol_text_bit(index_.alt_prefixes[i]);
    s.group = static_cast<uint16_t>(std::min<size_t>(group_of(e), UINT16_MAX));
    SymbolSearchFilter& f = index_.search_filters[i];
    f.key_info = s.key_chars | uint64_t{s.group} << 36 | uint64_t{s.preferred == 1} << 52 |
                 uint64_t{s.symbol_class == SymbolClass::CryptoPair} << 53 | uint64_t{s.alt_bit} << 54;
    f.name_info = s.name_chars | key_pairs << 36;
    f.name_pairs = sets.pairs;
  }

  // The positions by the key's first character (a counting sort keeps each start ascending).
  void finish() {
    index_.search_texts.resize(text_end_);
    index_.group_count = groups_.size();
    std::array<uint32_t, kSymbolKeyStarts + 1> counts{};
    for (uint8_t c : starts_) ++counts[c];
    index_.key_starts[0] = 0;
    for (size_t c = 0; c < kSymbolKeyStarts; ++c) index_.key_starts[c + 1] = index_.key_starts[c] + counts[c];
    std::array<uint32_t, kSymbolKeyStarts> next{};
    std::copy(index_.key_starts.begin(), index_.key_starts.end() - 1, next.begin());
    index_.key_start_positions.resize(starts_.size());
    for (size_t i = 0; i < starts_.size(); ++i) index_.key_start_positions[next[starts_[i]]++] = uint32_t(i);
  }

 private:
  // Venue and class pairs are few, and rows of one pair mostly come together.
  size_t group_of(const SymbolEntry& e) {
    if (last_ < groups_.size() && groups_[last_].symbol_class == e.symbol_class && groups_[last_].venue == e.venue)
      return last_;
    last_ = std::find_if(groups_.begin(), groups_.end(),
                         [&](const Group& g) { return g.venue == e.venue && g.symbol_class == e.symbol_class; }) -
            groups_.begin();
    if (last_ == groups_.size()) groups_.push_back({e.venue, e.symbol_class});
    return last_;
  }

  struct Group {
    std::string_view venue;
    SymbolClass symbol_class;
  };
  SymbolIndex& index_;
  std::vector<Group> groups_;
  size_t last_ = 0;
  size_t text_end_ = 0;
  std::vector<uint8_t> starts_;  // per entry, the key's first character as counted in key_starts
};

// A quick hash of a row's venue and symbol (the table compares the texts after it).
uint64_t row_hash(std::string_view symbol, std::string_view venue) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (venue.size() * 0xC2B2AE3D27D4EB4Full);
  const auto mix = [&](std::string_view t) {
    size_t i = 0;
    for (; i + 8 <= t.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, t.data() + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    uint64_t w = 0;
    std::memcpy(&w, t.data() + i, t.size() - i);
    h = (h ^ w ^ (uint64_t(t.size()) << 56)) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
  };
  mix(symbol);
  mix(venue);
  return h;
}

// Room for the entries' texts: one block for what the rows need, more only for names
// that later rows lengthen. Views into a block stay valid as the index moves.
class TextStore {
 public:
  TextStore(std::vector<std::unique_ptr<char[]>>& blocks, size_t first) : blocks_(blocks) { grow(first); }

  char* take(size_t n) {
    if (n > left_) grow(std::max<size_t>(n, 1 << 16));
    char* p = next_;
    next_ += n;
    left_ -= n;
    return p;
  }
  std::string_view copy(std::string_view text) {
    char* p = take(text.size());
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }

 private:
  void grow(size_t n) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max<size_t>(n, 1)));
    next_ = blocks_.back().get();
    left_ = n;
  }
  std::vector<std::unique_ptr<char[]>>& blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// Bytes a row's texts take at most: symbol, name, alternate key and key (XDG becomes DOGE).
size_t row_text_bytes(const SymbolRow& r) {
  return 2 * r.symbol.size() + r.symbol.size() / 3 + 1 + r.symbol.size() + r.name.size();
}

// The entry of a row: its texts copied, its key (A-Z and 0-9, with the XBT and XDG
// aliases for crypto pairs) and its symbol upper-cased made beside them.
void make_entry(const SymbolRow& row, SymbolEntry& e, TextStore& store) {
  const size_t n = row.symbol.size();
  e.symbol = store.copy(row.symbol);
  e.name = store.copy(row.name);
  char* alt = store.take(n);
  char* key = store.take(n + n / 3 + 1);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(kUpper[static_cast<unsigned char>(row.symbol[i])]);
    alt[i] = c;
    key[k] = c;
    k += char_code(c) != kNoCode;
  }
  e.alt_key = {alt, n};
  e.key = {key, k};
  if (row.symbol_class == SymbolClass::CryptoPair && e.key.find('X') != std::string_view::npos) {
    std::string aliased(e.key);
    replace_all(aliased, "XBT", "BTC");
    replace_all(aliased, "XDG", "DOGE");
    // Each replacement adds at most one byte per three: the room taken above holds it.
    std::memcpy(key, aliased.data(), aliased.size());
    e.key = {key, aliased.size()};
  }
  e.venue = row.venue;
  e.preferred = row.preferred;
  e.symbol_class = row.symbol_class;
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

SymbolIndex build_symbol_index(std::span<const SymbolRow> rows, uint64_t fetched_ms) {
  static std::atomic<uint64_t> serials{0};
  SymbolIndex index;
  index.serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  index.fetched_ms = fetched_ms;
  index.entries.reserve(rows.size());
  size_t text_bytes = 0, search_bytes = 0;
  for (const SymbolRow& r : rows) {
    text_bytes += row_text_bytes(r);
    search_bytes += r.symbol.size() + r.symbol.size() / 3 + r.name.size();
  }
  TextStore store(index.text_blocks, text_bytes);
  SearchDataWriter search(index, rows.size(), search_bytes);
  std::vector<uint32_t> changed;  // entries whose name or class a later row changed
  // Open addressing over entry positions, keyed by venue and symbol: one probe
  // sequence per row and no allocation per row.
  size_t slots = 16;
  while (slots < 2 * rows.size()) slots *= 2;
  // A slot holds the upper half of the row's hash beside the entry's position, so that
  // probing past other rows reads no entry; the hashes are made first, so that the
  // slot of a row a few ahead is fetched while this one is placed.
  constexpr uint64_t kEmpty = UINT64_MAX;
  std::vector<uint64_t> table(slots, kEmpty);
  std::vector<uint64_t> hashes(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) hashes[i] = row_hash(rows[i].symbol, rows[i].venue);
  constexpr size_t kAhead = 16;
  for (size_t r = 0; r < rows.size(); ++r) {
    const SymbolRow& row = rows[r];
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
      make_entry(row, index.entries.emplace_back(), store);
      search.write(index.entries.size() - 1);
      continue;
    }
    const uint32_t at = uint32_t(table[slot]);
    SymbolEntry& e = index.entries[at];
    if (e.preferred == 0 || row.name.empty()) continue;
    if (ascii_upper(e.name).find(ascii_upper(row.name)) != std::string::npos) continue;
    char* merged = store.take(row.name.size() + 3 + e.name.size());
    std::memcpy(merged, row.name.data(), row.name.size());
    std::memcpy(merged + row.name.size(), " - ", 3);
    std::memcpy(merged + row.name.size() + 3, e.name.data(), e.name.size());
    e.name = {merged, row.name.size() + 3 + e.name.size()};
    if (row.symbol_class == SymbolClass::Etf && e.symbol_class == SymbolClass::Stock) e.symbol_class = SymbolClass::Etf;
    changed.push_back(at);
  }
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  for (uint32_t i : changed) search.write(i);
  search.finish();
  return index;
}

}  // namespace qx::app
