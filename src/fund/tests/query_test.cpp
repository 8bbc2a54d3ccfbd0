// The store query against a plain Python model over seeded event sets, and the edge
// cases of the limit window, versions and words. Queries over the store's index against
// the query's rules written out plainly here (every event looked at, a stable sort, the
// limit window cut from the whole list) and against the run over every event, on tables
// of event sets and queries: version updates, event id 0, limits and the edges of days
// and windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fund/query.hpp"
#include "fund/tests/helpers.hpp"

namespace qx::fund {
namespace {

using core::FundEvent;
using core::FundQuery;
using core::FundQueryResult;
// Times here are int64 nanoseconds. kNow lies 51,200 s (14:13:20) after a UTC midnight, so a
// window of its UTC day has kNow well inside it and not on an edge.
constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kDay = 1440 * kMin;
constexpr int64_t kNow = 1'790'000'000'000'000'000;

// An event set laid out as the query reads it: events point into shared arenas by offset and
// length. In text each title is followed directly by its link, while bodies lie in an arena of
// their own.
struct Set {
  std::vector<FundEvent> events;
  std::string text, body;
  // The event is taken by value and its offsets and lengths are overwritten, so a caller may go on
  // changing its own copy and add it again as the next version. A test that wants odd offsets must
  // set them after this call.
  void add(FundEvent e, std::string_view title, std::string_view link = "", std::string_view b = "") {
    // Offsets are read before the texts are appended. After a 17-byte title with a 21-byte link,
    // the next event's text_off is 38.
    e.text_off = static_cast<uint32_t>(text.size());
    e.title_len = static_cast<uint16_t>(title.size());
    e.link_len = static_cast<uint16_t>(link.size());
    e.body_off = static_cast<uint32_t>(body.size());
    e.body_len = static_cast<uint32_t>(b.size());
    text += title;
    text += link;
    body += b;
    events.push_back(e);
  }
};

// Writes one query as a single JSON line for the Python model. The int casts matter for byte-sized
// fields, which a stream would otherwise print as characters.
std::string query_json(const FundQuery& q, int64_t now) {
  std::ostringstream o;
  o << "{\"subjects\":[";
  for (size_t i = 0; i < q.subjects.size(); ++i)
    o << (i ? "," : "") << "[" << q.subjects[i].a << "," << q.subjects[i].b << "," << int(q.subjects[i].kind) << "]";
  // The words go out between quotes without escaping, so a word holding a quote or a backslash
  // would break the JSON line.
  const auto words = [&](const std::vector<std::string>& w) {
    std::string s = "[";
    for (size_t i = 0; i < w.size(); ++i) s += (i ? ",\"" : "\"") + w[i] + "\"";
    return s + "]";
  };
  o << "],\"include\":" << words(q.include_words) << ",\"exclude\":" << words(q.exclude_words)
    << ",\"time_from\":" << q.time_from << ",\"time_to\":" << q.time_to << ",\"as_of\":" << q.as_of_ns
    << ",\"source_set\":[" << q.source_set[0] << "," << q.source_set[1] << "],\"known_from\":" << q.known_from_ns
    << ",\"kind_mask\":" << q.kind_mask << ",\"limit\":" << q.limit
    << ",\"latest_only\":" << (q.latest_only ? "true" : "false")
    << ",\"descending\":" << (q.descending ? "true" : "false") << ",\"sort_key\":" << int(q.sort_key)
    << ",\"min_importance\":" << int(q.min_importance) << ",\"now\":" << now << "}";
  return o.str();
}

// The result is compared with the model's output as plain text, so spaces and key order count. A
// missing pick is written as 0, which cannot be taken for an event in this test because the seeded
// ids start at 1.
std::string result_json(const FundQueryResult& r) {
  std::ostringstream o;
  o << "{\"ids\": [";
  for (size_t i = 0; i < r.events.size(); ++i)
    o << (i ? ", " : "") << "[" << r.events[i].id << ", " << r.events[i].revision << "]";
  o << "], \"truncated\": " << (r.truncated ? "true" : "false")
    << ", \"next_big\": " << (r.has_next_big ? r.next_big.id : 0) << "}";
  return o.str();
}

// A fixed seed drives every draw, one after another. Adding, removing or moving a draw shifts all
// that follow and so changes the whole set.
Set seeded_set(uint32_t seed) {
  std::mt19937_64 g(seed);
  static const char* kWords[] = {"Fed", "rate", "CPI", "Zürich", "GDP", "jobs", "RATE", "minutes", "ecb", "Payrolls"};
  Set s;
  const int n = 150 + static_cast<int>(g() % 150);
  for (int i = 0; i < n; ++i) {
    // 150 to 299 events share 60 ids, so ids must repeat and give the version rules something to
    // choose from. Times run from 2000 minutes before kNow to 1999 after it.
    FundEvent e = test::event(1 + g() % 60, kNow + static_cast<int64_t>(g() % 4000) * kMin - 2000 * kMin,
                              static_cast<uint8_t>(g() % 4 == 0 ? 90 + g() % 40 : 1 + g() % 12),
                              static_cast<uint8_t>(g() % 25), static_cast<uint8_t>(g() % 4));
    // With four revision values over so few ids, equal revisions of one id come up too, in no
    // particular order.
    e.revision = static_cast<uint16_t>(g() % 4);
    // An event becomes known 0 to 2999 minutes before its own time, so some become known after
    // kNow and an as-of time can cut them off.
    e.known_ns = e.time_ns - static_cast<int64_t>(g() % 3000) * kMin;
    // These are the two flag bits that bar an event from being the next big one.
    e.flags = static_cast<uint16_t>(g() % 5 == 0 ? 0x0002 : g() % 7 == 0 ? 0x0004 : 0);
    e.country = static_cast<uint16_t>(g() % 3 == 0 ? 840 : g() % 2 ? 826 : 0);
    e.subject_kind = static_cast<uint8_t>(g() % 3);
    // The key follows the subject kind, so that the subjects asked for in seeded_query find
    // matches: kind 1 carries the country, kind 2 one fixed key, kind 0 the key 0.
    e.subject_key = e.subject_kind == 1 ? e.country : e.subject_kind == 2 ? 0x555344 : 0;
    e.subject_key2 = g() % 4 == 0 ? 7 : 0;
    if (g() % 2) e.actual = static_cast<int64_t>(g() % 1000) - 500;
    if (g() % 2) e.expected = static_cast<int64_t>(g() % 1000) - 500;
    // INT64_MAX minus -5 does not fit in int64. Sort key 4 has to count such a difference as 0 and
    // not overflow.
    if (g() % 40 == 0) {
      e.actual = INT64_MAX;
      e.expected = -5;
    }
    std::string title = std::string(kWords[g() % 10]) + " " + kWords[g() % 10];
    // An empty title has no first byte, so sort key 5 takes 0 for it.
    if (g() % 30 == 0) title.clear();
    s.add(e, title, g() % 2 ? "https://x.example/" + std::to_string(i) : "");
    // This is set after add, which would have overwritten it. The offset 2^30 lies far past the
    // arena, so the title must be treated as empty and not read.
    if (g() % 50 == 0) s.events.back().text_off = 1u << 30;  // texts outside the arena
  }
  return s;
}

// The generator is passed by reference and carries on from query to query; a copy would give the
// same query each time.
FundQuery seeded_query(std::mt19937_64& g) {
  FundQuery q;
  q.time_from = g() % 3 ? kNow - static_cast<int64_t>(g() % 2500) * kMin : INT64_MIN;
  q.time_to = g() % 3 ? kNow + static_cast<int64_t>(g() % 2500) * kMin : INT64_MAX;
  if (g() % 4 == 0) q.as_of_ns = kNow + static_cast<int64_t>(g() % 2000) * kMin - 1000 * kMin;
  if (g() % 4 == 0) q.known_from_ns = kNow - static_cast<int64_t>(g() % 2000) * kMin;
  // The mask 0x1FFE covers sources 1 to 12. The second word, drawn below, covers sources 64 to
  // 127, so the sources from 90 up are asked for as well.
  if (g() % 4 == 0) q.source_set[0] = g() & 0x1FFE;
  if (g() % 8 == 0) q.source_set[1] = g();
  if (g() % 4 == 0) q.kind_mask = static_cast<uint32_t>(g());
  // A limit of 0 stands for the default limit, not for an empty result.
  q.limit = g() % 3 == 0 ? 0 : static_cast<uint32_t>(1 + g() % 40);
  q.latest_only = g() % 2;
  q.descending = g() % 4 == 0;
  // Keys 0 to 5 have a meaning; 6 is drawn as well, to check that an unknown key sorts by time.
  q.sort_key = static_cast<uint8_t>(g() % 7);
  q.min_importance = static_cast<uint8_t>(g() % 3);
  if (g() % 3 == 0) q.subjects = {{840, 0, core::FundKeyKind::Country}, {0, 0, core::FundKeyKind::Any}};
  // The second key 7 narrows the match to events that carry it, while the 0 in the subjects above
  // accepts any second key.
  if (g() % 6 == 0) q.subjects.push_back({0x555344, 7, core::FundKeyKind::Currency});
  // Only ASCII letters are folded: "zürich" finds "Zürich", but "ZÜRICH" does not, because the
  // bytes of Ü and ü differ.
  if (g() % 4 == 0) q.include_words = {g() % 2 ? "rate" : "zürich"};
  if (g() % 5 == 0) q.exclude_words = {g() % 2 ? "fed" : "ZÜRICH"};
  return q;
}

TEST(FundQuery, AgainstPythonModel) {
  test::TempDir dir;
  std::mt19937_64 g(77);
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    const Set s = seeded_set(seed);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the model is started. The raw records are written at 128 bytes each.
    std::ofstream(dir.file("ev.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(s.events.data()), static_cast<std::streamsize>(s.events.size() * 128));
    std::ofstream(dir.file("text.bin"), std::ios::binary) << s.text;
    std::vector<FundQuery> queries;
    std::ofstream qf(dir.file("q.jsonl"));
    for (int i = 0; i < 60; ++i) {
      queries.push_back(seeded_query(g));
      qf << query_json(queries.back(), kNow) << "\n";
    }
    // This stream is still alive when the model starts. Without the close, buffered lines could be
    // absent from the file it reads.
    qf.close();
    const auto want =
        test::lines_of(test::run_capture(test::python() + " " + test::tool("src/fund/tests/query_ref.py") + " " +
                                         dir.file("ev.bin") + " " + dir.file("text.bin") + " " + dir.file("q.jsonl")));
    // This has to be an ASSERT: want is indexed by query number below, and a model that failed
    // would give too few lines.
    ASSERT_EQ(want.size(), queries.size());
    // One result object serves all queries of a seed, so anything left over from the query before
    // would show up as a difference.
    FundQueryResult r;
    for (size_t i = 0; i < queries.size(); ++i) {
      fund_query_run(s.events, s.text, {}, queries[i], kNow, r);
      EXPECT_EQ(result_json(r), want[i]) << "seed " << seed << " query " << query_json(queries[i], kNow);
    }
  }
}

// 100 past and 100 future events (or fewer) under an ascending limit of 10.
TEST(FundQuery, LimitWindowAroundNow) {
  // Half the limit of 10 goes to each side of now. With 3 past events the unused places go to the
  // future (-3 to 7), and with 2 future ones to the past (-8 to 2). A descending query has no
  // window around now and takes the first ten, 100 down to 91.
  struct Case {
    int past, future;
    bool descending;
    int first, last;  // offsets in minutes from now of the first and last result
  } cases[] = {
      {100, 100, false, -5, 5},
      {3, 100, false, -3, 7},
      {100, 2, false, -8, 2},
      {100, 100, true, 100, 91},
  };
  for (const auto& c : cases) {
    Set s;
    // Minute 0 is left out, so no event lies exactly at now and the offsets -5 to 5 make ten
    // events. Adding 1000 keeps the ids positive.
    for (int i = -c.past; i <= c.future; ++i)
      if (i != 0) s.add(test::event(static_cast<uint64_t>(i + 1000), kNow + i * kMin), "e");
    FundQuery q;
    q.time_from = INT64_MIN;
    q.time_to = INT64_MAX;
    q.limit = 10;
    q.descending = c.descending;
    FundQueryResult r;
    fund_query_run(s.events, s.text, {}, q, kNow, r);
    ASSERT_EQ(r.events.size(), 10u);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.events.front().time_ns, kNow + c.first * kMin) << c.past << "/" << c.future;
    EXPECT_EQ(r.events.back().time_ns, kNow + c.last * kMin) << c.past << "/" << c.future;
  }
}

TEST(FundQuery, VersionsWordsAndNextBig) {
  Set s;
  FundEvent a = test::event(5, kNow + kMin);
  s.add(a, "Fed Rate Decision", "https://fed.example/x");
  // The same event is added twice at revision 1 with different titles: of equal revisions the
  // first in the array has to win.
  a.revision = 1;
  s.add(a, "Fed Rate Decision rev1");
  s.add(a, "Fed Rate Decision rev1 again");
  FundEvent z = test::event(6, kNow + 2 * kMin);
  s.add(z, "Zürich");
  FundEvent hol = test::event(7, kNow + 30 * kMin, 90, 5, 3);
  s.add(hol, "holiday");
  FundEvent later = test::event(8, kNow + 40 * kMin);
  s.add(later, "not known yet");
  // All but event 8 are known a minute before kNow. Event 8 becomes known ten minutes after it, so
  // a query as of kNow must not see it.
  for (auto& e : s.events) e.known_ns = e.id == 8 ? kNow + 10 * kMin : kNow - kMin;
  FundQuery q;
  q.time_from = INT64_MIN;
  q.time_to = INT64_MAX;
  q.latest_only = true;
  q.as_of_ns = kNow;
  q.with_bodies = true;
  FundQueryResult r;
  // The now argument may be 0 here because as_of_ns is set and takes its place as the reference
  // time.
  fund_query_run(s.events, s.text, {}, q, 0, r);
  // Events 5, 6 and 7 remain, one version each. The holiday is an ordinary result and is kept out
  // of the pick alone.
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0].id, 5u);
  EXPECT_EQ(std::string(r.text.substr(r.events[0].text_off, r.events[0].title_len)), "Fed Rate Decision rev1");
  EXPECT_TRUE(r.has_next_big);
  EXPECT_EQ(r.next_big.id, 5u);  // the holiday and the unknown event are never picked
  EXPECT_EQ(std::string(r.text.substr(r.next_big.text_off, r.next_big.title_len)), "Fed Rate Decision rev1");
  EXPECT_EQ(r.as_of_ns, q.as_of_ns);

