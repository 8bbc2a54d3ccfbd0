// The news item helpers and the three feed sources: the user's feeds (planning, RSS and
// Atom, the reset that re-arms only unread feeds), the exchange status pages and the
// news index, with feedparser's reading of the same fixtures as the reference.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "fund/shared.hpp"
#include "fund/sources/gdelt.hpp"
#include "fund/sources/news_items.hpp"
#include "fund/sources/statuspage.hpp"
#include "fund/sources/tests/source_helpers.hpp"
#include "fund/sources/user_feeds.hpp"

namespace qx::fund {
namespace {

using test::get;
using test::title_of;
using test::utc;

constexpr int64_t kSec = 1'000'000'000;
// The same instant goes to our parser and to the reference script, since both need a present time
// to read a fixture. It is a Saturday, matching the day names in the feeds below.
constexpr int64_t kNow = 1'768'651'200 * kSec;  // 2026-01-17 12:00 UTC

using test::Panels;

// Our events against the reference's lines for a fixture, field by field.
void expect_news_reference(const std::string& args, const core::FundBatch& b) {
  // Starts as a failure, so a run that never sets it cannot pass for a success.
  int status = -1;
  const auto lines = test::lines_of(
      test::run_capture(test::python() + " " + test::tool("src/fund/sources/tests/news_ref.py") + " " + args, &status));
  // An assert in a helper leaves only the helper: the calling test goes on with its own checks.
  ASSERT_EQ(status, 0);
  // The counts are compared first because line i of the script is matched with event i, and the
  // loop indexes the events by line number.
  ASSERT_EQ(lines.size(), b.events.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto ref = core::json_parse(lines[i]);
    ASSERT_TRUE(ref.has_value());
    const core::FundEvent& e = b.events[i];
    // Both steps are dereferenced directly, so the script has to print every field asked for here,
    // as an integer.
    const auto num = [&](std::string_view k) { return *core::json_as_i64(*core::json_object_get(*ref, k)); };
    // The id travels as text and is read as unsigned: a 64-bit hash can be larger than the signed
    // range that num() returns.
    EXPECT_EQ(std::stoull(core::json_object_get(*ref, "id")->s), e.id);
    EXPECT_EQ(num("time_ns"), e.time_ns);
    EXPECT_EQ(num("published_ns"), e.published_ns);
    EXPECT_EQ(num("flags"), e.flags);
    EXPECT_EQ(num("importance"), e.importance);
    EXPECT_EQ(num("series"), e.series);
    // Title and link lie back to back in the batch text, the title at text_off and the link right
    // after it.
    EXPECT_EQ(core::json_object_get(*ref, "title")->s, std::string_view(b.text).substr(e.text_off, e.title_len));
    EXPECT_EQ(core::json_object_get(*ref, "link")->s,
              std::string_view(b.text).substr(e.text_off + e.title_len, e.link_len));
  }
}

TEST(FundNewsItems, CleanTagAndElements) {
  // Runs of white space, wide ones included, become one blank, the ends are trimmed, and a blank
  // before closing punctuation or 's is dropped. A hyphen keeps its blanks.
  struct C {
    const char* in;
    const char* out;
  } cleans[] = {{"Markets\nrally  today , again", "Markets rally today, again"},
                {"Ether 's rise", "Ether's rise"},
                {"  a - b  ", "a - b"},
                {"Why ? Now ! Yes ; no : maybe .", "Why? Now! Yes; no: maybe."},
                {"no\xC2\xA0"
                 "break\xE3\x80\x80wide",
                 "no break wide"}};
  for (const C& c : cleans) EXPECT_EQ(headline_clean(c.in), c.out);
  // Names match as whole words in any letter case. "together" contains eth and "Dogecoins" is a
  // plural, so neither gives a tag; an apostrophe, a hyphen, a slash or a non-ASCII byte ends a
  // word. Where two coins appear the first in the text need not win: "ETH/BTC" gives BTC.
  struct T {
    const char* in;
    const char* ticker;  // "" none
  } tags[] = {{"Bitcoin and Ether rally", "BTC"},
              {"ETH/BTC spread widens", "BTC"},
              {"Markets move together", ""},
              {"Ethereum's upgrade", "ETH"},
              {"Solana-based app", "SOL"},
              {"SOLANA surges", "SOL"},
              {"Dogecoins everywhere", ""},
              {"Ripple wins", "XRP"},
              {"\xC3\xA9"
               "bitcoin",
               "BTC"}};
  for (const T& t : tags) {
    const CoinTag c = coin_tag(t.in);
    // With no coin found, both the key and the kind are zero; a tagged headline has kind 6.
    EXPECT_EQ(c.symbol_key, *t.ticker ? core::ticker_key_u64(t.ticker) : 0) << t.in;
    EXPECT_EQ(c.symbol_kind, *t.ticker ? 6 : 0) << t.in;
    EXPECT_EQ(c.second_key, 0u);
  }
  EXPECT_FALSE(contains_word("bitcoins", "bitcoin"));
  // The first hit fails because a letter follows it, so the search has to go on to the second
  // word.
  EXPECT_TRUE(contains_word("bitcoins bitcoin", "bitcoin"));
  // Holds the awkward shapes: a repeated title, of which the first counts; a link inside another
  // element, which is not the item's own; and a guid closed in its own tag. An absent element and
  // an empty one both read as "".
  const std::string item =
      "<title>First &amp; best</title><title>Second</title><media><link>deep</link></media><guid/>";
  EXPECT_EQ(feed_element_text(item, "title"), "First & best");
  EXPECT_EQ(feed_element_text(item, "link"), "");
  EXPECT_EQ(feed_element_text(item, "guid"), "");
  EXPECT_EQ(feed_element_text(item, "none"), "");
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD; the rest of the text
  // is not refused for it.
  EXPECT_EQ(feed_element_text("<t>\xff</t>", "t"), "\xEF\xBF\xBD");
  // The no-break space entity is decoded as the character references are; written out
  // (&amp;nbsp;) or inside CDATA it stays text.
  struct E {
    const char* in;
    const char* out;
  } entities[] = {{"<t>Fed&nbsp;Chair</t>",
                   "Fed\xC2\xA0"
                   "Chair"},
                  {"<t>a&amp;nbsp;b</t>", "a&nbsp;b"},
                  {"<t><![CDATA[x&nbsp;]]>&nbsp;y</t>", "x&nbsp;\xC2\xA0y"},
                  {"<t>&nbsp</t>", "&nbsp"}};
  // Decoding goes over the text once, so the &nbsp; that comes out of &amp;nbsp; is not decoded
  // again. Without its semicolon the entity is left as it stands.
  for (const E& e : entities) EXPECT_EQ(feed_element_text(e.in, "t"), e.out) << e.in;
  // A headline with it reads with a plain blank.
  EXPECT_EQ(headline_clean(feed_element_text("<title>Rates&nbsp;rise&nbsp;,&nbsp;again</title>", "title")),
            "Rates rise, again");
}

// An element's text keeps its own blanks (callers trim where they need to). A user feed's
// guid is its id as written; a guid of blanks names nothing (the link does); its links are
// read trimmed so that they open.
TEST(FundNewsItems, ElementTextKeepsItsBlanks) {
  // The same element read two ways: text is the decoded content with its blanks, key is that
  // content trimmed at both ends. Trimming comes after decoding, so blanks written as &#32; or
  // &nbsp; go too.
  struct C {
    const char* in;
    const char* text;
    const char* key;
  } cases[] = {{"<t>  padded \n</t>", "  padded \n", "padded"},
               {"<t>&#32;x&#10;</t>", " x\n", "x"},
               {"<t><![CDATA[ y ]]></t>", " y ", "y"},
               {"<t>\t</t>", "\t", ""},
               {"<t>plain</t>", "plain", "plain"},
               {"<t>&nbsp;https://x/a\u2003</t>", "\u00A0https://x/a\u2003", "https://x/a"},
               {"<t>\u3000\u00A0</t>", "\u3000\u00A0", ""}};
  for (const C& c : cases) {
    EXPECT_EQ(feed_element_text(c.in, "t"), c.text) << c.in;
    EXPECT_EQ(feed_element_key(c.in, "t"), c.key) << c.in;
  }
  const std::string url = "https://x/feed";
  // The feed list is shared by the whole process. It is published before the source plans, and
  // emptied when the test is done so that later tests do not inherit it.
  ASSERT_TRUE(fund_news_feeds_try_publish({{"Desk", url}}));
  UserFeedsSource s;
  s.build_requests(kNow);
  // The guid argument is the whole element, not its text, so that "" gives an item with no guid
  // element at all.
  const auto item = [](std::string_view title, std::string_view link, std::string_view guid) {
    return "<item><title>" + std::string(title) + "</title><link>" + std::string(link) + "</link>" + std::string(guid) +
           "<pubDate>Sat, 17 Jan 2026 10:00:00 GMT</pubDate></item>";
  };
  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(url),
                      test::answer("<rss>" + item("\n  Rates rise  ", " https://x/a ", "<guid>\n g1 \n</guid>") +
                                   item("No guid", "\n https://x/b\n", "") +
                                   item("Blank guid", "https://x/c", "<guid> </guid>") +
                                   item("Blank guid too", "https://x/d", "<guid>\n</guid>") + "</rss>"),
                      kNow, b)
                  .has_value());
  // Emptied before the batch is examined, so a failed count below cannot leave the feed published.
  fund_news_feeds_try_publish({});
  ASSERT_EQ(b.events.size(), 4u);
  // The key is the feed's address, a bar and the guid with its blanks untouched. Trimming it here
  // would give the item a new id.
  EXPECT_EQ(b.events[0].id, core::fund_event_id(31, 10, url + "|\n g1 \n"));
  EXPECT_EQ(b.events[1].id, core::fund_event_id(31, 10, url + "|https://x/b"));
  // A guid of one blank counts as missing, so the trimmed link takes its place in the key.
  EXPECT_EQ(b.events[2].id, core::fund_event_id(31, 10, url + "|https://x/c"));
  EXPECT_EQ(b.events[3].id, core::fund_event_id(31, 10, url + "|https://x/d"));
  // The shown text is the cleaned headline, then a new line and the name the user gave the feed.
  EXPECT_EQ(title_of(b, 0), "Rates rise\nDesk");
  const auto link = [&](size_t i) {
    return std::string_view(b.text).substr(b.events[i].text_off + b.events[i].title_len, b.events[i].link_len);
  };
  EXPECT_EQ(link(0), "https://x/a");
  EXPECT_EQ(link(1), "https://x/b");
  // An Atom id is its text as written too.
  core::FundBatch atom;
  // Published again because the list was emptied above; the source itself is the one already used.
  ASSERT_TRUE(fund_news_feeds_try_publish({{"Desk", url}}));
  ASSERT_TRUE(s.parse(get(url),
                      test::answer("<feed><entry><title>T</title><link href=\"https://x/e\"/><id> urn:1\n</id>"
                                   "<updated>2026-01-17T09:00:00Z</updated></entry></feed>"),
                      kNow, atom)
                  .has_value());
  fund_news_feeds_try_publish({});
  ASSERT_EQ(atom.events.size(), 1u);
  EXPECT_EQ(atom.events[0].id, core::fund_event_id(31, 10, url + "| urn:1\n"));
}

