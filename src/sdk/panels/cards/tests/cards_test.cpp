// Card texts: times and dates in every zone against Python's zoneinfo, grouped
// integers against Python's own grouping, the generic event card and the cards
// of particular kinds, and the activity card of an instrument.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "sdk/panels/cards/event_card.hpp"
#include "sdk/panels/tests/panel_fixture.hpp"

namespace qx::sdk {
namespace {

// Event times and `now` are Unix nanoseconds, so the tests write offsets as a number of seconds
// times this.
constexpr int64_t kS = 1'000'000'000;
constexpr int64_t kJuly = 1'783'000'000 * kS;  // 2026-07-02 (daylight saving time in New York)

// Builds a fund event by writing fields at raw byte offsets, so the tests depend on the record's
// layout: a moved field needs its offset changed here and in the calls below. The setters return
// the object so that calls can be chained; none of them checks its offset.
struct Event {
  core::FundEvent e;
  // The four values start at INT64_MIN, which the cards show as absent, because zero is a real
  // reading (a funding rate of 0 means "Nobody pays"). The id 4242 is what the reminder actions
  // are compared with.
  Event(uint8_t kind, int64_t time) {
    core::fund_event_set_u64(e, 0, static_cast<uint64_t>(time));
    for (size_t i = 0; i < 4; ++i) value(i, INT64_MIN);
    core::fund_event_raw(e)[98] = kind;
    core::fund_event_set_u64(e, 24, 4242);
  }
  // Slots 0 to 3 lie at bytes 32, 40, 48 and 56. An index of 4 would write at byte 64, where the
  // activity test puts the first half of the lookup key.
  Event& value(size_t i, int64_t v) {
    core::fund_event_set_u64(e, 32 + 8 * i, static_cast<uint64_t>(v));
    return *this;
  }
  Event& byte(size_t at, uint8_t v) {
    core::fund_event_raw(e)[at] = v;
    return *this;
  }
  Event& u16(size_t at, uint16_t v) {
    core::fund_event_set_u16(e, at, v);
    return *this;
  }
  Event& u32(size_t at, uint32_t v) {
    core::fund_event_set_u32(e, at, v);
    return *this;
  }
  Event& u64(size_t at, int64_t v) {
    core::fund_event_set_u64(e, at, static_cast<uint64_t>(v));
    return *this;
  }
};

std::string row(const EventCard& c, std::string_view label) {
  for (const auto& [l, v] : c.rows)
    if (l == label) return v;
  return "<none>";
}

TEST(CardTexts, TimesAndDatesMatchZoneinfoInEveryZone) {
  // The fixed seed gives the same cases on every run, so a reported case number can be looked up
  // again.
  std::mt19937_64 rng(3);
  std::ostringstream in;
  std::vector<std::string> ours;
  for (int i = 0; i < 4000; ++i) {
    int kind = static_cast<int>(rng() % 9);
    // The offset is in minutes, from -840 to 840, which is 14 hours either way.
    const int16_t off = static_cast<int16_t>(static_cast<int>(rng() % 1681) - 840);
    // 2008..2099 (today's daylight-saving rules in every zone), with a share of
    // instants within two hours of the switches.
    int64_t t = static_cast<int64_t>(rng() % 2'900'000'000ull + 1'199'145'600) * kS + static_cast<int64_t>(rng() % kS);
    // Every fourth case replaces the random instant, because a purely random one would rarely land
    // near a switch.
    if (i % 4 == 0) {
      const int64_t year = 2008 + static_cast<int64_t>(rng() % 92);
      // The marks are UTC. For New York, 7:00 in March is 2:00 am standard time and 6:00 in
      // November is 2:00 am daylight time, the hours at which its clocks change.
      const core::CivilDateTime marks[] = {{static_cast<int32_t>(year), 3, 10, 7, 0, 0},
                                           {static_cast<int32_t>(year), 3, 30, 1, 0, 0},
                                           {static_cast<int32_t>(year), 10, 28, 1, 0, 0},
                                           {static_cast<int32_t>(year), 11, 4, 6, 0, 0},
                                           {static_cast<int32_t>(year), 4, 5, 16, 0, 0}};
      t = core::civil_to_unix_ns(marks[rng() % 5]) + (static_cast<int64_t>(rng() % 14'400) - 7'200) * kS;
    }
    // `now` lies up to seven days before or after the event, so the cases fall on both sides of
    // the six-day limit at which the date joins the weekday.
    const int64_t now = t + (static_cast<int64_t>(rng() % (14 * 86'400)) - 7 * 86'400) * kS;
    const CardZone z{static_cast<core::ZoneKind>(kind), off};
    in << kind << ' ' << off << ' ' << t << ' ' << now << '\n';
    // The three texts form one line, which has to match the reference's line character for
    // character, separators included.
    ours.push_back(fmt_time_of_day_tz(t, z) + "|" + date_text_tz(t, z) + "|" + event_time_text(t, now, z));
  }
  // Values around the first separator, both signs, and the two limits; INT64_MIN has no positive
  // counterpart in 64 bits.
  std::vector<int64_t> ints = {0, 999, 1000, -1000, 1234567, INT64_MAX, INT64_MIN, -1};
  // The shift by 0 to 59 bits keeps the sign and varies the magnitude, so short and long numbers
  // both turn up.
  for (int i = 0; i < 300; ++i) ints.push_back(static_cast<int64_t>(rng()) >> (rng() % 60));
  for (int64_t n : ints) {
    in << "g " << n << '\n';
    ours.push_back(grouped_int_text(n));
  }
  // The reference runs once over the whole input. Its lines must come in the order in which `ours`
  // was filled: the times first, then the integers.
  std::istringstream ref(test::run_python("card_time_ref.py", in.str()));
  std::string expect;
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_TRUE(std::getline(ref, expect)) << "reference ended at " << i;
    // Stops at the first difference, since one extra or missing line would make the lines after it
    // differ too.
    ASSERT_EQ(ours[i], expect) << "case " << i;
  }
}

TEST(CardTexts, TimeTextExamples) {
  const CardZone ny{core::ZoneKind::NewYork, 0};
  const int64_t july_1230 = core::civil_to_unix_ns({2026, 7, 15, 12, 30, 0});
  const int64_t jan_1230 = core::civil_to_unix_ns({2026, 1, 15, 12, 30, 0});
  // The same UTC time gives two local times: 12:30 less four hours in July, less five in January.
  EXPECT_EQ(fmt_time_of_day_tz(july_1230, ny), "8:30 am");
  EXPECT_EQ(fmt_time_of_day_tz(jan_1230, ny), "7:30 am");
  // A fixed offset is in minutes: 330 is 5 h 30 min, so midnight UTC reads 5:30 am.
  EXPECT_EQ(fmt_time_of_day_tz(core::civil_to_unix_ns({2026, 1, 15, 0, 0, 0}), {core::ZoneKind::FixedOffset, 330}),
            "5:30 am");
  // Exactly six days ahead still shows the date. One second less, on the next line, leaves only
  // the weekday.
  EXPECT_EQ(event_time_text(july_1230, july_1230 - 6 * 86'400 * kS, ny), "Wed 15 Jul 8:30 am");
  EXPECT_EQ(event_time_text(july_1230, july_1230 - 6 * 86'400 * kS + kS, ny), "Wed 8:30 am");
}

TEST(CardTexts, NumberTexts) {
  // 0.0008 over 8 hours is 0.0001 an hour, or 0.0100%; times 8,760 hours that is 87.6% a year.
  EXPECT_EQ(funding_rate_text(0.0008, 8), "0.0100% per hour (87.6% a year)");
  EXPECT_EQ(grouped_int_text(-1234), "-1,234");
  EXPECT_EQ(net_contracts_text(0), "0 contracts net long");
  EXPECT_EQ(net_contracts_text(-5000), "5,000 contracts net short");
  // The magnitude is 2^63, which does not fit in int64_t, so the text cannot come from simply
  // negating the value.
  EXPECT_EQ(net_contracts_text(INT64_MIN), "9,223,372,036,854,775,808 contracts net short");
  // The second argument is a power of ten: 6,123 x 10^17 is 612.3 x 10^18 hashes a second, and 45
  // x 10^13 is 450 x 10^12.
  EXPECT_EQ(hash_rate_text(6'123, 17), "612.3 EH/s");
  EXPECT_EQ(hash_rate_text(45, 13), "450.0 TH/s");
  EXPECT_EQ(cut_text_64(std::string(64, 'a')), std::string(64, 'a'));
  // The limit counts the dots: 61 characters and three dots make 64, while a text of exactly 64
  // stays whole.
  EXPECT_EQ(cut_text_64(std::string(70, 'b')), std::string(61, 'b') + "...");
}

TEST(CardTexts, GenericEventCard) {
  const int64_t now = kJuly;
  Event ev(1, now + 600 * kS);
  // Only the expected value is set, so the rows below show how the card treats each absent one.
  ev.u16(92, 840).byte(99, 3).byte(97, 1).byte(102, 0).value(1, 240).u64(8, now - 5 * kS);
  const EventCard c =
      econ_event_detail_text(ev.e, "CPI\nConsumer Price Index", "https://example.org/cpi", CardZone{}, now);
  // The event's text is split at the line break: the first part is the title, the second the
  // official name.
  EXPECT_EQ(c.title, "CPI");
  EXPECT_EQ(c.subtitle.substr(0, 9), "US  Big  ");
  EXPECT_NE(c.subtitle.find("(in 10 m)"), std::string::npos) << c.subtitle;
  EXPECT_EQ(row(c, "Official name"), "Consumer Price Index");
  EXPECT_EQ(row(c, "Actual"), "not out yet");
  EXPECT_EQ(row(c, "Expected"), core::format_fund_value(240, 0, 0));
  EXPECT_EQ(row(c, "Before"), "n/a");
  // An absent "Before" is written as "n/a", but an absent revision, or a comparison with no actual
  // value, leaves its row out.
  EXPECT_EQ(row(c, "Revised before"), "<none>");
  EXPECT_EQ(row(c, "Versus expected"), "<none>");
  EXPECT_NE(row(c, "Fetched").find("seen "), std::string::npos);
  EXPECT_EQ(c.attribution, "Source: U.S. Bureau of Labor Statistics");
  ASSERT_EQ(c.actions.size(), 2u);
  // The order of the actions matters here: std::get throws if the link is not first and the
  // reminder second.
  EXPECT_EQ(std::get<CardOpenLink>(c.actions[0]).url, "https://example.org/cpi");
  EXPECT_EQ(std::get<CardRemind>(c.actions[1]).event_id, 4242u);

  Event past(1, now - 90 * kS);
  // Actual and expected are equal, so the comparison row exists but must not carry a plus sign.
  past.u16(104, 1u << 1).byte(100, 0).value(0, 5).value(1, 5);
  const EventCard p = econ_event_detail_text(past.e, "GDP", "", CardZone{}, now);
  EXPECT_NE(p.subtitle.find("(1 m 30 s ago)"), std::string::npos) << p.subtitle;
  EXPECT_TRUE(p.actions.empty());
  EXPECT_EQ(row(p, "Versus expected").find('+'), std::string::npos);
  Event tba(3, now + kS);
  tba.byte(100, 3).u16(94, 0);
  std::memcpy(core::fund_event_raw(tba.e) + 94, "JPY", 3);
  const EventCard s = econ_event_detail_text(tba.e, "Speech", "", CardZone{}, now);
  // The whole subtitle is compared, so neither a clock time nor the currency code written above
  // may appear in it.
  EXPECT_EQ(s.subtitle, "time to be announced");
  EXPECT_EQ(row(s, "Actual"), "<none>") << "a speech without values has no values block";
  EXPECT_EQ(std::get<CardRemind>(s.actions.at(0)).event_id, 4242u) << "one ns ahead still gets a reminder";
  Event released(1, now);
  released.u16(104, (1u << 1) | (1u << 9));
  const EventCard r = econ_event_detail_text(released.e, "PMI", "", CardZone{}, now);
  EXPECT_EQ(row(r, "Actual"), "n/a");
  EXPECT_EQ(row(r, "Expected"), "n/a (no forecast feed)");
  EXPECT_EQ(r.badge, "delayed");
}

TEST(CardTexts, KindCards) {
  const int64_t now = kJuly;
  Event funding(15, now + 3'600 * kS);
  // Byte 108 holds a 32-bit detail whose top byte is the funding interval in hours, here 8.
  funding.value(0, 0).u32(108, 8u << 24);
  EventCard c = *fund_event_card(funding.e, "BTC perpetual", "", CardZone{}, now);
  EXPECT_EQ(c.title, "BTC funding");
  EXPECT_EQ(row(c, "Meaning"), "Nobody pays");
  // Byte 103 is a signed power of ten, so 8 with -4 is a rate of 0.0008.
  funding.value(0, 8).byte(103, static_cast<uint8_t>(-4));
  c = *fund_event_card(funding.e, "BTC perpetual", "", CardZone{}, now);
  EXPECT_EQ(row(c, "Rate"), "0.0100% per hour (87.6% a year)");
  EXPECT_EQ(row(c, "Meaning"), "Buyers pay sellers");
  // An interval of zero counts as one hour: the same 0.0008 now reads as 0.08% an hour, eight
  // times as much as before.
  funding.u32(108, 0);
  c = *fund_event_card(funding.e, "BTC perpetual", "", CardZone{}, now);
  EXPECT_EQ(row(c, "Rate"), "0.0800% per hour (700.8% a year)");

  Event mood(20, now - kS);
  mood.value(0, 72);
  c = *fund_event_card(mood.e, "Greed", "", CardZone{}, now);
  EXPECT_EQ(row(c, "Reading"), "72 out of 100 (Greed)");
  EXPECT_EQ(row(c, "Yesterday"), "<none>");

  // With a power of -1 the prices are 67,250.4, 12.5 and 0.5. Smaller prices get more decimals:
  // none, two and four.
  for (const auto& [price, text] :
       std::vector<std::pair<int64_t, std::string>>{{672'504, "$67,250"}, {125, "$12.50"}, {5, "$0.5000"}}) {
    Event liq(18, now - kS);
    liq.value(1, price).byte(103, static_cast<uint8_t>(price == 672'504 ? -1 : -1)).u32(108, 1);
    if (price == 125) liq.byte(103, static_cast<uint8_t>(-1));
    c = *fund_event_card(liq.e, "BTC long liquidated", "", CardZone{}, now);
    EXPECT_EQ(row(c, "Price"), text);
    EXPECT_EQ(row(c, "Side"), "A long was forced to sell");
  }

  Event chain(19, now - kS);
  chain.u32(108, 2).value(0, 5);
  c = *fund_event_card(chain.e, "Mempool", "", CardZone{}, now);
  // Detail 2 has no rows of its own, so the value is not shown and only "From" remains.
  ASSERT_EQ(c.rows.size(), 1u);
  EXPECT_EQ(c.rows[0].first, "From");

  Event cot(13, now - kS);
  cot.value(0, -1234);
  c = *fund_event_card(cot.e, "Bitcoin futures\nCFTC legacy report", "", CardZone{}, now);
  EXPECT_EQ(row(c, "Position"), "1,234 contracts net short");
  EXPECT_EQ(row(c, "Week before"), "<none>");
  EXPECT_EQ(row(c, "Change"), "<none>");
  EXPECT_EQ(row(c, "Report"), "CFTC legacy report");
  Event cot_empty(13, now - kS);
  c = *fund_event_card(cot_empty.e, "Bitcoin futures", "", CardZone{}, now);
  EXPECT_EQ(row(c, "Week before"), "<none>");
  EXPECT_EQ(row(c, "Report"), "");

  Event basis(17, now - kS);
  basis.value(0, 523).byte(103, static_cast<uint8_t>(-4)).byte(102, 17);
  c = *fund_event_card(basis.e, "ETH quarterly", "", CardZone{}, now);
  EXPECT_EQ(row(c, "Annualized"), "5.23%");
  EXPECT_EQ(row(c, "Expires"), "<none>");
  // The expiry is a date written as a decimal number, year, month and day: 20260925 becomes
  // 2026-09-25.
  basis.value(2, 20260925);
  c = *fund_event_card(basis.e, "ETH quarterly", "", CardZone{}, now);
  EXPECT_EQ(row(c, "Expires"), "2026-09-25");

  Event speech(3, now);
  // This kind has no card of its own, and the empty result says so; the generic card above accepts
  // the same kind.
  EXPECT_FALSE(fund_event_card(speech.e, "Speech", "", CardZone{}, now).has_value());
}

// Only the rows the card names as conditional wait for their value; every other row of a
// kind is written whatever its event holds, in the card's order.
TEST(CardTexts, RowsThatNeedNoPresentValueAreAlwaysWritten) {
  const int64_t now = kJuly;
  struct Case {
    uint8_t kind;
    uint32_t detail;
    uint8_t unit;
    std::vector<std::string> labels;
  };
  // For kind 19 the detail picks the set of rows, and for kind 17 the unit picks the label, so
  // these kinds appear more than once.
  const std::vector<Case> cases = {
      {13, 0, 0, {"Position", "Report"}},
      {16, 0, 10, {"Open interest"}},
      {17, 0, 17, {"Annualized"}},
      {17, 0, 16, {"Above the index"}},
      {18, 1, 10, {"Side", "Size", "Price"}},
      {19, 1, 0, {"Next block", "Within 30 minutes", "Within an hour", "Cheapest"}},
      {19, 4, 1, {"Expected change", "Done so far", "Blocks left"}},
      {19, 5, 0, {"Hashrate"}},
      {19, 6, 0, {"Height"}},
      {19, 7, 10, {"In circulation"}},
      {20, 0, 5, {"Reading"}},
  };
  for (const Case& k : cases) {
    Event ev(k.kind, now - kS);
    ev.u32(108, k.detail).byte(102, k.unit);
    const EventCard c = *fund_event_card(ev.e, "BTC 1", "", CardZone{}, now);
    std::vector<std::string> labels;
    // "From" and "Fetched" are not particular to a kind and are left out before the lists are
    // compared; the comparison then covers order as well as presence.
    for (const auto& r : c.rows)
      if (r.first != "From" && r.first != "Fetched") labels.push_back(r.first);
    EXPECT_EQ(labels, k.labels) << "kind " << int(k.kind) << " metric " << k.detail;
  }
  Event chain(19, now - kS);
  // Four different values, so a row that reads the wrong slot shows up: "Cheapest" must take the
  // last one.
  chain.u32(108, 1).value(0, 12).value(1, 9).value(2, 6).value(3, 3);
  const EventCard fees = *fund_event_card(chain.e, "Mempool", "", CardZone{}, now);
  EXPECT_EQ(row(fees, "Cheapest"), "3 sat/vB");
  Event liq(18, now - kS);
  liq.value(0, 18).value(1, 672'504).byte(103, static_cast<uint8_t>(-1)).byte(102, 10).u32(108, 2);
  const EventCard l = *fund_event_card(liq.e, "BTC short liquidated", "", CardZone{}, now);
  EXPECT_EQ(row(l, "Side"), "A short was forced to buy");
  EXPECT_EQ(row(l, "Price"), "$67,250");
}

TEST(CardTexts, ActivityCardListsTheLatestThreeOfEachGroup) {
  core::Instrument inst = test::instrument(1, "AAPL", 2, 1);
  inst.asset_class = core::AssetClass::Equity;
  const std::vector<core::FundKey> keys = core::instrument_fund_keys(inst);
  const int64_t now = kJuly;
  std::vector<core::FundEvent> events;
  std::vector<uint8_t> text;
  // Titles are packed into one shared buffer, and the event records where its title starts and how
  // long it is. The start is read before the title is appended; offsets also stay valid when the
  // buffer grows.
  const auto add = [&](uint8_t kind, int64_t t, std::string_view title, uint8_t importance = 0) {
    Event ev(kind, t);
    ev.u32(80, static_cast<uint32_t>(text.size())).u16(88, static_cast<uint16_t>(title.size())).byte(99, importance);
    if (!keys.empty()) {
      // The instrument's first key is copied into the event, which ties the event to this
      // instrument.
      ev.u64(64, static_cast<int64_t>(keys[0].a)).u64(72, static_cast<int64_t>(keys[0].b));
      ev.byte(101, static_cast<uint8_t>(keys[0].kind));
    }
    text.insert(text.end(), title.begin(), title.end());
    events.push_back(ev.e);
  };
  const EventCard none = company_activity_card(inst, events, text, CardZone{}, now);
  ASSERT_EQ(none.rows.size(), 1u);
  EXPECT_EQ(none.rows[0].first, "Nothing yet");
  if (keys.empty()) GTEST_SKIP() << "no lookup keys for this instrument";
  // Four filings, one to four hours old; the card keeps three, newest first, so number 4 drops
  // out.
  for (int i = 1; i <= 4; ++i) add(9, now - i * 3'600 * kS, "10-Q number " + std::to_string(i));
  // "Jobs" comes sooner but has importance 2; only "Rates", with 3, is expected under "Coming".
  add(1, now + 3'600 * kS, "Jobs", 2);
  add(1, now + 7'200 * kS, "Rates", 3);
  add(10, now - kS, std::string(70, 'h'));
  const EventCard c = company_activity_card(inst, events, text, CardZone{}, now);
  std::vector<std::string> labels;
  for (const auto& r : c.rows) labels.push_back(r.first);
  // Groups keep a fixed order whatever their times: the news is one second old and still comes
  // last.
  EXPECT_EQ(labels, (std::vector<std::string>{"Filing", "Filing", "Filing", "Coming", "News"}));
  EXPECT_EQ(c.rows[0].second.substr(0, 12), "10-Q number ");
  EXPECT_EQ(c.rows[0].second[12], '1');
  EXPECT_EQ(c.rows[3].second.substr(0, 5), "Rates");
  EXPECT_EQ(c.rows[4].second, std::string(61, 'h') + "...");
}

}  // namespace
}  // namespace qx::sdk
