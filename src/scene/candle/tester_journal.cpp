// Reading a strategy test's journal into the overlay's state: the journal snapshot and its
// sample, and how each record moves the signal marks, working orders and price segments.
#include "scene/candle/tester.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "scene/candle/candle_chart.hpp"
#include "scene/candle/tester_detail.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {
using namespace tester_detail;

namespace {

// FNV-1a over the bytes. An empty text would give the non-zero starting value, so apply_record
// passes 0 instead when a mark has no text.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void push_amount(TextBuf& t, int64_t amount, uint8_t qty_exp) {
  textbuf_push_size(t, amount, qty_exp, false);
}

// Roles 2 and 4 give the stop style and 3 the target style. Plain orders, entries, exits, flattens
// and unknown roles share style 0.
uint8_t style_of_role(uint8_t role) {
  if (role == 2 || role == 4) return 1;
  if (role == 3) return 2;
  return 0;
}

// Appends an open segment. Callers read its index as segments.size() - 1 straight afterwards, so
// nothing else may be appended in between. Callers also set the dirty flags.
void segment_open(TesterOverlay& ov, int64_t time, int64_t price, uint8_t style, uint8_t side, uint8_t fade) {
  PriceSegment seg;
  seg.start = time;
  seg.end = kOpenEnd;
  seg.price = price;
  seg.style = style;
  seg.side = side;
  seg.faded = fade;
  ov.segments.push_back(seg);
}

// Ends an open segment and keeps it in the list, so indexes held by other orders stay valid. A
// segment already closed is left alone. The price text is formed here, once the line is final.
void segment_close(TesterOverlay& ov, uint32_t i, int64_t time) {
  PriceSegment& s = ov.segments[i];
  if (s.end != kOpenEnd) return;
  // A time before the start gives a segment of length zero, never a negative one.
  s.end = std::max(time, s.start);
  s.version += 1;
  ov.longest_segment = std::max(ov.longest_segment, sat_sub(s.end, s.start));
  TextBuf t;
  push_price_ticks(t, s.price, ov.instrument.tick_units, ov.instrument.price_exp);
  s.price_text_len = copy_text(s.price_text, textbuf_as_str(t));
}

// Linear search over at most kTesterMaxOrders entries. The pointer goes into the vector, so it is
// valid only until an order is added or erased.
WorkingOrder* find_order(TesterOverlay& ov, int64_t id) {
  for (WorkingOrder& o : ov.orders)
    if (o.id == id) return &o;
  return nullptr;
}

void order_add(TesterOverlay& ov, const JournalRecord& r, std::string_view text, uint8_t fade) {
  // Id 0 names no order, a repeated id keeps the first order, and a full list ignores new ones.
  // Later amendments, moves or removals of an ignored order find nothing and do nothing.
  if (r.id == 0 || find_order(ov, r.id) || ov.orders.size() >= kTesterMaxOrders) return;
  WorkingOrder o;
  // The note holds 16 bytes with no terminator. A longer text, or one with bytes outside printable
  // ASCII, is left out whole and not cut short; the order itself is still added.
  const bool printable = !text.empty() && text.size() <= 16 &&
                         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (printable) {
    std::memcpy(o.note, text.data(), text.size());
    o.note_len = static_cast<uint8_t>(text.size());
  }
  segment_open(ov, r.time, r.price, style_of_role(r.role), r.side, fade);
  o.id = r.id;
  o.amount = r.amount;
  o.price = r.price;
  o.segment = static_cast<uint32_t>(ov.segments.size() - 1);
  o.side = r.side;
  o.role = r.role;
  o.faded = fade;
  ov.orders.push_back(o);
  ov.orders_dirty = ov.order_texts_dirty = true;
}

void remove_order(TesterOverlay& ov, WorkingOrder* o, int64_t time) {
  // The index is copied before the erase, because afterwards `o` refers to the next order or to
  // the end of the list.
  const uint32_t seg = o->segment;
  ov.orders.erase(ov.orders.begin() + (o - ov.orders.data()));
  segment_close(ov, seg, time);
}