// A run asks for at most three feeds, so four need two runs. Each feed is due again 300 s after
// its own ask, which the times below step through to the second.
TEST(FundUserFeeds, PlanningAndReset) {
  const std::vector<NewsFeed> four = {{"A", "https://a.example/rss"},
                                      {"B", "https://b.example/rss"},
                                      {"C", "https://c.example/rss"},
                                      {"D", "https://d.example/rss"}};
  ASSERT_TRUE(fund_news_feeds_try_publish(four));
  UserFeedsSource s;
  FundPlan p = s.build_requests(kNow);
  ASSERT_EQ(p.requests.size(), 3u);
  // One feed is still waiting, so the next run comes after only 2 s.
  EXPECT_EQ(p.next_due_ns, kNow + 2 * kSec);
  EXPECT_EQ(p.requests[0].use_cache, 1);
  EXPECT_EQ(p.requests[0].cache_key, core::hash64_seeded("https://a.example/rss", 0));
  p = s.build_requests(kNow + 2 * kSec);
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(p.requests[0].url, "https://d.example/rss");
  // With D asked nothing is waiting, and the next look is 20 s after this run at 2 s.
  EXPECT_EQ(p.next_due_ns, kNow + 22 * kSec);
  EXPECT_TRUE(s.build_requests(kNow + 299 * kSec).requests.empty());
  // A, B and C were asked at 0 s and are due now. D was asked at 2 s, so it has 2 s left.
  p = s.build_requests(kNow + 300 * kSec);
  ASSERT_EQ(p.requests.size(), 3u);

  // One run of A, B, C: A reads fine, B fails (the hub resets), C reads fine afterwards:
  // the reset makes every feed due again, those read fine too.
  const std::string feed = test::read_data("user_feeds/rss.xml");
  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(feed), kNow + 300 * kSec, b).has_value());
  s.reset();
  EXPECT_TRUE(s.last_fetch().empty());
  // C's answer arrives after the reset and must not mark C as fetched: it belongs to the run that
  // was given up, and C has to come back with the others.
  ASSERT_TRUE(s.parse(p.requests[2], test::answer(feed), kNow + 300 * kSec, b).has_value());
  p = s.build_requests(kNow + 310 * kSec);
  // D is due as well by now, but the limit of three holds it for the next run.
  ASSERT_EQ(p.requests.size(), 3u);
  EXPECT_EQ(p.requests[0].url, "https://a.example/rss");
  EXPECT_EQ(p.requests[1].url, "https://b.example/rss");
  EXPECT_EQ(p.requests[2].url, "https://c.example/rss");

  // A new list keeps the times of the addresses it keeps.
  ASSERT_TRUE(fund_news_feeds_try_publish({four[0], {"E", "https://e.example/rss"}}));
  // A was asked 10 s ago and its time survives the change of list, so only the newcomer E is due.
  p = s.build_requests(kNow + 320 * kSec);
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(p.requests[0].url, "https://e.example/rss");
  // An address that leaves the list loses its fetch time, so the record does not grow with feeds
  // the user has removed.
  EXPECT_FALSE(s.last_fetch().contains("https://c.example/rss"));
  fund_news_feeds_try_publish({});
}

