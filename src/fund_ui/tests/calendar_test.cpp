// What's coming: local midnights checked against the IANA zone database (the expected
// instants were computed with Python's zoneinfo), the query window, rows, day groups,
// texts and the drawn scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/fund.hpp"
#include "fund_ui/calendar.hpp"
#include "fund_ui/frame.hpp"
#include "fund_ui/tests/helpers.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::fund_ui {
namespace {

constexpr int64_t kS = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kS;

core::Instrument in_zone(core::ZoneKind z, int16_t offset = 0) {
  core::Instrument i;
  i.id = 1;
  i.symbol = *core::symbol_from_text("SPY");
  i.asset_class = core::AssetClass::Equity;
  i.session.tz = z;
  i.session.offset = offset;
  return i;
}

// An event as the built-in calendar writes a market holiday: 00:00 UTC of its date, date only.
core::FundEvent holiday(int64_t day_utc_s, uint64_t id) {
  core::FundEvent e;
  e.time_ns = day_utc_s * kS;
  e.id = id;
  e.country = 840;
  std::memcpy(e.currency, "USD", 3);
  e.source = 90;
  e.kind = 5;
  e.importance = 1;
  e.time_state = 1;
  e.actual = e.expected = e.before = e.revised_before = core::kFundNone;
  return e;
}

// A timed release as an official calendar writes it.
core::FundEvent release(int64_t t_s, uint64_t id, uint8_t source = 1) {
  core::FundEvent e;
  e.time_ns = t_s * kS;
  e.id = id;
  e.country = 840;
  std::memcpy(e.currency, "USD", 3);
  e.source = source;
  e.kind = 1;
  e.importance = 3;
  e.actual = e.expected = e.before = e.revised_before = core::kFundNone;
  return e;
}

TEST(Calendar, LocalMidnightsAgainstZoneinfo) {
  struct Case {
    core::ZoneKind z;
    int16_t off;
    int64_t now_s;     // any instant of the local day
    int64_t midnight;  // zoneinfo's local midnight of that day, UTC seconds
  };
  const Case cases[] = {
      // New York winter: 03:30 UTC on 10 January is 22:30 on the 9th.
      {core::ZoneKind::NewYork, 0, 1736479800, 1736398800},
      // New York summer: midnight at -4 h.
      {core::ZoneKind::NewYork, 0, 1752552000 + 3600 * 13, 1752552000},
      // The spring-forward day starts in standard time, the next one in daylight time.
      {core::ZoneKind::NewYork, 0, 1741496400 + 3600 * 20, 1741496400},
      {core::ZoneKind::NewYork, 0, 1741579200 + 60, 1741579200},
      // The fall-back day starts in daylight time, the next one in standard time.
      {core::ZoneKind::NewYork, 0, 1762056000 + 3600 * 23, 1762056000},
      {core::ZoneKind::NewYork, 0, 1762146000 + 3600, 1762146000},
      // +5:30: 20:00 UTC on 1 January is 01:30 on the 2nd, whose midnight is 18:30 UTC on the 1st.
      {core::ZoneKind::FixedOffset, 330, 1735761600, 1735756200},
      {core::ZoneKind::Tokyo, 0, 1737298800 + 3600 * 10, 1737298800},
      {core::ZoneKind::Berlin, 0, 1743289200 + 3600 * 5, 1743289200},
      {core::ZoneKind::Sydney, 0, 1736427600 + 3600 * 2, 1736427600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now_s);
    const int64_t day = local_day_index(c.now_s * kS, c.z, c.off);
    EXPECT_EQ(local_midnight_utc(day, c.z, c.off), c.midnight * kS);
    // The midnight is the first instant of its day and the instant before it is the day before.
    EXPECT_EQ(local_day_index(c.midnight * kS, c.z, c.off), day);
    EXPECT_EQ(local_day_index(c.midnight * kS - 1, c.z, c.off), day - 1);
  }
  // Before 1970 days count down; the ends of the range saturate.
  EXPECT_EQ(local_day_index(-1, core::ZoneKind::Utc, 0), -1);
  EXPECT_EQ(local_midnight_utc(INT64_MAX / kDay + 5, core::ZoneKind::NewYork, 0), INT64_MAX);
}

TEST(Calendar, QueryWindow) {
  CalendarPanel p;
  EXPECT_FALSE(p.query_at(1736479800 * kS));  // no context yet
  p.context = in_zone(core::ZoneKind::NewYork);
  auto q = p.query_at(1736479800 * kS);
  ASSERT_TRUE(q);
  // Local 9 January starts at 05:00 UTC; two days end at 05:00 UTC on the 11th. The window
  // also holds the UTC days of 9 and 10 January, where date-only events sit.
  EXPECT_EQ(q->time_from, 1736380800 * kS);  // 00:00 UTC 9 January
  EXPECT_EQ(q->time_to, 1736571600 * kS);    // 05:00 UTC 11 January
  EXPECT_EQ(q->kind_mask, 0x1FEu);
  EXPECT_EQ(q->limit, 400u);
  EXPECT_TRUE(q->latest_only);
  EXPECT_FALSE(q->descending);
  EXPECT_FALSE(q->with_bodies);
  EXPECT_EQ(q->min_importance, 3);
  EXPECT_EQ(q->subjects, core::instrument_fund_keys(p.context));
  // The window moves only with the local date.
  EXPECT_EQ(*p.query_at((1736398800 + 86399) * kS), *q);
  EXPECT_NE(*p.query_at((1736398800 + 86400) * kS), *q);
  // Tokyo, where local midnight comes before UTC midnight: the local window holds both.
  p.context = in_zone(core::ZoneKind::Tokyo);
  p.range = CalendarRange::Today;
  q = p.query_at((1737298800 + 3600 * 10) * kS);
  EXPECT_EQ(q->time_from, 1737298800 * kS);
  EXPECT_EQ(q->time_to, 1737417600 * kS);  // 00:00 UTC 21 January
  ASSERT_FALSE(p.apply_settings_json(*core::json_parse(R"({"importance": "all"})")));
  EXPECT_EQ(p.query_at(0)->min_importance, 1);
}

core::FundQueryResult answer_of(const std::vector<std::pair<core::FundEvent, std::string>>& evs) {
  core::FundQueryResult r;
  for (const auto& [e, title] : evs) core::fund_result_push(r, e, title, "https://example.org/x", "");
  return r;
}

std::vector<std::string> labels(const CalendarPanel& p) {
  std::vector<std::string> out;
  for (const CalendarItem& it : calendar_build_items(p.rows, p.now, display_zone(p.context)))
    out.push_back(it.header ? it.label
                            : "  " + p.rows[it.row].title + " " +
                                  calendar_time_text(p.rows[it.row].event, display_zone(p.context)));
  return out;
}

// A market holiday is listed on its own date: in New York on the day the market is closed
// (not the evening before), in Tokyo on that date too.
TEST(Calendar, DateOnlyHolidaysOnTheirDate) {
  const int64_t mlk = 1737331200;                                         // 20 January 2025, 00:00 UTC
  const auto a = answer_of({{release(mlk - 3600 * 2, 11), "Fed speech"},  // 19 Jan 17:00 New York
                            {holiday(mlk, 12), "US stock market closed"},
                            {release(mlk + 3600 * 15, 13), "Housing index"}});  // 20 Jan 10:00 New York
  CalendarPanel ny;
  ny.range = CalendarRange::TodayTomorrow;
  ny.take_answer(a, in_zone(core::ZoneKind::NewYork), (mlk - 3600 * 4) * kS);  // 19 Jan 15:00 local
  EXPECT_EQ(labels(ny), (std::vector<std::string>{"Today, Sun 19 Jan", "  Fed speech 5:00 pm", "Tomorrow, Mon 20 Jan",
                                                  "  US stock market closed all day", "  Housing index 10:00 am"}));
  // On the holiday itself it is under Today.
  CalendarPanel ny2;
  ny2.take_answer(a, in_zone(core::ZoneKind::NewYork), (mlk + 3600 * 14) * kS);
  EXPECT_EQ(labels(ny2), (std::vector<std::string>{"Today, Mon 20 Jan", "  US stock market closed all day",
                                                   "  Housing index 10:00 am"}));
  CalendarPanel tk;
  tk.range = CalendarRange::Today;
  tk.take_answer(a, in_zone(core::ZoneKind::Tokyo), (mlk + 3600 * 2) * kS);  // 20 Jan 11:00 Tokyo
  // Within its date the holiday keeps the hub's order: after the speech, which the hub
  // places at an earlier instant.
  EXPECT_EQ(labels(tk), (std::vector<std::string>{"Today, Mon 20 Jan", "  Fed speech 7:00 am",
                                                  "  US stock market closed all day"}));
}

TEST(Calendar, DayLabelsAndTexts) {
  EXPECT_EQ(calendar_day_label(-1, "Thu 9 Jan"), "Yesterday, Thu 9 Jan");
  EXPECT_EQ(calendar_day_label(0, "Thu 9 Jan"), "Today, Thu 9 Jan");
  EXPECT_EQ(calendar_day_label(1, "Thu 9 Jan"), "Tomorrow, Thu 9 Jan");
  EXPECT_EQ(calendar_day_label(2, "Thu 9 Jan"), "Thu 9 Jan");
  struct C {
    uint16_t country;
    const char* cur;
    const char* text;
  };
  for (const C& c : {C{840, "XXX", "US"}, C{826, "XXX", "UK"}, C{392, "JPY", "Japan"}, C{124, "", "Canada"},
                     C{36, "", "Australia"}, C{756, "", "Switzerland"}, C{0, "EUR", "Euro area"},
                     C{250, "EUR", "Euro area"}, C{250, "XXX", ""}, C{0, "GBP", "UK"}, C{0, "USD", "US"}}) {
    core::FundEvent e;
    e.country = c.country;
    std::memcpy(e.currency, c.cur, std::strlen(c.cur));
    EXPECT_EQ(calendar_country_text(e), c.text) << c.country << c.cur;
  }
  core::FundEvent e = release(0, 1);
  e.actual = 32;
  e.expected = 30;
  EXPECT_EQ(calendar_actual_tone(e), 1);  // no result flag: muted
  e.flags = 2;
  EXPECT_EQ(calendar_actual_tone(e), 2);
  e.actual = 28;
  EXPECT_EQ(calendar_actual_tone(e), 3);
  e.actual = 30;
  EXPECT_EQ(calendar_actual_tone(e), 0);
  e.expected = core::kFundNone;
  EXPECT_EQ(calendar_actual_tone(e), 0);
  e.actual = INT64_MAX;
  e.expected = -5;
  EXPECT_EQ(calendar_actual_tone(e), 0);  // the difference overflows
  e.time_state = 0;
  e.time_ns = 1736519400 * kS;  // 14:30 UTC
  EXPECT_EQ(calendar_time_text(e, {core::ZoneKind::NewYork, 0}), "9:30 am");
  e.time_state = 1;
  EXPECT_EQ(calendar_time_text(e, {core::ZoneKind::NewYork, 0}), "all day");
}

TEST(Calendar, SourcesFooter) {
  const auto rows_from = [](std::initializer_list<uint8_t> sources) {
    std::vector<CalendarRow> rows;
    for (uint8_t s : sources) rows.push_back({release(0, 1, s), "", "", "", "", ""});
    return rows;
  };
  EXPECT_EQ(calendar_sources_footer(rows_from({1, 1, 90, 7}), std::nullopt), "Data: BLS, ECB");
  EXPECT_EQ(calendar_sources_footer(rows_from({12}), std::nullopt),
            "Data: New York Fed. Content from the New York Fed, subject to the Terms of Use at newyorkfed.org");
  EXPECT_EQ(calendar_sources_footer(rows_from({50, 51}), std::nullopt), "Data: other, other");
  EXPECT_EQ(calendar_sources_footer({}, std::nullopt),
            "Official calendars: BLS, BEA, Federal Reserve, ECB, Eurostat, ONS");
  EXPECT_EQ(calendar_sources_footer(rows_from({90}), std::nullopt),
            "Official calendars: BLS, BEA, Federal Reserve, ECB, Eurostat, ONS");
  EXPECT_EQ(calendar_sources_footer(rows_from({1}), std::string("Some sources could not be reached")),
            "Some sources could not be reached");
}

TEST(Calendar, RowsFromAnswer) {
  auto e = release(1736519400, 5);
  e.actual = 2560;
  e.expected = 2400;
  e.before = 2270;
  e.exp10 = -1;
  e.unit = 0;
  e.flags = 2;
  auto a = answer_of({{e, "Nonfarm payrolls\nChange in jobs, thousands"}});
  a.failing_sources[0] = 1 << 3;
  a.has_next_big = true;
  core::fund_result_push(a, release(1736519400 + 60, 6), "CPI\nmore", "", "");
  a.next_big = a.events.back();
  a.events.pop_back();
  CalendarPanel p;
  p.range = CalendarRange::TwoWeeks;
  p.take_answer(a, in_zone(core::ZoneKind::NewYork), 1736479800 * kS);
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].title, "Nonfarm payrolls");
  EXPECT_EQ(p.rows[0].second, "https://example.org/x");
  EXPECT_EQ(p.rows[0].actual, core::format_fund_value(2560, -1, 0));
  EXPECT_EQ(p.rows[0].before, core::format_fund_value(2270, -1, 0));
  ASSERT_TRUE(p.next_big);
  EXPECT_EQ(p.next_big->title, "CPI");
  EXPECT_EQ(p.status_text, "Some sources could not be reached");
  EXPECT_TRUE(p.answered);
  // A text outside the answer's bytes is empty, never a failure.
  core::FundQueryResult bad;
  auto b = release(1736519400, 7);
  b.text_off = 10;
  b.title_len = 50;
  bad.events.push_back(b);
  p.take_answer(bad, in_zone(core::ZoneKind::NewYork), 1736479800 * kS);
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].title, "");
}

