/*
 * Turns feature requests from scripts into slots that equal requests share, and computes a slot's
 * current value from the feature frame. feature_slot_intern comes first: it registers the window,
 * tracker or book that the feature reads and returns an index. feature_values_write later takes a
 * list of such indices, evaluates them through feature_slot_value and stores the doubles in the
 * script's context. The request's kind picks the slot's code, and the code picks the calculation.
 * Slots hold indices and settings, not pointers into the frame, so the frame's vectors may grow
 * between calls.
 */
#include "features/slots.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "bars/sat.hpp"
#include "core/paged.hpp"

namespace qx::features {

using bars::sat_add;
using bars::sat_sub;

namespace {

constexpr double kNa = std::numeric_limits<double>::quiet_NaN();

double qty(const FeatureFrame& f, int64_t v) {
  return static_cast<double>(v) / f.qty_scale;
}

// Compares the parameters that feature_slot_intern reads for the kind, so a difference in an
// unused field makes no second slot. The raw request counts, before any clamping: kind 4 with p3
// of 5 and with p3 of 8 gets two slots, though both use the 8 ms tracker. A parameter newly read
// there must be compared here too, or two different features would share one value.
bool same(const FeatureSpec& a, const FeatureSpec& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case 0:
      return a.p1 == b.p1 && a.p3 == b.p3;
    case 1:
      return a.p1 == b.p1 && a.p3 == b.p3 && a.p4 == b.p4;
    case 2:
      return a.p1 == b.p1 && (a.p2 & 0xFF) == (b.p2 & 0xFF);
    case 3:
    case 7:
    case 8:
      return a.p1 == b.p1;
    case 4:
    case 5:
      return a.p1 == b.p1 && a.p2 == b.p2 && a.p3 == b.p3;
    case 6:
      return a.p1 == b.p1 && a.p3 == b.p3 && a.p4 == b.p4;
    default:
      return true;
  }
}

// The frame's tracker of window w, made on first request.
book::PullStack* pullstack_for(FeatureFrame& f, uint32_t w, bool make) {
  for (book::PullStack& ps : f.pullstacks)
    if (ps.window_ms == w) return &ps;
  if (!make) return nullptr;
  // Adding a tracker may move the others in memory, so a returned pointer holds only until the
  // next one is made. Slots therefore keep window_ms and search again.
  f.pullstacks.push_back(book::pullstack_new(w, f.settings.pullstack_distance, f.settings.pullstack_slots));
  return &f.pullstacks.back();
}

// VWAP in script price units from the 128-bit numerator: quotient and remainder kept apart. The
// same steps as the context frame's `session.vwap`, so a feature slot and the context agree bit for bit.
double vwap_value(const FeatureFrame& f, __int128 num, int64_t volume) {
  if (volume < 1) return kNa;
  // For num 1003 and volume 4, q is 250 and r is 3, which gives 250.75 before scaling. Converting
  // num to a double directly could drop low digits once it needs more than 53 bits.
  const __int128 q = num / volume, r = num - q * volume;
  return (static_cast<double>(q) + static_cast<double>(r) / static_cast<double>(volume)) *
         static_cast<double>(f.instrument.tick_units) / f.price_scale;
}

// The four prices need a trade first, because high and low start at the extreme int64 values;
// volume and delta simply read 0 until then. Levels come from the stored snapshot, not a fresh
// computation, so they can lag behind the latest trades.
double session_value(FeatureFrame& f, uint8_t sel) {
  SessionState& s = f.session;
  const SessionLevels l = session_levels(s, false);
  const bool traded = s.trades > 0;
  switch (sel) {
    case 0:
      return traded ? frame_price_value(f, s.open) : kNa;
    case 1:
      return traded ? frame_price_value(f, s.high) : kNa;
    case 2:
      return traded ? frame_price_value(f, s.low) : kNa;
    case 3:
      return traded ? frame_price_value(f, s.close) : kNa;
    case 4:
      return qty(f, s.volume);
    case 5:
      return qty(f, s.delta);
    case 6:
      return vwap_value(f, s.vwap_num, s.volume);
    case 7:
      return l.has_poc == 1 ? frame_price_value(f, l.poc) : kNa;
    case 8:
      return l.has_va == 1 ? frame_price_value(f, l.vah) : kNa;
    case 9:
      return l.has_va == 1 ? frame_price_value(f, l.val) : kNa;
    case 10:
      return s.ib_high_present ? frame_price_value(f, s.ib_high) : kNa;
    case 11:
      return s.ib_low_present ? frame_price_value(f, s.ib_low) : kNa;
    default:
      return kNa;
  }
}

double prev_value(const FeatureFrame& f, uint8_t sel) {
  const SessionSummary& p = f.prev;
  // has_poc has a third value here, 2 for no previous session, so it is tested before any other
  // field is used. Further down a point of control counts only when the flag is exactly 1.
  if (p.has_poc == 2 || p.trades == 0) return kNa;
  switch (sel) {
    case 1:
      return frame_price_value(f, p.high);
    case 2:
      return frame_price_value(f, p.low);
    case 3:
      return frame_price_value(f, p.close);
    case 4:
      return qty(f, p.volume);
    case 5:
      return qty(f, p.delta);
    case 6:
      return vwap_value(f, p.vwap_num, p.volume);
    case 7:
      return p.has_poc == 1 ? frame_price_value(f, p.poc) : kNa;
    case 8:
      return p.has_va == 1 ? frame_price_value(f, p.vah) : kNa;
    case 9:
      return p.has_va == 1 ? frame_price_value(f, p.val) : kNa;
    default:
      return frame_price_value(f, p.open);
  }
}

// Sums over sl.levels consecutive prices, starting at the side's best and moving away from the
// spread; prices without a level still use up the span. With best 1000 and 5 levels, side 0 covers
// 996 to 1000 and side 1 covers 1000 to 1004. A level count of 0 acts as 1.
double pulled_stacked(const FeatureFrame& f, const FeatureSlot& sl) {
  const book::PullStack* ps = nullptr;
  for (const book::PullStack& p : f.pullstacks)
    if (p.window_ms == sl.window_ms) ps = &p;
  if (!ps || !f.has_best[sl.side]) return kNa;
  const int64_t best = f.best[sl.side];
  const int64_t span = static_cast<int64_t>(sl.levels == 0 ? 1 : sl.levels) - 1;
  const int64_t lo = sl.side == 0 ? sat_sub(best, span) : best;
  const int64_t hi = sl.side == 0 ? best : sat_add(best, span);
  const int64_t bucket = book::pullstack_bucket(*ps, f.clock);
  int64_t pulled = 0, stacked = 0;
  // A page holds 256 prices, and floor division puts negative ones on the right page: price -1 is
  // slot 255 of page -1. The outer pages can reach past the range, hence the second check against
  // lo and hi.
  core::paged_for_each_page(ps->levels[sl.side], bars::floor_div(lo, 256), bars::floor_div(hi, 256),
                            [&](int64_t pk, const core::PagedPage<uint32_t>& page) {
                              for (uint32_t slot = 0; slot < 256; ++slot) {
                                const uint32_t entry = page.elements[slot];
                                // Entries are stored plus one: 0 marks a price without a level,
                                // and entry 1 means level index 0.
                                if (entry == 0) continue;
                                const int64_t p = pk * 256 + static_cast<int64_t>(slot);
                                if (p < lo || p > hi) continue;
                                auto [pu, st] = book::pullstack_level_sums(*ps, entry - 1, bucket);
                                pulled = sat_add(pulled, pu);
                                stacked = sat_add(stacked, st);
                              }
                            });
  return qty(f, sl.stacked ? stacked : pulled);
}

double wall(const FeatureFrame& f, const FeatureSlot& sl) {
  const FeatureBook& fb = f.fbook;
  if (!fb.live || !fb.side_ready[sl.side] || !fb.book) return kNa;
  const auto& best = fb.book->side(sl.side).best;
  if (!best) return kNa;
  bool found = false;
  int64_t at = 0;
  book::level_book_walk(*fb.book, sl.side, UINT64_MAX, [&](int64_t price, int64_t size) {
    const __int128 d = static_cast<__int128>(price) - *best;
    // The difference is taken in 128 bits so that extreme prices cannot overflow. With best 500
    // and max_distance 10, price 490 still counts and 489 ends the walk; ending there relies on
    // the walk moving outward from the best.
    if ((d < 0 ? -d : d) > sl.max_distance) return false;
    if (size < sl.min_size) return true;
    found = true;
    at = price;
    return false;
  });
  return found ? frame_price_value(f, at) : kNa;
}

}  // namespace

