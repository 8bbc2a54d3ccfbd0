// Scoring search over the symbol index: a fixed ladder of match kinds, bonuses for
// preferred and recent symbols, a stable order, and a cap per venue and class.
#include <algorithm>
#include <string>

#include "app/symbol_index/detail/text.hpp"
#include "app/symbol_index/symbol_index.hpp"

namespace qx::app {

namespace {

// At most this many hits of one venue and class before the others get their turn.
constexpr uint32_t kPerVenueClass = 5;

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Byte compare written out: the texts here are a few bytes long, shorter than a call.
bool same_bytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && same_bytes(text.data(), head.data(), head.size());
}

bool contains(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (text[i] == part[0] && same_bytes(text.data() + i + 1, part.data() + 1, part.size() - 1)) return true;
  return false;
}

// Every query word begins some word of the name (words: runs of ASCII letters and
// digits; the query words are made of them alone, so a word equal to the name's bytes
// at the start of a name word begins that word).
bool words_begin_name_words(std::span<const std::string_view> words, std::string_view name) {
  for (std::string_view w : words) {
    bool found = false;
    if (w.empty()) {
      found = std::any_of(name.begin(), name.end(), is_word_char);
    } else {
      for (size_t i = name.find(w[0]); i != std::string_view::npos && i + w.size() <= name.size() && !found;
           i = name.find(w[0], i + 1))
        found = (i == 0 || !is_word_char(name[i - 1])) && same_bytes(name.data() + i, w.data(), w.size());
    }
    if (!found) return false;
  }
  return true;
}

// The characters of `needle` occur in `hay` in order, not necessarily adjacent.
bool is_subsequence(std::string_view needle, std::string_view hay) {
  size_t j = 0;
  for (size_t i = 0; i < hay.size() && j < needle.size(); ++i)
    if (hay[i] == needle[j]) ++j;
  return j == needle.size();
}

struct ParsedRecent {
  std::string_view venue;
  std::string_view symbol;
  uint64_t alt_prefix = 0;
};

// What the order of hits compares, copied out of the slot so that sorting reads no entry
// unless two alternate keys share their first 8 bytes.
struct ScoredHit {
  int32_t score;
  uint32_t pos;
  uint32_t key_size;
  uint64_t alt_prefix;
};

}  // namespace

