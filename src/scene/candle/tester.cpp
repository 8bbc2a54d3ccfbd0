#include "scene/candle/tester.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "scene/candle/candle_chart.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace {

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinI64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kLimit52 = int64_t{1} << 52;
constexpr uint64_t kClassShift = 48;
constexpr uint64_t kGroupUnit = uint64_t{1} << 40;

bool valid52(int64_t v) {
  return static_cast<uint64_t>(v) + static_cast<uint64_t>(kLimit52 - 1) < static_cast<uint64_t>((kLimit52 << 1) - 1);
}

int64_t sat64(__int128 v) {
  return static_cast<int64_t>(std::clamp<__int128>(v, kMinI64, kMaxI64));
}

int64_t sat_add(int64_t a, int64_t b) {
  return sat64(static_cast<__int128>(a) + b);
}

int64_t sat_sub(int64_t a, int64_t b) {
  return sat64(static_cast<__int128>(a) - b);
}

// Quotient rounded half away from zero (b > 0).
__int128 div_round(__int128 a, __int128 b) {
  const __int128 q = a / b, r = a % b;
  const __int128 ar = r < 0 ? -r : r;
  if (2 * ar >= b) return a < 0 ? q - 1 : q + 1;
  return q;
}

bool mul_ovf(__int128 a, __int128 b, __int128& out) {
  return __builtin_mul_overflow(a, b, &out);
}

// Longest prefix of at most n bytes that does not split a character.
size_t utf8_prefix(std::string_view s, size_t n) {
  if (s.size() <= n) return s.size();
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return end;
}

template <size_t N>
uint8_t copy_text(char (&dst)[N], std::string_view src) {
  const size_t n = utf8_prefix(src, N);
  std::memset(dst, 0, N);
  if (n) std::memcpy(dst, src.data(), n);
  return static_cast<uint8_t>(n);
}

uint32_t faded(uint32_t c, bool f) {
  return f ? alpha_scaled(c, 0.45) : c;
}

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

// Drops the oldest `n` signal marks and moves the index lists along.
void drop_oldest_signals(TesterOverlay& ov, size_t n) {
  ov.signals.erase(ov.signals.begin(), ov.signals.begin() + static_cast<ptrdiff_t>(n));
  const auto shift = [n](std::vector<uint32_t>& v) {
    std::erase_if(v, [n](uint32_t i) { return i < n; });
    for (uint32_t& i : v) i -= static_cast<uint32_t>(n);
  };
  shift(ov.recent_provisional);
  shift(ov.changed_signals);
  ov.view_valid = 2;
}

// Room for one more segment: the oldest ones no working order draws on are dropped.
bool make_segment_room(TesterOverlay& ov) {
  if (ov.segments.size() < kTesterListCap) return true;
  std::vector<uint8_t> used(ov.segments.size());
  for (const WorkingOrder& o : ov.orders) used[o.segment] = 1;
  std::vector<uint32_t> remap(ov.segments.size(), UINT32_MAX);
  size_t dropped = 0, out = 0;
  const size_t want = kTesterListCap / 8;
  for (size_t i = 0; i < ov.segments.size(); ++i) {
    if (dropped < want && !used[i]) {
      ++dropped;
      continue;
    }
    remap[i] = static_cast<uint32_t>(out);
    ov.segments[out++] = ov.segments[i];
  }
  ov.segments.resize(out);
  for (WorkingOrder& o : ov.orders) o.segment = remap[o.segment];
  ov.view_valid = 2;
  return out < kTesterListCap;
}

uint8_t style_of_role(uint8_t role) {
  if (role == 2 || role == 4) return 1;
  if (role == 3) return 2;
  return 0;
}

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

void segment_close(TesterOverlay& ov, uint32_t i, int64_t time) {
  PriceSegment& s = ov.segments[i];
  if (s.end != kOpenEnd) return;
  s.end = std::max(time, s.start);
  s.version += 1;
  ov.longest_segment = std::max(ov.longest_segment, sat_sub(s.end, s.start));
  TextBuf t;
  push_price_ticks(t, s.price, ov.instrument.tick_units, ov.instrument.price_exp);
  s.price_text_len = copy_text(s.price_text, textbuf_as_str(t));
}

WorkingOrder* find_order(TesterOverlay& ov, int64_t id) {
  for (WorkingOrder& o : ov.orders)
    if (o.id == id) return &o;
  return nullptr;
}

void order_add(TesterOverlay& ov, const JournalRecord& r, std::string_view text, uint8_t fade) {
  if (r.id == 0 || find_order(ov, r.id) || ov.orders.size() >= kTesterMaxOrders) return;
  if (!make_segment_room(ov)) return;
  WorkingOrder o;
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
  const uint32_t seg = o->segment;
  ov.orders.erase(ov.orders.begin() + (o - ov.orders.data()));
  segment_close(ov, seg, time);
}

