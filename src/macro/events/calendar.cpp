/*
 * Turns dated inputs into the finished calendar without reading files. The assembler first makes
 * one list of past event days per family, noting each input that failed, then fills the outlook,
 * and last runs the event studies. The studies turn fund closes into daily returns, compare event
 * days with ordinary days, and correct the p-values of all families together. The numeric event
 * kind ties the day lists, the family texts and the fund choice to one another.
 */
#include "macro/events/calendar.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace qx::macro {

namespace {

constexpr std::string_view kSectorFunds[] = {"SPY", "XLB", "XLC",  "XLE", "XLF", "XLI",
                                             "XLK", "XLP", "XLRE", "XLU", "XLV", "XLY"};
constexpr std::string_view kEnergyFunds[] = {"XLE", "XOP", "USO", "UNG"};
constexpr std::string_view kGrainFunds[] = {"CORN", "SOYB", "WEAT", "DBA"};

// Kinds without a list of their own fall back to the sector funds. XLE stands in two lists, which
// is why the studies cache returns by symbol.
std::span<const std::string_view> funds_of(MacroEventKind k) {
  if (k == MacroEventKind::Eia) return kEnergyFunds;
  if (k == MacroEventKind::Wasde) return kGrainFunds;
  return kSectorFunds;
}

struct FamilyText {
  std::string_view source, caveat;
};
// Indexed by the numeric event kind in event_calendar_assemble, so the order here must match the
// enum and the day lists there.
constexpr FamilyText kFamilies[] = {
    {"decision days of the scheduled meetings on the Federal Reserve calendar page (2021 to date; earlier years are "
     "on historical pages that were not fetched)",
     "Unscheduled meetings are not listed on that page. The 14:00 ET statement lands inside the day, so part of the "
     "day's move happened before it."},
    {"first-print dates in the ALFRED vintage record of CPIAUCSL (vintage date = release day, 08:30 ET)",
     "Dates are vintage days, not an official calendar; a rescheduled release (e.g. after a shutdown) is dated when "
     "it appeared. No consensus forecast is recorded, so there is no surprise measure."},
    {"first-print dates in the ALFRED vintage record of PAYEMS (08:30 ET)",
     "Same caveats as CPI. No consensus forecast is recorded."},
    {"recorded week-ending Fridays of US crude stocks plus 5 days (Wednesday), with the 2025-26 holiday exceptions "
     "from the EIA schedule page",
     "Holiday shifts before 2025 are not recorded, so about 6 of 52 weeks a year are dated early by a day or two, "
     "which dilutes any real effect. Commodity ETFs carry roll yield."},
    {"release days stamped on the recorded USDA WASDE report files (2021-01 to date; three monthly files are missing "
     "from the lake)",
     "The ETFs (CORN, SOYB, WEAT, DBA) are futures-based with roll yield and trade only from about 2008-2011."},
};

}  // namespace

// Points must ascend by day: the gap test has no lower bound, and event_reaction_stats searches
// the result by bisection.
std::vector<std::pair<int64_t, double>> daily_log_returns(const std::vector<PanelPoint>& pts) {
  std::vector<std::pair<int64_t, double>> out;
  for (size_t i = 1; i < pts.size(); ++i) {
    const PanelPoint &p = pts[i - 1], &c = pts[i];
    // The return is dated on the later day. A Friday close of 100 and a Tuesday close of 102 are 4
    // days apart and give 1.98 on Tuesday; a longer hole gives no return rather than one that
    // covers many days.
    if (c.day - p.day <= 5 && p.value > 0 && c.value > 0) out.emplace_back(c.day, 100 * std::log(c.value / p.value));
  }
  return out;
}

std::vector<int64_t> wasde_release_days(std::vector<int64_t> days) {
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  return days;
}