  q.include_words = {"rate"};
  fund_query_run(s.events, s.text, {}, q, 0, r);
  EXPECT_EQ(r.events.size(), 1u);
  q.include_words = {"ZÜRICH"};
  fund_query_run(s.events, s.text, {}, q, 0, r);
  EXPECT_TRUE(r.events.empty());
  // An empty word occurs in every title, so including it keeps all events and excluding it, as
  // below, drops them all.
  q.include_words = {""};
  fund_query_run(s.events, s.text, {}, q, 0, r);
  EXPECT_EQ(r.events.size(), 3u);
  q.include_words.clear();
  q.exclude_words = {""};
  fund_query_run(s.events, s.text, {}, q, 0, r);
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.has_next_big);  // the words do not apply to the pick

  q.exclude_words.clear();
  // The known window starts after the as-of time and so holds nothing. Unlike the words, this
  // window applies to the pick too.
  q.known_from_ns = kNow + 100 * kMin;  // nothing known in that window
  fund_query_run(s.events, s.text, {}, q, 0, r);
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(r.has_next_big);
}

// A title that is not valid UTF-8 counts as empty where the words are looked for: no word
// the user includes occurs in it, none the user excludes takes it away.
TEST(FundQuery, WordsLookAtAnInvalidTitleAsEmpty) {
  Set s;
  s.add(test::event(1, kNow + kMin), "Fed rate decision");
  // The space after \xFF ends the hex escape. Without it the letters "dec" would be read as
  // further hex digits.
  s.add(test::event(2, kNow + 2 * kMin), "Fed rate \xFF decision");
  for (auto& e : s.events) e.known_ns = kNow - kMin;
  FundQuery q;
  q.time_from = INT64_MIN;
  q.time_to = INT64_MAX;
  q.as_of_ns = kNow;
  // The pairs show both sides of the rule: "rate" finds event 1 alone, and excluding it leaves
  // event 2. The empty word still matches event 2, since it occurs in an empty title too.
  const struct {
    std::vector<std::string> include, exclude;
    std::vector<uint64_t> ids;
  } cases[] = {{{"rate"}, {}, {1}}, {{}, {"rate"}, {2}}, {{""}, {}, {1, 2}}, {{}, {}, {1, 2}}};
  for (const auto& c : cases) {
    q.include_words = c.include;
    q.exclude_words = c.exclude;
    FundQueryResult r;
    fund_query_run(s.events, s.text, {}, q, 0, r);
    std::vector<uint64_t> ids;
    for (const auto& e : r.events) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids) << testing::PrintToString(c.include) << testing::PrintToString(c.exclude);
  }
}

