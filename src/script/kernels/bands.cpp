// Momentum, volatility, band and trend kernels: macd, roc, momentum/change,
// true_range, atr, stdev, variance, zscore, bollinger, keltner, donchian, adx,
// supertrend.
#include <limits>

#include "script/ir/dsl.hpp"
#include "script/kernels/cores.hpp"
#include "script/kernels/emitters.hpp"

namespace qx::script::kern {

using namespace dsl;

// Returns the line, its signal and their difference. With windows 12, 26 and 9 the line begins on
// valid bar 26 and the signal on bar 26 + 9 - 1 = 34.
void emit_macd(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t src = s[0];
  std::uint32_t fe = exponential_core(b, nums[0].value, ema_factor(nums[0].value), src);
  std::uint32_t se = exponential_core(b, nums[1].value, ema_factor(nums[1].value), src);
  std::uint32_t line = let(b, G(fe) - G(se));
  // The line is made of held averages and repeats on missing bars, so it is masked before it feeds
  // the signal average.
  std::uint32_t sl = let(b, sel(G(line), nan(), valid(src)));
  std::uint32_t sg = exponential_core(b, nums[2].value, ema_factor(nums[2].value), sl);
  out = {line, sg, let(b, G(line) - G(sg))};
}

// Percent change against the value n bars back, so 100 to 110 gives 10. lag_ring pushes missing
// values too, which makes the distance a count of bars; a gap at either end gives NaN.
void emit_roc(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t src = s[0];
  std::uint32_t old = b.ctx.new_local(ValType::F64);
  HistoryRing r = lag_ring(b, nums[0], src);
  std::uint32_t result = let(b, nan());
  b.code.push_back(
      when(ring_full(r), S(set(old, ring_back(r, i_from_f(ir_clone(nums[0].value)))),
                           set(result, sel(nan(), (F(100.0) * (G(src) - G(old))) / G(old), feq(G(old), F(0.0)))))));
  out = {result};
}

// Works like emit_roc but returns the plain difference, so a zero old value needs no special case.
void emit_momentum(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t src = s[0];
  HistoryRing r = lag_ring(b, nums[0], src);
  std::uint32_t result = let(b, nan());
  b.code.push_back(when(ring_full(r), S(set(result, G(src) - ring_back(r, i_from_f(ir_clone(nums[0].value)))))));
  out = {result};
}

void emit_true_range(Outputs& out, KernelBuilder& b, Numbers, Series s) {
  out = {true_range_core(b, s[0], s[1], s[2])};
}

// The first bar has a range of high minus low, so the average is seeded from n ranges on bar n
// when no input is missing.
void emit_atr(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t tr = true_range_core(b, s[0], s[1], s[2]);
  out = {exponential_core(b, nums[0].value, wilder_factor(nums[0].value), tr)};
}

// This is the population variance, with n as its divisor, and it repeats its last value on bars
// without input.
void emit_variance(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {variance_core(b, nums[0], s[0]).variance};
}

void emit_stdev(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {let(b, fsqrt(G(variance_core(b, nums[0], s[0]).variance)))};
}

void emit_zscore(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t src = s[0];
  VarianceResult v = variance_core(b, nums[0], src);
  std::uint32_t result = b.ctx.state_slot(CellInit::nan());
  std::uint32_t sd = let(b, fsqrt(G(v.variance)));
  // The variance result is held over missing bars, but the source is not. Storing only on valid
  // bars keeps the last score instead of turning it into NaN. Equal values throughout the window
  // give NaN.
  b.code.push_back(when(valid(src), S(set_cell(result, sel(nan(), (G(src) - G(v.mean)) / G(sd), feq(G(sd), F(0.0)))))));
  out = {let(b, cell(result))};
}

// The middle line and the variance use separate rings, but both skip the same missing bars and so
// cover the same values. The multiplier is read on each bar; a NaN there spoils the two bands and
// not the middle.
void emit_bollinger(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t src = s[0], mult = s[1];
  std::uint32_t mid = sma_core(b, nums[0], src).value;
  VarianceResult v = variance_core(b, nums[0], src);
  std::uint32_t sd = let(b, fsqrt(G(v.variance)));
  out = {mid, let(b, G(mid) + G(mult) * G(sd)), let(b, G(mid) - G(mult) * G(sd))};
}

// The middle follows the close with the 2 / (n + 1) factor, while the range is smoothed with 1 /
// n. Outputs are in the order middle, upper, lower.
void emit_keltner(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t mult = s[0], high = s[1], low = s[2], close = s[3];
  const IrExpr& n = nums[0].value;
  std::uint32_t mid = exponential_core(b, n, ema_factor(n), close);
  std::uint32_t tr = true_range_core(b, high, low, close);
  std::uint32_t rng = exponential_core(b, n, wilder_factor(n), tr);
  out = {mid, let(b, G(mid) + G(mult) * G(rng)), let(b, G(mid) - G(mult) * G(rng))};
}

void emit_donchian(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t upper = extreme_core(b, nums[0], s[0], true, false);
  std::uint32_t lower = extreme_core(b, nums[0], s[1], false, false);
  out = {let(b, (G(upper) + G(lower)) / F(2.0)), upper, lower};
}

void emit_adx(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t high = s[0], low = s[1], close = s[2];
  const IrExpr& n = nums[0].value;
  std::uint32_t ph = b.ctx.state_slot(CellInit::nan()), pl = b.ctx.state_slot(CellInit::nan()),
                pc = b.ctx.state_slot(CellInit::nan());
  std::uint32_t tr = let(b, nan()), pdm = let(b, nan()), mdm = let(b, nan());
  std::uint32_t up = b.ctx.new_local(ValType::F64), down = b.ctx.new_local(ValType::F64);
  // Testing one cell is enough because the three previous values are stored together. At most one
  // directional move is nonzero: a high going from 10 to 12 and a low from 8 to 7 give up = 2 and
  // down = 1, so pdm = 2 and mdm = 0.
  b.code.push_back(when(iand(iand(valid(high), valid(low)), feq(cell(ph), cell(ph))),
                        S(set(up, G(high) - cell(ph)), set(down, cell(pl) - G(low)),
                          set(pdm, sel(G(up), F(0.0), iand(fgt(G(up), G(down)), fgt(G(up), F(0.0))))),
                          set(mdm, sel(G(down), F(0.0), iand(fgt(G(down), G(up)), fgt(G(down), F(0.0))))),
                          set(tr, fmax(fmax(G(high) - G(low), fabs_(G(high) - cell(pc))), fabs_(G(low) - cell(pc)))))));
  // The stores come after the moves have read the old bar, and happen only when all three prices
  // are present, so the cells always describe one bar.
  b.code.push_back(when(iand(iand(valid(high), valid(low)), valid(close)),
                        S(set_cell(ph, G(high)), set_cell(pl, G(low)), set_cell(pc, G(close)))));
  std::uint32_t atr = exponential_core(b, n, wilder_factor(n), tr);
  std::uint32_t sp = exponential_core(b, n, wilder_factor(n), pdm);
  std::uint32_t sm = exponential_core(b, n, wilder_factor(n), mdm);
  std::uint32_t pdi = let(b, sel(nan(), (F(100.0) * G(sp)) / G(atr), feq(G(atr), F(0.0))));
  std::uint32_t mdi = let(b, sel(nan(), (F(100.0) * G(sm)) / G(atr), feq(G(atr), F(0.0))));
  std::uint32_t dx = let(b, nan());
  // The tr test stops held pdi and mdi values from being averaged again on a missing bar. A zero
  // sum leaves dx NaN, so that bar is skipped. With 30 and 10, dx is 100 * 20 / 40 = 50. Without
  // gaps the final average begins on bar 2n.
  b.code.push_back(when(iand(valid(tr), fne(G(pdi) + G(mdi), F(0.0))),
                        S(set(dx, (F(100.0) * fabs_(G(pdi) - G(mdi))) / (G(pdi) + G(mdi))))));
  out = {exponential_core(b, n, wilder_factor(n), dx), pdi, mdi};
}

void emit_supertrend(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t factor = s[0], high = s[1], low = s[2], close = s[3];
  const IrExpr& n = nums[0].value;
  std::uint32_t tr = true_range_core(b, high, low, close);
  std::uint32_t atr = exponential_core(b, n, wilder_factor(n), tr);
  std::uint32_t lower = b.ctx.state_slot(CellInit::nan()), upper = b.ctx.state_slot(CellInit::nan()),
                trend = b.ctx.state_slot(CellInit::nan()), last = b.ctx.state_slot(CellInit::nan()),
                line = b.ctx.state_slot(CellInit::nan()), dir = b.ctx.state_slot(CellInit::nan());
  std::uint32_t hl2 = b.ctx.new_local(ValType::F64), lo = b.ctx.new_local(ValType::F64),
                hi = b.ctx.new_local(ValType::F64), d = b.ctx.new_local(ValType::F64);
  // The first usable bar takes its direction from the close against the midpoint. Later the trend
  // flips only when the close passes the opposite band stored on the bar before, since the new
  // bands are written after this runs.
  Stmts direction = S(when(fne(cell(trend), cell(trend)), S(set(d, sel(F(1.0), F(-1.0), fge(G(close), G(hl2))))),
                           S(when(iand(feq(cell(trend), F(-1.0)), fgt(G(close), cell(upper))), S(set(d, F(1.0))),
                                  S(when(iand(feq(cell(trend), F(1.0)), flt(G(close), cell(lower))), S(set(d, F(-1.0))),
                                         S(set(d, cell(trend)))))))));
  // A lower band may only rise while the last close was above it, and the upper band mirrors this.
  // With a midpoint of 10, factor 2 and atr 1.5, lo is 7; a stored lower of 7.5 under a last close
  // of 9 lifts it to 7.5. Otherwise the band starts afresh.
  Stmts body = S(
      set(hl2, (G(high) + G(low)) / F(2.0)), set(lo, G(hl2) - G(factor) * G(atr)), set(hi, G(hl2) + G(factor) * G(atr)),
      when(iand(feq(cell(lower), cell(lower)), fgt(cell(last), cell(lower))), S(set(lo, fmax(G(lo), cell(lower))))),
      when(iand(feq(cell(upper), cell(upper)), flt(cell(last), cell(upper))), S(set(hi, fmin(G(hi), cell(upper))))));
  ir_append(body, std::move(direction));
  // All cells are stored last because the steps above compare with the previous bar. The line
  // follows the lower band in an up trend and the upper band in a down trend.
  ir_append(body, S(set_cell(line, sel(G(lo), G(hi), feq(G(d), F(1.0)))), set_cell(dir, G(d)), set_cell(lower, G(lo)),
                    set_cell(upper, G(hi)), set_cell(trend, G(d)), set_cell(last, G(close))));
  b.code.push_back(when(iand(valid(atr), valid(close)), std::move(body)));
  out = {let(b, cell(line)), let(b, cell(dir))};
}

}  // namespace qx::script::kern
