/*
 * Folds the output entries of one strategy update into the instance's kept outputs: plots,
 * colours, marks, drawings, ladders, watch rows, alerts and log. `apply_update_outputs` walks the
 * entries in order and hands them on by kind; order requests are just copied to the caller's
 * pending list. Item texts share one buffer and items hold an offset and length into it. Replaced
 * or dropped text stays there, counted in `dead_text_bytes`, until `compact_output_text` rebuilds
 * the buffer. Marks and series are kept sorted by key, which the searches depend on.
 * `retract_bar_outputs` takes back what provisional runs left for a bar.
 */
#include "strat/outputs.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "strat/plan.hpp"
#include "strat/script.hpp"
#include "wasm/detail/text.hpp"

namespace qx::strat {
namespace {

constexpr size_t kMaxItemText = 1024;
constexpr size_t kMaxLabelText = 200;
constexpr size_t kMaxLogText = 4096;
// Nanoseconds, like the times they are compared with: ten seconds here, one minute below.
constexpr int64_t kLadderLifetime = 10'000'000'000;
constexpr int64_t kAlertWindow = 60'000'000'000;

// The longest prefix of `t` of at most `limit` bytes that ends at a character boundary.
std::string_view cut(std::string_view t, size_t limit) {
  // With limit 4, "abcé" (5 bytes) would be split inside the é, so n steps back to 3 and "abc"
  // remains.
  size_t n = std::min(t.size(), limit);
  while (n > 0 && !wasm::detail::utf8_boundary(reinterpret_cast<const uint8_t*>(t.data()), t.size(), n)) n--;
  return t.substr(0, n);
}

// The entry's text when it lies inside this update's text and is UTF-8, else empty.
std::string_view entry_text(const UpdateOutputList& l, const UpdateOutputEntry& e) {
  if (uint64_t(e.text_offset) + e.text_length > l.text.size()) return {};
  std::string_view t = std::string_view(l.text).substr(e.text_offset, e.text_length);
  if (!wasm::detail::utf8_valid(reinterpret_cast<const uint8_t*>(t.data()), t.size())) return {};
  return t;
}

// Copies the eight bytes as they stand, since the field carries the bit pattern of a double;
// converting its value would give a different number.
double value_a(const UpdateOutputEntry& e) {
  double a;
  std::memcpy(&a, &e.field2, 8);
  return a;
}

double value_b(const UpdateOutputEntry& e) {
  double b;
  std::memcpy(&b, &e.field3, 8);
  return b;
}

// Stores `text` in the buffer in place of the item's old text (whose bytes become dead).
void replace_text(InstanceOutputs& o, uint32_t& offset, uint32_t& length, std::string_view text) {
  // The old length must be counted before it is overwritten, and the offset taken before the
  // append, while the buffer's size is still where the new text will start.
  o.dead_text_bytes += length;
  offset = uint32_t(o.text.size());
  length = uint32_t(text.size());
  o.text.append(text);
}

std::string_view stored_text(const InstanceOutputs& o, uint32_t offset, uint32_t length) {
  // Summed in 64 bits: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits and pass
  // the check.
  if (uint64_t(offset) + length > o.text.size()) return {};
  return std::string_view(o.text).substr(offset, length);
}

// NaN means a mark without a price. A plain == never matches two NaNs, so writing such a mark
// again would add a second one instead of updating the first.
bool same_price(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// Updates the mark with the same key, number, position, price and event flag, or inserts a new
// one. Run kinds 0 and 4 add their text as a further line and raise the count; the others replace
// the text, so running a bar again doesn't pile up lines.
void apply_mark(InstanceOutputs& o, const UpdateOutputEntry& e, std::string_view text, const OutputApply& a) {
  const MarkPlan* decl = a.plan && e.index < a.plan->marks.size() ? &a.plan->marks[e.index] : nullptr;
  // Position 0 is kept for marks that sit at a price, so a missing or zero declared position
  // becomes 1.
  const uint8_t declared_position = decl && decl->position != 0 ? decl->position : 1;
  const double v = value_a(e);
  const double price = std::isnan(v) ? NAN : double(price_steps(v, a.tick_size));
  const uint8_t position = std::isnan(price) ? declared_position : 0;
  const bool event_run = a.run_kind == 0 || a.run_kind == 4;
  text = cut(text, kMaxItemText);
  // Marks are sorted by key, so the search from the back can stop at the first smaller key.
  for (auto it = o.marks.rbegin(); it != o.marks.rend() && !(it->key < a.key); ++it) {
    MarkEntry& m = *it;
    if (m.key != a.key || m.number != e.index || m.position != position || !same_price(m.price, price) ||
        m.event != (event_run ? 1 : 0))
      continue;
    if (event_run) {
      std::string joined(stored_text(o, m.text_offset, m.text_length));
      joined += '\n';
      joined += text;
      // The limit covers the joined text: 1000 old bytes, a newline and 100 new ones are cut to
      // 1024, leaving at most 23 of the new.
      replace_text(o, m.text_offset, m.text_length, cut(joined, kMaxItemText));
      // Added in 32 bits so that the count stays at 65535 instead of wrapping to 0.
      m.count = uint16_t(std::min<uint32_t>(uint32_t(m.count) + 1, 65535));
    } else {
      replace_text(o, m.text_offset, m.text_length, text);
      // Run kind 1 collects bits: flag 0 gives 1, flag 1 gives 2, both in turn give 3.
      // `retract_bar_outputs` removes marks with bit 0 set; a write by another non-event run
      // clears the bits, so the mark then stays.
      m.retract = a.run_kind == 1 ? uint8_t(m.retract | (e.flag + 1)) : 0;
    }
    m.color = e.field1;
    o.changes++;
    return;
  }
  MarkEntry m;
  m.key = a.key;
  m.price = price;
  m.style = decl ? decl->shape : 0;
  m.color = e.field1;
  m.position = position;
  m.number = e.index;
  m.event = event_run ? 1 : 0;
  m.retract = a.run_kind == 1 ? uint8_t(e.flag + 1) : 0;
  m.text_offset = uint32_t(o.text.size());
  m.text_length = uint32_t(text.size());
  o.text.append(text);
  marks_insert(o, m);
}

// Whether an alert record is raised, by the run kind's rule and the window of ten a minute.
void apply_alert(InstanceOutputs& o, const UpdateOutputEntry& e, std::string_view text, const OutputApply& a) {
  if (a.run_kind == 0 || a.run_kind == 3 || a.run_kind > 4) return;
  if (a.run_kind == 1 && !(e.flag & 1)) return;
  if (o.alert_memory.size() <= e.index) o.alert_memory.resize(size_t(e.index) + 1);
  AlertMemory& mem = o.alert_memory[e.index];
  // Run kinds 1 and 2 raise an alert once per key, however often the bar is run. The key is stored
  // before the per-minute limit is checked, so an alert held back there isn't tried again for that
  // key.
  if (a.run_kind == 1 || a.run_kind == 2) {
    if (mem.has_key && mem.key == a.key) return;
    mem.has_key = true;
    mem.key = a.key;
  } else {
    const double every_ms = a.plan && e.index < a.plan->alerts.size() ? a.plan->alerts[e.index].every_ms : 0.0;
    // INT64_MIN stands for "not fired yet". A clock that went back gives a negative distance,
    // which counts as too soon.
    if (every_ms > 0 && mem.last_fire != INT64_MIN) {
      int64_t since;
      if (__builtin_sub_overflow(a.time, mem.last_fire, &since)) since = a.time < mem.last_fire ? INT64_MIN : INT64_MAX;
      if (double(since) < every_ms * 1e6) return;
    }
    mem.last_fire = a.time;
  }
  uint32_t reported = 0;
  int64_t elapsed;
  // The window starts at the first alert in it, not on a clock minute. With a limit of ten, 13
  // alerts within a minute raise 10 and count 3; the next one after the window ends opens a new
  // window and also logs "3 more alerts".
  if (__builtin_sub_overflow(a.time, o.alert_window_start, &elapsed)) elapsed = INT64_MAX;
  if (o.alert_window_count == 0 || elapsed >= kAlertWindow) {
    o.alert_window_start = a.time;
    o.alert_window_count = 1;
    reported = o.alerts_suppressed;
    o.alerts_suppressed = 0;
  } else if (o.alert_window_count < kAlertsPerMinute) {
    o.alert_window_count++;
  } else {
    o.alerts_suppressed++;
    return;
  }
  if (o.alert_items.size() >= kMaxAlertItems) {
    o.dead_text_bytes += o.alert_items.front().text_length;
    o.alert_items.pop_front();
  }
  o.alert_items.push_back(AlertItem{e.index, a.time, e.field1, uint32_t(o.text.size()), uint32_t(text.size())});
  o.text.append(text);
  strat_log_append(o, "ALERT: " + std::string(text));
  if (reported > 0) strat_log_append(o, "ALERT: " + std::to_string(reported) + " more alerts");
}

void apply_log(InstanceOutputs& o, std::string_view text, int64_t time) {
  // Rounds down for negative times too: -1 ns belongs to second -1, where plain division would put
  // it in second 0. Adding 1 before negating keeps INT64_MIN from overflowing.
  const int64_t second = time >= 0 ? time / 1'000'000'000 : -((-(time + 1)) / 1'000'000'000) - 1;
  if (second != o.log_second) {
    o.log_second = second;
    o.log_second_lines = 0;
  }
  if (o.log_second_lines >= kLogLinesPerSecond) {
    o.dropped_log_lines++;
    return;
  }
  o.log_second_lines++;
  strat_log_append(o, std::string(cut(text, kMaxLogText)));
}

// Labels are numbered from 1; 0 means no label, which is the answer once the table is full.
uint16_t label_of(InstanceOutputs& o, std::string_view text) {
  for (size_t i = 0; i < o.labels.size(); i++)
    if (o.labels[i] == text) return uint16_t(i + 1);
  if (o.labels.size() >= kMaxLabels) return 0;
  o.labels.emplace_back(cut(text, kMaxLabelText));
  return uint16_t(o.labels.size());
}

// Updates a drawing with the same number, kind and price range, or adds one. The key isn't
// compared, so a later bar that writes the same range refreshes the earlier drawing instead of
// stacking another.
void apply_drawing(InstanceOutputs& o, const UpdateOutputEntry& e, std::string_view text, bool ray,
                   const OutputApply& a) {
  const double p1 = double(price_steps(value_a(e), a.tick_size));
  const double p2 = ray ? p1 : double(price_steps(value_b(e), a.tick_size));
  // Ordered so that a zone given as 100 to 105 or as 105 to 100 is the same drawing.
  const double low = std::min(p1, p2), high = std::max(p1, p2);
  const uint8_t kind = ray ? 1 : 0;
  const auto* decls = a.plan ? (ray ? &a.plan->rays : &a.plan->zones) : nullptr;
  const uint8_t style = decls && e.index < decls->size() ? (*decls)[e.index].style : 0;
  const uint16_t label = label_of(o, text);
  const bool provisional = a.run_kind == 1 && !(e.flag & 1);
  text = cut(text, kMaxItemText);
  for (auto it = o.zones.rbegin(); it != o.zones.rend(); ++it) {
    ZoneEntry& z = *it;
    if (z.number != e.index || z.kind != kind || z.low != low || z.high != high || z.state != 0) continue;
    if (z.ended) return;  // an ended drawing keeps what it showed
    replace_text(o, z.text_offset, z.text_length, text);
    z.color = e.field1;
    z.label = label;
    if (!provisional) {
      // A drawing that is already final loses only bit 0 and keeps its other display bits; one
      // turning final takes them from the flag, so flag 1 gives 2.
      z.display = z.final ? uint8_t(z.display & ~1u) : uint8_t(e.flag << 1);
      // Written again by a final run: it stays once the bar closes.
      if (!z.final) {
        // Done only on the change to final, so a drawing isn't reported as settled again when
        // later runs rewrite it.
        z.final = 1;
        o.settled_drawings.push_back(z.serial);
      }
    }
    o.changes++;
    return;
  }
  const size_t before = o.zones.size();
  ZoneEntry z;
  z.key = a.key;
  z.low = low;
  z.high = high;
  z.final = provisional ? 0 : 1;
  z.kind = kind;
  z.style = style;
  z.display = provisional ? 1 : uint8_t(e.flag << 1);
  z.number = e.index;
  z.label = label;
  z.color = e.field1;
  z.text_offset = uint32_t(o.text.size());
  z.text_length = uint32_t(text.size());
  z.serial = o.next_drawing_serial++;
  if (!provisional) o.settled_drawings.push_back(z.serial);
  o.text.append(text);
  o.zones.push_back(z);
  // Only ended drawings make room, oldest first. While too few have ended, the list stays above
  // `kMaxDrawings`.
  if (before >= kMaxDrawings) {
    size_t excess = o.zones.size() - kMaxDrawings;
    std::erase_if(o.zones, [&](const ZoneEntry& d) {
      if (excess == 0 || !d.ended) return false;
      excess--;
      o.dead_text_bytes += d.text_length;
      return true;
    });
  }
  o.changes++;
}

void apply_ladder(InstanceOutputs& o, const UpdateOutputEntry& e, std::string_view text, const OutputApply& a) {
  const double price = double(price_steps(value_a(e), a.tick_size));
  const bool provisional = a.run_kind == 1;
  text = cut(text, kMaxItemText);
  auto it = std::find_if(o.ladders.begin(), o.ladders.end(),
                         [&](const LadderEntry& l) { return l.number == e.index && l.price == price; });
  if (it != o.ladders.end()) {
    it->time = a.time;
    it->color = e.field1;
    replace_text(o, it->text_offset, it->text_length, text);
    // Stays set only while all writes came from run kind 1; one write by another kind keeps the
    // entry from being taken back by `retract_bar_outputs`.
    it->rerun = it->rerun && provisional;
  } else {
    LadderEntry l;
    l.key = a.key;
    l.price = price;
    l.number = e.index;
    l.color = e.field1;
    l.time = a.time;
    l.rerun = provisional;
    l.text_offset = uint32_t(o.text.size());
    l.text_length = uint32_t(text.size());
    o.text.append(text);
    o.ladders.push_back(l);
  }
  // Expiry is checked on each ladder write and covers all ladder numbers. The entry just written
  // has age 0 and stays; one exactly ten seconds old goes.
  std::erase_if(o.ladders, [&](const LadderEntry& l) {
    int64_t age;
    if (__builtin_sub_overflow(a.time, l.time, &age)) age = a.time > l.time ? INT64_MAX : INT64_MIN;
    const bool gone = age >= kLadderLifetime;
    if (gone) o.dead_text_bytes += l.text_length;
    return gone;
  });
  o.changes++;
}

void apply_watch(InstanceOutputs& o, const UpdateOutputEntry& e, const OutputApply& a) {
  const size_t declared = a.plan ? a.plan->watches.size() : 0;
  // Rows cover at least the declared watches, so a watch not written for this key reads NaN rather
  // than being absent.
  const size_t length = std::max(declared, size_t(e.index) + 1);
  if (o.watch_rows.empty() || o.watch_rows.back().key != a.key) {
    if (o.watch_rows.size() >= kMaxWatchRows) o.watch_rows.erase(o.watch_rows.begin());
    o.watch_rows.push_back(WatchRow{std::vector<double>(length, NAN), a.key});
  }
  std::vector<double>& row = o.watch_rows.back().values;
  if (row.size() < length) row.resize(length, NAN);
  row[e.index] = value_a(e);
  o.changes++;
}

// Keeps one point per key, in key order. With keys 1, 2 and 4 present, 4 is overwritten, 5
// appended and 3 inserted before 4. `append_allowed` matters only for a key past the end.
template <class Point, class Set>
void series_put(std::vector<Point>& s, const OutputKey& key, bool append_allowed, Set set) {
  if (s.empty() || s.back().key < key) {
    if (!append_allowed) return;
    Point p{};
    p.key = key;
    set(p);
    s.push_back(p);
    return;
  }
  if (s.back().key == key) {
    set(s.back());
    return;
  }
  auto it = std::lower_bound(s.begin(), s.end(), key, [](const Point& p, const OutputKey& k) { return p.key < k; });
  if (it != s.end() && it->key == key) {
    set(*it);
    return;
  }
  Point p{};
  p.key = key;
  set(p);
  s.insert(it, p);
}

}  // namespace

void plot_series_put(std::vector<PlotPoint>& series, const OutputKey& key, double value, uint32_t color) {
  series_put(series, key, true, [&](PlotPoint& p) {
    p.value = value;
    p.color = color;
  });
}

void color_series_put(std::vector<ColorPoint>& series, const OutputKey& key, uint32_t color) {
  // Colour 0 starts no new point at the end, but it does overwrite the colour a key already has,
  // so a rerun can clear it.
  series_put(series, key, color != 0, [&](ColorPoint& p) { p.color = color; });
}

void marks_insert(InstanceOutputs& out, const MarkEntry& mark) {
  auto& m = out.marks;
  if (m.empty() || !(mark.key < m.back().key)) {
    m.push_back(mark);
  } else {
    // upper_bound places a mark after those with an equal key, so marks of one bar keep the order
    // they were written in.
    auto it = std::upper_bound(m.begin(), m.end(), mark.key,
                               [](const OutputKey& k, const MarkEntry& e) { return k < e.key; });
    m.insert(it, mark);
  }
  if (m.size() > kMaxMarks) {
    uint64_t dropped = 0;
    while (m.size() > kMaxMarks) {
      out.dead_text_bytes += m.front().text_length;
      m.pop_front();
      dropped++;
    }
    // Logged on the first drop only, which is why the test comes before the total is raised.
    if (out.dropped_marks == 0)
      strat_log_append(out, "more than " + std::to_string(kMaxMarks) + " marks: the oldest are no longer drawn");
    out.dropped_marks += dropped;
  }
  out.changes++;
}

void retract_bar_outputs(InstanceOutputs& out, const OutputKey& key) {
  uint64_t s = 0, z = 0;
  bool removed = false;
  auto& m = out.marks;
  // Marks at or after the key sit at the end; only those can belong to this bar.
  auto first = m.end();
  while (first != m.begin() && !(std::prev(first)->key < key)) --first;
  // The stable partition leaves the kept marks in key order and the removed ones whole at the
  // tail, so their text lengths can still be summed before the erase.
  auto keep =
      std::stable_partition(first, m.end(), [&](const MarkEntry& e) { return !(e.key == key && (e.retract & 1)); });
  for (auto it = keep; it != m.end(); ++it) s += it->text_length;
  removed |= keep != m.end();
  m.erase(keep, m.end());
  std::erase_if(out.zones, [&](const ZoneEntry& e) {
    bool gone = e.final == 0 && e.key == key;
    if (gone) z += e.text_length;
    return gone;
  });
  // Ladders go by their `rerun` flag alone, whatever their key.
  std::erase_if(out.ladders, [&](const LadderEntry& e) {
    if (e.rerun) {
      s += e.text_length;
      removed = true;
    }
    return e.rerun;
  });
  out.dead_text_bytes += s + z;
  if (removed || z != 0) out.changes++;
}

// Rounds to the nearest step: 100.25 at tick 0.25 gives 401. NaN gives 0, so a caller for whom NaN
// has a meaning, such as `apply_mark`, must test for it first.
int64_t price_steps(double value, double tick_size) {
  const double q = std::round(value / tick_size);
  if (std::isnan(q)) return 0;
  // The bound is 2^63, as INT64_MAX has no exact double. Converting a value at or beyond it would
  // be undefined, so both ends are clamped.
  if (q >= 9.2233720368547758e18) return INT64_MAX;
  if (q <= -9.2233720368547758e18) return INT64_MIN;
  return int64_t(q);
}

void apply_update_outputs(InstanceOutputs& out, const UpdateOutputList& list, const OutputApply& a,
                          std::vector<wasm::OrderRequest>& pending) {
  // Holds the serials settled by this update alone, so they must be read before the next one is
  // applied.
  out.settled_drawings.clear();
  for (const UpdateOutputEntry& e : list.entries) {
    const std::string_view text = entry_text(list, e);
    // Entry kinds are stored one below their `OutputKind` value.
    switch (e.kind + 1) {
      case uint8_t(wasm::OutputKind::Plot):
        if (e.index < out.plots.size()) plot_series_put(out.plots[e.index], a.key, value_a(e), e.field1);
        break;
      case uint8_t(wasm::OutputKind::Background):
        color_series_put(out.background, a.key, e.field1);
        break;
      case uint8_t(wasm::OutputKind::CandleColor):
        color_series_put(out.candle_colors, a.key, e.field1);
        break;
      case uint8_t(wasm::OutputKind::Mark):
        apply_mark(out, e, text, a);
        break;
      case uint8_t(wasm::OutputKind::Alert):
        apply_alert(out, e, text, a);
        break;
      case uint8_t(wasm::OutputKind::Log):
        apply_log(out, text, a.time);
        break;
      case uint8_t(wasm::OutputKind::Zone):
        apply_drawing(out, e, text, false, a);
        break;
      case uint8_t(wasm::OutputKind::Ray):
        apply_drawing(out, e, text, true, a);
        break;
      case uint8_t(wasm::OutputKind::Ladder):
        apply_ladder(out, e, text, a);
        break;
      case uint8_t(wasm::OutputKind::Watch):
        apply_watch(out, e, a);
        break;
      case kEntryOrder + 1:
        // Only queued, in list order; nothing is submitted here.
        if (e.field1 < list.orders.size()) pending.push_back(list.orders[e.field1]);
        break;
      default:
        break;
    }
  }
}

void compact_output_text(InstanceOutputs& o) {
  // Rebuilds only when at least 65536 bytes are dead and they make up half the buffer: 70,000 dead
  // of 150,000 waits, of 140,000 compacts. This keeps the cost of copying rare.
  if (o.dead_text_bytes < 65536 || o.dead_text_bytes * 2 < o.text.size()) return;
  std::string text;
  // Reads the old buffer while filling the new one, so `o.text` may be replaced only after all
  // lists have moved. A new kind of item with stored text must be moved here as well, or its
  // offset would point at other bytes.
  auto move = [&](uint32_t& offset, uint32_t length) {
    std::string_view t = stored_text(o, offset, length);
    offset = uint32_t(text.size());
    text.append(t);
  };
  for (MarkEntry& m : o.marks) move(m.text_offset, m.text_length);
  for (ZoneEntry& z : o.zones) move(z.text_offset, z.text_length);
  for (LadderEntry& l : o.ladders) move(l.text_offset, l.text_length);
  for (AlertItem& i : o.alert_items) move(i.text_offset, i.text_length);
  o.text = std::move(text);
  o.dead_text_bytes = 0;
}

void strat_log_append(InstanceOutputs& out, std::string line) {
  // Alerts are counted by this prefix, so it must match the text `apply_alert` writes.
  if (line.rfind("ALERT: ", 0) == 0) out.alerts++;
  out.log.push_back(std::move(line));
  // Keeps counting lines that later fall off the front, so it can exceed the log's size.
  out.log_lines_written++;
  while (out.log.size() > kLogLines) out.log.pop_front();
  out.changes++;
}

}  // namespace qx::strat