TEST(FundUserFeeds, RssAndAtomItems) {
  const std::string url = "https://x/feed";
  ASSERT_TRUE(fund_news_feeds_try_publish({{"Desk", url}}));
  UserFeedsSource s;
  // The plan is not looked at; the call lets the source take up the published list before it
  // parses.
  s.build_requests(kNow);
  for (const char* f : {"rss", "atom"}) {
    SCOPED_TRACE(f);
    const std::string fixture = std::string("user_feeds/") + f + ".xml";
    core::FundBatch b;
    ASSERT_TRUE(s.parse(get(url), test::answer(test::read_data(fixture)), kNow, b).has_value());
    // The script gets the mode, the fixture, the present time, the feed's address and its name,
    // separated by blanks, so none of these may contain a blank.
    expect_news_reference("rss_user " + test::data_path(fixture) + " " + std::to_string(kNow) + " " + url + " Desk", b);
    // The golden file pins the whole dump, while the reference above compares chosen fields with
    // an independent reading.
    test::expect_golden(std::string("user_feeds/") + f + ".golden.jsonl", test::dump_batch(b));
    EXPECT_EQ(b.skipped, std::string(f) == "rss" ? 2u : 0u);  // no date; a blank title
  }
  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(url), test::answer(test::read_data("user_feeds/rss.xml")), kNow, b).has_value());
  EXPECT_EQ(b.events[0].subject_key, core::ticker_key_u64("BTC"));
  EXPECT_EQ(b.events[1].subject_key, core::ticker_key_u64("ETH"));
  fund_news_feeds_try_publish({});

  // Each of these refuses the whole answer. In the last one a complete item comes before the
  // broken end tag, and it still is not used.
  struct Err {
    std::string body;
    const char* error;
  } errs[] = {{"<rss><channel><title>x</title></channel></rss>", "no items in the feed"},
              {[] {
                 // Opens 65 elements and closes none. The item at the end does not help: depth is
                 // reported first, so a hostile depth cannot pass as a feed.
                 std::string s;
                 for (int i = 0; i < 65; ++i) s += "<a>";
                 return s + "<item/>";
               }(),
               "nesting too deep"},
              {"<rss><item><title>x</title></item></rss", "unterminated end tag"}};
  for (const Err& e : errs) {
    core::FundBatch x;
    const auto r = s.parse(get(url), test::answer(e.body), kNow, x);
    ASSERT_FALSE(r.has_value()) << e.body;
    EXPECT_EQ(r.error().detail, e.error);
  }
  // The item is 8 days and 1 hour old at kNow. Too old is not an error and not a skip: the answer
  // is accepted, no event comes out, and skipped stays for items that could not be read.
  core::FundBatch old;
  EXPECT_TRUE(
      s.parse(get(url),
              test::answer("<rss><item><title>t</title><pubDate>Fri, 09 Jan 2026 11:00:00 GMT</pubDate></item></rss>"),
              kNow, old)
          .has_value());
  EXPECT_TRUE(old.events.empty());
  EXPECT_EQ(old.skipped, 0u);
}

