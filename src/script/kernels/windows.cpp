// Window, regression, volume and event kernels: highest, lowest, highest_bars,
// lowest_bars, sum, cum, rising, falling, percent_rank, linreg, correlation,
// obv, crosses_above, crosses_below, crosses, bars_since, value_when,
// pivot_high, pivot_low.
#include <limits>

#include "script/ir/dsl.hpp"
#include "script/kernels/cores.hpp"
#include "script/kernels/emitters.hpp"

namespace qx::script::kern {

using namespace dsl;

namespace {

// `result` = NaN; then, when the ring is full, the code `fill` writes.
std::uint32_t when_full(KernelBuilder& b, const HistoryRing& r,
                        const std::function<void(KernelBuilder&, std::uint32_t)>& fill) {
  std::uint32_t result = let(b, nan());
  Stmts full;
  KernelBuilder fb{full, b.ctx};
  fill(fb, result);
  b.code.push_back(when(ring_full(r), std::move(full)));
  return result;
}

void emit_pivot(Outputs& out, KernelBuilder& b, Numbers nums, Series s, bool maximum) {
  std::uint32_t x = s[0];
  const IrExpr& left = nums[0].value;
  const IrExpr& right = nums[1].value;
  HistoryRing r = ring_create(b, (ir_clone(left) + ir_clone(right)) + F(1.0), nums[0].bound + nums[1].bound + 1);
  ir_append(b.code, ring_push(r, G(x)));
  out = {when_full(b, r, [&](KernelBuilder& fb, std::uint32_t result) {
    std::uint32_t o = let(fb, i_from_f(ir_clone(right)), ValType::I32);
    std::uint32_t c = let(fb, ring_back(r, G(o)));
    std::uint32_t ok = let(fb, valid(c), ValType::I32);
    std::uint32_t k = let(fb, i_from_f(ir_clone(r.window)), ValType::I32);
    ir_append(fb.code, counted_loop(fb, k, [&](std::uint32_t i) {
                std::uint32_t y = fb.ctx.new_local(ValType::F64);
                IrExpr beats = maximum ? fgt(G(c), G(y)) : flt(G(c), G(y));
                return S(set(y, ring_back(r, G(i))),
                         when(iand(ine(G(i), G(o)), valid(y)), S(set(ok, iand(G(ok), std::move(beats))))));
              }));
    fb.code.push_back(set(result, sel(G(c), nan(), G(ok))));
  })};
}
}  // namespace

void emit_highest(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {extreme_core(b, nums[0], s[0], true, false)};
}
void emit_lowest(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {extreme_core(b, nums[0], s[0], false, false)};
}
void emit_highest_bars(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {extreme_core(b, nums[0], s[0], true, true)};
}
void emit_lowest_bars(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {extreme_core(b, nums[0], s[0], false, true)};
}

void emit_sum(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  HistoryRing r = ring_create(b, ir_clone(nums[0].value), nums[0].bound);
  ir_append(b.code, ring_push(r, G(s[0])));
  out = {when_full(b, r, [&](KernelBuilder& fb, std::uint32_t result) {
    std::uint32_t acc = let(fb, nan());
    std::uint32_t k = let(fb, i_from_f(ir_clone(nums[0].value)), ValType::I32);
    ir_append(fb.code, counted_loop(fb, k, [&](std::uint32_t i) {
                std::uint32_t y = fb.ctx.new_local(ValType::F64);
                return S(set(y, ring_back(r, G(i))),
                         when(valid(y), S(set(acc, sel(G(y), G(acc) + G(y), fne(G(acc), G(acc)))))));
              }));
    fb.code.push_back(set(result, G(acc)));
  })};
}

void emit_cum(Outputs& out, KernelBuilder& b, Numbers, Series s) {
  std::uint32_t total = b.ctx.state_slot(CellInit::zero());
  b.code.push_back(when(valid(s[0]), S(set_cell(total, cell(total) + G(s[0])))));
  out = {let(b, cell(total))};
}

void emit_rising(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {comparison_core(b, nums[0], s[0], true)};
}
void emit_falling(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  out = {comparison_core(b, nums[0], s[0], false)};
}

void emit_percent_rank(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t src = s[0];
  HistoryRing r = lag_ring(b, nums[0], src);
  out = {when_full(b, r, [&](KernelBuilder& fb, std::uint32_t result) {
    std::uint32_t c = let(fb, F(0.0));
    std::uint32_t k = let(fb, i_from_f(ir_clone(nums[0].value)), ValType::I32);
    ir_append(fb.code, counted_loop(fb, k, [&](std::uint32_t i) {
                return S(when(fle(ring_back(r, iadd(G(i), I(1))), G(src)), S(set(c, G(c) + F(1.0)))));
              }));
    fb.code.push_back(set(result, sel((F(100.0) * G(c)) / ir_clone(nums[0].value), nan(), valid(src))));
  })};
}

void emit_linreg(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t src = s[0], offset = s[1];
  const IrExpr& n = nums[0].value;
  HistoryRing r = ring_create(b, ir_clone(n), nums[0].bound);
  ir_append(b.code, ring_push(r, G(src)));
  out = {when_full(b, r, [&](KernelBuilder& fb, std::uint32_t result) {
    std::uint32_t sx = let(fb, F(0.0)), sy = let(fb, F(0.0)), sxy = let(fb, F(0.0)), sxx = let(fb, F(0.0));
    std::uint32_t ok = let(fb, I(1), ValType::I32);
    std::uint32_t k = let(fb, i_from_f(ir_clone(n)), ValType::I32);
    ir_append(fb.code, counted_loop(fb, k, [&](std::uint32_t i) {
                std::uint32_t xi = fb.ctx.new_local(ValType::F64), y = fb.ctx.new_local(ValType::F64);
                return S(set(xi, f_from_i(G(i))), set(y, ring_back(r, isub(isub(G(k), I(1)), G(i)))),
                         set(ok, iand(G(ok), valid(y))), set(sx, G(sx) + G(xi)), set(sy, G(sy) + G(y)),
                         set(sxy, G(sxy) + G(xi) * G(y)), set(sxx, G(sxx) + G(xi) * G(xi)));
              }));
    std::uint32_t den = let(fb, ir_clone(n) * G(sxx) - G(sx) * G(sx));
    std::uint32_t slope = let(fb, sel(F(0.0), (ir_clone(n) * G(sxy) - G(sx) * G(sy)) / G(den), feq(G(den), F(0.0))));
    std::uint32_t intercept = let(fb, (G(sy) - G(slope) * G(sx)) / ir_clone(n));
    fb.code.push_back(set(result, sel(G(intercept) + G(slope) * ((ir_clone(n) - F(1.0)) - G(offset)), nan(), G(ok))));
  })};
}

void emit_correlation(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t a = s[0], bb = s[1];
  const IrExpr& n = nums[0].value;
  std::uint32_t result = b.ctx.state_slot(CellInit::nan());
  HistoryRing ra = ring_create(b, ir_clone(n), nums[0].bound);
  HistoryRing rb = ring_create(b, ir_clone(n), nums[0].bound);
  Stmts body = ring_push(ra, G(a));
  ir_append(body, ring_push(rb, G(bb)));
  Stmts full;
  KernelBuilder fb{full, b.ctx};
  std::uint32_t k = let(fb, i_from_f(ir_clone(n)), ValType::I32);
  std::uint32_t sa = let(fb, F(0.0)), sb = let(fb, F(0.0));
  ir_append(full, counted_loop(fb, k, [&](std::uint32_t i) {
              return S(set(sa, G(sa) + ring_back(ra, G(i))), set(sb, G(sb) + ring_back(rb, G(i))));
            }));
  std::uint32_t ma = let(fb, G(sa) / ir_clone(n)), mb = let(fb, G(sb) / ir_clone(n));
  std::uint32_t sab = let(fb, F(0.0)), saa = let(fb, F(0.0)), sbb = let(fb, F(0.0));
  ir_append(full, counted_loop(fb, k, [&](std::uint32_t i) {
              std::uint32_t da = fb.ctx.new_local(ValType::F64), db = fb.ctx.new_local(ValType::F64);
              return S(set(da, ring_back(ra, G(i)) - G(ma)), set(db, ring_back(rb, G(i)) - G(mb)),
                       set(sab, G(sab) + G(da) * G(db)), set(saa, G(saa) + G(da) * G(da)),
                       set(sbb, G(sbb) + G(db) * G(db)));
            }));
  std::uint32_t den = let(fb, fsqrt(G(saa) * G(sbb)));
  full.push_back(set_cell(result, sel(nan(), G(sab) / G(den), feq(G(den), F(0.0)))));
  body.push_back(when(ring_full(ra), std::move(full)));
  b.code.push_back(when(iand(valid(a), valid(bb)), std::move(body)));
  out = {let(b, cell(result))};
}

void emit_obv(Outputs& out, KernelBuilder& b, Numbers, Series s) {
  std::uint32_t close = s[0], vol = s[1];
  std::uint32_t prev = b.ctx.state_slot(CellInit::nan()), total = b.ctx.state_slot(CellInit::zero());
  b.code.push_back(when(iand(iand(valid(close), feq(cell(prev), cell(prev))), valid(vol)),
                        S(when(fgt(G(close), cell(prev)), S(set_cell(total, cell(total) + G(vol)))),
                          when(flt(G(close), cell(prev)), S(set_cell(total, cell(total) - G(vol)))))));
  b.code.push_back(when(valid(close), S(set_cell(prev, G(close)))));
  out = {let(b, cell(total))};
}

void emit_crosses_above(Outputs& out, KernelBuilder& b, Numbers, Series s) {
  out = {cross_core(b, s[0], s[1], true, false)};
}
void emit_crosses_below(Outputs& out, KernelBuilder& b, Numbers, Series s) {
  out = {cross_core(b, s[0], s[1], false, true)};
}
void emit_crosses(Outputs& out, KernelBuilder& b, Numbers, Series s) {
  out = {cross_core(b, s[0], s[1], true, true)};
}

void emit_bars_since(Outputs& out, KernelBuilder& b, Numbers, Series s) {
  std::uint32_t counter = b.ctx.state_slot(CellInit::nan());
  b.code.push_back(when(fne(G(s[0]), F(0.0)), S(set_cell(counter, F(0.0))),
                        S(when(feq(cell(counter), cell(counter)), S(set_cell(counter, cell(counter) + F(1.0)))))));
  out = {let(b, cell(counter))};
}

void emit_value_when(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  std::uint32_t cond = s[0], src = s[1];
  const IrExpr& occ = nums[0].value;
  HistoryRing r = ring_create(b, ir_clone(occ) + F(1.0), nums[0].bound + 1);
  b.code.push_back(when(fne(G(cond), F(0.0)), ring_push(r, G(src))));
  out = {let(b, sel(ring_back(r, i_from_f(ir_clone(occ))), nan(), ring_full(r)))};
}

void emit_pivot_high(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  emit_pivot(out, b, nums, s, true);
}
void emit_pivot_low(Outputs& out, KernelBuilder& b, Numbers nums, Series s) {
  emit_pivot(out, b, nums, s, false);
}

}  // namespace qx::script::kern