// round(cost x n / held), half away from zero: exact wherever the result fits in 128 bits
// (cost x n itself is never formed: whole x n and the remainder's product, below 2^104,
// are), saturated where it does not.
__int128 cost_scaled(__int128 cost, int64_t n, int64_t held) {
  // Splitting into quotient and remainder keeps the products small. Cost 1001 with n = 1 and held
  // = 2 gives 500 + round(1/2) = 501. `held` must be above zero; both callers come here only with
  // a non-zero position.
  const __int128 whole = cost / held, rest = cost % held;
  __int128 a = 0, sum = 0;
  // With n and held positive the result has the sign of cost, so that sign picks the end to
  // saturate at.
  if (mul_ovf(whole, n, a) || __builtin_add_overflow(a, div_round(rest * n, held), &sum))
    return cost < 0 ? std::numeric_limits<__int128>::min() : std::numeric_limits<__int128>::max();
  return sum;
}

// Adds the fill's mark, reduces the order it belongs to, then moves the position at average cost.
// The cost is size times price without the side's sign, so a short at a positive price also has a
// positive cost. The position follows the fills even when marks or orders are switched off.
void apply_fill(TesterOverlay& ov, const JournalRecord& r, uint8_t fade) {
  if (ov.show_fills) {
    SignalMark m;
    TextBuf t;
    push_amount(t, r.amount, ov.instrument.qty_exp);
    m.text_len = copy_text(m.text, textbuf_as_str(t));
    m.time = r.time;
    m.price = r.price;
    m.shape = 1;
    m.side = r.side;
    m.faded = fade;
    ov.signals.push_back(m);
    ov.signals_dirty = true;
  }
  if (WorkingOrder* o = find_order(ov, r.id)) {
    // A partial fill leaves the remainder working: 5 less 2 leaves 3. A fill of the whole
    // remainder or more removes the order and ends its line at the fill's time.
    if (o->amount > r.amount)
      o->amount = sat_sub(o->amount, r.amount);
    else
      remove_order(ov, o, r.time);
  }
  const int64_t u = r.amount;
  const bool buy = r.side == 1;
  // Only a fill from flat sets the opening time and fading here; adding to the position later
  // leaves both as they are.
  if (ov.position == 0) {
    ov.position_open_time = r.time;
    ov.position_faded = fade != 0;
  }
  const bool same = ov.position == 0 || (buy && ov.position > 0) || (!buy && ov.position < 0);
  if (same) {
    // The cost basis saturates: a run that keeps adding to a clamped position must not wrap
    // its average price around.
    constexpr __int128 kMax = std::numeric_limits<__int128>::max(), kMin = std::numeric_limits<__int128>::min();
    __int128 add = 0, sum = 0;
    const bool negative = (u < 0) != (r.price < 0);
    if (mul_ovf(u, r.price, add))
      ov.cost = negative ? kMin : kMax;
    else if (__builtin_add_overflow(ov.cost, add, &sum))
      ov.cost = add < 0 ? kMin : kMax;
    else
      ov.cost = sum;
    const __int128 p = static_cast<__int128>(ov.position) + (buy ? u : -u);
    // Clamping to 2^52 either way keeps later negations of the position within range.
    ov.position = static_cast<int64_t>(std::clamp<__int128>(p, -kLimit52, kLimit52));
  } else {
    const int64_t held = ov.position < 0 ? -ov.position : ov.position;
    const int64_t m = std::min(u, held);
    // Takes out the closed share of the cost, so the average price of the rest stays the same up
    // to rounding: cost 300 for 3 held, closing 1, leaves 200 for 2.
    ov.cost -= cost_scaled(ov.cost, m, held);
    if (m < held) {
      ov.position += ov.position > 0 ? -m : m;
    } else {
      ov.cost = 0;
      ov.position = 0;
      // What exceeds the held size opens the opposite side at the fill's price. Long 2 and a sell
      // of 3 at 110 ends as short 1 with cost 110 and a new opening time.
      const int64_t rest = u - m;
      if (rest > 0) {
        ov.position = buy ? rest : -rest;
        ov.cost = static_cast<__int128>(r.price) * rest;
        ov.position_open_time = r.time;
        ov.position_faded = fade != 0;
      }
    }
  }
  ov.orders_dirty = ov.order_texts_dirty = true;
  ov.position_version += 1;
}

