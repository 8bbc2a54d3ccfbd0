// The ECB and Fed press feeds: the 15 s polling around a decision, decision items on a
// meeting day as the decision (one id per meeting), speeches and news, and feedparser's
// reading of the same fixtures for times and links.
#include <gtest/gtest.h>

#include "fund/dates.hpp"
#include "fund/sources/press.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

using test::get;
using test::title_of;
using test::utc;

// One second in nanoseconds.
constexpr int64_t kSec = 1'000'000'000;

// What feedparser reads as each item's time (RFC 822 through email.utils) and link.
std::vector<std::string> feedparser_items(const std::string& fixture) {
  // The script prints one line for each item, the time in nanoseconds, a space and the link. Items
  // whose date cannot be read are left out, so positions match the parser's events only where both
  // keep the same items. Both exception types are caught because Python versions differ in which
  // one a bad date raises.
  return test::lines_of(test::run_capture(test::python() +
                                          " -c \"import feedparser,sys,email.utils,calendar\n"
                                          "for e in feedparser.parse(sys.argv[1]).entries:\n"
                                          "  try: d=email.utils.parsedate_to_datetime(e.get('published',''))\n"
                                          "  except (TypeError,ValueError): continue\n"
                                          "  print(calendar.timegm(d.utctimetuple())*10**9, e.link)\" " +
                                          test::data_path(fixture)));
}

TEST(FundPress, EcbPollingAndItems) {
  EcbSource s("http://127.0.0.1:9");
  // Both ends of the fast window belong to it: 13:10:00 and 14:00:00 give 15 s, one second outside
  // either gives 300 s. The last row has a time of day inside the window but on the day after, and
  // stays slow.
  struct Case {
    int64_t now;
    int64_t interval_s;
  } cases[] = {{utc(2026, 10, 29, 13, 9, 59), 300},
               {utc(2026, 10, 29, 13, 10), 15},
               {utc(2026, 10, 29, 14), 15},
               {utc(2026, 10, 29, 14, 0, 1), 300},
               {utc(2026, 10, 30, 13, 15), 300}};
  for (const Case& c : cases) {
    // A new source for each row, because a wait left by the row before could hold back the request
    // that is expected here.
    EcbSource t("http://127.0.0.1:9");
    const FundPlan p = t.build_requests(c.now);
    EXPECT_EQ(p.next_due_ns - c.now, c.interval_s * kSec) << c.now;
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].url, "http://127.0.0.1:9/rss/press.html");
    EXPECT_EQ(p.requests[0].use_cache, 1);
  }
  FundPlan p = s.build_requests(utc(2026, 10, 29, 13, 10));
  // 14 s after the last request is one short of the 15 s wait. After the reset the same moment
  // gives a request, so the reset has to forget the last request time.
  EXPECT_TRUE(s.build_requests(utc(2026, 10, 29, 13, 10, 14)).requests.empty());
  s.reset();
  EXPECT_EQ(s.build_requests(utc(2026, 10, 29, 13, 10, 14)).requests.size(), 1u);

  const int64_t now = utc(2026, 12, 17, 14);
  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(test::read_data("ecb/press.xml")), now, b).has_value());
  EXPECT_EQ(b.skipped, 1u);
  test::expect_golden("ecb/press.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 4u);
  EXPECT_EQ(b.events[0].kind, 2);
  // The decision is placed at its scheduled 13:15, while the published time keeps the item's own
  // 13:20.
  EXPECT_EQ(b.events[0].time_ns, utc(2026, 12, 17, 13, 15));
  EXPECT_EQ(b.events[0].published_ns, utc(2026, 12, 17, 13, 20));
  // The id comes from the bank and the meeting date, not from the item's guid, so a reworded or
  // repeated item still names the same decision.
  EXPECT_EQ(b.events[0].id, decision_key_id("ecb", "2026-12-17", 1));
  EXPECT_EQ(b.events[0].flags, 0x1002);
  // The decision gets a fixed title; the item off a meeting day keeps the one from the feed.
  EXPECT_EQ(title_of(b, 0), "European Central Bank decision");
  EXPECT_EQ(b.events[1].kind, 10);  // not a meeting day
  EXPECT_EQ(title_of(b, 1), "Monetary policy decisions");
  EXPECT_EQ(b.events[2].kind, 3);
  EXPECT_EQ(b.events[3].kind, 3);
  // Other items take their id from the guid. Both copies stay in the batch, and the equal id marks
  // them as one.
  EXPECT_EQ(b.events[2].id, core::fund_event_id(7, 3, "sp-1215"));
  EXPECT_EQ(b.events[2].id, b.events[3].id);  // one guid, one event
  EXPECT_EQ(b.events[2].subject_key, 0x455552u);
  // The first reference line belongs to the decision and is not compared, because that event
  // carries the scheduled time and not the item's.
  const auto ref = feedparser_items("ecb/press.xml");
  ASSERT_GE(ref.size(), 4u);
  // Rebuilds the script's "time link" line from the event, so both values are checked at once.
  EXPECT_EQ(ref[1], std::to_string(b.events[1].time_ns) + " " +
                        std::string(std::string_view(b.text).substr(b.events[1].text_off + b.events[1].title_len,
                                                                    b.events[1].link_len)));
  // Cuts the line at the first space to compare the time alone.
  EXPECT_EQ(ref[2].substr(0, ref[2].find(' ')), std::to_string(b.events[2].time_ns));
  core::FundBatch again;
  ASSERT_TRUE(
      s.parse(p.requests[0], test::answer(test::read_data("ecb/press.xml")), now + 15 * kSec, again).has_value());
  // The parser does not remember items: reading the same feed 15 s later returns them again with
  // the same ids.
  EXPECT_EQ(again.events[0].id, b.events[0].id);
  core::FundBatch x;
  // A well-formed feed without items is an error and not an empty success.
  EXPECT_EQ(s.parse(p.requests[0], test::answer("<rss><channel/></rss>"), now, x).error().detail,
            "no items in the feed");
}