TEST(Calendar, InputAndHits) {
  CalendarPanel p;
  const uint64_t g = p.generation;
  sdk::PanelEvent wheel;
  wheel.kind = sdk::PanelEventKind::Scroll;
  wheel.dy = 1;
  EXPECT_EQ(p.handle_event(wheel, nullptr).tag, sdk::kResponseHandled);
  EXPECT_EQ(p.scroll, 0);
  EXPECT_EQ(p.generation, g + 1);  // still redraws
  wheel.dy = -2;
  p.handle_event(wheel, nullptr);
  EXPECT_EQ(p.scroll, 84);
  sdk::PanelEvent cmd;
  cmd.kind = sdk::PanelEventKind::Command;
  cmd.text = "calendar.today";
  EXPECT_EQ(p.handle_event(cmd, nullptr).tag, sdk::kResponseHandled);
  EXPECT_EQ(p.scroll, 0);
  cmd.text = "calendar.other";
  EXPECT_EQ(p.handle_event(cmd, nullptr).tag, sdk::kResponseNothing);
  sdk::PanelEvent press;
  press.kind = sdk::PanelEventKind::Press;
  EXPECT_EQ(p.handle_event(press, nullptr).tag, sdk::kResponseNothing);
}

scene::ChartStyle style_r20() {
  return test::style();
}