TEST(FundStatusPage, IncidentsAndStates) {
  // The first base stands for Coinbase and the second for Kraken; the requests come in that order,
  // and parse() tells the page by the request's URL.
  StatusPageSource s("http://127.0.0.1:9", "http://127.0.0.1:8");
  const FundPlan p = s.build_requests(kNow);
  ASSERT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(p.requests[0].url, "http://127.0.0.1:9/history.atom");
  EXPECT_EQ(p.next_due_ns, kNow + 300 * kSec);
  EXPECT_EQ(StatusPageSource().hosts(), (std::vector<std::string_view>{"status.coinbase.com", "status.kraken.com"}));
  core::FundBatch b;
  const std::string fixture = "statuspage/kraken.atom";
  ASSERT_TRUE(s.parse(p.requests[1], test::answer(test::read_data(fixture)), kNow, b).has_value());
  EXPECT_EQ(b.skipped, 1u);  // no time
  // The last two arguments, 10 and 21, are the venue keys checked below on the first two events.
  expect_news_reference("statuspage " + test::data_path(fixture) + " " + std::to_string(kNow) + " Kraken 10 21", b);
  test::expect_golden("statuspage/kraken.golden.jsonl", test::dump_batch(b));
  // Four incidents, each written once for each of Kraken's two venues, with the pair side by side.
  ASSERT_EQ(b.events.size(), 8u);
  EXPECT_EQ(b.events[0].subject_key, 10u);
  EXPECT_EQ(b.events[1].subject_key, 21u);
  EXPECT_EQ(b.events[0].subject_kind, 7);
  core::FundBatch one;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(test::read_data(fixture)), kNow, one).has_value());
  EXPECT_EQ(one.events.size(), 4u);  // Coinbase speaks for one venue

  // Code 3 is also what a text without a known state gets. Lower-case "resolved" gets it too, so
  // the match minds letter case. A strong element that is never closed is still read, and wide
  // blanks are trimmed before the comparison.
  struct S {
    const char* text;
    uint8_t code;
  } states[] = {{"<strong>Jan 17</strong><strong> Monitoring </strong>", 3},
                {"<strong>In progress", 6},
                {"nothing bold", 3},
                {"<strong>resolved</strong>", 3},
                {"<strong>\u00A0Resolved\u2003</strong>", 4}};
  for (const S& st : states) EXPECT_EQ(incident_status(st.text).code, st.code) << st.text;
  core::FundBatch x;
  // The path is a right one but the host is not, so the page is matched by its full address.
  EXPECT_EQ(s.parse(get("https://other/history.atom"), test::answer("<feed/>"), kNow, x).error().detail,
            "unknown feed");
  // A status feed without entries is an error, not an empty success.
  EXPECT_EQ(s.parse(p.requests[0], test::answer("<feed><title>t</title></feed>"), kNow, x).error().detail,
            "no incidents in the feed");
}

