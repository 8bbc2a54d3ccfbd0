// The daily on-chain and sentiment sources: their plans, their events against references
// written from the services' answers, and their errors.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "fund/dates.hpp"
#include "fund/sources/altme.hpp"
#include "fund/sources/defillama.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

// Runs both sources without sending anything: build_requests is compared field by field with a
// fixed plan, and parse gets stored or inline answers and is judged by the events, skipped count
// and error detail it leaves. Stored answers are compared twice, with a golden dump and with a
// separate reference, while the inline bodies each probe one edge. The current time is passed in
// as nanoseconds, so staleness and day boundaries can be placed to the second.
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;

struct PlanCase {
  FundSource* source;
  std::string url;
  uint32_t timeout_ms;
  int64_t next_after;
};

TEST(FundDailySources, Plans) {
  AltmeSource altme("http://127.0.0.1:9");
  DefillamaSource llama("http://127.0.0.1:9");
  const int64_t now = *civil_to_unix_ns(2026, 12, 28, 11, 0, 0);
  const PlanCase cases[] = {
      {&altme, "http://127.0.0.1:9/fng/?limit=30", 20000, 6 * kHour},
      {&llama, "http://127.0.0.1:9/stablecoins?includePrices=false", 30000, 6 * kHour},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.url);
    const FundPlan p = c.source->build_requests(now);
    ASSERT_EQ(p.requests.size(), 1u);
    const FundRequest& r = p.requests[0];
    EXPECT_EQ(r.url, c.url);
    // The key is the hash of the whole URL, query included, so changing a query parameter also
    // changes the cache key.
    EXPECT_EQ(r.cache_key, core::hash64_seeded(c.url, 0));
    EXPECT_EQ(r.timeout_ms, c.timeout_ms);
    EXPECT_EQ(r.cost, 1u);
    EXPECT_EQ(r.method, 0);
    EXPECT_EQ(r.use_cache, 0);
    EXPECT_TRUE(r.body.empty() && r.headers.empty());
    // The next run counts from the time passed in, not from a fixed hour of the day: asked at
    // 11:00, both are due again at 17:00.
    EXPECT_EQ(p.next_due_ns, now + c.next_after);
  }
  EXPECT_EQ(altme.terms(), "Fear and Greed Index by alternative.me: shown with credit next to the value.");
  EXPECT_EQ(altme.terms().size(), 76u);
  EXPECT_EQ(llama.terms(), "Free, open DeFi analytics data.");
  // Built without a base address, so the hosts and limits below are those of the built-in
  // addresses.
  const AltmeSource real_altme;
  const DefillamaSource real_llama;
  for (const FundSource* s :
       {static_cast<const FundSource*>(&real_altme), static_cast<const FundSource*>(&real_llama)}) {
    ASSERT_EQ(s->hosts().size(), 1u);
    const auto limits = s->host_limits();
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0].host, s->hosts()[0]);
    EXPECT_EQ(limits[0].bucket, s->hosts()[0]);
    // At 0.1 requests a second and a burst of 1, a second request to the host has to wait ten
    // seconds after the first.
    EXPECT_EQ(limits[0].rate_per_s, 0.1);
    EXPECT_EQ(limits[0].burst, 1.0);
    EXPECT_TRUE(s->on_by_default());
    EXPECT_FALSE(s->needs_contact());
  }
  EXPECT_EQ(AltmeSource().build_requests(0).requests[0].url, "https://api.alternative.me/fng/?limit=30");
}

