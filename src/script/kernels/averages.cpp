// Moving averages and oscillators: sma, ema, rma, wma, vwma, hma, dema, tema,
// rsi, stoch, cci, mfi, williams_r.
#include <cmath>
#include <limits>

#include "script/ir/dsl.hpp"
#include "script/kernels/cores.hpp"
#include "script/kernels/emitters.hpp"

namespace qx::script::kern {

using namespace dsl;

namespace {

// Sums entries 0..m-1 back of ring `a` into `sa` (and of ring `rb` into `sb` when given).
void window_sums(KernelBuilder& b, std::uint32_t m, const HistoryRing& a, std::uint32_t sa,
                 const HistoryRing* rb = nullptr, std::uint32_t sb = 0) {
  // Both sums are added to, not reset, so callers set them to zero first. One index serves both
  // rings, which is right only if the two were pushed on the same bars.
  ir_append(b.code, counted_loop(b, m, [&](std::uint32_t i) {
              Stmts s = S(set(sa, G(sa) + ring_back(a, G(i))));
              if (rb) s.push_back(set(sb, G(sb) + ring_back(*rb, G(i))));
              return s;
            }));
}

// 100 - 100 / (1 + up / down); `down` = 0 gives 100, or 50 when `up` is 0 too.
Stmts ratio_index(std::uint32_t out, bool out_is_cell, std::uint32_t up, std::uint32_t down) {
  // The result goes either to a state cell, which emit_rsi keeps between bars, or to a plain
  // local, as in emit_mfi. With up = 30 and down = 10 it is 100 - 100 / 4 = 75.
  auto put = [&](IrExpr v) { return out_is_cell ? set_cell(out, std::move(v)) : set(out, std::move(v)); };
  return S(when(feq(G(down), F(0.0)), S(put(sel(F(50.0), F(100.0), feq(G(up), F(0.0))))),
                S(put(F(100.0) - F(100.0) / (F(1.0) + G(up) / G(down))))));
}
}  // namespace

void emit_sma(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {sma_core(b, nums[0], s[0]).value};
}

void emit_ema(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {exponential_core(b, nums[0].value, ema_factor(nums[0].value), s[0])};
}

void emit_rma(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {exponential_core(b, nums[0].value, F(1.0) / ir_clone(nums[0].value), s[0])};
}

void emit_wma(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {wma_core(b, nums[0].value, nums[0].bound, s[0])};
}

// Averages price weighted by volume over the last n bars that have both. For n = 2, prices 10 and
// 20 with volumes 1 and 3 give (10 + 60) / 4 = 17.5. The result sits in a cell, so a bar lacking
// either input repeats the last one.
void emit_vwma(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  const IrExpr& n = nums[0].value;
  std::uint32_t src = s[0], vol = s[1];
  std::uint32_t value = b.ctx.state_slot(CellInit::nan());
  HistoryRing ra = ring_create(b, ir_clone(n), nums[0].bound);
  HistoryRing rb = ring_create(b, ir_clone(n), nums[0].bound);
  Stmts body = ring_push(ra, G(src) * G(vol));
  ir_append(body, ring_push(rb, G(vol)));
  Stmts full;
  // The nested builder writes into `full` but shares the context, so its locals are reserved
  // alongside those of `b`.
  KernelBuilder fb{full, b.ctx};
  std::uint32_t num = let(fb, F(0.0)), den = let(fb, F(0.0));
  std::uint32_t k = let(fb, ring_count_i32(ra), ValType::I32);
  window_sums(fb, k, ra, num, &rb, den);
  full.push_back(set_cell(value, sel(nan(), G(num) / G(den), feq(G(den), F(0.0)))));
  // One test covers both rings because they are pushed together under the same guard.
  body.push_back(when(ring_full(ra), std::move(full)));
  b.code.push_back(when(iand(valid(src), valid(vol)), std::move(body)));
  out = {let(b, cell(value))};
}

// Smooths twice the half-window WMA minus the full-window WMA over a root-sized window. For n = 9
// the windows are 4, 9 and 3, so the first result comes on valid bar 9 + 3 - 1 = 11. The bounds
// shrink in the same way as the windows, so the ring arrays stay large enough.
void emit_hma(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  const IrExpr& n = nums[0].value;
  const std::uint32_t bound = nums[0].bound;
  const std::uint32_t half_bound = std::max<std::uint32_t>(bound / 2, 1);
  const auto root_bound = std::max<std::uint32_t>(std::uint32_t(std::floor(std::sqrt(double(bound)))), 1);
  IrExpr half = fmax(ffloor(ir_clone(n) / F(2.0)), F(1.0));
  IrExpr root = fmax(ffloor(fsqrt(ir_clone(n))), F(1.0));
  std::uint32_t wh = wma_core(b, half, half_bound, s[0]);
  std::uint32_t wf = wma_core(b, n, bound, s[0]);
  // wma_core repeats its last value on a bar without input. Masking that bar with NaN keeps the
  // last WMA from taking the same value in twice.
  std::uint32_t d = let(b, sel(F(2.0) * G(wh) - G(wf), nan(), valid(s[0])));
  out = {wma_core(b, root, root_bound, d)};
}

// The second average starts counting only when the first has a value, so results begin on valid
// bar 2n - 1, or bar 5 for n = 3.
void emit_dema(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  const IrExpr& n = nums[0].value;
  std::uint32_t e1 = exponential_core(b, n, ema_factor(n), s[0]);
  // A held e1 must not count as a new input, so bars without a source value pass NaN on to the
  // second average.
  std::uint32_t s1 = let(b, sel(G(e1), nan(), valid(s[0])));
  std::uint32_t e2 = exponential_core(b, n, ema_factor(n), s1);
  out = {let(b, F(2.0) * G(e1) - G(e2))};
}

// Chains three averages, each masked on missing bars as in emit_dema. Results begin on valid bar
// 3n - 2, or bar 7 for n = 3.
void emit_tema(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  const IrExpr& n = nums[0].value;
  std::uint32_t e1 = exponential_core(b, n, ema_factor(n), s[0]);
  std::uint32_t s1 = let(b, sel(G(e1), nan(), valid(s[0])));
  std::uint32_t e2 = exponential_core(b, n, ema_factor(n), s1);
  std::uint32_t s2 = let(b, sel(G(e2), nan(), valid(s[0])));
  std::uint32_t e3 = exponential_core(b, n, ema_factor(n), s2);
  out = {let(b, (F(3.0) * G(e1) - F(3.0) * G(e2)) + G(e3))};
}

void emit_rsi(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  const IrExpr& n = nums[0].value;
  std::uint32_t src = s[0];
  std::uint32_t prev = b.ctx.state_slot(CellInit::nan()), result = b.ctx.state_slot(CellInit::nan());
  std::uint32_t up = let(b, nan()), dn = let(b, nan());
  // Both moves stay NaN until there is an earlier value, so the averages below are seeded from n
  // changes, which takes n + 1 valid values.
  b.code.push_back(when(iand(valid(src), feq(cell(prev), cell(prev))),
                        S(set(up, fmax(G(src) - cell(prev), F(0.0))), set(dn, fmax(cell(prev) - G(src), F(0.0))))));
  std::uint32_t g = exponential_core(b, n, F(1.0) / ir_clone(n), up);
  std::uint32_t l = exponential_core(b, n, F(1.0) / ir_clone(n), dn);
  b.code.push_back(when(iand(valid(up), valid(g)), ratio_index(result, true, g, l)));
  // The previous value is replaced only after the moves have been taken from it. A missing bar
  // leaves it alone, so the next change spans the gap.
  b.code.push_back(when(valid(src), S(set_cell(prev, G(src)))));
  out = {let(b, cell(result))};
}

void emit_stoch(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t high = s[0], low = s[1], close = s[2];
  std::uint32_t hh = extreme_core(b, nums[0], high, true, false);
  std::uint32_t ll = extreme_core(b, nums[0], low, false, false);
  // A flat window has no range to divide by and yields NaN. With a high of 20, a low of 10 and a
  // close of 15, the result is 50.
  std::uint32_t raw = let(b, sel(nan(), (F(100.0) * (G(close) - G(ll))) / (G(hh) - G(ll)), feq(G(hh), G(ll))));
  SmaResult k = sma_core(b, nums[1], raw);
  // The first average holds its value when raw is missing, so the updated flag decides whether the
  // second one receives anything on this bar.
  std::uint32_t k2 = let(b, sel(G(k.value), nan(), G(k.updated)));
  out = {k.value, sma_core(b, nums[2], k2).value};
}

// Divides the distance from the window mean by 0.015 times the mean absolute deviation. For 1, 2,
// 3 the mean is 2 and the deviation 2/3, giving 1 / 0.01 = 100.
void emit_cci(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  const IrExpr& n = nums[0].value;
  std::uint32_t value = b.ctx.state_slot(CellInit::nan());
  std::uint32_t hlc3 = typical_price(b, s[0], s[1], s[2]);
  HistoryRing r = ring_create(b, ir_clone(n), nums[0].bound);
  Stmts body = ring_push(r, G(hlc3));
  Stmts full;
  KernelBuilder fb{full, b.ctx};
  std::uint32_t m = let(fb, i_from_f(ir_clone(n)), ValType::I32);
  std::uint32_t sum = let(fb, F(0.0));
  window_sums(fb, m, r, sum);
  std::uint32_t mean = let(fb, G(sum) / ir_clone(n));
  std::uint32_t dev = let(fb, F(0.0));
  ir_append(full, counted_loop(fb, m, [&](std::uint32_t i) {
              return S(set(dev, G(dev) + fabs_(ring_back(r, G(i)) - G(mean))));
            }));
  full.push_back(set(dev, G(dev) / ir_clone(n)));
  full.push_back(set_cell(value, sel(nan(), (G(hlc3) - G(mean)) / (F(0.015) * G(dev)), feq(G(dev), F(0.0)))));
  body.push_back(when(ring_full(r), std::move(full)));
  b.code.push_back(when(valid(hlc3), std::move(body)));
  out = {let(b, cell(value))};
}

void emit_mfi(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  const IrExpr& n = nums[0].value;
  std::uint32_t vol = s[3];
  std::uint32_t prev = b.ctx.state_slot(CellInit::nan());
  std::uint32_t hlc3 = typical_price(b, s[0], s[1], s[2]);
  HistoryRing rp = ring_create(b, ir_clone(n), nums[0].bound);
  HistoryRing rn = ring_create(b, ir_clone(n), nums[0].bound);
  std::uint32_t result = let(b, nan());
  std::uint32_t rmf = b.ctx.new_local(ValType::F64);
  Stmts flow = S(set(rmf, G(hlc3) * G(vol)));
  // An unchanged price pushes zero into both rings, so they always hold equally many entries and
  // one count serves for both.
  ir_append(flow, ring_push(rp, sel(G(rmf), F(0.0), fgt(G(hlc3), cell(prev)))));
  ir_append(flow, ring_push(rn, sel(G(rmf), F(0.0), flt(G(hlc3), cell(prev)))));
  b.code.push_back(when(iand(iand(valid(hlc3), valid(vol)), feq(cell(prev), cell(prev))), std::move(flow)));
  // This follows the pushes, which compare with the old price. It needs no volume, so a bar
  // without volume still moves the reference price.
  b.code.push_back(when(valid(hlc3), S(set_cell(prev, G(hlc3)))));
  Stmts full;
  KernelBuilder fb{full, b.ctx};
  std::uint32_t ps = let(fb, F(0.0)), ns = let(fb, F(0.0));
  std::uint32_t m = let(fb, ring_count_i32(rp), ValType::I32);
  window_sums(fb, m, rp, ps, &rn, ns);
  ir_append(full, ratio_index(result, false, ps, ns));
  // This runs on missing bars too. The rings are then unchanged, so the same result is computed
  // again and no cell is needed to hold it.
  b.code.push_back(when(ring_full(rp), std::move(full)));
  out = {result};
}

// Runs from 0 at the window high to -100 at its low; a high of 20, a low of 10 and a close of 15
// give -50. Nothing is held, so a missing close gives NaN.
void emit_williams_r(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t close = s[2];
  std::uint32_t hh = extreme_core(b, nums[0], s[0], true, false);
  std::uint32_t ll = extreme_core(b, nums[0], s[1], false, false);
  out = {let(b, sel(nan(), (F(-100.0) * (G(hh) - G(close))) / (G(hh) - G(ll)), feq(G(hh), G(ll))))};
}

}  // namespace qx::script::kern
