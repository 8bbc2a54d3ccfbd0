/*
 * Turns meeting lists, schedule exceptions, weekday rules and past release days into a 14-day
 * outlook. Days are whole numbers counted from 1970-01-01, so weekdays come from plain remainders.
 * The outlook_add functions and day_of_month_window all append to one caller-owned vector and
 * leave it unsorted, so upcoming_release_order has to run after the last of them. Each entry
 * carries the basis of its date and an evidence text for the reader.
 */
#include "macro/events/release_rules.hpp"

#include <algorithm>
#include <cmath>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"

namespace qx::macro {

namespace {

// The remainder takes the sign of the dividend in C++, so days before 1970 need the shift: -1 % 7
// is -1 and becomes 6.
int64_t mod7(int64_t d) {
  const int64_t w = d % 7;
  return w < 0 ? w + 7 : w;
}
bool is_friday(int64_t d) {
  // Day 0 was a Thursday, so adding 4 numbers the weekdays from Sunday as 0: day 1 gives 5, a
  // Friday.
  return mod7(d + 4) == 5;
}

// Compares kind and first day only; a different last day or basis still counts as the same entry.
bool has_entry(const std::vector<UpcomingRelease>& out, MacroEventKind kind, int64_t first_day) {
  return std::any_of(out.begin(), out.end(),
                     [&](const UpcomingRelease& u) { return u.kind == kind && u.first_day == first_day; });
}

// Round half away from zero.
int64_t round_half_away(double v) {
  return static_cast<int64_t>(std::round(v));
}

}  // namespace

std::string_view macro_event_label(MacroEventKind kind) {
  // Indexed by the enum value, so the order must follow MacroEventKind. The modulo keeps an
  // out-of-range value inside the table; a seventh kind would take the first label unless the
  // table and the modulus both grow.
  static constexpr std::string_view kLabels[] = {
      "FOMC decision", "US CPI", "US nonfarm payrolls", "EIA petroleum status (Wed)", "USDA WASDE", "OPEC"};
  return kLabels[static_cast<size_t>(kind) % 6];
}

int64_t eia_release_day(int64_t f, std::span<const WpsrScheduleException> exceptions) {
  for (const WpsrScheduleException& e : exceptions)
    if (e.week_ending == f) return e.release_day;
  // From a Friday this is the following Wednesday: 2025-11-21 gives 2025-11-26.
  return f + 5;
}

int64_t bls_expected_release_day(int64_t year, uint32_t month) {
  // Remainder 0 is a Thursday, so d - mod7(d) is the last Thursday up to the 16th, and 22 days
  // later is a Friday. For November 2024 the 16th is a Saturday, the Thursday is the 14th and the
  // result is 2024-12-06. The Thursday lies between the 10th and the 16th, so the result is always
  // in the next month.
  const int64_t d = days_from_civil(year, month, 16);
  return d - mod7(d) + 22;
}

// Holds each recorded day against the rule day for the month before it. The days must ascend,
// because the recent tally and the latest misses are taken by position.
std::optional<std::string> bls_rule_check(std::span<const int64_t> days) {
  uint64_t matched = 0, checked = 0, matched_recent = 0, checked_recent = 0;
  std::vector<int64_t> misses;
  const size_t n = days.size();
  for (size_t i = 0; i < n; ++i) {
    int64_t year;
    unsigned month, dom;
    civil_from_day_number(days[i], year, month, dom);
    const int64_t ry = month == 1 ? year - 1 : year;
    const uint32_t rm = month == 1 ? 12 : month - 1;
    const int64_t e = bls_expected_release_day(ry, rm);
    if (year >= 2010) {
      ++checked;
      if (e == days[i])
        ++matched;
      else
        misses.push_back(days[i]);
    }
    // Written as a sum because n - 36 would wrap for a shorter list; with 36 days or fewer all of
    // them count. Unlike the tally above, this one has no 2010 cut.
    if (i + 36 >= n) {
      ++checked_recent;
      if (e == days[i]) ++matched_recent;
    }
  }
  if (checked == 0) return std::nullopt;
  const double percent = static_cast<double>(matched) * 100 / static_cast<double>(checked);
  std::string latest;
  // Reads the misses from the back, so up to four appear, newest first.
  for (size_t k = 0; k < 4 && k < misses.size(); ++k)
    latest += (k ? ", " : "") + format_day_iso(misses[misses.size() - 1 - k]);
  return "BLS employment-situation rule (third Friday after the reference week) matched " + std::to_string(matched) +
         " of " + core::count_text(checked, "recorded first-print day") + " since 2010 (" + format_fixed(percent, 0) +
         "%), " + std::to_string(matched_recent) + " of the last " + std::to_string(checked_recent) +
         "; misses are holidays, shutdowns and rescheduled releases (latest misses: " + latest + ").";
}

void outlook_add_fomc(std::vector<UpcomingRelease>& out, int64_t today, std::span<const FomcMeeting> meetings) {
  for (const FomcMeeting& m : meetings) {
    // Both ends are inclusive. The decision day alone is tested, so a meeting that began before
    // today is kept while its decision is still ahead.
    if (m.decision_day < today || m.decision_day > today + kOutlookDays) continue;
    std::string ev = std::string(kFedSiteHost) +
                     "/monetarypolicy/fomccalendars.htm (archived raw/calendar/fomc_calendars.html): meeting " +
                     format_day_iso(m.first_day) + " to " + format_day_iso(m.decision_day);
    if (m.with_projections) ev += ", with projections";
    out.push_back({ReleaseDateBasis::Listed, std::move(ev), m.decision_day, m.decision_day, MacroEventKind::Fomc});
  }
}

void outlook_add_eia(std::vector<UpcomingRelease>& out, int64_t today,
                     std::span<const WpsrScheduleException> exceptions) {
  std::vector<int64_t> days;
  // Starts before today because a release follows its week end. With today at 2024-11-25, Friday
  // 11-22 gives 11-27 and 11-29 gives 12-04, while 11-15 gives 11-20 and is dropped.
  for (int64_t f = today - kOutlookDays; f <= today + kOutlookDays; ++f) {
    if (!is_friday(f)) continue;
    const int64_t r = eia_release_day(f, exceptions);
    if (r >= today && r <= today + kOutlookDays) days.push_back(r);
  }
  // Exceptions can move a release out of week order or onto the day of another week, so the days
  // are sorted and merged before entries are made.
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  for (int64_t r : days) {
    const bool listed = std::any_of(exceptions.begin(), exceptions.end(),
                                    [&](const WpsrScheduleException& e) { return e.release_day == r; });
    if (listed)
      out.push_back({ReleaseDateBasis::Listed,
                     std::string(kEiaSiteHost) +
                         " WPSR schedule exception (holiday), archived raw/calendar/eia_wpsr_schedule.html",
                     r, r, MacroEventKind::Eia});
    else
      out.push_back({ReleaseDateBasis::Rule,
                     "EIA standard release: Wednesday 10:30 ET (schedule page lists no exception for this week)", r, r,
                     MacroEventKind::Eia});
  }
}

void outlook_add_payrolls(std::vector<UpcomingRelease>& out, int64_t today, const std::optional<std::string>& note) {
  // The horizon is shorter than any month, so its two ends cover every month it touches. From
  // 2024-11-25 the first pass gives 2024-11-01, already past, and the second gives 2024-12-06.
  // When both ends share a month, has_entry drops the repeat.
  for (int64_t d : {today, today + kOutlookDays}) {
    int64_t year;
    unsigned month, dom;
    civil_from_day_number(d, year, month, dom);
    const int64_t ry = month == 1 ? year - 1 : year;
    const uint32_t rm = month == 1 ? 12 : month - 1;
    const int64_t e = bls_expected_release_day(ry, rm);
    if (e < today || e > today + kOutlookDays || has_entry(out, MacroEventKind::Payrolls, e)) continue;
    out.push_back({ReleaseDateBasis::Rule,
                   "BLS rule, NOT confirmed (" + std::string(kBlsSiteHost) +
                       " answers scripted requests with HTTP 403). " + note.value_or(""),
                   e, e, MacroEventKind::Payrolls});
  }
}

void day_of_month_window(std::vector<UpcomingRelease>& out, int64_t today, MacroEventKind kind,
                         std::span<const int64_t> days) {
  if (days.empty()) return;
  // Takes the last 36 entries by position, so the days must ascend for these to be the most
  // recent.
  const size_t k = std::min<size_t>(36, days.size());
  std::vector<int64_t> dom;
  for (size_t i = days.size() - k; i < days.size(); ++i) {
    int64_t year;
    unsigned month, day;
    civil_from_day_number(days[i], year, month, day);
    dom.push_back(day);
  }
  std::sort(dom.begin(), dom.end());
  // Nearest-rank pick from the sorted days of the month. For 10, 11 and 13 the positions 0.2, 1.0
  // and 1.8 round to 0, 1 and 2, giving 10, 11 and 13; a single day serves as all three.
  const auto at = [&](double q) { return dom[static_cast<size_t>(round_half_away(static_cast<double>(k - 1) * q))]; };
  const int64_t p10 = at(0.1), p50 = at(0.5), p90 = at(0.9);
  int64_t ay, by;
  unsigned am, bm, ad, bd;
  civil_from_day_number(today, ay, am, ad);
  civil_from_day_number(today + kOutlookDays, by, bm, bd);
  std::vector<std::pair<int64_t, uint32_t>> months = {{ay, am}};
  if (by != ay || bm != am) months.emplace_back(by, bm);
  // Any kind other than Cpi is given the USDA host.
  const std::string_view host = kind == MacroEventKind::Cpi ? kBlsSiteHost : kUsdaSiteHost;
  for (const auto& [y, m] : months) {
    const bool recorded = std::any_of(days.begin(), days.end(), [&](int64_t d) {
      int64_t year;
      unsigned month, day;
      civil_from_day_number(d, year, month, day);
      return year == y && month == m;
    });
    // A month that already has a recorded release gets no window.
    if (recorded) continue;
    // The day before the 1st, so that adding a day of the month lands on that day.
    const int64_t base = days_from_civil(y, m, 1) - 1;
    const int64_t lo = base + p10;
    int64_t hi = base + std::min<int64_t>(p90, days_in_month(y, m));
    // p10 past the month's end (31 in a 30-day month) would end the window before it
    // starts: the window is then the day lo.
    if (lo > hi) hi = lo;
    // Only a window that overlaps the horizon is kept; the entry below is then clipped to it,
    // while its text still quotes the unclipped days of the month.
    if (lo > today + kOutlookDays || hi < today || has_entry(out, kind, lo)) continue;
    out.push_back({ReleaseDateBasis::Window,
                   std::string(macro_event_label(kind)) + ": no keyless official calendar reachable (" +
                       std::string(host) + " answers scripted requests with HTTP 403). The middle 80% of the last " +
                       core::count_text(k, "recorded release") + " fell on day " + std::to_string(p10) + " to " +
                       std::to_string(p90) + " of the month (median " + std::to_string(p50) +
                       "); the actual date is unknown.",
                   std::max(lo, today), std::min(hi, today + kOutlookDays), kind});
  }
}

void outlook_add_opec(std::vector<UpcomingRelease>& out, int64_t today) {
  // Added on every call. The two days only span the horizon and are no estimate, which NoDate
  // marks.
  out.push_back({ReleaseDateBasis::NoDate,
                 "OPEC and OPEC+ meeting and MOMR dates: " + std::string(kOpecSiteHost) +
                     " answers scripted requests with HTTP 403 and no other keyless official calendar was found; "
                     "nothing is shown rather than a guess.",
                 today, today + kOutlookDays, MacroEventKind::Opec});
}

void upcoming_release_order(std::vector<UpcomingRelease>& out) {
  std::stable_sort(out.begin(), out.end(), [](const UpcomingRelease& a, const UpcomingRelease& b) {
    const bool ao = a.kind == MacroEventKind::Opec, bo = b.kind == MacroEventKind::Opec;
    if (ao != bo) return bo;
    // Two OPEC entries compare as equal, so the stable sort leaves them in the order they were
    // added.
    if (ao) return false;
    if (a.first_day != b.first_day) return a.first_day < b.first_day;
    return a.kind < b.kind;
  });
}

}  // namespace qx::macro
