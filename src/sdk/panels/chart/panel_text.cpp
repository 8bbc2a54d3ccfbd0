/*
 * Turns chart data into the words and axis labels a user reads: prices, quantities, bar type
 * names, legend lines, hover texts and compare labels. The functions keep no state between calls;
 * results depend on the arguments and go into returned values or the caller's buffers. A hovered
 * order-book block passes through block_queue_item, which sorts it into a numbered kind, and then
 * queue_text, which words that kind, so the two must agree on the numbers. Prices are whole ticks,
 * turned into decimals with the instrument's tick units and price exponent.
 */
#include "sdk/panels/chart/panel_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/multifeed.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/nav/hover_text.hpp"
#include "scene/nav/interval.hpp"

namespace qx::sdk {

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

std::string price_text(const core::Instrument& inst, int64_t ticks) {
  return scene::price_text_owned(static_cast<uint64_t>(inst.tick_units), inst.price_exp, ticks);
}

std::string size_text(const core::Instrument& inst, int64_t size) {
  return scene::size_text_or_na(inst, size, false);
}

void put(std::string& s, std::string_view v) {
  s.append(v);
}
void put(std::string& s, const std::string& v) {
  s.append(v);
}
void put(std::string& s, const char* v) {
  s.append(v);
}
// Integers of any width print as numbers, so a uint8_t appears as digits and not as a character.
// Doubles have no overload and go through fixed_text first.
template <class T>
requires std::is_integral_v<T>
void put(std::string& s, T v) {
  s.append(std::to_string(v));
}
template <class... A>
std::string cat(const A&... a) {
  std::string s;
  (put(s, a), ...);
  return s;
}

// A double in fixed notation with `decimals` decimals.
std::string fixed_text(double v, int decimals) {
  // The largest double has 309 digits before the point, which fits with room for decimals.
  // snprintf returns the length it wanted, so the length is cut to what the buffer holds.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return n > 0 ? std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)) : std::string();
}

}  // namespace

// Appends scale * value with the point set decimals places from the right: 25 * 5 with 2 decimals
// gives 1.25. It appends the whole text or nothing, as the checks for overflow and room come
// before the first byte is written.
void textbuf_push_fixed(scene::TextBuf& buf, int64_t scale, uint8_t decimals, int64_t value) {
  int64_t p = 0;
  if (__builtin_mul_overflow(scale, value, &p)) return;
  const bool neg = p < 0;
  if (neg && buf.len >= sizeof buf.bytes) return;
  // Negating in unsigned arithmetic gives INT64_MIN a valid magnitude, which a signed negation
  // could not.
  uint64_t mag = neg ? uint64_t{0} - static_cast<uint64_t>(p) : static_cast<uint64_t>(p);
  // Digits two at a time, from the right end of a 20-byte scratch.
  char scratch[20];
  size_t pos = sizeof scratch;
  while (mag >= 100) {
    // The digits of v start at 2 * v in the pair table. For 1234 the remainder 34 reads entries 69
    // and 68, writing 4 and then 3 leftwards; the 12 left over is written after the loop.
    const size_t i = (mag % 100) * 2;
    mag /= 100;
    scratch[--pos] = kPairs[i + 1];
    scratch[--pos] = kPairs[i];
  }
  if (mag >= 10) {
    scratch[--pos] = kPairs[mag * 2 + 1];
    scratch[--pos] = kPairs[mag * 2];
  } else {
    // This branch also takes zero, so there is at least one digit.
    scratch[--pos] = static_cast<char>('0' + mag);
  }
  const size_t k = sizeof scratch - pos;
  const size_t d = std::min<size_t>(decimals, 19);
  // The length is the digits alone, the digits plus a point, or "0." plus d decimals. With d = 2,
  // 125 needs 4 bytes (1.25) and 5 also needs 4 (0.05).
  size_t need = d == 0 ? k : (d < k ? k + 1 : d + 2);
  if (neg) ++need;
  if (need > sizeof buf.bytes - buf.len) return;
  uint8_t* out = buf.bytes + buf.len;
  if (neg) *out++ = '-';
  const char* digits = scratch + pos;
  if (d == 0) {
    std::memcpy(out, digits, k);
  } else if (d < k) {
    std::memcpy(out, digits, k - d);
    out[k - d] = '.';
    std::memcpy(out + k - d + 1, digits + k - d, d);
  } else {
    out[0] = '0';
    out[1] = '.';
    // Zeros fill the gap between the point and the digits: 5 with 3 decimals gets two of them,
    // giving 0.005.
    std::memset(out + 2, '0', d - k);
    std::memcpy(out + 2 + (d - k), digits, k);
  }
  buf.len = static_cast<uint8_t>(buf.len + need);
}