std::vector<std::string> texts_of(const scene::PanelScene& s) {
  std::vector<std::string> out;
  for (const scene::TextRun& t : s.texts)
    if (t.text_len) out.emplace_back(reinterpret_cast<const char*>(s.text_bytes.data() + t.text_off), t.text_len);
  return out;
}

bool has_text(const scene::PanelScene& s, std::string_view t) {
  for (const std::string& x : texts_of(s))
    if (x == t) return true;
  return false;
}

TEST(Calendar, PaintBeforeTheFirstAnswer) {
  CalendarPanel p;
  scene::PanelScene s;
  const auto st = style_r20();
  p.paint(nullptr, in_zone(core::ZoneKind::NewYork), st, 1736479800 * kS, s);
  EXPECT_TRUE(has_text(s, "What's coming"));
  EXPECT_TRUE(has_text(s, "big events only"));
  EXPECT_TRUE(has_text(s, "Loading the calendar..."));
  EXPECT_TRUE(has_text(s, "Official calendars: BLS, BEA, Federal Reserve, ECB, Eurostat, ONS"));
  EXPECT_EQ(s.quads.size(), 4u);
  EXPECT_EQ(s.texts.size(), 14u);
  EXPECT_TRUE(p.wants_frame());
  // The same second, nothing asked: the scene is left alone.
  const uint64_t v = s.version;
  p.paint(nullptr, in_zone(core::ZoneKind::NewYork), st, 1736479800 * kS + 5, s);
  EXPECT_EQ(s.version, v);
  p.paint(nullptr, in_zone(core::ZoneKind::NewYork), st, 1736479801 * kS, s);
  EXPECT_NE(s.version, v);
}