TEST(FundPress, FedPollingAndItems) {
  FedSource s("http://127.0.0.1:9");
  // Two feeds with separate waits. The first call asks for both; five minutes later, at 17:59, the
  // fast window opens.
  FundPlan p = s.build_requests(utc(2026, 3, 18, 17, 54));
  ASSERT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(p.requests[0].url, "http://127.0.0.1:9/feeds/press_monetary.xml");
  EXPECT_EQ(p.requests[1].url, "http://127.0.0.1:9/feeds/speeches.xml");
  EXPECT_EQ(p.next_due_ns, utc(2026, 3, 18, 17, 59));
  p = s.build_requests(utc(2026, 3, 18, 17, 59));
  ASSERT_EQ(p.requests.size(), 1u);  // the monetary feed only: speeches every 10 minutes
  EXPECT_EQ(p.next_due_ns, utc(2026, 3, 18, 17, 59, 15));
  // Sends nothing at 14 s, so the next request at 18:00 is measured from 17:59:00.
  EXPECT_TRUE(s.build_requests(utc(2026, 3, 18, 17, 59, 14)).requests.empty());
  p = s.build_requests(utc(2026, 3, 18, 18, 0));
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(p.next_due_ns, utc(2026, 3, 18, 18, 0, 15));
  EXPECT_EQ(s.build_requests(utc(2026, 3, 18, 18, 0, 15)).requests.size(), 1u);
  // 18:45:00 is still inside the window. One second later the wait is 300 s, counted from that
  // call, which gives 18:50:01.
  EXPECT_EQ(s.build_requests(utc(2026, 3, 18, 18, 45)).next_due_ns, utc(2026, 3, 18, 18, 45, 15));
  EXPECT_EQ(s.build_requests(utc(2026, 3, 18, 18, 45, 1)).next_due_ns, utc(2026, 3, 18, 18, 50, 1));

  const int64_t now = utc(2026, 3, 20, 12);
  core::FundBatch m;
  // Both Fed feeds go through one parse method; the request handed in is what tells them apart, so
  // its address has to match the body.
  ASSERT_TRUE(s.parse(get("http://127.0.0.1:9/feeds/press_monetary.xml"),
                      test::answer(test::read_data("fed/monetary.xml")), now, m)
                  .has_value());
  test::expect_golden("fed/monetary.golden.jsonl", test::dump_batch(m));
  ASSERT_EQ(m.events.size(), 3u);
  EXPECT_EQ(m.events[0].kind, 2);
  // 18:00 UTC is 14:00 in Washington, which is on daylight time by then.
  EXPECT_EQ(m.events[0].time_ns, utc(2026, 3, 18, 18));
  EXPECT_EQ(m.events[0].id, decision_key_id("fed", "2026-03-18", 1));
  EXPECT_EQ(title_of(m, 0), "Fed interest-rate decision");
  EXPECT_EQ(m.events[1].kind, 10);
  EXPECT_EQ(m.events[2].kind, 10);
  core::FundBatch sp;
  ASSERT_TRUE(
      s.parse(get("http://127.0.0.1:9/feeds/speeches.xml"), test::answer(test::read_data("fed/speeches.xml")), now, sp)
          .has_value());
  test::expect_golden("fed/speeches.golden.jsonl", test::dump_batch(sp));
  ASSERT_EQ(sp.events.size(), 4u);
  // The expected importance by position in the fixture; reordering its items means reordering this
  // list.
  const uint8_t importance[] = {2, 1, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sp.events[i].kind, 3);
    EXPECT_EQ(sp.events[i].importance, importance[i]);
  }
  const auto ref = feedparser_items("fed/monetary.xml");
  ASSERT_EQ(ref.size(), 3u);
  EXPECT_EQ(ref[1].substr(0, ref[1].find(' ')), std::to_string(m.events[1].time_ns));
  core::FundBatch old;
  // The same feed read on 8 April: all four speeches are now too old and dropped. The result is
  // still a success, because the feed did hold items.
  EXPECT_TRUE(s.parse(get("http://127.0.0.1:9/feeds/speeches.xml"), test::answer(test::read_data("fed/speeches.xml")),
                      utc(2026, 4, 8), old)
                  .has_value());
  EXPECT_TRUE(old.events.empty());
}