void apply_fill(TesterOverlay& ov, const JournalRecord& r, uint8_t fade) {
  if (ov.show_fills) {
    if (ov.signals.size() >= kTesterListCap) drop_oldest_signals(ov, kTesterListCap / 8);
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
    if (o->amount > r.amount)
      o->amount = sat_sub(o->amount, r.amount);
    else
      remove_order(ov, o, r.time);
  }
  const int64_t u = r.amount;
  const bool buy = r.side == 1;
  if (ov.position == 0) {
    ov.position_open_time = r.time;
    ov.position_faded = fade != 0;
  }
  const bool same = ov.position == 0 || (buy && ov.position > 0) || (!buy && ov.position < 0);
  if (same) {
    __int128 add = 0;
    if (!mul_ovf(u, r.price, add)) ov.cost += add;
    const __int128 p = static_cast<__int128>(ov.position) + (buy ? u : -u);
    ov.position = static_cast<int64_t>(std::clamp<__int128>(p, -kLimit52, kLimit52));
  } else {
    const int64_t held = ov.position < 0 ? -ov.position : ov.position;
    const int64_t m = std::min(u, held);
    ov.cost -= div_round(ov.cost * m, held);
    if (m < held) {
      ov.position += ov.position > 0 ? -m : m;
    } else {
      ov.cost = 0;
      ov.position = 0;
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

void apply_position(TesterOverlay& ov, const JournalRecord& r) {
  const int64_t w = r.amount, p = r.price;
  if (w == ov.position) return;
  const int64_t aw = w < 0 ? -w : w;
  if (w == 0) {
    ov.position = 0;
    ov.cost = 0;
  } else if (ov.position == 0) {
    // A price of 0 is a real price (spreads trade there), so it opens the position too.
    ov.position = w;
    ov.cost = static_cast<__int128>(p) * aw;
    ov.position_open_time = r.time;
  } else {
    const int64_t held = ov.position < 0 ? -ov.position : ov.position;
    __int128 scaled = 0;
    if (mul_ovf(ov.cost, aw, scaled))
      ov.cost = (ov.cost < 0) != false ? std::numeric_limits<__int128>::min() : std::numeric_limits<__int128>::max();
    else
      ov.cost = div_round(scaled, held);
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
      const bool bracket = r.role == 2 || r.role == 3 || r.role == 4;
      if (bracket ? ov.show_brackets : ov.show_orders) order_add(ov, r, text, fade);
      return;
    }
    case journal_kind::kAmended:
    case journal_kind::kMoved:
    case journal_kind::kMoved2: {
      WorkingOrder* o = find_order(ov, r.id);
      if (!o) return;
      if (r.kind == journal_kind::kAmended && r.price == o->price) {
        if (r.amount > 0 && r.amount != o->amount) {
          o->amount = r.amount;
          ov.orders_dirty = ov.order_texts_dirty = true;
        }
        return;
      }
      const int64_t id = o->id;
      if (!make_segment_room(ov)) return;
      o = find_order(ov, id);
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

void apply_record(TesterOverlay& ov, const JournalRecord& r, std::string_view text) {
  if (!kind_values_ok(r)) return;
  const uint8_t fade = (r.flags & 4) ? 1 : 0;
  switch (r.kind) {
    case journal_kind::kMark: {
      if (r.role == 10) {
        if ((r.flags & 2) || !make_segment_room(ov)) return;
        PriceSegment seg;
        seg.label_len = copy_text(seg.label, text);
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
      const uint64_t hash = r.id != 0 || text.empty() ? 0 : fnv1a(text);
      for (size_t k = 0; k < ov.recent_provisional.size(); ++k) {
        const uint32_t idx = ov.recent_provisional[k];
        SignalMark& m = ov.signals[idx];
        if (m.id == r.id && m.instrument == r.instrument && m.hash == hash && m.side == r.side) {
          ov.recent_provisional[k] = ov.recent_provisional.back();
          ov.recent_provisional.pop_back();
          if (m.visible) {
            m.visible = 0;
            ov.changed_signals.push_back(idx);
          }
          break;
        }
      }
      if ((r.flags & 2) == 0 && (r.side == 1 || r.side == 2)) {
        if (ov.signals.size() >= kTesterListCap) drop_oldest_signals(ov, kTesterListCap / 8);
        SignalMark m;
        m.text_len = copy_text(m.text, text);
        m.time = r.time;
        m.price = r.price;
        m.id = r.id;
        m.hash = hash;
        m.instrument = r.instrument;
        m.kind_side = r.side;
        m.side = r.side;
        m.faded = (r.flags & 5) ? 1 : 0;
        ov.signals.push_back(m);
        if (r.flags & 1) {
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
      const OpenTrade e = ov.open_trades.back();
      ov.open_trades.pop_back();
      if (ov.connectors.size() >= kTesterListCap) {
        ov.connectors.erase(ov.connectors.begin(), ov.connectors.begin() + kTesterListCap / 8);
        ov.view_valid = 2;  // connector numbers moved: nothing drawn before can be reused
      }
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
      apply_orders(ov, r, text);
  }
}

void reset_reading(TesterOverlay& ov) {
  ov.read_count = 0;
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
  return std::string_view(*texts[id]);
}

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
  return {lo, std::max(lo, hi)};
}

uint32_t JournalSnapshot::add_text(std::string_view text) {
  if (texts.empty()) texts.emplace_back();
  texts.emplace_back(std::string(text));
  return static_cast<uint32_t>(texts.size() - 1);
}

std::shared_ptr<JournalSnapshot> overlay_sample_journal(const core::Instrument& inst, int64_t t0, int64_t t1,
                                                        int64_t low, int64_t high) {
  auto j = std::make_shared<JournalSnapshot>();
  if (t1 <= t0 || high <= low) return j;
  const auto at = [&](double f) { return t0 + static_cast<int64_t>(static_cast<double>(t1 - t0) * f); };
  const auto px = [&](double f) { return low + static_cast<int64_t>(static_cast<double>(high - low) * f); };
  int64_t one = 1;
  for (int i = 0; i < inst.qty_exp && one < kLimit52 / 10; ++i) one *= 10;
  const uint32_t long_setup = j->add_text("Long setup");
  const uint32_t short_setup = j->add_text("Short setup");
  const uint32_t stop = j->add_text("stop");
  const uint32_t roll = j->add_text("roll to next contract");
  const auto rec = [&](double f, uint8_t kind, int64_t id, int64_t price, int64_t amount, uint8_t side, uint8_t role,
                       uint32_t text = 0, int64_t value = 0) {
    JournalRecord r = journal_record_make(at(f), kind, id, price, amount, side, role, text, value);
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
  const int64_t lost = pnl_micros(inst, static_cast<__int128>(px(0.75) - px(0.90)) * one).value_or(0);
  rec(0.65, kTradeClosed, 0, px(0.90), 0, 1, 0, 0, lost);
  // An open long with its bracket.
  rec(0.80, kMark, 0, px(0.35), 0, 1, 0, long_setup);
  rec(0.81, kPlaced, 6, px(0.40), one, 1, 1);
  rec(0.82, kFill, 6, px(0.40), one, 1, 1);
  rec(0.82, kTradeOpened, 0, px(0.40), 0, 1, 0);
  rec(0.82, kPlaced, 7, px(0.30), one, 2, 2, stop);
  rec(0.82, kPlaced, 8, px(0.70), one, 2, 3);
  return j;
}

// ---- money ----

void write_money_micros(TextBuf& out, int64_t micros) {
  const __int128 m = micros;
  const __int128 cents = m >= 0 ? (m + 5000) / 10000 : (m - 5000) / 10000;
  if (cents > 0) textbuf_push_str(out, "+");
  if (cents < 0) textbuf_push_str(out, "-");
  const unsigned __int128 mag =
      cents < 0 ? static_cast<unsigned __int128>(-cents) : static_cast<unsigned __int128>(cents);
  char buf[40];
  const size_t n = scene_write_digits(static_cast<uint64_t>(mag), 2, buf, sizeof buf);
  textbuf_push_str(out, "$");
  textbuf_push_str(out, std::string_view(buf, n));
}

std::optional<int64_t> pnl_micros(const core::Instrument& inst, __int128 diff) {
  __int128 v = 0;
  if (mul_ovf(diff, inst.tick_units, v) || mul_ovf(v, inst.point_value, v)) return std::nullopt;
  const uint32_t e = std::min<uint32_t>(uint32_t{inst.price_exp} + inst.qty_exp, 36);
  __int128 p = 1;
  for (uint32_t i = 0; i < e; ++i) p *= 10;
  return sat64(div_round(v, p));
}

// ---- labels ----

void overlay_label_make(OverlayLabel& l, const LabelInput& in, std::string_view text, float ax, float ay, uint8_t align,
                        float size, uint32_t color, uint64_t key, uint64_t tag, bool with_box, uint32_t box_color) {
  if (!std::isfinite(ax) || !std::isfinite(ay) || text.empty()) {
    l = OverlayLabel{};
    return;
  }
  l.len = copy_text(l.text, text);
  l.shown = 0;
  l.box = Quad{};
  l.tag = tag;
  size_t n = 0;
  for (size_t i = 0; i < l.len; ++i)
    if ((static_cast<unsigned char>(l.text[i]) & 0xC0) != 0x80) ++n;
  const float fn = static_cast<float>(n);
  const float width = fn * 0.01f + (6021.0f * fn / 10000.0f) * size;
  const float xl = align == 0 ? ax : align == 1 ? ax - 0.5f * width : ax - width;
  l.anchor[0] = ax;
  l.anchor[1] = ay;
  l.color = color;
  l.size = size;
  l.align = align;
  l.key = key;
  const float s = in.s;
  l.rect[0] = xl - 2 * s;
  l.rect[1] = ay - size / 2;
  l.rect[2] = xl + width + 2 * s;
  l.rect[3] = ay + size / 2;
  const Rect& p = in.plot;
  l.inside = xl >= p.x && ay - size / 2 >= p.y && xl + width <= p.x + p.w && ay + size / 2 <= p.y + p.h;
  if (with_box)
    l.box = make_quad(std::max(xl - 3 * s, p.x), std::max(ay - size / 2 - s, p.y), width + 6 * s, size + 2 * s,
                      box_color, 3 * s);
}

namespace {

bool overlaps(const float a[4], const float b[4]) {
  return a[2] > b[0] && a[0] < b[2] && a[3] > b[1] && a[1] < b[3];
}

struct CellRange {
  uint32_t c0, c1, r0, r1;
};

CellRange cell_range(const LabelGrid& g, const float r[4]) {
  const auto clampi = [](double v, uint32_t n) {
    if (!(v > 0)) return uint32_t{0};
    return static_cast<uint32_t>(std::min<double>(v, n - 1));
  };
  return {clampi(std::floor((r[0] - g.ox) / g.cw), g.cols), clampi(std::floor((r[2] - g.ox) / g.cw), g.cols),
          clampi(std::floor((r[1] - g.oy) / g.ch), g.rows), clampi(std::floor((r[3] - g.oy) / g.ch), g.rows)};
}

template <class Fn>
void for_cells(const LabelGrid& g, const float r[4], Fn&& fn) {
  const CellRange c = cell_range(g, r);
  for (uint32_t row = c.r0; row <= c.r1; ++row)
    for (uint32_t col = c.c0; col <= c.c1; ++col) fn(row * g.cols + col);
}

void heap_push(LabelGrid& g, uint64_t key, uint32_t id) {
  g.heap.emplace_back(key, id);
  std::push_heap(g.heap.begin(), g.heap.end(), std::greater<>{});
}

}  // namespace

void label_grid_reset(LabelGrid& g, const Rect& plot) {
  g.cols = static_cast<uint32_t>(std::clamp(std::ceil(plot.w / 64.0f), 1.0f, 1024.0f));
  g.rows = static_cast<uint32_t>(std::clamp(std::ceil(plot.h / 16.0f), 1.0f, 1024.0f));
  if (!(plot.w > 0)) g.cols = 1;
  if (!(plot.h > 0)) g.rows = 1;
  g.cw = std::max(plot.w / static_cast<float>(g.cols), 1.0f);
  g.ch = std::max(plot.h / static_cast<float>(g.rows), 1.0f);
  g.ox = plot.x;
  g.oy = plot.y;
  g.cells.resize(size_t{g.cols} * g.rows);
  for (auto& c : g.cells) c.clear();
  for (auto& e : g.ids) e.registered = e.visible = 0;
  g.heap.clear();
  g.changed.clear();
}

bool label_grid_blocked(const LabelGrid& g, uint32_t id, const float rect[4], uint64_t key) {
  bool blocked = false;
  for_cells(g, rect, [&](uint32_t cell) {
    if (blocked) return;
    for (uint32_t other : g.cells[cell]) {
      const auto& e = g.ids[other];
      if (other != id && e.visible && e.key < key && overlaps(e.rect, rect)) {
        blocked = true;
        return;
      }
    }
  });
  return blocked;
}

bool label_grid_place(LabelGrid& g, uint32_t id, const float rect[4], uint64_t key) {
  if (id >= kGridIds) return false;
  auto& e = g.ids[id];
  std::memcpy(e.rect, rect, sizeof e.rect);
  e.key = key;
  e.registered = 1;
  for_cells(g, rect, [&](uint32_t cell) { g.cells[cell].push_back(id); });
  e.visible = label_grid_blocked(g, id, rect, key) ? 0 : 1;
  g.changed.push_back(id);
  return e.visible != 0;
}

void label_grid_cascade(LabelGrid& g, uint64_t key, const float rect[4], uint32_t id) {
  for_cells(g, rect, [&](uint32_t cell) {
    for (uint32_t other : g.cells[cell]) {
      const auto& e = g.ids[other];
      if (other != id && e.registered && e.key > key && overlaps(e.rect, rect)) heap_push(g, e.key, other);
    }
  });
}

void label_grid_settle(LabelGrid& g) {
  while (!g.heap.empty()) {
    std::pop_heap(g.heap.begin(), g.heap.end(), std::greater<>{});
    const auto [key, id] = g.heap.back();
    g.heap.pop_back();
    auto& e = g.ids[id];
    if (!e.registered || e.key != key) continue;
    const uint8_t v = label_grid_blocked(g, id, e.rect, key) ? 0 : 1;
    if (v == e.visible) continue;
    e.visible = v;
    g.changed.push_back(id);
    label_grid_cascade(g, key, e.rect, id);
  }
}

void label_grid_remove(LabelGrid& g, uint32_t id) {
  if (id >= kGridIds || !g.ids[id].registered) return;
  auto& e = g.ids[id];
  const bool was_visible = e.visible != 0;
  e.registered = e.visible = 0;
  g.changed.push_back(id);
  for_cells(g, e.rect, [&](uint32_t cell) {
    auto& list = g.cells[cell];
    for (size_t k = 0; k < list.size(); ++k)
      if (list[k] == id) {
        list[k] = list.back();
        list.pop_back();
        break;
      }
  });
  if (was_visible) {
    label_grid_cascade(g, e.key, e.rect, id);
    label_grid_settle(g);
  }
}

// ---- overlay state ----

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
  i.id = 0;
  i.price_exp = 2;
  i.qty_exp = 8;
  i.session.days = 127;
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
  ov.run_generation = 0;
}

void tester_overlay_set_layers(TesterOverlay& ov, bool orders, bool fills, bool connectors, bool brackets) {
  if (ov.show_orders == orders && ov.show_fills == fills && ov.show_connectors == connectors &&
      ov.show_brackets == brackets)
    return;
  ov.show_orders = orders;
  ov.show_fills = fills;
  ov.show_connectors = connectors;
  ov.show_brackets = brackets;
  reset_reading(ov);
}

void tester_overlay_read(TesterOverlay& ov, int64_t until) {
  if (!ov.journal) return;
  const TesterJournal& j = *ov.journal;
  const uint64_t gen = j.journal_generation();
  if (gen != ov.run_generation) {
    reset_reading(ov);
    ov.run_generation = gen;
  }
  const uint64_t len = j.journal_len();
  while (ov.read_count < len) {
    const std::optional<JournalRecord> r = j.journal_record(ov.read_count);
    if (!r || r->time > until) break;
    ++ov.read_count;
    ++ov.consumed;
    if (r->time < ov.high_water) continue;
    ov.high_water = r->time;
    if (r->flags & 8) continue;
    if (ov.instrument.id != 0 && r->instrument != ov.instrument.id && !(r->instrument == 0 && r->kind == 15)) continue;
    std::string_view text;
    if (r->text_id != 0) {
      const auto t = j.journal_text(r->text_id);
      if (!t) continue;
      text = *t;
    }
    if (r->kind < 1 || r->kind > 15) continue;
    apply_record(ov, *r, text);
  }
}

// ---- order texts ----

namespace {

void push_price(TextBuf& t, const core::Instrument& inst, int64_t price) {
  push_price_ticks(t, price, inst.tick_units, inst.price_exp);
}

void push_size(TextBuf& t, int64_t v, uint8_t qty_exp) {
  char buf[48];
  const size_t n = scene_fmt_size(number_detail_mode(), v, qty_exp, false, buf, sizeof buf);
  textbuf_push_str(t, std::string_view(buf, n));
}

// " (+$12.00)" for a stop or target: what it makes against the position or the entry order.
void push_bracket_money(TextBuf& t, const TesterOverlay& ov, const WorkingOrder& o) {
  __int128 count = 0, cost = 0;
  if (ov.position != 0) {
    count = ov.position < 0 ? -static_cast<__int128>(ov.position) : ov.position;
    cost = ov.cost;
  } else {
    for (size_t k = ov.orders.size(); k-- > 0;) {
      const WorkingOrder& e = ov.orders[k];
      if (e.role == 1 && (e.side == 1 || e.side == 2) && e.side != o.side) {
        count = 1;
        cost = e.price;
        break;
      }
    }
    if (count == 0) return;
  }
  const __int128 q = o.amount < 1 ? count : o.amount;
  __int128 a = 0, g = 0;
  if (mul_ovf(o.price, count, a)) return;
  a -= cost;
  if (mul_ovf(a, q, g)) return;
  g = div_round(g, count);
  if (o.side != 2) g = -g;
  const auto money = pnl_micros(ov.instrument, g);
  if (!money) return;
  textbuf_push_str(t, " (");
  write_money_micros(t, *money);
  textbuf_push_str(t, ")");
}

}  // namespace

void tester_order_texts(TesterOverlay& ov) {
  ov.order_texts_dirty = false;
  const core::Instrument& inst = ov.instrument;
  for (const WorkingOrder& o : ov.orders) {
    TextBuf t;
    const auto price_amount = [&] {
      push_price(t, inst, o.price);
      textbuf_push_str(t, " x");
      push_size(t, o.amount, inst.qty_exp);
    };
    if (o.role == 5 || o.role == 6) {
      textbuf_push_str(t, o.role == 5 ? "Exit " : "Flatten ");
      price_amount();
    } else if (o.role == 2 || o.role == 3 || o.role == 4) {
      textbuf_push_str(t, o.role == 3 ? "TP " : "SL ");
      push_price(t, inst, o.price);
      push_bracket_money(t, ov, o);
    } else {
      textbuf_push_str(t, o.side == 1 ? "Buy" : o.side == 2 ? "Sell" : "Order");
      textbuf_push_str(t, " ");
      if (o.note_len) {
        textbuf_push_str(t, std::string_view(o.note, o.note_len));
        textbuf_push_str(t, " ");
      }
      price_amount();
    }
    PriceSegment& seg = ov.segments[o.segment];
    char fresh[48] = {};
    const uint8_t n = copy_text(fresh, textbuf_as_str(t));
    if (n != seg.label_len || std::memcmp(fresh, seg.label, sizeof fresh) != 0) {
      std::memcpy(seg.label, fresh, sizeof fresh);
      seg.label_len = n;
      seg.version += 1;
    }
  }
}

TextBuf tester_position_text(const TesterOverlay& ov) {
  TextBuf t;
  if (ov.position == 0) return t;
  const int64_t n = ov.position < 0 ? -ov.position : ov.position;
  const __int128 avg = div_round(ov.cost, n);
  if (!(avg > -kLimit52 && avg < kLimit52)) return t;
  textbuf_push_str(t, ov.position > 0 ? "Long " : "Short ");
  push_size(t, n, ov.instrument.qty_exp);
  textbuf_push_str(t, " @ ");
  push_price(t, ov.instrument, static_cast<int64_t>(avg));
  if (ov.last_price && valid52(*ov.last_price)) {
    const __int128 value = static_cast<__int128>(*ov.last_price) * n;
    const __int128 diff = ov.position > 0 ? value - ov.cost : ov.cost - value;
    if (const auto money = pnl_micros(ov.instrument, diff)) {
      textbuf_push_str(t, "  ");
      write_money_micros(t, *money);
    }
  }
  return t;
}

// ---- drawing ----

namespace {

struct Mapper {
  const OverlayInput& in;
  int64_t bar_ns;
  mutable size_t cursor = 0;

  double bar_x(double slot) const {
    const double right_x = in.plot.x + in.view.width;
    return right_x - (static_cast<double>(in.view.last) + in.view.offset - slot + 0.5) * in.view.spacing - 1.0;
  }
  std::optional<float> x(int64_t t) const {
    const auto bars = in.bars;
    if (bars.empty() || t < bars.front().open_ns) return std::nullopt;
    size_t b = 0;
    const auto holds = [&](size_t i) {
      return bars[i].open_ns <= t && (i + 1 == bars.size() || bars[i + 1].open_ns > t);
    };
    if (cursor < bars.size() && holds(cursor))
      b = cursor;
    else if (cursor + 1 < bars.size() && holds(cursor + 1))
      b = cursor + 1;
    else
      b = static_cast<size_t>(std::upper_bound(bars.begin(), bars.end(), t,
                                               [](int64_t v, const CandleBar& bar) { return v < bar.open_ns; }) -
                              bars.begin()) -
          1;
    cursor = b;
    double frac = static_cast<double>(t - bars[b].open_ns) / static_cast<double>(bar_ns);
    const bool past = b + 1 == bars.size() && t >= sat_add(bars[b].open_ns, bar_ns);
    if (!past) frac = std::clamp(frac, 0.0, 1.0);
    return static_cast<float>(bar_x(static_cast<double>(bars[b].index) - 0.5 + frac));
  }
  float x_or_extrapolated(int64_t t) const {
    if (auto v = x(t)) return *v;
    if (in.bars.empty()) return -std::numeric_limits<float>::infinity();
    const CandleBar& f = in.bars.front();
    const double frac = (static_cast<double>(t) - static_cast<double>(f.open_ns)) / static_cast<double>(bar_ns);
    return static_cast<float>(bar_x(static_cast<double>(f.index) - 0.5 + frac));
  }
  float y(int64_t p) const { return static_cast<float>(price_scale_y(in.scale, static_cast<double>(p))); }
};

int64_t bar_duration(std::span<const CandleBar> bars) {
  int64_t best = 0;
  const size_t from = bars.size() > 17 ? bars.size() - 17 : 0;
  for (size_t i = from + 1; i < bars.size(); ++i) {
    const int64_t d = sat_sub(bars[i].open_ns, bars[i - 1].open_ns);
    if (d > 0 && (best == 0 || d < best)) best = d;
  }
  if (best > 0) return best;
  const int64_t d = sat_sub(bars.back().end_ns, bars.back().open_ns);
  return d < 2 ? 1 : d;
}

int64_t time_at_x(const OverlayInput& in, int64_t bar_ns, double x) {
  const double right_x = in.plot.x + in.view.width;
  double q =
      std::round(((static_cast<double>(in.view.last) + in.view.offset) - (right_x - 1 - x) / in.view.spacing) * 1e6) /
          1e6 +
      0.5;
  if (std::isnan(q)) return 0;
  if (!std::isfinite(q)) return q > 0 ? kMaxI64 : kMinI64;
  const double n = std::floor(q);
  const double idx = n - static_cast<double>(in.bars.front().index);
  const CandleBar& b = idx < 0                                      ? in.bars.front()
                       : idx >= static_cast<double>(in.bars.size()) ? in.bars.back()
                                                                    : in.bars[static_cast<size_t>(idx)];
  const double t = static_cast<double>(b.open_ns) + static_cast<double>(bar_ns) * (q - static_cast<double>(b.index));
  if (std::isnan(t)) return 0;
  if (t >= 9.2e18) return kMaxI64;
  if (t <= -9.2e18) return kMinI64;
  return static_cast<int64_t>(t);
}

void put_line(std::vector<Line>& v, float x0, float y0, float x1, float y1, float w, uint32_t c) {
  v.push_back(make_line(x0, y0, x1, y1, w, c));
}

struct MarkDrawer {
  TesterOverlay& ov;
  const OverlayInput& in;
  const Mapper& map;
  LabelInput li;

  // Writes one mark into slot k; false when it is not drawn.
  bool draw(size_t idx, size_t k) {
    if (ov.mark_lines.size() < 4 * (k + 1)) ov.mark_lines.resize(4 * (k + 1), Line{});
    if (ov.mark_labels.size() < k + 1) ov.mark_labels.resize(k + 1);
    if (ov.mark_hits.size() < k + 1) ov.mark_hits.resize(k + 1);
    const SignalMark& m = ov.signals[idx];
    const float s = in.s;
    const auto clear = [&] {
      std::fill_n(ov.mark_lines.begin() + 4 * k, 4, Line{});
      ov.mark_labels[k] = OverlayLabel{};
      ov.mark_hits[k] = HitPoint{};
      return false;
    };
    if (!m.visible) return clear();
    const auto x = map.x(m.time);
    if (!x) return clear();
    const float y = map.y(m.price);
    const Rect& p = in.plot;
    if (!(*x >= p.x - 12 * s && *x <= p.x + p.w + 12 * s && y >= p.y - 12 * s && y <= p.y + p.h + 12 * s))
      return clear();
    const uint32_t c = faded(ov.colors[m.side == 1 ? kBuy : kSell], m.faded);
    Line* out = ov.mark_lines.data() + 4 * k;
    float lx, ly;
    if (m.shape == 1) {
      const float hw_buy[4] = {1.4f, 2.8f, 4.2f, 5.6f};
      const float dy[4] = {-3.75f, -1.25f, 1.25f, 3.75f};
      for (int i = 0; i < 4; ++i) {
        const float hw = (m.side == 1 ? hw_buy[i] : hw_buy[3 - i]) * s;
        out[i] = make_line(*x - hw, y + dy[i] * s, *x + hw, y + dy[i] * s, 2.5f * s, c);
      }
      lx = *x + 8 * s;
      ly = y;
    } else {
      const float L = m.side == 1 ? 1.0f : -1.0f;
      const float off[3] = {3, 5, 7}, hw[3] = {1.5f, 3, 4.5f};
      for (int i = 0; i < 3; ++i)
        out[i] = make_line(*x - hw[i] * s, y + off[i] * L * s, *x + hw[i] * s, y + off[i] * L * s, 2 * s, c);
      out[3] = make_line(*x, y + 8 * L * s, *x, y + 17 * L * s, 2 * s, c);
      lx = *x + 6 * s;
      ly = y + 12.5f * L * s;
    }
    const uint64_t cls = m.shape == 1 ? 3 : 5;
    overlay_label_make(ov.mark_labels[k], li, std::string_view(m.text, m.text_len), lx, ly, 0, in.font * 0.92f, c,
                       (cls << kClassShift) | idx, idx, false, 0);
    ov.mark_hits[k] = HitPoint{m.time, m.price, *x, y, m.shape};
    return true;
  }

  void clustered(size_t first, size_t end) {
    ov.mark_lines.clear();
    ov.mark_labels.clear();
    ov.mark_hits.clear();
    const Rect& p = in.plot;
    const float s = in.s;
    const float b = std::max(std::ceil(p.w / 4096.0f), 1.0f);
    const int64_t nb = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(p.w / b)), 1, 4096);
    size_t slot = 0;
    size_t i = first;
    while (i < end && slot < kTesterMarkLabels) {
      const SignalMark& m = ov.signals[i];
      const auto x = m.visible ? map.x(m.time) : std::nullopt;
      const float y = map.y(m.price);
      if (!x || !(*x >= p.x - 12 * s && *x <= p.x + p.w + 12 * s && y >= p.y - 12 * s && y <= p.y + p.h + 12 * s)) {
        ++i;
        continue;
      }
      const int64_t bucket = std::clamp<int64_t>(static_cast<int64_t>(std::floor((*x - p.x) / b)), 0, nb - 1);
      size_t run_end = i + 1, count = 1;
      float ymin = y, ymax = y;
      bool buys = m.side == 1, sells = m.side != 1;
      size_t j = i + 1;
      for (; j < end; ++j) {
        const SignalMark& n = ov.signals[j];
        const auto nx = n.visible ? map.x(n.time) : std::nullopt;
        const float ny = map.y(n.price);
        if (!nx ||
            !(*nx >= p.x - 12 * s && *nx <= p.x + p.w + 12 * s && ny >= p.y - 12 * s && ny <= p.y + p.h + 12 * s))
          continue;  // not taking part: does not break the run
        const int64_t nbk = std::clamp<int64_t>(static_cast<int64_t>(std::floor((*nx - p.x) / b)), 0, nb - 1);
        if (nbk != bucket) break;
        ++count;
        run_end = j + 1;
        ymin = std::min(ymin, ny);
        ymax = std::max(ymax, ny);
        buys &= n.side == 1;
        sells &= n.side != 1;
      }
      if (count == 1) {
        draw(i, slot);
      } else {
        ov.mark_lines.resize(4 * (slot + 1), Line{});
        ov.mark_labels.resize(slot + 1);
        ov.mark_hits.resize(slot + 1);
        const float cx = p.x + (static_cast<float>(bucket) + 0.5f) * b;
        const uint32_t c = ov.colors[buys ? kBuy : sells ? kSell : kNeutral];
        ov.mark_lines[4 * slot] = make_line(cx, ymin - 3 * s, cx, ymax + 3 * s, std::max(2 * s, b), c);
        char num[24];
        const int n = std::snprintf(num, sizeof num, "%zu", count);
        overlay_label_make(ov.mark_labels[slot], li, std::string_view(num, static_cast<size_t>(n)), cx,
                           ymin - 3 * s - 0.51f * in.font, 1, 0.85f * in.font, c, (uint64_t{3} << kClassShift) | i, i,
                           false, 0);
        ov.mark_hits[slot] = HitPoint{m.time, m.price, cx, y, 2};
      }
      ++slot;
      i = run_end;
    }
  }
};

struct LayerBuilder {
  TesterOverlay& ov;
  const OverlayInput& in;
  const Mapper& map;
  LabelInput li;
  bool overflow = false;
  // Previous groups reused since the last flush: one run of consecutive primitives.
  size_t cursor = 0;
  bool run = false;
  uint32_t run_l0 = 0, run_l1 = 0, run_t0 = 0, run_t1 = 0, run_h0 = 0, run_h1 = 0;

  static uint32_t size32(size_t n) { return static_cast<uint32_t>(n); }

  void flush() {
    if (!run) return;
    ov.layer_lines.insert(ov.layer_lines.end(), ov.prev_lines.begin() + run_l0, ov.prev_lines.begin() + run_l1);
    ov.layer_labels.insert(ov.layer_labels.end(), ov.prev_labels.begin() + run_t0, ov.prev_labels.begin() + run_t1);
    ov.layer_hits.insert(ov.layer_hits.end(), ov.prev_hits.begin() + run_h0, ov.prev_hits.begin() + run_h1);
    run = false;
  }

  // Takes the previous frame's primitives of this group when its item did not change.
  bool reuse(uint64_t key, uint32_t version) {
    const std::vector<GroupSpan>& pg = ov.prev_groups;
    while (cursor < pg.size() && pg[cursor].key < key) ++cursor;
    if (cursor >= pg.size()) return false;
    const GroupSpan& g = pg[cursor];
    if (g.key != key || g.version != version || g.overflow) return false;
    const uint32_t pl = run ? run_l1 - run_l0 : 0, pt = run ? run_t1 - run_t0 : 0;
    if (ov.layer_lines.size() + pl + (g.lines_to - g.lines_from) > kTesterLayerLines ||
        ov.layer_labels.size() + pt + (g.labels_to - g.labels_from) > kTesterLayerLabels)
      return false;
    if (!(run && g.lines_from == run_l1 && g.labels_from == run_t1 && g.hits_from == run_h1)) {
      flush();
      run = true;
      run_l0 = run_l1 = g.lines_from;
      run_t0 = run_t1 = g.labels_from;
      run_h0 = run_h1 = g.hits_from;
    }
    const uint32_t l = size32(ov.layer_lines.size()) + (run_l1 - run_l0);
    const uint32_t t = size32(ov.layer_labels.size()) + (run_t1 - run_t0);
    const uint32_t h = size32(ov.layer_hits.size()) + (run_h1 - run_h0);
    run_l1 = g.lines_to;
    run_t1 = g.labels_to;
    run_h1 = g.hits_to;
    ov.layer_groups.push_back({key, l, l + (g.lines_to - g.lines_from), t, t + (g.labels_to - g.labels_from), h,
                               h + (g.hits_to - g.hits_from), version, 0});
    ++cursor;
    ++ov.groups_reused;
    return true;
  }

  template <class Draw>
  void group(uint64_t key, uint32_t version, Draw&& draw) {
    if (reuse(key, version)) return;
    flush();
    overflow = false;
    const uint32_t l = size32(ov.layer_lines.size()), t = size32(ov.layer_labels.size()),
                   h = size32(ov.layer_hits.size());
    draw();
    if (l != ov.layer_lines.size() || t != ov.layer_labels.size() || h != ov.layer_hits.size())
      ov.layer_groups.push_back({key, l, size32(ov.layer_lines.size()), t, size32(ov.layer_labels.size()), h,
                                 size32(ov.layer_hits.size()), version, overflow ? uint8_t{1} : uint8_t{0}});
  }

  void label(std::string_view text, float x, float y, uint8_t align, uint32_t color, uint64_t key, uint64_t tag) {
    if (ov.layer_labels.size() >= kTesterLayerLabels) {
      overflow = true;
      return;
    }
    OverlayLabel l;
    overlay_label_make(l, li, text, x, y, align, in.font, color, key, tag, true, ov.colors[kLabelBg]);
    if (!l.len) return;
    // A label the last-price line runs through reads struck out, one under a trade bubble
    // cannot be read: it steps off the line, then sideways past the bubbles in its row.
    float ax = l.anchor[0], ay = l.anchor[1];
    const float pad = 1.5f * in.s;
    if (std::isfinite(in.line_y) && l.rect[1] < in.line_y + pad && l.rect[3] > in.line_y - pad)
      ay += 0.5f * (l.rect[1] + l.rect[3]) < in.line_y ? in.line_y - pad - l.rect[3] : in.line_y + pad - l.rect[1];
    float x0 = l.rect[0] + (ax - l.anchor[0]), x1 = l.rect[2] + (ax - l.anchor[0]);
    const float y0 = l.rect[1] + (ay - l.anchor[1]), y1 = l.rect[3] + (ay - l.anchor[1]);
    for (size_t round = 0; round < in.circles.size(); ++round) {
      bool moved = false;
      for (const auto& c : in.circles) {
        const float r = c[2] + pad;
        const float nx = std::clamp(c[0], x0, x1), ny = std::clamp(c[1], y0, y1);
        if ((nx - c[0]) * (nx - c[0]) + (ny - c[1]) * (ny - c[1]) >= r * r) continue;
        const float dx = align == 0 ? c[0] + r - x0 : c[0] - r - x1;
        ax += dx, x0 += dx, x1 += dx;
        moved = true;
      }
      if (!moved) break;
    }
    if (ax != l.anchor[0] || ay != l.anchor[1])
      overlay_label_make(l, li, text, ax, ay, align, in.font, color, key, tag, true, ov.colors[kLabelBg]);
    ov.layer_labels.push_back(l);
  }

  void dashed(float x0, float y0, float x1, float y1, float dash, float gap, float width, uint32_t c) {
    const double dx = double(x1) - x0, dy = double(y1) - y0;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0) || !std::isfinite(len)) return;
    // Liang-Barsky on the parameter along the segment.
    double t0 = 0, t1 = 1;
    const Rect& p = in.plot;
    const double pp[4] = {-dx, dx, -dy, dy};
    const double qq[4] = {double(x0) - p.x, double(p.x) + p.w - x0, double(y0) - p.y, double(p.y) + p.h - y0};
    for (int i = 0; i < 4; ++i) {
      if (pp[i] == 0) {
        if (qq[i] < 0) return;
        continue;
      }
      const double r = qq[i] / pp[i];
      if (pp[i] < 0)
        t0 = std::max(t0, r);
      else
        t1 = std::min(t1, r);
    }
    const double a = t0 * len, b = t1 * len;
    if (!(a < b)) return;
    const double P = std::max(double(dash) + gap, 1.0);
    const double g = std::max(std::floor(a / P), 0.0);
    const double n = std::max(std::ceil((b - g * P) / P), 0.0);
    const double room =
        ov.layer_lines.size() >= kTesterLayerLines ? 0 : double(kTesterLayerLines - ov.layer_lines.size());
    const auto at = [&](double d) {
      return std::pair<float, float>{float(x0 + dx * d / len), float(y0 + dy * d / len)};
    };
    if (n > room) {
      overflow = true;
      if (ov.layer_lines.size() <= kTesterLayerLines - 1) {
        const auto [ax, ay] = at(a);
        const auto [bx, by] = at(b);
        put_line(ov.layer_lines, ax, ay, bx, by, width, alpha_scaled(c, 0.6));
      }
      return;
    }
    for (double j = 0; j < n; ++j) {
      const double lo = std::max((g + j) * P, a), hi = std::min((g + j) * P + dash, b);
      if (!(lo < hi)) continue;
      const auto [ax, ay] = at(lo);
      const auto [bx, by] = at(hi);
      put_line(ov.layer_lines, ax, ay, bx, by, width, c);
    }
  }

  // `reuse`: the view has not changed since the last build, so unchanged items may keep
  // what they drew then.
  void build(bool reuse_allowed) {
    std::swap(ov.layer_lines, ov.prev_lines);
    std::swap(ov.layer_labels, ov.prev_labels);
    std::swap(ov.layer_hits, ov.prev_hits);
    std::swap(ov.layer_groups, ov.prev_groups);
    ov.layer_lines.clear();
    ov.layer_labels.clear();
    ov.layer_hits.clear();
    ov.layer_groups.clear();
    if (!reuse_allowed) ov.prev_groups.clear();
    ov.longest_segment = std::max(ov.longest_segment, sat64(static_cast<__int128>(ov.bar_ns) * 3));
    if (ov.position != 0) group(0, ov.position_version, [&] { position(); });
    // Segments: those of working orders placed before the window, then the window's.
    const int64_t L = ov.longest_segment;
    const auto seg_begin = ov.segments.begin();
    const size_t hi =
        static_cast<size_t>(std::upper_bound(seg_begin, ov.segments.end(), ov.window_end,
                                             [](int64_t t, const PriceSegment& sg) { return t < sg.start; }) -
                            seg_begin);
    const size_t lo = std::min(
        hi, static_cast<size_t>(std::lower_bound(seg_begin, ov.segments.end(), sat_sub(ov.window_start, L),
                                                 [](const PriceSegment& sg, int64_t t) { return sg.start < t; }) -
                                seg_begin));
    std::vector<uint32_t> early;
    for (const WorkingOrder& o : ov.orders)
      if (o.segment < lo) early.push_back(o.segment);
    std::sort(early.begin(), early.end());
    const auto seg = [&](uint32_t i) { group(kGroupUnit + i, ov.segments[i].version, [&] { segment(i); }); };
    for (uint32_t i : early) seg(i);
    for (size_t i = lo; i < hi; ++i) seg(static_cast<uint32_t>(i));
    // Connectors, in exit order.
    for (size_t i = 0; i < ov.connectors.size(); ++i) {
      const TradeConnector& c = ov.connectors[i];
      if (c.exit_time < ov.window_start || c.exit_time > sat_add(ov.window_end, ov.longest_connector)) continue;
      if (c.entry_time > ov.window_end) continue;
      group(2 * kGroupUnit + i, 0, [&] { connector(i); });
    }
    for (size_t i = 0; i < ov.rolls.size(); ++i) {
      const RollMark& r = ov.rolls[i];
      if (r.time < ov.window_start || r.time > ov.window_end) continue;
      group(3 * kGroupUnit + i, 0, [&] { roll(i); });
    }
    flush();
  }

  void position() {
    const Rect& p = in.plot;
    const float s = in.s;
    {
      const int64_t n = ov.position < 0 ? -ov.position : ov.position;
      const __int128 avg = div_round(ov.cost, n);
      if (avg > -kLimit52 && avg < kLimit52) {
        const float y = map.y(static_cast<int64_t>(avg));
        const float x0 = map.x_or_extrapolated(ov.position_open_time);
        const float xs = std::max(x0, p.x);
        if (y >= p.y && y <= p.y + p.h && xs < p.x + p.w) {
          const uint32_t c = faded(ov.colors[kPosition], ov.position_faded);
          put_line(ov.layer_lines, xs, y, p.x + p.w, y, std::max(s, 1.0f), c);
          ov.layer_hits.push_back({ov.position_open_time, static_cast<int64_t>(avg), xs, y, 7});
          const TextBuf t = tester_position_text(ov);
          label(textbuf_as_str(t), p.x + p.w - 4 * s, y - 3 * s - 0.5f * in.font, 2, ov.colors[kLabelText],
                uint64_t{1} << kClassShift, 0);
        }
      }
    }
  }

  void connector(size_t i) {
    const Rect& p = in.plot;
    const float s = in.s;
    {
      const TradeConnector& c = ov.connectors[i];
      const float x0 = map.x_or_extrapolated(c.entry_time), x1 = map.x_or_extrapolated(c.exit_time);
      const float y0 = map.y(c.entry_price), y1 = map.y(c.exit_price);
      if (!(x0 <= p.x + p.w && x1 >= p.x && std::isfinite(x0) && std::isfinite(x1))) return;
      const uint32_t col = faded(ov.colors[c.profit > 0 ? kProfit : c.profit < 0 ? kLoss : kNeutral], c.faded);
      dashed(x0, y0, x1, y1, 5 * s, 4 * s, 1.5f * s, col);
      const auto near = [&](float x, float y) {
        return x >= p.x - 12 * s && x <= p.x + p.w + 12 * s && y >= p.y - 12 * s && y <= p.y + p.h + 12 * s;
      };
      if (near(x0, y0)) ov.layer_hits.push_back({c.entry_time, c.entry_price, x0, y0, 5});
      if (near(x1, y1)) ov.layer_hits.push_back({c.exit_time, c.exit_price, x1, y1, 6});
      label(std::string_view(c.text, c.text_len), x1 + 8 * s, y1 + 1.1f * in.font, 0, col,
            (uint64_t{4} << kClassShift) + 2 * kGroupUnit + i, 2 * kGroupUnit + i);
    }
  }

  void roll(size_t i) {
    const Rect& p = in.plot;
    const float s = in.s;
    {
      const RollMark& r = ov.rolls[i];
      const auto x = map.x(r.time);
      if (!x || *x < p.x || *x > p.x + p.w) return;
      dashed(*x, p.y, *x, p.y + p.h, 4 * s, 4 * s, std::max(s, 1.0f), ov.colors[kNeutral]);
      ov.layer_hits.push_back({r.time, 0, *x, p.y, 8});
      label(std::string_view(r.text, r.text_len), *x + 4 * s, p.y + p.h - in.font, 0, ov.colors[kNeutral],
            (uint64_t{7} << kClassShift) + 3 * kGroupUnit + i, 3 * kGroupUnit + i);
    }
  }

  void segment(uint32_t i) {
    const PriceSegment& sg = ov.segments[i];
    const Rect& p = in.plot;
    const float s = in.s;
    const int64_t end =
        sg.extent_bars == 0 ? sg.end : sat64(sg.start + static_cast<__int128>(sg.extent_bars) * ov.bar_ns);
    const bool open = end == kOpenEnd;
    if (!open && end < ov.window_start) return;
    const float y = map.y(sg.price);
    if (!(y >= p.y && y <= p.y + p.h)) return;
    const float x0 = map.x_or_extrapolated(sg.start);
    const float x1 = open ? p.x + p.w : map.x_or_extrapolated(end);
    if (!(x1 >= p.x && x0 <= p.x + p.w && std::isfinite(x0) && std::isfinite(x1))) return;
    const uint32_t base = sg.style == 1                    ? ov.colors[kStop]
                          : sg.style == 2                  ? ov.colors[kTarget]
                          : sg.style == 3 && sg.color != 0 ? sg.color
                                                           : ov.colors[kOrder];
    const uint32_t c = faded(base, sg.faded);
    const float xa = std::max(x0, p.x), xb = std::min(x1, p.x + p.w);
    if (sg.style == 0)
      dashed(x0, y, x1, y, 6 * s, 4 * s, 1.5f * s, c);
    else if (sg.style == 3 || open)
      put_line(ov.layer_lines, xa, y, xb, y, 1.5f * s, c);
    else
      dashed(x0, y, x1, y, 2 * s, 3 * s, 1.2f * s, c);
    if (x0 >= p.x) ov.layer_hits.push_back({sg.start, sg.price, x0, y, 3});
    if (!open && x1 <= p.x + p.w) ov.layer_hits.push_back({end, sg.price, x1, y, 4});
    const uint64_t tag = kGroupUnit + i;
    if (open && sg.style <= 2) {
      const bool below = (sg.style == 1 && sg.side == 2) || (sg.style == 2 && sg.side == 1);
      const float dy = 0.5f * in.font + 3 * s;
      label(std::string_view(sg.label, sg.label_len), p.x + p.w - 4 * s, below ? y + dy : y - dy, 2, c,
            (uint64_t{2} << kClassShift) + tag, tag);
    } else if (!open && (sg.style == 1 || sg.style == 2)) {
      const float n = static_cast<float>(sg.price_text_len);
      const float width = n * 0.01f + 0.6021f * n * in.font;
      if (width <= x1 - x0)
        label(std::string_view(sg.price_text, sg.price_text_len), x1 - 2 * s, y - 0.45f * in.font - 2 * s, 2,
              alpha_scaled(c, 0.8), (uint64_t{6} << kClassShift) + tag, tag);
    } else if (sg.style == 3) {
      label(std::string_view(sg.label, sg.label_len), xa, y - 0.5f * in.font - 2 * s, 0, alpha_scaled(c, 0.9),
            (uint64_t{6} << kClassShift) + tag, tag);
    }
  }
};

// Bytes of everything a drawing depends on, written into `m` (its storage reused frame to frame).
void view_memo_of(const TesterOverlay& ov, const OverlayInput& in, int64_t bar_ns, std::vector<uint8_t>& m) {
  m.clear();
  const auto put = [&](const auto& v) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    m.insert(m.end(), b, b + sizeof v);
  };
  put(bar_ns);
  put(in.s);
  put(in.font);
  put(in.plot);
  put(in.scale.top);
  put(in.scale.height);
  put(in.scale.top_value);
  put(in.scale.density);
  put(in.scale.log);
  put(in.scale.inverted);
  put(in.bars.size());
  put(in.view.spacing);
  put(in.view.offset);
  put(in.view.width);
  put(in.view.last);
  put(in.bars.front().index);
  put(in.bars.front().open_ns);
  put(in.bars.back().index);
  put(in.bars.back().open_ns);
  put(ov.colors);
  put(in.line_y);
  for (const auto& c : in.circles) put(c);
}

void empty_outputs(TesterOverlay& ov) {
  const bool had =
      !ov.mark_lines.empty() || !ov.layer_lines.empty() || !ov.layer_labels.empty() || !ov.mark_labels.empty();
  ov.mark_lines.clear();
  ov.mark_labels.clear();
  ov.mark_hits.clear();
  ov.layer_lines.clear();
  ov.layer_labels.clear();
  ov.layer_hits.clear();
  ov.view_valid = 2;
  if (had) ov.generation += 1;
}

}  // namespace

namespace {
void place_all_labels(TesterOverlay& ov, std::span<const uint32_t> layer_ids);
void place_changed_labels(TesterOverlay& ov, std::span<const uint32_t> layer_ids, uint32_t layer_end);
}  // namespace

void tester_overlay_update(TesterOverlay& ov, const OverlayInput& in, int64_t until,
                           std::optional<int64_t> last_price) {
  if (!ov.journal) {
    empty_outputs(ov);
    return;
  }
  tester_overlay_read(ov, until);
  if (in.bars.empty()) {
    ov.last_price = last_price;
    empty_outputs(ov);
    return;
  }
  const int64_t bar_ns = bar_duration(in.bars);
  view_memo_of(ov, in, bar_ns, ov.view_memo_next);
  const bool view_same = ov.view_valid != 2 && ov.view_memo_next == ov.view_memo;
  if (ov.position != 0 && last_price != ov.last_price) {
    ov.orders_dirty = true;
    ov.position_version += 1;
  }
  if (view_same && !ov.signals_dirty && !ov.orders_dirty && ov.changed_signals.empty()) {
    ov.last_price = last_price;
    return;
  }
  ov.last_price = last_price;
  ov.bar_ns = bar_ns;
  if (ov.order_texts_dirty) tester_order_texts(ov);
  const Rect& p = in.plot;
  ov.window_start = sat_sub(time_at_x(in, bar_ns, p.x), bar_ns);
  ov.window_end = sat_add(time_at_x(in, bar_ns, double(p.x) + p.w), bar_ns);
  const Mapper map{in, bar_ns};
  const LabelInput li{p, in.s};

  const auto sb = ov.signals.begin();
  const size_t end = static_cast<size_t>(
      std::upper_bound(sb, ov.signals.end(), ov.window_end, [](int64_t t, const SignalMark& m) { return t < m.time; }) -
      sb);
  MarkDrawer marks{ov, in, map, li};
  // While the view stands still only new marks and marks that changed are drawn; the
  // result equals a full build, which runs instead when the limits would be crossed.
  bool marks_done = false;
  if (view_same && !ov.dense && end >= ov.end_mark && end - ov.first_mark <= kTesterMarkLabels) {
    int64_t drawn = ov.marks_drawn;
    for (uint32_t idx : ov.changed_signals) {
      if (idx < ov.first_mark || idx >= ov.end_mark) continue;
      const size_t k = idx - ov.first_mark;
      const bool was = k < ov.mark_hits.size() && ov.mark_hits[k].kind != 255;
      drawn += (marks.draw(idx, k) ? 1 : 0) - (was ? 1 : 0);
    }
    for (size_t i = ov.end_mark; i < end; ++i) drawn += marks.draw(i, i - ov.first_mark) ? 1 : 0;
    if (drawn <= 2000) {
      ov.marks_drawn = static_cast<uint32_t>(drawn);
      ov.end_mark = end;
      marks_done = true;
    }
  }
  if (!marks_done) {
    ov.mark_lines.clear();
    ov.mark_labels.clear();
    ov.mark_hits.clear();
    const size_t first =
        static_cast<size_t>(std::lower_bound(sb, ov.signals.end(), ov.window_start,
                                             [](const SignalMark& m, int64_t t) { return m.time < t; }) -
                            sb);
    ov.first_mark = first;
    ov.end_mark = end;
    ov.dense = false;
    ov.marks_drawn = 0;
    if (end > first && end - first > kTesterMarkLabels) {
      ov.dense = true;
      marks.clustered(first, end);
    } else {
      for (size_t i = first; i < end; ++i) ov.marks_drawn += marks.draw(i, i - first) ? 1 : 0;
      if (ov.marks_drawn > 2000) {
        ov.dense = true;
        marks.clustered(first, end);
      }
    }
  }
  LayerBuilder layer{ov, in, map, li};
  layer.build(view_same);
  if (view_same && marks_done) ov.incremental_builds += 1;

  // Placement, class by class; layer labels take grid ids from 4096 in list order.
  static thread_local std::vector<uint32_t> layer_ids;
  layer_ids.assign(ov.layer_labels.size(), UINT32_MAX);
  uint32_t next = kTesterMarkLabels;
  for (size_t i = 0; i < ov.layer_labels.size(); ++i)
    if (ov.layer_labels[i].inside) layer_ids[i] = next++;
  const bool incremental = view_same && marks_done && ov.grid_valid;
  if (incremental) {
    place_changed_labels(ov, layer_ids, next);
  } else {
    label_grid_reset(ov.grid, p);
    place_all_labels(ov, layer_ids);
  }
  ov.grid_valid = true;
  ov.grid_mark_end = static_cast<uint32_t>(std::min<size_t>(ov.mark_labels.size(), kTesterMarkLabels));
  ov.grid_layer_end = next;
  for (size_t i = 0; i < ov.layer_labels.size(); ++i)
    ov.layer_labels[i].shown = layer_ids[i] != UINT32_MAX && ov.grid.ids[layer_ids[i]].visible;
  for (size_t i = 0; i < ov.mark_labels.size(); ++i)
    ov.mark_labels[i].shown = ov.mark_labels[i].inside && i < kGridIds && ov.grid.ids[i].visible;
  ov.grid.changed.clear();

  std::swap(ov.view_memo, ov.view_memo_next);
  ov.view_valid = 1;
  ov.signals_dirty = ov.orders_dirty = false;
  ov.changed_signals.clear();
  if (!(view_same && marks_done)) ov.full_builds += 1;
  ov.generation += 1;
}

namespace {

bool layer_label_placed(const OverlayLabel& l) {
  const uint64_t cls = l.key >> kClassShift;
  return l.inside && cls >= 1 && cls <= 7;
}

bool mark_label_placed(const OverlayLabel& l) {
  const uint64_t cls = l.key >> kClassShift;
  return l.len && l.inside && (cls == 3 || cls == 5);
}

void place_all_labels(TesterOverlay& ov, std::span<const uint32_t> layer_ids) {
  for (uint64_t cls = 1; cls <= 7; ++cls) {
    for (size_t i = 0; i < ov.layer_labels.size(); ++i) {
      OverlayLabel& l = ov.layer_labels[i];
      if (l.inside && (l.key >> kClassShift) == cls) label_grid_place(ov.grid, layer_ids[i], l.rect, l.key);
    }
    if (cls == 3 || cls == 5)
      for (size_t i = 0; i < ov.mark_labels.size(); ++i) {
        OverlayLabel& l = ov.mark_labels[i];
        if (l.len && l.inside && (l.key >> kClassShift) == cls)
          label_grid_place(ov.grid, static_cast<uint32_t>(i), l.rect, l.key);
      }
  }
  for (const OverlayLabel& l : ov.layer_labels) ov.label_placements += layer_label_placed(l) ? 1 : 0;
  for (size_t i = 0; i < ov.mark_labels.size() && i < kTesterMarkLabels; ++i)
    ov.label_placements += mark_label_placed(ov.mark_labels[i]) ? 1 : 0;
}

void place_changed_labels(TesterOverlay& ov, std::span<const uint32_t> layer_ids, uint32_t layer_end) {
  LabelGrid& g = ov.grid;
  // A label whose rectangle and key are as placed keeps its place; any other leaves
  // the grid and is placed again, and the labels its change uncovers or covers settle
  // in key order. The grid then holds what placing everything afresh would give.
  const auto update = [&](uint32_t id, bool want, const float* rect, uint64_t key) {
    LabelGrid::Entry& e = g.ids[id];
    if (e.registered && want && e.key == key && std::memcmp(e.rect, rect, sizeof e.rect) == 0) return;
    if (e.registered) label_grid_remove(g, id);
    if (!want) return;
    ++ov.label_placements;
    if (label_grid_place(g, id, rect, key)) {
      label_grid_cascade(g, key, rect, id);
      label_grid_settle(g);
    }
  };
  const uint32_t marks = static_cast<uint32_t>(std::min<size_t>(ov.mark_labels.size(), kTesterMarkLabels));
  for (uint32_t i = 0; i < marks; ++i)
    update(i, mark_label_placed(ov.mark_labels[i]), ov.mark_labels[i].rect, ov.mark_labels[i].key);
  for (uint32_t id = marks; id < ov.grid_mark_end; ++id) update(id, false, nullptr, 0);
  for (size_t i = 0; i < ov.layer_labels.size(); ++i)
    if (layer_ids[i] != UINT32_MAX && layer_ids[i] < kGridIds)
      update(layer_ids[i], layer_label_placed(ov.layer_labels[i]), ov.layer_labels[i].rect, ov.layer_labels[i].key);
  for (uint32_t id = std::min(layer_end, kGridIds); id < std::min(ov.grid_layer_end, kGridIds); ++id)
    update(id, false, nullptr, 0);
}

}  // namespace

void tester_overlay_copy(TesterOverlay& ov, const TesterSlots& slots, const Rect& clip, PanelScene& scene) {
  const bool same_target = ov.copied_scene == &scene && ov.copied_scene_version == scene.version &&
                           std::memcmp(&ov.copied_slots, &slots, sizeof slots) == 0;
  if (same_target && ov.copied_generation == ov.generation) return;
  const bool all = !same_target;
  scene.clip = clip;
  const auto n_ml = static_cast<uint32_t>(std::min<size_t>(ov.mark_lines.size(), kTesterMarkLines));
  const auto n_mt = static_cast<uint32_t>(std::min<size_t>(ov.mark_labels.size(), kTesterMarkLabels));
  const auto n_ll = static_cast<uint32_t>(std::min<size_t>(ov.layer_lines.size(), kTesterLayerLines));
  const auto n_lt = static_cast<uint32_t>(std::min<size_t>(ov.layer_labels.size(), kTesterLayerLabels));
  for (uint32_t i = 0; i < n_ml; ++i)
    scene_set_line(scene, slots.mark_lines + i, scene_clip_line(ov.mark_lines[i], clip));
  const auto text = [&](uint32_t slot, const OverlayLabel& l) {
    if (l.shown)
      scene_set_text(scene, slot, l.anchor[0], l.anchor[1], l.color, l.size, l.align, true, l.view());
    else
      scene_hide_text(scene, slot);
  };
  for (uint32_t i = 0; i < n_mt; ++i) text(slots.mark_texts + i, ov.mark_labels[i]);
  for (uint32_t i = 0; i < n_ll; ++i)
    scene_set_line(scene, slots.layer_lines + i, scene_clip_line(ov.layer_lines[i], clip));
  for (uint32_t i = 0; i < n_lt; ++i) {
    const OverlayLabel& l = ov.layer_labels[i];
    scene_set_quad(scene, slots.quads + i, l.shown ? clip_quad_to_rect(l.box, clip) : Quad{});
    text(slots.layer_texts + i, l);
  }
  // Into new slots (a new layout) the previous counts mean nothing: the slots are fresh.
  const auto clear_from = [&](uint32_t from, uint32_t to, auto&& fn) {
    for (uint32_t i = from; i < to; ++i) fn(i);
  };
  if (all) ov.copied_mark_lines = ov.copied_mark_labels = ov.copied_layer_lines = ov.copied_layer_labels = 0;
  clear_from(n_ml, ov.copied_mark_lines, [&](uint32_t i) { scene_set_line(scene, slots.mark_lines + i, Line{}); });
  clear_from(n_mt, ov.copied_mark_labels, [&](uint32_t i) { scene_hide_text(scene, slots.mark_texts + i); });
  clear_from(n_ll, ov.copied_layer_lines, [&](uint32_t i) { scene_set_line(scene, slots.layer_lines + i, Line{}); });
  clear_from(n_lt, ov.copied_layer_labels, [&](uint32_t i) {
    scene_set_quad(scene, slots.quads + i, Quad{});
    scene_hide_text(scene, slots.layer_texts + i);
  });
  scene.clip.reset();
  ov.copied_scene = &scene;
  ov.copied_scene_version = scene.version;
  ov.copied_slots = slots;
  ov.copied_generation = ov.generation;
  ov.copied_mark_lines = n_ml;
  ov.copied_mark_labels = n_mt;
  ov.copied_layer_lines = n_ll;
  ov.copied_layer_labels = n_lt;
}

}  // namespace qx::scene