TEST(Calendar, ColumnsAndScroll) {
  const auto st = style_r20();
  const int64_t now = 1736479800 * kS;
  std::vector<std::pair<core::FundEvent, std::string>> evs;
  for (int i = 0; i < 9; ++i) evs.push_back({release(1736479800 + 60 * (i + 1), 100 + i), "Event"});
  evs[0].first.expected = 5;
  const auto a = answer_of(evs);
  struct C {
    float w;
    bool forecast;
    bool before, expected;
  };
  for (const C& c : {C{330, true, false, false}, C{331, true, true, false}, C{471, true, true, true},
                     C{471, false, true, false}, C{470, true, true, false}}) {
    CalendarPanel p;
    auto b = a;
    if (!c.forecast) b.events[0].expected = core::kFundNone;
    p.take_answer(b, in_zone(core::ZoneKind::NewYork), now);
    p.resize(c.w, 520);
    scene::PanelScene s;
    p.paint(nullptr, p.context, st, now, s);
    EXPECT_EQ(has_text(s, "Before"), c.before) << c.w;
    EXPECT_EQ(has_text(s, "Expected"), c.expected) << c.w;
    EXPECT_TRUE(has_text(s, "Actual"));
  }
  // 150 px high at r = 20: three slots; ten items (one header, nine rows) clamp to 7 r.
  CalendarPanel p;
  p.take_answer(a, in_zone(core::ZoneKind::NewYork), now);
  p.resize(420, 150);
  sdk::PanelEvent wheel;
  wheel.kind = sdk::PanelEventKind::Scroll;
  wheel.dy = -100;
  p.handle_event(wheel, nullptr);
  scene::PanelScene s;
  p.paint(nullptr, p.context, st, now, s);
  EXPECT_EQ(p.scroll, 140);
  EXPECT_EQ(s.quads.size(), 4u * 3 + 4);
  EXPECT_EQ(s.texts.size(), 7u * 3 + 14);
  ASSERT_EQ(p.row_bands.size(), 3u);
  // The list starts at 3r + 4z = 64: a pointer in the column titles hits nothing, the top
  // edge of the first drawn row hits its event.
  EXPECT_EQ(p.hit_test(10, 63.5f).tag, 25u);
  const sdk::PanelHit h = p.hit_test(10, 64);
  EXPECT_EQ(h.tag, 21u);
  EXPECT_EQ(h.a, 106u);
  EXPECT_EQ(h.b, static_cast<uint64_t>((1736479800 + 60 * 7) * kS));
  const auto card = p.detail_at(10, 64);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->title, "Event");
  // The host shows the card as hover text: the title, then its lines.
  const auto hover = p.hover_text(10, 64);
  ASSERT_TRUE(hover);
  EXPECT_TRUE(hover->starts_with("Event\n"));
  EXPECT_EQ(std::count(hover->begin(), hover->end(), '\n'), static_cast<long>(card->lines.size()));
  EXPECT_FALSE(p.detail_at(10, 10));
  EXPECT_FALSE(p.hover_text(10, 10));
  // 100 px high still has one slot.
  p.resize(420, 100);
  p.paint(nullptr, p.context, st, now, s);
  EXPECT_EQ(p.row_bands.size(), 1u);
}

