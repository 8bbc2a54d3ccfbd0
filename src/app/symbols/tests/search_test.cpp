// Scoring search: a plain reference written from the rules alone, compared with the
// index over seeded random rows and queries, plus the key rules and the merge rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/symbols/symbol_index.hpp"

namespace qx::app {
namespace {

// ---- reference -------------------------------------------------------------

struct RefRow {
  std::string symbol, name;
  // Points into the literals of kVenues, which outlive every row.
  std::string_view venue;
  int preferred;
  // The number behind SymbolClass. ref_search and the key preparation treat 4 specially, so
  // reordering that enum means changing them too.
  int cls;
  // prepared once, as the index does, so that 10^8 scorings stay affordable
  std::string key, alt, name_up;
  std::vector<std::string> name_words;  // maximal runs of letters and digits of name_up
};

// Changes ASCII letters only. The bytes of multi-byte characters pass through, so an accented
// letter keeps its case.
std::string ref_upper(std::string s) {
  for (auto& c : s)
    if ('a' <= c && c <= 'z') c = char(c - 32);
  return s;
}
bool ref_alnum(char c) {
  return ('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') || ('0' <= c && c <= '9');
}
// Drops every byte that is not an ASCII letter or digit: "btc-usd" gives BTCUSD and "$/" gives an
// empty key.
std::string ref_norm(const std::string& s) {
  std::string o;
  for (char c : ref_upper(s))
    if (ref_alnum(c)) o += c;
  return o;
}
// Works from left to right and does not look again at what it has put in. The searched text must
// not be empty, or the loop would match without moving on.
std::string ref_replace(const std::string& s, const std::string& a, const std::string& b) {
  std::string o;
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, a.size(), a) == 0) {
      o += b;
      i += a.size();
    } else {
      o += s[i++];
    }
  }
  return o;
}
// Aliases are replaced after the punctuation is gone, so X/BT also becomes BTC. XXBTT gives XBTCT:
// the XBT that arises from the replacement is left alone.
std::string ref_search_key(const std::string& s) {
  return ref_replace(ref_replace(ref_norm(s), "XBT", "BTC"), "XDG", "DOGE");
}

// UTF-8 forms of the code points with the Unicode White_Space property.
std::vector<std::string> ref_spaces() {
  std::vector<uint32_t> cps = {0x9,  0xA,    0xB,    0xC,    0xD,    0x20,   0x85,
                               0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (uint32_t c = 0x2000; c <= 0x200A; ++c) cps.push_back(c);
  std::vector<std::string> out;
  for (uint32_t c : cps) {
    std::string s;
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | (c >> 6));
      s += char(0x80 | (c & 0x3F));
    } else {
      // Three bytes suffice because the highest code point in the table is 0x3000, which becomes
      // E3 80 80. A code point above 0xFFFF would need a fourth branch.
      s += char(0xE0 | (c >> 12));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    }
    out.push_back(s);
  }
  return out;
}
// Returns the byte length of the white space starting at i, or 0 if there is none. The position
// may equal the size of the text but not exceed it, since compare throws beyond that.
size_t ref_space_at(const std::string& s, size_t i) {
  static const std::vector<std::string> sp = ref_spaces();
  for (const auto& w : sp)
    if (s.compare(i, w.size(), w) == 0) return w.size();
  return 0;
}
// Pieces of the text between white space; the first and last piece give the trim.
std::vector<std::string> ref_words(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    if (size_t n = ref_space_at(s, i)) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      i += n;
    } else {
      cur += s[i++];
    }
  }
  // The last word has no white space after it to push it out.
  if (!cur.empty()) out.push_back(cur);
  return out;
}
// Scans forward only, because a multi-byte space is recognised from its first byte. The end moves
// on after each byte that is not white space, so inner spaces stay and trailing ones fall off; a
// blank text gives an empty string.
std::string ref_trim(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && ref_space_at(s, b)) b += ref_space_at(s, b);
  size_t e = b;
  for (size_t i = b; i < s.size();) {
    if (size_t n = ref_space_at(s, i))
      i += n;
    else
      e = ++i;
  }
  return s.substr(b, e - b);
}

