/*
 * Keeps the UI's list of strategy slots in step with an automation worker that is reached only
 * through queued commands and read back only through its reports. The slot list records what the
 * user wants and the reports record what the worker last said; where both speak of a slot, the
 * report decides whether it is running. Changes edit the list and send the matching commands,
 * whose results are ignored, so the list changes even with no worker. The rest turns numbers,
 * settings and reports into the text and colours of the strategy cards.
 */
#include "app/automation/slot_table.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/helpers.hpp"
#include "core/utf8.hpp"

namespace qx::app {

// Scans from the front and answers with a pointer into `reports`, so it holds only until that
// vector is changed or replaced.
const SlotReport* slot_report(const std::vector<SlotReport>& reports, uint32_t slot) {
  for (const SlotReport& r : reports)
    if (r.slot == slot) return &r;
  return nullptr;
}

// A report outweighs the run-wanted flag: a slot with `active` set but reported Faulted or Stopped
// is not running, and one reported Armed is running even with the flag cleared.
bool slot_is_running(const StrategySlot& slot, const std::vector<SlotReport>& reports) {
  const SlotReport* r = slot_report(reports, slot.id);
  if (!r) return slot.active;
  return r->state == SlotReportState::Armed || r->state == SlotReportState::Paused;
}

bool strategy_is_paper_trading(const SlotTable& t, uint32_t slot) {
  if (const SlotReport* r = slot_report(t.reports, slot))
    if (r->state == SlotReportState::Armed || r->state == SlotReportState::Paused) return true;
  // The flag counts only for a slot without a report, so a Stopped or Faulted report still ends in
  // false here.
  for (const StrategySlot& s : t.slots)
    if (s.id == slot && s.active && !slot_report(t.reports, slot)) return true;
  return false;
}

// The pair of name and instrument is the key, so one script may hold a slot on each of several
// instruments. The pointer goes into `slots` and is lost when the vector grows or erases.
StrategySlot* slot_find(std::vector<StrategySlot>& slots, std::string_view name, uint32_t instrument) {
  for (StrategySlot& s : slots)
    if (s.record.name == name && s.instrument == instrument) return &s;
  return nullptr;
}

StrategySlot* slot_by_id(std::vector<StrategySlot>& slots, uint32_t id) {
  for (StrategySlot& s : slots)
    if (s.id == id) return &s;
  return nullptr;
}

std::string slot_state_text(const SlotReport& report) {
  switch (report.state) {
    case SlotReportState::Signals:
      return "Signals";
    case SlotReportState::Armed:
      return "Armed (paper trading)";
    case SlotReportState::Paused:
      return "Paused: " + report.state_text;
    case SlotReportState::Faulted:
      return "Faulted: " + report.state_text;
    case SlotReportState::Stopped:
      return "Stopped";
  }
  // Reached only by a value outside the enumerators.
  return "Stopped";
}

std::string paper_draft_notice(std::string_view name) {
  return std::string(name) + " is paper trading: your edit is a draft until you press Apply and restart paper trading";
}

std::string paper_trading_refusal(std::string_view name) {
  return std::string(name) +
         " is trading; the new version stays a draft until you press Apply and restart paper trading";
}

// The result tells whether the link took the command, not whether the worker has carried it out.
bool automation_send(AutomationLink* link, AutomationCommandKind kind, uint32_t slot, bool close,
                     std::optional<StrategyRecord> record) {
  if (!link) return false;
  AutomationCommand c;
  c.kind = kind;
  c.slot = slot;
  c.close = close;
  c.record = std::move(record);
  return link->send(std::move(c));
}

// `t` is a copy, but its lists are references, so the new slot lands in the caller's vector.
// `next_id` moves on only when a fresh slot is made.
std::expected<uint32_t, std::string> strategy_register_slot(SlotTable t, StrategyRecord record, uint64_t chart,
                                                            uint32_t instrument, uint64_t version_hash,
                                                            uint32_t& next_id) {
  StrategySlot* s = slot_find(t.slots, record.name, instrument);
  // Refusing comes before any command or edit, so a running slot keeps its version, chart and hash
  // untouched.
  if (s && slot_is_running(*s, t.reports)) return std::unexpected(paper_trading_refusal(record.name));
  if (s) {
    (void)automation_send(t.link, AutomationCommandKind::Remove, s->id);
  } else {
    while (slot_by_id(t.slots, next_id)) ++next_id;  // ids of slots added elsewhere stay theirs
    StrategySlot fresh;
    fresh.id = next_id++;
    t.slots.push_back(std::move(fresh));
    // Taken after the push, since growing the vector may move every slot.
    s = &t.slots.back();
  }
  // The name is needed for the lookup and the refusal above, so the record is moved only here; the
  // Add below sends a copy of the slot's own.
  s->record = std::move(record);
  s->chart = chart;
  s->instrument = instrument;
  s->version_hash = version_hash;
  s->active = false;
  s->fills_copied = 0;  // the worker counts the new version's fills from 0
  (void)automation_send(t.link, AutomationCommandKind::Add, s->id, false, s->record);
  return s->id;
}

// The commands rely on being taken in the order sent: the old version stops and goes before the
// new one claims the same id, and Start needs the new one in place.
void strategy_slot_replace(SlotTable t, uint32_t id, const StrategyRecord& record, uint64_t version_hash,
                           uint64_t chart, bool paper_enabled) {
  (void)automation_send(t.link, AutomationCommandKind::Stop, id, false);
  (void)automation_send(t.link, AutomationCommandKind::Remove, id);
  (void)automation_send(t.link, AutomationCommandKind::Add, id, false, record);
  if (paper_enabled) (void)automation_send(t.link, AutomationCommandKind::Start, id);
  StrategySlot* s = slot_by_id(t.slots, id);
  if (!s) return;
  s->record = record;
  s->version_hash = version_hash;
  s->chart = chart;
  s->active = paper_enabled;
  s->fills_copied = 0;
}

// Stop is sent even for an id the list does not hold, so a strategy known only to the worker can
// still be stopped.
void automation_stop_slot(SlotTable t, uint32_t slot, bool close) {
  if (StrategySlot* s = slot_by_id(t.slots, slot)) s->active = false;
  (void)automation_send(t.link, AutomationCommandKind::Stop, slot, close);
}

void automation_remove_slot(std::vector<StrategySlot>& slots, std::vector<SlotReport>& reports, AutomationLink* link,
                            uint32_t slot) {
  (void)automation_send(link, AutomationCommandKind::Remove, slot);
  std::erase_if(slots, [&](const StrategySlot& s) { return s.id == slot; });
  std::erase_if(reports, [&](const SlotReport& r) { return r.slot == slot; });
}

}  // namespace qx::app