TEST(Calendar, CountdownDot) {
  const auto st = style_r20();
  const int64_t now = 1736479800 * kS;
  struct C {
    int64_t ahead_s;
    uint32_t color;
  };
  for (const C& c : {C{5, st.down}, C{90, st.accent}, C{180, st.up}, C{-30, st.down}}) {
    CalendarPanel p;
    core::FundQueryResult a;
    core::fund_result_push(a, release(1736479800 + c.ahead_s, 9), "Rate decision", "", "");
    a.has_next_big = true;
    a.next_big = a.events.back();
    p.take_answer(a, in_zone(core::ZoneKind::NewYork), now);
    scene::PanelScene s;
    p.paint(nullptr, p.context, st, now, s);
    EXPECT_EQ(s.quads[1].color, c.color) << c.ahead_s;
    EXPECT_TRUE(p.wants_frame());
  }
  // Upcoming without a value shows "-" under Actual; answered without a next big event.
  CalendarPanel p;
  p.take_answer(answer_of({{release(1736479800 + 60, 3), "Claims"}}), in_zone(core::ZoneKind::NewYork), now);
  scene::PanelScene s;
  p.paint(nullptr, p.context, st, now, s);
  EXPECT_TRUE(has_text(s, "-"));
  EXPECT_TRUE(has_text(s, "No big event scheduled in the next days"));
  EXPECT_FALSE(p.wants_frame());
}

}  // namespace
}  // namespace qx::fund_ui
