// Reminders and result alerts of the store, once per (event, lead), also across a restart.
#include <gtest/gtest.h>

#include "fund/alerts.hpp"
#include "fund/files.hpp"
#include "fund/tests/helpers.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMin = 60 * kSec;
// Falls nine hours into a UTC day. The log file name in NoRepeatAfterARestart is the UTC day of
// this instant, so moving it to another day means changing that name too.
constexpr int64_t kT = 1798448400LL * kSec;

// Ingests one event at kT and drops the list that the store fills. A test that needs result alerts
// must do its second ingest itself and keep that list.
void put(FundStore& st, const core::FundEvent& e, std::string_view title) {
  core::FundBatch b;
  core::fund_batch_push(b, e, title, "");
  std::vector<uint32_t> c;
  fund_store_ingest(st, b, kT, kT, c);
}

std::vector<uint8_t> leads_of(const std::vector<core::FundAlert>& v) {
  std::vector<uint8_t> out;
  for (const auto& a : v) out.push_back(a.lead);
  return out;
}

TEST(FundAlerts, LeadsComeOnceEachAsTheEventNears) {
  struct Case {
    std::vector<uint8_t> leads;
    std::vector<int> minutes_left;  // scans at these times before the event
    // One entry per scan, read with the same index as minutes_left, so both lists need the same
    // length.
    std::vector<std::vector<uint8_t>> raised;
  } cases[] = {
      {{1, 5, 15}, {19, 14, 10, 5, 4, 1, 0}, {{}, {15}, {}, {5}, {}, {1}, {}}},
      {{15, 1, 5}, {3, 2, 1}, {{5}, {}, {1}}},
      {{}, {4}, {{}}},
  };
  for (const auto& c : cases) {
    FundStore st;
    put(st, test::event(1, kT + 60 * kMin), "US inflation report\nConsumer Price Index");
    // One state serves all scans of a case, because it remembers which leads were raised. In the
    // first row 14 minutes left raises 15, and 10 left raises nothing since 15 is used up. In the
    // second row the first scan comes at 3 minutes: only 5, the nearest lead already reached, is
    // raised, and 15 does not follow later.
    AlertState a;
    a.lead_minutes = c.leads;
    for (size_t i = 0; i < c.minutes_left.size(); ++i) {
      const int64_t t = kT + 60 * kMin - c.minutes_left[i] * kMin;
      const auto got = fund_reminder_scan(a, st, {}, t);
      EXPECT_EQ(leads_of(got), c.raised[i]) << c.minutes_left[i];
      for (const auto& al : got) {
        EXPECT_EQ(al.kind, 1);
        // rfind with position 0 is a prefix test. Only the first line of the two-line title may
        // appear in the text.
        EXPECT_EQ(std::string(al.text, al.text_len).rfind("US inflation report in ", 0), 0u);
      }
    }
  }
}

TEST(FundAlerts, RemindMeImportanceAndKinds) {
  FundStore st;
  core::FundEvent minor = test::event(1, kT + 4 * kMin, 1, 1, 2);
  put(st, minor, "minor");
  core::FundEvent speech = test::event(2, kT + 4 * kMin, 1, 3, 3);
  put(st, speech, "speech");
  core::FundEvent tba = test::event(3, kT + 4 * kMin);
  tba.time_state = 1;
  put(st, tba, "tba");
  core::FundEvent postponed = test::event(4, kT + 4 * kMin);
  postponed.flags = 0x0008;
  put(st, postponed, "postponed");
  AlertState a;
  a.lead_minutes = {};
  EXPECT_TRUE(fund_reminder_scan(a, st, {}, kT).empty());
  // Naming an event here brings a reminder at lead 5 although lead_minutes is empty, and it lifts
  // the importance limit for event 1. It does not help the speech (kind 3), the event with
  // time_state 1 or the postponed one.
  a.remind_me = {1, 2, 3, 4};
  const auto got = fund_reminder_scan(a, st, {}, kT);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event_id, 1u);
  EXPECT_EQ(got[0].lead, 5);
  EXPECT_EQ(std::string(got[0].text, got[0].text_len), "minor in 4 m 0 s");

  // The remembered minor release still raises no result alert.
  core::FundEvent out = minor;
  out.actual = 25;
  std::vector<uint32_t> cand;
  core::FundBatch b;
  core::fund_batch_push(b, out, "minor", "");
  fund_store_ingest(st, b, kT, kT, cand);
  a.lead_minutes = {5};
  EXPECT_TRUE(fund_result_alerts(a, st, cand, kT).empty());
}