// Slots are only appended, so an index handed out earlier stays good. The search is linear, which
// suits calls at setup rather than on each trade.
uint32_t feature_slot_intern(FeatureFrame& f, FeatureSlots& s, const FeatureSpec& spec) {
  for (uint32_t i = 0; i < s.slots.size(); ++i)
    if (same(s.slots[i].spec, spec)) return i;
  FeatureSlot sl;
  sl.spec = spec;
  switch (spec.kind) {
    case 0: {
      WindowHandle h = rolling_windows_register(f.windows, spec.p3, false, 0);
      sl.code = 2;
      sl.long_window = h.is_bucketed;
      sl.window = h.window;
      sl.statistic = spec.p1;
      break;
    }
    case 1: {
      WindowHandle h = rolling_windows_register(f.windows, spec.p3, true, spec.p4);
      sl.code = h.is_bucketed ? 1 : 0;
      sl.window = h.window;
      sl.threshold = h.has_threshold ? h.threshold : 0;
      sl.statistic = spec.p1;
      break;
    }
    case 2:
      sl.code = 4;
      sl.levels = spec.p1;
      sl.side = spec.p2 & 1;
      break;
    case 3:
      sl.code = 5;
      sl.levels = spec.p1;
      break;
    case 4:
    case 5:
      // Windows below 9 ms become 8 ms. The clamped value is stored because pulled_stacked finds
      // the tracker by it; kinds 4 and 5 with the same window share one tracker and differ only in
      // the sum they return.
      sl.window_ms = spec.p3 < 9 ? 8 : spec.p3;
      pullstack_for(f, sl.window_ms, true);
      sl.code = 6;
      sl.levels = spec.p2;
      sl.side = spec.p1 & 1;
      sl.stacked = spec.kind == 5;
      break;
    case 6:
      feature_book_ensure(f.fbook);
      sl.code = 7;
      sl.min_size = spec.p4;
      sl.max_distance = spec.p3;
      sl.side = spec.p1 & 1;
      break;
    case 7:
      sl.code = 8;
      sl.statistic = spec.p1;
      break;
    case 8:
      sl.code = 9;
      sl.statistic = spec.p1;
      break;
    default:
      sl.code = 10;
      break;
  }
  s.slots.push_back(sl);
  return static_cast<uint32_t>(s.slots.size() - 1);
}