std::string quantity_text(double x) {
  if (!std::isfinite(x) || x <= 0) return "0";
  char buf[96];
  const size_t n = scene::fmt_quantity_f64(x, buf, sizeof buf);
  return std::string(buf, n);
}

std::string bar_type_label(const bars::BarType& t) {
  switch (t.kind) {
    // Kinds 0 and 8 both carry their length in seconds in param; the kinds below differ in whether
    // param or param2 holds the size.
    case 0:
    case 8:
      return scene::format_interval_seconds(t.param);
    case 1:
      return std::to_string(t.param) + "T";
    case 2:
      return std::to_string(t.param2) + "V";
    case 3:
      return std::to_string(t.param2) + "Delta";
    case 4:
      return std::to_string(t.param) + "R";
    case 5:
      return std::to_string(t.param) + "Renko";
    case 6:
      return std::to_string(t.param) + "Kagi";
    case 7:
      return std::to_string(t.param) + "x" + std::to_string(t.param2) + "PnF";
    // The length is in nanoseconds and takes the largest unit that divides it evenly:
    // 1,500,000,000 becomes 1500ms and 250,000 becomes 250us, so nothing is rounded.
    case 9: {
      const int64_t n = t.param2;
      if (n % 1'000'000'000 == 0) return scene::format_interval_seconds(static_cast<uint64_t>(n / 1'000'000'000));
      if (n % 1'000'000 == 0) return std::to_string(n / 1'000'000) + "ms";
      if (n % 1000 == 0) return std::to_string(n / 1000) + "us";
      return std::to_string(n) + "ns";
    }
    default:
      return {};
  }
}

// Kind 0 of 60 seconds or more is the one case that gives 0, and kind 9 below a second the one
// that gives 2. Everything else gives 1, including kind 9 of an hour.
uint8_t bar_time_detail(const bars::BarType& t) {
  if (t.kind == 9) return t.param2 < 1'000'000'000 ? 2 : 1;
  if (t.kind == 0) return t.param < 60 ? 1 : 0;
  return 1;
}

// Writes over the lines already in out and returns how many are in use. The vector never shrinks,
// so lines past the returned count are left from earlier calls and must not be drawn.
size_t legend_build(std::span<const LegendIndicator> indicators, int64_t bar_key, const core::Instrument& inst,
                    const scene::ChartStyle& style, std::vector<scene::LegendLine>& out) {
  size_t n = 0;
  uint32_t k = 0;  // running series number over every indicator
  for (const LegendIndicator& ind : indicators) {
    for (const LegendSeries& s : ind.series) {
      // The number moves on before any series is skipped, so a series keeps its palette colour
      // when another has no value at this bar.
      const uint32_t number = k++;
      if (!ind.display_name) continue;
      // The binary search needs the points sorted by bar. Just an exact match counts: a bar
      // without a finite value gets no line, not its neighbour's value.
      const auto it = std::lower_bound(s.points.begin(), s.points.end(), bar_key,
                                       [](const scene::SeriesPoint& p, int64_t key) { return p.bar < key; });
      if (it == s.points.end() || it->bar != bar_key || !std::isfinite(it->value)) continue;
      if (n == out.size()) out.emplace_back();
      scene::LegendLine& line = out[n++];
      line.text.clear();
      if (!ind.display_name->empty())
        line.text.append(*ind.display_name).append("  ");
      else if (!s.name.empty())
        line.text.append(s.name).append("  ");
      else
        line.text.append("Series ").append(std::to_string(s.number)).append("  ");
      if (s.quantity) {
        char buf[96];
        line.text.append(buf, scene::fmt_quantity_f64(it->value, buf, sizeof buf));
      } else {
        const double r = std::round(it->value);
        scene::TextBuf b;
        // The bounds lie just inside the int64_t range, so the cast is defined. A value beyond
        // them adds no number and the line shows its name alone.
        if (r > -9.2e18 && r < 9.2e18) textbuf_push_fixed(b, inst.tick_units, inst.price_exp, static_cast<int64_t>(r));
        line.text.append(scene::textbuf_as_str(b));
      }
      // Colour 0 means none was set; the palette then repeats every six series, so number 7 takes
      // entry 1.
      line.color = s.color != 0 ? s.color : style.series_colors[number % 6];
    }
  }
  return n;
}

