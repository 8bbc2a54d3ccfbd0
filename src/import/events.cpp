// How rows become market events: scaling onto the instrument's grid, the tick rule
// for trades without a side, quotes and depth rows as book levels, bars as four
// made-up prints, and the book snapshot that opens every day of a book file.
#include <algorithm>

#include "import/detail/run.hpp"
#include "store/writer.hpp"

namespace qx::import::detail {

namespace {

using core::MarketEvent;
using core::MarketEventKind;

// The id that the clear, begin and end events of a book snapshot carry; its levels carry 0.
constexpr uint64_t kAllOnes = ~uint64_t{0};
// The bar length assumed when the rows do not give a usable one.
constexpr int64_t kMinuteNs = 60'000'000'000LL;

// x / d rounded half away from zero; `exact` tells whether nothing was lost.
int64_t round_half_away(int64_t x, int64_t d, bool& exact) {
  // Turns C++ division, which truncates toward zero, into floor division with a remainder in [0,
  // d); d must be positive. For -25 / 10 this gives q = -3 and r = 5. The tie then leaves -3,
  // while 25 / 10 goes from 2 up to 3.
  int64_t q = x / d;
  int64_t r = x % d;
  if (r < 0) {
    --q;
    r += d;
  }
  exact = r == 0;
  const __int128 twice = static_cast<__int128>(r) * 2;
  if (twice > d || (twice == d && x >= 0)) ++q;
  return q;
}

// x / d rounded half up (sizes of book levels).
int64_t round_half_up(int64_t x, int64_t d, bool& exact) {
  // The same floor division, but a tie goes up whatever the sign: -25 / 10 gives -2.
  int64_t q = x / d;
  int64_t r = x % d;
  if (r < 0) {
    --q;
    r += d;
  }
  exact = r == 0;
  if (static_cast<__int128>(r) * 2 >= d) ++q;
  return q;
}

}  // namespace

// Needs an open writer and a day in open_days. The counters move after the write has succeeded, so
// a refused event is not counted.
std::expected<void, ImportError> Run::append(const MarketEvent& e) {
  if (auto r = store::day_writer_append(*writer, e); !r) return std::unexpected(store_error(r.error()));
  ++report.events_written;
  OpenDay& d = open_days.back();
  ++d.events;
  if (e.kind() == MarketEventKind::Trade) ++d.trades;
  return {};
}

// Keeps the written times from going backwards: after 100, a row at 90 is moved up to 100 and
// counted, while a second row at 100 is not. last_raised describes the latest call alone, so
// callers must read it before the next one. The day is looked up with the raised time, and this
// must happen before any append for the row.
std::expected<int64_t, ImportError> Run::adjust_time(int64_t t) {
  last_raised = t < latest;
  if (last_raised) {
    ++report.rows_out_of_order;
    t = latest;
  } else {
    latest = t;
  }
  // Zero stands for no time recorded yet.
  if (report.first_time == 0 || t < report.first_time) report.first_time = t;
  if (t > report.last_time) report.last_time = t;
  if (auto r = ensure_day(t); !r) return std::unexpected(r.error());
  return t;
}

// Both divisions count: a price with more decimals than the instrument keeps is as
// much off the grid as one between two ticks.
int64_t Run::ticks(int64_t nano, bool& off_grid) const {
  // Rounds to the instrument's units first and to ticks second. With price_div 10'000'000 and
  // tick_units 25, a price of 1'300'000'000 gives 130 units exactly, then 130 / 25 = 5.2, so 5
  // ticks and off the grid.
  bool exact = true;
  int64_t units = round_half_away(nano, price_div, exact);
  off_grid = !exact;
  if (inst.tick_units > 1) {
    units = round_half_away(units, inst.tick_units, exact);
    off_grid = off_grid || !exact;
  }
  return units;
}

// A price above the last trade means a buyer, below it a seller, and an equal one repeats the last
// side. Prices 100, 101, 101, 99 give buy, buy, buy, sell, the first by default. The caller must
// store the new price and side afterwards.
uint8_t Run::tick_rule(int64_t price) {
  uint8_t side = last_side;
  if (seen_trade) {
    if (price > last_trade_price) {
      side = core::kAggressorBuy;
    } else if (price < last_trade_price) {
      side = core::kAggressorSell;
    }
  }
  if (side == 0) side = core::kAggressorBuy;
  return side;
}

// Keeps at most one level on a side of the book and adds to the batch what changed. With 100 x 5
// in the book, a quote of 101 x 7 gives a removal of 100 (quantity 0) and then the level 101 x 7;
// the same quote again gives nothing. A missing price or a size not above zero empties the side.
void Run::quote_side(std::map<int64_t, int64_t>& book, uint8_t side, std::optional<int64_t> price, int64_t size,
                     uint64_t seq, int64_t exch, int64_t t) {
  const bool present = price.has_value() && size > 0;
  int64_t px = 0;
  int64_t qty = 0;
  if (present) {
    bool off = false;
    px = ticks(*price, off);
    bool exact = true;
    // At least one unit, because a quantity of 0 would read as a removal.
    qty = std::max<int64_t>(round_half_up(size, size_div, exact), 1);
    if (!exact) ++report.sizes_rounded;
  }
  const uint8_t venue = static_cast<uint8_t>(inst.venue);
  for (auto it = book.begin(); it != book.end();) {
    if (present && it->first == px) {
      ++it;
      continue;
    }
    MarketEvent e{exch, t, seq, it->first, 0, 0, 0, 0};
    e.meta = core::market_event_meta(kImportSlot, MarketEventKind::BookLevel, side, 0, venue);
    batch.push_back(e);
    ++report.book_level_events;
    // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
    it = book.erase(it);
  }
  if (!present) return;
  auto found = book.find(px);
  if (found != book.end() && found->second == qty) return;
  book[px] = qty;
  MarketEvent e{exch, t, seq, px, qty, 0, 1, 0};
  e.meta = core::market_event_meta(kImportSlot, MarketEventKind::BookLevel, side, 0, venue);
  batch.push_back(e);
  ++report.book_level_events;
}

// Turns one row into a batch in the order clear, trade, bid, ask. The clear must come before the
// quotes, or it would wipe the levels they set. The row counts as used even if it yields no event.
std::expected<void, ImportError> Run::tick_row(const CsvRow& row) {
  auto adjusted = adjust_time(row.time);
  if (!adjusted) return std::unexpected(adjusted.error());
  const int64_t t = *adjusted;
  const int64_t exch = row.event_time != 0 ? row.event_time : t;
  ++report.rows_used;
  rows_raised += last_raised;
  batch.clear();
  const uint8_t venue = static_cast<uint8_t>(inst.venue);
  if (row.clear_book && book_flag) {
    bids.clear();
    asks.clear();
    MarketEvent e{exch, t, row.sequence, 0, 0, 0, 0, 0};
    e.meta = core::market_event_meta(kImportSlot, MarketEventKind::ClearBook, core::kSideBoth, 0, venue);
    batch.push_back(e);
  }
  if (row.trade_side != kNoTrade) {
    bool off = false;
    const int64_t px = ticks(row.trade_price, off);
    bool exact = true;
    const int64_t qty = row.trade_size > 0 ? round_half_away(row.trade_size, size_div, exact) : 0;
    if (!exact) ++report.sizes_rounded;
    // A size can round down to nothing: 3 with size_div 10 gives 0, which counts as rounded and as
    // dropped.
    if (row.trade_size <= 0 || qty <= 0) {
      ++report.trades_dropped;
    } else {
      uint8_t side;
      uint8_t flags = 0;
      if (row.trade_side == 2) {
        side = tick_rule(px);
        flags |= kFlagSideEstimated;
        ++report.trades_side_estimated;
      } else {
        side = row.trade_side == 0 ? core::kAggressorBuy : core::kAggressorSell;
        ++report.trades_side_tagged;
      }
      // Trades with a tagged side update this state too, so that a later trade without one is
      // compared with its true predecessor.
      seen_trade = true;
      last_trade_price = px;
      last_side = side;
      // Counts trades that bring their own id as well, so a substitute id is the trade's position
      // in the run.
      ++trade_number;
      if (off) {
        flags |= core::kFlagPriceRounded;
        ++report.prices_off_grid;
      }
      MarketEvent e{exch, t, row.sequence, px, qty, row.trade_id != 0 ? row.trade_id : trade_number, 0, 0};
      e.meta = core::market_event_meta(kImportSlot, MarketEventKind::Trade, side, flags, venue);
      batch.push_back(e);
      ++report.trades_written;
    }
  }
  if (row.quote && book_flag) {
    quote_side(bids, core::kSideBid, row.quote->bid, row.quote->bid_size, row.sequence, exch, t);
    quote_side(asks, core::kSideAsk, row.quote->ask, row.quote->ask_size, row.sequence, exch, t);
  }
  if (batch.empty()) return {};
  // The flag belongs on the last event alone, so it is set once the batch is complete.
  batch.back().add_flags(core::kFlagEndOfBatch);
  for (const MarketEvent& e : batch) {
    if (auto r = append(e); !r) return r;
  }
  return {};
}

// Holds one event back in pending, since whether it ends a batch shows only when the next
// operation's time is known. For operations at 10, 10 and 11, the first is written without the
// flag, the second with it when the third arrives, and the third stays in pending.
std::expected<void, ImportError> Run::depth_op(const BookOp& op) {
  auto adjusted = adjust_time(op.time);
  if (!adjusted) return std::unexpected(adjusted.error());
  const int64_t t = *adjusted;
  ++report.rows_used;
  rows_raised += last_raised;
  if (pending) {
    MarketEvent e = *pending;
    pending.reset();
    if (e.ts_recv != t) e.add_flags(core::kFlagEndOfBatch);
    if (auto r = append(e); !r) return r;
  }
  const uint8_t venue = static_cast<uint8_t>(inst.venue);
  MarketEvent e{t, t, 0, 0, 0, 0, 0, 0};
  if (op.action == 2) {
    bids.clear();
    asks.clear();
    e.meta = core::market_event_meta(kImportSlot, MarketEventKind::ClearBook, core::kSideBoth, 0, venue);
  } else {
    bool off = false;
    e.price = ticks(op.price, off);
    uint8_t flags = 0;
    if (off) {
      flags = core::kFlagPriceRounded;
      ++report.prices_off_grid;
    }
    auto& book = op.side == core::kSideBid ? bids : asks;
    if (op.size > 0) {
      bool exact = true;
      e.qty = std::max<int64_t>(round_half_up(op.size, size_div, exact), 1);
      if (!exact) ++report.sizes_rounded;
      book[e.price] = e.qty;
    } else {
      book.erase(e.price);
    }
    e.aux = 1;
    ++report.book_level_events;
    e.meta = core::market_event_meta(kImportSlot, MarketEventKind::BookLevel, op.side, flags, venue);
  }
  pending = e;
  return {};
}

// The clear goes first, so that this row's own level is put into the emptied book.
std::expected<void, ImportError> Run::depth_row(const CsvRow& row) {
  if (row.snapshot_clear) {
    if (auto r = depth_op(*row.snapshot_clear); !r) return r;
  }
  return depth_op(row.op);
}

std::expected<void, ImportError> Run::bar_prints(const CsvRow& bar, int64_t interval) {
  ++report.bars;
  ++report.rows_used;
  // Taken over all four prices, so the path covers the whole range even where the high or low
  // column does not.
  const int64_t hi = std::max({bar.open, bar.high, bar.low, bar.close});
  const int64_t lo = std::min({bar.open, bar.high, bar.low, bar.close});
  // A falling bar goes open, high, low, close; other bars go open, low, high, close. Open 10, high
  // 12, low 9, close 11 gives the prints 10, 9, 12, 11.
  const int64_t prices[4] = {bar.open, bar.close < bar.open ? hi : lo, bar.close < bar.open ? lo : hi, bar.close};
  // At least 4 ns, so that the offsets 0, 1, 2, 3 differ; a one-minute bar prints at 0, 15, 30 and
  // 45 seconds.
  const int64_t step = interval < 5 ? 4 : interval;
  // The bar's volume is rounded once and split so the four prints add up to it; a
  // volume below four units (none at all included) cannot be split and gives one
  // unit per print. Only the rounding of the volume counts as a size rounded.
  bool exact = true;
  const int64_t volume = round_half_away(bar.volume, size_div, exact);
  if (!exact) ++report.sizes_rounded;
  int64_t qty[4] = {1, 1, 1, 1};
  if (volume >= 4) {
    qty[0] = qty[1] = qty[2] = volume / 4;
    // The last print takes the remainder: a volume of 10 splits into 2, 2, 2 and 4.
    qty[3] = volume - 3 * (volume / 4);
  }
  const uint8_t venue = static_cast<uint8_t>(inst.venue);
  bool raised = false;
  for (int k = 0; k < 4; ++k) {
    // Computed in 128 bits, so neither the product nor the sum with the bar's time overflows; the
    // result is capped at INT64_MAX.
    const __int128 offset = static_cast<__int128>(k) * step / 4;
    auto adjusted = adjust_time(static_cast<int64_t>(std::min<__int128>(bar.time + offset, INT64_MAX)));
    if (!adjusted) return std::unexpected(adjusted.error());
    const int64_t t = *adjusted;
    raised = raised || last_raised;
    bool off = false;
    const int64_t px = ticks(prices[k], off);
    uint8_t flags = core::kFlagEndOfBatch | core::kFlagSynthetic | kFlagSideEstimated;
    if (off) {
      flags |= core::kFlagPriceRounded;
      ++report.prices_off_grid;
    }
    const uint8_t side = tick_rule(px);
    seen_trade = true;
    last_trade_price = px;
    last_side = side;
    ++trade_number;
    ++report.trades_side_estimated;
    ++report.trades_written;
    MarketEvent e{t, t, 0, px, qty[k], trade_number, 0, 0};
    e.meta = core::market_event_meta(kImportSlot, MarketEventKind::Trade, side, flags, venue);
    if (auto r = append(e); !r) return r;
  }
  rows_raised += raised;
  return {};
}

// The first bar waits until the second shows the spacing, which then holds for the whole run. Rows
// at 0 s and 300 s give five-minute bars; a second row that is not later than the first gives one
// minute.
std::expected<void, ImportError> Run::bar_row(const CsvRow& row) {
  if (bar_interval == 0) {
    if (!first_bar) {
      first_bar = row;
      return {};
    }
    bar_interval = row.time - first_bar->time;
    if (bar_interval <= 0) bar_interval = kMinuteNs;
    // Copied out because the reset destroys the stored row.
    const CsvRow first = *first_bar;
    first_bar.reset();
    if (auto r = bar_prints(first, bar_interval); !r) return r;
  }
  return bar_prints(row, bar_interval);
}

// Writes the bar that still waits when the file held only one; otherwise it does nothing.
std::expected<void, ImportError> Run::finish_bars() {
  if (!first_bar) return {};
  const CsvRow first = *first_bar;
  first_bar.reset();
  return bar_prints(first, bar_interval > 0 ? bar_interval : kMinuteNs);
}

// Writes the clear, the begin mark, the levels and the end mark. Two bids and three asks make
// eight events, with the count 5 in both marks. An empty book still gives the three framing
// events. Both sides go out in rising price order, so the best bid is the last bid and the best
// ask the first ask.
std::expected<void, ImportError> Run::write_book_snapshot(int64_t ts_exch, int64_t ts_recv) {
  const uint8_t venue = static_cast<uint8_t>(inst.venue);
  const int64_t levels = static_cast<int64_t>(bids.size() + asks.size());
  auto event = [&](MarketEventKind kind, uint8_t side, int64_t price, int64_t qty, uint64_t id, int64_t aux,
                   uint8_t flags) {
    MarketEvent e{ts_exch, ts_recv, 0, price, qty, id, aux, 0};
    e.meta = core::market_event_meta(kImportSlot, kind, side, flags, venue);
    return append(e);
  };
  if (auto r = event(MarketEventKind::ClearBook, core::kSideBoth, 0, 0, kAllOnes, 0, 0); !r) return r;
  if (auto r = event(MarketEventKind::SnapshotBegin, 0, 0, 0, kAllOnes, levels, core::kFlagSnapshot); !r) return r;
  for (const auto& [px, qty] : bids) {
    if (auto r = event(MarketEventKind::BookLevel, core::kSideBid, px, qty, 0, 1, core::kFlagSnapshot); !r) return r;
  }
  for (const auto& [px, qty] : asks) {
    if (auto r = event(MarketEventKind::BookLevel, core::kSideAsk, px, qty, 0, 1, core::kFlagSnapshot); !r) return r;
  }
  if (auto r =
          event(MarketEventKind::SnapshotEnd, 0, 0, 0, kAllOnes, levels, core::kFlagSnapshot | core::kFlagEndOfBatch);
      !r)
    return r;
  ++report.snapshots;
  return {};
}

}  // namespace qx::import::detail
