/*
 * Generates the IR that updates each indicator for one bar; nothing is calculated while these
 * functions run. State that must outlast a bar lives in cells and ring arrays, while locals carry
 * results within the bar. Each core reserves its state, appends code to the builder's list and
 * returns the locals to read. Since cells are read when the emitted code runs, the order of
 * appended instructions matters: old state is used before it is overwritten. NaN marks a missing
 * value throughout, and several cores skip such input and repeat their last result.
 */
#include "script/kernels/cores.hpp"

#include <limits>

#include "script/ir/dsl.hpp"

namespace qx::script {

// A cell that starts as NaN fails a comparison with itself, which is how the cores detect that
// nothing has been stored yet.
CellInit CellInit::nan() {
  return {ValType::F64, std::numeric_limits<double>::quiet_NaN(), 0};
}

namespace kern {

using namespace dsl;

namespace {
// Turns an element index into a byte offset for 8-byte F64 entries, so index 3 becomes 24.
IrExpr elem_addr(IrExpr index) {
  return ishl(std::move(index), I(3));
}
}  // namespace

IrExpr nan() {
  return F(std::numeric_limits<double>::quiet_NaN());
}
// For n = 9 the factor is 0.2. The argument is cloned because building an expression consumes its
// operands, and callers use n again.
IrExpr ema_factor(const IrExpr& n) {
  return F(2.0) / (ir_clone(n) + F(1.0));
}
IrExpr wilder_factor(const IrExpr& n) {
  return F(1.0) / ir_clone(n);
}

// Builds a fresh load on each call. It sees whatever the cell holds at that point in the emitted
// code, so a read placed after a set_cell gets the new value.
IrExpr cell(std::uint32_t tagged, ValType t) {
  return ir_load(t, I(0), tagged);
}
IrInst set_cell(std::uint32_t tagged, IrExpr v, ValType t) {
  return ir_store(t, I(0), tagged, std::move(v));
}
// NaN is the only value that differs from itself, so this yields 0 for a missing value and 1
// otherwise.
IrExpr valid(std::uint32_t local) {
  return feq(G(local), G(local));
}

// Evaluates the expression once at this point, so later stores to the cells it read do not change
// the local.
std::uint32_t let(KernelBuilder& b, IrExpr e, ValType t) {
  std::uint32_t l = b.ctx.new_local(t);
  b.code.push_back(set(l, std::move(e)));
  return l;
}

// The window may vary at run time but must not exceed `bound`, which fixes the array size. The
// capacity local is set in the builder's current list, so create the ring where that code runs
// ahead of each use, outside any condition that its users do not share.
HistoryRing ring_create(KernelBuilder& b, IrExpr window, std::uint32_t bound) {
  HistoryRing r;
  r.array = b.ctx.state_array(bound + 1);
  r.head = b.ctx.state_slot(CellInit::i32_zero());
  r.count = b.ctx.state_slot(CellInit::zero());
  r.cap = b.ctx.new_local(ValType::I32);
  b.code.push_back(set(r.cap, iadd(i_from_f(ir_clone(window)), I(1))));
  r.window = std::move(window);
  return r;
}

HistoryRing lag_ring(KernelBuilder& b, const NumberArg& n, std::uint32_t x) {
  HistoryRing r = ring_create(b, ir_clone(n.value) + F(1.0), n.bound + 1);
  ir_append(b.code, ring_push(r, G(x)));
  return r;
}

// The value is written at head before head moves on, so head is always the next slot to write.
// With a window of 3 the capacity is 4 and head goes 0, 1, 2, 3, 0. The count stops at the window
// size, so a full ring stays full.
std::vector<IrInst> ring_push(const HistoryRing& r, IrExpr x) {
  return S(ir_store(ValType::F64, elem_addr(cell(r.head, ValType::I32)), r.array, std::move(x)),
           set_cell(r.head, ir_bin(IrBinOp::IRemU, iadd(cell(r.head, ValType::I32), I(1)), G(r.cap)), ValType::I32),
           set_cell(r.count, fmin(cell(r.count) + F(1.0), ir_clone(r.window))));
}

IrExpr ring_full(const HistoryRing& r) {
  return fge(cell(r.count), ir_clone(r.window));
}
IrExpr ring_count(const HistoryRing& r) {
  return cell(r.count);
}
IrExpr ring_count_i32(const HistoryRing& r) {
  return i_from_f(cell(r.count));
}

// Adding the capacity before subtracting keeps the index from going below zero, which the unsigned
// remainder needs; k must be less than the capacity. With capacity 4, head 1 and k = 2, the slot
// is (1 + 4 - 1 - 2) % 4 = 2.
IrExpr ring_back(const HistoryRing& r, IrExpr k) {
  return ir_load(
      ValType::F64,
      elem_addr(
          ir_bin(IrBinOp::IRemU, isub(isub(iadd(cell(r.head, ValType::I32), G(r.cap)), I(1)), std::move(k)), G(r.cap))),
      r.array);
}

// `body` is called once, while the code is being built, and receives the index local rather than a
// number. The loop is returned and not appended, so the caller must place it after the code that
// sets k.
std::vector<IrInst> counted_loop(KernelBuilder& b, std::uint32_t k,
                                 const std::function<std::vector<IrInst>(std::uint32_t i)>& body) {
  std::uint32_t i = b.ctx.new_local(ValType::I32);
  std::uint32_t out = b.ctx.new_label(), again = b.ctx.new_label();
  // The test comes before the body, so a k of zero or less runs it no times.
  Stmts inner = S(ir_br_if(out, ige(G(i), G(k))));
  ir_append(inner, body(i));
  ir_append(inner, S(set(i, iadd(G(i), I(1))), ir_br(again)));
  return S(set(i, I(0)), ir_block(out, S(ir_loop(again, std::move(inner)))));
}

namespace {
// Appends `code` under `cond` and gives the builder back its list.
void append_if(KernelBuilder& b, IrExpr cond, Stmts then_list, Stmts else_list = {}) {
  b.code.push_back(when(std::move(cond), std::move(then_list), std::move(else_list)));
}

// Runs `fill` with the builder writing into a fresh list, and returns that list.
Stmts nested(KernelBuilder& b, const std::function<void(KernelBuilder&)>& fill) {
  Stmts list;
  KernelBuilder inner{list, b.ctx};
  fill(inner);
  return list;
}

// Neumaier's summation step of `x` into (sum, compensation).
void compensated_add(KernelBuilder& b, std::uint32_t sum, std::uint32_t comp, IrExpr x) {
  // Adds x while saving the digits that rounding drops. With sum 1e16 and x = 1, t rounds to 1e16
  // and the lost 1 goes into the compensation. The larger operand is subtracted from first, and
  // the sum is stored last because both branches need its old value.
  std::uint32_t v = let(b, std::move(x));
  std::uint32_t t = let(b, cell(sum) + G(v));
  append_if(b, fge(fabs_(cell(sum)), fabs_(G(v))), S(set_cell(comp, cell(comp) + ((cell(sum) - G(t)) + G(v)))),
            S(set_cell(comp, cell(comp) + ((G(v) - G(t)) + cell(sum)))));
  b.code.push_back(set_cell(sum, G(t)));
}
}  // namespace

// Seeds with the mean of the first n valid values, then moves by the factor. For n = 3 and factor
// 0.5, inputs 2, 4, 6, 8 give 4 on the third and 0.5 * 8 + 0.5 * 4 = 6 on the fourth. n must be
// whole, since the seed is stored only when the count equals it. Missing input leaves the value as
// it was, so chained callers mask it.
std::uint32_t exponential_core(KernelBuilder& b, const IrExpr& n, IrExpr factor, std::uint32_t x) {
  std::uint32_t value = b.ctx.state_slot(CellInit::nan()), count = b.ctx.state_slot(CellInit::zero()),
                sum = b.ctx.state_slot(CellInit::zero());
  std::uint32_t f = let(b, std::move(factor));
  Stmts seed = S(set_cell(sum, cell(sum) + G(x)), set_cell(count, cell(count) + F(1.0)),
                 when(feq(cell(count), ir_clone(n)), S(set_cell(value, cell(sum) / ir_clone(n)))));
  Stmts step = S(set_cell(value, G(f) * G(x) + (F(1.0) - G(f)) * cell(value)));
  append_if(b, valid(x), S(when(flt(cell(count), ir_clone(n)), std::move(seed), std::move(step))));
  return let(b, cell(value));
}

// Keeps a running sum rather than adding up the window again. For n = 3, inputs 1, 2, 3, 4 give 6
// / 3 = 2 and then (6 - 1 + 4) / 3 = 3. The updated flag is 1 only on bars with valid input, even
// before the window fills.
SmaResult sma_core(KernelBuilder& b, const NumberArg& n, std::uint32_t x) {
  std::uint32_t sum = b.ctx.state_slot(CellInit::zero()), comp = b.ctx.state_slot(CellInit::zero()),
                value = b.ctx.state_slot(CellInit::nan());
  HistoryRing r = ring_create(b, ir_clone(n.value), n.bound);
  std::uint32_t u = let(b, I(0), ValType::I32);
  Stmts body = nested(b, [&](KernelBuilder& in) {
    Stmts remove = nested(in, [&](KernelBuilder& rm) {
      // Head is the next slot to write, and the ring has one slot more than the window, so the
      // oldest value in the window sits at head + 1. It has to be read before the push moves head.
      compensated_add(
          rm, sum, comp,
          fneg(ir_load(ValType::F64,
                       elem_addr(ir_bin(IrBinOp::IRemU, iadd(cell(r.head, ValType::I32), I(1)), G(r.cap))), r.array)));
    });
    in.code.push_back(when(ring_full(r), std::move(remove)));
    compensated_add(in, sum, comp, G(x));
    ir_append(in.code, ring_push(r, G(x)));
    in.code.push_back(set_cell(value, sel((cell(sum) + cell(comp)) / ir_clone(n.value), nan(), ring_full(r))));
    in.code.push_back(set(u, I(1)));
  });
  append_if(b, valid(x), std::move(body));
  return {let(b, cell(value)), u};
}

// Weighs the newest value by n and the oldest by 1, and divides by the sum of the weights. For 1,
// 2, 3 this is (3 * 3 + 2 * 2 + 1 * 1) / 6 = 14 / 6.
std::uint32_t wma_core(KernelBuilder& b, const IrExpr& n, std::uint32_t bound, std::uint32_t x) {
  std::uint32_t value = b.ctx.state_slot(CellInit::nan());
  HistoryRing r = ring_create(b, ir_clone(n), bound);
  Stmts body = nested(b, [&](KernelBuilder& in) {
    ir_append(in.code, ring_push(r, G(x)));
    Stmts full = nested(in, [&](KernelBuilder& fb) {
      std::uint32_t num = let(fb, F(0.0));
      std::uint32_t k = let(fb, i_from_f(ir_clone(n)), ValType::I32);
      ir_append(fb.code, counted_loop(fb, k, [&](std::uint32_t i) {
                  return S(set(num, G(num) + (ir_clone(n) - f_from_i(G(i))) * ring_back(r, G(i))));
                }));
      fb.code.push_back(set_cell(value, G(num) / ((ir_clone(n) * (ir_clone(n) + F(1.0))) / F(2.0))));
    });
    in.code.push_back(when(ring_full(r), std::move(full)));
  });
  append_if(b, valid(x), std::move(body));
  return let(b, cell(value));
}

std::uint32_t extreme_core(KernelBuilder& b, const NumberArg& n, std::uint32_t x, bool maximum, bool offset) {
  HistoryRing r = ring_create(b, ir_clone(n.value), n.bound);
  // Missing values are pushed too, so the window spans n bars and not n valid values.
  ir_append(b.code, ring_push(r, G(x)));
  std::uint32_t result = let(b, nan());
  Stmts full = nested(b, [&](KernelBuilder& in) {
    std::uint32_t best = let(in, nan()), where = let(in, nan());
    std::uint32_t k = let(in, i_from_f(ir_clone(n.value)), ValType::I32);
    ir_append(in.code, counted_loop(in, k, [&](std::uint32_t i) {
                std::uint32_t y = in.ctx.new_local(ValType::F64);
                IrExpr beats = maximum ? fgt(G(y), G(best)) : flt(G(y), G(best));
                // The first valid entry is taken as it is, since a comparison with NaN is false.
                // Later ones must be strictly better, so a tie keeps the newer: 5, 7, 7 from
                // newest to oldest gives 7 at offset 1.
                return S(set(y, ring_back(r, G(i))), when(iand(valid(y), ior(ieqz(valid(best)), std::move(beats))),
                                                          S(set(best, G(y)), set(where, f_from_i(G(i))))));
              }));
    in.code.push_back(set(result, G(offset ? where : best)));
  });
  append_if(b, ring_full(r), std::move(full));
  return result;
}

// Compares x with each of the n values before it, not neighbour with neighbour, so 2, 1, 3 counts
// as rising for n = 2. A missing value makes its comparison false.
std::uint32_t comparison_core(KernelBuilder& b, const NumberArg& n, std::uint32_t x, bool rising) {
  HistoryRing r = lag_ring(b, n, x);
  std::uint32_t result = let(b, nan());
  Stmts full = nested(b, [&](KernelBuilder& in) {
    std::uint32_t ok = let(in, valid(x), ValType::I32);
    std::uint32_t k = let(in, i_from_f(ir_clone(n.value)), ValType::I32);
    ir_append(in.code, counted_loop(in, k, [&](std::uint32_t i) {
                IrExpr prev = ring_back(r, iadd(G(i), I(1)));
                IrExpr beats = rising ? fgt(G(x), std::move(prev)) : flt(G(x), std::move(prev));
                return S(set(ok, iand(G(ok), std::move(beats))));
              }));
    in.code.push_back(set(result, ir_un(IrUnOp::FFromIU, G(ok))));
  });
  append_if(b, ring_full(r), std::move(full));
  // The unfilled window turns into 0 here, so callers get 0 or 1 and never NaN.
  return let(b, sel(F(0.0), G(result), fne(G(result), G(result))));
}

// Makes two passes over the ring, first for the mean and then for the squared deviations, so no
// rounding error builds up from bar to bar. Values 1 and 3 give mean 2 and variance 1.
VarianceResult variance_core(KernelBuilder& b, const NumberArg& n, std::uint32_t x) {
  std::uint32_t mean = b.ctx.state_slot(CellInit::nan()), var = b.ctx.state_slot(CellInit::nan());
  HistoryRing r = ring_create(b, ir_clone(n.value), n.bound);
  Stmts body = nested(b, [&](KernelBuilder& in) {
    ir_append(in.code, ring_push(r, G(x)));
    Stmts full = nested(in, [&](KernelBuilder& fb) {
      std::uint32_t k = let(fb, i_from_f(ir_clone(n.value)), ValType::I32);
      std::uint32_t s = let(fb, F(0.0));
      ir_append(fb.code, counted_loop(fb, k, [&](std::uint32_t i) { return S(set(s, G(s) + ring_back(r, G(i)))); }));
      std::uint32_t m = let(fb, G(s) / ir_clone(n.value));
      std::uint32_t q = let(fb, F(0.0));
      ir_append(fb.code, counted_loop(fb, k, [&](std::uint32_t i) {
                  std::uint32_t d = fb.ctx.new_local(ValType::F64);
                  return S(set(d, ring_back(r, G(i)) - G(m)), set(q, G(q) + G(d) * G(d)));
                }));
      fb.code.push_back(set_cell(mean, G(m)));
      fb.code.push_back(set_cell(var, G(q) / ir_clone(n.value)));
    });
    in.code.push_back(when(ring_full(r), std::move(full)));
  });
  append_if(b, valid(x), std::move(body));
  std::uint32_t rm = let(b, cell(mean));
  return {rm, let(b, cell(var))};
}

std::uint32_t true_range_core(KernelBuilder& b, std::uint32_t h, std::uint32_t l, std::uint32_t c) {
  std::uint32_t prev = b.ctx.state_slot(CellInit::nan());
  std::uint32_t t = let(b, G(h) - G(l));
  // Without an earlier close the range is just high minus low. With high 12, low 10 and a previous
  // close of 7 it is max(2, 5, 3) = 5. The close is stored afterwards, and a missing one keeps the
  // older.
  append_if(b, feq(cell(prev), cell(prev)),
            S(set(t, fmax(fmax(G(t), fabs_(G(h) - cell(prev))), fabs_(G(l) - cell(prev))))));
  append_if(b, valid(c), S(set_cell(prev, G(c))));
  return t;
}

std::uint32_t typical_price(KernelBuilder& b, std::uint32_t h, std::uint32_t l, std::uint32_t c) {
  return let(b, ((G(h) + G(l)) + G(c)) / F(3.0));
}

// A cross needs a strict order now and the opposite order or equality on the bar before: a going 1
// to 3 against a steady 2 crosses above. The first bar gives 0 because the cells are NaN.
std::uint32_t cross_core(KernelBuilder& b, std::uint32_t a, std::uint32_t bb, bool above, bool below) {
  std::uint32_t pa = b.ctx.state_slot(CellInit::nan()), pb = b.ctx.state_slot(CellInit::nan());
  auto up = [&] { return iand(fgt(G(a), G(bb)), fle(cell(pa), cell(pb))); };
  auto down = [&] { return iand(flt(G(a), G(bb)), fge(cell(pa), cell(pb))); };
  IrExpr cond = above && below ? ior(up(), down()) : above ? up() : down();
  std::uint32_t r = let(b, ir_un(IrUnOp::FFromIU, std::move(cond)));
  // Both values are stored even when missing, so the bar after a gap cannot report a cross.
  b.code.push_back(set_cell(pa, G(a)));
  b.code.push_back(set_cell(pb, G(bb)));
  return r;
}

}  // namespace kern
}  // namespace qx::script