std::string queue_age_suffix(int64_t age) {
  constexpr std::string_view kHead = ", in the queue for ";
  // Negative ages read as 0 ms. Further down, 75 s reads as 1 min 15 s and 3725 s as 1 h 2 min,
  // with the seconds dropped.
  if (age <= 999'999'999) return cat(kHead, std::max<int64_t>(age, 0) / 1'000'000, " ms");
  const int64_t s = age / 1'000'000'000;
  if (age <= 59'999'999'999) return cat(kHead, s, " s");
  if (age <= 3'599'999'999'999) return cat(kHead, s / 60, " min ", s % 60, " s");
  return cat(kHead, s / 3600, " h ", (s / 60) % 60, " min");
}

std::string queue_text(const QueueItem& q, const core::Instrument& inst) {
  std::string t = cat(q.side == 0 ? "Bid" : "Ask", " at ", price_text(inst, q.price), "\n");
  switch (q.kind) {
    case 0:
      t += cat("Block ", q.place, " of ", q.count, ": one lot (", size_text(inst, q.second), ") of this level's ",
               size_text(inst, q.level_total),
               " total. A block is a fixed share of the total, not an individual order.");
      break;
    case 1:
      t += cat("Last block: the remaining ", size_text(inst, q.size), " of this level's ",
               size_text(inst, q.level_total), " total. Blocks are lots of the total, not individual orders.");
      break;
    case 2:
      t += cat("Queue place ", q.place, " of ", q.count, ": about ", size_text(inst, q.size),
               q.age_ns ? queue_age_suffix(*q.age_ns) : std::string(),
               ". Inferred from size changes, not an exchange order ID.");
      break;
    case 3:
      t += cat("Queue place ", q.place, " of ", q.count, ": one real order of ", size_text(inst, q.size),
               " (the exchange's order-by-order feed).");
      break;
    case 4:
      t += cat("Queue place ", q.place, " of ", q.count, ": ", size_text(inst, q.size),
               " that was already here when we started watching. Its order sizes and ages are unknown.");
      break;
    case 5:
      t += cat(size_text(inst, q.size), " was just traded away here.");
      break;
    case 6:
      t += cat(size_text(inst, q.size), " was just cancelled here (no trade).");
      break;
    default:
      t += cat("More queue than fits: the rest of this level, ", size_text(inst, q.second), " in total.");
      // Returns before the notional line, as this kind's amount is in second and not in size.
      return t;
  }
  if (q.size > 0) {
    // Size and price are scaled to real units in doubles, so the product cannot overflow an
    // integer. A size of 2500 with qty_exp 3 is 2.5; 40000 ticks of 25 units with price_exp 2 is
    // 10000; the notional is 25000.
    const double notional = static_cast<double>(q.size) / std::pow(10.0, inst.qty_exp) * static_cast<double>(q.price) *
                            static_cast<double>(inst.tick_units) / std::pow(10.0, inst.price_exp);
    if (std::isfinite(notional)) t += cat("\nNotional about ", fixed_text(notional, 0), ".");
  }
  return t;
}

std::string_view queue_source_line(bool inferred) {
  return inferred ? "Queue: inferred from size changes, not exchange order IDs"
                  : "Blocks (lots of N = aggregate size, not individual orders)";
}

QueueItem block_queue_item(const scene::BlockHover& c, int64_t price, bool true_orders) {
  using K = scene::BlockCardKind;
  QueueItem q;
  // Side 2 becomes 1, worded as Ask; any other value becomes 0, worded as Bid.
  q.side = c.side == 2 ? 1 : 0;
  q.price = price;
  q.place = static_cast<uint32_t>(c.block);
  // The count is clamped before narrowing, so a negative one becomes 0 and a huge one does not
  // wrap.
  q.count = static_cast<uint32_t>(std::clamp<int64_t>(c.count, 0, UINT32_MAX));
  q.size = c.size;
  q.level_total = c.level_size;
  // An unknown age stays empty, and queue_text then leaves out the waiting time instead of
  // claiming 0 ms.
  if (c.age_known) q.age_ns = c.age;
  switch (c.kind) {
    case K::Lot:
      q.kind = 0;
      q.second = c.lot;
      break;
    case K::Partial:
      q.kind = 1;
      break;
    case K::Queued:
      q.kind = true_orders ? 3 : 2;
      break;
    case K::Snapshot:
      q.kind = 4;
      break;
    case K::Flash:
      q.kind = 5;
      break;
    case K::Cancel:
      q.kind = 6;
      break;
    case K::Overflow:
      // queue_text has no case for 7: its default branch words it and prints second.
      q.kind = 7;
      // A queue's card counts what waits behind the last block shown; lots count the whole level.
      q.second = c.behind != 0 ? c.behind : c.size;
      break;
  }
  return q;
}

std::string block_queue_hover_text(const scene::BlockHover& c, int64_t price, bool true_orders,
                                   const core::Instrument& inst) {
  return queue_text(block_queue_item(c, price, true_orders), inst);
}

std::string iceberg_text(const IcebergMark& m, const core::Instrument& inst) {
  // The mark's side is the waiting order's, so the trades that hit it come from the opposite side.
  const std::string_view side = m.side == 0 ? "buy" : "sell";
  const std::string_view hitters = m.side == 0 ? "sellers" : "buyers";
  const core::SplitSymbol split = core::multifeed_split_symbol(inst.symbol.view());
  return cat("ICEBERG on the ", side, " side at ", price_text(inst, m.price), ". ", size_text(inst, m.traded), " ",
             split.base.view(), " traded here against the waiting ", side, " size (", hitters,
             " hit it), which was replaced ", m.refills,
             " times. A large hidden order is probably working this price: it shows a small size, and every time "
             "that is used up it shows more. Shown while it keeps moving.");
}

std::string acceptance_text(const AcceptanceEntry& e, uint8_t comparison, const core::Instrument& inst) {
  static constexpr std::string_view kPhrase[4][2] = {
      {"selling one price lower", "buying one price higher"},
      {"buying one price lower", "selling one price higher"},
      {"buying at the same price", "selling at the same price"},
      {"everything traded one price lower", "everything traded one price higher"},
  };
  // The phrase is picked by comparison and then by side: comparison 0 while buying reads "buying
  // one price higher". Values above 3 use the last row, which keeps the index inside the table.
  std::string t = cat("Acceptance ", price_text(inst, e.price), ": ", e.buying ? "buying" : "selling", " ",
                      size_text(inst, e.first), ", ", kPhrase[std::min<uint8_t>(comparison, 3)][e.buying ? 1 : 0], " ",
                      size_text(inst, e.second));
  if (e.compared != 0) t += cat(", ", e.compared, " prices compared");
  return t;
}

std::optional<std::string> heat_size_cut_status_text(const HeatCutInputs& in) {
  if (!in.resting_orders && !in.show_heat) return std::nullopt;
  // The negated test also catches NaN. size_cut just tells whether a cut is set; the amount shown
  // below is measured_cut.
  if (!(in.size_cut > 0)) return std::string("showing all orders");
  if (!(in.measured_cut > 0)) return std::string("no orders on screen to measure yet");
  const std::string n = quantity_text(in.measured_cut);
  const std::string_view unit = in.unit_label.empty() ? std::string_view("coins") : in.unit_label;
  if (in.below > 0) return cat("orders under ", n, " ", unit, " are faded");
  return cat("showing orders \u2265 ", n, " ", unit);
}

CompareAxisLabels compare_axis_labels(const CompareLabelInputs& in) {
  CompareAxisLabels r;
  // The sources are copied before the early returns, so the caller gets them even when no label
  // can be placed.
  r.sources.assign(in.sources.begin(), in.sources.end());
  if (!in.plot_ready) return r;
  r.plot_ready = 1;
  r.plot_x = in.plot.x, r.plot_y = in.plot.y, r.plot_w = in.plot.w, r.plot_h = in.plot.h;
  if (!in.instrument) return r;
  const double tick = static_cast<double>(in.instrument->tick_units) / std::pow(10.0, in.instrument->price_exp);
  for (size_t i = 0; i < in.overlays.size(); ++i) {
    const CompareLabelOverlay& o = in.overlays[i];
    if (!o.range_present || !o.instrument || !o.absolute) continue;
    const uint32_t color = i < in.sources.size() ? in.sources[i].color : 0;
    const double span = o.hi - o.lo;
    // The label step is a quarter of the span rounded up to 1, 2, 5 or 10 times a power of ten: a
    // span of 30 gives 7.5 and so 10, a span of 8 gives 2. The small floor keeps log10 finite for
    // a flat overlay.
    const double u = std::max(span, 1e-12) * 0.25;
    double v = 1;
    if (u != 0 && std::isfinite(u)) {
      const double q = std::pow(10.0, std::floor(std::log10(u)));
      v = q >= u ? q : 2 * q >= u ? 2 * q : 5 * q >= u ? 5 * q : 10 * q;
    }
    // Decimals the overlay's tick needs: its exponent less the tick's trailing zeros.
    int h = o.instrument->price_exp;
    // A tick of 50 units with exponent 2 is 0.50, so one decimal is enough.
    for (int64_t units = o.instrument->tick_units; units >= 2 && units % 10 == 0 && h > 0; units /= 10) --h;
    // Labels start at the first multiple of the step at or above the low end: a low of 3 with step
    // 10 starts at 10.
    double w = std::ceil(o.lo / v) * v;
    // The slack keeps the top label when repeated adding lands w slightly above hi. The cap of 16
    // steps ends the loop even if v is too small to change w.
    const double end = o.hi + v * 1e-9;
    for (int step = 0; step < 16 && w <= end; ++step, w += v) {
      // Maps the overlay's own range linearly onto a to b: with lo 10, hi 20, a 100 and b 200, the
      // value 15 lands at 150. A flat range would divide by zero, so it takes the middle.
      const double m = std::fabs(span) < 0x1p-52 ? (o.a + o.b) / 2 : (w - o.lo) / span * (o.b - o.a) + o.a;
      const double t = m / tick;
      // The distance below the top price is a log ratio or a plain difference in the main
      // instrument's ticks, and the floors keep the logarithm defined for zero or negative prices.
      double e =
          in.prices.log ? std::log(std::max(in.prices.top_value, 1e-9) / std::max(t, 1e-9)) : in.prices.top_value - t;
      if (in.prices.inverted) e = -e;
      const float y = static_cast<float>(in.prices.top + e * in.prices.density);
      // Written as a negated range test so that a NaN position is dropped along with those outside
      // the plot.
      if (!(y >= in.plot.y && y <= in.plot.y + in.plot.h)) continue;
      r.labels.push_back({fixed_text(w, h), i, color, y, o.side});
    }
  }
  return r;
}

}  // namespace qx::sdk
