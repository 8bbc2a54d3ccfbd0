// Result alerts and reminders of the fundamentals store.
#include "fund/alerts.hpp"

#include <algorithm>

#include "core/helpers.hpp"
#include "core/utf8.hpp"
#include "fund/files.hpp"
#include "fund/query.hpp"

namespace qx::fund {

namespace {

// Turns store rows into alerts and sees to it that one (event id, lead) pair is raised once. Both
// scans look the pair up in the fired set and hand each new alert to fund_alert_append, which adds
// the pair to the set and to the day's log. fund_alerts_load refills the set from those logs, so
// it has to run before the first scan after a start.
constexpr int64_t kSecond = core::kNsPerSecond;

}  // namespace

void fund_alerts_load(AlertState& a, int64_t t0) {
  if (!a.alerts_folder) return;
  // The day before is read too: an alert raised shortly before midnight UTC must still count as
  // fired after a restart just past it.
  for (int64_t t : {t0, t0 - 86400 * kSecond}) {
    for (const core::FundAlert& r : read_alert_log(*a.alerts_folder / (std::to_string(fund_day_number(t)) + ".bin")))
      a.fired.insert({r.event_id, r.lead});
  }
}

void fund_alert_append(AlertState& a, const core::FundAlert& alert) {
  a.fired.insert({alert.event_id, alert.lead});
  if (a.alerts_folder) append_alert_log(*a.alerts_folder, alert);
}

std::string alert_title(const core::FundEvent& e, std::string_view text_arena) {
  std::string t = core::utf8_lossy(event_title_link(e, text_arena).substr(0, e.title_len));
  if (const size_t lf = t.find('\n'); lf != std::string::npos) t.resize(lf);
  return t;
}

std::vector<core::FundAlert> fund_result_alerts(AlertState& a, const FundStore& st,
                                                const std::vector<uint32_t>& candidates, int64_t t) {
  std::vector<core::FundAlert> out;
  for (uint32_t i : candidates) {
    if (i >= st.events.size()) continue;
    const core::FundEvent& e = st.events[i];
    // An actual that arrives two hours or more after the event's time raises nothing.
    if (!(e.time_ns > t - 7200 * kSecond) || a.result_alerts != 1 || e.importance < a.lowest_importance) continue;
    // The pair is recorded inside this loop, so a second candidate row with the same id is skipped
    // within the same call.
    if (e.actual == core::kFundNone || a.fired.contains({e.id, kResultLead})) continue;
    std::string text = alert_title(e, st.text) + ": " + core::format_fund_value(e.actual, e.exp10, e.unit);
    if (e.expected == core::kFundNone && e.before != core::kFundNone)
      text += " (before " + core::format_fund_value(e.before, e.exp10, e.unit) + ")";
    else if (e.expected != core::kFundNone)
      text += " (expected " + core::format_fund_value(e.expected, e.exp10, e.unit) + ")";
    const core::FundAlert al = core::fund_alert_new(t, e.id, 2, e.importance, kResultLead, text);
    fund_alert_append(a, al);
    out.push_back(al);
  }
  return out;
}

std::vector<core::FundAlert> fund_reminder_scan(AlertState& a, const FundStore& st,
                                                const std::vector<core::SubjectKey>& subjects, int64_t t) {
  std::vector<core::FundAlert> out;
  std::unordered_set<uint64_t> seen;
  std::vector<uint8_t> leads = a.lead_minutes;
  std::sort(leads.begin(), leads.end());
  // Gives remembered events a five-minute reminder when no leads are set. The later test reads
  // a.lead_minutes, not this copy, and so still drops the other events.
  if (leads.empty()) leads = {5};
  for (size_t k = st.events.size(); k-- > 0;) {
    const core::FundEvent& e = st.events[k];
    if (!(e.time_ns > t && e.time_ns < t + 1200 * kSecond)) continue;
    if (!seen.insert(e.id).second) continue;
    if (!a.remind_me.contains(e.id) && (e.importance < a.lowest_importance || a.lead_minutes.empty())) continue;
    if ((e.flags & 0x000E) != 0 || e.time_state != 0) continue;
    if (e.kind == 3 || e.kind == 5 || e.kind == 9 || e.kind == 10) continue;
    if (!subjects.empty()) {
      bool match = false;
      for (const auto& s : subjects)
        if (s.a == e.subject_key && s.b == e.subject_key2 && static_cast<uint8_t>(s.kind) == e.subject_kind)
          match = true;
      if (!match) continue;
    }
    const int64_t left = e.time_ns - t;
    std::optional<uint8_t> lead;
    // The smallest lead that covers the time left wins. With leads 5 and 15, 12 minutes left picks
    // 15 and fires; 8 minutes picks 15 again, which has fired; 4 minutes picks 5 and fires.
    for (uint8_t l : leads)
      if (static_cast<int64_t>(l) * 60 * kSecond >= left) {
        lead = l;
        break;
      }
    if (!lead || a.fired.contains({e.id, *lead})) continue;
    const core::FundAlert al = core::fund_alert_new(
        t, e.id, 1, e.importance, *lead, alert_title(e, st.text) + " " + core::format_relative_duration(left));
    fund_alert_append(a, al);
    out.push_back(al);
  }
  return out;
}

}  // namespace qx::fund