// Fed and ECB items whose texts carry white space around them.
TEST(FundPress, PaddedItemTexts) {
  // An empty guid leaves the element out, while a guid of blanks is written as it stands. The test
  // needs both, since they must give different ids.
  auto item = [](const std::string& title, const std::string& link, const std::string& guid, const char* date) {
    return "<item><title>" + title + "</title><link>" + link + "</link>" +
           (guid.empty() ? std::string() : "<guid>" + guid + "</guid>") + "<pubDate>" + date + "</pubDate></item>";
  };
  auto rss = [](const std::string& items) { return "<rss version=\"2.0\"><channel>" + items + "</channel></rss>"; };
  // The day after the meeting, so these items stay ordinary news and their ids come from guid or
  // link.
  const char* day = "Thu, 19 Mar 2026 15:00:00 GMT";
  const std::string link = "https://www.federalreserve.gov/a.htm";
  const int64_t now = utc(2026, 3, 20, 12);
  FedSource fed("http://127.0.0.1:9");
  core::FundBatch b;
  // The five news items share title and date, so a difference between their ids can come from
  // nothing but the guid or the padding of the link.
  ASSERT_TRUE(fed.parse(get("http://127.0.0.1:9/feeds/press_monetary.xml"),
                        test::answer(rss(item("\nFederal Reserve issues FOMC statement", link, "", "Wed, 18 Mar 2026 18:00:00 GMT") +
                                         item("News", link, "g-1", day) + item("News", link, " g-1 ", day) +
                                         item("News", link, "  ", day) + item("News", link, "", day) +
                                         item("News", " " + link + "\n", "", day))),
                        now, b)
                  .has_value());
  ASSERT_EQ(b.events.size(), 6u);
  // A title with a line feed before it is still the decision statement.
  EXPECT_EQ(b.events[0].kind, 2);
  EXPECT_EQ(b.events[0].id, decision_key_id("fed", "2026-03-18", 1));
  // Ids as written: padding makes another guid, a guid of blanks still counts, and
  // a padded link without a guid is another link.
  EXPECT_NE(b.events[1].id, b.events[2].id);
  EXPECT_NE(b.events[3].id, b.events[4].id);
  EXPECT_NE(b.events[4].id, b.events[5].id);
  // Padding matters for ids but not for output: the last item's link is stored trimmed, equal to
  // the others.
  for (size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(std::string_view(b.text).substr(b.events[i].text_off + b.events[i].title_len, b.events[i].link_len),
              link)
        << i;
  }
  // The same item read twice keeps its id.
  core::FundBatch again;
  // The item is now alone in the feed, so its id must not depend on its position or its
  // neighbours.
  ASSERT_TRUE(fed.parse(get("http://127.0.0.1:9/feeds/press_monetary.xml"),
                        test::answer(rss(item("News", link, " g-1 ", day))), now, again)
                  .has_value());
  ASSERT_EQ(again.events.size(), 1u);
  EXPECT_EQ(again.events[0].id, b.events[2].id);

  EcbSource ecb("http://127.0.0.1:9");
  core::FundBatch e;
  const std::string el = "https://www.ecb.europa.eu/press/pr/date/2026/html/x.en.html";
  ASSERT_TRUE(ecb.parse(get("http://127.0.0.1:9/rss/press.html"),
                        test::answer(rss(item(" Press release ", el, "e-1", day) + item("Press release", el, "e-1 ", day) +
                                         item("Press release", "\t" + el, "", day))),
                        now, e)
                  .has_value());
  ASSERT_EQ(e.events.size(), 3u);
  // The ECB guids differ by a trailing blank alone and count as two items here as well.
  EXPECT_NE(e.events[0].id, e.events[1].id);
  // The title is trimmed for output, and so is the link of the third item, which starts with a
  // tab.
  EXPECT_EQ(title_of(e, 0), "Press release");
  EXPECT_EQ(std::string_view(e.text).substr(e.events[2].text_off + e.events[2].title_len, e.events[2].link_len), el);
}

}  // namespace
}  // namespace qx::fund
