// Earnings calendar: companies' results dates by local day, with our estimate of the
// next date where a company has reported but announced none.
#include <algorithm>
#include <map>

#include "core/helpers.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "fund_ui/calendar.hpp"
#include "fund_ui/kinds.hpp"
#include "fund_ui/painter.hpp"

namespace qx::fund_ui {

namespace {

// The numeric values index kDateIs and kDateTone, so all three must keep the same order.
enum class DateIs : uint8_t { Confirmed = 0, Tentative = 1, Likely = 2, Reported = 3 };
constexpr std::string_view kDateIs[] = {"Confirmed", "Tentative", "Likely", "Reported"};
constexpr FundTone kDateTone[] = {FundTone::Positive, FundTone::Accent, FundTone::Muted, FundTone::Text};
constexpr std::string_view kRangeLabels[] = {"next 7 days", "next 14 days", "next 30 days", "next 90 days"};
// Paired with kRangeLabels by index. Each is one more than its label because the window starts at
// yesterday's local midnight: 8 days are yesterday, today and the six after it.
constexpr int kRangeDays[] = {8, 15, 31, 91};
constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr int64_t kHourNs = 3'600'000'000'000;

// time is kept apart from the event's own time, since an estimate moves it while item still holds
// the report it came from.
struct Date {
  FundItem item;
  int64_t time = 0;
  std::string company, ticker;
  DateIs is = DateIs::Confirmed;
};

std::string company_name(std::string_view first) {
  std::string_view line = first.substr(0, first.find('\n'));
  // The longer ending must be tested first: "Acme reported results" also ends in " results" and
  // would leave "Acme reported". 17 and 8 are the lengths of the two endings.
  if (line.ends_with(" reported results"))
    line.remove_suffix(17);
  else if (line.ends_with(" results"))
    line.remove_suffix(8);
  return std::string(core::trim_unicode_white(line));
}

// 64-bit FNV-1a over the bytes; it makes a map key from a company name when the event has no
// subject.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

}  // namespace

FundPage EarningsPanel::build_page() const {
  const sdk::CardZone zone = display_zone(context);
  struct Company {
    // Held as an index because dates can reallocate as it grows, which would break a pointer.
    int reported = -1;  // index of the latest Reported date
    bool upcoming = false;
  };
  std::map<std::tuple<uint8_t, uint64_t, uint64_t>, Company> companies;
  std::vector<Date> dates;
  for (const core::FundEvent& e : answer.events) {
    if (e.kind != kKindEarnings) continue;
    FundItem it = fund_item_from_event(e, answer);
    std::string name = company_name(it.first);
    // Events without a subject are keyed by the hash of their name under kind 0. The other branch
    // never yields that kind, so the two sorts of key cannot collide.
    const auto key = e.subject_kind != 0 ? std::make_tuple(e.subject_kind, e.subject_key, e.subject_key2)
                                         : std::make_tuple(uint8_t{0}, fnv1a(name), uint64_t{0});
    Company& c = companies[key];
    // Dropped without setting upcoming, so a cancelled date does not suppress the estimate.
    if (e.flags & 4) continue;  // cancelled
    // The key had to be computed before this, because name is moved from here.
    Date d{std::move(it), e.time_ns, std::move(name),
           e.subject_kind == 3 ? fund_key_ticker_text(e.subject_key) : std::string(), DateIs::Reported};
    // Flag 2 makes a date reported even if its time is still ahead; otherwise the clock decides,
    // and exactly now counts as reported.
    if ((e.flags & 2) || e.time_ns <= now) {
      if (c.reported < 0 || dates[static_cast<size_t>(c.reported)].time < e.time_ns)
        c.reported = static_cast<int>(dates.size());
    } else {
      c.upcoming = true;
      // Flag 0x20 takes precedence over time_state, so a date that carries it is Likely even when
      // its state is 3.
      d.is = (e.flags & 0x20) ? DateIs::Likely : e.time_state == 3 ? DateIs::Tentative : DateIs::Confirmed;
    }
    dates.push_back(std::move(d));
  }
  // Our estimate: a quarter after the last report, moved off the weekend to the Monday.
  for (const auto& [key, c] : companies) {
    if (c.reported < 0 || c.upcoming) continue;
    // A copy, so the reported date stays in the list beside its estimate.
    Date d = dates[static_cast<size_t>(c.reported)];
    const int64_t t = time_add(d.time, 91 * kDayNs);
    // The day is floored by hand, since division truncates toward zero for negative times. 91 days
    // are exactly 13 weeks, so the weekday is that of the report: 5 is Saturday and gets 93 days,
    // 6 is Sunday and gets 92, both landing on Monday.
    const int wd = core::weekday_of_day(t >= 0 ? t / kDayNs : (t - kDayNs + 1) / kDayNs);
    d.time = wd == 5 ? time_add(d.time, 93 * kDayNs) : wd == 6 ? time_add(d.time, 92 * kDayNs) : t;
    d.is = DateIs::Likely;
    dates.push_back(std::move(d));
  }
  const int64_t today = local_day_index(now, zone.kind, zone.offset_minutes);
  const int64_t start = local_midnight_utc(today - 1, zone.kind, zone.offset_minutes);
  const int64_t end = time_add(start, kRangeDays[static_cast<uint8_t>(range)] * kDayNs);
  // Runs after the estimates are added, so they too must fall inside the window.
  std::erase_if(dates, [&](const Date& d) { return d.time < start || d.time >= end; });
  std::stable_sort(dates.begin(), dates.end(), [](const Date& a, const Date& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.ticker != b.ticker) return a.ticker < b.ticker;
    return a.company < b.company;
  });

