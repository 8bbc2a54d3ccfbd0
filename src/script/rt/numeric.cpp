// Powers of ten, rounding, the exact remainder and colour arithmetic as IR.
#include "script/ir/dsl.hpp"
#include "script/ir/ir.hpp"
#include "script/rt/runtime.hpp"

namespace qx::script {

using namespace dsl;

namespace {
constexpr std::uint32_t kBlock = 1, kLoop = 2;

// A loop that runs `body` while `cond` holds (the test is at the top).
IrInst while_loop(std::uint32_t block, std::uint32_t loop, IrExpr cond, Stmts body) {
  Stmts inner = S(ir_br_if(block, ieqz(std::move(cond))));
  ir_append(inner, std::move(body));
  inner.push_back(ir_br(loop));
  return ir_block(block, S(ir_loop(loop, std::move(inner))));
}

// A channel input limited to [lo, hi], NaN replaced by `nan_value`.
IrExpr limit(std::uint32_t v, double lo, double hi, double nan_value) {
  return sel(fmin(fmax(G(v), F(lo)), F(hi)), F(nan_value), feq(G(v), G(v)));
}
IrExpr to_byte(IrExpr v) {
  return i_from_f(fnearest(std::move(v)));
}
IrExpr byte_at(std::uint32_t colour, int shift) {
  return f_from_i(iand(ishru(G(colour), I(shift)), I(255)));
}
}  // namespace

IrFunction emit_rt_pow10() {
  IrFunction f = new_ir_function("rt_pow10", {ValType::I32}, ValType::F64);
  const std::uint32_t n = 0, r = local(f, ValType::F64);
  f.body =
      S(set(r, F(1.0)), while_loop(kBlock, kLoop, igt(G(n), I(0)), S(set(r, G(r) * F(10.0)), set(n, isub(G(n), I(1))))),
        ret(G(r)));
  return f;
}

// Half away from zero at d decimals. A scaled value of 2^52 or more is already a
// whole number (and the naive floor(y + 0.5) would carry it up, or overflow to
// infinity for large x), so x comes back unchanged; below that, the fraction
// y - floor(y) is exact and is compared with one half directly rather than
// adding 0.5, which rounds 0.49999999999999994 up to 1.
IrFunction emit_rt_round(std::uint32_t rt_pow10) {
  IrFunction f = new_ir_function("rt_round", {ValType::F64, ValType::F64}, ValType::F64);
  const std::uint32_t x = 0, d = 1;
  const std::uint32_t n = local(f, ValType::I32), p = local(f, ValType::F64), y = local(f, ValType::F64),
                      r = local(f, ValType::F64);
  f.body = S(when(fne(G(d), G(d)), S(ret(Fb(0x7ff8000000000000ull)))), set(n, i_from_f(G(d))),
             when(ilt(G(n), I(0)), S(set(n, I(0)))), when(igt(G(n), I(10)), S(set(n, I(10)))),
             set(p, ir_call(rt_pow10, ir_args(G(n)))), set(y, fabs_(G(x)) * G(p)),
             when(fge(G(y), F(4503599627370496.0)), S(ret(G(x)))), set(r, ffloor(G(y))),
             when(fge(G(y) - G(r), F(0.5)), S(set(r, G(r) + F(1.0)))), ret(fcopysign(G(r) / G(p), G(x))));
  return f;
}

// x - trunc(x / y) * y exactly, on the bit patterns (long division of the mantissas).
IrFunction emit_rt_fmod() {
  IrFunction f = new_ir_function("rt_fmod", {ValType::F64, ValType::F64}, ValType::F64);
  const std::uint32_t x = 0, y = 1;
  const std::uint32_t ux = local(f, ValType::I64), uy = local(f, ValType::I64), sx = local(f, ValType::I64),
                      d = local(f, ValType::I64), i = local(f, ValType::I64);
  const std::uint32_t ex = local(f, ValType::I32), ey = local(f, ValType::I32);
  const std::int64_t bit52 = std::int64_t(1) << 52;
  auto zero_x = [&] { return ret(F(0.0) * G(x)); };
  // Mantissa with the implicit bit, subnormals shifted up so bit 52 is their top bit.
  auto normalise = [&](std::uint32_t u, std::uint32_t e, std::uint32_t b, std::uint32_t l) {
    return when(ieqz(G(e)),
                S(set(i, lshl(G(u), L(12))),
                  while_loop(b, l, lges(G(i), L(0)), S(set(e, isub(G(e), I(1))), set(i, lshl(G(i), L(1))))),
                  set(u, lshl(G(u), l_from_i(isub(I(1), G(e)))))),
                S(set(u, lor(land(G(u), L(bit52 - 1)), L(bit52)))));
  };
  auto subtract = [&] {
    return S(set(d, lsub(G(ux), G(uy))), when(lges(G(d), L(0)), S(when(leqz(G(d)), S(zero_x())), set(ux, G(d)))));
  };
  Stmts reduce = subtract();
  ir_append(reduce, S(set(ux, lshl(G(ux), L(1))), set(ex, isub(G(ex), I(1)))));
  f.body = S(set(ux, bits_of(G(x))), set(uy, bits_of(G(y))), set(ex, iand(i_from_l(lshru(G(ux), L(52))), I(0x7ff))),
             set(ey, iand(i_from_l(lshru(G(uy), L(52))), I(0x7ff))), set(sx, land(G(ux), L(std::int64_t(1ull << 63)))),
             when(ior(ior(leqz(lshl(G(uy), L(1))), fne(G(y), G(y))), ieq(G(ex), I(0x7ff))),
                  S(ret((G(x) * G(y)) / (G(x) * G(y))))),
             when(ir_bin(IrBinOp::LLeU, lshl(G(ux), L(1)), lshl(G(uy), L(1))),
                  S(when(leq(lshl(G(ux), L(1)), lshl(G(uy), L(1))), S(zero_x())), ret(G(x)))),
             normalise(ux, ex, 3, 4), normalise(uy, ey, 5, 6),
             while_loop(kBlock, kLoop, igt(G(ex), G(ey)), std::move(reduce)));
  ir_append(f.body, subtract());
  ir_append(f.body,
            S(while_loop(7, 8, leqz(lshru(G(ux), L(52))), S(set(ux, lshl(G(ux), L(1))), set(ex, isub(G(ex), I(1))))),
              when(igt(G(ex), I(0)), S(set(ux, lor(lsub(G(ux), L(bit52)), lshl(l_from_iu(G(ex)), L(52))))),
                   S(set(ux, lshru(G(ux), l_from_i(isub(I(1), G(ex))))))),
              ret(f_from_bits(lor(G(ux), G(sx))))));
  return f;
}

IrFunction emit_rt_rgb() {
  IrFunction f = new_ir_function("rt_rgb", {ValType::F64, ValType::F64, ValType::F64, ValType::F64}, ValType::I32);
  f.body = S(ret(ior(ior(ior(to_byte(limit(0, 0, 255, 0)), ishl(to_byte(limit(1, 0, 255, 0)), I(8))),
                         ishl(to_byte(limit(2, 0, 255, 0)), I(16))),
                     ishl(to_byte((limit(3, 0, 100, 100) * F(255.0)) / F(100.0)), I(24)))));
  return f;
}

IrFunction emit_rt_fade() {
  IrFunction f = new_ir_function("rt_fade", {ValType::I32, ValType::F64}, ValType::I32);
  const std::uint32_t c = 0, tr = 1, t = local(f, ValType::F64);
  f.body = S(when(ieqz(G(c)), S(ret(I(0)))), set(t, limit(tr, 0, 100, 0)),
             ret(ior(iand(G(c), I(0xffffff)), ishl(to_byte((byte_at(c, 24) * (F(100.0) - G(t))) / F(100.0)), I(24)))));
  return f;
}

IrFunction emit_rt_mix() {
  IrFunction f = new_ir_function("rt_mix", {ValType::I32, ValType::I32, ValType::F64}, ValType::I32);
  const std::uint32_t c1 = 0, c2 = 1, tp = 2, t = local(f, ValType::F64);
  auto channel = [&](int shift) {
    return ishl(to_byte(byte_at(c1, shift) + (byte_at(c2, shift) - byte_at(c1, shift)) * G(t)), I(shift));
  };
  f.body = S(when(ior(ieqz(G(c1)), ieqz(G(c2))), S(ret(I(0)))), set(t, limit(tp, 0, 1, 0)),
             ret(ior(ior(ior(channel(0), channel(8)), channel(16)), channel(24))));
  return f;
}

}  // namespace qx::script