// The defaulted comparison covers the score too, so both searches must agree on points as well as
// on order.
struct RefHit {
  std::string venue, symbol;
  int score;
  bool operator==(const RefHit&) const = default;
};

// Gives each row the base score of the first rule that fits, adds the bonuses, sorts, and then
// picks with a cap per venue and class. The rules are tried from strongest to weakest, so their
// order is part of the definition.
std::vector<RefHit> ref_search(const std::vector<RefRow>& rows, const std::string& query, size_t limit,
                               const std::vector<std::string>& recents) {
  std::vector<RefHit> out;
  if (limit == 0) return out;
  const std::string uq = ref_upper(ref_trim(query));
  const std::string qk = ref_search_key(uq);
  // A query without letters or digits can still equal an alternate key, but only if it starts with
  // $ or /. A query such as "-" ends here.
  if (qk.empty() && !(uq.size() > 0 && (uq[0] == '$' || uq[0] == '/'))) return out;
  const auto words = ref_words(uq);
  const int k = int(qk.size());
  std::vector<std::pair<std::string, std::string>> rec;
  for (const auto& t : recents) {
    // Splits at the first colon, so a symbol may contain further ones. An entry without a colon
    // gets the empty venue and can match only rows that have it.
    const auto colon = t.find(':');
    if (colon == std::string::npos)
      rec.push_back({"", t});
    else
      rec.push_back({t.substr(0, colon), t.substr(colon + 1)});
  }
  struct H {
    int score;
    size_t idx;
  };
  std::vector<H> hits;
  for (size_t idx = 0; idx < rows.size(); ++idx) {
    const RefRow& r = rows[idx];
    // Counts the key characters beyond the query, at most 40. It can be negative for a shorter
    // key, but the branches that use it have already found the whole query in the key.
    const int d = std::min(int(r.key.size()) - k, 40);
    int base = -1;
    if (!qk.empty() && qk == r.key) {
      base = 1000;
    } else if (uq == r.alt) {
      // The alternate key keeps its punctuation, so a row named "$/" is found here although its
      // key is empty.
      base = 1000;
    } else if (qk.empty()) {
      continue;
    } else if (r.key.starts_with(qk)) {
      // For the query AAA the key AAA1 scores 800 - 1 = 799. The cap on d keeps prefix hits at 760
      // or more, above anything a substring can reach before bonuses.
      base = 800 - d;
    } else if (k == 1) {
      // One character matches whole keys and prefixes only; deeper rules would return a large
      // share of the rows.
      continue;
    } else if (r.key.find(qk) != std::string::npos) {
      base = 500 - d;
    } else {
      // Every word of the query begins some word of the name.
      bool all = true;
      // The query has at least one word here, since its key is not empty, so the check cannot
      // succeed on nothing. Query words keep their punctuation while name words have none: E-MINI
      // begins neither E nor MINI and can match only by the substring rule below.
      for (const auto& w : words) {
        bool any = false;
        for (const auto& n : r.name_words)
          if (n.starts_with(w)) {
            any = true;
            break;
          }
        if (!any) {
          all = false;
          break;
        }
      }
      if (all) {
        base = 400;
      } else if (k <= 2) {
        // One- and two-character queries stop before the two loosest rules.
        continue;
      } else if (r.name_up.find(uq) != std::string::npos) {
        base = 250;
      } else {
        size_t j = 0;
        // Looks for the query's characters in order, with gaps allowed. BTD is found in BTCUSD and
        // scores 120 - 3 = 117.
        for (char c : r.key)
          if (j < qk.size() && c == qk[j]) ++j;
        if (j == qk.size())
          base = 120 - d;
        else
          continue;
      }
    }
    int score = base;
    if (r.preferred == 1) score += 40;
    for (size_t i = 0; i < rec.size(); ++i) {
      if (rec[i].first == r.venue && rec[i].second == r.symbol) {
        // Loses 5 points per position and reaches 0 at position 60. The loop stops at the first
        // match, so a later repeat adds nothing.
        score += std::max(0, 300 - 5 * int(i));
        break;
      }
    }
    if (r.cls == 4) score -= 20;
    hits.push_back({score, idx});
  }
  // The row number is the last tie-break, which makes the order total. Without it std::sort could
  // leave equal hits in any order and the comparison with the index would be unstable.
  std::sort(hits.begin(), hits.end(), [&](const H& a, const H& b) {
    const RefRow &x = rows[a.idx], &y = rows[b.idx];
    if (a.score != b.score) return a.score > b.score;
    if (x.key.size() != y.key.size()) return x.key.size() < y.key.size();
    if (x.alt != y.alt) return x.alt < y.alt;
    return a.idx < b.idx;
  });
  std::map<std::pair<std::string, int>, int> count;
  std::vector<H> picked, overflow;
  for (const H& h : hits) {
    auto& c = count[{std::string(rows[h.idx].venue), rows[h.idx].cls}];
    // Tested before the limit, so a hit from a full group is set aside and does not end the loop
    // while other groups can still fill the list.
    if (c == 5) {
      overflow.push_back(h);
      continue;
    }
    if (picked.size() == limit) break;
    ++c;
    picked.push_back(h);
  }
  for (const H& h : overflow)
    if (picked.size() < limit) picked.push_back(h);
  // Hits taken from the overflow may outscore picks from other groups, so the list is ordered once
  // more. Being stable, the sort leaves an overflow hit behind a regular pick with the same score.
  std::stable_sort(picked.begin(), picked.end(), [](const H& a, const H& b) { return a.score > b.score; });
  for (const H& h : picked) out.push_back({std::string(rows[h.idx].venue), rows[h.idx].symbol, h.score});
  return out;
}

