// The built-in calendar source. It asks for the internal address once per UTC day and
// rewrites the whole calendar each time; the store keeps one event per id.
#include "fund/calendar.hpp"

#include <array>

#include "core/hash.hpp"

namespace qx::fund {

namespace {

// Builds calendar events from fixed date tables, without reading any response. build_requests
// hands out one request per UTC day, and parse then walks the Fed, ECB and market tables in turn.
// Each row starts from base_event, gets its time and id, and goes through push_if_recent, which
// drops old rows and stamps the rest. Ids depend on the table date and a code, not on the time of
// the run, so a daily rewrite meets the same ids again.
constexpr int64_t kDay = core::kNsPerDay;
constexpr int64_t kMinute = core::kNsPerMinute;
constexpr int64_t kHour = core::kNsPerHour;
constexpr int64_t kKeepBack = 60 * kDay;

constexpr std::array<CalendarDate, 20> kClosed = {
    {{2026, 1, 1},  {2026, 1, 19},  {2026, 2, 16},  {2026, 4, 3}, {2026, 5, 25},  {2026, 6, 19}, {2026, 7, 3},
     {2026, 9, 7},  {2026, 11, 26}, {2026, 12, 25}, {2027, 1, 1}, {2027, 1, 18},  {2027, 2, 15}, {2027, 3, 26},
     {2027, 5, 31}, {2027, 6, 18},  {2027, 7, 5},   {2027, 9, 6}, {2027, 11, 25}, {2027, 12, 24}}};
constexpr std::array<CalendarDate, 3> kEarly = {{{2026, 11, 27}, {2026, 12, 24}, {2027, 11, 26}}};

constexpr std::string_view kFedLink = "https://www.federalreserve.gov/monetarypolicy/fomccalendars.htm";
constexpr std::string_view kEcbLink = "https://www.ecb.europa.eu/press/calendars/mgcgc/html/index.en.html";
constexpr std::string_view kNyseLink = "https://www.nyse.com/markets/hours-calendars";

// Division rounds toward zero, so a negative remainder takes one more day off: -1 ns gives day -1,
// not 0.
int64_t floor_day(int64_t ns) {
  return ns / kDay - (ns % kDay < 0 ? 1 : 0);
}

// Midnight UTC of a table date, or none for an impossible date.
std::optional<int64_t> midnight(const CalendarDate& d) {
  return civil_to_unix_ns(d.year, static_cast<uint32_t>(d.month), static_cast<uint32_t>(d.day), 0, 0, 0);
}

core::FundEvent base_event(int64_t now) {
  core::FundEvent e;
  e.fetched_ns = now;
  e.actual = e.expected = e.before = e.revised_before = core::kFundNone;
  e.source = kCalendarSourceId;
  for (auto& s : e.value_sources) s = kCalendarSourceId;
  return e;
}

// Needs time_ns to be set already, and overwrites all flags.
void stamp(core::FundEvent& e, int64_t now) {
  const PastStamp p = past_event_stamp(e.time_ns, now);
  e.known_ns = p.known_ns;
  e.flags = p.past ? 0x1000 : 0;
}

// Takes the event by value, so the stamp does not reach the caller's copy. A row exactly 60 days
// old is still kept.
void push_if_recent(core::FundBatch& batch, core::FundEvent e, int64_t now, std::string_view title,
                    std::string_view link) {
  if (e.time_ns < now - kKeepBack) return;
  stamp(e, now);
  core::fund_batch_push(batch, e, title, link);
}

}  // namespace

std::span<const CalendarDate> us_market_closed_dates() {
  return kClosed;
}
std::span<const CalendarDate> us_market_early_close_dates() {
  return kEarly;
}

FundPlan CalendarSource::build_requests(int64_t now_ns) {
  const int64_t day = floor_day(now_ns);
  FundPlan plan;
  plan.next_due_ns = (day + 1) * kDay;
  // The day counts as done once its request is built. Later calls on that day get an empty plan
  // that is due at the next UTC midnight, until reset() clears last_day_.
  if (day == last_day_) return plan;
  last_day_ = day;
  FundRequest r;
  r.url = "static://tables";
  r.cache_key = core::hash64_seeded(r.url, 0);
  r.timeout_ms = 20000;
  r.cost = 1;
  r.method = 0;
  r.use_cache = 1;
  plan.requests.push_back(std::move(r));
  return plan;
}

ParseResult CalendarSource::parse(const FundRequest&, const FundResponse&, int64_t now, core::FundBatch& batch) {
  for (const CalendarDate& d : fomc_decision_dates()) {
    const auto day = midnight(d);
    if (!day) continue;
    const std::string date = date_text(d);
    core::FundEvent e = base_event(now);
    e.subject_key = 840;
    e.country = 840;
    e.currency[0] = 'U', e.currency[1] = 'S', e.currency[2] = 'D';
    e.kind = 2;
    e.subject_kind = 1;
    // local holds New York wall-clock time counted as if it were UTC; the loop below converts it.
    struct Row {
      int64_t local;
      std::string_view title;
      uint8_t importance;
      uint32_t code;
      uint8_t unit;
      int8_t exp10;
    };
    const Row rows[] = {
        {*day + 14 * kHour, "Fed interest-rate decision", 3, 1, 1, -6},
        {*day + 14 * kHour + 30 * kMinute, "Fed chair press conference", 2, 4, 0, 0},
        {*day + 21 * kDay + 14 * kHour, "Fed meeting minutes", 2, 3, 0, 0},
    };
    // Each row is converted on its own because the clocks can change between a decision and its
    // minutes 21 days later. For 2026-10-28 the decision falls at 18:00 UTC in summer time, the
    // minutes on 2026-11-18 at 19:00 UTC in winter time.
    for (const Row& r : rows) {
      core::FundEvent x = e;
      x.time_ns = new_york_local_to_utc(r.local);
      // The key carries the decision date for all three rows, the minutes included, so the code is
      // what keeps their ids apart.
      x.id = decision_key_id("fed", date, r.code);
      x.importance = r.importance;
      x.series = r.code;
      x.unit = r.unit;
      x.exp10 = r.exp10;
      push_if_recent(batch, x, now, r.title, kFedLink);
    }
  }
  for (const CalendarDate& d : ecb_decision_dates()) {
    const auto day = midnight(d);
    if (!day) continue;
    const std::string date = date_text(d);
    core::FundEvent e = base_event(now);
    e.subject_key = 0x455552;
    e.currency[0] = 'E', e.currency[1] = 'U', e.currency[2] = 'R';
    e.kind = 2;
    e.subject_kind = 2;
    core::FundEvent dec = e;
    // 14:15 in Frankfurt is 13:15 UTC for 2026-12-17 and 12:15 UTC for 2027-04-29.
    dec.time_ns = frankfurt_local_to_utc(*day + 14 * kHour + 15 * kMinute);
    dec.id = decision_key_id("ecb", date, 1);
    dec.importance = 3;
    dec.series = 1;
    dec.unit = 1;
    dec.exp10 = -6;
    push_if_recent(batch, dec, now, "European Central Bank decision", kEcbLink);
    core::FundEvent conf = e;
    conf.time_ns = frankfurt_local_to_utc(*day + 14 * kHour + 45 * kMinute);
    conf.id = decision_key_id("ecb", date, 4);
    conf.importance = 2;
    conf.series = 4;
    push_if_recent(batch, conf, now, "ECB press conference", kEcbLink);
  }
  const auto market_days = [&](std::span<const CalendarDate> days, uint32_t code, std::string_view title) {
    for (const CalendarDate& d : days) {
      const auto day = midnight(d);
      if (!day) continue;
      core::FundEvent e = base_event(now);
      // A market day has no hour of its own: it sits at midnight UTC, and its nonzero time_state
      // keeps it out of the reminder scan.
      e.time_ns = *day;
      e.id = core::fund_key_id(5, "nyse|" + date_text(d) + "|" + (code == 1 ? "0" : "1"));
      e.subject_key = 840;
      e.country = 840;
      e.currency[0] = 'U', e.currency[1] = 'S', e.currency[2] = 'D';
      e.kind = 5;
      e.importance = 1;
      e.time_state = 1;
      e.subject_kind = 1;
      e.series = code;
      push_if_recent(batch, e, now, title, kNyseLink);
    }
  };
  market_days(kClosed, 1, "US stock market closed");
  market_days(kEarly, 2, "US stock market closes early");
  return {};
}

}  // namespace qx::fund
