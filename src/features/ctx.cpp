/*
 * Fills a script's context frame for one bar, section by section, with each value placed by its
 * context byte offset. At a bar's close ctx_store_closed_bar computes the series' sections and
 * appends them as raw words; ctx_write_frame later restores those words and computes whatever was
 * not stored. Both go through ctx_compute_sections, which writes only the slots of the sections in
 * its mask, so the frame has to be cleared first. Footprint reads also share a tracker and two
 * caches in the series, guarded by borrow counts against reads that re-enter.
 */
#include "features/ctx.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "bars/footprint.hpp"
#include "bars/sat.hpp"

namespace qx::features {

using bars::sat_add;
using bars::sat_sub;

namespace {

constexpr double kNa = std::numeric_limits<double>::quiet_NaN();

void put(CtxFrame& o, size_t byte, double v) {
  o.slot[ctx_slot(byte)] = v;
}

double price(const FeatureFrame& f, int64_t ticks) {
  return frame_price_value(f, ticks);
}
double qty(const FeatureFrame& f, int64_t v) {
  return static_cast<double>(v) / f.qty_scale;
}

// VWAP from the 128-bit numerator: quotient and remainder kept apart.
double vwap(const FeatureFrame& f, __int128 num, int64_t v) {
  // No volume gives na instead of a division by zero.
  if (v < 1) return kNa;
  // Converting the whole numerator to double could round away low digits once it passes 2^53. With
  // num 1007 and v 10, q is 100 and r is 7, which gives 100.7 ticks before scaling.
  const __int128 q = num / v, r = num - q * v;
  return (static_cast<double>(q) + static_cast<double>(r) / static_cast<double>(v)) *
         static_cast<double>(f.instrument.tick_units) / f.price_scale;
}

bool bar_exists(const FrameSeries& s, int64_t bar) {
  // The sign is tested first because a negative bar would turn into a huge index in the cast.
  return bar >= 0 && static_cast<uint64_t>(bar) < s.series.bars.size();
}

void basics(FeatureFrame& f, const FrameSeries& s, int64_t bar, CtxFrame& o) {
  // Integer division drops the fraction: a clock of 1,999,999 is written as 1.
  put(o, 40, f.clock == INT64_MIN ? kNa : static_cast<double>(f.clock / 1000000));
  BarClockInput in;
  if (bar_exists(s, bar) && static_cast<uint64_t>(bar) < s.stats.size()) {
    const bars::Bar& b = s.series.bars[static_cast<uint64_t>(bar)];
    in.present = true;
    in.open_time = b.open_time;
    in.end_time = b.end_time;
    // Stamps are checked apart from bars and stats, so a bar without a stamp still passes on its
    // times.
    in.has_stamp = static_cast<uint64_t>(bar) < s.series.stamps.size();
    in.session_day = in.has_stamp ? s.series.stamps[static_cast<uint64_t>(bar)].session_day : 0;
    in.session_bar = s.stats[static_cast<uint64_t>(bar)].session_bar;
  }
  BarClock c;
  bar_clock_fill(bar, in, s.type, f.instrument.session, c);
  put(o, 24, c.bar_time);
  put(o, 32, c.bar_end);
  put(o, 48, c.session_bar);
  const double cal[7] = {c.hour, c.minute, c.second, c.weekday, c.day, c.month, c.year};
  // The seven values fill bytes 56 to 104, and 104 is the last slot ctx_write_frame copies for
  // this section.
  for (size_t i = 0; i < 7; ++i) put(o, 56 + 8 * i, cal[i]);
}

void bar_section(FeatureFrame& f, const FrameSeries& s, int64_t bar, CtxFrame& o) {
  const bool ok = bar_exists(s, bar) && static_cast<uint64_t>(bar) < s.stats.size();
  for (size_t b = 128; b <= 256; b += 8) put(o, b, 0.0);
  if (!ok) {
    // For a bar that does not exist, the four prices and the cumulative delta become na, while
    // volumes and counts stay 0.
    for (size_t b : {128, 136, 144, 152, 216}) put(o, b, kNa);
    return;
  }
  const bars::Bar& b = s.series.bars[static_cast<uint64_t>(bar)];
  const BarStats& st = s.stats[static_cast<uint64_t>(bar)];
  put(o, 128, price(f, b.open));
  put(o, 136, price(f, b.high));
  put(o, 144, price(f, b.low));
  put(o, 152, price(f, b.close));
  put(o, 160, qty(f, b.volume));
  // The two halves add up to the volume and differ by the delta: volume 10 and delta 4 give 7 and
  // 3. The 128-bit type keeps the sum and the difference from overflowing.
  const __int128 v = b.volume, d = b.delta;
  put(o, 168, static_cast<double>((v + d) / 2) / f.qty_scale);
  put(o, 176, static_cast<double>((v - d) / 2) / f.qty_scale);
  put(o, 184, qty(f, b.delta));
  put(o, 192, b.trades);
  put(o, 200, qty(f, b.delta_high));
  put(o, 208, qty(f, b.delta_low));
  put(o, 216, qty(f, b.cum_delta));
  put(o, 224, qty(f, st.largest_print));
  put(o, 232, st.big_trades);
  put(o, 240, qty(f, st.big_volume));
  put(o, 248, st.buy_sweeps);
  put(o, 256, st.sell_sweeps);
}

void footprint_section(FeatureFrame& f, FrameSeries& s, int64_t bar, CtxFrame& o) {
  for (size_t b = 272; b <= 352; b += 8) put(o, b, 0.0);
  // Zero could pass for a real price, so the three price slots start as na and keep it when
  // nothing is found.
  put(o, 272, kNa);
  put(o, 344, kNa);
  put(o, 352, kNa);
  if (!bar_exists(s, bar)) return;
  const uint64_t bi = static_cast<uint64_t>(bar);
  // The forming bar's summary comes from its tracker; other bars from their
  // rows, whose summary is kept until the bar's trade count or volume moves.
  FootprintSummary sum;
  const bars::Bar& fb = s.series.bars[bi];
  FootprintSummaryCache& cache = s.summary_cache;
  // A read that re-enters while the cache is held neither reads nor refills it.
  struct Borrow {
    uint32_t& n;
    explicit Borrow(uint32_t& c) : n(c) { ++n; }
    // The destructor lowers the count on every way out, exceptions included; a count left raised
    // would keep later reads from using the cache.
    ~Borrow() { --n; }
  } borrow(cache.borrows);
  const bool sole = cache.borrows == 1;
  if (s.tracker.valid && s.tracker.bar == bi) {
    sum = stacked_nearest_run(s.tracker, s.series, s.ticks_per_row);
  } else if (sole && cache.valid && cache.bar == bi && cache.trades == fb.trades && cache.volume == fb.volume) {
    sum = cache.summary;
  } else {
    const bool last_forming = bi + 1 == s.series.bars.size() && fb.forming;
    // The forming last bar gets its tracker rebuilt once, so that later reads can take the first
    // branch. The tracker is tested again afterwards, and if it still does not match this bar, the
    // rows are used.
    if (last_forming) stacked_rebuild(s.tracker, s.series, bi, s.footprint, s.ticks_per_row);
    if (s.tracker.valid && s.tracker.bar == bi) {
      sum = stacked_nearest_run(s.tracker, s.series, s.ticks_per_row);
    } else {
      sum = footprint_summary_for_bar(f, s, bi);
      // The assignment replaces the whole cache, so the current borrow count is passed through;
      // resetting it to 0 would make the Borrow destructor wrap it around.
      if (sole) cache = FootprintSummaryCache{bi, fb.trades, fb.volume, sum, 1, cache.borrows};
    }
  }
  if (sum.has_poc) {
    put(o, 272, price(f, sum.poc_price));
    put(o, 280, qty(f, sum.poc_volume));
  }
  put(o, 288, static_cast<double>(sum.imbalances_buy));
  put(o, 296, static_cast<double>(sum.imbalances_sell));
  put(o, 304, static_cast<double>(sum.runs_buy));
  put(o, 312, static_cast<double>(sum.runs_sell));
  put(o, 320, (sum.flags & 1) ? 1.0 : 0.0);
  put(o, 328, (sum.flags & 2) ? 1.0 : 0.0);
  put(o, 336, (sum.flags & 4) ? 1.0 : 0.0);
  // Nearest earlier untraded POCs around the close, outside the bar's own range.
  const bars::Bar& b = s.series.bars[bi];
  int64_t lo = b.low;
  // The low is taken down to the bottom of its row, so a POC priced at that row start counts as
  // inside the bar: a low of 103 with 5 ticks per row becomes 100.
  if (s.ticks_per_row > 1) lo = bars::sat_mul(bars::floor_div(lo, s.ticks_per_row), s.ticks_per_row);
  const int64_t hi = b.high;
  // The list is sorted by price: bisect to the close, skip later bars one by one and the bar's own range at once.
  const bars::NakedPoc* first = s.naked.pocs.data();
  const bars::NakedPoc* last = first + s.naked.pocs.size();
  auto by_price = [](const bars::NakedPoc& n, int64_t p) { return n.price < p; };
  auto price_below = [](int64_t p, const bars::NakedPoc& n) { return p < n.price; };
  // Walks up from the first entry above the close and stops at the first one that is outside the
  // bar's range and from an earlier bar.
  for (const bars::NakedPoc* it = std::upper_bound(first, last, b.close, price_below); it != last;) {
    if (it->price >= lo && it->price <= hi) {
      // The entry at hand is not above hi, so this jump moves forward by at least one entry and
      // the loop ends.
      it = std::upper_bound(it, last, hi, price_below);
    } else if (it->bar >= bi) {
      ++it;
    } else {
      put(o, 344, price(f, it->price));
      break;
    }
  }
  // Walks down with `it` as an exclusive end, so the candidate is the entry before it. An entry
  // exactly at the close is in neither walk's starting range.
  for (const bars::NakedPoc* it = std::lower_bound(first, last, b.close, by_price); it != first;) {
    const bars::NakedPoc& n = it[-1];
    if (n.price >= lo && n.price <= hi) {
      // Leaves only entries below lo; the candidate itself is dropped, so the end moves down each
      // time.
      it = std::lower_bound(first, it, lo, by_price);
    } else if (n.bar >= bi) {
      --it;
    } else {
      put(o, 352, price(f, n.price));
      break;
    }
  }
}

void session_section(FeatureFrame& f, const FrameSeries& s, int64_t bar, bool closed, CtxFrame& o) {
  SessionState& ss = f.session;
  const bool traded = ss.trades > 0;
  put(o, 368, traded ? price(f, ss.open) : kNa);
  put(o, 376, traded ? price(f, ss.high) : kNa);
  put(o, 384, traded ? price(f, ss.low) : kNa);
  put(o, 392, traded ? price(f, ss.close) : kNa);
  put(o, 400, qty(f, ss.volume));
  put(o, 408, qty(f, ss.delta));
  put(o, 416, vwap(f, ss.vwap_num, ss.volume));
  const SessionLevels l = session_levels(ss, closed);
  // Levels are written only when their marker is exactly 1; any other value gives na.
  put(o, 424, l.has_poc == 1 ? price(f, l.poc) : kNa);
  put(o, 432, l.has_va == 1 ? price(f, l.vah) : kNa);
  put(o, 440, l.has_va == 1 ? price(f, l.val) : kNa);
  put(o, 448, ss.exists ? static_cast<double>(ss.start / 1000000) : kNa);
  put(o, 456, ss.exists ? static_cast<double>(ss.end / 1000000) : kNa);
  double is_new;
  if (bar >= 0 && static_cast<uint64_t>(bar) < s.stats.size()) {
    is_new = s.stats[static_cast<uint64_t>(bar)].session_bar == 0 ? 1.0 : 0.0;
  } else {
    // A bar without stats is judged by the last stamp: it counts as new unless that stamp carries
    // the current session's day. With no stamps at all it is new.
    const uint64_t n = s.series.stamps.size();
    is_new = (n > 0 && s.series.stamps[n - 1].session_day == ss.day) ? 0.0 : 1.0;
  }
  put(o, 464, is_new);
  put(o, 472, ss.ib_high_present ? price(f, ss.ib_high) : kNa);
  put(o, 480, ss.ib_low_present ? price(f, ss.ib_low) : kNa);
}

void prev_section(FeatureFrame& f, CtxFrame& o) {
  const SessionSummary& p = f.prev;
  for (size_t b = 488; b <= 560; b += 8) put(o, b, kNa);
  // A marker of 2 leaves the whole section na, volume and delta included. With any other marker, a
  // summary without trades loses only its four prices.
  if (p.has_poc == 2) return;
  if (p.trades != 0) {
    put(o, 488, price(f, p.open));
    put(o, 496, price(f, p.high));
    put(o, 504, price(f, p.low));
    put(o, 512, price(f, p.close));
  }
  put(o, 520, qty(f, p.volume));
  put(o, 528, qty(f, p.delta));
  put(o, 536, vwap(f, p.vwap_num, p.volume));
  if (p.has_poc == 1) put(o, 544, price(f, p.poc));
  if (p.has_va == 1) {
    put(o, 552, price(f, p.vah));
    put(o, 560, price(f, p.val));
  }
}

void book_section(FeatureFrame& f, CtxFrame& o) {
  for (size_t b = 576; b <= 672; b += 8) put(o, b, kNa);
  const TopOfBook& t = f.top;
  if (!t.present) {
    // Without a top of book this one slot is 0 rather than na, so a script can test it directly.
    put(o, 624, 0.0);
    return;
  }
  // A side counts as empty only when price and size are both zero, so a zero price with size
  // behind it is kept. An empty side is na, which carries over into the midpoint and the spread
  // below.
  const double bid = (t.bid_price != 0 || t.bid_size > 0) ? price(f, t.bid_price) : kNa;
  const double ask = (t.ask_price != 0 || t.ask_size > 0) ? price(f, t.ask_price) : kNa;
  put(o, 576, bid);
  put(o, 584, ask);
  put(o, 592, (bid + ask) * 0.5);
  put(o, 600, ask - bid);
  put(o, 608, qty(f, t.bid_size));
  put(o, 616, qty(f, t.ask_size));
  put(o, 624, (f.resyncing || f.resync_by_state) ? 0.0 : 1.0);
  put(o, 632, qty(f, t.bid_size));
  put(o, 640, qty(f, t.ask_size));
  put(o, 648, qty(f, t.bid5));
  put(o, 656, qty(f, t.ask5));
  put(o, 664, qty(f, t.bid10));
  put(o, 672, qty(f, t.ask10));
}

void instrument_section(FeatureFrame& f, CtxFrame& o) {
  const FrameInstrument& in = f.instrument;
  put(o, 832, static_cast<double>(in.tick_units) / f.price_scale);
  put(o, 840, static_cast<double>(in.lot_units) / f.qty_scale);
  put(o, 848, static_cast<double>(in.point_value) / 1000000.0);
  put(o, 856, in.price_exp);
  put(o, 864, in.qty_exp);
  put(o, 872, static_cast<double>(f.settings.big_trade_size) / f.qty_scale);
  put(o, 880, kNa);
  unsigned char sym[32] = {};
  // At most 31 bytes are copied into the zeroed buffer, so the symbol always ends in a zero byte.
  // Its four slots hold raw text, not numbers.
  std::memcpy(sym, in.symbol, in.symbol_len > 31 ? 31 : in.symbol_len);
  std::memcpy(&o.slot[ctx_slot(896)], sym, 32);
}

void column_build(FootprintColumnCache& c, const FrameSeries& s, uint64_t bar) {
  const bars::Bar& b = s.series.bars[bar];
  // Marked invalid until the build is done, so an exception on the way cannot leave a half-built
  // column that looks fresh.
  c.valid = 0;
  c.column.columns.clear();
  c.column.rows.clear();
  c.column.runs.clear();
  bars::footprint_column_for_bar(s.series, bar, s.footprint, s.ticks_per_row, c.scratch, c.column);
  c.bar = bar;
  c.trades = b.trades;
  c.volume = b.volume;
  c.generation = s.series.generation;
  c.valid = 1;
}

}  // namespace

FootprintColumnLoan::FootprintColumnLoan(FootprintColumnCache& shared) : cache_(&shared) {
  ++shared.borrows;
}

// cache_ is declared before own_ and so is set first, while `own` still holds the pointer.
FootprintColumnLoan::FootprintColumnLoan(std::unique_ptr<FootprintColumnCache> own)
    : cache_(own.get()), own_(std::move(own)) {
  ++cache_->borrows;
}

FootprintColumnLoan::FootprintColumnLoan(FootprintColumnLoan&& o) noexcept : cache_(o.cache_), own_(std::move(o.own_)) {
  // The borrow moves over without touching the count; the emptied source must not lower it in its
  // destructor.
  o.cache_ = nullptr;
}

FootprintColumnLoan::~FootprintColumnLoan() {
  // This body runs before own_ is destroyed, so the count is still alive when a loan owns its
  // cache.
  if (cache_ != nullptr) --cache_->borrows;
}

FootprintColumnLoan footprint_summary_cached(FrameSeries& s, uint64_t bar) {
  if (bar >= s.series.bars.size()) return FootprintColumnLoan();
  FootprintColumnCache& c = s.column_cache;
  const bars::Bar& b = s.series.bars[bar];
  // The generation is compared as well, so a column built under another generation of the series
  // is rebuilt even if bar, trades and volume agree.
  const bool fresh =
      c.valid && c.bar == bar && c.trades == b.trades && c.volume == b.volume && c.generation == s.series.generation;
  if (!fresh) {
    // Rebuilding in place would change the column under its reader. A fresh column, by contrast,
    // is lent to any number of readers at once.
    if (c.borrows > 0) {
      // The shared column is still being read: build this one apart.
      auto own = std::make_unique<FootprintColumnCache>();
      column_build(*own, s, bar);
      return FootprintColumnLoan(std::move(own));
    }
    column_build(c, s, bar);
  }
  return FootprintColumnLoan(c);
}

FootprintSummary footprint_summary_for_bar(FeatureFrame& f, FrameSeries& s, uint64_t bar) {
  if (bar >= s.series.bars.size()) return FootprintSummary{};
  const bars::BarCells cells = bars::footprint_bar_cells(s.series, bar);
  if (s.ticks_per_row > 1 || cells.overflow_count > 0) {
    // The loan is a named local so that the column stays borrowed until the summary has been taken
    // from it.
    const FootprintColumnLoan loan = footprint_summary_cached(s, bar);
    return footprint_summary_from_column(loan.output());
  }
  return footprint_summary_of_dense(s.series, bar, s.footprint, f.fp_scratch, f.fp_column);
}

void ctx_clear(CtxFrame& out) {
  for (double& d : out.slot) d = kNa;
  // The symbol is read as bytes, and the bit pattern of na would show up as text.
  std::memset(&out.slot[ctx_slot(896)], 0, 32);
}

void ctx_compute_sections(FeatureFrame& f, uint16_t series, int64_t bar, uint8_t mask, bool closed, CtxFrame& out) {
  FrameSeries& s = f.series.at(series);
  // There is no branch for kSecState, so that bit leaves the frame untouched.
  if (mask & kSecBasics) basics(f, s, bar, out);
  if (mask & kSecBar) bar_section(f, s, bar, out);
  if (mask & kSecFootprint) footprint_section(f, s, bar, out);
  if (mask & kSecSession) session_section(f, s, bar, closed, out);
  if (mask & kSecPrev) prev_section(f, out);
  if (mask & kSecBook) book_section(f, out);
  if (mask & kSecInstrument) instrument_section(f, out);
}

void ctx_store_closed_bar(FeatureFrame& f, uint16_t series, uint64_t bar) {
  FrameSeries& s = f.series[series];
  // Keeps bits 0 to 5, the ones with an entry in kSectionWords; the state and instrument bits are
  // not stored.
  const uint8_t mask = s.section_mask & 0x3F;
  if (mask == 0) return;
  CtxFrame scratch;
  ctx_clear(scratch);
  ctx_compute_sections(f, series, static_cast<int64_t>(bar), mask, true, scratch);
  // Bars skipped on the way get the offset 0xFFFFFFFF, which means nothing is stored.
  if (s.stored.size() <= bar) s.stored.resize(bar + 1, StoredBar{0xFFFFFFFFu, 0});
  // Offsets have 32 bits and the top value is the marker, so once the list is that long a bar is
  // marked as not stored and is computed on reading.
  if (s.values.size() >= 0xFFFFFFFFu) {
    s.stored[bar] = StoredBar{0xFFFFFFFFu, 0};
    return;
  }
  // Values grow in large steps: room for 256 bars of this mask at the first store.
  if (s.values.capacity() == 0) {
    uint64_t words = 0;
    for (int b = 0; b < 6; ++b)
      if (mask & (1u << b)) words += kSectionWords[b];
    // With all six sections a bar takes 1 + 17 + 11 + 15 + 10 + 13 = 67 words, so 17152 are
    // reserved.
    s.values.reserve(256 * words);
  }
  const uint32_t at = static_cast<uint32_t>(s.values.size());
  // Sections follow each other in bit order without any tags; ctx_write_frame relies on this order
  // and on the mask to find them again.
  for (int b = 0; b < 6; ++b) {
    if (!(mask & (1u << b))) continue;
    const size_t first = ctx_slot(kSectionFirstByte[b]);
    for (uint32_t w = 0; w < kSectionWords[b]; ++w) {
      uint64_t word;
      std::memcpy(&word, &scratch.slot[first + w], 8);
      s.values.push_back(word);
    }
  }
  // Set only after all words are in, so an offset points at a complete run.
  s.stored[bar] = StoredBar{at, mask};
}

void ctx_write_frame(FeatureFrame& f, uint16_t series, int64_t bar, uint8_t wanted, CtxFrame& out) {
  ctx_clear(out);
  FrameSeries& s = f.series.at(series);
  const bool issued = bar >= 0 && static_cast<uint64_t>(bar) < s.closed_up_to;
  if (issued && static_cast<uint64_t>(bar) < s.stored.size()) {
    const StoredBar sb = s.stored[static_cast<uint64_t>(bar)];
    const uint32_t at = sb.offset;
    const uint8_t mask = sb.mask;
    // When none of the wanted sections was stored, the live path at the end does all the work.
    if (at != 0xFFFFFFFFu && (mask & wanted)) {
      CtxFrame stored;
      ctx_clear(stored);
      size_t pos = at;
      for (int b = 0; b < 6; ++b) {
        // Every stored section is walked, wanted or not, because its length decides where the next
        // begins: with bits 0, 1 and 2 stored, the footprint starts 18 words after the offset.
        if (!(mask & (1u << b))) continue;
        const size_t first = ctx_slot(kSectionFirstByte[b]);
        for (uint32_t w = 0; w < kSectionWords[b]; ++w) std::memcpy(&stored.slot[first + w], &s.values[pos++], 8);
      }
      if (mask & kSecBasics) {
        // Only the clock at byte 40 was stored for the basics. The other slots are recomputed,
        // which overwrites that clock with the current one, so the stored value is put back.
        const double now = stored.slot[ctx_slot(40)];
        basics(f, s, bar, stored);
        stored.slot[ctx_slot(40)] = now;
      }
      for (int b = 0; b < 6; ++b) {
        if (!(mask & wanted & (1u << b))) continue;
        // The basics are copied from byte 24 to 104, wider than their single stored word, to take
        // in the recomputed slots.
        const size_t first = b == 0 ? ctx_slot(24) : ctx_slot(kSectionFirstByte[b]);
        const size_t last = b == 0 ? ctx_slot(104) : ctx_slot(kSectionFirstByte[b]) + kSectionWords[b] - 1;
        for (size_t i = first; i <= last; ++i) out.slot[i] = stored.slot[i];
      }
      ctx_compute_sections(f, series, bar, static_cast<uint8_t>(wanted & ~mask), true, out);
      return;
    }
  }
  // False only for a bar that exists and has not been issued as closed; a negative or later bar
  // number counts as closed.
  const bool closed = issued || bar < 0 || static_cast<uint64_t>(bar) >= s.series.bars.size();
  ctx_compute_sections(f, series, bar, wanted, closed, out);
}

}  // namespace qx::features
