// Trade groups and sweep memory.
#include "flow/groups.hpp"

#include <algorithm>
#include <bit>

namespace qx::flow {

namespace {

// Chains trades into groups, stores each trade on the tape, and keeps a per-price memory of group
// volume and sweeps. group_on_trade either extends the open group or closes it and opens the next;
// group_close copies the group into a ring and marks the prices it swept. The queries combine the
// open group with the ring and the maps, so they can answer before a group closes. The row numbers
// in GroupTracker belong to the tape passed along with it.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

void raise_to(core::PagedArray<int64_t>& a, int64_t key, int64_t v) {
  int64_t& slot = core::paged_slot_mut(a, key);
  if (v > slot) slot = v;
}

int64_t read(const core::PagedArray<int64_t>& a, int64_t key) {
  const int64_t* v = core::paged_get(a, key);
  return v ? *v : 0;
}

FlowGroup open_as_group(const GroupTracker& g) {
  FlowGroup f;
  f.first_time = g.first_time;
  f.last_time = g.last_time;
  f.first_price = g.first_price;
  f.last_price = g.last_price;
  f.qty = g.qty;
  f.trades = g.trades;
  f.number = g.number;
  f.prices = g.prices;
  f.venue = g.venue;
  f.side = g.side;
  return f;
}

}  // namespace

GroupTracker group_tracker_new(uint64_t ring_size, uint32_t gap_us, uint32_t hold_ms) {
  GroupTracker g;
  // The length must be a power of two so that number & mask picks a slot: a ring_size of 5 gives 8
  // slots and mask 7.
  uint64_t n = ring_size < 2 ? 1 : std::bit_ceil(ring_size);
  n = std::min<uint64_t>(n, uint64_t{1} << 30);
  g.ring.assign(n, FlowGroup{});
  g.mask = static_cast<uint32_t>(n - 1);
  g.gap = int64_t{gap_us} * 1'000;
  g.hold = int64_t{hold_ms} * 1'000'000;
  return g;
}

FlowGroup group_close(GroupTracker& g, const TradeTape& tape) {
  g.open = 0;
  const FlowGroup f = open_as_group(g);
  g.ring[g.number & g.mask] = f;
  g.last_closed = g.number;
  if (g.prices >= 2) {
    // A group whose first rows were let go counts the rows still held.
    const bool rows_known = g.first_row != kTapeFull && tape.row_count > std::max(g.first_row, tape.first_row);
    const uint32_t last = rows_known ? std::min(g.last_row, tape.row_count - 1) : 0;
    if (rows_known) {
      bool have_prev = false;
      int64_t prev = 0;
      for (uint32_t r = std::max(g.first_row, tape.first_row); r <= last; ++r) {
        const TapeRow& row = tape_row(tape, r);
        if (row.flags & 0x80) continue;
        if (!have_prev || row.price != prev) raise_to(g.peak, row.price, g.qty);
        have_prev = true;
        prev = row.price;
      }
    }
    const int64_t until = sat_add(g.last_time, g.hold);
    // A wider span marks just the prices found on held rows, which bounds the work. The difference
    // is taken in 128 bits because it may not fit in 64.
    if (static_cast<__int128>(g.high) - g.low > 65'535) {
      if (rows_known)
        for (uint32_t r = std::max(g.first_row, tape.first_row); r <= last; ++r)
          raise_to(g.swept, tape_row(tape, r).price, until);
    } else {
      // Whole 64-tick blocks inside the span go to the block map; the ends price by price.
      // Block bounds come from shifts and masks, not from low + 63 or high + 1: a span
      // at either end of the price range must not overflow.
      const int64_t first_block = (g.low >> 6) + ((g.low & 63) != 0);  // ceil(low / 64)
      // floor(high / 64), less one when high is not the last price of its block. For low 100 and
      // high 300 the whole blocks are 2 and 3 (128 to 255), leaving 100 to 127 and 256 to 300 as
      // single prices.
      const int64_t last_block = (g.high >> 6) - ((g.high & 63) != 63);
      auto mark_prices = [&](int64_t from, int64_t to) {
        for (int64_t p = from; p <= to; ++p) {
          raise_to(g.swept, p, until);
          // Leaves before ++p, which would overflow when to is INT64_MAX.
          if (p == to) break;
        }
      };
      if (first_block > last_block) {
        mark_prices(g.low, g.high);
      } else {
        for (int64_t b = first_block; b <= last_block; ++b) raise_to(g.swept_block, b, until);
        // The blocks lie inside [low, high], so their first and last prices fit.
        if (g.low < first_block * 64) mark_prices(g.low, first_block * 64 - 1);
        if (last_block * 64 + 63 < g.high) mark_prices(last_block * 64 + 64, g.high);
      }
    }
  }
  return f;
}

std::pair<uint32_t, std::optional<FlowGroup>> group_on_trade(GroupTracker& g, TradeTape& tape, const FlowTrade& t) {
  if (g.open) {
    // When both trades carry a nonzero aux, it decides alone; otherwise the trade ids must be
    // consecutive, and a last id of 0 breaks the chain.
    const bool chain = (t.aux != 0 && g.last_aux != 0) ? t.aux == g.last_aux
                                                       : (g.last_trade_id != 0 && t.trade_id == g.last_trade_id + 1);
    // Inside a batch the time does not matter; after its end the next trade may come at most gap
    // later.
    const bool timing = !g.batch_end || static_cast<__int128>(t.time) - g.last_time <= g.gap;
    // Side 2 may only fall or stay, other sides only rise or stay, so each price change brings a
    // price new to the group.
    const bool direction = t.side == 2 ? t.price <= g.last_price : t.price >= g.last_price;
    if (t.side == g.side && t.venue == g.venue && chain && timing && direction) {
      const uint32_t row = tape_append(tape, t, g.number);
      if (t.price != g.last_price) {
        if (g.prices < 0xFFFF) g.prices += 1;
        g.low = std::min(g.low, t.price);
        g.high = std::max(g.high, t.price);
      }
      // A full tape stores no row, yet the group goes on; last_row stays at the last row stored.
      if (row != kTapeFull) g.last_row = row;
      g.last_aux = t.aux;
      g.last_trade_id = t.trade_id;
      g.last_price = t.price;
      g.last_time = t.time;
      g.batch_end = t.batch_end;
      g.qty = sat_add(g.qty, t.qty);
      if (g.trades < 0xFFFFFFFFu) g.trades += 1;
      return {row, std::nullopt};
    }
  }
  // The closed group is returned from its own statement: an optional filled
  // here and copied out would be reloaded right over its flag's store.
  const bool closes = g.open != 0;
  FlowGroup closed{};
  // Must come before tape_append, which may let go of old rows that group_close still reads, and
  // before the fields below are overwritten.
  if (closes) closed = group_close(g, tape);
  g.number = g.next_number;
  g.next_number = g.next_number == 0xFFFFFFFFu ? 1 : g.next_number + 1;
  const uint32_t row = tape_append(tape, t, g.number);
  g.first_row = g.last_row = row;
  g.last_aux = t.aux;
  g.last_trade_id = t.trade_id;
  g.first_price = g.last_price = g.low = g.high = t.price;
  g.first_time = g.last_time = t.time;
  g.qty = t.qty;
  g.trades = 1;
  g.prices = 1;
  g.venue = t.venue;
  g.side = t.side;
  g.batch_end = t.batch_end;
  g.open = 1;
  if (closes) return {row, closed};
  return {row, std::nullopt};
}

std::optional<FlowGroup> group_close_if_idle(GroupTracker& g, const TradeTape& tape, int64_t clock) {
  if (g.open && g.batch_end && static_cast<__int128>(clock) - g.last_time > g.gap) return group_close(g, tape);
  return std::nullopt;
}

void group_mark_batch_end(GroupTracker& g) {
  if (g.open) g.batch_end = 1;
}

// The open group is dropped without group_close: flow_reset and flow_roll clear or swap the tape
// its row numbers refer to.
void group_reset(GroupTracker& g) {
  core::paged_clear(g.peak);
  core::paged_clear(g.swept);
  core::paged_clear(g.swept_block);
  g.open = 0;
  g.next_number = 1;
}

// group_close writes peaks only for groups of two or more prices, so a one-price group's volume
// gets into the peaks through this call.
void group_peak_update(GroupTracker& g, int64_t price) {
  raise_to(g.peak, price, g.qty);
}

std::optional<std::pair<int64_t, uint8_t>> group_lookup(const GroupTracker& g, uint32_t number) {
  if (g.open && g.number == number)
    return std::make_pair(g.qty, static_cast<uint8_t>(std::min<uint16_t>(g.prices, 255)));
  // With mask 4095 and last_closed 5000 the oldest number still known is 905; 904 shares its slot
  // with 5000. Testing number <= last_closed first keeps the unsigned subtraction from wrapping.
  if (number >= 1 && number <= g.last_closed && g.last_closed - number <= g.mask) {
    const FlowGroup& f = g.ring[number & g.mask];
    if (f.number == number) return std::make_pair(f.qty, static_cast<uint8_t>(std::min<uint16_t>(f.prices, 255)));
  }
  return std::nullopt;
}

bool group_is_swept(const GroupTracker& g, int64_t now, int64_t price) {
  if (g.open && g.prices > 1 && price >= g.low && price <= g.high && now < sat_add(g.last_time, g.hold)) return true;
  const int64_t m = std::max(read(g.swept, price), read(g.swept_block, price >> 6));
  return m != 0 && now < m;
}

void groups_recent(const GroupTracker& g, int64_t since, int64_t min_qty, uint16_t min_prices, uint64_t limit,
                   std::vector<FlowGroup>& out) {
  // Counts what this call adds, so entries already in out do not use up the limit.
  uint64_t held = 0;
  if (g.open && limit > 0 && g.prices >= min_prices && g.qty >= min_qty && g.first_time >= since) {
    out.push_back(open_as_group(g));
    ++held;
  }
  const uint64_t n = std::min<uint64_t>(g.last_closed, g.ring.size());
  for (uint64_t i = 0; i < n && held < limit; ++i) {
    const FlowGroup& f = g.ring[(g.last_closed - i) & g.mask];
    if (f.prices >= min_prices && f.qty >= min_qty && f.first_time >= since) {
      out.push_back(f);
      ++held;
    }
  }
}

}  // namespace qx::flow