// Brings the position to the signed size the journal reports. A size that already matches changes
// nothing, so the cost and opening time worked out from the fills survive a confirming record.
void apply_position(TesterOverlay& ov, const JournalRecord& r) {
  const int64_t w = r.amount, p = r.price;
  if (w == ov.position) return;
  const int64_t aw = w < 0 ? -w : w;
  if (w == 0) {
    ov.position = 0;
    ov.cost = 0;
  } else if (ov.position == 0) {
    // A record without a price opens nothing: the fills open the position.
    if (p == 0) return;
    ov.position = w;
    ov.cost = static_cast<__int128>(p) * aw;
    ov.position_open_time = r.time;
  } else {
    const int64_t held = ov.position < 0 ? -ov.position : ov.position;
    // The record's price is not used while a position is held. The cost is scaled to the new size
    // at the old average: 2 held at cost 200, resized to 3, gives 300.
    ov.cost = cost_scaled(ov.cost, aw, held);
    const bool flip = (w < 0) != (ov.position < 0);
    ov.position = w;
    if (flip) ov.position_open_time = r.time;
  }
  ov.orders_dirty = ov.order_texts_dirty = true;
  ov.position_version += 1;
}

void apply_orders(TesterOverlay& ov, const JournalRecord& r, std::string_view text) {
  const uint8_t fade = (r.flags & 4) ? 1 : 0;
  switch (r.kind) {
    case journal_kind::kPlaced: {
      // Stops and targets obey the bracket switch, other roles the order switch. An order left out
      // here is never listed, so its later changes are ignored too.
      const bool bracket = r.role == 2 || r.role == 3 || r.role == 4;
      if (bracket ? ov.show_brackets : ov.show_orders) order_add(ov, r, text, fade);
      return;
    }
    case journal_kind::kAmended:
    case journal_kind::kMoved:
    case journal_kind::kMoved2: {
      WorkingOrder* o = find_order(ov, r.id);
      if (!o) return;
      // An amendment at the same price changes only the size and keeps the current line. An amount
      // of zero or less means the size is unchanged.
      if (r.kind == journal_kind::kAmended && r.price == o->price) {
        if (r.amount > 0 && r.amount != o->amount) {
          o->amount = r.amount;
          ov.orders_dirty = ov.order_texts_dirty = true;
        }
        return;
      }
      // A price change ends the old line and starts a new one at the same time, so the path of a
      // moved order is drawn as steps. The order must then point to the new segment, or its
      // removal would leave that one open.
      segment_close(ov, o->segment, r.time);
      segment_open(ov, r.time, r.price, style_of_role(o->role), o->side, o->faded);
      o->segment = static_cast<uint32_t>(ov.segments.size() - 1);
      o->price = r.price;
      if (r.amount > 0) o->amount = r.amount;
      ov.orders_dirty = ov.order_texts_dirty = true;
      return;
    }
    case journal_kind::kGone: {
      if (WorkingOrder* o = find_order(ov, r.id)) {
        remove_order(ov, o, r.time);
        ov.orders_dirty = ov.order_texts_dirty = true;
      }
      return;
    }
    case journal_kind::kFill:
      apply_fill(ov, r, fade);
      return;
    case journal_kind::kPosition:
      apply_position(ov, r);
      return;
    default:
      return;
  }
}

// Prices and sizes must lie strictly within 2^52 either way, which keeps price times size below
// 2^104 and makes negation of a size possible. Fills also need a positive size and a known side.
// The kinds let through unchecked use neither price nor amount in this reader.
bool kind_values_ok(const JournalRecord& r) {
  switch (r.kind) {
    case journal_kind::kMark:
    case journal_kind::kTradeOpened:
    case journal_kind::kTradeClosed:
      return valid52(r.price);
    case journal_kind::kPlaced:
    case journal_kind::kAmended:
    case journal_kind::kMoved:
    case journal_kind::kMoved2:
    case journal_kind::kPosition:
      return valid52(r.price) && valid52(r.amount);
    case journal_kind::kFill:
      return valid52(r.price) && r.amount >= 1 && r.amount < kLimit52 && (r.side == 1 || r.side == 2);
    default:
      return true;
  }
}

// Finds "roll" anywhere, ignoring ASCII case, so "Rollover" matches as well. Writing the bound as
// i + 4 avoids an unsigned wrap for texts shorter than four bytes.
bool contains_roll(std::string_view s) {
  static constexpr char kWord[] = "roll";
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    bool ok = true;
    for (size_t k = 0; k < 4 && ok; ++k) {
      char c = s[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      ok = c == kWord[k];
    }
    if (ok) return true;
  }
  return false;
}

