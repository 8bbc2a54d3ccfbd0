// The store query against a plain Python model over seeded event sets, and the edge
// cases of the limit window, versions and words.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "fund/query.hpp"
#include "fund/tests/helpers.hpp"

namespace qx::fund {
namespace {

using core::FundEvent;
using core::FundQuery;
using core::FundQueryResult;
constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kNow = 1'790'000'000'000'000'000;

struct Set {
  std::vector<FundEvent> events;
  std::string text;
  void add(FundEvent e, std::string_view title, std::string_view link = "") {
    e.text_off = static_cast<uint32_t>(text.size());
    e.title_len = static_cast<uint16_t>(title.size());
    e.link_len = static_cast<uint16_t>(link.size());
    text += title;
    text += link;
    events.push_back(e);
  }
};

std::string query_json(const FundQuery& q, int64_t now) {
  std::ostringstream o;
  o << "{\"subjects\":[";
  for (size_t i = 0; i < q.subjects.size(); ++i)
    o << (i ? "," : "") << "[" << q.subjects[i].a << "," << q.subjects[i].b << "," << int(q.subjects[i].kind) << "]";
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

std::string result_json(const FundQueryResult& r) {
  std::ostringstream o;
  o << "{\"ids\": [";
  for (size_t i = 0; i < r.events.size(); ++i)
    o << (i ? ", " : "") << "[" << r.events[i].id << ", " << r.events[i].revision << "]";
  o << "], \"truncated\": " << (r.truncated ? "true" : "false")
    << ", \"next_big\": " << (r.has_next_big ? r.next_big.id : 0) << "}";
  return o.str();
}

Set seeded_set(uint32_t seed) {
  std::mt19937_64 g(seed);
  static const char* kWords[] = {"Fed", "rate", "CPI", "Zürich", "GDP", "jobs", "RATE", "minutes", "ecb", "Payrolls"};
  Set s;
  const int n = 150 + static_cast<int>(g() % 150);
  for (int i = 0; i < n; ++i) {
    FundEvent e = test::event(1 + g() % 60, kNow + static_cast<int64_t>(g() % 4000) * kMin - 2000 * kMin,
                              static_cast<uint8_t>(g() % 4 == 0 ? 90 + g() % 40 : 1 + g() % 12),
                              static_cast<uint8_t>(g() % 25), static_cast<uint8_t>(g() % 4));
    e.revision = static_cast<uint16_t>(g() % 4);
    e.known_ns = e.time_ns - static_cast<int64_t>(g() % 3000) * kMin;
    e.flags = static_cast<uint16_t>(g() % 5 == 0 ? 0x0002 : g() % 7 == 0 ? 0x0004 : 0);
    e.country = static_cast<uint16_t>(g() % 3 == 0 ? 840 : g() % 2 ? 826 : 0);
    e.subject_kind = static_cast<uint8_t>(g() % 3);
    e.subject_key = e.subject_kind == 1 ? e.country : e.subject_kind == 2 ? 0x555344 : 0;
    e.subject_key2 = g() % 4 == 0 ? 7 : 0;
    if (g() % 2) e.actual = static_cast<int64_t>(g() % 1000) - 500;
    if (g() % 2) e.expected = static_cast<int64_t>(g() % 1000) - 500;
    if (g() % 40 == 0) {
      e.actual = INT64_MAX;
      e.expected = -5;
    }
    std::string title = std::string(kWords[g() % 10]) + " " + kWords[g() % 10];
    if (g() % 30 == 0) title.clear();
    s.add(e, title, g() % 2 ? "https://x.example/" + std::to_string(i) : "");
    if (g() % 50 == 0) s.events.back().text_off = 1u << 30;  // texts outside the arena
  }
  return s;
}

FundQuery seeded_query(std::mt19937_64& g) {
  FundQuery q;
  q.time_from = g() % 3 ? kNow - static_cast<int64_t>(g() % 2500) * kMin : INT64_MIN;
  q.time_to = g() % 3 ? kNow + static_cast<int64_t>(g() % 2500) * kMin : INT64_MAX;
  if (g() % 4 == 0) q.as_of_ns = kNow + static_cast<int64_t>(g() % 2000) * kMin - 1000 * kMin;
  if (g() % 4 == 0) q.known_from_ns = kNow - static_cast<int64_t>(g() % 2000) * kMin;
  if (g() % 4 == 0) q.source_set[0] = g() & 0x1FFE;
  if (g() % 8 == 0) q.source_set[1] = g();
  if (g() % 4 == 0) q.kind_mask = static_cast<uint32_t>(g());
  q.limit = g() % 3 == 0 ? 0 : static_cast<uint32_t>(1 + g() % 40);
  q.latest_only = g() % 2;
  q.descending = g() % 4 == 0;
  q.sort_key = static_cast<uint8_t>(g() % 7);
  q.min_importance = static_cast<uint8_t>(g() % 3);
  if (g() % 3 == 0) q.subjects = {{840, 0, core::FundKeyKind::Country}, {0, 0, core::FundKeyKind::Any}};
  if (g() % 6 == 0) q.subjects.push_back({0x555344, 7, core::FundKeyKind::Currency});
  if (g() % 4 == 0) q.include_words = {g() % 2 ? "rate" : "zürich"};
  if (g() % 5 == 0) q.exclude_words = {g() % 2 ? "fed" : "ZÜRICH"};
  return q;
}

TEST(FundQuery, AgainstPythonModel) {
  test::TempDir dir;
  std::mt19937_64 g(77);
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    const Set s = seeded_set(seed);
    std::ofstream(dir.file("ev.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(s.events.data()), static_cast<std::streamsize>(s.events.size() * 128));
    std::ofstream(dir.file("text.bin"), std::ios::binary) << s.text;
    std::vector<FundQuery> queries;
    std::ofstream qf(dir.file("q.jsonl"));
    for (int i = 0; i < 60; ++i) {
      queries.push_back(seeded_query(g));
      qf << query_json(queries.back(), kNow) << "\n";
    }
    qf.close();
    const auto want =
        test::lines_of(test::run_capture(test::python() + " " + test::tool("src/fund/tests/query_ref.py") + " " +
                                         dir.file("ev.bin") + " " + dir.file("text.bin") + " " + dir.file("q.jsonl")));
    ASSERT_EQ(want.size(), queries.size());
    FundQueryResult r;
    for (size_t i = 0; i < queries.size(); ++i) {
      fund_query_run(s.events, s.text, {}, queries[i], kNow, r);
      EXPECT_EQ(result_json(r), want[i]) << "seed " << seed << " query " << query_json(queries[i], kNow);
    }
  }
}

// 100 past and 100 future events (or fewer) under an ascending limit of 10.
TEST(FundQuery, LimitWindowAroundNow) {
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
  a.revision = 1;
  s.add(a, "Fed Rate Decision rev1");
  s.add(a, "Fed Rate Decision rev1 again");
  FundEvent z = test::event(6, kNow + 2 * kMin);
  s.add(z, "Zürich");
  FundEvent hol = test::event(7, kNow + 30 * kMin, 90, 5, 3);
  s.add(hol, "holiday");
  FundEvent later = test::event(8, kNow + 40 * kMin);
  s.add(later, "not known yet");
  for (auto& e : s.events) e.known_ns = e.id == 8 ? kNow + 10 * kMin : kNow - kMin;
  FundQuery q;
  q.time_from = INT64_MIN;
  q.time_to = INT64_MAX;
  q.latest_only = true;
  q.as_of_ns = kNow;
  q.with_bodies = true;
  FundQueryResult r;
  fund_query_run(s.events, s.text, {}, q, 0, r);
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
  q.include_words = {""};
  fund_query_run(s.events, s.text, {}, q, 0, r);
  EXPECT_EQ(r.events.size(), 3u);
  q.include_words.clear();
  q.exclude_words = {""};
  fund_query_run(s.events, s.text, {}, q, 0, r);
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.has_next_big);  // the words do not apply to the pick

  q.exclude_words.clear();
  q.known_from_ns = kNow + 100 * kMin;  // nothing known in that window
  fund_query_run(s.events, s.text, {}, q, 0, r);
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(r.has_next_big);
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

}  // namespace
}  // namespace qx::fund
