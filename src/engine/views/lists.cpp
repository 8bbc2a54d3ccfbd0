// Tape, prints, watchlist and heat builders.
#include "engine/views/lists.hpp"

#include <algorithm>

#include "bars/sat.hpp"

namespace qx::engine {

namespace {

using bars::sat_add;

int64_t session_key(const flow::InstrumentFlow& f) {
  return static_cast<int64_t>(f.level.session);
}

// True when `key` is the session held in `tape_prev`. A cursor left in that session can still be
// brought up to date from there; one left in an older session cannot, and tape_build then rebuilds
// the slot.
bool keeps_previous(const flow::InstrumentFlow& f, int64_t key) {
  return f.has_previous && static_cast<int64_t>(f.previous_session) == key;
}

TapeFilter filter_of(const TapeNeed& need) {
  return need.filter;
}

}  // namespace

void tape_state_reserve(TapeState& st, const TapeNeed& need, size_t instruments) {
  const uint64_t limit = std::min<uint64_t>(need.row_limit, kTapeMaxRows);
  st.epochs.reserve(instruments);
  st.speed_at.reserve(instruments);
  st.run_ends.reserve(instruments);
  // One more than the instruments, since the merge also keeps a head for the slot's own rows.
  st.heads.reserve(instruments + 1);
  // Exchanged with the slots' lists, so it has their capacity.
  st.spare.reserve(tape_reserved_rows(need));
  // A rebuild collects up to `limit` rows of every instrument; past four
  // instruments' worth a first rebuild grows the list once.
  st.runs.reserve(std::min<uint64_t>(instruments, 4) * limit);
}

void tape_build(TapeState& st, const TapeNeed& need, std::span<const TradeSource> sources, int64_t market_time,
                uint64_t sequence, TapeSnapshot& out) {
  const size_t limit = std::min<uint32_t>(need.row_limit, kTapeMaxRows);
  const TapeFilter filter = filter_of(need);
  const size_t k = sources.size();

  // 1. Reset check.
  bool reset = st.epochs.size() != k;
  // An epoch change on one instrument resets the whole tape, because the merged rows and the
  // shared speed meter cannot be undone per instrument.
  for (size_t i = 0; i < k && !reset; ++i) reset = st.epochs[i] != sources[i].reset_epoch;
  if (reset) {
    st.epochs.resize(k);
    for (size_t i = 0; i < k; ++i) st.epochs[i] = sources[i].reset_epoch;
    // Marks every slot built before this publish as outdated. A reset at publish 8 stores 7, so
    // slots built at 5, 6 or 7 are rebuilt when their turn comes, while the one built at 8 goes on
    // incrementally.
    st.reset_sequence = sequence - 1;
    speed_reset(st.speed);
    // The speed cursors go back together with the meter, otherwise rows counted before the reset
    // would be missing from the emptied meter.
    st.speed_at.assign(k, TapeCursor{});
  }

  // 2. Whole rebuild of this slot, or only what is new to it.
  bool rebuild = out.built_at <= st.reset_sequence || out.cursors.size() != k;
  // Cursors belong to the slot, not to the state, because each slot was last filled at a different
  // publish. One cursor that names another instrument, or a session that is neither the current
  // nor the previous one, forces a rebuild of all rows. INT64_MIN marks a cursor that has read no
  // session yet and passes this test.
  for (size_t i = 0; i < k && !rebuild; ++i) {
    const TapeCursor& c = out.cursors[i];
    const flow::InstrumentFlow& f = *sources[i].flow;
    rebuild = c.instrument_id != sources[i].instrument_id ||
              (c.session_key != INT64_MIN && c.session_key != session_key(f) && !keeps_previous(f, c.session_key));
  }
  if (rebuild) {
    out.rows.clear();
    out.cursors.assign(k, TapeCursor{});
    for (size_t i = 0; i < k; ++i) out.cursors[i].instrument_id = sources[i].instrument_id;
  }

  // 3. New rows per instrument, each a newest-first run.
  st.runs.clear();
  st.run_ends.clear();
  for (size_t i = 0; i < k; ++i) {
    const flow::InstrumentFlow& f = *sources[i].flow;
    TapeCursor& c = out.cursors[i];
    const size_t start = st.runs.size();
    if (c.session_key != session_key(f)) {
      // The current session is collected before the rest of the previous one, which keeps the run
      // newest first as the merge requires. The previous tape is read from the cursor's row on, so
      // rows the slot already lists are not taken twice.
      tape_collect_recent(f.tape, 0, filter, sources[i].instrument_id, st.runs, start, limit);
      if (c.session_key != INT64_MIN && keeps_previous(f, c.session_key))
        tape_collect_recent(f.tape_prev, c.row, filter, sources[i].instrument_id, st.runs, start, limit);
      // Aggressor ids name orders of the session they were made in.
      for (size_t r = start; r < st.runs.size(); ++r) st.runs[r].order_id = 0;
      // Rows carried over from earlier publishes lose their id as well: step 6 looks ids up in the
      // current groups, where an id from an earlier session has no meaning.
      for (TapeListRow& r : out.rows)
        if (r.instrument_id == sources[i].instrument_id) r.order_id = 0;
    } else {
      tape_collect_recent(f.tape, c.row, filter, sources[i].instrument_id, st.runs, start, limit);
    }
    c.session_key = session_key(f);
    // The cursor moves past rows the filter refused too, so they are not looked at again for this
    // slot.
    c.row = f.tape.row_count;
    st.run_ends.push_back(st.runs.size());
  }

  // 4. Speed of the filtered trades.
  for (size_t i = 0; i < k; ++i) {
    const flow::InstrumentFlow& f = *sources[i].flow;
    // The meter has cursors of its own because it is shared by all slots. Counting from the slots'
    // cursors would record a trade once per slot instead of once.
    TapeCursor& c = st.speed_at[i];
    if (c.session_key != session_key(f)) {
      c.session_key = session_key(f);
      c.row = 0;
    }
    // Rows the tape no longer holds are stepped over. With the cursor at 100, the first held row
    // at 140 and 150 rows in total, rows 140 to 149 are counted.
    for (uint32_t r = std::max(c.row, flow::tape_first_row(f.tape)); r < f.tape.row_count; ++r) {
      const flow::TapeRow& row = flow::tape_row(f.tape, r);
      if (tape_filter_pass(filter, row)) speed_record_trade(st.speed, row.time, row.qty);
    }
    c.row = f.tape.row_count;
  }

  // 5. Merge the new runs and the slot's rows, newest first.
  st.spare.clear();
  std::vector<size_t>& heads = st.heads;
  heads.assign(k + 1, 0);
  // Each run starts where the one before it ends. Run ends of 3, 3 and 5 give heads 0, 3 and 3,
  // and the second run is empty.
  for (size_t i = 0; i < k; ++i) heads[i] = i == 0 ? 0 : st.run_ends[i - 1];
  heads[k] = 0;  // the slot's own rows
  auto head_row = [&](size_t i) -> const TapeListRow* {
    if (i < k) return heads[i] < st.run_ends[i] ? &st.runs[heads[i]] : nullptr;
    return heads[k] < out.rows.size() ? &out.rows[heads[k]] : nullptr;
  };
  // Takes the newest of the k + 1 heads per round, so the oldest rows fall off once `limit` is
  // reached.
  while (st.spare.size() < limit) {
    size_t best = k + 1;
    const TapeListRow* b = nullptr;
    for (size_t i = 0; i <= k; ++i) {
      const TapeListRow* r = head_row(i);
      if (r == nullptr) continue;
      // At equal receive times the lower instrument id goes first. If the ids are equal too, the
      // head found first stays, which puts new rows ahead of the slot's own, as those sit at index
      // k.
      if (b == nullptr || r->recv_ns > b->recv_ns ||
          (r->recv_ns == b->recv_ns && r->instrument_id < b->instrument_id)) {
        b = r;
        best = i;
      }
    }
    if (b == nullptr) break;
    st.spare.push_back(*b);
    heads[best] += 1;
  }
  // The merge reads `out.rows` while it writes, so it needs a second list. Swapping hands the
  // result over without a copy and leaves the old list as the next publish's spare.
  std::swap(st.spare, out.rows);

  // 6. Marks.
  for (TapeListRow& r : out.rows) {
    // Bits 0x04 and 0x08 stay as collected; 0x01 and 0x02 are worked out afresh for every row,
    // since the group of an order may have grown since the row was listed. With a big size of 50,
    // a row of 20 whose group reads (60, 3) gets both.
    uint8_t marks = r.marks & 0x0C;
    if (need.big_size >= 1 && r.size >= need.big_size) marks |= 0x01;
    if (r.order_id != 0) {
      const TradeSource* src = nullptr;
      for (const TradeSource& s : sources)
        if (s.instrument_id == r.instrument_id) src = &s;
      if (src != nullptr)
        if (const auto g = flow::group_lookup(src->flow->groups, r.order_id)) {
          if (g->second >= 2) marks |= 0x02;
          if (need.big_size >= 1 && g->first >= need.big_size) marks |= 0x01;
        }
    }
    r.marks = marks;
  }
  out.speed = speed_evaluate(st.speed, market_time);
  out.row_count = static_cast<uint32_t>(k);
  out.built_at = sequence;
}

void prints_build(PrintsState& st, const PrintsNeed& need, const TradeSource& src, PrintsSnapshot& out) {
  const flow::InstrumentFlow& f = *src.flow;
  const uint64_t session = f.level.session;
  if (!st.keyed || st.reset_epoch != src.reset_epoch || st.session != session) {
    if (st.keyed) {
      // Ids run on over a session change or reset: 40 marks dropped at base 0 make the next mark
      // number 40. The size has to be added before the list is cleared. Closing the open mark
      // matters too, as extending it would reach into an empty list.
      st.base += st.marks.size();
      st.marks.clear();
      st.row = 0;
      st.open_kind = 0;
      if (st.reset_epoch != src.reset_epoch) st.resets += 1;
    }
    st.keyed = true;
    st.reset_epoch = src.reset_epoch;
    st.session = session;
  }
  const int64_t min_size = std::max<int64_t>(need.min_size, 0);
  const int64_t start = std::max<int64_t>(need.start_ns, 0);
  const int64_t bucket = int64_t{need.bucket_ms == 0 ? 1u : need.bucket_ms} * 1'000'000;
  auto add = [&](const flow::TapeRow& r) {
    // The size test applies to the single row, before grouping, so an order made of small trades
    // does not pass by its total. A refused row returns early and leaves the open mark open.
    if ((r.flags & 0x80) || r.time < start || r.qty < min_size) return;
    uint8_t kind = 0;
    int64_t key = 0;
    if (need.grouping == 1 && r.group != 0) {
      kind = 1;
      key = r.group;
    } else if (need.grouping == 2) {
      kind = 2;
      // Start of the time bucket. With 250 ms buckets a trade at 1,130,000,000 ns is 130,000,000
      // into its bucket and gets the key 1,000,000,000.
      key = r.time - (((r.time % bucket) + bucket) % bucket);
    }
    // Rows can join the newest mark alone. When trades of two orders alternate, each switch starts
    // another mark, even for an order seen before.
    if (kind != 0 && kind == st.open_kind && key == st.open_key) {
      PrintRecord& m = st.marks.back();
      m.last_ns = r.time;
      m.low = std::min(m.low, r.price);
      m.high = std::max(m.high, r.price);
      m.total = sat_add(m.total, r.qty);
      (r.side == 1 ? m.buy : m.sell) = sat_add(r.side == 1 ? m.buy : m.sell, r.qty);
      m.trades = bars::sat_add_u32(m.trades, 1);
      st.price_size += static_cast<__int128>(r.price) * r.qty;
      // Counts distinct prices, up to the 32 the array holds; further ones still enter the low,
      // high and average.
      if (st.price_count < 32 &&
          std::find(st.prices, st.prices + st.price_count, r.price) == st.prices + st.price_count)
        st.prices[st.price_count++] = r.price;
      m.prices = static_cast<uint16_t>(st.price_count);
      if (kind == 1 && st.price_count >= 2) m.flags |= 0x02;
      // Average price in thousandths: 2 at 100 and 3 at 101 sum to 503, and 503,000 / 5 gives
      // 100,600. The sum is 128 bits wide because price times size can exceed 64, and the test
      // keeps trades of size zero from dividing by zero.
      if (m.total > 0) m.vwap_x1000 = bars::sat_from_i128(st.price_size * 1'000 / m.total);
      return;
    }
    PrintRecord m;
    m.first_ns = m.last_ns = r.time;
    m.low = m.high = r.price;
    m.vwap_x1000 = bars::sat_mul(r.price, 1'000);
    m.total = r.qty;
    (r.side == 1 ? m.buy : m.sell) = r.qty;
    m.trades = 1;
    m.prices = 1;
    st.marks.push_back(m);
    st.open_kind = kind;
    st.open_key = key;
    st.prices[0] = r.price;
    st.price_count = 1;
    st.price_size = static_cast<__int128>(r.price) * r.qty;
  };
  // Rows the tape let go since the start come back from the recorded day (their
  // groups are not kept: each is a print of its own).
  const uint32_t held = flow::tape_first_row(f.tape);
  if (st.row < held && f.tape.archive != nullptr && start <= f.tape.last_let_go.time) {
    std::vector<flow::TapeRow> rows;
    // Reads in blocks of at most 8,192 rows to bound the scratch list, starting at the later of
    // the first row not yet taken and the first one inside the start time. A failed read ends the
    // loop.
    for (uint32_t k = std::max(st.row, tape_let_go_lower_bound(f.tape, start)); k < held;) {
      const uint32_t end = std::min<uint32_t>(held, k + 8'192);
      if (!tape_let_go_rows(f.tape, k, end, rows)) break;
      for (const flow::TapeRow& r : rows) add(r);
      k = end;
    }
  }
  for (uint32_t i = std::max(st.row, held); i < f.tape.row_count; ++i) add(flow::tape_row(f.tape, i));
  st.row = f.tape.row_count;
  // Trimming from 250,001 marks down to 200,000 spreads the cost of moving the list over the next
  // 50,001 marks. The base grows by the number dropped, so the remaining marks keep their ids.
  if (st.marks.size() >= kPrintsTrimAt) {
    const size_t drop = st.marks.size() - kPrintsKeep;
    st.marks.erase(st.marks.begin(), st.marks.begin() + static_cast<ptrdiff_t>(drop));
    st.base += drop;
    if (st.marks.capacity() > 300'000) st.marks.shrink_to_fit();
  }
  const size_t shown = std::min<size_t>(st.marks.size(), kPrintsMaxShown);
  if (out.prints.capacity() < kPrintsMaxShown) out.prints.reserve(kPrintsMaxShown);  // once per slot
  out.prints.assign(st.marks.end() - static_cast<ptrdiff_t>(shown), st.marks.end());
  out.base_id = kEntryIdBase + st.base;
  // With 5,000 marks held and 3,640 shown, the first id is the base id plus 1,360 and the end id,
  // one past the newest mark, is the base id plus 5,000.
  out.first_id = out.base_id + (st.marks.size() - shown);
  out.end_id = out.base_id + st.marks.size();
  // An open mark may still grow.
  out.last_complete_id = st.open_kind != 0 && !st.marks.empty() ? out.end_id - 1 : out.end_id;
  out.changed_from_id = out.first_id;
  out.resets = st.resets;
}

void watchlist_build(std::span<const WatchSource> sources, WatchlistSnapshot& out) {
  out.rows.clear();
  for (const WatchSource& s : sources) {
    WatchlistRow w;
    if (s.has_last_trade) w.last_trade = {1, s.last_trade_price};
    if (s.book != nullptr) {
      if (const auto b = s.book->best_bid()) w.best_bid = {1, b->price};
      if (const auto a = s.book->best_ask()) w.best_ask = {1, a->price};
    }
    if (s.stats != nullptr) {
      if (s.stats->high) w.session_high = {1, *s.stats->high};
      if (s.stats->low) w.session_low = {1, *s.stats->low};
      // The change needs both the last and the open price; with either missing it stays at its
      // default.
      if (s.stats->last && s.stats->open) w.change = bars::sat_sub(*s.stats->last, *s.stats->open);
      w.volume = s.stats->volume;
      w.delta = s.stats->delta;
    }
    w.requested_id = s.requested_id;
    w.instrument_id = s.instrument_id;
    w.live = !s.stale && s.book_valid && (s.feed_state == 0 || s.feed_state == 3);
    out.rows.push_back(w);
  }
}

void heat_build(const book::HeatSampler* sampler, const std::shared_ptr<spsc::BroadcastRing<book::HeatRecord>>& ring,
                HeatSnapshot& out) {
  // A null ring leaves the snapshot's earlier ring in place.
  if (out.ring != ring && ring) out.ring = ring;  // reference counts move only when the ring changes
  if (sampler == nullptr) return;
  for (int64_t& c : out.columns) c = static_cast<int64_t>(sampler->column_index);
  out.base_width_ns = sampler->period_ns;
  out.setting = sampler->grids[0].step;
  out.sampler_sequence = static_cast<int64_t>(sampler->column_index) - 1;
}

spsc::BroadcastReader<book::HeatRecord> heat_column_reader(const HeatSnapshot& s) {
  if (!s.ring) return {};
  const uint64_t newest = s.ring->write_pos.load(std::memory_order_acquire);
  const uint64_t cap = s.ring->capacity;
  // Positions count from 1. With a capacity of 65,536 and the newest at 70,000, the oldest column
  // still held is 4,465; before the ring has filled it is 1.
  return {s.ring, newest >= cap ? newest - cap + 1 : 1};
}

}  // namespace qx::engine