  FundPage pg;
  pg.title = "Earnings calendar";
  const bool symbol = shows_symbol(who, context);
  const std::string_view label = kRangeLabels[static_cast<uint8_t>(range)];
  pg.subtitle = (symbol ? std::string(context.symbol.view()) : std::string("everyone")) + " - " + std::string(label);
  pg.columns = {{"When", 1.7f, 0, false},
                {"Symbol", 0.8f, 0, false},
                {"Company", 2.2f, 380, false},
                {"Date is", 1.0f, 0, false},
                {"Expected", 1.0f, 520, true}};
  for (size_t i = 0; i < dates.size();) {
    const int64_t day = local_day_index(dates[i].time, zone.kind, zone.offset_minutes);
    // The dates are sorted by time, so those of one local day are adjacent; j ends one past the
    // last of them.
    size_t j = i;
    while (j < dates.size() && local_day_index(dates[j].time, zone.kind, zone.offset_minutes) == day) ++j;
    FundRow cap;
    cap.caption = sdk::date_text_tz(dates[i].time, zone) + "  -  " + core::count_text(j - i, "company", "companies");
    pg.rows.push_back(std::move(cap));
    for (; i < j; ++i) {
      const Date& d = dates[i];
      const core::FundEvent& e = d.item.event;
      std::string when;
      if (d.is == DateIs::Likely) {
        const int64_t dday = local_day_index(d.time, zone.kind, zone.offset_minutes);
        // An estimate is shown by its week: the local day goes back by its weekday number to
        // Monday, and the date text then loses everything up to its first space.
        const int64_t monday = dday - core::weekday_of_day(dday);
        const std::string date = sdk::date_text_tz(local_midnight_utc(monday, zone.kind, zone.offset_minutes), zone);
        when = "Likely the week of " + date.substr(date.find(' ') + 1);
      } else if (e.time_state == 1 || e.time_state == 2) {
        when = "Time not announced";
      } else {
        // New York's wall clock at that instant (UTC-5 h, or UTC-4 h in summer), also on
        // the days the clock changes.
        const int64_t ny = local_day_index(d.time, core::ZoneKind::NewYork, 0);
        const int64_t wall = time_add(d.time, (core::tz_is_dst(core::ZoneKind::NewYork, d.time) ? -4 : -5) * kHourNs);
        const int64_t minute = time_sub(wall, ny * kDayNs) / 60'000'000'000;
        // Minutes since New York's midnight: 570 is 9:30 and 960 is 16:00. In summer 20:30 UTC is
        // 16:30 there, minute 990, so it reads "After the close".
        when = minute < 570   ? "Before the open"
               : minute < 960 ? sdk::fmt_time_of_day_tz(d.time, zone)
                              : "After the close";
      }
      std::string expected = "-";
      if (d.is != DateIs::Reported && e.expected != core::kFundNone) {
        expected = core::format_fund_value(e.expected, e.exp10, e.unit);
        if (expected.empty()) expected = "-";
      }
      FundRow row;
      row.cells = {{when, FundTone::Muted},
                   {d.ticker, FundTone::Accent},
                   {d.company, FundTone::Text},
                   {std::string(kDateIs[static_cast<uint8_t>(d.is)]), kDateTone[static_cast<uint8_t>(d.is)]},
                   {expected, FundTone::Muted}};
      row.item = d.item;
      pg.rows.push_back(std::move(row));
    }
  }
  const size_t n = dates.size();
  pg.notices.push_back({n > 0 ? core::count_text(n, "company", "companies") + " in the " + std::string(label) +
                                    ". Likely = our estimate from the last report."
                              : "Dates marked Likely are our estimate from each company's last report.",
                        FundTone::Muted,
                        {}});
  // The 4 must equal the number of ranges; it wraps the longest one back to the first.
  pg.notices.push_back({"Look further: " + std::string(kRangeLabels[(static_cast<uint8_t>(range) + 1) % 4]),
                        FundTone::Accent, "earnings.range_next"});
  pg.notices.push_back({symbol ? "Show everyone" : "Show this symbol only", FundTone::Accent, "earnings.who_toggle"});
  pg.empty_text = symbol ? "No results date for this symbol. Earnings exist for listed companies."
                         : "No company results dates in view.";
  sec_source_notice(answer, pg.empty_text);
  pg.footer = {
      {"Source: SEC EDGAR 8-K filings (results). An estimated date is ours, not the company's.", FundTone::Muted, {}},
      {"Expected numbers show only when you connect a source for them.", FundTone::Muted, {}}};
  return pg;
}

}  // namespace qx::fund_ui