TEST(FundAlerts, ResultTexts) {
  struct Case {
    int64_t expected, before;
    int64_t back;  // how long ago the event happened
    const char* text;
  } cases[] = {
      {core::kFundNone, 31, 60 * kSec, "US CPI: 3.2% (before 3.1%)"},
      {30, 31, 60 * kSec, "US CPI: 3.2% (expected 3%)"},
      {core::kFundNone, core::kFundNone, 60 * kSec, "US CPI: 3.2%"},
      {30, 31, 3 * 3600 * kSec, nullptr},
  };
  for (const auto& c : cases) {
    FundStore st;
    core::FundEvent e = test::event(7, kT - c.back);
    e.unit = 1;
    // Values are scaled by ten to this power: 32 prints as 3.2, and 30 as 3 without a trailing
    // zero. Unit 1 adds the percent sign.
    e.exp10 = -1;
    e.expected = c.expected;
    e.before = c.before;
    // The event is first stored without an actual value, so that the second ingest brings the
    // result as a change and puts it into cand.
    put(st, e, "US CPI\nConsumer Price Index");
    e.actual = 32;
    e.flags = 0x0002;  // the release is out
    core::FundBatch b;
    core::fund_batch_push(b, e, "US CPI\nConsumer Price Index", "");
    std::vector<uint32_t> cand;
    fund_store_ingest(st, b, kT, kT, cand);
    AlertState a;
    const auto got = fund_result_alerts(a, st, cand, kT);
    // A null text marks the case with no alert: a release three hours old is too late to announce.
    if (!c.text) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::string(got[0].text, got[0].text_len), c.text);
    EXPECT_EQ(got[0].kind, 2);
    // Results have no lead time; 255 stands in that field, apart from the minutes used by
    // reminders.
    EXPECT_EQ(got[0].lead, 255);
    EXPECT_TRUE(fund_result_alerts(a, st, cand, kT).empty());  // once
  }
}

TEST(FundAlerts, SubjectFilterIsExact) {
  FundStore st;
  core::FundEvent us = test::event(1, kT + 3 * kMin);
  us.subject_kind = 1;
  us.subject_key = 840;
  put(st, us, "us");
  core::FundEvent other = test::event(2, kT + 3 * kMin);
  other.subject_kind = 1;
  other.subject_key = 840;
  // The filter below asks for 840 with second key 0, so an event that differs just in this key
  // must not match.
  other.subject_key2 = 1;
  put(st, other, "us with a second key");
  AlertState a;
  a.lead_minutes = {5};
  const auto got = fund_reminder_scan(a, st, {{840, 0, core::FundKeyKind::Country}}, kT);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event_id, 1u);
}

TEST(FundAlerts, NoRepeatAfterARestart) {
  test::TempDir dir;
  FundStore st;
  put(st, test::event(1, kT + 3 * kMin), "soon");
  AlertState a;
  a.lead_minutes = {5};
  a.alerts_folder = dir.path() / "alerts";
  ASSERT_EQ(fund_reminder_scan(a, st, {}, kT).size(), 1u);
  const auto log = read_alert_log(dir.path() / "alerts" / "20261228.bin");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].event_id, 1u);
  // Next UTC day, a restart: yesterday's log is read back.
  AlertState b;
  b.lead_minutes = {5};
  b.alerts_folder = dir.path() / "alerts";
  // The time given to the load decides which days of the log are read. The scan then uses a time
  // one second after the first one, so the event is still 2 m 59 s ahead and only the remembered
  // alert can keep it silent.
  fund_alerts_load(b, kT + 86400 * kSec);
  EXPECT_TRUE(fund_reminder_scan(b, st, {}, kT + kSec).empty());
  AlertState c;
  c.lead_minutes = {5};
  c.alerts_folder = dir.path() / "alerts";
  // Two days on, the log of the first day is no longer read, so the same reminder is raised again.
  // This shows that the silence above came from the log.
  fund_alerts_load(c, kT + 2 * 86400 * kSec);
  EXPECT_EQ(fund_reminder_scan(c, st, {}, kT + kSec).size(), 1u);
}

}  // namespace
}  // namespace qx::fund
