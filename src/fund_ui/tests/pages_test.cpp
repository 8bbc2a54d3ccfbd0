// Page builders over answers shaped as the sources write them: the derivatives venues'
// funding, open interest and forced closes, and news headlines.
#include <gtest/gtest.h>

#include <cstring>

#include "fund_ui/kinds.hpp"

namespace qx::fund_ui {
namespace {

// Builds each kind's page and compares its text, tones and actions, without painting anything. The
// path is the same throughout: helpers make events, Answer or fund_result_push() puts them into a
// query result, a fresh panel gets that result with a context and a time, and build_page() turns
// it into cards, rows and lines. Sources that are off or failing are given as bits in the same
// result, which is how the notices and empty texts are reached. Most ages count from kNow; the
// earnings tests set their own time, as weekdays and clock changes matter there.
constexpr int64_t kS = 1'000'000'000;
// A whole number of days since the epoch, 20'458 x 86'400 s, so it is midnight in UTC and times
// set some hours away from it are easy to place by hand.
const int64_t kNow = 1'767'571'200 * kS;

// The base for the other contexts: aapl() and zoned() copy it and change only the symbol and
// class, or the time zone.
core::Instrument btc() {
  core::Instrument i;
  i.id = 1;
  i.symbol = *core::symbol_from_text("BTC-USD");
  return i;
}

// The value is v0 x 10^exp10. The id mixes time, source and kind alone, so events alike in these
// share one: the two open interest points at kNow - 60 s from source 60 differ only in value and
// title, and the page still counts them as two contracts.
core::FundEvent ev(uint8_t kind, uint8_t source, int64_t t, int64_t v0, int8_t exp10 = 0) {
  core::FundEvent e;
  e.time_ns = t;
  e.id = static_cast<uint64_t>(t) ^ (uint64_t{source} << 56) ^ kind;
  e.kind = kind;
  e.source = source;
  e.actual = v0;
  // Absent figures hold kFundNone, not 0, because 0 is a real value here: a net position of 0 is
  // shown, and an open interest of 0 makes the change unknown.
  e.expected = e.before = e.revised_before = core::kFundNone;
  e.exp10 = exp10;
  e.subject_kind = 6;
  e.subject_key = core::ticker_key_u64("BTC");
  return e;
}
core::FundEvent funding(uint8_t source, int64_t t, int64_t v0, int8_t exp10, uint8_t hours) {
  core::FundEvent e = ev(kKindFunding, source, t, v0, exp10);
  // The funding period in hours sits in the top byte of series. It is widened to 32 bits before
  // the shift so that the result has the unsigned type of the field.
  e.series = uint32_t{hours} << 24;
  return e;
}

struct Answer {
  core::FundQueryResult r;
  // Returns the same object so that calls can be chained. The two empty strings leave the event
  // without a body; tests that need one attach it afterwards or push the event themselves.
  Answer& add(const core::FundEvent& e, std::string_view title) {
    core::fund_result_push(r, e, title, "", "");
    return *this;
  }
};

// Keeps the text and drops the tone, so a whole row is compared in one check that prints every
// cell when it fails. Tones are checked cell by cell where they matter.
std::vector<std::string> cells(const FundRow& row) {
  std::vector<std::string> out;
  for (const FundCell& c : row.cells) out.push_back(c.text);
  return out;
}
std::vector<std::string> lines(const std::vector<FundLine>& v) {
  std::vector<std::string> out;
  for (const FundLine& l : v) out.push_back(l.text);
  return out;
}

// Makes a new panel on each call, so no state passes from one case to the next. The answer and the
// time are set directly and no query is sent.
FundPage derivs(const core::FundQueryResult& r, std::vector<uint8_t> restricted = {},
                std::vector<uint8_t> left_out = {}) {
  CryptoDerivsPanel p;
  p.restricted = std::move(restricted);
  p.left_out = std::move(left_out);
  p.answer = r;
  p.context = btc();
  p.now = kNow;
  return p.build_page();
}

TEST(DerivsPage, FundingRates) {
  struct C {
    uint8_t hours;
    const char* per8;
    const char* year;
    FundTone tone;
  };
  // The rate is 1 x 10^-4 per period. Over 8 h that is 0.0100%, and over a year 0.0001 / 8 x 8760
  // = 10.95%, shown as 11.0%. Paid every hour it is 0.0800% per 8 h and 87.6% a year, and the
  // higher rate takes the accent tone. A period of 0 hours is treated as one hour.
  for (const C& c : {C{8, "+0.0100%", "+11.0%", FundTone::Text}, C{1, "+0.0800%", "+87.6%", FundTone::Accent},
                     C{0, "+0.0800%", "+87.6%", FundTone::Accent}}) {
    Answer a;
    a.add(funding(60, kNow - 600 * kS, 1, -4, c.hours), "PF_XBTUSD funding");
    const FundPage pg = derivs(a.r);
    ASSERT_EQ(pg.rows.size(), 1u);
    EXPECT_EQ(pg.rows[0].cells[0].text, "BTC");
    EXPECT_EQ(pg.rows[0].cells[1].text, "Kraken Futures");
    EXPECT_EQ(pg.rows[0].cells[2].text, c.per8);
    EXPECT_EQ(pg.rows[0].cells[2].tone, c.tone);
    EXPECT_EQ(pg.rows[0].cells[3].text, c.year);
    EXPECT_EQ(pg.subtitle, "1 contracts");  // the word stays plural for one
    EXPECT_TRUE(pg.rows[0].item);
  }
}

TEST(DerivsPage, VenuesOpenInterestAndAllVenues) {
  Answer a;
  // The newest open interest is 60 s old, so an hour before it is exactly the point at 61 minutes:
  // 2M to 3M is +50%. The point at 90 minutes is farther off and is not the one used; it would
  // give +200%.
  a.add(funding(60, kNow - 600 * kS, 1, -4, 8), "PF_XBTUSD funding")
      .add(ev(kKindOpenInterest, 60, kNow - 90 * 60 * kS, 1'000'000), "PF_XBTUSD oi")
      .add(ev(kKindOpenInterest, 60, kNow - 61 * 60 * kS, 2'000'000), "PF_XBTUSD oi")
      .add(ev(kKindOpenInterest, 60, kNow - 60 * kS, 3'000'000), "PF_XBTUSD oi")
      .add(funding(63, kNow - 600 * kS, -2, -4, 1), "BTC-USD funding")
      .add(ev(kKindOpenInterest, 63, kNow - 60 * kS, 1'000'000), "BTC-USD oi")
      .add(ev(kKindOpenInterest, 63, kNow - 25 * 3600 * kS, 0), "BTC-USD oi")
      .add(ev(kKindBasis, 63, kNow - 60 * kS, 5, -4), "BTC-USD basis");
  // A future funding without a predicted value: a countdown, "-" predicted.
  a.add(funding(63, kNow + 3600 * kS, 0, -4, 1), "BTC-USD funding");
  // The result holds its own copy of the event, so the value is taken away there, from the one
  // just pushed.
  a.r.events.back().actual = core::kFundNone;
  // A market with only open interest counts in the subtitle but shows no row.
  a.add(ev(kKindOpenInterest, 60, kNow - 60 * kS, 5), "PF_ETHUSD oi");
  const FundPage pg = derivs(a.r);
  // The three are PF_XBTUSD, the dYdX BTC-USD and PF_ETHUSD. The third row of the table is not the
  // third contract but the "All venues" line.
  EXPECT_EQ(pg.subtitle, "3 contracts");
  ASSERT_EQ(pg.rows.size(), 3u);
  // Kraken: 1 h against the point 61 minutes back (+50%), 24 h with no point near enough.
  EXPECT_EQ(cells(pg.rows[0]), (std::vector<std::string>{"BTC", "Kraken Futures", "+0.0100%", "+11.0%", "-", "$3.0M",
                                                         "+50.00%", "-", "-", "-", "-"}));
  // dYdX: the 24 h reference is 0, which shows "-" rather than dividing by it.
  EXPECT_EQ(cells(pg.rows[1]), (std::vector<std::string>{"BTC", "dYdX", "-0.1600%", "-175.2%", "-", "$1.0M", "-", "-",
                                                         "+0.050%", "-", "in 1 h 0 m"}));
  // OI-weighted: (1.25e-5 x 3M + -2e-4 x 1M) / 4M per hour.
  const double mean = (0.0000125 * 3e6 + -0.0002 * 1e6) / 4e6;
  char per8[32];
  std::snprintf(per8, sizeof per8, "%.4f%%", mean * 8 * 100);
  EXPECT_EQ(cells(pg.rows[2]), (std::vector<std::string>{"BTC", "All venues", per8, "-35.6%", "", "$4.0M", "", "", "",
                                                         "", "OI-weighted"}));
  // The page is live here without a single forced close in the answer, so a close in the last
  // minute is not the only thing that makes it so.
  EXPECT_TRUE(pg.live);
}

TEST(DerivsPage, ForcedClosesAndVenueNotices) {
  Answer a;
  core::FundEvent liq = ev(kKindLiquidation, 60, kNow - 120 * kS, 1'800'000);
  // A forced close keeps its price in expected and its side in series: 83'000 is shown as "at
  // 83,000" and 1 as "long sold".
  liq.expected = 83'000;
  liq.series = 1;
  a.add(liq, "PF_XBTUSD");
  FundPage pg = derivs(a.r);
  EXPECT_EQ(lines(pg.footer), (std::vector<std::string>{"Forced closes, last minute: $0 in 0 trades",
                                                        "2 m ago   Kraken Futures   long sold   $1.8M   at 83,000",
                                                        "Sources: Kraken Futures, Hyperliquid, dYdX"}));
  EXPECT_FALSE(pg.live);
  // Moves the same close from 120 s to 30 s ago, inside the last minute. It then counts in the sum
  // with "trade" in the singular, and the line turns to the alert tone and the page live.
  a.r.events[0].time_ns = kNow - 30 * kS;
  pg = derivs(a.r);
  EXPECT_EQ(pg.footer[0].text, "Forced closes, last minute: $1.8M in 1 trade");
  EXPECT_EQ(pg.footer[0].tone, FundTone::Alert);
  EXPECT_TRUE(pg.live);
  // Seven closes: the six newest are listed.
  Answer many;
  for (int i = 0; i < 7; ++i) many.add(ev(kKindLiquidation, 63, kNow - (i + 1) * 3600 * kS, 10), "BTC-USD");
  // One line for the last minute, six closes and the sources line. The oldest of the seven, 7 h
  // back, drops out of the list.
  EXPECT_EQ(derivs(many.r).footer.size(), 1u + 6 + 1);
  // None at all.
  pg = derivs(core::FundQueryResult{});
  EXPECT_EQ(pg.subtitle, "0 contracts");
  EXPECT_EQ(lines(pg.footer), (std::vector<std::string>{"Forced closes, last minute: $0 in 0 trades",
                                                        "No forced closes seen in the last day.",
                                                        "Sources: Kraken Futures, Hyperliquid, dYdX"}));
  const std::string kExplain =
      "Funding is paid between longs and sellers every period; a positive rate means buyers pay sellers.";
  EXPECT_EQ(lines(pg.notices), (std::vector<std::string>{kExplain}));
  // Restricted Hyperliquid.
  pg = derivs(core::FundQueryResult{}, {62});
  EXPECT_EQ(lines(pg.notices), (std::vector<std::string>{kExplain, "Hyperliquid is not offered where you live."}));
  EXPECT_EQ(pg.footer.back().text, "Sources: Kraken Futures, dYdX");
  // The sources this program does not run (Hyperliquid and dYdX here) go unnamed: no notice
  // says they are not offered where the user lives, and the sources line leaves them out. A
  // user in the United States is still told about Hyperliquid.
  pg = derivs(core::FundQueryResult{}, {}, {62, 63});
  EXPECT_EQ(lines(pg.notices), (std::vector<std::string>{kExplain}));
  EXPECT_EQ(pg.footer.back().text, "Sources: Kraken Futures");
  pg = derivs(core::FundQueryResult{}, {62}, {62, 63});
  EXPECT_EQ(lines(pg.notices), (std::vector<std::string>{kExplain, "Hyperliquid is not offered where you live."}));
  EXPECT_EQ(pg.footer.back().text, "Sources: Kraken Futures");
  {
    core::FundQueryResult kraken_off;
    // Kraken Futures is source 60, so bit 60 of the first word. With the two other venues left out
    // no source remains on, so the explanation of funding gives way to the notice that turns
    // Kraken on.
    kraken_off.off_sources[0] |= uint64_t{1} << 60;
    pg = derivs(kraken_off, {}, {62, 63});
    EXPECT_EQ(lines(pg.notices),
              (std::vector<std::string>{"Turn on Kraken Futures. Kraken's public market data, for your own use."}));
    EXPECT_EQ(pg.footer.back().text, "Sources: ");
  }
  // All off: turn-on notices with their actions, no explanation.
  core::FundQueryResult off;
  // Word id / 64, bit id % 64. All three ids are below 64 and land in the first word.
  for (uint8_t id : {60, 62, 63}) off.off_sources[id / 64] |= uint64_t{1} << (id % 64);
  pg = derivs(off);
  ASSERT_EQ(pg.notices.size(), 3u);
  EXPECT_EQ(pg.notices[0].text, "Turn on Kraken Futures. Kraken's public market data, for your own use.");
  EXPECT_EQ(pg.notices[0].action, "fund.source_on 60");
  // Turn-on notices follow the order of the source ids, and the action ends in the id, so the
  // third one belongs to source 63.
  EXPECT_EQ(pg.notices[2].action, "fund.source_on 63");
  EXPECT_EQ(pg.footer.back().text, "Sources: ");
  // Unreachable.
  core::FundQueryResult failing;
  failing.failing_sources[0] |= uint64_t{1} << 60;
  pg = derivs(failing);
  // A source that fails is still on: its line comes second in the notices and offers no switch in
  // its text.
  EXPECT_EQ(pg.notices[1].text, "Kraken Futures: could not be reached just now.");
  EXPECT_EQ(pg.notices[1].tone, FundTone::Alert);
}

// One decimal and a unit from a thousand up: 12'500 gives $12.5K. An amount that rounds to nothing
// is a bare $0 without a decimal, and the minus sign comes after the dollar sign.
TEST(DerivsPage, CompactDollars) {
  EXPECT_EQ(compact_dollars(0.4), "$0");
  EXPECT_EQ(compact_dollars(7), "$7.0");
  EXPECT_EQ(compact_dollars(12'500), "$12.5K");
  EXPECT_EQ(compact_dollars(1'800'000), "$1.8M");
  EXPECT_EQ(compact_dollars(-1'200'000), "$-1.2M");
  EXPECT_EQ(compact_dollars(2.5e9), "$2.5B");
}

TEST(NewsPage, RowsNoticesAndFooter) {
  NewsPanel p;
  p.context = btc();
  p.now = kNow;
  // A headline has no figure, so its value is kFundNone. The title carries the headline on its
  // first line and the outlet on the second, which end up in separate cells.
  core::FundEvent e = ev(kKindNews, 30, kNow - 120 * kS, core::kFundNone);
  e.importance = 2;
  Answer a;
  a.add(e, "Bitcoin ETF flows turn positive\nReuters");
  core::FundEvent f = ev(kKindNews, 31, kNow - 7200 * kS, core::kFundNone);
  // The key is still BTC's, but with subject kind 1 the last cell stays empty: the kind decides
  // whether the key is shown as a ticker. With no outlet line in the title, the source's own name
  // fills that cell.
  f.subject_kind = 1;
  a.add(f, "Rates hold");
  p.answer = a.r;
  FundPage pg = p.build_page();
  EXPECT_EQ(pg.title, "News");
  EXPECT_EQ(pg.subtitle, "2 headlines");
  ASSERT_EQ(pg.rows.size(), 2u);
  EXPECT_EQ(cells(pg.rows[0]),
            (std::vector<std::string>{"2 m ago", "*", "Bitcoin ETF flows turn positive", "Reuters", "BTC"}));
  EXPECT_EQ(cells(pg.rows[1]), (std::vector<std::string>{"2 h ago", "", "Rates hold", "Your feeds", ""}));
  EXPECT_TRUE(pg.live);
  // Preset 0 is on, so its entry reads "on:" and its line offers to remove it, while the two
  // others offer to add theirs. Each action carries the preset's index, which "news.feed" toggles.
  p.presets = {0};
  pg = p.build_page();
  EXPECT_EQ(lines(pg.notices),
            (std::vector<std::string>{"Headlines for BTC-USD and the market", "Show all headlines",
                                      "Add feed:  [on: CoinDesk]  [Cointelegraph]  [The Block]",
                                      "Remove CoinDesk. CoinDesk: personal, informational and non-commercial use only.",
                                      "Add Cointelegraph. Cointelegraph: headlines and links for your own reading.",
                                      "Add The Block. The Block: headlines and links for your own reading."}));
  EXPECT_EQ(pg.notices[1].action, "news.scope_toggle");
  EXPECT_EQ(pg.notices[3].action, "news.feed 0");
  p.all = true;
  p.presets.clear();
  p.custom_feeds = {"https://a.example/rss"};
  // The empty text is set for a page without rows, so the earlier headlines have to go before the
  // off and waiting states are checked.
  p.answer = {};
  p.answer.off_sources[0] = uint64_t{1} << 30;
  pg = p.build_page();
  EXPECT_EQ(pg.notices[0].text, "All headlines");
  EXPECT_EQ(pg.notices[1].text, "Show my symbol's news");
  EXPECT_EQ(pg.empty_text, "News is off. Turn on a source in Settings > Sources or add a feed below.");
  ASSERT_EQ(pg.footer.size(), 2u);
  EXPECT_EQ(pg.footer[1].text, "1 own feed from this panel's settings");
  p.custom_feeds.push_back("https://b.example/rss");
  // The plural is written "feed(s)" from two up, while one feed reads "1 own feed".
  EXPECT_EQ(p.build_page().footer[1].text, "2 own feed(s) from this panel's settings");
  p.custom_feeds.pop_back();
  p.answer.off_sources[0] = 0;
  EXPECT_EQ(p.build_page().empty_text, "No headlines yet.");
  EXPECT_EQ(p.own_feed_addresses(), p.custom_feeds);
}

// A key packs eight bytes with the first letter in the highest byte and spaces as filling: 0x5350
// at the top reads "SP". Reading it back decodes the bytes as UTF-8, then trims white space of any
// script from both ends.
TEST(FundKeyText, TickerBytes) {
  EXPECT_EQ(fund_key_ticker_text(core::ticker_key_u64("BTC")), "BTC");
  // FF can never occur in UTF-8, so it reads as U+FFFD, whose own UTF-8 bytes are EF BF BD.
  EXPECT_EQ(fund_key_ticker_text(0xFF20202020202020ULL), "\xEF\xBF\xBD");
  // A NUL byte is no white space: a key of zeros reads as eight of them.
  EXPECT_EQ(fund_key_ticker_text(0), std::string(8, '\0'));
  // A ticker sent with a no-break space after it reads without it.
  EXPECT_EQ(fund_key_ticker_text(0x5350C2A020202020ULL), "SP");
  // White space goes from the front as well: a plain space and the three bytes of U+3000 come
  // before the A.
  EXPECT_EQ(fund_key_ticker_text(0x20E3808041202020ULL), "A");
  // Surrogate and overlong sequences are no UTF-8: each byte becomes U+FFFD.
  EXPECT_EQ(fund_key_ticker_text(0xEDA0802020202020ULL), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // E0 80 80 would be a three-byte form of NUL. As each byte is replaced on its own, the A is
  // followed by three U+FFFD, not one.
  EXPECT_EQ(fund_key_ticker_text(0x41E0808020202020ULL), "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qx::fund_ui

namespace qx::fund_ui {
namespace {

// A weekly report as the CFTC source writes it: market root and code as keys, the family
// in `series`, net and week-earlier net, the report row as the body.
core::FundEvent cot(const char* root, const char* code, uint32_t family, int64_t week, int64_t net,
                    int64_t before = core::kFundNone) {
  core::FundEvent e;
  // week counts back from kNow in steps of seven days, so week 0 is the newest report. Publication
  // is set three days after the report's own date.
  e.time_ns = kNow - week * 7 * 86'400 * kS;
  e.published_ns = e.time_ns + 3 * 86'400 * kS;
  // Family and code are part of the id, so the reports of one week for one market, or for several,
  // get different ids.
  e.id = static_cast<uint64_t>(e.time_ns) ^ family ^ core::ticker_key_u64(code);
  e.kind = kKindCot;
  e.source = 40;
  e.actual = net;
  e.before = before;
  e.expected = e.revised_before = core::kFundNone;
  e.subject_kind = 5;
  e.subject_key = core::ticker_key_u64(root);
  // The market needs both keys: the root in the first and the market code in the second.
  e.subject_key2 = core::ticker_key_u64(code);
  e.series = family;
  return e;
}

FundPage positioning(const core::FundQueryResult& r, CotReport report = CotReport::Auto) {
  PositioningPanel p;
  p.report = report;
  p.answer = r;
  p.context = btc();
  p.now = kNow;
  return p.build_page();
}

TEST(PositioningPage, ReportsNetsAndRange) {
  Answer a;
  // Gold has all three families and corn only 1 and 3, which lets one answer show what Auto
  // prefers: family 2 where there is one, then 3, then 1.
  a.add(cot("GOLD", "088691", 1, 0, 100), "Gold: Non-commercial net 100 long")
      .add(cot("GOLD", "088691", 2, 0, 12345, 12000), "Gold: Managed money net 12,345 long")
      .add(cot("GOLD", "088691", 3, 0, -500), "Gold: Leveraged funds net 500 short")
      .add(cot("CORN", "002602", 1, 0, 0), "Corn: Non-commercial net 0")
      .add(cot("CORN", "002602", 3, 0, -7, -2), "Corn: Leveraged funds net 7 short");
  a.r.bodies = "{\"oi\": -12,\"code\":\"088691\"}";
  // Answer::add() leaves the body empty, so the text is attached by hand: an offset and a length
  // into the shared bodies. Event 1 is gold's managed money report, the one Auto picks, so its row
  // shows -12 in the last cell.
  a.r.events[1].body_off = 0;
  a.r.events[1].body_len = static_cast<uint32_t>(a.r.bodies.size());
  FundPage pg = positioning(a.r);
  EXPECT_EQ(pg.title, "Who is long");
  ASSERT_EQ(pg.rows.size(), 2u);
  // Auto: disaggregated wins for gold, tff over legacy for corn; rows by market name.
  EXPECT_EQ(cells(pg.rows[0]), (std::vector<std::string>{"Corn", "Leveraged funds", "-7", "-5", "-", "-"}));
  // The change is the net less the week before: 12345 - 12000 = +345. Corn above goes from -2 to
  // -7, a change of -5. The range stays "-" because a single report gives no year to compare with.
  EXPECT_EQ(cells(pg.rows[1]), (std::vector<std::string>{"Gold", "Managed money", "+12,345", "+345", "-", "-12"}));
  EXPECT_EQ(pg.rows[1].cells[2].tone, FundTone::Positive);
  EXPECT_EQ(pg.rows[0].cells[2].tone, FundTone::Negative);
  // The tff report hides a market without one; legacy shows a net of 0 in the text tone.
  pg = positioning(a.r, CotReport::Legacy);
  ASSERT_EQ(pg.rows.size(), 2u);
  EXPECT_EQ(pg.rows[0].cells[2].text, "0");
  EXPECT_EQ(pg.rows[0].cells[2].tone, FundTone::Text);
  Answer t;
  t.add(cot("GOLD", "088691", 2, 0, 1), "Gold: Managed money net 1 long");
  // Gold has only family 2 here. A chosen report does not fall back to another family as Auto
  // does, so the market is left out and the table is empty.
  EXPECT_TRUE(positioning(t.r, CotReport::Tff).rows.empty());
  // A year of weekly points: 11 inside the window give "-", 12 a position.
  for (int n : {11, 12}) {
    Answer y;
    for (int w = n - 1; w >= 0; --w)
      y.add(cot("GOLD", "088691", 2, w, w == 0 ? 300 : 100 + w), "Gold: Managed money net");
    // A point exactly 366 days before the latest is left out.
    y.r.events.insert(y.r.events.begin(), cot("GOLD", "088691", 2, 0, -100000));
    // Set after the insert because cot() counts in whole weeks and 366 days is not a multiple of
    // seven. If this point were counted, the case of 11 reports would have 12 and show a position
    // instead of "-".
    y.r.events.front().time_ns = kNow - 366LL * 86'400 * kS;
    EXPECT_EQ(positioning(y.r).rows[0].cells[4].text, n == 12 ? "100%" : "-") << n;
  }
  EXPECT_EQ(positioning(a.r).notices[1].action, "positioning.report_next");
  // The report notice names the traders each report groups.
  const std::pair<CotReport, const char*> notices[] = {
      {CotReport::Auto, "Report: each market's own report (click to change)"},
      {CotReport::Disaggregated, "Report: producers, swap dealers, managed money (click to change)"},
      {CotReport::Tff, "Report: dealers, asset managers, leveraged funds (click to change)"},
      {CotReport::Legacy, "Report: commercials and large speculators (click to change)"}};
  for (const auto& [report, text] : notices) EXPECT_EQ(positioning(a.r, report).notices[1].text, text);
  // The subtitle gives the date of the newest report, week 0, and not its publication three days
  // later.
  EXPECT_EQ(positioning(a.r).subtitle, "as of " + sdk::date_text_tz(kNow, sdk::CardZone{}));
}

TEST(PositioningPage, EmptyTextsAndOpenInterest) {
  // The CFTC is source 40, bit 40 of the first word; the same bit in failing_sources gives the
  // other message.
  core::FundQueryResult off;
  off.off_sources[0] = uint64_t{1} << 40;
  EXPECT_EQ(positioning(off).empty_text, "The CFTC source is off. Turn it on in Settings > Sources.");
  core::FundQueryResult failing;
  failing.failing_sources[0] = uint64_t{1} << 40;
  EXPECT_EQ(positioning(failing).empty_text, "Could not reach the CFTC just now.");
  const FundPage none = positioning({});
  EXPECT_EQ(none.empty_text, "No positioning data yet. The CFTC publishes weekly, on Fridays.");
  EXPECT_EQ(none.subtitle, "waiting");
  EXPECT_EQ(none.footer.size(), 2u);
  struct C {
    const char* body;
    std::optional<int64_t> oi;
  };
  // Spaces and a leading plus are accepted. A quoted number, a minus without digits, a number
  // beyond 64 bits and a missing member all give no value, rather than 0 or a clipped number.
  for (const C& c :
       {C{"{\"oi\":-12}", -12}, C{"{\"oi\": +7 ,\"x\":1}", 7}, C{"{\"oi\":\"7\"}", std::nullopt},
        C{"{\"oi\":-}", std::nullopt}, C{"{\"oi\":99999999999999999999}", std::nullopt}, C{"{}", std::nullopt}})
    EXPECT_EQ(body_open_interest(c.body), c.oi) << c.body;
}

}  // namespace
}  // namespace qx::fund_ui

namespace qx::fund_ui {
namespace {

core::Instrument aapl() {
  core::Instrument i = btc();
  i.symbol = *core::symbol_from_text("AAPL");
  i.asset_class = core::AssetClass::Equity;
  return i;
}

// A filing as the SEC source writes it: the form and company on the first line, the
// description after it, the ticker as a kind-3 key.
core::FundEvent filing(int64_t ago_s, const char* ticker) {
  core::FundEvent e = ev(kKindFiling, 20, kNow - ago_s * kS, core::kFundNone);
  // Subject kind 3 marks the key as a company's ticker, in place of the kind 6 that ev() sets.
  e.subject_kind = 3;
  e.subject_key = core::ticker_key_u64(ticker);
  return e;
}

TEST(FilingsPage, OneFilingKeepsThePluralWord) {
  Answer a;
  a.add(filing(3600, "AAPL"), "8-K - Apple Inc.\nCurrent report");
  FilingsPanel p;
  p.answer = a.r;
  p.context = aapl();
  p.now = kNow;
  EXPECT_EQ(p.build_page().subtitle, "1 filings, last 30 days");
}

TEST(FilingsPage, RowsFilterAndNotices) {
  Answer a;
  // The first line is split at " - " into form and company. The title "4" has neither separator
  // nor second line, so it is read as a form alone and the company and description cells stay
  // empty.
  a.add(filing(3600, "AAPL"), "8-K - Apple Inc.\nCurrent report")
      .add(filing(7200, "AAPL"), "SCHEDULE 13G - Apple Inc.\nBig holder")
      .add(filing(9000, "MSFT"), "10-Q - Microsoft Corp\nQuarterly report")
      .add(filing(9500, "AAPL"), "4");
  FilingsPanel p;
  p.answer = a.r;
  p.context = aapl();
  p.now = kNow;
  FundPage pg = p.build_page();
  ASSERT_EQ(pg.rows.size(), 4u);
  EXPECT_EQ(pg.subtitle, "4 filings, last 30 days");
  EXPECT_EQ(cells(pg.rows[0]), (std::vector<std::string>{sdk::event_time_text(kNow - 3600 * kS, kNow, {}), "AAPL",
                                                         "Apple Inc.", "8-K", "Current report"}));
  // The long name "SCHEDULE 13G" is shortened to "SC 13G" for the narrow form column.
  EXPECT_EQ(pg.rows[1].cells[3].text, "SC 13G");
  EXPECT_EQ(cells(pg.rows[3]),
            (std::vector<std::string>{sdk::event_time_text(kNow - 9500 * kS, kNow, {}), "AAPL", "", "4", ""}));
  EXPECT_EQ(lines(pg.notices),
            (std::vector<std::string>{"AAPL - all forms", "Next filter: company news (8-K)", "Show everyone"}));
  struct C {
    uint8_t form;
    size_t rows;
  };
  // The four filings are of four different forms, so every filter from 1 to 4 keeps exactly one.
  // The fields are changed on the same panel, and build_page() works from their current values.
  for (const C& c : {C{1, 1}, C{2, 1}, C{3, 1}, C{4, 1}}) {
    p.form = c.form;
    EXPECT_EQ(p.build_page().rows.size(), c.rows) << int(c.form);
  }
  p.answer = {};
  p.form = 0;
  pg = p.build_page();
  EXPECT_EQ(pg.notices[1].text, "Nothing filed for this symbol lately. Company filings exist for listed companies.");
  EXPECT_EQ(pg.empty_text, "No filings in the last 30 days.");
  // The failing bit stays set when the off bit is added two lines down, and the text then changes
  // to the one for a source that is off: being off comes before failing.
  p.answer.failing_sources[0] = uint64_t{1} << 20;
  EXPECT_EQ(p.build_page().empty_text, "Could not reach the SEC yet (it needs a contact address: Settings > Sources).");
  p.answer.off_sources[0] = uint64_t{1} << 20;
  EXPECT_EQ(p.build_page().empty_text, "EDGAR is off. Turn it on in Settings > Sources.");
  p.who = Who::Everyone;
  EXPECT_EQ(p.build_page().notices[0].text, "Everyone - all forms");
}

TEST(CompanyResultsPage, Status) {
  Answer a;
  core::FundEvent up = ev(kKindEarnings, 20, kNow + 86400 * kS, core::kFundNone);
  core::FundEvent done = ev(kKindEarnings, 20, kNow - 86400 * kS, core::kFundNone);
  core::FundEvent div = ev(kKindDividend, 20, kNow - 3 * 86400 * kS, core::kFundNone);
  core::FundEvent split = ev(kKindSplit, 20, kNow - 4 * 86400 * kS, core::kFundNone);
  // Goes through pointers so that the four events themselves are changed, and before they are
  // added, since add() puts a copy into the result.
  for (core::FundEvent* e : {&up, &done, &div, &split}) {
    e->subject_kind = 3;
    e->subject_key = core::ticker_key_u64("AAPL");
  }
  a.add(up, "Apple results\nQ1").add(done, "Apple results").add(div, "Dividend 0.25").add(split, "4-for-1 split");
  CompanyEventsPanel p;
  p.answer = a.r;
  // On a crypto pair the automatic choice is everyone, so the notice offers the way back to this
  // symbol only.
  p.context = btc();
  p.now = kNow;
  const FundPage pg = p.build_page();
  EXPECT_EQ(pg.subtitle, "everyone");
  ASSERT_EQ(pg.rows.size(), 4u);
  EXPECT_EQ(pg.rows[0].cells[2].text, "Apple results");
  // An earnings event reads by its time: a day ahead is "Results expected", a day ago "Results
  // reported". Dividends and splits are named by their kind.
  EXPECT_EQ(pg.rows[0].cells[3].text, "Results expected");
  EXPECT_EQ(pg.rows[0].cells[3].tone, FundTone::Accent);
  EXPECT_EQ(pg.rows[1].cells[3].text, "Results reported");
  EXPECT_EQ(pg.rows[2].cells[3].text, "Dividend");
  EXPECT_EQ(pg.rows[3].cells[3].text, "Share split");
  EXPECT_EQ(pg.notices[1].text, "Show this symbol only");
  EXPECT_EQ(pg.notices[1].action, "filings.who_toggle");
}

}  // namespace
}  // namespace qx::fund_ui

namespace qx::fund_ui {
namespace {

// Results as the SEC source writes them: "{company} reported results", published flag.
core::FundEvent results(int64_t t_s, const char* ticker, bool published) {
  core::FundEvent e = ev(kKindEarnings, 20, t_s * kS, core::kFundNone);
  e.subject_kind = 3;
  e.subject_key = core::ticker_key_u64(ticker);
  // Flag value 2 marks results as published; without it the event is a date still to come. The
  // cancelled case further down overwrites the field with 4.
  e.flags = published ? 2 : 0;
  return e;
}

TEST(EarningsPage, DatesProjectionsAndCaptions) {
  const int64_t now = 1780272000 + 12 * 3600;  // Mon 1 Jun 2026 12:00 UTC
  Answer a;
  // An estimate is the last report plus 91 days. AAA's Thu 5 Mar gives Thu 4 Jun, and its older
  // report adds nothing. BBB's Sat 7 Mar gives Sat 6 Jun, which moves on to Mon 8 Jun. CCC would
  // also fall on 4 Jun, but its confirmed date of 2 Jun takes the estimate's place.
  a.add(results(1772744400, "AAA", true), "Alpha Inc reported results")  // Thu 5 Mar 21:00
      .add(results(1772744400 - 91 * 86400, "AAA", true), "Alpha Inc reported results")
      .add(results(1772841600 + 3600, "BBB", true), "Beta Corp reported results")  // Sat 7 Mar
      .add(results(1772744400, "CCC", true), "Gamma plc reported results")
      .add(results(1780272000 + 86400 + 13 * 3600, "CCC", false), "Gamma plc results");  // Tue 2 Jun 9:00 New York
  core::FundEvent cancelled = results(1780272000 + 2 * 86400, "DDD", false);
  // A cancelled date is left out altogether: DDD has no row and is not among the three companies
  // counted in the notice.
  cancelled.flags = 4;
  a.add(cancelled, "Delta reported results");
  EarningsPanel p;
  p.answer = a.r;
  p.context = btc();
  p.now = now * kS;
  p.range = EarningsRange::Month;
  const FundPage pg = p.build_page();
  EXPECT_EQ(pg.subtitle, "everyone - next 30 days");
  std::vector<std::string> got;
  for (const FundRow& r : pg.rows) {
    // A row with a caption is a day's heading. Both sorts go into one list of strings, so the
    // check covers the order of headings and companies too.
    if (!r.caption.empty()) {
      got.push_back(r.caption);
      continue;
    }
    std::string line;
    for (const FundCell& c : r.cells) line += c.text + "|";
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Tue 2 Jun  -  1 company",
                     "Before the open|CCC|Gamma plc|Confirmed|-|",
                     "Thu 4 Jun  -  1 company",
                     "Likely the week of 1 Jun|AAA|Alpha Inc|Likely|-|",
                     "Mon 8 Jun  -  1 company",
                     "Likely the week of 8 Jun|BBB|Beta Corp|Likely|-|",
                 }));
  EXPECT_EQ(pg.notices[0].text, "3 companies in the next 30 days. Likely = our estimate from the last report.");
  // The notice offers the next range, not the current one: a panel set to 30 days says 90.
  EXPECT_EQ(pg.notices[1].text, "Look further: next 90 days");
  EXPECT_EQ(pg.empty_text, "No company results dates in view.");
  p.answer = {};
  // With no answer and an equity as context, the page speaks of this symbol and offers to show
  // everyone instead.
  p.context = aapl();
  const FundPage none = p.build_page();
  EXPECT_EQ(none.empty_text, "No results date for this symbol. Earnings exist for listed companies.");
  EXPECT_EQ(none.notices[0].text, "Dates marked Likely are our estimate from each company's last report.");
  EXPECT_EQ(none.notices[2].text, "Show everyone");
}

TEST(EarningsPage, CompanyNamesTrimmedOfUnicodeSpace) {
  const int64_t now = 1780272000 + 12 * 3600;  // Mon 1 Jun 2026 12:00 UTC
  // The " results" or " reported results" ending goes first, then white space of any script at
  // both ends, so a no-break space before the ending is trimmed as well. Some literals are split
  // because the A of Acme and the C of Corp are hex digits and would join the escape before them.
  const std::pair<const char*, const char*> cases[] = {
      {"Acme Corp\xC2\xA0 results", "Acme Corp"},  // no-break space before the suffix
      {"\xE2\x80\x83"
       "Acme Corp reported results",
       "Acme Corp"},                           // em space at the start
      {"Acme Corp\xE3\x80\x80", "Acme Corp"},  // ideographic space at the end
      {" \xE2\x80\xAF Acme\xC2\xA0"
       "Corp \xC2\x85",
       "Acme\xC2\xA0"
       "Corp"},  // inner spaces stay
      {"\xC2\xA0", ""}};
  for (const auto& [first, name] : cases) {
    Answer a;
    a.add(results(1780272000 + 86400 + 13 * 3600, "AAA", false), first);
    EarningsPanel p;
    p.answer = a.r;
    p.context = btc();
    p.now = now * kS;
    const FundPage pg = p.build_page();
    // Two rows are the day's heading and the company. A name that trims to nothing still keeps its
    // row, with an empty cell.
    ASSERT_EQ(pg.rows.size(), 2u) << first;
    EXPECT_EQ(pg.rows[1].cells[2].text, name) << first;
  }
}

}  // namespace
}  // namespace qx::fund_ui

namespace qx::fund_ui {
namespace {

// A print as the user's options feed source writes it: the code in `series`, the print as
// a JSON body.
void add_print(core::FundQueryResult& r, uint32_t code, int64_t ago_s, std::string_view body) {
  // The code in series says what the line is: 1 unusual volume, 2 a sweep, 3 a block and 4 the
  // day's totals. The body goes in with the event, so its offset and length need no setting by
  // hand.
  core::FundEvent e = ev(kKindOptions, 77, kNow - ago_s * kS, core::kFundNone);
  e.series = code;
  e.subject_kind = 3;
  e.subject_key = core::ticker_key_u64("TSLA");
  core::fund_result_push(r, e, "TSLA print", "", body);
}

TEST(OptionsFlowPage, PrintsFiltersCardsAndStates) {
  // Whole thousands and millions are written without a decimal, 2'500'000 keeps one, and an amount
  // under a thousand stays as it is.
  EXPECT_EQ(format_premium_money(50000), "$50k");
  EXPECT_EQ(format_premium_money(250000), "$250k");
  EXPECT_EQ(format_premium_money(1000000), "$1M");
  EXPECT_EQ(format_premium_money(2500000), "$2.5M");
  EXPECT_EQ(format_premium_money(812), "$812");
  core::FundQueryResult r;
  add_print(
      r, 2, 60,
      R"({"underlying":"TSLA","expiry":"2026-11-20","strike":250,"right":"put","side":"sell","contracts":120,"premium":1200000})");
  // Spaces around the object are accepted, unlike the stray x in a later print. An expiry without
  // dashes is shown as it came, and the side "unknown" leaves its cell empty.
  add_print(
      r, 1, 120,
      R"( {"underlying":"TSLA","expiry":"20261120","strike":452.5,"right":"call","side":"unknown","volume":5000,"open_interest":1200,"premium":60000} )");
  add_print(r, 3, 180, R"({"premium":10})");
  add_print(r, 2, 200, R"({"premium":10} x)");  // trailing text: skipped
  add_print(r, 4, 300, R"({"calls":3000000,"puts":1000000})");
  OptionsFlowPanel p;
  p.answer = r;
  p.context = btc();
  p.now = kNow;
  FundPage pg = p.build_page();
  // Five lines went in and three are rows: the one with trailing text is skipped, and the totals
  // of code 4 feed the cards instead.
  ASSERT_EQ(pg.rows.size(), 3u);
  EXPECT_EQ(cells(pg.rows[0]), (std::vector<std::string>{sdk::event_time_text(kNow - 60 * kS, kNow, {}), "TSLA",
                                                         "250 put 20 Nov", "Sweep", "sell", "120", "$1.2M"}));
  EXPECT_EQ(pg.rows[0].cells[2].tone, FundTone::Negative);
  EXPECT_EQ(cells(pg.rows[1]),
            (std::vector<std::string>{sdk::event_time_text(kNow - 120 * kS, kNow, {}), "TSLA", "452.5 call 20261120",
                                      "Unusual volume", "", "5000 of 1200 open", "$60k"}));
  EXPECT_EQ(pg.rows[2].cells[3].text, "Block");
  // One print of the given code alone on a page: its cell at `col`.
  const auto cell_of = [](uint32_t code, std::string_view body, size_t col) {
    core::FundQueryResult one;
    add_print(one, code, 60, body);
    OptionsFlowPanel q;
    q.answer = one;
    q.context = btc();
    q.now = kNow;
    return q.build_page().rows.at(0).cells.at(col).text;
  };
  // The Size cell: counts as written, volume alone without a positive open interest.
  const std::pair<const char*, const char*> sizes[] = {
      {R"({"volume":5000,"open_interest":0})", "5000"},
      {R"({"volume":5000})", "5000"},
      {R"({"volume":5000,"open_interest":12000})", "5000 of 12000 open"}};
  for (const auto& [body, text] : sizes) EXPECT_EQ(cell_of(1, body, 5), text) << body;
  EXPECT_EQ(cell_of(3, R"({"contracts":12000})", 5), "12000");
  // The strike as a plain decimal, round ones included (crypto strikes run to six figures).
  const std::pair<const char*, const char*> strikes[] = {{R"({"strike":100000,"right":"call"})", "100000 call "},
                                                         {R"({"strike":200000.0,"right":"put"})", "200000 put "},
                                                         {R"({"strike":1000000,"right":"put"})", "1000000 put "},
                                                         {R"({"strike":0.0001,"right":"put"})", "0.0001 put "},
                                                         {R"({"strike":452.5,"right":"call"})", "452.5 call "}};
  for (const auto& [body, text] : strikes) EXPECT_EQ(cell_of(2, body, 2), text) << body;
  EXPECT_EQ(pg.subtitle, "3 lines, your feed");
  // The filter notices name the next choice, not the current one. With the floor at 0 all three
  // prints are shown, the 10-dollar one too, while the line already says $50k.
  EXPECT_EQ(lines(pg.notices), (std::vector<std::string>{"Everyone - all lines", "Show: sweeps only",
                                                         "Smallest premium: $50k", "Show this symbol only"}));
  ASSERT_EQ(pg.cards.size(), 3u);
  EXPECT_EQ(pg.cards[0].title, "TSLA: call premium today");
  EXPECT_EQ(pg.cards[0].value, "$3M");
  // Calls of 3M against puts of 1M in the totals line.
  EXPECT_EQ(pg.cards[2].value, "More calls");
  p.floor = 1;
  // Floor 1 is $50k: the premiums of 1.2M and 60'000 stay and the one of 10 goes. Floor 3 is the
  // last step, so its notice offers "any" again.
  EXPECT_EQ(p.build_page().rows.size(), 2u);
  p.floor = 3;
  EXPECT_EQ(p.build_page().notices[2].text, "Smallest premium: any");
  // Back to no floor, so that the count below comes from the choice of unusual volume alone.
  p.floor = 0;
  p.show = FlowShow::Unusual;
  EXPECT_EQ(p.build_page().rows.size(), 1u);
  // Off, unreachable, waiting.
  p.answer = {};
  // Source 77 is bit 77 - 64 = 13 of the second word.
  p.answer.off_sources[1] = uint64_t{1} << 13;
  pg = p.build_page();
  EXPECT_EQ(pg.notices.back().action, "fund.source_on 77");
  EXPECT_EQ(pg.empty_text, "Not connected. Turn on your options feed, then set its address in Settings > Sources.");
  EXPECT_EQ(pg.subtitle, "your own feed");
  p.answer = {};
  p.answer.failing_sources[1] = uint64_t{1} << 13;
  EXPECT_EQ(p.build_page().empty_text, "Could not read your options feed. Check its address in Settings > Sources.");
  p.answer = {};
  EXPECT_EQ(p.build_page().empty_text, "Connected, waiting for the first prints from your feed.");
}

}  // namespace
}  // namespace qx::fund_ui

namespace qx::fund_ui {
namespace {

core::FundEvent figure(uint8_t kind, uint32_t code, uint8_t source, int64_t t, int64_t v0, int8_t exp10 = 0) {
  core::FundEvent e = ev(kind, source, t, v0, exp10);
  // The code in series tells which figure of its kind the event carries, such as 1 for fees and 6
  // for the block height.
  e.series = code;
  return e;
}

FundPage network(const core::FundQueryResult& r) {
  OnchainPanel p;
  p.answer = r;
  p.context = btc();
  p.now = kNow;
  return p.build_page();
}

TEST(NetworkPage, CardsTonesAndWaiting) {
  Answer a;
  core::FundEvent fee = figure(kKindOnchain, 1, 70, kNow - 90 * kS, 49);
  // A fee event uses all four values: the fastest fee in actual, then 30 minutes in expected, 1
  // hour in before and the cheapest in revised_before.
  fee.expected = 20;
  fee.before = 10;
  fee.revised_before = 2;
  a.add(fee, "fees");
  a.add(figure(kKindOnchain, 1, 70, kNow + 60 * kS, 400), "future fees");  // ignored
  // The event's time is when the next difficulty change is due, which is why it may lie ahead
  // while future fees are ignored. The exponent of -2 holds for every value: -150 is -1.50%, 5000
  // is 50% done and 123400 is 1,234 blocks.
  core::FundEvent diff = figure(kKindOnchain, 4, 70, kNow + 3600 * kS, -150, -2);
  diff.expected = 5000;
  diff.before = 123400;
  a.add(diff, "difficulty");
  a.add(figure(kKindOnchain, 5, 70, kNow - 90 * kS, 1, 18), "hash");
  a.add(figure(kKindOnchain, 6, 70, kNow - 90 * kS, 930123), "height");
  core::FundEvent st = figure(kKindOnchain, 7, 71, kNow - 90 * kS, 101);
  // The day's change is measured against before: from 1 to 101 is +10000%.
  st.before = 1;
  a.add(st, "stable");
  core::FundEvent mood = figure(kKindSentiment, 1, 72, kNow - 90 * kS, 55);
  mood.before = 40;
  a.add(mood, "Greed");
  const FundPage pg = network(a.r);
  ASSERT_EQ(pg.cards.size(), 6u);
  EXPECT_EQ(pg.cards[0].value, "49 sat/vB");
  EXPECT_EQ(pg.cards[0].note, "30 min: 20   1 hour: 10   cheapest: 2");
  EXPECT_EQ(pg.cards[0].tone, FundTone::Text);
  EXPECT_EQ(pg.cards[1].value, "-1.50%");
  EXPECT_EQ(pg.cards[1].tone, FundTone::Negative);
  EXPECT_EQ(pg.cards[1].note, "in 1 h 0 m   1,234 blocks left (50% done)");
  {
    // One block left is written in the singular.
    Answer one;
    core::FundEvent last = diff;
    // With the exponent of -2, 100 is one block.
    last.before = 100;
    one.add(last, "difficulty");
    EXPECT_EQ(network(one.r).cards[1].note, "in 1 h 0 m   1 block left (50% done)");
  }
  EXPECT_EQ(pg.cards[2].value, "1.0 EH/s");
  EXPECT_EQ(pg.cards[3].value, "930,123");
  EXPECT_EQ(pg.cards[4].note, "in circulation; 10000.00% in a day");
  EXPECT_EQ(pg.cards[5].title, "Crypto mood (yesterday 40)");
  EXPECT_EQ(pg.cards[5].value, "55 / 100  Greed");
  EXPECT_EQ(pg.cards[5].tone, FundTone::Positive);
  EXPECT_TRUE(pg.cards[5].action.starts_with("fund.open_url https://"));
  EXPECT_TRUE(pg.notices.empty());
  EXPECT_EQ(pg.subtitle, "updated now");  // the future events count as now
  EXPECT_TRUE(pg.columns.empty());
  Answer old;
  old.add(figure(kKindOnchain, 6, 70, kNow - 90 * kS, 1), "height");
  // 90 s is 1.5 minutes and rounds up to 2.
  EXPECT_EQ(network(old.r).subtitle, "updated 2 m ago");
  // Nothing yet: waiting cards, the notice, "waiting".
  FundPage w = network({});
  EXPECT_EQ(w.subtitle, "waiting");
  // The cards keep their places without data and show "-" with the source they wait for, so the
  // layout does not jump when the first numbers arrive.
  EXPECT_EQ(w.cards[0].value, "-");
  EXPECT_EQ(w.cards[0].note, "waiting for mempool.space");
  EXPECT_EQ(w.cards[4].note, "waiting for DefiLlama");
  EXPECT_EQ(lines(w.notices), (std::vector<std::string>{"Waiting for the first network numbers."}));
  core::FundQueryResult off;
  off.off_sources[1] = uint64_t{1} << (70 - 64);
  w = network(off);
  EXPECT_EQ(w.notices[0].action, "fund.source_on 70");
  struct H {
    int64_t v;
    int8_t e;
    const char* text;
  };
  // 999 x 10^15 stays in PH/s, just under the step to EH/s, and 5 x 10^14 is written as 500 TH/s,
  // not 0.5 PH/s.
  for (const H& h : {H{999, 15, "999.0 PH/s"}, H{5, 14, "500.0 TH/s"}}) {
    Answer x;
    x.add(figure(kKindOnchain, 5, 70, kNow - kS, h.v, h.e), "hash");
    EXPECT_EQ(network(x.r).cards[2].value, h.text);
  }
}

}  // namespace
}  // namespace qx::fund_ui

namespace qx::fund_ui {
namespace {

// The trader's own market is matched on (root, market code), as the CFTC source writes
// its keys and as the instrument's futures-market key holds them: listed first, in accent.
TEST(PositioningPage, OwnMarketFirst) {
  Answer a;
  // The context is btc(), so only the report with root BTC and code 133741 matches. Ether's has
  // the same family but other keys and keeps the plain tone.
  a.add(cot("CORN", "002602", 1, 0, 5), "Corn: Non-commercial net 5 long")
      .add(cot("BTC", "133741", 3, 0, 9), "Bitcoin: Leveraged funds net 9 long")
      .add(cot("ETH", "146021", 3, 0, 4), "Ether: Leveraged funds net 4 long");
  const FundPage pg = positioning(a.r);
  ASSERT_EQ(pg.rows.size(), 3u);
  EXPECT_EQ(pg.rows[0].cells[0].text, "Bitcoin");
  EXPECT_EQ(pg.rows[0].cells[0].tone, FundTone::Accent);
  EXPECT_EQ(pg.rows[1].cells[0].text, "Corn");
  EXPECT_EQ(pg.rows[1].cells[0].tone, FundTone::Text);
  EXPECT_EQ(pg.rows[2].cells[0].text, "Ether");
}

// The open interest is read from the body as text: a body whose bytes are not UTF-8
// gives no text, so the column shows "-" even with an "oi" member in it.
TEST(PositioningPage, OpenInterestNeedsATextBody) {
  // The same letter is valid UTF-8 as C3 A9 and invalid as the single byte E9. In the last body
  // the bad byte comes after the "oi" member and still hides it, so the whole body is checked and
  // not just the part up to the number.
  for (const auto& [body, shown] : {std::pair<std::string, std::string>{"{\"m\":\"Caf\xc3\xa9\",\"oi\":12}", "12"},
                                    {"{\"m\":\"Caf\xe9\",\"oi\":12}", "-"},
                                    {"{\"oi\":12,\"m\":\"\xff\"}", "-"}}) {
    Answer a;
    a.add(cot("GOLD", "088691", 2, 0, 5), "Gold: Managed money net 5 long");
    a.r.bodies = body;
    a.r.events[0].body_off = 0;
    a.r.events[0].body_len = static_cast<uint32_t>(body.size());
    const FundPage pg = positioning(a.r);
    ASSERT_EQ(pg.rows.size(), 1u);
    EXPECT_EQ(pg.rows[0].cells[5].text, shown) << body;
  }
}

}  // namespace
}  // namespace qx::fund_ui

namespace qx::fund_ui {
namespace {

// offset is in minutes and counts for a fixed-offset zone: 330 is +5:30. The named zones bring
// their own rules.
core::Instrument zoned(core::ZoneKind z, int16_t offset = 0) {
  core::Instrument i = btc();
  i.session.tz = z;
  i.session.offset = offset;
  return i;
}

// The When text of one confirmed results date.
std::string when_of(int64_t t_s, int64_t now_s, const core::Instrument& context) {
  Answer a;
  a.add(results(t_s, "AAA", false), "Alpha Inc results");
  EarningsPanel p;
  p.answer = a.r;
  p.context = context;
  p.now = now_s * kS;
  p.range = EarningsRange::Month;
  const FundPage pg = p.build_page();
  // Exactly two rows are expected, the day's heading and the one company. Any other count gives a
  // text that matches no expected value, so the caller's check fails with a readable message.
  return pg.rows.size() == 2 ? pg.rows[1].cells[0].text : "(not listed)";
}

// New York's open and close in winter, in summer, on the Sundays of both clock changes
// (the wall clock after the change, not the hours since midnight) and on the Mondays
// after them; instants from Python's zoneinfo.
TEST(EarningsPage, OpenAndCloseByNewYorkClockAgainstZoneinfo) {
  struct C {
    int64_t t_s;  // 09:29, 09:30, 15:59 and 16:00 New York of one day
    const char* at_930_utc;
    const char* at_1559_utc;
  };
  // In order: winter, summer, the Mondays after the spring and autumn changes, then the two
  // Sundays themselves. The context shows UTC, so 09:30 reads 1:30 pm when New York is 4 hours
  // behind and 2:30 pm when it is 5.
  for (const C& c : {C{1768400940, "2:30 pm", "8:59 pm"}, C{1784122140, "1:30 pm", "7:59 pm"},
                     C{1773062940, "1:30 pm", "7:59 pm"}, C{1793629740, "2:30 pm", "8:59 pm"},
                     C{1772976540, "1:30 pm", "7:59 pm"}, C{1793543340, "2:30 pm", "8:59 pm"}}) {
    const int64_t now = c.t_s - 2 * 86'400;
    // The session includes 09:30 and ends before 16:00: one minute before the open and the minute
    // of the close get words, and the times between them a clock time.
    EXPECT_EQ(when_of(c.t_s, now, btc()), "Before the open") << c.t_s;
    EXPECT_EQ(when_of(c.t_s + 60, now, btc()), c.at_930_utc) << c.t_s;
    EXPECT_EQ(when_of(c.t_s + 60 + 6 * 3600 + 29 * 60, now, btc()), c.at_1559_utc) << c.t_s;
    EXPECT_EQ(when_of(c.t_s + 60 + 6 * 3600 + 30 * 60, now, btc()), "After the close") << c.t_s;
  }
  // The clock time is the display zone's: 09:30 New York in January is 1:30 am in Sydney.
  EXPECT_EQ(when_of(1768401000, 1768401000 - 2 * 86'400, zoned(core::ZoneKind::Sydney)), "1:30 am");
}

// The list starts at local midnight of yesterday: New York in winter and summer, and a
// fixed +5:30 zone; instants from Python's zoneinfo.
TEST(EarningsPage, WindowStartsAtYesterdaysLocalMidnight) {
  struct C {
    core::Instrument context;
    int64_t now_s, start_s;
  };
  // The first now is 22:00 in New York while UTC is already on the next day, so a window cut by
  // UTC dates would start a day late. The start lies 46 h back: 22 h to local midnight and another
  // 24 h. The fixed zone is at 01:30 local time, which makes 25.5 h.
  for (const C& c : {C{zoned(core::ZoneKind::NewYork), 1768359600, 1768194000},
                     C{zoned(core::ZoneKind::NewYork), 1784084400, 1783915200},
                     C{zoned(core::ZoneKind::FixedOffset, 330), 1768420800, 1768329000}}) {
    // Reported dates inside the window are listed; one second before it, not.
    Answer a;
    // AAA falls on the first second of the window and BBB one second before it, so the two pin the
    // limit exactly and show that it is inclusive.
    a.add(results(c.start_s, "AAA", true), "Alpha Inc reported results")
        .add(results(c.start_s - 1, "BBB", true), "Beta Corp reported results");
    EarningsPanel p;
    p.answer = a.r;
    p.context = c.context;
    p.now = c.now_s * kS;
    const FundPage pg = p.build_page();
    // One heading and AAA. The estimates both reports would give lie 91 days on and are not
    // listed.
    ASSERT_EQ(pg.rows.size(), 2u) << c.now_s;
    EXPECT_EQ(pg.rows[1].cells[1].text, "AAA");
  }
}

// Our estimate reads "Likely the week of" the Monday of its local week (zoneinfo):
// Mon 9 Mar 2026 02:00 UTC is still Sunday evening in New York and Los Angeles (their
// week began 2 Mar) and Monday 11:00 in Tokyo.
TEST(EarningsPage, LikelyWeekMondayInTheDisplayZone) {
  const int64_t reported = 1765159200;  // Mon 8 Dec 2025 02:00 UTC; 91 days later a Monday
  for (const auto& [context, text] : {std::pair{zoned(core::ZoneKind::NewYork), "Likely the week of 2 Mar"},
                                      std::pair{zoned(core::ZoneKind::Tokyo), "Likely the week of 9 Mar"},
                                      std::pair{zoned(core::ZoneKind::LosAngeles), "Likely the week of 2 Mar"}}) {
    Answer a;
    a.add(results(reported, "AAA", true), "Alpha Inc reported results");
    EarningsPanel p;
    p.answer = a.r;
    p.context = context;
    // Three days before the estimate, 91 - 88, so it is near enough to be listed without choosing
    // a longer range.
    p.now = (reported + 88 * 86'400) * kS;
    const FundPage pg = p.build_page();
    ASSERT_EQ(pg.rows.size(), 2u);
    EXPECT_EQ(pg.rows[1].cells[0].text, text);
  }
}

}  // namespace
}  // namespace qx::fund_ui

namespace qx::fund_ui {
namespace {

// The one table of source names, as the panels, cards and toasts write them.
TEST(FundSourceNames, EveryNumberedSourceAndOther) {
  const std::pair<int, const char*> names[] = {{1, "Bureau of Labor Statistics"},
                                               {2, "Bureau of Economic Analysis"},
                                               {3, "Federal Reserve"},
                                               {4, "US Treasury"},
                                               {7, "European Central Bank"},
                                               {8, "Eurostat"},
                                               {9, "UK Office for National Statistics"},
                                               {12, "New York Fed"},
                                               {20, "SEC EDGAR"},
                                               {30, "GDELT news index"},
                                               {31, "Your feeds"},
                                               {32, "Venue status pages"},
                                               {40, "CFTC"},
                                               {60, "Kraken Futures"},
                                               {62, "Hyperliquid"},
                                               {63, "dYdX"},
                                               {70, "mempool.space"},
                                               {71, "DefiLlama"},
                                               {72, "Alternative.me"},
                                               {77, "Your options feed"},
                                               {90, "Built-in calendar"}};
  // Written out here a second time on purpose of comparison: a name changed in the table has to be
  // changed in this list too, since footers and notices show it to the user.
  for (const auto& [n, name] : names) EXPECT_EQ(sdk::fund_source_name(static_cast<core::SourceId>(n)), name) << n;
  // Covers 0, gaps between the listed numbers, the one just past the last and the largest 8-bit
  // value. An unlisted number has to give "Other" and not an empty or neighbouring name.
  for (const int n : {0, 5, 6, 10, 11, 91, 127, 255})
    EXPECT_EQ(sdk::fund_source_name(static_cast<core::SourceId>(n)), "Other") << n;
}

}  // namespace
}  // namespace qx::fund_ui
