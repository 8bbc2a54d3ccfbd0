// What's coming, the data side: local days, the query window, rows, labels and texts.
#include <algorithm>

#include "core/helpers.hpp"
#include "core/time.hpp"
#include "fund_ui/calendar.hpp"
#include "fund_ui/frame.hpp"

namespace qx::fund_ui {

namespace {

constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr int64_t kHourNs = 3'600'000'000'000;

// A sum can overflow only when both signs agree, so the sign of b alone picks the limit. Extreme
// times then stick to the ends of the range instead of wrapping into a wrong day.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
// An overflow implies that neither factor is zero, so comparing the signs is enough to choose the
// limit.
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return r;
}
// Rounds down where plain division rounds toward zero. One hour before 1970 must be day -1; plain
// division would give 0 and merge two days.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}
// The other zones skip the daylight saving lookup and use their standard offset all year.
bool zone_has_dst(core::ZoneKind z) {
  return z != core::ZoneKind::Utc && z != core::ZoneKind::FixedOffset && z != core::ZoneKind::Tokyo;
}
std::string first_line(std::string_view t) {
  return std::string(t.substr(0, t.find('\n')));
}

}  // namespace

// The offset is the one in force at t itself. In New York in July, 02:00 UTC is shifted by -5 h +
// 1 h to 22:00 of the day before, so the earlier day number results.
int64_t local_day_index(int64_t t, core::ZoneKind zone, int16_t offset) {
  int64_t off = core::tz_standard_offset_ns(zone, offset);
  if (zone_has_dst(zone) && core::tz_is_dst(zone, t)) off += kHourNs;
  return floor_div(sat_add(t, off), kDayNs);
}

// The offset depends on the instant being looked for, so both candidates are computed and the
// daylight saving one is kept only if that time applies at it. For New York these are 04:00 and
// 05:00 UTC: July takes the first, January the second.
int64_t local_midnight_utc(int64_t day, core::ZoneKind zone, int16_t offset) {
  const int64_t m = sat_mul(day, kDayNs);
  const int64_t std_off = core::tz_standard_offset_ns(zone, offset);
  if (!zone_has_dst(zone)) return sat_add(m, -std_off);
  const int64_t d = sat_add(m, -(std_off + kHourNs));
  const int64_t t = sat_add(m, -std_off);
  return core::tz_is_dst(zone, d) ? d : t;
}

// Grouping, filtering and sorting all go through this function, so an event can't be kept for one
// day and listed under another.
int64_t calendar_event_day(const core::FundEvent& e, core::ZoneKind zone, int16_t offset) {
  // A date-only event sits at 00:00 UTC of its date: it belongs to that date wherever
  // the trader is, not to the local day that instant falls on.
  if (e.time_state & 1) return floor_div(e.time_ns, kDayNs);
  return local_day_index(e.time_ns, zone, offset);
}

std::string calendar_day_label(int64_t diff, std::string_view date) {
  if (diff == -1) return "Yesterday, " + std::string(date);
  if (diff == 0) return "Today, " + std::string(date);
  if (diff == 1) return "Tomorrow, " + std::string(date);
  return std::string(date);
}

// Expects rows already grouped by day, as take_answer leaves them, since a header is added
// whenever the day differs from the row before. Labels are relative to now, so after midnight the
// same rows move from "Today" to "Yesterday" without a new answer.
std::vector<CalendarItem> calendar_build_items(const std::vector<CalendarRow>& rows, int64_t now, sdk::CardZone zone) {
  std::vector<CalendarItem> items;
  const int64_t today = local_day_index(now, zone.kind, zone.offset_minutes);
  // Day 0 is a valid day, so prev alone can't tell that no header has been written yet.
  bool have = false;
  int64_t prev = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const core::FundEvent& e = rows[i].event;
    const int64_t day = calendar_event_day(e, zone.kind, zone.offset_minutes);
    if (!have || day != prev) {
      // The date text of a date-only event is its UTC date.
      const std::string date =
          (e.time_state & 1) ? sdk::date_text_tz(e.time_ns, sdk::CardZone{}) : sdk::date_text_tz(e.time_ns, zone);
      items.push_back({true, calendar_day_label(day - today, date), 0});
      have = true;
      prev = day;
    }
    items.push_back({false, {}, i});
  }
  return items;
}

std::string calendar_time_text(const core::FundEvent& e, sdk::CardZone zone) {
  if (e.time_state & 1) return "all day";
  return sdk::fmt_time_of_day_tz(e.time_ns, zone);
}

std::string calendar_country_text(const core::FundEvent& e) {
  // The currency is read as exactly three characters, without relying on a terminator.
  return std::string(sdk::fund_country_text(e.country, std::string_view(e.currency, 3)));
}

// Muted until flags has bit 2. After that the colour follows the sign of actual minus expected: 3
// against 2 gives tone 2, and 2 against 3 gives tone 3. Equal values, a missing side or an
// overflowing difference give the plain text tone.
uint8_t calendar_actual_tone(const core::FundEvent& e) {
  if (!(e.flags & 2)) return 1;
  if (e.actual == core::kFundNone || e.expected == core::kFundNone) return 0;
  int64_t d = 0;
  if (__builtin_sub_overflow(e.actual, e.expected, &d)) return 0;
  return d > 0 ? 2 : d < 0 ? 3 : 0;
}

// Returns the first match in list order, an index into rows and not into the display items, which
// is why draw compares it with it.row.
std::optional<size_t> calendar_next_row(const std::vector<CalendarRow>& rows, int64_t now) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].event.time_ns > now && !(rows[i].event.flags & 2)) return i;
  return std::nullopt;
}

