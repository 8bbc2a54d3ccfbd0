// Scoring search over the symbol index: a fixed ladder of match kinds, bonuses for
// preferred and recent symbols, a stable order, and a cap per venue and class. The
// answer is that of scoring every entry; the work is less: entries that cannot reach
// the list are dropped unscored, and a query typed on from the last one scores only
// the entries that the last one left possible.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include "app/symbols/detail/text.hpp"
#include "app/symbols/symbol_index.hpp"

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
      const char first = w[0];
      for (size_t i = 0; i + w.size() <= name.size() && !found; ++i)
        found = name[i] == first && (i == 0 || !is_word_char(name[i - 1])) &&
                same_bytes(name.data() + i + 1, w.data() + 1, w.size() - 1);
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

// The best hits so far: the first five of each venue and class and the first `limit` of
// all. Picking never reaches past these, so every other hit is dropped as it is found,
// and an entry that cannot score as high as the last of both is not scored at all.
class BestHits {
 public:
  // Without `prune`, every hit is kept.
  BestHits(size_t groups, size_t limit, bool prune)
      : tops_(prune ? groups : 0), floors_(prune ? groups : 0, INT32_MIN), limit_(limit) {}

  // Below this score an entry of `group` can be neither kept nor picked.
  int32_t floor(uint16_t group) const { return floors_.empty() ? INT32_MIN : std::min(floors_[group], all_floor_); }

  template <class Before>
  void offer(const ScoredHit& h, uint16_t group, const Before& before) {
    if (floors_.empty()) {
      kept_.push_back(h);
      return;
    }
    bool keep = false;
    Top& t = tops_[group];
    if (t.n < kPerVenueClass || before(h, t.hits[t.n - 1])) {
      insert(t.hits, t.n, kPerVenueClass, h, before);
      if (t.n == kPerVenueClass) floors_[group] = t.hits[kPerVenueClass - 1].score;
      keep = true;
    }
    if (all_n_ < limit_ || before(h, all_[all_n_ - 1])) {
      insert(all_.data(), all_n_, limit_, h, before);
      if (all_n_ == limit_) all_floor_ = all_[limit_ - 1].score;
      keep = true;
    }
    if (keep) kept_.push_back(h);
  }

  std::vector<ScoredHit>& kept() { return kept_; }

  // With a limit this large, keeping the first `limit` costs more than sorting every hit.
  static constexpr size_t kMaxLimit = 64;

 private:
  struct Top {
    uint32_t n = 0;
    ScoredHit hits[kPerVenueClass];
  };

  template <class Before>
  static void insert(ScoredHit* hits, uint32_t& n, size_t cap, const ScoredHit& h, const Before& before) {
    size_t i = n < cap ? n++ : cap - 1;
    for (; i > 0 && before(h, hits[i - 1]); --i) hits[i] = hits[i - 1];
    hits[i] = h;
  }

  std::vector<Top> tops_;
  std::vector<int32_t> floors_;
  std::array<ScoredHit, kMaxLimit> all_{};
  uint32_t all_n_ = 0;
  int32_t all_floor_ = INT32_MIN;
  size_t limit_;
  std::vector<ScoredHit> kept_;
};

}  // namespace

