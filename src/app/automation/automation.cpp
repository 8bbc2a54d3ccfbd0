/*
 * Keeps the books of automated strategies without calling the engine: its records change slot
 * reports, and fundamental events become numbers for scripts. automation_take_record offers one
 * record to a list of slots and updates them in place; when automation cannot run,
 * automation_unavailable_take answers the queued commands instead. For events, events_window gives
 * the query range, fund_event_read decodes a record, events_take_new picks the ones to deliver and
 * event_values lays one out. State that lasts between calls belongs to the caller.
 */
#include "app/automation/automation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/num.hpp"
#include "oms/types.hpp"

namespace qx::app {
namespace {

bool slot_matches(const AutomationSlot& s, const AutomationRecord& r) {
  // Owner 0 matches nothing, so a slot without an owner cannot claim records that carry 0.
  return s.owner != 0 && s.owner == r.owner && s.record.instrument.id == r.instrument;
}

double pow10(int e) {
  return std::pow(10.0, e);
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  // A sum overflows only when both operands have the same sign, so b alone tells which limit was
  // passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

std::string automation_refusal_text(uint8_t carried) {
  // Carried 1 looks up code 0; carried 0 skips the lookup, where the subtraction would wrap to
  // 255.
  if (carried > 0) {
    const uint8_t code = static_cast<uint8_t>(carried - 1);
    if (const auto reason = oms::reject_reason_from_code(code)) return std::string(oms::reject_reason_name(*reason));
  }
  return "code " + std::to_string(carried);
}

std::string paused_reason_text(uint8_t reason) {
  switch (reason) {
    case 1:
      return "paused: max_loss_today reached";
    case 2:
      return "paused: repeated order rejects";
    case 3:
      return "paused: running behind the market";
    case 4:
      return "paused: one update took too long";
    case 5:
      return "paused to keep the other scripts on time";
    case 7:
      return "feed is quiet; waiting";
    default:
      return "paused";
  }
}

void slot_log(SlotReport& report, std::string line) {
  // Trims to 29 lines, so the append below makes 30.
  if (report.log.size() >= kMaxSlotLogLines)
    report.log.erase(report.log.begin(), report.log.end() - static_cast<std::ptrdiff_t>(kMaxSlotLogLines - 1));
  report.log.push_back(std::move(line));
}

size_t automation_take_record(std::vector<AutomationSlot*>& slots, const AutomationRecord& r) {
  size_t touched = 0;
  for (AutomationSlot* s : slots) {
    const core::Instrument& in = s->record.instrument;
    switch (r.kind) {
      case 1:
        // Trades match by instrument alone, whoever owns the slot. The break leaves only the
        // switch, and the loop goes on to the next slot.
        if (in.id != r.instrument) break;
        // With 5 tick units and a price exponent of 2, 1,000 ticks become 1,000 * 5 / 100 = 50.
        s->last_price = static_cast<double>(r.price) * static_cast<double>(in.tick_units) / pow10(in.price_exp);
        ++touched;
        break;
      case 10: {
        if (!slot_matches(*s, r)) break;
        const std::string why = automation_refusal_text(r.reason);
        ++s->report.refusals;
        s->report.last_message = "The paper account refused an order: " + why;
        slot_log(s->report, "order refused: " + why);
        ++touched;
        break;
      }
      case 11: {
        if (!slot_matches(*s, r)) break;
        const int64_t old = s->fill_position;
        s->fill_position = sat_add(old, r.side == 2 ? -r.qty : r.qty);
        s->fees += static_cast<double>(r.fee) / 1e6;
        auto& fills = s->report.fills;
        if (fills.size() >= kMaxFillMarkers) fills.erase(fills.begin());
        // Negating as unsigned gives the size of INT64_MIN, which sat_add can return, without
        // signed overflow.
        const auto mag = [](int64_t v) { return v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v); };
        // A fill is opening when the position's size grows: from +1 to -2 it is, from +2 to -1 it
        // is not.
        fills.push_back(FillMarker{r.time, static_cast<double>(r.price), mag(s->fill_position) > mag(old)});
        ++touched;
        break;
      }
      default:
        break;
    }
  }
  return touched;
}

void automation_note_lapped(std::vector<AutomationSlot*>& slots) {
  for (AutomationSlot* s : slots) slot_log(s->report, "fell behind the market data; some updates were skipped");
}

std::string automation_unavailable_text(std::string_view engine_error) {
  return "automation is not available on this data source (" + std::string(engine_error) + ")";
}

void automation_unavailable_take(std::vector<AutomationCommand>& commands, std::vector<SlotReport>& reports,
                                 const std::string& text) {
  for (AutomationCommand& c : commands) {
    if (c.kind != AutomationCommandKind::Add) continue;
    c.record.reset();
    SlotReport r;
    r.state = SlotReportState::Faulted;
    r.state_text = text;
    r.slot = c.slot;
    reports.push_back(std::move(r));
  }
  // Stop, Start, Remove and StopAll are dropped here without a report, and the emptied list keeps
  // an Add from being answered twice.
  commands.clear();
}

EventsWindow events_window(int64_t now) {
  constexpr int64_t kDay = 86'400'000'000'000;
  return EventsWindow{sat_add(now, -7 * kDay), sat_add(now, 60 * kDay), now};
}

std::vector<FundEvent> events_take_new(InstrumentEvents& state, const std::vector<FundEvent>& answer) {
  // The insert also drops repeats within one answer, and a new revision of a known id counts as
  // unseen. It runs before the primed check so that the first poll's events are remembered and not
  // delivered later.
  std::vector<FundEvent> fresh;
  for (const FundEvent& e : answer)
    if (state.seen.insert({e.id, e.revision}).second) fresh.push_back(e);
  if (!state.primed) {
    state.primed = true;
    return {};
  }
  // Revisions of one event with the same known time compare equal, and the stable sort keeps them
  // in the answer's order.
  std::stable_sort(fresh.begin(), fresh.end(), [](const FundEvent& a, const FundEvent& b) {
    if (a.known != b.known) return a.known < b.known;
    return a.id < b.id;
  });
  return fresh;
}

FundEvent fund_event_read(const core::FundEvent& r) {
  FundEvent e;
  e.scheduled = core::fund_event_time(r);
  e.second_time = static_cast<int64_t>(core::fund_event_u64(r, 8));
  e.id = core::fund_event_u64(r, 24);
  // The cast keeps the bits, so a stored INT64_MIN still marks an absent number for event_values.
  e.actual = static_cast<int64_t>(core::fund_event_u64(r, 32));
  e.forecast = static_cast<int64_t>(core::fund_event_u64(r, 40));
  e.previous = static_cast<int64_t>(core::fund_event_u64(r, 48));
  e.country = core::fund_event_u16(r, 92);
  e.kind = core::fund_event_raw(r)[98];
  e.importance = core::fund_event_raw(r)[99];
  e.decimal_exp = static_cast<int8_t>(core::fund_event_raw(r)[103]);
  e.flags = core::fund_event_raw(r)[104];
  e.revision = core::fund_event_u16(r, 106);
  e.known = static_cast<int64_t>(core::fund_event_u64(r, 112));
  return e;
}

int64_t event_time(const FundEvent& e) {
  return std::max(e.known, e.second_time);
}

std::vector<double> event_values(const FundEvent& e) {
  // Entries 12 to 31 stay 0.
  std::vector<double> v(32, 0.0);
  const auto scaled = [&](int64_t x) {
    // A raw 325 with exponent -2 becomes 3.25; an absent number becomes NaN, so it cannot pass for
    // a real 0.
    return x == INT64_MIN ? std::nan("") : static_cast<double>(x) * std::pow(10.0, e.decimal_exp);
  };
  v[0] = e.kind;
  v[1] = e.importance;
  v[2] = static_cast<double>(e.scheduled);
  v[3] = static_cast<double>(e.known);
  v[4] = scaled(e.actual);
  v[5] = scaled(e.forecast);
  v[6] = scaled(e.previous);
  v[7] = v[4] - v[5];  // NaN when either is absent
  v[8] = (e.flags & 2) ? 1.0 : 0.0;
  v[9] = e.revision;
  v[10] = e.country;
  v[11] = static_cast<double>(e.id);
  return v;
}

int64_t event_orders_time(int64_t delivery_now) {
  return delivery_now;
}

}  // namespace qx::app
