// The bitcoin network source: its panel gate, its four readings against a reference and
// each reading's errors.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "fund/dates.hpp"
#include "fund/shared.hpp"
#include "fund/sources/mempool.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

// Nanoseconds in a second. Times here are int64_t Unix nanoseconds, so gaps are written as seconds
// times this.
constexpr int64_t kSec = 1'000'000'000;

using test::Panels;

// A loopback base. The tests hand parse() ready answers, so nothing has to listen here.
const std::string kBase = "http://127.0.0.1:9";
// The order is fixed: the plan must list its requests this way, the fixture names below pair with
// these by index, and later cases pick a reading as kPaths[0] to kPaths[3].
const char* const kPaths[] = {"/api/v1/fees/recommended", "/api/v1/difficulty-adjustment", "/api/v1/mining/hashrate/3d",
                              "/api/blocks/tip/height"};

// The default explorer is asked only while a chart or on-chain panel is open, while an explorer
// the user chose is asked with no panel open at all. Each case plans once with a new source, so no
// earlier ask can delay it.
TEST(FundMempool, PanelGate) {
  const int64_t now = *civil_to_unix_ns(2026, 12, 28, 11, 0, 0);
  struct Case {
    const char* name;
    bool uses_default;
    bool user_chosen;
    uint32_t panels;
    bool asks;
  } cases[] = {
      {"public explorer, nothing open", true, false, 0, false},
      {"public explorer, only news", true, false, kWantNews, false},
      {"public explorer, a chart", true, false, kWantCharts, true},
      {"public explorer, on-chain panel", true, false, kWantOnchain, true},
      {"own explorer, nothing open", false, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is never handed this object: the panel mask reaches it through shared state, so
    // the mask has to be set before build_requests() and hold until the iteration ends.
    Panels w(c.panels);
    MempoolSource s(kBase, c.uses_default, c.user_chosen);
    EXPECT_EQ(s.on_by_default(), c.user_chosen);
    const FundPlan p = s.build_requests(now);
    if (!c.asks) {
      EXPECT_TRUE(p.requests.empty());
      // A gated source looks again after 5 s, so a panel opened meanwhile waits at most that long
      // for its first ask.
      EXPECT_EQ(p.next_due_ns, now + 5 * kSec);
      continue;
    }
    // An assert, not an expect, because the loop below indexes four requests.
    ASSERT_EQ(p.requests.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(p.requests[i].url, kBase + kPaths[i]);
      EXPECT_EQ(p.requests[i].cache_key, core::hash64_seeded(kBase + kPaths[i], 0));
      EXPECT_EQ(p.requests[i].timeout_ms, 20000u);
    }
    EXPECT_EQ(p.next_due_ns, now + 120 * kSec);
  }
  const MempoolSource s;
  EXPECT_FALSE(s.on_by_default());
  EXPECT_EQ(s.terms().size(), 99u);
  ASSERT_EQ(s.host_limits().size(), 1u);
  EXPECT_EQ(s.host_limits()[0].host, "mempool.space");
  // A burst of 4 lets one whole plan go out together. At 0.1 a second those four are earned back
  // in 40 s, well inside the 120 s between plans.
  EXPECT_EQ(s.host_limits()[0].burst, 4.0);
  EXPECT_EQ(s.host_limits()[0].rate_per_s, 0.1);
}

// Fills in the URL alone, which is what parse() uses to tell which of the four readings an answer
// holds.
FundRequest at(const char* path) {
  FundRequest r;
  r.url = kBase + path;
  return r;
}

TEST(FundMempool, ReadingsMatchReference) {
  MempoolSource s(kBase, false, true);
  const int64_t now = *civil_to_unix_ns(2026, 12, 28, 10, 0, 0);
  // All four answers are appended to this one batch, so events 0 to 3 are fees, difficulty, hash
  // rate and height, in the order of kPaths.
  core::FundBatch b;
  const char* files[] = {"fees.json", "difficulty.json", "hashrate.json", "height.txt"};
  for (size_t i = 0; i < 4; ++i) {
    const auto r = s.parse(at(kPaths[i]), test::answer(test::read_data(std::string("mempool/") + files[i])), now, b);
    ASSERT_TRUE(r.has_value()) << files[i] << ": " << r.error().detail;
  }
  test::expect_golden("mempool/readings.golden.jsonl", test::dump_batch(b));
  test::expect_reference("mempool", "mempool", now, b);
  ASSERT_EQ(b.events.size(), 4u);
  EXPECT_EQ(b.events[0].importance, 1);  // 49.6 rounds to 50 but is below 50
  // The value is stored in millionths: a change of -0.5 becomes -500000.
  EXPECT_EQ(b.events[1].exp10, -6);
  // The value is stored in millions: 1e21 would overflow 64 bits as it stands, but 1e15 fits.
  EXPECT_EQ(b.events[2].exp10, 6);
  // The links name the public explorer, whichever explorer answered.
  EXPECT_EQ(std::string_view(b.text).substr(b.events[3].text_off + b.events[3].title_len, b.events[3].link_len),
            "https://mempool.space");
}

// A reading belongs to the ten-minute slot its time falls in. 10:01 and 10:06 share the slot of
// 10:00 and so one event id; 09:59:59 belongs to the slot before.
TEST(FundMempool, SlotsAndErrors) {
  MempoolSource s(kBase, false, true);
  const int64_t slot = *civil_to_unix_ns(2026, 12, 28, 10, 0, 0);
  core::FundBatch a, b, c;
  const std::string fees = R"({"fastestFee":50,"halfHourFee":1,"hourFee":1,"economyFee":1})";
  ASSERT_TRUE(s.parse(at(kPaths[0]), test::answer(fees), slot + 60 * kSec, a).has_value());
  ASSERT_TRUE(s.parse(at(kPaths[0]), test::answer(fees), slot + 360 * kSec, b).has_value());
  ASSERT_TRUE(s.parse(at(kPaths[0]), test::answer(fees), slot - kSec, c).has_value());
  EXPECT_EQ(a.events[0].id, b.events[0].id);
  EXPECT_NE(a.events[0].id, c.events[0].id);
  // A fastest fee of exactly 50 reaches the higher importance, so the bound is inclusive.
  EXPECT_EQ(a.events[0].importance, 2);
  // 09:59:59 is floored to 09:50:00, which is 600 s before the slot.
  EXPECT_EQ(c.events[0].time_ns, slot - 600 * kSec);

  // Good rows all carry 840000, so one check serves them. The digits after \xa0 are written as hex
  // escapes because a plain 8 would be taken into the escape. 9223372036854775808 is one more than
  // int64_t can hold, and its negative is the smallest int64_t, kept for "no value". A change of
  // 1e10 would be 1e16 in millionths, which 64 bits could hold, so the accepted range is narrower
  // than the type.
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    std::string error;  // empty: an event
  } cases[] = {
      {"height with blanks", kPaths[3], " 840000\n", ""},
      {"height with a plus", kPaths[3], "+840000", ""},
      {"height with wide white space", kPaths[3], "\xc2\xa0\x38\x34\x30\x30\x30\x30\f\xe3\x80\x80", ""},
      {"fees as texts with wide white space", kPaths[0],
       "{\"fastestFee\":\"\\u00a0840000\",\"halfHourFee\":\"1\\f\",\"hourFee\":1,\"economyFee\":1}", ""},
      {"height letters", kPaths[3], "abc", "not a height"},
      {"height lone plus", kPaths[3], "+", "not a height"},
      {"height empty", kPaths[3], "", "not a height"},
      {"height overflow", kPaths[3], "9223372036854775808", "not a height"},
      {"height is the no-value mark", kPaths[3], "-9223372036854775808", "not a height"},
      {"height not utf-8", kPaths[3], "\xff", "not utf-8"},
      {"fees missing one", kPaths[0], R"({"fastestFee":5,"halfHourFee":4,"hourFee":3})", "fees missing"},
      {"fees a list", kPaths[0], "[]", "fees missing"},
      {"fees not json", kPaths[0], "{", "not json"},
      {"difficulty missing", kPaths[1], R"({"difficultyChange":1})", "difficulty fields missing"},
      {"difficulty too large", kPaths[1],
       R"({"difficultyChange":1e10,"progressPercent":1,"remainingBlocks":1,"estimatedRetargetDate":1,"nextRetargetHeight":1})",
       "out of range"},
      // milliseconds times 10^6 beyond the 64-bit range: refused, never wrapped
      {"retarget date too far", kPaths[1],
       R"({"difficultyChange":1,"progressPercent":1,"remainingBlocks":1,"estimatedRetargetDate":1e16,"nextRetargetHeight":1})",
       "out of range"},
      {"hashrate missing", kPaths[2], R"({"hashrates":[]})", "no hashrate"},
      {"hashrate too large", kPaths[2], R"({"currentHashrate":1e22})", "hashrate out of range"},
      {"unknown address", "/api/v1/prices", "{}", "unknown request"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    core::FundBatch x;
    const auto r = s.parse(at(k.path), test::answer(k.body), slot, x);
    if (k.error.empty()) {
      ASSERT_TRUE(r.has_value());
      // In the fees row only fastestFee is 840000, so this also shows that the event's value is
      // the fastest fee.
      EXPECT_EQ(x.events[0].actual, 840000);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, k.error);
  }
  // A retarget date already passed happened; its time is the whole hour at or before it.
  core::FundBatch d;
  // The change comes as text and the height as 840000.0; both must read as numbers.
  ASSERT_TRUE(s.parse(at(kPaths[1]),
                      test::answer(R"({"difficultyChange":"-0.5","progressPercent":100,"remainingBlocks":0,)"
                                   R"("estimatedRetargetDate":1798450000000,"nextRetargetHeight":840000.0})"),
                      slot, d)
                  .has_value());
  EXPECT_EQ(d.events[0].flags, 2);
  // Integer division drops the part hour: 1798450000 s is 09:26:40, which becomes 1798448400 s, or
  // 09:00.
  EXPECT_EQ(d.events[0].time_ns, 1798450000 / 3600 * 3600 * kSec);
  EXPECT_EQ(d.events[0].actual, -500000);
  // The id is built from the retarget height, written without its decimals, and not from the
  // estimated date, so a moving estimate keeps the same event.
  EXPECT_EQ(d.events[0].id, core::fund_event_id(70, 19, "difficulty|840000"));
}

}  // namespace
}  // namespace qx::fund