TEST(FundQuery, EventZeroAndOneStayApart) {
  // Id 0 is an id like any other: under latest_only it keeps its own latest version, and
  // a known window holding only event 1 does not let event 0 through.
  Set s;
  FundEvent zero = test::event(0, kNow + kMin);
  s.add(zero, "zero");
  FundEvent one = test::event(1, kNow + 2 * kMin);
  s.add(one, "one");
  one.revision = 1;
  s.add(one, "one rev1");
  for (auto& e : s.events) e.known_ns = kNow - kMin;
  // Event 0 was known three minutes before kNow, one minute too early for the window that opens at
  // kNow - 2 * kMin further down.
  s.events[0].known_ns = kNow - 3 * kMin;
  FundQuery q;
  q.time_from = INT64_MIN;
  q.time_to = INT64_MAX;
  q.latest_only = true;
  FundQueryResult r;
  for (int run = 0; run < 3; ++run) {  // the reused map of the thread starts clean each run
    fund_query_run(s.events, s.text, {}, q, kNow, r);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].id, 0u);
    EXPECT_EQ(std::string(r.text.substr(r.events[0].text_off, r.events[0].title_len)), "zero");
    EXPECT_EQ(r.events[1].id, 1u);
    EXPECT_EQ(r.events[1].revision, 1u);
  }
  q.known_from_ns = kNow - 2 * kMin;
  fund_query_run(s.events, s.text, {}, q, kNow, r);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].id, 1u);
}