// Sends one record to the state it changes. The text is a borrowed view, so whatever must last is
// copied here or in the functions called.
void apply_record(TesterOverlay& ov, const JournalRecord& r, std::string_view text) {
  if (!kind_values_ok(r)) return;
  const uint8_t fade = (r.flags & 4) ? 1 : 0;
  switch (r.kind) {
    case journal_kind::kMark: {
      if (r.role == 10) {
        if ((r.flags & 2) || ov.segments.size() >= kTesterTextLabelSegments) return;
        PriceSegment seg;
        seg.label_len = copy_text(seg.label, text);
        // Start equals end from the outset, so a text label never counts as an open line and has
        // no effect on longest_segment.
        seg.start = seg.end = r.time;
        seg.price = r.price;
        seg.color = static_cast<uint32_t>(r.value);
        seg.style = 3;
        seg.side = r.side;
        seg.extent_bars = 3;
        seg.faded = fade;
        ov.segments.push_back(seg);
        ov.orders_dirty = true;
        return;
      }
      // Marks with an id are matched by id; the text hash only tells apart marks whose id is 0.
      const uint64_t hash = r.id != 0 || text.empty() ? 0 : fnv1a(text);
      // A mark replaces an earlier provisional one with the same id, instrument, hash and side.
      // This runs before the new mark is added, so it cannot match itself, and before the drawing
      // test, so a record flagged as not drawn can withdraw a provisional mark.
      for (size_t k = 0; k < ov.recent_provisional.size(); ++k) {
        const uint32_t idx = ov.recent_provisional[k];
        SignalMark& m = ov.signals[idx];
        if (m.id == r.id && m.instrument == r.instrument && m.hash == hash && m.side == r.side) {
          // Filling the gap with the last entry avoids shifting the list, whose order is then not
          // kept.
          ov.recent_provisional[k] = ov.recent_provisional.back();
          ov.recent_provisional.pop_back();
          if (m.visible) {
            // The mark is hidden and not erased, because recent_provisional and changed_signals
            // hold indexes into `signals`.
            m.visible = 0;
            ov.changed_signals.push_back(idx);
          }
          break;
        }
      }
      if ((r.flags & 2) == 0 && (r.side == 1 || r.side == 2)) {
        SignalMark m;
        m.text_len = copy_text(m.text, text);
        m.time = r.time;
        m.price = r.price;
        m.id = r.id;
        m.hash = hash;
        m.instrument = r.instrument;
        m.kind_side = r.side;
        m.side = r.side;
        // Mask 5 joins bit 0 and bit 2: a provisional mark is drawn faded just like an expressly
        // faded one.
        m.faded = (r.flags & 5) ? 1 : 0;
        ov.signals.push_back(m);
        if (r.flags & 1) {
          // At most 256 provisional marks can still be replaced. One that drops out of this list
          // stays in `signals` as it is.
          if (ov.recent_provisional.size() >= 256) ov.recent_provisional.erase(ov.recent_provisional.begin());
          ov.recent_provisional.push_back(static_cast<uint32_t>(ov.signals.size() - 1));
        }
        ov.signals_dirty = true;
      }
      return;
    }
    case journal_kind::kTradeOpened:
      if (ov.show_connectors && ov.open_trades.size() < kTesterMaxOpenTrades)
        ov.open_trades.push_back({r.time, r.price, fade});
      return;
    case journal_kind::kTradeClosed: {
      if (!ov.show_connectors || ov.open_trades.empty()) return;
      // Open trades form a stack: a close pairs with the latest open, not with an id. After opens
      // A and B, the first close takes B and the next takes A. A close with nothing open is
      // ignored.
      const OpenTrade e = ov.open_trades.back();
      ov.open_trades.pop_back();
      TradeConnector c;
      TextBuf t;
      write_money_micros(t, r.value);
      c.text_len = copy_text(c.text, textbuf_as_str(t));
      ov.longest_connector = std::max(ov.longest_connector, sat_sub(r.time, e.time));
      c.entry_time = e.time;
      c.entry_price = e.price;
      c.exit_time = r.time;
      c.exit_price = r.price;
      c.profit = r.value;
      c.faded = (e.faded || fade) ? 1 : 0;
      ov.connectors.push_back(c);
      ov.orders_dirty = true;
      return;
    }
    case journal_kind::kNote:
      if (contains_roll(text) && ov.rolls.size() < kTesterMaxRolls) {
        RollMark m;
        m.text_len = copy_text(m.text, text);
        m.time = r.time;
        ov.rolls.push_back(m);
        ov.orders_dirty = true;
      }
      return;
    default:
      // Order, fill and position kinds are handled there; a kind without a case changes nothing.
      apply_orders(ov, r, text);
  }
}