namespace qx::app {

std::string shortest_plain_number(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  // The fixed form of the shortest round trip.
  std::string s(buf, r.ptr);
  return s == "-0" ? "0" : s;
}

// A position or loss limit of 0 or less adds no words, while the order rate is always named. The
// loss is rounded to whole units: 249.6 reads as 250.
std::string paper_params_text(const strat::StrategyParams& p) {
  const char* allow = p.allow == strat::Allow::Long    ? "long only"
                      : p.allow == strat::Allow::Short ? "short only"
                                                       : "long and short";
  std::string s = "Order size " + shortest_plain_number(p.size) + " (" + allow;
  if (p.max_position > 0) s += ", most " + shortest_plain_number(p.max_position) + " open";
  s += ", up to " + core::count_text(p.max_orders_per_minute, "order") + " a minute";
  if (p.max_loss_today > 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", p.max_loss_today);
    s += std::string(", stops itself after losing ") + buf + " today";
  }
  s += "). Your account limits apply too";
  s += p.on_fault == strat::OnFault::KeepProtection ? "; on a fault it keeps the stop."
       : p.on_fault == strat::OnFault::Exit         ? "; on a fault it closes the position."
                                                    : "; on a fault it cancels everything.";
  return s;
}

uint32_t slot_state_colour(const ThemePalette& pal, SlotReportState state) {
  switch (state) {
    case SlotReportState::Signals:
      return pal.info_accent;
    case SlotReportState::Armed:
      return pal.status_ok;
    case SlotReportState::Paused:
      return pal.status_pending;
    case SlotReportState::Faulted:
      return pal.status_bad;
    case SlotReportState::Stopped:
      break;
  }
  return pal.text_muted;
}

// The hash is padded to 16 hex digits, so texts line up and compare by eye. Only the part after
// the last '/' is shown: "a/b/trend.x" gives "trend.x", and a path ending in '/' adds no note.
std::string paper_fingerprint_text(uint64_t fingerprint, const std::optional<std::string>& source_path) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fingerprint));
  std::string s = std::string("Strategy fingerprint ") + buf;
  if (source_path) {
    const size_t slash = source_path->find_last_of('/');
    const std::string name = slash == std::string::npos ? *source_path : source_path->substr(slash + 1);
    // A name that is not UTF-8 would show as stray bytes: the folder note is left out then.
    if (!name.empty() && core::utf8_valid(name)) s += " (" + name + ", Strategies folder)";
  }
  return s;
}

// Both money figures carry their sign, plus included, with two decimals; the position is written
// in full, so 0.001 does not shrink to 0.00.
std::string paper_position_text(const SlotReport& r) {
  char money[96];
  std::snprintf(money, sizeof money, " | profit today %+.2f | open %+.2f", r.realized, r.unrealized);
  return "Position " + shortest_plain_number(r.position) + money + " | orders " + std::to_string(r.orders_sent) +
         " (refused " + std::to_string(r.refusals) + ") | ran " + core::count_text(r.updates_run, "time");
}

std::string paper_unmanaged_text(double position) {
  return "Unmanaged: " + shortest_plain_number(position) + " left open, its stop and target are kept.";
}

}  // namespace qx::app
