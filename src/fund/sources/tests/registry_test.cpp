// The registry's list (order, settings, what is off by default, who needs a contact), the
// hosts every source names, and the demo source's fixed events.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "fund/sources/demo.hpp"
#include "fund/sources/demo_panels.hpp"
#include "fund/sources/registry.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMin = 60 * kSec;

std::vector<int> ids(const std::vector<std::unique_ptr<FundSource>>& list) {
  std::vector<int> out;
  for (const auto& s : list) out.push_back(s->id());
  return out;
}

TEST(FundRegistry, OrderAndSettings) {
  const std::vector<int> order = {90, 1, 2, 3, 12, 4, 7, 8, 9, 20, 30, 32, 31, 77, 60, 62, 63, 40, 70, 71, 72};
  struct Case {
    FundSourceConfig config;
    bool mempool_on;
  } cases[] = {{{}, false},
               {{std::string("  \t"), std::string("   ")}, false},
               {{std::string("tok"), std::string(" https://explorer.example.org/// ")}, true}};
  for (const Case& c : cases) {
    const auto list = fund_build_sources(c.config);
    ASSERT_EQ(ids(list), order);
    for (const auto& s : list) {
      SCOPED_TRACE(int(s->id()));
      const bool off =
          s->id() == 60 || s->id() == 62 || s->id() == 63 || s->id() == 77 || (s->id() == 70 && !c.mempool_on);
      EXPECT_EQ(s->on_by_default(), !off);
      EXPECT_EQ(s->needs_contact(), s->id() == 20);
      EXPECT_FALSE(s->terms().empty());
      for (std::string_view h : s->hosts()) {
        EXPECT_FALSE(h.empty());
        EXPECT_EQ(h.find('/'), std::string_view::npos);
        EXPECT_FALSE(h.starts_with("127.")) << h;
      }
    }
  }
  // The user's explorer, its trailing "/" gone, is the one the mempool source asks.
  const auto mine = fund_build_sources({std::nullopt, std::string("https://explorer.example.org///")});
  test::Panels none(0);
  const FundPlan p = mine[18]->build_requests(0);
  ASSERT_FALSE(p.requests.empty());
  EXPECT_TRUE(p.requests[0].url.starts_with("https://explorer.example.org/api/")) << p.requests[0].url;
}

TEST(FundRegistry, TokenPassedOnUnchanged) {
  const auto with = fund_build_sources({std::string(" tok "), std::nullopt});
  FundPlan p = with[17]->build_requests(0);
  ASSERT_FALSE(p.requests.empty());
  ASSERT_EQ(p.requests[0].headers.size(), 1u);
  EXPECT_EQ(p.requests[0].headers[0].value, " tok ");
  const auto blank = fund_build_sources({std::string("   "), std::nullopt});
  p = blank[17]->build_requests(0);
  EXPECT_TRUE(p.requests[0].headers.empty());
  // Blanks of any kind are no token: no-break and ideographic spaces too.
  const auto wide = fund_build_sources({std::string("\u00A0\u3000 "), std::nullopt});
  p = wide[17]->build_requests(0);
  EXPECT_TRUE(p.requests[0].headers.empty());
}