// Drops everything derived from records, so that the next read replays the journal from record 0.
// The journal, instrument, layer switches and colours stay. The index lists must go together with
// `signals`, or they would point to marks that no longer exist.
void reset_reading(TesterOverlay& ov) {
  ov.read_count = 0;
  // The lowest possible time lets the first record pass the order test whatever its time is.
  ov.high_water = kMinI64;
  ov.signals.clear();
  ov.recent_provisional.clear();
  ov.changed_signals.clear();
  ov.orders.clear();
  ov.segments.clear();
  ov.connectors.clear();
  ov.open_trades.clear();
  ov.rolls.clear();
  ov.cost = 0;
  ov.position = 0;
  ov.position_open_time = 0;
  ov.position_faded = false;
  ov.longest_segment = ov.longest_connector = 0;
  ov.view_valid = 2;
  ov.signals_dirty = ov.orders_dirty = true;
  ov.resets += 1;
}

}  // namespace

// ---- journal snapshot ----

JournalRecord journal_record_make(int64_t time, uint8_t kind, int64_t id, int64_t price, int64_t amount, uint8_t side,
                                  uint8_t role, uint32_t text_id, int64_t value) {
  JournalRecord r;
  r.time = time;
  r.kind = kind;
  r.id = id;
  r.price = price;
  r.amount = amount;
  r.side = side;
  r.role = role;
  r.text_id = text_id;
  r.value = value;
  return r;
}

std::optional<JournalRecord> JournalSnapshot::journal_record(uint64_t index) const {
  if (index >= records.size()) return std::nullopt;
  return records[index];
}

std::optional<std::string_view> JournalSnapshot::journal_text(uint32_t id) const {
  if (id == 0 || id >= texts.size() || !texts[id]) return std::nullopt;
  // The view borrows the stored string and holds only while `texts` is unchanged; adding a text
  // may move the strings.
  return std::string_view(*texts[id]);
}