// Copies the hits of the index into the reference's type, so that the two lists compare directly
// and print on failure.
std::vector<RefHit> ours(const SymbolIndex& index, const std::string& q, size_t limit,
                         const std::vector<std::string>& recents, SymbolSearchMemo* memo = nullptr) {
  std::vector<RefHit> out;
  for (const auto& h : symbol_index_search(index, q, limit, recents, memo))
    out.push_back({std::string(h.entry->venue), std::string(h.entry->symbol), h.score});
  return out;
}

// ---- random rows and queries -----------------------------------------------

constexpr std::string_view kVenues[] = {"binance", "binanceus", "hyperliquid", "schwab", "kraken", ""};

// All randomness comes from the one seeded engine, so any added or removed draw shifts everything
// generated after it. The distributions may map the engine's output differently in another
// standard library.
struct Gen {
  std::mt19937_64 rng;
  explicit Gen(uint64_t seed) : rng(seed) {}
  // Needs n of at least 1: for 0 the upper bound would wrap around to the largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool chance(int percent) { return pick(100) < size_t(percent); }

  std::string symbol() {
    // Fragments such as x, bt and xd form an alias only once joined, and a separator between them
    // tests that punctuation is removed first.
    static const char* parts[] = {"BTC", "XBT", "XDG", "DOGE", "ES",  "US", "D",   "T",  "ETH", "a",
                                  "b",   "1",   "2",   "usdt", "Z26", "x",  "SPX", "bt", "xd"};
    static const char* seps[] = {"", "", "", "/", "-", "$", ":", " ", ".", "\xC3\xA9"};
    std::string s;
    if (chance(10)) s += "$";
    if (chance(15)) s += "/";
    const size_t n = 1 + pick(4);
    for (size_t i = 0; i < n; ++i) {
      s += parts[pick(std::size(parts))];
      if (i + 1 < n) s += seps[pick(std::size(seps))];
    }
    // A symbol of punctuation alone has an empty key and can be reached only through its alternate
    // key.
    if (chance(2)) s = chance(50) ? "$" : "/";
    return s;
  }
  std::string name() {
    static const char* words[] = {"Bitcoin", "bit", "coin",   "S&P",      "500",   "E-mini",   "future",
                                  "spot",    "USD", "Tether", "dogecoin", "ether", "Ethereum", "\xC3\x89nergie",
                                  "x",       "BTC"};
    static const char* seps[] = {" ", " ", " / ", " - ", "-", "(", ") ", "\xC2\xA0"};
    if (chance(8)) return "";
    std::string s;
    const size_t n = 1 + pick(4);
    for (size_t i = 0; i < n; ++i) {
      s += words[pick(std::size(words))];
      if (i + 1 < n) s += seps[pick(std::size(seps))];
    }
    return s;
  }
  std::string space() {
    static const char* sp[] = {" ", "  ", "\t", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x83", "\n"};
    return sp[pick(std::size(sp))];
  }
  std::string case_mix(std::string s) {
    // The cast matters because tolower is undefined for negative values, which bytes of multi-byte
    // characters are where char is signed.
    for (auto& c : s)
      if (chance(50)) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  std::string query(const std::vector<RefRow>& rows) {
    switch (pick(10)) {
      case 0:
        return chance(50) ? "$" : "/";
      case 1:
        // The 15 must equal the length of the literal.
        return std::string(1, "abcdexz1ABTDS$/"[pick(15)]);
      case 2:
        return chance(30) ? "" : space() + space();
      case 3: {
        static const char* p[] = {"-", "::", "$$", "/-", ".", "$ /", "\xC3\xA9"};
        return p[pick(std::size(p))];
      }
      case 4:
      case 5: {  // a piece of a symbol
        const std::string& s = rows[pick(rows.size())].symbol;
        // The range can be empty, and it can cut through a multi-byte character, so both searches
        // also meet broken UTF-8.
        const size_t a = pick(s.size() + 1), b = a + pick(s.size() - a + 1);
        return case_mix(s.substr(a, b - a));
      }
      case 6:
      case 7: {  // words of a name
        const std::string& n = rows[pick(rows.size())].name;
        const size_t a = pick(n.size() + 1), b = a + pick(n.size() - a + 1);
        return (chance(30) ? space() : "") + case_mix(n.substr(a, b - a)) + (chance(30) ? space() : "");
      }
      case 8:
        return case_mix(symbol()) + (chance(50) ? space() + case_mix(name()) : "");
      default:
        return case_mix(rows[pick(rows.size())].symbol);
    }
  }
};

TEST(SymbolSearch, MatchesThePlainReferenceOnRandomRowsAndQueries) {
  Gen g(20261215);
  std::vector<RefRow> ref;
  std::vector<SymbolRow> rows;
  std::set<std::string> ids;
  while (rows.size() < 10000) {
    RefRow r;
    r.symbol = g.symbol();
    r.venue = kVenues[g.pick(std::size(kVenues))];
    // The index merges rows of the same venue and symbol, which the reference does not model.
    // Unique rows also keep entry and row numbers aligned for the last tie-break.
    if (!ids.insert(std::string(r.venue) + ":" + r.symbol).second) continue;
    r.name = g.name();
    r.preferred = g.chance(20) ? 1 : 0;
    r.cls = int(g.pick(6));
    r.key = r.cls == 4 ? ref_search_key(r.symbol) : ref_norm(r.symbol);
    r.alt = ref_upper(r.symbol);
    r.name_up = ref_upper(r.name);
    std::string cur;
    // The added space closes the last word, which would otherwise never be pushed.
    for (char c : r.name_up + " ") {
      if (ref_alnum(c)) {
        cur += c;
      } else {
        if (!cur.empty()) r.name_words.push_back(cur);
        cur.clear();
      }
    }
    rows.push_back({r.symbol, r.name, r.venue, uint8_t(r.preferred), SymbolClass(r.cls)});
    ref.push_back(std::move(r));
  }
  const SymbolIndex index = build_symbol_index(rows, 0);
  ASSERT_EQ(index.entries.size(), ref.size());

  // Half the queries are typed: the memo has seen one or two of their first parts
  // (sometimes none that the query extends: the memo of the query before).
  SymbolSearchMemo memo;
  size_t nonempty = 0, capped = 0;
  for (int q = 0; q < 10000; ++q) {
    const std::string query = g.query(ref);
    const bool typed = g.chance(50);
    // Runs up to two searches on growing beginnings of the query, each 1 to 4 bytes longer than
    // the last. They pass no recents while the checked search may, so a memo that kept final
    // scores would be noticed.
    if (typed)
      for (size_t cut = g.pick(query.size() + 1), n = g.pick(3); n > 0 && cut <= query.size();
           --n, cut += 1 + g.pick(4))
        (void)symbol_index_search(index, query.substr(0, cut), 12, {}, &memo);
    std::vector<std::string> recents;
    // Up to 70 recents, enough to go past position 60 where the bonus runs out.
    const size_t nrec = g.pick(71);
    for (size_t i = 0; i < nrec; ++i) {
      const RefRow& r = ref[g.pick(ref.size())];
      recents.push_back(g.chance(90) ? std::string(r.venue) + ":" + r.symbol : r.symbol);
    }
    // Mostly the search thread's 12; now and then a limit past what the search keeps in order as it goes.
    const size_t limit = g.chance(85) ? 12 : g.chance(80) ? g.pick(20) : 60 + g.pick(20);
    const auto want = ref_search(ref, query, limit, recents);
    const auto got = ours(index, query, limit, recents, typed ? &memo : nullptr);
    ASSERT_EQ(got, want) << "query '" << query << "' limit " << limit << " recents " << nrec << " typed " << typed;
    nonempty += !want.empty();
    capped += want.size() == limit;
  }
  // The random mix must reach both the empty and the full answers often.
  EXPECT_GT(nonempty, 5000u);
  EXPECT_GT(capped, 3000u);
}

// ---- keys and merges ---------------------------------------------------------

TEST(SymbolKeys, NormalizeAndAliases) {
  // The two expected columns differ only where XBT or XDG occurs in the normalized text.
  const struct {
    const char* in;
    const char* norm;
    const char* search;
  } cases[] = {
      {"btc-usd", "BTCUSD", "BTCUSD"}, {"/ES", "ES", "ES"},
      {"$spx", "SPX", "SPX"},          {"BRK/B", "BRKB", "BRKB"},
      {"xbt/usd", "XBTUSD", "BTCUSD"}, {"XDGUSD", "XDGUSD", "DOGEUSD"},
      {"XBTXDG", "XBTXDG", "BTCDOGE"}, {"XXBTT", "XXBTT", "XBTCT"},
      {"\xC3\xA9t\xC3\xA9", "T", "T"}, {"$/", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_symbol_key(c.in), c.norm) << c.in;
    EXPECT_EQ(symbol_search_key(c.in), c.search) << c.in;
  }
}

// Twelve rows become eight entries, numbered by first appearance: one BTCUSDT row, two /ES rows
// and one SPY row merge into earlier ones.
TEST(SymbolIndexBuild, EntriesMergesAndKeys) {
  constexpr std::string_view b = "binance", s = "schwab";
  std::vector<SymbolRow> rows = {
      {"BTCUSDT", "one", b, 0, SymbolClass::CryptoPair},
      {"btcusdt", "", b, 0, SymbolClass::CryptoPair},               // other case: its own entry
      {"BTCUSDT", "two", "binanceus", 0, SymbolClass::CryptoPair},  // other venue: its own entry
      {"BTCUSDT", "dropped", b, 1, SymbolClass::Etf},               // duplicate of a non-preferred entry
      {"/ES", "Futures", s, 1, SymbolClass::Future},
      {"/ES", "E-mini S&P 500 future, front month /ESZ26", s, 1, SymbolClass::Future},
      {"/ES", "futures", s, 0, SymbolClass::Stock},  // already inside the name: no change
      {"SPY", "Broad", s, 1, SymbolClass::Stock},
      {"SPY", "ETF", s, 0, SymbolClass::Etf},  // lifts the stock to an ETF
      {"XBTUSD", "", "kraken", 0, SymbolClass::CryptoPair},
      {"XBT", "", s, 0, SymbolClass::Stock},
      {"$/", "", s, 0, SymbolClass::Stock},
  };
  const SymbolIndex idx = build_symbol_index(rows, 42);
  EXPECT_EQ(idx.fetched_ms, 42u);
  ASSERT_EQ(idx.entries.size(), 8u);
  EXPECT_EQ(idx.entries[0].name, "one");
  EXPECT_EQ(idx.entries[0].symbol_class, SymbolClass::CryptoPair);
  // The later name goes in front of the earlier one. The third row adds nothing because its name
  // is already contained, ignoring case.
  EXPECT_EQ(idx.entries[3].name, "E-mini S&P 500 future, front month /ESZ26 - Futures");
  EXPECT_EQ(ascii_upper(idx.entries[3].name), "E-MINI S&P 500 FUTURE, FRONT MONTH /ESZ26 - FUTURES");
  EXPECT_EQ(idx.entries[3].alt_key, "/ES");
  EXPECT_EQ(idx.entries[3].key, "ES");
  EXPECT_EQ(idx.entries[4].name, "ETF - Broad");
  EXPECT_EQ(idx.entries[4].symbol_class, SymbolClass::Etf);
  EXPECT_EQ(idx.entries[5].key, "BTCUSD");
  // The stock keeps XBT as its key, while the crypto pair above has its alias replaced.
  EXPECT_EQ(idx.entries[6].key, "XBT");
  EXPECT_EQ(idx.entries[7].key, "");
  EXPECT_EQ(build_symbol_index({}, 7).entries.size(), 0u);

  // An entry with an empty key is found only through its alternate key.
  EXPECT_EQ(symbol_index_search(idx, "$/", 12, {}).size(), 1u);
  // The alternate key has to match in full: "$" is only the beginning of "$/".
  EXPECT_TRUE(symbol_index_search(idx, "$", 12, {}).empty());
  EXPECT_TRUE(symbol_index_search(idx, "-", 12, {}).empty());
  EXPECT_TRUE(symbol_index_search(idx, "btc", 0, {}).empty());
}

TEST(SymbolSearch, CapOfFivePerVenueAndClass) {
  std::vector<SymbolRow> rows;
  for (int i = 0; i < 30; ++i) rows.push_back({"AAA" + std::to_string(i), "", "binance", 0, SymbolClass::CryptoPair});
  // These keys contain AAA behind an X, so they score as substrings, below all the prefix hits.
  // Without the cap the first twelve hits would all be from binance.
  for (int i = 0; i < 10; ++i)
    rows.push_back({"XAAA" + std::to_string(i), "", "schwab", 0, i % 2 ? SymbolClass::Stock : SymbolClass::Etf});
  const SymbolIndex idx = build_symbol_index(rows, 0);
  auto count_binance = [](const std::vector<SymbolSearchHit>& hits) {
    return std::count_if(hits.begin(), hits.end(),
                         [](const SymbolSearchHit& h) { return h.entry->venue == "binance"; });
  };
  const auto hits = symbol_index_search(idx, "aaa", 12, {});
  ASSERT_EQ(hits.size(), 12u);
  // Stock and ETF count as separate groups of five, so schwab can supply the seven places left
  // after the five from binance.
  EXPECT_EQ(count_binance(hits), 5);
  // Fewer than seven other hits: the overflow fills the list.
  const SymbolIndex small = build_symbol_index(std::vector<SymbolRow>(rows.begin(), rows.begin() + 33), 0);
  // Five from binance and the three schwab rows make 8; the overflow adds four more from binance,
  // which gives 9.
  const auto hits2 = symbol_index_search(small, "aaa", 12, {});
  ASSERT_EQ(hits2.size(), 12u);
  EXPECT_EQ(count_binance(hits2), 9);
}

TEST(SymbolSearch, RecentBonusNeverTurnsIntoAPenalty) {
  const SymbolIndex idx = build_symbol_index(std::vector<SymbolRow>{{"ABCD", "", "binance", 0, SymbolClass::Stock}}, 0);
  // An exact match is worth 1000 and position 11 adds 300 - 55 = 245. At position 61 the formula
  // gives -5, which must count as 0.
  const struct {
    size_t position;
    int32_t score;
  } cases[] = {{0, 1300}, {11, 1245}, {59, 1005}, {60, 1000}, {61, 1000}, {69, 1000}};
  for (const auto& c : cases) {
    // The filler names a symbol that is not in the index, so it only moves the real match to the
    // wanted position.
    std::vector<std::string> recents(c.position, "binance:OTHER");
    recents.push_back("binance:ABCD");
    recents.push_back("binance:ABCD");  // only the first match counts
    const auto hits = symbol_index_search(idx, "abcd", 12, recents);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].score, c.score) << c.position;
  }
  // Without a colon a recent matches only an entry of the empty venue.
  EXPECT_EQ(symbol_index_search(idx, "abcd", 12, std::vector<std::string>{"ABCD"})[0].score, 1000);
}

}  // namespace
}  // namespace qx::app