// --- The reference: the query's steps as they read, nothing of the code under test.
// Every event carries its position in published_ns (tagged), so that a result record
// names the version it was copied from.

Set tagged(Set s) {
  // The tag replaces whatever published_ns held. Events added or moved after this need a new tag,
  // or the positions read back from results would be wrong.
  for (size_t i = 0; i < s.events.size(); ++i) s.events[i].published_ns = static_cast<int64_t>(i);
  return s;
}

std::string_view plain_title(const FundEvent& e, std::string_view text) {
  // The sum is made in 64 bits, since a large 32-bit offset plus the lengths could wrap round and
  // pass. The link counts too: a title that fits but whose link runs past the arena is taken as
  // empty.
  if (uint64_t{e.text_off} + e.title_len + e.link_len > text.size()) return {};
  return text.substr(e.text_off, e.title_len);
}

bool plain_contains(std::string_view title, std::string_view word) {
  // Bytes outside A to Z are compared as they are, so letters beyond ASCII match only in the same
  // case.
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (word.empty()) return true;
  // Adding the word's size to i, and not subtracting it from the title's, keeps the unsigned
  // arithmetic from wrapping when the word is longer than the title.
  for (size_t i = 0; i + word.size() <= title.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && fold(title[i + k]) == fold(word[k])) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

bool plain_source_ok(const FundQuery& q, const FundEvent& e) {
  // Two zero words mean no filter at all. Once a bit is set, sources from 128 up cannot pass;
  // source 90 is bit 26 of the second word.
  if (q.source_set[0] == 0 && q.source_set[1] == 0) return true;
  return e.source < 128 && ((q.source_set[e.source / 64] >> (e.source % 64)) & 1) != 0;
}

bool plain_subject_ok(const FundQuery& q, const FundEvent& e) {
  if (q.subjects.empty()) return true;
  // One matching subject is enough. Any is compared with the event's kind like the other kinds, so
  // it is no wildcard here; only a second key of 0 is.
  for (const auto& k : q.subjects)
    if (static_cast<uint8_t>(k.kind) == e.subject_kind && k.a == e.subject_key && (k.b == 0 || k.b == e.subject_key2))
      return true;
  return false;
}

bool plain_passes(const FundQuery& q, const FundEvent& e, std::string_view text) {
  // The window is half open: an event at time_from passes and one at time_to does not, so two
  // adjoining days do not share an event.
  if (e.time_ns < q.time_from || e.time_ns >= q.time_to) return false;
  // The remainder keeps the shift below the mask's 32 bits, so kind 33 is governed by the same bit
  // as kind 1.
  if (q.kind_mask != 0 && ((q.kind_mask >> (e.kind % 32)) & 1) == 0) return false;
  if (e.importance < q.min_importance || !plain_source_ok(q, e) || !plain_subject_ok(q, e)) return false;
  const std::string_view title = plain_title(e, text);
  // One included word is enough to pass, while one excluded word is enough to drop the event.
  if (!q.include_words.empty()) {
    bool any = false;
    for (const auto& w : q.include_words) any = any || plain_contains(title, w);
    if (!any) return false;
  }
  for (const auto& w : q.exclude_words)
    if (plain_contains(title, w)) return false;
  return true;
}

int64_t plain_key(const FundEvent& e, uint8_t key, std::string_view text) {
  switch (key) {
    case 1:
      return e.importance;
    case 2:
      return e.source;
    case 3:
      return e.country;
    case 4: {
      // An event without both figures sorts as if actual and expected were equal, and so does one
      // whose difference overflows.
      if (e.actual == core::kFundNone || e.expected == core::kFundNone) return 0;
      int64_t d;
      return __builtin_sub_overflow(e.actual, e.expected, &d) ? 0 : d;
    }
    case 5: {
      const std::string_view t = plain_title(e, text);
      // The byte is taken as unsigned, so titles that begin with a non-ASCII letter sort after the
      // ASCII ones and not before them as negative values.
      return t.empty() ? 0 : static_cast<unsigned char>(t[0]);
    }
    default:
      return e.time_ns;
  }
}

// Positions index the set's events, which the tags in published_ns make comparable with a result.
// A big of -1 means that there is no pick.
struct Picked {
  std::vector<size_t> positions;
  bool truncated = false;
  int64_t big = -1;
};

// Works in the order known window, versions, pick, filters, sort, limit. The versions must be
// chosen before the time filter: otherwise an old version still inside the window would come back
// after a newer one had moved the event out of it.
Picked reference(const Set& s, const FundQuery& q, int64_t now) {
  const auto& ev = s.events;
  const int64_t upper = q.as_of_ns != 0 ? q.as_of_ns : INT64_MAX;
  const int64_t ref = q.as_of_ns != 0 ? q.as_of_ns : now;
  std::set<uint64_t> known;
  // An id qualifies when at least one of its versions became known within the window, both ends
  // included. A start of 0 or less means no window.
  if (q.known_from_ns > 0)
    for (const auto& e : ev)
      if (e.known_ns >= q.known_from_ns && e.known_ns <= upper) known.insert(e.id);
  std::vector<size_t> cand;
  std::map<uint64_t, size_t> latest;
  for (size_t i = 0; i < ev.size(); ++i) {
    const FundEvent& e = ev[i];
    if (e.known_ns > upper) continue;
    // With latest_only the whole id is let through and its highest revision chosen, even if that
    // version was known before the window. Without it, each version must itself be known since the
    // window's start.
    if (q.known_from_ns > 0 && (!known.contains(e.id) || (!q.latest_only && e.known_ns < q.known_from_ns))) continue;
    if (!q.latest_only) {
      cand.push_back(i);
    } else if (auto it = latest.find(e.id); it == latest.end()) {
      latest[e.id] = i;
    } else if (e.revision > ev[it->second].revision) {
      it->second = i;
    }
  }
  if (q.latest_only) {
    for (const auto& [id, i] : latest) cand.push_back(i);
    // The map hands the versions out by id. Sorting brings back array order, which decides between
    // events that are otherwise equal, both in the pick and in the stable sort.
    std::sort(cand.begin(), cand.end());
  }
  Picked out;
  // The pick runs over the candidates before the filters, so the time window, kinds, words,
  // minimum importance and limit do not affect it; sources and subjects do. Of equal times the
  // earliest position wins.
  for (size_t i : cand) {
    const FundEvent& e = ev[i];
    if (e.importance >= 3 && e.time_ns > ref && (e.flags & 0x0006) == 0 && e.kind != 5 && plain_source_ok(q, e) &&
        plain_subject_ok(q, e) && (out.big < 0 || e.time_ns < ev[static_cast<size_t>(out.big)].time_ns))
      out.big = static_cast<int64_t>(i);
  }
  std::vector<size_t> passed;
  for (size_t i : cand)
    if (plain_passes(q, ev[i], s.text)) passed.push_back(i);
  const uint8_t key = q.sort_key <= 5 ? q.sort_key : 0;
  // Ties go from key to time to id, and then to array position through the stable sort, so the
  // order is fully determined.
  std::stable_sort(passed.begin(), passed.end(), [&](size_t a, size_t b) {
    const int64_t ka = plain_key(ev[a], key, s.text), kb = plain_key(ev[b], key, s.text);
    if (ka != kb) return ka < kb;
    if (ev[a].time_ns != ev[b].time_ns) return ev[a].time_ns < ev[b].time_ns;
    return ev[a].id < ev[b].id;
  });
  // The finished list is turned round, ties included. Sorting with the comparison reversed would
  // leave complete ties in array order and give another result.
  if (q.descending) std::reverse(passed.begin(), passed.end());
  const size_t n = passed.size(), u = q.limit == 0 ? 4096 : q.limit;
  out.truncated = n > u;
  size_t start = 0, end = n;
  if (n > u) {
    if (key == 0 && !q.descending) {
      size_t w = 0;
      // Here passed is in time order, so w is also the index of the first event at or after the
      // reference time. An event exactly at that time counts to the future side.
      for (size_t i : passed) w += ev[i].time_ns < ref;
      // With u = 10, w = 100 and n = 102 the end is min(105, 102) = 102 and the start 92. An odd
      // limit gives the spare place to the future: u = 3 and w = 5 give positions 4 to 6, one past
      // and two ahead.
      end = std::min(w < u / 2 ? u : w + u - u / 2, n);
      start = end >= u ? end - u : 0;
    } else {
      end = u;
    }
  }
  out.positions.assign(passed.begin() + static_cast<std::ptrdiff_t>(start),
                       passed.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

// --- Comparison.

std::string bytes_of(const FundQueryResult& r) {
  // The records are compared as raw bytes. next_big goes in even when there is no pick, so both
  // runs must leave the same bytes in it then.
  std::string b(reinterpret_cast<const char*>(r.events.data()), r.events.size() * sizeof(FundEvent));
  b += "|" + r.text + "|" + r.bodies + "|" + std::to_string(r.has_next_big) + std::to_string(r.truncated) + "|" +
       std::to_string(r.now) + "|" + std::to_string(r.as_of_ns) + "|";
  b.append(reinterpret_cast<const char*>(&r.next_big), sizeof r.next_big);
  return b;
}

std::string describe(const FundQuery& q, int64_t now) {
  return "latest " + std::to_string(q.latest_only) + " desc " + std::to_string(q.descending) + " key " +
         std::to_string(q.sort_key) + " limit " + std::to_string(q.limit) + " from " + std::to_string(q.time_from) +
         " to " + std::to_string(q.time_to) + " as_of " + std::to_string(q.as_of_ns) + " known " +
         std::to_string(q.known_from_ns) + " min " + std::to_string(q.min_importance) + " subjects " +
         std::to_string(q.subjects.size()) + " words " + std::to_string(q.include_words.size()) + "/" +
         std::to_string(q.exclude_words.size()) + " now " + std::to_string(now);
}

// Runs the query over the index and over every event and checks both against the reference.
void check(const Set& s, const FundQueryIndex& ix, const FundQuery& q, int64_t now, const std::string& what) {
  // An ASSERT leaves only this function, so callers that loop over queries test HasFatalFailure()
  // to stop at the first mismatch.
  FundQueryResult plain, indexed;
  fund_query_run(s.events, s.text, s.body, q, now, plain);
  fund_query_run(s.events, s.text, s.body, ix, q, now, indexed);
  const Picked want = reference(s, q, now);
  std::vector<size_t> got;
  for (const auto& e : indexed.events) got.push_back(static_cast<size_t>(e.published_ns));
  ASSERT_EQ(got, want.positions) << what << ": " << describe(q, now);
  ASSERT_EQ(indexed.truncated, want.truncated) << what << ": " << describe(q, now);
  ASSERT_EQ(indexed.has_next_big, want.big >= 0) << what << ": " << describe(q, now);
  if (want.big >= 0) ASSERT_EQ(indexed.next_big.published_ns, want.big) << what << ": " << describe(q, now);
  // The reference settles which versions come back and in what order. Comparing the two runs byte
  // by byte also covers the copied texts, bodies and rewritten offsets.
  ASSERT_EQ(bytes_of(indexed), bytes_of(plain)) << what << ": " << describe(q, now);
}

FundQueryIndex index_of(const Set& s) {
  FundQueryIndex ix;
  fund_query_index_update(ix, s.events);
  return ix;
}

// --- Event sets.

// Versions of a few ids: equal and lower revisions after higher ones, a newer version
// whose time moves out of the window and back, event id 0 beside id 1.
Set versions_set() {
  Set s;
  FundEvent a = test::event(5, kNow + kMin);
  s.add(a, "Fed Rate Decision", "https://fed.example/x", "first");
  a.revision = 1;
  // A query for the day of kNow with latest_only must not return event 5 at all: its latest
  // version is the first revision 1, three days on, although other versions lie inside the day.
  a.time_ns = kNow + 3 * kDay;  // moved out of the day
  s.add(a, "Fed Rate Decision rev1");
  a.time_ns = kNow + 2 * kMin;
  s.add(a, "Fed Rate Decision rev1 again");  // equal revision: the first stays
  a.revision = 0;
  s.add(a, "Fed Rate Decision late rev0");
  FundEvent zero = test::event(0, kNow - kMin);
  s.add(zero, "zero");
  zero.revision = 2;
  zero.time_ns = kNow + 5 * kMin;
  s.add(zero, "zero rev2", "", "body of zero");
  FundEvent one = test::event(1, kNow - kMin);
  s.add(one, "one");
  one.revision = 1;
  s.add(one, "one rev1");
  // Ids 100 to 103 get three versions each, four minutes apart. Id 100 has revisions 0, 1 and 2 at
  // -6, -2 and +2 minutes, so its latest version crosses kNow.
  for (int i = 0; i < 12; ++i) {
    FundEvent e = test::event(100 + i % 4, kNow + (i - 6) * kMin, static_cast<uint8_t>(1 + i % 3),
                              static_cast<uint8_t>(i % 6), static_cast<uint8_t>(i % 4));
    e.revision = static_cast<uint16_t>(i / 4);
    e.flags = static_cast<uint16_t>(i % 5 == 0 ? 0x0004 : 0);
    s.add(e, "release " + std::to_string(i));
  }
  return s;
}

// Many events at the same few times: at the reference time, a minute either side, and
// at midnight before and after it, so that the limit's edges fall inside runs of equal
// times; each time has events of several ids in no particular id order.
Set equal_times_set() {
  Set s;
  const int64_t midnight = kNow - kNow % kDay;
  // For the UTC day of kNow the events at midnight are inside and those at midnight + kDay are
  // outside. Each of the six times gets 21 events, more than the small limits can take in.
  const int64_t times[] = {midnight - kDay, midnight, kNow - kMin, kNow, kNow + kMin, midnight + kDay};
  std::mt19937_64 g(11);
  for (int round = 0; round < 3; ++round)
    for (int64_t t : times)
      for (int k = 0; k < 7; ++k) {
        FundEvent e = test::event(1 + g() % 40, t, static_cast<uint8_t>(1 + g() % 3), 1, static_cast<uint8_t>(g() % 4));
        e.revision = static_cast<uint16_t>(g() % 3);
        s.add(e, g() % 2 ? "Payrolls" : "CPI");
      }
  return s;
}

// --- Queries.

FundQuery base_query() {
  FundQuery q;
  q.time_from = INT64_MIN;
  q.time_to = INT64_MAX;
  return q;
}

// The seeded queries with more windows (a UTC day, empty, reversed, open at one end),
// the limits around the edges, and a known-window start of 0 or less.
FundQuery random_query(std::mt19937_64& g) {
  // The seeded query is the base, and the draws below replace parts of it. The default case keeps
  // its window as it was.
  FundQuery q = seeded_query(g);
  const int64_t midnight = kNow - kNow % kDay;
  switch (g() % 4) {
    case 0:  // a UTC day
      q.time_from = midnight;
      q.time_to = midnight + kDay;
      break;
    case 1:  // empty or reversed
      q.time_from = kNow;
      q.time_to = g() % 2 ? kNow : kNow - kDay;
      break;
    case 2:
      q.time_from = g() % 2 ? INT64_MIN : kNow;
      // The pair kNow to kNow + kMin takes in events at exactly kNow and leaves out those a minute
      // later.
      q.time_to = g() % 2 ? INT64_MAX : kNow + kMin;
      break;
    default:
      break;
  }
  static const uint32_t kLimits[] = {0, 1, 2, 3, 5, 10, 40, 150};
  q.limit = kLimits[g() % 8];
  if (g() % 8 == 0) q.known_from_ns = -5;
  // Excluding the empty word empties the result, which leaves the next big event as the part still
  // to be compared.
  if (g() % 6 == 0) q.exclude_words = {""};
  return q;
}

// The reference times: at an event time, between, before and after every event.
std::vector<int64_t> nows(const Set& s) {
  // The two extremes put every event on one side of the reference time, so the limit window has to
  // lean wholly to the future or to the past.
  std::vector<int64_t> out = {kNow, kNow + 1, kNow - 1, INT64_MIN + 1, INT64_MAX - 1};
  if (!s.events.empty()) out.push_back(s.events[s.events.size() / 2].time_ns);
  return out;
}

TEST(FundQueryIndex, AgreesWithTheRulesOnATableOfQueries) {
  struct Named {
    const char* what;
    Set set;
  };
  std::vector<Named> sets = {
      {"versions", tagged(versions_set())}, {"equal times", tagged(equal_times_set())}, {"empty", Set{}}};
  for (uint32_t seed : {1u, 2u, 3u}) sets.push_back({"seeded", tagged(seeded_set(seed))});
  std::mt19937_64 g(99);
  for (const auto& [what, s] : sets) {
    const FundQueryIndex ix = index_of(s);
    ASSERT_EQ(ix.covered, s.events.size());
    // Every limit from 1 past the set's size down, both directions, each sort key,
    // latest versions or all, over the whole time line and over one UTC day.
    for (int64_t now : nows(s))
      for (uint32_t limit :
           {0u, 1u, 2u, 3u, 10u, static_cast<uint32_t>(s.events.size()), static_cast<uint32_t>(s.events.size() + 1)})
        for (int flags = 0; flags < 4; ++flags)
          for (uint8_t key : {0, 4, 6}) {
            FundQuery q = base_query();
            // Bit 0 of flags chooses latest versions and bit 1 the direction, so 0 to 3 cover all
            // four combinations.
            q.limit = limit;
            q.latest_only = flags & 1;
            q.descending = flags & 2;
            q.sort_key = key;
            check(s, ix, q, now, what);
            q.time_from = now - now % kDay;
            // With now near INT64_MAX, adding a day to the day's start would overflow, so the
            // window's end is held at INT64_MAX.
            q.time_to = q.time_from > INT64_MAX - kDay ? INT64_MAX : q.time_from + kDay;
            check(s, ix, q, now, what);
            if (HasFatalFailure()) return;
          }
    for (int i = 0; i < 400; ++i) {
      const FundQuery q = random_query(g);
      check(s, ix, q, nows(s)[g() % nows(s).size()], what);
      if (HasFatalFailure()) return;
    }
  }
}

// The index taken in step by step as versions arrive gives what one built at once gives;
// over a shorter array it starts again.
TEST(FundQueryIndex, GrowsWithTheArrayAndStartsOverAfterACompaction) {
  const Set whole = tagged(seeded_set(7));
  std::mt19937_64 g(3);
  Set growing;
  FundQueryIndex ix;
  size_t at = 0;
  while (at < whole.events.size()) {
    // Steps of 1 to 60 events make new versions arrive both in the same update as older ones of
    // their id and in later updates.
    const size_t step = std::min<size_t>(whole.events.size() - at, 1 + g() % 60);
    for (size_t i = 0; i < step; ++i) growing.events.push_back(whole.events[at + i]);
    at += step;
    // The full arenas are given from the start, because the events keep the offsets they had in
    // the whole set.
    growing.text = whole.text;
    growing.body = whole.body;
    fund_query_index_update(ix, growing.events);
    const FundQueryIndex fresh = index_of(growing);
    // Comparing the index's own arrays finds a wrong incremental update even where none of the 20
    // queries below would show it.
    ASSERT_EQ(ix.order, fresh.order);
    ASSERT_EQ(ix.times, fresh.times);
    ASSERT_EQ(ix.kept, fresh.kept);
    for (int i = 0; i < 20; ++i) {
      check(growing, ix, random_query(g), kNow, "growing");
      if (HasFatalFailure()) return;
    }
  }
  // A compaction leaves fewer versions: the index is built again from them.
  Set kept;
  for (size_t i = 0; i < whole.events.size(); i += 3) {
    kept.events.push_back(whole.events[i]);
    // Positions shift when events are dropped, so each tag is renewed: the event from position 3
    // becomes number 1.
    kept.events.back().published_ns = static_cast<int64_t>(kept.events.size() - 1);
  }
  kept.text = whole.text;
  kept.body = whole.body;
  fund_query_index_update(ix, kept.events);
  ASSERT_EQ(ix.covered, kept.events.size());
  for (int i = 0; i < 100; ++i) {
    check(kept, ix, random_query(g), kNow, "compacted");
    if (HasFatalFailure()) return;
  }
  // An index that does not cover the array is not used: the run reads every event.
  kept.events.push_back(whole.events[0]);
  // The index is left as it was on purpose and covers one event fewer than the array. The added
  // event repeats the id and revision of the first, so queries for all versions that match it must
  // return both.
  kept.events.back().published_ns = static_cast<int64_t>(kept.events.size() - 1);
  for (int i = 0; i < 50; ++i) {
    check(kept, ix, random_query(g), kNow, "behind");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace qx::fund