double feature_slot_value(FeatureFrame& f, const FeatureSlots& s, uint32_t slot) {
  if (slot >= s.slots.size()) return kNa;
  const FeatureSlot& sl = s.slots[slot];
  const RollingWindows& w = f.windows;
  switch (sl.code) {
    case 2: {
      const WindowHandle h{sl.long_window, sl.window, false, 0};
      const int64_t b = window_buy_volume(w, h), se = window_sell_volume(w, h);
      const uint64_t n = window_trades(w, h);
      switch (sl.statistic) {
        case 0:
          return qty(f, sat_sub(b, se));
        case 1:
          return qty(f, sat_add(b, se));
        case 2:
          return qty(f, b);
        case 3:
          return qty(f, se);
        case 4:
          return static_cast<double>(n);
        default:
          // Trades per second: 30 trades in a 5000 ms window give 6.
          return static_cast<double>(n) / (static_cast<double>(window_length_ms(w, h)) / 1000.0);
      }
    }
    case 0:
    case 1: {
      const auto& list = sl.code == 0 ? w.trade_windows[sl.window].thresholds : w.bucket_windows[sl.window].thresholds;
      // An index past the end of the list reads as a default SizeThreshold instead of going out of
      // bounds.
      const SizeThreshold t = sl.threshold < list.size() ? list[sl.threshold] : SizeThreshold{};
      return (sl.statistic & 1) ? static_cast<double>(t.count) : qty(f, t.volume);
    }
    case 4:
    case 5: {
      if (!(sl.levels == 1 || sl.levels == 5 || sl.levels == 10) || !f.top.present) return kNa;
      const TopOfBook& t = f.top;
      const int64_t bid = sl.levels == 1 ? t.bid_size : sl.levels == 5 ? t.bid5 : t.bid10;
      const int64_t ask = sl.levels == 1 ? t.ask_size : sl.levels == 5 ? t.ask5 : t.ask10;
      if (sl.code == 4) return qty(f, sl.side == 0 ? bid : ask);
      // Both sizes become doubles before they are added, so the sum cannot overflow an int64. Bid
      // 300 and ask 100 give 0.5; two empty sides give na rather than 0 / 0.
      const double b = static_cast<double>(bid), a = static_cast<double>(ask);
      return b + a == 0 ? kNa : (b - a) / (b + a);
    }
    case 6:
      return pulled_stacked(f, sl);
    case 7:
      return wall(f, sl);
    case 8:
      return session_value(f, sl.statistic);
    case 9:
      return prev_value(f, sl.statistic);
    default:
      return kNa;
  }
}

void feature_values_write(FeatureFrame& f, const FeatureSlots& s, const uint32_t* list, size_t list_len,
                          size_t feature_count, uint8_t* context, size_t context_len) {
  const size_t n = feature_count < kMaxScriptFeatures ? feature_count : kMaxScriptFeatures;
  for (size_t j = 0; j < n; ++j) {
    const size_t at = kFeatureValuesOffset + 8 * j;
    if (at + 8 > context_len) return;  // a short context memory takes what fits
    // A position without a slot is written as na too, so no value from an earlier call stays
    // behind in the context.
    double v = j < list_len ? feature_slot_value(f, s, list[j]) : kNa;
    // Scripts test for na by its one bit pattern; arithmetic NaNs may carry the sign bit.
    if (std::isnan(v)) v = kNa;
    std::memcpy(context + at, &v, 8);
  }
}

}  // namespace qx::features
