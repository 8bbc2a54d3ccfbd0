/*
 * Drives strategy slots from one thread: each pass of automation_loop drains the command channel
 * into Worker, merges the stream's batches, gives each record to the core and then to the slots,
 * and polls scheduled events. Worker holds the slots and copies the core's view of each instance
 * into its report at publication, so the state that start and StopAll test is the one last
 * published. Only the report list, the counter and the stop flag are shared with the interface.
 * When the stream cannot be opened, a fallback loop goes on answering commands until the stop flag
 * is raised.
 */
#include "app/automation/automation_worker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include "core/api.hpp"
#include "core/time.hpp"
#include "engine/api/engine_api.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace {

using Clock = std::chrono::steady_clock;

// Payload word `i` begins 16 bytes into the record, so word 5 covers bytes 56 to 63. The memcpy
// avoids reading through a pointer of the wrong type.
int64_t word(const core::StreamRecord& r, int i) {
  int64_t w = 0;
  std::memcpy(&w, reinterpret_cast<const char*>(&r) + 16 + 8 * i, 8);
  return w;
}

// The scheduled events of the slots' instruments, polled from the fundamentals store.
struct EventsPoll {
  // A plain reference: the shared pointer held by automation_loop keeps the source alive for as
  // long as the poll exists.
  strat::EventSource& source;
  std::vector<InstrumentEvents> instruments;  // in the order their first slot was added
  Clock::time_point last = Clock::now();

  // A slot's instrument is polled from the moment the slot is added, whether or
  // not the stream has carried anything of it yet.
  void watch(const core::Instrument& instrument) {
    // Two slots on one instrument share an entry, otherwise each of its events would be delivered
    // twice.
    for (const InstrumentEvents& e : instruments)
      if (e.instrument == instrument.id) return;
    InstrumentEvents e;
    e.instrument = instrument.id;
    e.keys = core::instrument_fund_keys(instrument);
    instruments.push_back(std::move(e));
  }

  // One poll; whether an instance took an event.
  bool poll(AutomationCore& core) {
    // A time before the epoch is clamped to 0.
    const int64_t now = std::max<int64_t>(0, core::anchored_now_ns());
    bool took = false;
    for (InstrumentEvents& ie : instruments) {
      const EventsWindow w = events_window(now);
      auto answer = source.query(w.from, w.to, ie.keys);
      if (!answer) continue;  // tried again at the next poll
      std::vector<FundEvent> read;
      read.reserve(answer->size());
      for (const core::FundEvent& r : *answer) read.push_back(fund_event_read(r));
      for (const FundEvent& e : events_take_new(ie, read)) {
        const std::vector<double> v = event_values(e);
        std::array<double, 32> values{};
        // Reads 32 values whatever the size of `v`, so event_values must return at least that
        // many.
        std::copy_n(v.begin(), values.size(), values.begin());
        // `|=` does not short-circuit, so later events are still delivered after one was taken.
        took |= core.deliver_event(ie.instrument, values, event_time(e), event_orders_time(now));
      }
    }
    return took;
  }
};

struct Worker {
  Channel<AutomationCommand>& commands;
  AutomationShared& shared;
  AutomationCore& core;
  EventsPoll* events = nullptr;  // none without a fundamentals query client
  std::map<uint32_t, AutomationSlot> slots;
  bool dirty = true;

  // The pointers lead into map nodes: adding another slot leaves them valid, erasing their own
  // slot does not. The loop therefore collects them again after each round of commands.
  std::vector<AutomationSlot*> all() {
    std::vector<AutomationSlot*> v;
    for (auto& [id, s] : slots) v.push_back(&s);
    return v;
  }

  // A record the core rejects still gets a slot, without an instance. Its Faulted state and text
  // survive publication, because publish refreshes only slots that have an instance.
  void add_slot(uint32_t id, StrategyRecord record) {
    if (events) events->watch(record.instrument);
    AutomationSlot s;
    s.report.slot = id;
    s.record = std::move(record);
    auto added = core.add(s.record);
    if (added) {
      s.instance = added->first;
      s.owner = added->second;
    } else {
      s.report.state = SlotReportState::Faulted;
      s.report.state_text = added.error();
    }
    slots.insert_or_assign(id, std::move(s));
  }