TEST(FundStatusPage, EntryIdAsWritten) {
  StatusPageSource s("http://127.0.0.1:9", "http://127.0.0.1:8");
  const FundPlan p = s.build_requests(kNow);
  // The markup inside the content is escaped, as a feed of type html carries it; it has to be
  // decoded before the state in the strong element can be found.
  auto entry = [](const std::string& id) {
    return "<entry><id>" + id +
           "</id><published>2026-01-17T09:00:00Z</published><title>Delays</title>"
           "<content type=\"html\">&lt;strong&gt;Monitoring&lt;/strong&gt;</content></entry>";
  };
  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[0],
                      test::answer("<feed>" + entry("inc-1") + entry(" inc-1\n") + entry("  ") + entry("") + "</feed>"),
                      kNow, b)
                  .has_value());
  // An entry with no id at all is unusable; one whose id is blanks is an incident.
  EXPECT_EQ(b.skipped, 1u);
  ASSERT_EQ(b.events.size(), 3u);
  EXPECT_NE(b.events[0].id, b.events[1].id) << "a padded id is the id as the feed wrote it";
  EXPECT_NE(b.events[1].id, b.events[2].id);
  core::FundBatch again;
  // The padded entry is parsed again with no neighbours and must get the id it had before, so an
  // id depends neither on its place in the feed nor on the entries around it.
  ASSERT_TRUE(s.parse(p.requests[0], test::answer("<feed>" + entry(" inc-1\n") + "</feed>"), kNow, again).has_value());
  ASSERT_EQ(again.events.size(), 1u);
  EXPECT_EQ(again.events[0].id, b.events[1].id);
}