std::vector<SymbolSearchHit> symbol_index_search(const SymbolIndex& index, std::string_view query, size_t limit,
                                                 std::span<const std::string> recents, SymbolSearchMemo* memo) {
  std::vector<SymbolSearchHit> result;
  if (limit == 0) return result;
  const std::span<const SymbolEntry> entries = index.entries;
  const std::span<const SymbolSearchSlot> slots = index.search_slots;
  const std::string upper = ascii_upper(core::trim_unicode_white(query));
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
  uint64_t recent_bits = 0;
  for (const std::string& r : recents) {
    const size_t colon = r.find(':');
    ParsedRecent p;
    if (colon == std::string::npos)
      p.symbol = r;
    else
      p = {std::string_view(r).substr(0, colon), std::string_view(r).substr(colon + 1)};
    // An entry's alt_key is its symbol upper-cased: an equal symbol has an equal prefix.
    p.alt_prefix = symbol_text_prefix(ascii_upper(p.symbol));
    // An entry whose alternate key's bit is clear here is no recent pick.
    recent_bits |= uint64_t{1} << symbol_text_bit(p.alt_prefix);
    parsed.push_back(p);
  }

  const int32_t k = static_cast<int32_t>(qkey.size());
  const uint64_t qkey_chars = symbol_char_set(qkey);
  const uint64_t query_chars = symbol_char_set(upper);
  const SymbolPairSet query_pairs = symbol_pair_set(upper);
  const uint64_t upper_prefix = symbol_text_prefix(upper);
  const char* const texts = index.search_texts.data();

  // Score, key length, alternate key, then index order: a total order, so the first hits
  // of a selection under it are the first hits of a stable sort of all of them.
  const auto before = [&](const ScoredHit& a, const ScoredHit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.key_size != b.key_size) return a.key_size < b.key_size;
    if (a.alt_prefix != b.alt_prefix) return a.alt_prefix < b.alt_prefix;
    if (const int c = entries[a.pos].alt_key.compare(entries[b.pos].alt_key); c != 0) return c < 0;
    return a.pos < b.pos;
  };
  const bool prune = limit <= BestHits::kMaxLimit && index.group_count <= size_t{UINT16_MAX} + 1;
  BestHits best(index.group_count, limit, prune);

  const auto add_hit = [&](const SymbolSearchSlot& s, uint32_t pos, int32_t base) {
    int32_t score = base;
    if (s.preferred == 1) score += 40;
    if (s.symbol_class == SymbolClass::CryptoPair) score -= 20;
    if ((recent_bits >> s.alt_bit) & 1) {
      for (size_t i = 0; i < parsed.size(); ++i) {
        if (parsed[i].alt_prefix == index.alt_prefixes[pos] && parsed[i].venue == entries[pos].venue &&
            parsed[i].symbol == entries[pos].symbol) {
          // Past the 60th recent the plain 300 - 5i would turn into a penalty.
          score += std::max<int32_t>(0, 300 - 5 * static_cast<int32_t>(std::min<size_t>(i, 1000)));
          break;
        }
      }
    }
    if (score < best.floor(s.group)) return;
    best.offer({score, pos, s.key_size, index.alt_prefixes[pos]}, s.group, before);
  };
  const auto alt_is_upper = [&](uint32_t pos) {
    return index.alt_prefixes[pos] == upper_prefix && entries[pos].alt_key == upper;
  };

  if (k == 0) {
    // Only an alternate key equal to the query can match.
    for (uint32_t pos = 0; pos < slots.size(); ++pos)
      if (alt_is_upper(pos)) add_hit(slots[pos], pos, 1000);
  } else if (k == 1) {
    // Only keys beginning with the query's character can match: an alternate key equal
    // to the query gives a key equal to the query key unless the key spells XBT or XDG,
    // and then the query key has at least three characters.
    const unsigned start = static_cast<unsigned>(qkey[0] >= 'A' ? qkey[0] - 'A' : 26 + qkey[0] - '0');
    for (uint32_t i = index.key_starts[start]; i < index.key_starts[start + 1]; ++i) {
      if (i + 16 < index.key_starts[start + 1]) {
        __builtin_prefetch(&slots[index.key_start_positions[i + 16]]);
        __builtin_prefetch(&index.alt_prefixes[index.key_start_positions[i + 16]]);
      }
      const uint32_t pos = index.key_start_positions[i];
      const SymbolSearchSlot& s = slots[pos];
      add_hit(s, pos, s.key_size == 1 ? 1000 : 800 - std::min<int32_t>(static_cast<int32_t>(s.key_size) - 1, 40));
    }
  } else {
    // A query typed on from the memo's scores only the memo's candidates.
    const bool extends =
        memo && memo->index_serial == index.serial && upper.starts_with(memo->upper) && qkey.starts_with(memo->key);
    // Until this search is done the memo holds nothing, so a search that fails half way leaves no wrong list.
    if (memo) memo->index_serial = 0;
    const std::span<const SymbolSearchFilter> filters = index.search_filters;
    SymbolSearchMemo own;
    SymbolSearchMemo& work = memo ? *memo : own;
    std::vector<uint32_t>& next = work.scratch;  // this query's candidates
    std::vector<uint32_t>& keyed = work.keyed;   // those whose key may hold the query key
    std::vector<SymbolSearchMemo::Deferred>& deferred = work.deferred;
    next.clear();
    keyed.clear();
    deferred.clear();
    // Room for every entry once, so that no list grows while the entries are walked.
    const size_t most = extends ? memo->candidates.size() : filters.size();
    next.reserve(most);
    keyed.reserve(most);
    deferred.reserve(most);
    constexpr uint8_t kWords = 1, kInName = 2, kInOrder = 4;
    // An entry whose key lacks the query key's characters can only match by its name.
    const uint8_t name_rules = uint8_t((words_can_match ? kWords : 0) | (k > 2 ? kInName : 0));
    const int32_t name_top = words_can_match ? 400 : k > 2 ? 250 : INT32_MIN;
    const auto bonus_of = [&](const SymbolSearchFilter& f) {
      int32_t b = f.preferred() ? 40 : 0;
      if (f.crypto()) b -= 20;
      if ((recent_bits >> f.alt_bit()) & 1) b += 300;
      return b;
    };
    const uint64_t qkey_pairs = symbol_key_pairs(qkey);
    const auto split = [&](uint32_t pos) {
      const SymbolSearchFilter& f = filters[pos];
      const bool name_may = (f.name_info & query_chars) == query_chars && f.name_pairs.holds(query_pairs);
      if ((f.key_info & qkey_chars) == qkey_chars) {
        next.push_back(pos);
        if ((f.key_pairs() & qkey_pairs) == qkey_pairs) {
          keyed.push_back(pos);
          return;
        }
        // The key cannot hold the query key: only the name rules and the loose key rule
        // are left, whose base is at most 120 since such a key is no shorter than the query key.
        const uint8_t rules = uint8_t((name_may ? name_rules : 0) | (k > 2 ? kInOrder : 0));
        const int32_t top = (rules & kWords) ? 400 : (rules & kInName) ? 250 : (rules & kInOrder) ? 120 : INT32_MIN;
        if (top != INT32_MIN) deferred.push_back({pos, top + bonus_of(f), f.group(), rules});
      } else if (name_may) {
        next.push_back(pos);
        if (name_top != INT32_MIN) deferred.push_back({pos, name_top + bonus_of(f), f.group(), name_rules});
      }
    };
    // The key rules, for the entries whose key may hold the query key: their bases are
    // above every name rule's. The name rules and the loose key rule come after, when
    // the floors have risen with every key hit, for the entries that could still beat them.
    const auto key_rules = [&](uint32_t pos) {
      const SymbolSearchSlot& s = slots[pos];
      const std::string_view key(texts + s.key_offset, s.key_size);
      if ((key.size() == qkey.size() && same_bytes(key.data(), qkey.data(), qkey.size())) ||
          ((s.key_chars >> 63) && alt_is_upper(pos))) {
        add_hit(s, pos, 1000);
        return;
      }
      // A base below this gives a hit that is neither kept nor picked.
      const int32_t bonus = bonus_of(filters[pos]);
      const int64_t floor = int64_t{best.floor(s.group)} - bonus;
      const int32_t d = std::min<int32_t>(static_cast<int32_t>(s.key_size) - k, 40);
      if (800 - d < floor) return;
      if (starts_with(key, qkey)) {
        add_hit(s, pos, 800 - d);
        return;
      }
      if (500 - d < floor) return;
      if (contains(key, qkey)) {
        add_hit(s, pos, 500 - d);
        return;
      }
      const uint8_t rules =
          uint8_t((filters[pos].name_pairs.holds(query_pairs) ? name_rules : 0) | (k > 2 ? kInOrder : 0));
      const int32_t top = (rules & kWords) ? 400 : (rules & kInName) ? 250 : (rules & kInOrder) ? 120 - d : INT32_MIN;
      if (top == INT32_MIN || top < floor) return;
      deferred.push_back({pos, top + bonus, s.group, rules});
    };
    const auto later_rules = [&](const SymbolSearchMemo::Deferred& e) {
      // The floors keep rising while these are scored: most fall below them before their slot is read.
      if (e.bound < best.floor(e.group)) return;
      const SymbolSearchSlot& s = slots[e.pos];
      const int32_t bonus = (s.preferred == 1 ? 40 : 0) - (s.symbol_class == SymbolClass::CryptoPair ? 20 : 0) +
                            (((recent_bits >> s.alt_bit) & 1) ? 300 : 0);
      const int64_t floor = int64_t{best.floor(s.group)} - bonus;
      const int32_t d = std::min<int32_t>(static_cast<int32_t>(s.key_size) - k, 40);
      const std::string_view key(texts + s.key_offset, s.key_size);
      const std::string_view name(texts + s.key_offset + s.key_size, s.name_size);
      const bool name_may = (s.name_chars & query_chars) == query_chars;
      int32_t base = 0;
      if (400 < floor)
        return;
      else if ((e.rules & kWords) && name_may && (s.name_initials & words_initials) == words_initials &&
               words_begin_name_words(words, name))
        base = 400;
      else if (k <= 2 || 250 < floor)
        return;
      else if ((e.rules & kInName) && name_may && contains(name, upper))
        base = 250;
      else if (120 - d < floor)
        return;
      else if ((e.rules & kInOrder) && is_subsequence(qkey, key))
        base = 120 - d;
      else
        return;
      add_hit(s, e.pos, base);
    };

    // Every hit of this query and of any query extending it holds the query key's
    // characters in its key, or the query's letter pairs in its name.
    if (extends) {
      const std::span<const uint32_t> list = memo->candidates;
      for (size_t i = 0; i < list.size(); ++i) {
        if (i + 16 < list.size()) __builtin_prefetch(&filters[list[i + 16]]);
        split(list[i]);
      }
    } else {
      for (uint32_t pos = 0; pos < filters.size(); ++pos) split(pos);
    }
    // The entries to score are far apart: their slots are fetched some way ahead, and
    // their texts (whose place the slot gives) half as far.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < keyed.size(); ++i) {
      if (i + kAhead < keyed.size()) __builtin_prefetch(&slots[keyed[i + kAhead]]);
      if (i + kAhead / 2 < keyed.size()) __builtin_prefetch(texts + slots[keyed[i + kAhead / 2]].key_offset);
      key_rules(keyed[i]);
    }
    // Most deferred entries now fall below the floors without their slot being read.
    size_t live = 0;
    for (const SymbolSearchMemo::Deferred& e : deferred)
      if (e.bound >= best.floor(e.group)) deferred[live++] = e;
    for (size_t i = 0; i < live; ++i) {
      if (i + kAhead < live) __builtin_prefetch(&slots[deferred[i + kAhead].pos]);
      if (i + kAhead / 2 < live) __builtin_prefetch(texts + slots[deferred[i + kAhead / 2].pos].key_offset);
      later_rules(deferred[i]);
    }
    if (memo) {
      std::swap(memo->candidates, memo->scratch);
      memo->upper = upper;
      memo->key = qkey;
      memo->index_serial = index.serial;
    }
  }
  if (memo && k < 2) memo->index_serial = 0;

  std::vector<ScoredHit>& hits = best.kept();
  std::sort(hits.begin(), hits.end(), before);

  struct Count {
    std::string_view venue;
    SymbolClass symbol_class;
    uint32_t n;
  };
  std::vector<Count> counts;
  std::vector<ScoredHit> overflow;
  result.reserve(std::min(limit, hits.size()));
  for (size_t i = 0; i < hits.size(); ++i) {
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