// Keeps one study per family in input order, even when no fund could be measured. The days of a
// family must ascend, because the span takes the first and last entries as its bounds.
std::vector<MacroEventStudy> event_studies_build(const std::vector<MacroEventFamily>& families,
                                                 const PanelSeriesLookup& panel) {
  // The union of event days is kept out of each baseline, so a payrolls day does not count as an
  // ordinary day in the CPI study.
  std::set<int64_t> all;
  for (const MacroEventFamily& f : families) all.insert(f.days.begin(), f.days.end());
  // An empty optional records a symbol without usable points, so a later family skips it without
  // asking the panel again. The keys view the static fund lists and stay valid.
  std::map<std::string_view, std::optional<std::vector<std::pair<int64_t, double>>>> returns;
  std::vector<MacroEventStudy> studies;
  for (const MacroEventFamily& f : families) {
    MacroEventStudy st;
    st.kind = f.kind;
    st.source = f.source;
    st.caveat = f.caveat;
    st.event_count = f.days.size();
    if (!f.days.empty()) st.span = std::pair{f.days.front(), f.days.back()};
    for (std::string_view sym : funds_of(f.kind)) {
      auto it = returns.find(sym);
      if (it == returns.end()) {
        std::optional<std::vector<std::pair<int64_t, double>>> r;
        if (panel)
          if (auto s = panel("yahoo", sym, std::string_view("ADJCLOSE")); s && s->points)
            r = daily_log_returns(*s->points);
        it = returns.emplace(sym, std::move(r)).first;
      }
      if (!it->second) {
        st.skipped.emplace_back(sym);
        continue;
      }
      // No result means that no event day has a return, for example when the fund began trading
      // after the last event.
      if (auto r = event_reaction_stats(std::string(sym), *it->second, f.days, &all))
        st.rows.push_back(std::move(*r));
      else
        st.skipped.push_back(std::string(sym) + " (no overlap)");
    }
    studies.push_back(std::move(st));
  }
  // The pointers are taken once the rows are complete, since adding a row could move the others
  // and leave them dangling.
  std::vector<ReactionStats*> family;
  for (MacroEventStudy& s : studies)
    for (ReactionStats& r : s.rows) family.push_back(&r);
  // One correction spans the families: three with 12 funds and two with 4 make up to 44 tests.
  reaction_holm_adjust(family);
  return studies;
}

// A failed input adds a note and leaves its day list empty. Its study is still built, with no
// events and its funds listed as skipped.
MacroEventCalendar event_calendar_assemble(const EventCalendarInputs& in, int64_t today) {
  const auto t0 = std::chrono::steady_clock::now();
  MacroEventCalendar cal;
  cal.notes = in.panel_notes;
  std::vector<FomcMeeting> meetings;
  if (in.fomc_page)
    meetings = fomc_meetings_from_page(*in.fomc_page);
  else
    cal.notes.push_back("FOMC calendar page not archived: " + in.fomc_page.error());
  std::vector<WpsrScheduleException> exceptions;
  if (in.eia_page)
    exceptions = wpsr_exceptions_from_page(*in.eia_page);
  else
    cal.notes.push_back("EIA schedule page not archived: " + in.eia_page.error());
  std::vector<int64_t> cpi, payems;
  if (in.alfred) {
    if (auto it = in.alfred->find("CPIAUCSL"); it != in.alfred->end()) cpi = it->second;
    if (auto it = in.alfred->find("PAYEMS"); it != in.alfred->end()) payems = it->second;
  } else {
    cal.notes.push_back("ALFRED release days unavailable: " + in.alfred.error());
  }
  // One release day per weekly stock point. If the schedule page failed, the exceptions are empty
  // and the days are still computed.
  std::vector<int64_t> eia_days;
  if (in.panel)
    if (auto s = in.panel("eia", "WCESTUS1", std::nullopt); s && s->points)
      for (const PanelPoint& p : *s->points) eia_days.push_back(eia_release_day(p.day, exceptions));
  const std::vector<int64_t> wasde = wasde_release_days(in.wasde_point_days);
  // The page also lists meetings to come, so the study takes only decisions before today. The
  // outlook gets the full list.
  std::vector<int64_t> fomc_days;
  for (const FomcMeeting& m : meetings)
    if (m.decision_day < today) fomc_days.push_back(m.decision_day);
  // The text serves twice: as a method note and as an input to the payrolls outlook.
  const std::optional<std::string> rule_note = bls_rule_check(payems);
  if (rule_note) cal.method_notes.push_back(*rule_note);
  outlook_add_fomc(cal.upcoming, today, meetings);
  outlook_add_eia(cal.upcoming, today, exceptions);
  outlook_add_payrolls(cal.upcoming, today, rule_note);
  day_of_month_window(cal.upcoming, today, MacroEventKind::Cpi, cpi);
  day_of_month_window(cal.upcoming, today, MacroEventKind::Wasde, wasde);
  outlook_add_opec(cal.upcoming, today);
  // Ordering waits until the last family has been added, so that it covers the whole outlook.
  upcoming_release_order(cal.upcoming);
  // The position is the event kind: index 3 pairs eia_days with the crude stocks text in
  // kFamilies.
  const std::vector<int64_t>* lists[] = {&fomc_days, &cpi, &payems, &eia_days, &wasde};
  std::vector<MacroEventFamily> families;
  for (size_t k = 0; k < 5; ++k)
    families.push_back({static_cast<MacroEventKind>(k), *lists[k], kFamilies[k].source, kFamilies[k].caveat});
  cal.studies = event_studies_build(families, in.panel);
  cal.as_of_day = today;
  // Covers assembly alone; event_dates_build replaces it with a time that includes the reads.
  cal.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return cal;
}

}  // namespace qx::macro