TEST(FundStatusPage, WideSpacesAroundTitleAndTimes) {
  // No-break and em spaces around the times are white space: the entry is read; the title
  // shown is trimmed of them.
  StatusPageSource s("http://127.0.0.1:9", "http://127.0.0.1:8");
  const FundPlan p = s.build_requests(kNow);
  const std::string body =
      "<feed><entry><id>inc-7</id><published>\u00A02026-01-17T09:00:00Z\u2003</published>"
      "<updated>\u20032026-01-17T10:00:00Z\u00A0</updated><title>\u2003Delays\u00A0</title>"
      "<content type=\"html\">&lt;strong&gt;Monitoring&lt;/strong&gt;</content></entry></feed>";
  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(body), kNow, b).has_value());
  EXPECT_EQ(b.skipped, 0u);
  ASSERT_EQ(b.events.size(), 1u);
  // 10:00 is the updated time, not the 09:00 of publication: where both can be read, the later
  // update dates the incident in both fields.
  EXPECT_EQ(b.events[0].time_ns, kNow - 2 * 3600 * kSec);
  EXPECT_EQ(b.events[0].published_ns, kNow - 2 * 3600 * kSec);
  // The page's name goes before the title, and the state follows on a second line.
  EXPECT_EQ(title_of(b, 0), "Coinbase: Delays\nMonitoring");
}

TEST(FundUserFeeds, WideSpacesAroundTitlesGuidsAndTimes) {
  const std::string url = "https://x/feed";
  ASSERT_TRUE(fund_news_feeds_try_publish({{"Desk", url}}));
  UserFeedsSource s;
  s.build_requests(kNow);
  // A title of no-break and em spaces only is empty; a guid of them names nothing, so the
  // link names the item; a dc:date or Atom time padded with them still reads.
  const std::string rss =
      "<rss><channel>"
      "<item><title>\u00A0\u2003</title><pubDate>Sat, 17 Jan 2026 09:00:00 GMT</pubDate></item>"
      "<item><title>One</title><link>https://x/1</link><guid>\u00A0</guid>"
      "<dc:date>\u20032026-01-17T09:00:00Z\u00A0</dc:date></item>"
      "</channel></rss>";
  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(url), test::answer(rss), kNow, b).has_value());
  // The skipped item is the first, whose title is empty once trimmed; its date was good.
  EXPECT_EQ(b.skipped, 1u);
  ASSERT_EQ(b.events.size(), 1u);
  // 09:00 comes from dc:date, the only date this item has.
  EXPECT_EQ(b.events[0].published_ns, kNow - 3 * 3600 * kSec);
  EXPECT_EQ(b.events[0].id, core::fund_event_id(31, 10, url + "|https://x/1"));
  const std::string atom =
      "<feed><entry><title>Two</title><id>e-2</id><published>\u00A02026-01-17T10:00:00Z\u2003</published></entry>"
      "<entry><title>Three</title><id>e-3</id><published>soon</published>"
      "<updated>\u20032026-01-17T11:00:00Z\u00A0</updated></entry></feed>";
  core::FundBatch a;
  ASSERT_TRUE(s.parse(get(url), test::answer(atom), kNow, a).has_value());
  EXPECT_EQ(a.skipped, 0u);
  ASSERT_EQ(a.events.size(), 2u);
  EXPECT_EQ(a.events[0].published_ns, kNow - 2 * 3600 * kSec);
  // "soon" is no time, so the entry falls back to its updated time of 11:00 and is not skipped.
  EXPECT_EQ(a.events[1].published_ns, kNow - 3600 * kSec);
  fund_news_feeds_try_publish({});
}