TEST(FundDailySources, FearAndGreedFile) {
  AltmeSource s;
  // This is 100'000 s, nearly 28 hours, after the first reading's timestamp of 1'700'000'000.
  const int64_t now = 1'700'100'000 * kSec;
  core::FundBatch b;
  ASSERT_TRUE(s.parse({}, test::answer(test::read_data("altme/fng.json")), now, b).has_value());
  EXPECT_EQ(b.skipped, 2u);  // the text element and the unreadable value
  test::expect_golden("altme/fng.golden.jsonl", test::dump_batch(b));
  test::expect_reference("altme", "altme/fng.json", now, b);
  ASSERT_EQ(b.events.size(), 4u);
  EXPECT_EQ(b.events[0].actual, 25);
  EXPECT_EQ(b.events[0].time_ns, 1'700'000'000 * kSec);
  // Title and link lie back to back in the batch's shared text, so the link starts title_len bytes
  // after text_off. Changing how the title is written moves the link too.
  EXPECT_EQ(std::string_view(b.text).substr(b.events[0].text_off + b.events[0].title_len, b.events[0].link_len),
            "https://alternative.me/crypto/fear-and-greed-index/");
}

TEST(FundDailySources, FearAndGreedReadings) {
  // Timestamp 1700000000 is 49 hours old at this moment, and 1700007200, two hours later, is 47
  // hours old. The pair brackets the age at which a reading turns stale, which shows as the extra
  // 0x1000 in the flags.
  const int64_t now = 1'700'000'000 * kSec + 49 * kHour;
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: success
    size_t events = 0;
    uint32_t skipped = 0;
    uint16_t flags = 0;
  } cases[] = {
      {"49 hours old is stale", R"({"data":[{"value":25,"timestamp":1700000000}]})", "", 1, 0, 0x1002},
      {"47 hours old is fresh", R"({"data":[{"value":25,"timestamp":1700007200}]})", "", 1, 0, 0x0002},
      {"empty object", "{}", "no data"},
      {"data not a list", R"({"data":{}})", "no data"},
      {"empty list", R"({"data":[]})", "no readings"},
      {"top-level list", "[]", "no data"},
      {"not json", "{\"data\":[]} x", "not json"},
      {"not utf-8", "{\"data\":[\"\xff\"]}", "not utf-8"},
      {"no timestamp", R"({"data":[{"value":25}]})", "no readings", 0, 1},
      // seconds times 10^9 would leave the 64-bit range: unusable, never wrapped
      {"timestamp too far", R"({"data":[{"value":25,"timestamp":1e12},{"value":1,"timestamp":1}]})", "", 1, 1, 0x1002},
      {"value too large", R"({"data":[{"value":1e300,"timestamp":1700000000}]})", "no readings", 0, 1},
      {"infinite text", R"({"data":[{"value":"inf","timestamp":1700000000}]})", "no readings", 0, 1},
      // numbers in texts lose white space of any kind at their ends
      {"wide white space",
       R"({"data":[{"value":"\u00a025\f","timestamp":"\u30001700007200\u000b"},{"value":"1 2","timestamp":1}]})", "", 1,
       1, 0x0002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source and batch for each case keep one case's state and skipped count out of the
    // next.
    AltmeSource s;
    core::FundBatch b;
    const auto r = s.parse({}, test::answer(c.body), now, b);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().detail, c.error);
      EXPECT_EQ(r.error().kind, FetchErrorKind::Data);
      // Elements passed over are counted even when the whole answer fails: a single reading
      // without a timestamp gives "no readings" and a skipped count of 1.
      EXPECT_EQ(b.skipped, c.skipped);
      continue;
    }
    ASSERT_TRUE(r.has_value());
    // The success cases all expect one event, so index 0 exists once this has held. A new success
    // case expecting none must not reach the reads below.
    ASSERT_EQ(b.events.size(), c.events);
    EXPECT_EQ(b.skipped, c.skipped);
    EXPECT_EQ(b.events[0].flags, c.flags);
    // A stale reading counts as known from its own time, a fresh one from the moment of the fetch.
    EXPECT_EQ(b.events[0].known_ns, c.flags == 0x1002 ? b.events[0].time_ns : now);
  }
}