TEST(FundRegistry, AllOnOneServer) {
  const auto list = fund_build_sources_on({}, "http://127.0.0.1:9");
  ASSERT_EQ(list.size(), 21u);
  test::Panels all(0x3F);
  fund_watch_publish(fund_watch_tickers(), {"AAPL"});
  fund_watch_publish(fund_watch_assets(), {"BTC"});
  for (const auto& s : list) {
    for (const FundRequest& r : s->build_requests(1'767'965'400 * kSec).requests)
      EXPECT_TRUE(r.url.starts_with("http://127.0.0.1:9/") || r.url.starts_with("static:")) << r.url;
  }
  fund_watch_publish(fund_watch_tickers(), {});
  fund_watch_publish(fund_watch_assets(), {});
}

// The demo's one request of a run: "static://demo".
FundPlan demo_plan(FundSource& s, int64_t now) {
  FundPlan p = s.build_requests(now);
  EXPECT_EQ(p.requests.size(), 1u);
  if (!p.requests.empty()) EXPECT_EQ(p.requests[0].url, "static://demo");
  return p;
}

TEST(FundDemo, TwentyTwoFixedEventsAndParseNeverFails) {
  DemoSource s;
  const int64_t now = 1'767'965'400 * kSec;
  FundPlan p = demo_plan(s, now);
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(p.next_due_ns, now + 3600 * kSec);
  EXPECT_TRUE(s.build_requests(now + 3600 * kSec).requests.empty());
  s.reset();
  EXPECT_TRUE(s.build_requests(now + 7200 * kSec).requests.empty());
  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(""), now, b).has_value());
  test::expect_golden("demo/events.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 22u);
  EXPECT_EQ(b.events[0].time_ns, now - 45 * kMin);
  EXPECT_EQ(b.events[0].flags, 0x1002);
  EXPECT_EQ(b.events[0].known_ns, now - 45 * kMin - 7 * 86'400 * kSec);
  EXPECT_EQ(b.events[0].importance, 3);
  EXPECT_EQ(b.events[3].time_ns, now + 7 * kMin);
  EXPECT_EQ(b.events[3].flags, 0);
  EXPECT_EQ(b.events[3].known_ns, now);
  EXPECT_EQ(b.events[6].time_ns, now + 26 * 60 * kMin);
  EXPECT_EQ(b.events[14].time_ns, now + 1200 * kMin + 3 * 86'400 * kSec);
  const std::string_view last = std::string_view(b.text).substr(b.events[21].text_off, b.events[21].title_len);
  EXPECT_TRUE(last.ends_with("(more puts than calls)")) << last;
  for (size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(std::string_view(b.text).substr(b.events[i].text_off + b.events[i].title_len, b.events[i].link_len),
              kDemoLink);
  }
  // The ids do not move with the time.
  DemoSource t;
  core::FundBatch c;
  ASSERT_TRUE(t.parse(p.requests[0], test::answer(""), now + 3600 * kSec, c).has_value());
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(b.events[i].id, c.events[i].id) << i;
  // Every option body is JSON by Python's reading.
  const std::string path = ::testing::TempDir() + "/demo_bodies_" + std::to_string(::getpid());
  {
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 18; i < 22; ++i)
      out << std::string_view(b.body).substr(b.events[i].body_off, b.events[i].body_len) << "\n";
  }
  int status = -1;
  const std::string out = test::run_capture(
      test::python() + " -c \"import json,sys; print([json.loads(l)['underlying'] for l in open(sys.argv[1])])\" " +
          path,
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "['AAPL', 'TSLA', 'AAPL', 'TSLA']\n");
  // Whatever the request and the answer, the same 22 events and no failure.
  FundRequest other;
  other.url = "https://example.invalid/x";
  FundResponse broken = test::answer("not json at all");
  broken.status = 500;
  core::FundBatch d;
  ASSERT_TRUE(DemoSource().parse(other, broken, now, d).has_value());
  EXPECT_EQ(test::dump_batch(d), test::dump_batch(b));
}

// The pictures' source: the demo's 22 events unchanged, then 14 weekly reports of five
// markets as the CFTC source reads them, five filings and five network readings.
TEST(FundDemo, PanelsSourceAddsPositionsFilingsAndNetworkAfterTheDemo) {
  DemoPanelsSource s;
  const int64_t now = 1'767'965'400 * kSec;
  FundPlan p = demo_plan(s, now);
  ASSERT_EQ(p.requests.size(), 1u);
  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(""), now, b).has_value());
  test::expect_golden("demo/panels.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 102u);
  core::FundBatch demo;
  DemoSource plain;
  ASSERT_TRUE(plain.parse(p.requests[0], test::answer(""), now, demo).has_value());
  for (size_t i = 0; i < 22; ++i) EXPECT_EQ(b.events[i].id, demo.events[i].id) << i;
  // Then 14 weekly reports of five markets as the CFTC source reads them: Tuesdays, the
  // newest released (Friday 15:30 New York) before the fetch, each with its report body.
  std::map<uint64_t, int> weeks;
  for (size_t i = 22; i < 92; ++i) {
    const core::FundEvent& e = b.events[i];
    EXPECT_EQ(e.source, 40);
    EXPECT_EQ(e.kind, 13);
    EXPECT_EQ(e.subject_kind, 5);
    EXPECT_EQ(((e.time_ns / (86'400 * kSec)) + 3) % 7, 1) << i;  // a Tuesday
    EXPECT_LE(e.published_ns, now) << i;
    EXPECT_TRUE(std::string_view(b.body).substr(e.body_off, e.body_len).starts_with("{\"oi\":")) << i;
    ++weeks[e.subject_key2];
  }
  EXPECT_EQ(weeks.size(), 5u);
  for (const auto& [code, n] : weeks) EXPECT_EQ(n, 14);
  // On Mon 5 Jan 2026 the report of Tue 30 Dec is out only at 15:30 New York that day:
  // the newest report shown early that morning is the one of Tue 23 Dec.
  DemoPanelsSource early;
  core::FundBatch e;
  ASSERT_TRUE(early.parse(p.requests[0], test::answer(""), 1'767'571'200 * kSec, e).has_value());
  int64_t newest = 0;
  for (const core::FundEvent& ev : e.events)
    if (ev.kind == 13) newest = std::max(newest, ev.time_ns);
  EXPECT_EQ(newest, 1'766'448'000 * kSec);
  // Five filings of the last week, newest first, and five network readings.
  for (size_t i = 92; i < 97; ++i) {
    EXPECT_EQ(b.events[i].kind, 9);
    EXPECT_EQ(b.events[i].source, 20);
    EXPECT_EQ(b.events[i].subject_kind, 3);
    EXPECT_LT(b.events[i].time_ns, i == 92 ? now : b.events[i - 1].time_ns);
  }
  const std::vector<std::pair<int, uint32_t>> network = {{70, 1}, {70, 5}, {70, 6}, {71, 7}, {72, 1}};
  for (size_t i = 0; i < network.size(); ++i) {
    EXPECT_EQ(b.events[97 + i].source, network[i].first);
    EXPECT_EQ(b.events[97 + i].series, network[i].second);
    EXPECT_LE(b.events[97 + i].time_ns, now);
  }
}

}  // namespace
}  // namespace qx::fund