// A raw NUL byte in a feed's title or summary (XML allows none, yet feeds send them)
// reads as a blank, so the words after it are shown: the user's feeds fold it with the
// white space around it, a status page keeps its title's spacing as written, and an item
// stored with one reads back with the blank.
TEST(FundNewsItems, ANulByteInATitleReadsAsABlank) {
  using namespace std::string_literals;
  const std::string url = "https://x/feed";
  ASSERT_TRUE(fund_news_feeds_try_publish({{"Desk", url}}));
  UserFeedsSource u;
  u.build_requests(kNow);
  // The s suffix matters: it keeps the literal's full length, whereas a string built from a plain
  // char pointer would end at the first NUL and the test would lose the rest of the feed.
  const std::string rss =
      "<rss><channel><item><title>Bitcoin\0 rallies\0</title><link>https://x/1</link>"
      "<pubDate>Sat, 17 Jan 2026 09:00:00 GMT</pubDate></item></channel></rss>"s;
  core::FundBatch a;
  ASSERT_TRUE(u.parse(get(url), test::answer(rss), kNow, a).has_value());
  ASSERT_EQ(a.events.size(), 1u);
  EXPECT_EQ(title_of(a, 0), "Bitcoin rallies\nDesk");
  // The coin is still found although a NUL byte, not a blank, follows its name in the feed.
  EXPECT_EQ(a.events[0].subject_key, core::ticker_key_u64("BTC"));
  fund_news_feeds_try_publish({});

  StatusPageSource s("http://127.0.0.1:9", "http://127.0.0.1:8");
  const FundPlan p = s.build_requests(kNow);
  const std::string atom =
      "<feed><entry><id>inc-8</id><published>2026-01-17T09:00:00Z</published>"
      "<title>Delays\0on withdrawals</title><content type=\"html\">&lt;strong&gt;Monitoring&lt;/strong&gt;</content>"
      "</entry></feed>"s;
  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(atom), kNow, b).has_value());
  ASSERT_EQ(b.events.size(), 1u);
  EXPECT_EQ(title_of(b, 0), "Coinbase: Delays on withdrawals\nMonitoring");

  // As the store hands a stored item to the window.
  core::FundQueryResult r;
  // The event from the batch lends only its fields. Title, link and body are given here, so the
  // texts read back below are these and not the incident's.
  core::fund_result_push(r, b.events[0], "Rates\0held"s, "https://x/2", "Body\0text"s);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(core::fund_event_title(r.events[0], r.text), "Rates held");
  // Bodies are kept in a string of their own, with their own offset and length, apart from titles
  // and links.
  EXPECT_EQ(std::string_view(r.bodies).substr(r.events[0].body_off, r.events[0].body_len), "Body text");
}