TEST(FundDailySources, StablecoinFile) {
  DefillamaSource s;
  const int64_t now = *civil_to_unix_ns(2026, 12, 28, 10, 0, 0);
  core::FundBatch b;
  ASSERT_TRUE(s.parse({}, test::answer(test::read_data("defillama/stablecoins.json")), now, b).has_value());
  EXPECT_EQ(b.skipped, 1u);  // the dollar coin without an amount
  test::expect_golden("defillama/stablecoins.golden.jsonl", test::dump_batch(b));
  test::expect_reference("defillama", "defillama/stablecoins.json", now, b);
  ASSERT_EQ(b.events.size(), 1u);
  const core::FundEvent& e = b.events[0];
  EXPECT_EQ(e.title_len, 33);
  EXPECT_EQ(e.link_len, 33);
  // A coin named with a backslash still gives a body any JSON reader takes.
  const std::string body(std::string_view(b.body).substr(e.body_off, e.body_len));
  // Offsets and lengths cut this event's body out of text shared by the batch, so a wrong offset
  // would also show up here as broken JSON.
  EXPECT_TRUE(core::json_parse(body).has_value()) << body;
  // The literal stands for two backslashes in the body, which is how JSON writes the single one in
  // the coin's name.
  EXPECT_NE(body.find("Dai Classic \\\\ Sky"), std::string::npos) << body;
}

TEST(FundDailySources, StablecoinDays) {
  // The .004 dollars are 0.4 of a cent: the total is 15'000'000'000'000.4 cents and must come out
  // as the whole number below.
  const std::string three =
      R"({"peggedAssets":[{"name":"A","pegType":"peggedUSD","circulating":{"peggedUSD":150000000000.004}}]})";
  const int64_t midnight = *civil_to_unix_ns(2026, 12, 28, 0, 0, 0);
  DefillamaSource s;
  core::FundBatch a, b, c;
  // The same answer is read at 23:00, at one second past midnight and at one second before it. The
  // first two fall on one UTC day and the third on the day before.
  ASSERT_TRUE(s.parse({}, test::answer(three), midnight + 23 * kHour, a).has_value());
  ASSERT_TRUE(s.parse({}, test::answer(three), midnight + kSec, b).has_value());
  ASSERT_TRUE(s.parse({}, test::answer(three), midnight - kSec, c).has_value());
  // The id follows the UTC day and not the fetch time, so a later poll on the same day names the
  // same event.
  EXPECT_EQ(a.events[0].id, b.events[0].id);
  EXPECT_NE(a.events[0].id, c.events[0].id);
  EXPECT_EQ(a.events[0].time_ns, midnight);
  EXPECT_EQ(c.events[0].time_ns, midnight - 24 * kHour);
  EXPECT_EQ(a.events[0].actual, 15'000'000'000'000);
  EXPECT_EQ(a.events[0].before, 15'000'000'000'000);  // no day-ago amount: the current one
  // before 1970 the day still starts at a UTC midnight
  core::FundBatch d;
  // One second before 1970 is a negative time. Integer division that truncates towards zero would
  // put it on day 0, so the day start has to be rounded down, to minus 24 hours.
  ASSERT_TRUE(s.parse({}, test::answer(three), -kSec, d).has_value());
  EXPECT_EQ(d.events[0].time_ns, -24 * kHour);

  struct Case {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"no list", "{}", "no peggedAssets"},
      {"only euro coins", R"({"peggedAssets":[{"pegType":"peggedEUR","circulating":{"peggedEUR":5}}]})",
       "no dollar stablecoins"},
      {"zero total", R"({"peggedAssets":[{"pegType":"peggedUSD","circulating":{"peggedUSD":0}}]})",
       "no dollar stablecoins"},
      {"too large", R"({"peggedAssets":[{"pegType":"peggedUSD","circulating":{"peggedUSD":9e13}}]})", "out of range"},
      {"not json", "{", "not json"},
  };
  // The total of 9e13 dollars would be 9e15 cents, which still fits 64 bits, so "out of range"
  // comes from a tighter limit than the integer type's. A zero total counts as having no dollar
  // coins, not as a reading of 0.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    core::FundBatch x;
    const auto r = s.parse({}, test::answer(k.body), midnight, x);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, k.error);
  }
}

}  // namespace
}  // namespace qx::fund