  void start(uint32_t id) {
    auto it = slots.find(id);
    if (it == slots.end()) return;
    const SlotReportState st = it->second.report.state;
    // An instance in one of these three states is armed as it is. In any other state, or without
    // an instance, the slot is rebuilt from its record, which gives a faulted slot a new attempt.
    const bool keep = it->second.instance &&
                      (st == SlotReportState::Signals || st == SlotReportState::Armed || st == SlotReportState::Paused);
    if (!keep) {
      // The slot is moved out before the erase because its record is needed for the new one. The
      // old instance leaves the core before its replacement is added.
      AutomationSlot old = std::move(it->second);
      slots.erase(it);
      if (old.instance) core.remove(*old.instance);
      add_slot(id, std::move(old.record));
      it = slots.find(id);
    }
    AutomationSlot& s = it->second;
    // The rebuild failed, and add_slot has already put the reason in the report.
    if (!s.instance) return;
    const std::string symbol(s.record.instrument.symbol.view());
    std::optional<std::string> other;
    for (auto& [oid, o] : slots)
      if (oid != id && o.record.instrument.id == s.record.instrument.id && o.instance && core.active(*o.instance)) {
        other = o.record.name;
        break;
      }
    const auto armed = core.arm(*s.instance);
    if (armed) {
      s.report.last_message.reset();
      slot_log(s.report, s.record.name + ": paper trading started");
    } else if (armed.error().instrument_busy) {
      s.report.last_message = symbol + " is being traded by " + other.value_or("another strategy");
    } else {
      s.report.last_message = armed.error().text;
    }
  }

  void handle(AutomationCommand& c) {
    dirty = true;
    switch (c.kind) {
      case AutomationCommandKind::Add:
        if (c.record) add_slot(c.slot, std::move(*c.record));
        break;
      case AutomationCommandKind::Start:
        start(c.slot);
        break;
      case AutomationCommandKind::Stop: {
        const auto it = slots.find(c.slot);
        if (it == slots.end() || !it->second.instance) break;
        core.stop(*it->second.instance, c.close);
        slot_log(it->second.report,
                 c.close ? "stopped, position closed" : "stopped; a position keeps its stop and target");
        break;
      }
      case AutomationCommandKind::Remove: {
        const auto it = slots.find(c.slot);
        if (it == slots.end()) break;
        // Copied first, since the erase invalidates `it`.
        const auto instance = it->second.instance;
        slots.erase(it);
        if (instance) core.remove(*instance);
        break;
      }
      case AutomationCommandKind::StopAll:
        core.stop_all(c.close);
        for (auto& [id, s] : slots)
          if (s.report.state == SlotReportState::Armed || s.report.state == SlotReportState::Paused)
            slot_log(s.report, "stopped by Stop all automated trading");
        break;
    }
  }

  void publish() {
    std::vector<SlotReport> list;
    for (auto& [id, s] : slots) {
      if (s.instance) {
        if (const auto v = core.view(*s.instance)) {
          s.report.state = v->state;
          s.report.state_text = v->state_text;
          // Lines written since the last copy; those the instance's own cap dropped are gone.
          const uint64_t fresh =
              std::min<uint64_t>(v->log_written - std::min(v->log_written, s.copied_lines), v->log.size());
          for (size_t k = v->log.size() - fresh; k < v->log.size(); ++k) slot_log(s.report, v->log[k]);
          s.copied_lines = v->log_written;
          s.report.position = v->position;
          s.report.average_price = v->position != 0 ? v->average_price : 0.0;
          // The sign of the position covers shorts: -2 units at an average of 100 with a last
          // price of 95 give -2 * -5 = 10. Without a last price the result stays 0.
          s.report.unrealized =
              v->position != 0 && s.last_price > 0 ? v->position * (s.last_price - v->average_price) : 0.0;
          s.report.realized = v->realized_money - s.fees;
          s.report.orders_sent = v->orders_sent;
          s.report.updates_run = v->updates_run;
        }
      }
      list.push_back(s.report);
    }
    {
      // The list is built before the lock is taken, so readers wait only for the move. The counter
      // rises afterwards, so whoever sees the new count finds this list or a later one.
      std::lock_guard lock(shared.lock);
      shared.reports = std::move(list);
    }
    shared.publications.fetch_add(1);
  }
};