std::vector<SymbolSearchHit> symbol_index_search(const SymbolIndex& index, std::string_view query, size_t limit,
                                                 std::span<const std::string> recents) {
  std::vector<SymbolSearchHit> result;
  if (limit == 0) return result;
  const std::span<const SymbolEntry> entries = index.entries;
  const std::span<const SymbolSearchSlot> slots = index.search_slots;
  const std::string upper = ascii_upper(detail::trim_unicode_space(query));
  const std::string qkey = symbol_search_key(upper);
  if (qkey.empty() && !(upper.starts_with('$') || upper.starts_with('/'))) return result;

  const std::vector<std::string_view> words = detail::split_unicode_space(upper);
  const bool words_can_match = std::all_of(
      words.begin(), words.end(), [](std::string_view w) { return std::all_of(w.begin(), w.end(), is_word_char); });
  // A name word begun by every query word holds each query word's first character as an initial.
  uint64_t words_initials = 0;
  for (std::string_view w : words)
    if (!w.empty()) words_initials |= symbol_char_set(w.substr(0, 1));
  std::vector<ParsedRecent> parsed;
  parsed.reserve(recents.size());
  for (const std::string& r : recents) {
    const size_t colon = r.find(':');
    ParsedRecent p;
    if (colon == std::string::npos)
      p.symbol = r;
    else
      p = {std::string_view(r).substr(0, colon), std::string_view(r).substr(colon + 1)};
    // An entry's alt_key is its symbol upper-cased: an equal symbol has an equal prefix.
    p.alt_prefix = symbol_text_prefix(ascii_upper(p.symbol));
    parsed.push_back(p);
  }

  const int32_t k = static_cast<int32_t>(qkey.size());
  const uint64_t qkey_chars = symbol_char_set(qkey);
  const uint64_t query_chars = symbol_char_set(upper);
  const uint64_t query_pairs = symbol_pair_set(upper);
  const uint64_t upper_prefix = symbol_text_prefix(upper);
  const size_t upper_size = std::min<size_t>(upper.size(), UINT16_MAX);
  const char* const texts = index.search_texts.data();
  std::vector<ScoredHit> hits;
  for (uint32_t pos = 0; pos < slots.size(); ++pos) {
    const SymbolSearchSlot& s = slots[pos];
    const std::string_view key(texts + s.key_offset, s.key_size);
    const std::string_view name(texts + s.key_offset + s.key_size, s.name_size);
    const int32_t d = std::min<int32_t>(static_cast<int32_t>(s.key_size) - k, 40);
    // A key holding the query key, or a name holding the query's words, holds their characters.
    const bool key_may = (s.key_chars & qkey_chars) == qkey_chars;
    const bool name_may = (s.name_chars & query_chars) == query_chars && (s.name_pairs & query_pairs) == query_pairs;
    int32_t base = 0;
    if ((k > 0 && key.size() == qkey.size() && same_bytes(key.data(), qkey.data(), qkey.size())) ||
        (s.alt_prefix == upper_prefix && s.alt_size == upper_size &&
         (upper_size <= 8 || upper == entries[pos].alt_key)))
      base = 1000;
    else if (k == 0)
      continue;
    else if (key_may && starts_with(key, qkey))
      base = 800 - d;
    else if (k == 1)
      continue;
    else if (key_may && contains(key, qkey))
      base = 500 - d;
    else if (words_can_match && name_may && (s.name_initials & words_initials) == words_initials &&
             words_begin_name_words(words, name))
      base = 400;
    else if (k <= 2)
      continue;
    else if (name_may && contains(name, upper))
      base = 250;
    else if (key_may && is_subsequence(qkey, key))
      base = 120 - d;
    else
      continue;

    int32_t score = base;
    if (s.preferred == 1) score += 40;
    for (size_t i = 0; i < parsed.size(); ++i) {
      if (parsed[i].alt_prefix == s.alt_prefix && parsed[i].venue == entries[pos].venue &&
          parsed[i].symbol == entries[pos].symbol) {
        // Past the 60th recent the plain 300 - 5i would turn into a penalty.
        score += std::max<int32_t>(0, 300 - 5 * static_cast<int32_t>(std::min<size_t>(i, 1000)));
        break;
      }
    }
    if (s.symbol_class == SymbolClass::CryptoPair) score -= 20;
    hits.push_back({score, pos, s.key_size, s.alt_prefix});
  }

  // Score, key length, alternate key, then index order: a total order, so sorting
  // only the front of the hits gives the same front as a stable sort of all of them.
  const auto before = [&](const ScoredHit& a, const ScoredHit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.key_size != b.key_size) return a.key_size < b.key_size;
    if (a.alt_prefix != b.alt_prefix) return a.alt_prefix < b.alt_prefix;
    if (const int c = entries[a.pos].alt_key.compare(entries[b.pos].alt_key); c != 0) return c < 0;
    return a.pos < b.pos;
  };
  // Picking rarely looks past the first few dozen hits; the rest is sorted only when it does.
  size_t sorted = std::min(hits.size(), std::max<size_t>(64, 4 * limit));
  std::partial_sort(hits.begin(), hits.begin() + sorted, hits.end(), before);

  struct Count {
    std::string_view venue;
    SymbolClass symbol_class;
    uint32_t n;
  };
  std::vector<Count> counts;
  std::vector<ScoredHit> overflow;
  result.reserve(std::min(limit, hits.size()));
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i == sorted) {
      std::sort(hits.begin() + sorted, hits.end(), before);
      sorted = hits.size();
    }
    const ScoredHit& h = hits[i];
    const SymbolEntry& e = entries[h.pos];
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](const Count& c) { return c.venue == e.venue && c.symbol_class == e.symbol_class; });
    if (it == counts.end()) it = counts.insert(counts.end(), Count{e.venue, e.symbol_class, 0});
    if (it->n >= kPerVenueClass) {
      overflow.push_back(h);
      continue;
    }
    if (result.size() >= limit) break;
    ++it->n;
    result.push_back({&e, h.score});
  }
  for (size_t i = 0; i < overflow.size() && result.size() < limit; ++i)
    result.push_back({&entries[overflow[i].pos], overflow[i].score});
  std::stable_sort(result.begin(), result.end(),
                   [](const SymbolSearchHit& a, const SymbolSearchHit& b) { return a.score > b.score; });
  return result;
}

}  // namespace qx::app
