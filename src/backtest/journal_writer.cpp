#include "backtest/journal_writer.hpp"

#include <algorithm>
#include <cstring>

#include "backtest/text.hpp"
#include "core/stream.hpp"
#include "engine/shard/stream.hpp"

namespace qx::backtest {

namespace {

int64_t word(const core::StreamRecord& r, int i) {
  return engine::record_word(r, i);
}

int64_t sadd(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

void append(JournalWriter& w, JournalKind kind, int64_t t, int64_t order, int64_t price, int64_t aux, int64_t qty,
            uint32_t instrument, uint8_t side, uint8_t role, uint8_t flags, uint32_t text = 0) {
  JournalRecord r;
  r.time_ns = t;
  r.order_id = order;
  r.price = price;
  r.aux = aux;
  r.qty = qty;
  r.text_id = text;
  r.instrument = instrument;
  r.kind = uint8_t(kind);
  r.side = side;
  r.role = role;
  r.flags = flags;
  journal_append(*w.journal, r);
}

// The role of a placed or refused order: linked legs by their type, orders
// without an owner, else whether the order reduces the position.
uint8_t role_of(const JournalWriter& w, const core::StreamRecord& r) {
  if (word(r, 7) != 0) {
    switch (word(r, 6)) {
      case 1:
        return 3;
      case 2:
      case 3:
        return 2;
      default:
        return 7;
    }
  }
  if (r.sub_key == 0) return 6;
  auto it = w.positions.find(r.instrument);
  const int64_t p = it == w.positions.end() ? 0 : it->second;
  return (r.side == 2 && p > 0) || (r.side == 1 && p < 0) ? 5 : 1;
}

void write_trades(JournalWriter& w, const RunTracker& tr, int64_t t, size_t up_to, uint8_t flags) {
  while (w.trades_journaled < std::min(up_to, tr.trades.size())) {
    const TradeRecord& x = tr.trades[w.trades_journaled++];
    append(w, JournalKind::TradeClosed, t, 0, x.exit_price, x.pnl, x.size, x.instrument, x.side == 2 ? 2 : 1, 0, flags);
  }
}

// One record at time `t`. A stepped run writes its records at its run clock, with
// a buy side for every record that does not name a sell, and leaves the closed
// trades to the end of its step.
void write_one(JournalWriter& w, const core::StreamRecord& r, const RunTracker& tracker, int64_t t, uint8_t flags,
               std::span<const core::StreamRecord> later) {
  const int64_t id = word(r, 2), price = word(r, 0), qty = word(r, 1);
  const uint8_t side = w.stepped ? (r.side == 2 ? 2 : 1) : r.side;
  switch (r.kind) {
    case 9: {
      if (id == 0) break;  // an owner's cancel-all answered: no order
      const uint8_t role = role_of(w, r);
      const int64_t parent = word(r, 7);
      if (parent != 0 && (word(r, 6) == 2 || word(r, 6) == 3))
        if (auto it = w.notes.find(parent); it != w.notes.end()) it->second.linked = id;
      w.notes[id] = OrderNote{price, qty, 0, role};
      append(w, JournalKind::OrderPlaced, t, id, price, 0, qty, r.instrument, side, role, flags);
      break;
    }
    case 10: {
      const uint8_t role = role_of(w, r);
      const bool named = (r.aux2 >= 1 && r.aux2 <= 11) || (r.aux2 >= 40 && r.aux2 <= 52);
      const uint32_t text = journal_intern(*w.journal, named ? "refused: " + reject_reason_name(r.aux2) : "refused");
      append(w, JournalKind::OrderRefused, t, id, price, 0, qty, r.instrument, side, role, flags, text);
      break;
    }
    case 11: {
      auto it = w.notes.find(id);
      const OrderNote note = it == w.notes.end() ? OrderNote{0, INT64_MAX, 0, 7} : it->second;
      // The linked stop's price: a bracket's stop is priced by the fill itself,
      // in a change of the stop later in the same batch.
      int64_t aux = 0;
      if (note.linked != 0) {
        auto moved = std::find_if(later.begin(), later.end(), [&](const core::StreamRecord& x) {
          return x.kind == 13 && word(x, 2) == note.linked;
        });
        if (moved != later.end())
          aux = word(*moved, 0);
        else if (auto l = w.notes.find(note.linked); l != w.notes.end())
          aux = l->second.price;
      }
      append(w, JournalKind::Fill, t, id, price, aux, qty, r.instrument, side, note.role, flags);
      w.fill_seen = true;
      if (it != w.notes.end() && word(r, 4) >= note.qty) w.notes.erase(it);
      break;
    }
    case 12:
    case 15: {
      auto it = w.notes.find(id);
      append(w, JournalKind::OrderEnded, t, id, price, 0, qty, r.instrument, side,
             it == w.notes.end() ? 7 : it->second.role, flags);
      if (it != w.notes.end()) w.notes.erase(it);
      break;
    }
    case 13: {
      auto it = w.notes.find(id);
      JournalKind kind = JournalKind::OrderChanged;
      uint8_t role = 7;
      int64_t aux = price;
      if (it != w.notes.end()) {
        OrderNote& n = it->second;
        role = n.role;
        if (n.price != price) {
          aux = n.price;
          if (n.price == 0) {
            aux = 0;
          } else if (n.role == 2 || n.role == 4) {
            kind = JournalKind::StopMoved;
            role = 4;
          } else if (n.role == 3) {
            kind = JournalKind::TargetMoved;
          }
        }
        n.price = price;
        n.qty = qty;
        n.role = role;
      }
      append(w, kind, t, id, price, aux, qty, r.instrument, side, role, flags);
      break;
    }
    case 14: {
      auto it = w.notes.find(id);
      append(w, JournalKind::OrderNotice, t, id, price, 0, qty, r.instrument, side,
             it == w.notes.end() ? 7 : it->second.role, flags);
      break;
    }
    case 16: {
      const int64_t now = word(r, 1);
      int64_t& old = w.positions[r.instrument];
      if (now == old) break;
      const __int128 cost = __int128(uint64_t(word(r, 2))) | (__int128(word(r, 3)) << 64);
      const int64_t avg = now == 0 ? 0 : int64_t(cost / now);
      append(w, JournalKind::PositionChanged, t, 0, avg, 0, now, r.instrument,
             now == 0  ? 0
             : now < 0 ? 2
                       : 1,
             0, flags);
      if (old != 0 && (now == 0 || (now > 0) != (old > 0))) write_trades(w, tracker, t, w.trades_journaled + 1, flags);
      if (now != 0 && (old == 0 || (now > 0) != (old > 0)))
        append(w, JournalKind::PositionOpened, t, 0, avg, 0, now < 0 ? -now : now, r.instrument, now < 0 ? 2 : 1, 0,
               flags);
      old = now;
      break;
    }
    default:
      break;
  }
  // Trades closed by fills walked inside one batch have no position change of their own.
  if (r.kind == 16 && !w.stepped) write_trades(w, tracker, t, tracker.trades.size(), flags);
}

}  // namespace

void journal_write_record(JournalWriter& w, const core::StreamRecord& r, const RunTracker& tracker, bool warm,
                          std::span<const core::StreamRecord> later) {
  write_one(w, r, tracker, r.time, warm ? kJournalInWarmup : 0, later);
}

void journal_write_step(JournalWriter& w, std::span<const core::StreamRecord> records, const RunTracker& tracker,
                        int64_t clock, bool warm) {
  w.clock = std::max(w.clock, clock);
  w.step_flags = warm ? kJournalInWarmup : 0;
  // The orders' records first, each with the records after it (a fill reads the
  // price its linked stop gets later in the step), then the positions they made.
  for (size_t k = 0; k < records.size(); k++)
    if (records[k].kind != 16) write_one(w, records[k], tracker, w.clock, w.step_flags, records.subspan(k + 1));
  for (const core::StreamRecord& r : records) {
    if (r.kind != 16) continue;
    w.last_position = std::make_pair(word(r, 8), word(r, 9));
    write_one(w, r, tracker, w.clock, w.step_flags, {});
  }
  write_trades(w, tracker, w.clock, tracker.trades.size(), w.step_flags);
}

void journal_write_step_equity(JournalWriter& w, const RunTracker& tracker, bool candle) {
  if (!w.fill_seen && !candle) return;
  w.fill_seen = false;
  // The account as the last position record tells it: an epoch the tracker has
  // already counted gives its profit once, not twice.
  int64_t equity = sadd(tracker.initial_equity, tracker.total);
  if (w.last_position) {
    equity = sadd(equity, w.last_position->second);
    if (w.last_position->first == tracker.last_epoch) equity = sadd(equity, -tracker.last_epoch_value);
  }
  append(w, JournalKind::EquityPoint, w.clock, 0, equity, 0, 0, w.run_instrument, 0, 0, w.step_flags);
}

void journal_write_equity(JournalWriter& w, const RunTracker& tracker, int64_t t, bool candle) {
  if (!w.fill_seen && !candle) return;
  w.fill_seen = false;
  append(w, JournalKind::EquityPoint, t, 0,
         tracker.equity.empty() ? tracker.initial_equity : tracker.equity.back().equity, 0, 0, w.run_instrument, 0, 0,
         0);
}

void journal_mark(JournalWriter& w, std::string_view text, int64_t t, uint8_t flags, int64_t latest_ns) {
  w.clock = std::max({w.clock, latest_ns, t});
  append(w, JournalKind::Milestone, w.clock, 0, 0, 0, 0, w.run_instrument, 0, 0, flags,
         journal_intern(*w.journal, text));
}

}  // namespace qx::backtest