TEST(FundGdelt, QueriesGateAndArticles) {
  // The lengths pin the two query texts; an edit to either has to be matched here.
  EXPECT_EQ(gdelt_query(0).size(), 95u);
  EXPECT_EQ(gdelt_query(1).size(), 117u);
  // Brackets, blanks and quotes are percent-encoded, while the colon of sourcelang:english stays
  // as it is.
  EXPECT_TRUE(gdelt_encode(gdelt_query(0)).starts_with("%28bitcoin%20OR%20ethereum"));
  EXPECT_TRUE(gdelt_encode(gdelt_query(0)).ends_with("%22%29%20sourcelang:english"));
  GdeltSource s("http://127.0.0.1:9");
  {
    // The positioning panel does not need news, so the source stays idle and looks again in 5 s.
    // The inner block ends this mask before the chart's is set.
    Panels none(kWantPositioning);
    const FundPlan p = s.build_requests(kNow);
    EXPECT_TRUE(p.requests.empty());
    EXPECT_EQ(p.next_due_ns, kNow + 5 * kSec);
  }
  Panels chart(kWantCharts);
  // Seconds from each ask to the next: two short gaps, then the long ones.
  const int64_t gaps[] = {70, 70, 480, 480};
  std::vector<std::string> urls;
  for (int i = 0; i < 4; ++i) {
    // The time never moves in this loop. The query and the gap change from call to call, so each
    // call counts as one ask.
    const FundPlan p = s.build_requests(kNow);
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.next_due_ns, kNow + gaps[i] * kSec);
    urls.push_back(p.requests[0].url);
  }
  EXPECT_EQ(urls[0], "http://127.0.0.1:9/api/v2/doc/doc?query=" + gdelt_encode(gdelt_query(0)) +
                         "&mode=ArtList&format=json&timespan=1d&maxrecords=75&sort=DateDesc");
  EXPECT_EQ(urls[1], urls[3]);
  EXPECT_NE(urls[0], urls[1]);
  // The last ask was the macro query. After a reset it is repeated at once; without that the turn
  // would pass to the other query and the failed one would wait a full round.
  s.reset();  // the failed macro ask comes again
  EXPECT_EQ(s.build_requests(kNow).requests[0].url, urls[1]);

  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(urls[0]), test::answer(test::read_data("gdelt/articles.json")), kNow, b).has_value());
  EXPECT_EQ(b.skipped, 5u);
  test::expect_golden("gdelt/articles.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 4u);
  EXPECT_EQ(b.events[0].importance, 2);  // reuters.com
  EXPECT_EQ(b.events[1].importance, 2);  // a subdomain of ft.com
  // The name only ends in the same letters. A known domain counts when it is the whole host or
  // follows a dot, as in markets.ft.com.
  EXPECT_EQ(b.events[2].importance, 1);  // notreuters.com
  // The article's address is the key, so a later answer that lists it again gives the same id.
  EXPECT_EQ(b.events[0].id, core::fund_event_id(30, 10, "https://www.reuters.com/markets/bitcoin-etf-flows"));
  EXPECT_EQ(b.events[0].subject_key, core::ticker_key_u64("BTC"));
  EXPECT_EQ(b.events[3].subject_kind, 0);
  // The second line of the text is the article's domain, where a user feed puts its name.
  EXPECT_EQ(std::string_view(b.text).substr(b.events[1].text_off, b.events[1].title_len),
            "Fed path: what inflation says\nmarkets.ft.com");
  // The service can refuse in plain text, which is why an answer that is not JSON gets an error
  // that hints at the rate limit. JSON with articles missing or of the wrong type is told apart
  // from it.
  struct Err {
    std::string body;
    const char* error;
  } errs[] = {{test::read_data("gdelt/refusal.txt"), "not json (rate limit?)"},
              {"{\"status\":\"ok\"}", "no articles"},
              {"{\"articles\":{}}", "no articles"},
              {"\xff", "not utf-8"}};
  for (const Err& e : errs) {
    core::FundBatch x;
    EXPECT_EQ(s.parse(get(urls[0]), test::answer(e.body), kNow, x).error().detail, e.error);
  }
  core::FundBatch empty;
  // An empty list is a good answer with no news, unlike a missing one.
  EXPECT_TRUE(s.parse(get(urls[0]), test::answer(" {\"articles\":[]} \n"), kNow, empty).has_value());
  // White space of any kind around the answer is trimmed before it is read.
  core::FundBatch spaced;
  EXPECT_TRUE(s.parse(get(urls[0]), test::answer("\u00a0{\"articles\":[]}\u3000"), kNow, spaced).has_value());
  // A headline of blanks only, whichever blanks, is no headline: the article is skipped.
  for (const char* title : {" \\t ", "\u3000\u00a0", "\u2003"}) {
    core::FundBatch blank;
    // The first title reaches the parser as the JSON escape \t, since a bare tab is not allowed in
    // a JSON string; the wide blanks may stand there as they are.
    const std::string body = std::string(R"({"articles":[{"url":"https://www.reuters.com/a","title":")") + title +
                             R"(","seendate":"20250117T153000Z","domain":"reuters.com"}]})";
    ASSERT_TRUE(s.parse(get(urls[0]), test::answer(body), kNow, blank).has_value()) << title;
    EXPECT_EQ(blank.events.size(), 0u) << title;
    EXPECT_EQ(blank.skipped, 1u) << title;
  }
}

}  // namespace
}  // namespace qx::fund