// Stands in for the main loop without a stream. `made` lives across passes, so the reports of
// earlier commands are published again with the new ones.
void unavailable(Channel<AutomationCommand>& commands, AutomationShared& shared, const std::string& text) {
  std::vector<SlotReport> made;
  while (!shared.stop.load()) {
    std::vector<AutomationCommand> batch;
    while (auto c = commands.try_receive()) batch.push_back(std::move(*c));
    automation_unavailable_take(batch, made, text);
    {
      std::lock_guard lock(shared.lock);
      shared.reports = made;
    }
    shared.publications.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

AutomationRecord automation_record_from_stream(const core::StreamRecord& r) {
  AutomationRecord a;
  a.time = r.time;
  a.instrument = r.instrument;
  a.kind = r.kind;
  a.side = r.side;
  a.owner = r.sub_key;
  a.price = word(r, 0);
  a.qty = word(r, 1);
  // Reason and fee are filled for their own record kind only and otherwise keep their defaults.
  if (r.kind == 10) a.reason = r.aux2;
  if (r.kind == 11) a.fee = word(r, 5);
  return a;
}

void automation_loop(Channel<AutomationCommand>& commands, std::shared_ptr<engine::EngineApi> engine,
                     AutomationShared& shared, AutomationCore& core, std::shared_ptr<strat::EventSource> events) {
  platform::set_current_thread_name("qx-automation");
  auto wake = spsc::WakeSignal::create();
  engine::StreamRequest request;
  std::optional<EventsPoll> events_poll;
  if (events) events_poll.emplace(EventsPoll{*events, {}});
  for (const core::Instrument& in : engine->list_instruments()) request.instruments.push_back(in.id);
  request.order_mode = 2;
  request.clock_ms = 0;
  request.option_flags = 1;
  auto opened = engine->open_stream(request, wake);
  if (!opened) {
    unavailable(commands, shared, automation_unavailable_text(core::api_error_text(opened.error())));
    return;
  }
  engine::EngineStream stream = std::move(*opened);
  // Set before the first command is handled, because the engine answers order state per stream.
  core.set_stream(stream.key);
  Worker w{commands, shared, core, events_poll ? &*events_poll : nullptr, {}, true};
  ReportGate gate;
  core::StreamReadResult lost;
  // One waiting batch per part: no value means the part is to be read, an empty vector that it was
  // read and had no records.
  std::vector<std::optional<std::vector<core::StreamRecord>>> pending(stream.stream.parts.size());
  std::vector<core::StreamRecord> pass;
  while (!shared.stop.load()) {
    while (auto c = commands.try_receive()) w.handle(*c);

    // Batches of every part, merged by batch time.
    pass.clear();
    const uint64_t lost_before = lost.lost;
    for (;;) {
      // Refills the parts whose batch was used up. A part with an empty batch is not read again
      // until the next pass.
      for (size_t p = 0; p < pending.size(); ++p) {
        if (pending[p]) continue;
        core::stream_read_next(stream.stream, p, lost);
        if (stream.stream.parts[p].ready) pending[p] = stream.stream.parts[p].records;
      }
      std::optional<size_t> pick;
      // Picks the batch whose first record is oldest and appends it whole. With batches starting
      // at times 5 and 3, the one at 3 goes first and its part is refilled before the next
      // comparison; on a tie the lower part wins.
      for (size_t p = 0; p < pending.size(); ++p)
        if (pending[p] && !pending[p]->empty() && (!pick || pending[p]->front().time < pending[*pick]->front().time))
          pick = p;
      if (!pick) {
        for (auto& b : pending) b.reset();  // empty batches
        break;
      }
      pass.insert(pass.end(), pending[*pick]->begin(), pending[*pick]->end());
      pending[*pick].reset();
    }
    std::vector<AutomationSlot*> slots = w.all();
    // `lost` accumulates over passes, so only a change during this pass is noted, before its
    // records are applied.
    if (lost.lost != lost_before) automation_note_lapped(slots);
    for (const core::StreamRecord& r : pass) {
      core.process(r);
      automation_take_record(slots, automation_record_from_stream(r));
    }
    if (events_poll && Clock::now() - events_poll->last >= std::chrono::milliseconds(500)) {
      // Set before polling, so the 500 ms run from the start of one poll to the start of the next.
      events_poll->last = Clock::now();
      if (events_poll->poll(core)) w.dirty = true;
    }
    // The error names no slot, so each slot last reported as Armed shows it.
    if (const auto err = core.take_last_error())
      for (AutomationSlot* s : slots)
        if (s->report.state == SlotReportState::Armed) s->report.last_message = "an order could not be sent: " + *err;

    // A change that comes too soon stays in the gate: one 30 ms after a publication is shown by
    // the first pass at 100 ms or later.
    gate.dirty = gate.dirty || w.dirty;
    w.dirty = false;
    const int64_t now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    if (gate.pass(!pass.empty(), now_ns)) w.publish();
    // Only the engine is handed this signal, so the timeout is what lets commands and the stop
    // flag be noticed in a quiet market.
    wake->signal_wait(0, std::chrono::milliseconds(5));
  }
  // Stops the strategies without closing positions, even if the flag was raised before a queued
  // Stop all was taken.
  core.stop_all(false);
  (void)engine->close_stream(stream.key);
}

}  // namespace qx::app