// Two binary searches for the first record at or after each bound, which relies on records being
// in time order. Times 10, 20, 20, 30 with the range [20, 30) give {1, 3}.
std::pair<uint64_t, uint64_t> JournalSnapshot::journal_range(int64_t t0, int64_t t1) const {
  const uint64_t n = journal_len();
  if (n == 0) return {0, 0};
  const auto lower = [&](int64_t t) {
    uint64_t lo = 0, hi = n;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      const auto r = journal_record(mid);
      if (r && r->time < t)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  const uint64_t lo = lower(t0), hi = lower(t1);
  // If t1 is before t0, the range comes out empty and not reversed.
  return {lo, std::max(lo, hi)};
}

uint32_t JournalSnapshot::add_text(std::string_view text) {
  // Slot 0 is filled with an empty entry first, because id 0 means no text; the first text gets id
  // 1. Equal texts are not merged.
  if (texts.empty()) texts.emplace_back();
  texts.emplace_back(std::string(text));
  return static_cast<uint32_t>(texts.size() - 1);
}

std::shared_ptr<JournalSnapshot> overlay_sample_journal(const core::Instrument& inst, int64_t t0, int64_t t1,
                                                        int64_t low, int64_t high) {
  auto j = std::make_shared<JournalSnapshot>();
  // An empty or reversed stretch gives a journal without records, never a null pointer.
  if (t1 <= t0 || high <= low) return j;
  const auto at = [&](double f) { return t0 + static_cast<int64_t>(static_cast<double>(t1 - t0) * f); };
  // Places a price by its share of the range: with low 1000 and high 2000, 0.25 gives 1250.
  const auto px = [&](double f) { return low + static_cast<int64_t>(static_cast<double>(high - low) * f); };
  // One whole unit in the instrument's fixed point, so qty_exp 8 gives 100,000,000. The bound
  // stops the growth below 2^52, so the sample's sizes pass kind_values_ok.
  int64_t one = 1;
  for (int i = 0; i < inst.qty_exp && one < kLimit52 / 10; ++i) one *= 10;
  const uint32_t long_setup = j->add_text("Long setup");
  const uint32_t short_setup = j->add_text("Short setup");
  const uint32_t stop = j->add_text("stop");
  const uint32_t roll = j->add_text("roll to next contract");
  // Calls must come in rising order of `f`: journal_range needs sorted times and the reader skips
  // records that go back in time.
  const auto rec = [&](double f, uint8_t kind, int64_t id, int64_t price, int64_t amount, uint8_t side, uint8_t role,
                       uint32_t text = 0, int64_t value = 0) {
    JournalRecord r = journal_record_make(at(f), kind, id, price, amount, side, role, text, value);
    // Without the id, an overlay set to this instrument would filter out every sample record but
    // the note.
    r.instrument = inst.id;
    j->records.push_back(r);
  };
  using namespace journal_kind;
  // A long reaching its target.
  rec(0.10, kMark, 0, px(0.25), 0, 1, 0, long_setup);
  rec(0.11, kPlaced, 1, px(0.30), one, 1, 1);
  rec(0.12, kFill, 1, px(0.30), one, 1, 1);
  rec(0.12, kTradeOpened, 0, px(0.30), 0, 1, 0);
  rec(0.12, kPlaced, 2, px(0.15), one, 2, 2, stop);
  rec(0.12, kPlaced, 3, px(0.60), one, 2, 3);
  rec(0.20, kMoved, 2, px(0.22), one, 2, 2);
  rec(0.30, kFill, 3, px(0.60), one, 2, 3);
  // The target's fill removes only order 3, so the stop needs its own removal or its line would
  // stay open.
  rec(0.30, kGone, 2, px(0.22), one, 2, 2);
  const int64_t won = pnl_micros(inst, static_cast<__int128>(px(0.60) - px(0.30)) * one).value_or(0);
  rec(0.30, kTradeClosed, 0, px(0.60), 0, 2, 0, 0, won);
  rec(0.40, kNote, 0, 0, 0, 0, 0, roll);
  // A short stopped out.
  rec(0.50, kMark, 0, px(0.80), 0, 2, 0, short_setup);
  rec(0.51, kPlaced, 4, px(0.75), one, 2, 1);
  rec(0.52, kFill, 4, px(0.75), one, 2, 1);
  rec(0.52, kTradeOpened, 0, px(0.75), 0, 2, 0);
  rec(0.52, kPlaced, 5, px(0.90), one, 1, 2, stop);
  rec(0.65, kFill, 5, px(0.90), one, 1, 2);
  // A short earns entry minus exit, the reverse of the long above. The exit lies higher here, so
  // the result is a loss.
  const int64_t lost = pnl_micros(inst, static_cast<__int128>(px(0.75) - px(0.90)) * one).value_or(0);
  rec(0.65, kTradeClosed, 0, px(0.90), 0, 1, 0, 0, lost);
  // An open long with its bracket.
  rec(0.80, kMark, 0, px(0.35), 0, 1, 0, long_setup);
  rec(0.81, kPlaced, 6, px(0.40), one, 1, 1);
  rec(0.82, kFill, 6, px(0.40), one, 1, 1);
  rec(0.82, kTradeOpened, 0, px(0.40), 0, 1, 0);
  rec(0.82, kPlaced, 7, px(0.30), one, 2, 2, stop);
  // No close follows, so after a full read one unit is held, the stop and the target are still
  // working, and the last opened trade has no connector.
  rec(0.82, kPlaced, 8, px(0.70), one, 2, 3);
  return j;
}

// ---- overlay state ----

void pending_overlay_put(PendingOverlaySlot& slot, std::unique_ptr<TesterOverlay> overlay) {
  std::lock_guard g(slot.lock);
  // The old overlay is destroyed while the lock is held, so a painter that holds the lock never
  // loses the one it is using.
  slot.held = std::move(overlay);
}

bool pending_overlay_is_set(const PendingOverlaySlot& slot) {
  std::lock_guard g(slot.lock);
  // The answer can be out of date as soon as the lock is released; whoever needs the overlay must
  // take the lock and check `held` again.
  return slot.held != nullptr;
}

std::unique_ptr<TesterOverlay> tester_overlay_new() {
  auto ov = std::make_unique<TesterOverlay>();
  ov->signals.reserve(4096);
  ov->orders.reserve(64);
  ov->segments.reserve(1024);
  ov->connectors.reserve(256);
  ov->open_trades.reserve(16);
  ov->rolls.reserve(16);
  ov->recent_provisional.reserve(256);
  ov->mark_lines.reserve(kTesterMarkLines);
  ov->mark_labels.reserve(kTesterMarkLabels);
  ov->layer_lines.reserve(kTesterLayerLines);
  ov->layer_labels.reserve(kTesterLayerLabels);
  core::Instrument& i = ov->instrument;
  i.tick_units = 1;
  i.lot_units = 1;
  i.point_value = 1'000'000;
  // Id 0 switches off the instrument filter in tester_overlay_read.
  i.id = 0;
  i.price_exp = 2;
  i.qty_exp = 8;
  i.session.days = 127;
  // The order must match TesterColor, which indexes this array.
  ov->colors = {rgba_from_rgb(0x26A69A), rgba_from_rgb(0xEF5350),
                rgba_from_rgb(0x56B4E9), rgba_from_rgb(0xEF5350),
                rgba_from_rgb(0x26A69A), rgba_from_rgb(0x26A69A),
                rgba_from_rgb(0xEF5350), rgba_from_rgb(0x7D8590),
                rgba_from_rgb(0xE6B800), (rgba_from_rgb(0x1A1D23) & 0x00FFFFFFu) | 0xD9000000u,
                rgba_from_rgb(0xD8DCE2)};
  return ov;
}

void tester_overlay_set_source(TesterOverlay& ov, std::shared_ptr<const TesterJournal> journal,
                               const core::Instrument& inst) {
  ov.journal = std::move(journal);
  ov.instrument = inst;
  reset_reading(ov);
  // Any journal with a non-zero generation will look like a new run at the next read. One at
  // generation 0 still starts from the beginning because of the reset above.
  ov.run_generation = 0;
}

void tester_overlay_set_layers(TesterOverlay& ov, bool orders, bool fills, bool connectors, bool brackets) {
  // Unchanged switches return early, which keeps the state and avoids a full replay.
  if (ov.show_orders == orders && ov.show_fills == fills && ov.show_connectors == connectors &&
      ov.show_brackets == brackets)
    return;
  ov.show_orders = orders;
  ov.show_fills = fills;
  ov.show_connectors = connectors;
  ov.show_brackets = brackets;
  // Items of a layer that was off were never stored, so only a new read can bring them back.
  reset_reading(ov);
}

// Continues where the last call stopped and applies records up to and including `until`. An
// earlier `until` on a later call undoes nothing.
void tester_overlay_read(TesterOverlay& ov, int64_t until) {
  if (!ov.journal) return;
  const TesterJournal& j = *ov.journal;
  const uint64_t gen = j.journal_generation();
  if (gen != ov.run_generation) {
    reset_reading(ov);
    ov.run_generation = gen;
  }
  // The length is taken once; records appended during the loop wait for the next call.
  const uint64_t len = j.journal_len();
  while (ov.read_count < len) {
    const std::optional<JournalRecord> r = j.journal_record(ov.read_count);
    // Stops before counting the record, so the next call tries the same one again.
    if (!r || r->time > until) break;
    ++ov.read_count;
    ++ov.consumed;
    // Records that go back in time are skipped, equal times are kept: of 10, 30, 20, 30 only the
    // 20 is dropped. The mark rises before the filters below, so a record they reject still counts
    // for the order.
    if (r->time < ov.high_water) continue;
    ov.high_water = r->time;
    if (r->flags & 8) continue;
    // Once the overlay has an instrument, a record with instrument 0 is accepted only if it is a
    // note.
    if (ov.instrument.id != 0 && r->instrument != ov.instrument.id && !(r->instrument == 0 && r->kind == 15)) continue;
    std::string_view text;
    if (r->text_id != 0) {
      const auto t = j.journal_text(r->text_id);
      // The record was already counted above, so one whose text is not available is passed over
      // for good, unless a reset starts the reading again.
      if (!t) continue;
      text = *t;
    }
    if (r->kind < 1 || r->kind > 15) continue;
    apply_record(ov, *r, text);
  }
}

}  // namespace qx::scene