// A status text replaces the source list entirely. Otherwise each source id is taken once, in the
// order the rows first show it, and the fixed sentence is used when no id is left.
std::string calendar_sources_footer(const std::vector<CalendarRow>& rows, const std::optional<std::string>& status) {
  if (status) return *status;
  std::vector<uint8_t> ids;
  for (const CalendarRow& r : rows)
    if (r.event.source != 90 && std::find(ids.begin(), ids.end(), r.event.source) == ids.end())
      ids.push_back(r.event.source);
  if (ids.empty()) return "Official calendars: BLS, BEA, Federal Reserve, ECB, Eurostat, ONS";
  std::string t = "Data: ";
  bool nyfed = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) t += ", ";
    switch (ids[i]) {
      case 1:
        t += "BLS";
        break;
      case 2:
        t += "BEA";
        break;
      case 3:
        t += "Federal Reserve";
        break;
      case 4:
        t += "US Treasury";
        break;
      case 7:
        t += "ECB";
        break;
      case 8:
        t += "Eurostat";
        break;
      case 9:
        t += "ONS";
        break;
      case 12:
        t += "New York Fed";
        nyfed = true;
        break;
      default:
        t += "other";
    }
  }
  if (nyfed) t += ". Content from the New York Fed, subject to the Terms of Use at newyorkfed.org";
  return t;
}

std::vector<CalendarRow> calendar_rows(const core::FundQueryResult& a) {
  std::vector<CalendarRow> rows;
  rows.reserve(a.events.size());
  for (const core::FundEvent& e : a.events) {
    const FundItem it = fund_item_from_event(e, a);
    CalendarRow r;
    r.event = e;
    r.title = first_line(it.first);
    r.second = it.second;
    // A missing value becomes an empty string, which draw relies on to choose between a dash and a
    // blank.
    const auto value = [&](int64_t v) {
      return v == core::kFundNone ? std::string() : core::format_fund_value(v, e.exp10, e.unit);
    };
    r.before = value(e.before);
    r.forecast = value(e.expected);
    r.actual = value(e.actual);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string_view calendar_range_text(CalendarRange r) {
  switch (r) {
    case CalendarRange::Today:
      return "today";
    case CalendarRange::Week:
      return "week";
    case CalendarRange::TwoWeeks:
      return "two_weeks";
    default:
      return "today_tomorrow";
  }
}

namespace {
// Counts today as the first day, so TodayTomorrow is 2. Both the query window and the filter in
// take_answer use it and must agree.
int range_days(CalendarRange r) {
  switch (r) {
    case CalendarRange::Today:
      return 1;
    case CalendarRange::Week:
      return 7;
    case CalendarRange::TwoWeeks:
      return 14;
    default:
      return 2;
  }
}
}  // namespace

std::optional<core::FundQuery> CalendarPanel::query_at(int64_t now_ns) const {
  if (!context_known(context)) return std::nullopt;
  const core::ZoneKind z = context.session.tz;
  const int16_t off = context.session.offset;
  const int64_t today = local_day_index(now_ns, z, off);
  const int days = range_days(range);
  const int64_t start = local_midnight_utc(today, z, off);
  const int64_t end = sat_add(start, sat_mul(days, kDayNs));
  core::FundQuery q;
  q.subjects = core::instrument_fund_keys(context);
  // Date-only events sit at 00:00 UTC of their date: the window also spans the UTC
  // days of the listed local dates so a holiday today is never left out.
  q.time_from = std::min(start, sat_mul(today, kDayNs));
  q.time_to = std::max(end, sat_mul(today + days, kDayNs));
  q.kind_mask = 0x1FE;  // economic .. split
  q.limit = 400;
  q.latest_only = true;
  // Relies on the enum's numbers rising with importance: All is 1 and Big is 3.
  q.min_importance = static_cast<uint8_t>(importance);
  return q;
}

// The context is stored first because the zone used for the days below is read from it.
void CalendarPanel::take_answer(const core::FundQueryResult& a, const core::Instrument& ins, int64_t now_ns) {
  context = ins;
  now = now_ns;
  rows = calendar_rows(a);
  // Keep what belongs to the listed days: timed events inside the local window,
  // date-only ones on the listed dates; then each day's rows together, in the hub's
  // order within a day.
  const core::ZoneKind z = context.session.tz;
  const int16_t off = context.session.offset;
  const int64_t today = local_day_index(now_ns, z, off);
  const int64_t last = today + range_days(range);
  std::erase_if(rows, [&](const CalendarRow& r) {
    const int64_t d = calendar_event_day(r.event, z, off);
    // The upper day is exclusive: with today 20000 and two days, 20000 and 20001 stay.
    return d < today || d >= last;
  });
  // Time order alone can split a day. In New York a date-only event at 00:00 UTC comes before a
  // timed one at 01:00 UTC, yet the timed one falls on the previous local day. The stable sort
  // leaves the order within a day alone.
  std::stable_sort(rows.begin(), rows.end(), [&](const CalendarRow& x, const CalendarRow& y) {
    return calendar_event_day(x.event, z, off) < calendar_event_day(y.event, z, off);
  });
  // Taken from its own field of the answer and not from the filtered rows, so the countdown can
  // point past the listed days.
  next_big.reset();
  if (a.has_next_big) {
    const FundItem it = fund_item_from_event(a.next_big, a);
    next_big = CalendarNextBig{first_line(it.first), a.next_big.time_ns, a.next_big.id};
  }
  status_text.reset();
  if (a.failing_sources[0] || a.failing_sources[1]) status_text = "Some sources could not be reached";
  repaint = true;
  answered = true;
}

}  // namespace qx::fund_ui
