// exp, log, log10, scalbn and pow as IR: transcriptions of fdlibm (the FreeBSD
// and musl forms) that keep every coefficient and the order of every operation,
// so the results equal the C routines (and Java's StrictMath) bit for bit in
// round-to-nearest. Where a C routine indexes a two-entry table by a sign or
// interval bit, the IR selects between two constants. Special results that C
// forms by overflowing or dividing by zero are written as the constants.
#include "script/ir/dsl.hpp"
#include "script/ir/ir.hpp"
#include "script/rt/float_words.hpp"
#include "script/rt/runtime.hpp"

namespace qx::script {

using namespace dsl;

IrExpr ir_high_word(IrExpr x) {
  return i_from_l(lshru(bits_of(std::move(x)), L(32)));
}
IrExpr ir_low_word(IrExpr x) {
  return i_from_l(bits_of(std::move(x)));
}
// Truncates toward zero to a head of at most 21 significant bits. The product of two such heads
// fits in a double's 53 bits, so it is exact, which the split arithmetic in rt_pow relies on.
IrExpr ir_clear_low_word(IrExpr x) {
  return f_from_bits(land(bits_of(std::move(x)), L(std::int64_t(0xffffffff00000000ull))));
}
IrExpr ir_set_high_word(IrExpr x, IrExpr hi) {
  return f_from_bits(lor(lshl(l_from_iu(std::move(hi)), L(32)), land(bits_of(std::move(x)), L(0xffffffff))));
}
// The low word must be zero-extended: a sign-extended one with its top bit set would fill the high
// word with ones.
IrExpr ir_from_words(IrExpr hi, IrExpr lo) {
  return f_from_bits(lor(lshl(l_from_iu(std::move(hi)), L(32)), l_from_iu(std::move(lo))));
}
// Builds c[0] + x * (c[1] + x * (...)) from the innermost term outward. The span must not be
// empty, and x is copied into each step, so callers pass a plain local read rather than a costly
// expression.
IrExpr ir_horner(IrExpr x, std::span<const double> c) {
  IrExpr tree = F(c.back());
  for (std::size_t i = c.size() - 1; i-- > 0;) tree = F(c[i]) + ir_clone(x) * std::move(tree);
  return tree;
}

namespace {

constexpr std::uint64_t kInf = 0x7ff0000000000000ull;
constexpr std::uint64_t kNegInf = 0xfff0000000000000ull;
constexpr std::uint64_t kNaN = 0x7ff8000000000000ull;
// ln 2 as a head and a tail. The head ends in 21 zero bits, so its product with an exponent of up
// to 11 bits is exact and the rounding error stays in the small tail term.
constexpr std::uint64_t kLn2Hi = 0x3fe62e42fee00000ull;
constexpr std::uint64_t kLn2Lo = 0x3dea39ef35793c76ull;
constexpr std::uint64_t kTwo1023 = 0x7fe0000000000000ull;

// The exponential's polynomial, shared by exp and pow.
constexpr double kP[] = {std::bit_cast<double>(0x3fc555555555553eull), std::bit_cast<double>(0xbf66c16c16bebd93ull),
                         std::bit_cast<double>(0x3f11566aaf25de2cull), std::bit_cast<double>(0xbebbbd41c5d26bf1ull),
                         std::bit_cast<double>(0x3e66376972bea4d0ull)};
// The series of rt_log in z = s * s is split into even and odd powers of z, so each half is a
// polynomial in w = z * z.
constexpr double kLgEven[] = {std::bit_cast<double>(0x3fd999999997fa04ull),
                              std::bit_cast<double>(0x3fcc71c51d8e78afull),
                              std::bit_cast<double>(0x3fc39a09d078c69full)};
constexpr double kLgOdd[] = {std::bit_cast<double>(0x3fe5555555555593ull), std::bit_cast<double>(0x3fd2492494229359ull),
                             std::bit_cast<double>(0x3fc7466496cb03deull),
                             std::bit_cast<double>(0x3fc2f112df3e5244ull)};
constexpr double kL[] = {std::bit_cast<double>(0x3fe3333333333303ull), std::bit_cast<double>(0x3fdb6db6db6fabffull),
                         std::bit_cast<double>(0x3fd55555518f264dull), std::bit_cast<double>(0x3fd17460a91d4101ull),
                         std::bit_cast<double>(0x3fcd864a93c9db65ull), std::bit_cast<double>(0x3fca7e284a454eefull)};

// The first steps of log and log10: zero, negative, subnormal and non-finite x.
// Leaves hx, lx and k set (k = -54 for a subnormal x scaled by 2^54).
Stmts log_prologue(std::uint32_t x, std::uint32_t hx, std::uint32_t lx, std::uint32_t k) {
  // The signed test on hx catches negative, zero and subnormal x at once. Zero of either sign has
  // to be tested before the sign, or -0 would give NaN instead of -infinity. After scaling, hx is
  // read again but lx still belongs to the unscaled x. The final x + x passes on +infinity and
  // NaN.
  return S(set(hx, ir_high_word(G(x))), set(lx, ir_low_word(G(x))), set(k, I(0)),
           when(ilt(G(hx), I(0x100000)), S(when(ieq(ior(iand(G(hx), I(0x7fffffff)), G(lx)), I(0)), S(ret(Fb(kNegInf)))),
                                           when(ilt(G(hx), I(0)), S(ret(Fb(kNaN)))), set(k, I(-54)),
                                           set(x, G(x) * Fb(0x4350000000000000ull)), set(hx, ir_high_word(G(x))))),
           when(ige(G(hx), I(0x7ff00000)), S(ret(G(x) + G(x)))));
}

}  // namespace

IrFunction emit_rt_exp() {
  IrFunction f = new_ir_function("rt_exp", {ValType::F64}, ValType::F64);
  const std::uint32_t x = 0, hx = local(f, ValType::I32), xsb = local(f, ValType::I32), k = local(f, ValType::I32),
                      hi = local(f, ValType::F64), lo = local(f, ValType::F64), c = local(f, ValType::F64),
                      t = local(f, ValType::F64), y = local(f, ValType::F64), twopk = local(f, ValType::F64);
  // Writes 2^kk straight into the exponent field, which is right for kk in -1022..1023: kk = 1
  // gives 0x40000000, the high word of 2.0. The body therefore treats k = 1024 separately, and for
  // k below -1021 it adds 1000 here and multiplies by 2^-1000 at the end.
  auto twopk_for = [&](IrExpr kk) { return ir_from_words(iadd(I(0x3ff00000), ishl(std::move(kk), I(20))), I(0)); };
  // Writes x as k * ln 2 + r with r = hi - lo, evaluates exp(r) and scales by 2^k. Between about
  // 0.5 and 1.5 ln 2, k is simply 1 or -1; beyond that x / ln 2 is rounded by adding a signed half
  // and truncating. For x = 10 that is 14.93, so k = 14 and r is about 0.296. When |x| is below
  // 2^-28, 1 + x is returned. The k = 0 return must precede the general formula's use of hi and
  // lo, which are still zero then.
  f.body =
      S(set(hx, ir_high_word(G(x))), set(xsb, iand(ishru(G(hx), I(31)), I(1))), set(hx, iand(G(hx), I(0x7fffffff))),
        when(igeu(G(hx), I(0x40862e42)),
             S(when(igeu(G(hx), I(0x7ff00000)),
                    S(when(ine(ior(iand(G(hx), I(0xfffff)), ir_low_word(G(x))), I(0)), S(ret(G(x) + G(x)))),
                      ret(sel(G(x), F(0.0), ieq(G(xsb), I(0)))))),
               when(fgt(G(x), Fb(0x40862e42fefa39efull)), S(ret(Fb(kInf)))),
               when(flt(G(x), Fb(0xc0874910d52d3051ull)), S(ret(F(0.0)))))),
        set(k, I(0)), set(hi, F(0.0)), set(lo, F(0.0)),
        when(igtu(G(hx), I(0x3fd62e42)),
             S(when(iltu(G(hx), I(0x3ff0a2b2)),
                    S(set(hi, G(x) - sel(Fb(kLn2Hi | (1ull << 63)), Fb(kLn2Hi), G(xsb))),
                      set(lo, sel(Fb(kLn2Lo | (1ull << 63)), Fb(kLn2Lo), G(xsb))),
                      set(k, isub(isub(I(1), G(xsb)), G(xsb)))),
                    S(set(k, i_from_f(Fb(0x3ff71547652b82feull) * G(x) + sel(F(-0.5), F(0.5), G(xsb)))),
                      set(t, f_from_i(G(k))), set(hi, G(x) - G(t) * Fb(kLn2Hi)), set(lo, G(t) * Fb(kLn2Lo)))),
               set(x, G(hi) - G(lo))),
             S(when(iltu(G(hx), I(0x3e300000)), S(ret(F(1.0) + G(x)))))),
        set(t, G(x) * G(x)), set(twopk, sel(twopk_for(G(k)), twopk_for(iadd(G(k), I(1000))), ige(G(k), I(-1021)))),
        set(c, G(x) - G(t) * ir_horner(G(t), kP)),
        when(ieq(G(k), I(0)), S(ret(F(1.0) - ((G(x) * G(c)) / (G(c) - F(2.0)) - G(x))))),
        set(y, F(1.0) - ((G(lo) - (G(x) * G(c)) / (F(2.0) - G(c))) - G(hi))),
        when(ige(G(k), I(-1021)),
             S(when(ieq(G(k), I(1024)), S(ret((G(y) * F(2.0)) * Fb(kTwo1023)))), ret(G(y) * G(twopk)))),
        ret((G(y) * G(twopk)) * Fb(0x0170000000000000ull)));
  return f;
}

IrFunction emit_rt_scalbn() {
  IrFunction f = new_ir_function("rt_scalbn", {ValType::F64, ValType::I32}, ValType::F64);
  const std::uint32_t x = 0, n = 1, y = local(f, ValType::F64);
  const std::uint64_t down = 0x0360000000000000ull;  // 2^-969
  // The nested lists are built innermost first, because each one is moved into the next. Two steps
  // of 1023 and a clamp to 1023 are enough: even 2^-1074 overflows after them.
  Stmts up3 = S(set(n, I(1023)));
  Stmts up2 = S(set(y, G(y) * Fb(kTwo1023)), set(n, isub(G(n), I(1023))), when(igt(G(n), I(1023)), std::move(up3)));
  Stmts up = S(set(y, G(y) * Fb(kTwo1023)), set(n, isub(G(n), I(1023))), when(igt(G(n), I(1023)), std::move(up2)));
  // Each step down multiplies by 2^-969 rather than 2^-1022. A count below -1022 is then still
  // below -53 afterwards, so the intermediate product does not lose bits in the subnormal range
  // before the last multiplication, which would round twice.
  Stmts down3 = S(set(n, I(-1022)));
  Stmts down2 = S(set(y, G(y) * Fb(down)), set(n, iadd(G(n), I(969))), when(ilt(G(n), I(-1022)), std::move(down3)));
  Stmts down1 = S(set(y, G(y) * Fb(down)), set(n, iadd(G(n), I(969))), when(ilt(G(n), I(-1022)), std::move(down2)));
  // By now n lies in -1022..1023, so the biased exponent is 1..2046 and the factor is a normal
  // number.
  f.body = S(set(y, G(x)), when(igt(G(n), I(1023)), std::move(up), S(when(ilt(G(n), I(-1022)), std::move(down1)))),
             ret(G(y) * f_from_bits(lshl(l_from_i(iadd(I(0x3ff), G(n))), L(52)))));
  return f;
}

IrFunction emit_rt_log() {
  IrFunction f = new_ir_function("rt_log", {ValType::F64}, ValType::F64);
  const std::uint32_t x = 0;
  const std::uint32_t hx = local(f, ValType::I32), lx = local(f, ValType::I32), k = local(f, ValType::I32),
                      i = local(f, ValType::I32), j = local(f, ValType::I32);
  const std::uint32_t ff = local(f, ValType::F64), s = local(f, ValType::F64), z = local(f, ValType::F64),
                      R = local(f, ValType::F64), w = local(f, ValType::F64), t1 = local(f, ValType::F64),
                      t2 = local(f, ValType::F64), dk = local(f, ValType::F64), hfsq = local(f, ValType::F64);
  auto ln2_hi = [] { return Fb(kLn2Hi); };
  auto ln2_lo = [] { return Fb(kLn2Lo); };
  f.body = log_prologue(x, hx, lx, k);
  // Splits x into 2^k * (1 + ff) with 1 + ff between about sqrt(2)/2 and sqrt(2). The addition to
  // hx carries into bit 20 when the fraction is above that range, which halves x and raises k: x =
  // 3 starts as k = 1 and 1.5, and becomes k = 2 and 0.75. The test for less than 3 matches |ff|
  // below about 2^-20, where a short series suffices. Later, i | j is positive exactly when hx
  // lies in 0x6147a..0x6b851, as either difference being negative sets the sign bit.
  ir_append(
      f.body,
      S(set(k, iadd(G(k), isub(ishrs(G(hx), I(20)), I(1023)))), set(hx, iand(G(hx), I(0xfffff))),
        set(i, iand(iadd(G(hx), I(0x95f64)), I(0x100000))),
        set(x, ir_set_high_word(G(x), ior(G(hx), ixor(G(i), I(0x3ff00000))))), set(k, iadd(G(k), ishrs(G(i), I(20)))),
        set(ff, G(x) - F(1.0)),
        when(ilt(iand(I(0xfffff), iadd(I(2), G(hx))), I(3)),
             S(when(feq(G(ff), F(0.0)), S(when(ieq(G(k), I(0)), S(ret(F(0.0)))), set(dk, f_from_i(G(k))),
                                          ret(G(dk) * ln2_hi() + G(dk) * ln2_lo()))),
               set(R, (G(ff) * G(ff)) * (F(0.5) - Fb(0x3fd5555555555555ull) * G(ff))),
               when(ieq(G(k), I(0)), S(ret(G(ff) - G(R)))), set(dk, f_from_i(G(k))),
               ret(G(dk) * ln2_hi() - ((G(R) - G(dk) * ln2_lo()) - G(ff))))),
        set(s, G(ff) / (F(2.0) + G(ff))), set(dk, f_from_i(G(k))), set(z, G(s) * G(s)), set(i, isub(G(hx), I(0x6147a))),
        set(w, G(z) * G(z)), set(j, isub(I(0x6b851), G(hx))), set(t1, G(w) * ir_horner(G(w), kLgEven)),
        set(t2, G(z) * ir_horner(G(w), kLgOdd)), set(i, ior(G(i), G(j))), set(R, G(t2) + G(t1)),
        when(igt(G(i), I(0)),
             S(set(hfsq, (F(0.5) * G(ff)) * G(ff)),
               when(ieq(G(k), I(0)), S(ret(G(ff) - (G(hfsq) - G(s) * (G(hfsq) + G(R)))))),
               ret(G(dk) * ln2_hi() - ((G(hfsq) - (G(s) * (G(hfsq) + G(R)) + G(dk) * ln2_lo())) - G(ff))))),
        when(ieq(G(k), I(0)), S(ret(G(ff) - G(s) * (G(ff) - G(R))))),
        ret(G(dk) * ln2_hi() - ((G(s) * (G(ff) - G(R)) - G(dk) * ln2_lo()) - G(ff)))));
  return f;
}

IrFunction emit_rt_log10(std::uint32_t rt_log) {
  IrFunction f = new_ir_function("rt_log10", {ValType::F64}, ValType::F64);
  const std::uint32_t x = 0;
  const std::uint32_t hx = local(f, ValType::I32), lx = local(f, ValType::I32), k = local(f, ValType::I32),
                      i = local(f, ValType::I32);
  const std::uint32_t y = local(f, ValType::F64), z = local(f, ValType::F64);
  f.body = log_prologue(x, hx, lx, k);
  // For x below 1 the exponent is raised by one and the fraction taken from [0.5, 1), so the two
  // logarithms that are summed never have opposite signs and cannot cancel. x = 0.25 has k = -2,
  // giving y = -1 and a reduced x of 0.5. The product with the larger part of log10(2) is added
  // last, to keep the small terms' bits.
  ir_append(f.body,
            S(set(k, iadd(G(k), isub(ishrs(G(hx), I(20)), I(1023)))), set(i, ishru(G(k), I(31))),
              set(hx, ior(iand(G(hx), I(0xfffff)), ishl(isub(I(0x3ff), G(i)), I(20)))),
              set(y, f_from_i(iadd(G(k), G(i)))), set(x, ir_set_high_word(G(x), G(hx))),
              set(z, G(y) * Fb(0x3d59fef311f12b36ull) + Fb(0x3fdbcb7b1526e50eull) * ir_call(rt_log, ir_args(G(x)))),
              ret(G(z) + G(y) * Fb(0x3fd34413509f6000ull))));
  return f;
}

// Computes log2(|x|) as t1 + t2, multiplies it by y into p_h + p_l, splits off the nearest integer
// n and raises 2 to the remainder.
IrFunction emit_rt_pow(std::uint32_t rt_scalbn) {
  IrFunction f = new_ir_function("rt_pow", {ValType::F64, ValType::F64}, ValType::F64);
  const std::uint32_t x = 0, y = 1;
  auto fl = [&] { return local(f, ValType::F64); };
  auto il = [&] { return local(f, ValType::I32); };
  const std::uint32_t z = fl(), ax = fl(), z_h = fl(), z_l = fl(), p_h = fl(), p_l = fl(), y1 = fl(), t1 = fl(),
                      t2 = fl(), r = fl(), s = fl(), t = fl(), u = fl(), v = fl(), w = fl();
  // ss is (ax - bp_k) / (ax + bp_k), the argument of the logarithm series. The _h locals are
  // truncated heads and the _l locals recover what truncation dropped, so the order of these
  // subtractions must stay as it is.
  const std::uint32_t ss = fl(), s2 = fl(), s_h = fl(), s_l = fl(), t_h = fl(), t_l = fl();
  // The table entries chosen by k: the interval's centre, then log2 of it as head and tail.
  // Fractions up to about sqrt(1.5) use 1, those up to about sqrt(3) use 1.5, and larger ones are
  // halved and use 1 with n raised. For |x| = 3, n = 1 and the centre is 1.5.
  const std::uint32_t bp_k = fl(), dp_h_k = fl(), dp_l_k = fl();
  // These are reused between phases: k is the exponent of y, then the interval index, then the
  // exponent of z; n is a sign test, then the exponent of x, then the integer part of the result's
  // logarithm.
  const std::uint32_t i = il(), j = il(), k = il(), yisint = il(), n = il();
  const std::uint32_t hx = il(), hy = il(), ix = il(), iy = il(), lx = il(), ly = il();
  auto inf = [] { return Fb(kInf); };

  // |y| > 2^31: log2(x) from a short series around 1 (x is within 2^-20 of it).
  Stmts big_y =
      S(when(igtu(G(iy), I(0x43f00000)),
             S(when(ile(G(ix), I(0x3fefffff)), S(ret(sel(inf(), F(0.0), ilt(G(hy), I(0)))))),
               when(ige(G(ix), I(0x3ff00000)), S(ret(sel(inf(), F(0.0), igt(G(hy), I(0)))))))),
        when(ilt(G(ix), I(0x3fefffff)), S(ret(sel(G(s) * inf(), G(s) * F(0.0), ilt(G(hy), I(0)))))),
        when(igt(G(ix), I(0x3ff00000)), S(ret(sel(G(s) * inf(), G(s) * F(0.0), igt(G(hy), I(0)))))),
        set(t, G(ax) - F(1.0)), set(w, (G(t) * G(t)) * (F(0.5) - G(t) * (Fb(0x3fd5555555555555ull) - G(t) * F(0.25)))),
        set(u, Fb(0x3ff7154760000000ull) * G(t)),
        set(v, G(t) * Fb(0x3e54ae0bf85ddf44ull) - G(w) * Fb(0x3ff71547652b82feull)),
        set(t1, ir_clear_low_word(G(u) + G(v))), set(t2, G(v) - (G(t1) - G(u))));

  // |y| <= 2^31: log2(ax) in two pieces through the interval table {1, 1.5}.
  Stmts small_y = S(
      set(n, I(0)),
      when(ilt(G(ix), I(0x100000)),
           S(set(ax, G(ax) * Fb(0x4340000000000000ull)), set(n, isub(G(n), I(53))), set(ix, ir_high_word(G(ax))))),
      set(n, iadd(G(n), isub(ishrs(G(ix), I(20)), I(0x3ff)))), set(j, iand(G(ix), I(0xfffff))),
      set(ix, ior(G(j), I(0x3ff00000))),
      when(ile(G(j), I(0x3988e)), S(set(k, I(0))),
           S(when(ilt(G(j), I(0xbb67a)), S(set(k, I(1))),
                  S(set(k, I(0)), set(n, iadd(G(n), I(1))), set(ix, isub(G(ix), I(0x100000))))))),
      set(ax, ir_set_high_word(G(ax), G(ix))), set(bp_k, sel(F(1.5), F(1.0), G(k))),
      set(dp_h_k, sel(Fb(0x3fe2b80340000000ull), F(0.0), G(k))),
      set(dp_l_k, sel(Fb(0x3e4cfdeb43cfd006ull), F(0.0), G(k))), set(u, G(ax) - G(bp_k)),
      set(v, F(1.0) / (G(ax) + G(bp_k))), set(ss, G(u) * G(v)), set(s_h, ir_clear_low_word(G(ss))),
      set(t_h, ir_from_words(iadd(iadd(ior(ishrs(G(ix), I(1)), I(0x20000000)), I(0x80000)), ishl(G(k), I(18))), I(0))),
      set(t_l, G(ax) - (G(t_h) - G(bp_k))), set(s_l, G(v) * ((G(u) - G(s_h) * G(t_h)) - G(s_h) * G(t_l))),
      set(s2, G(ss) * G(ss)), set(r, (G(s2) * G(s2)) * ir_horner(G(s2), kL)), set(r, G(r) + G(s_l) * (G(s_h) + G(ss))),
      set(s2, G(s_h) * G(s_h)), set(t_h, ir_clear_low_word((F(3.0) + G(s2)) + G(r))),
      set(t_l, G(r) - ((G(t_h) - F(3.0)) - G(s2))), set(u, G(s_h) * G(t_h)), set(v, G(s_l) * G(t_h) + G(t_l) * G(ss)),
      set(p_h, ir_clear_low_word(G(u) + G(v))), set(p_l, G(v) - (G(p_h) - G(u))),
      set(z_h, Fb(0x3feec709e0000000ull) * G(p_h)),
      set(z_l, (Fb(0xbe3e2fe0145b01f5ull) * G(p_h) + G(p_l) * Fb(0x3feec709dc3a03fdull)) + G(dp_l_k)),
      set(t, f_from_i(G(n))), set(t1, ir_clear_low_word(((G(z_h) + G(z_l)) + G(dp_h_k)) + G(t))),
      set(t2, G(z_l) - (((G(t1) - G(t)) - G(dp_h_k)) - G(z_h))));

  // x is +-0, +-inf or +-1: the result is |x| or its reciprocal, with the sign for odd y.
  Stmts neg_x = S(when(ieq(ior(isub(G(ix), I(0x3ff00000)), G(yisint)), I(0)), S(set(z, (G(z) - G(z)) / (G(z) - G(z)))),
                       S(when(ieq(G(yisint), I(1)), S(set(z, fneg(G(z))))))));
  // Runs when the low word of x is zero, so ix alone identifies these values. The reciprocal comes
  // before the sign: for x = -0 and y = -3, z goes from 0 to +infinity to -infinity. For x = -1
  // and a non-integer y, 0 / 0 produces the NaN.
  Stmts special_x = S(when(ior(ior(ieq(G(ix), I(0x7ff00000)), ieq(G(ix), I(0))), ieq(G(ix), I(0x3ff00000))),
                           S(set(z, G(ax)), when(ilt(G(hy), I(0)), S(set(z, F(1.0) / G(z)))),
                             when(ilt(G(hx), I(0)), std::move(neg_x)), ret(G(z)))));
  // For negative x: yisint = 0 when y is not an integer, 1 when odd, 2 when even.
  Stmts int_by_low = S(set(j, ishru(G(ly), isub(I(52), G(k)))),
                       when(ieq(ishl(G(j), isub(I(52), G(k))), G(ly)), S(set(yisint, isub(I(2), iand(G(j), I(1)))))));
  // Shifting the fraction bits out and back leaves iy unchanged when y is an integer. For y = 3, k
  // = 1 and j = 0x801, which is odd, so yisint = 1; for 2.5 the round trip loses a bit and yisint
  // stays 0.
  Stmts int_by_high =
      S(when(ieq(G(ly), I(0)),
             S(set(j, ishrs(G(iy), isub(I(20), G(k)))),
               when(ieq(ishl(G(j), isub(I(20), G(k))), G(iy)), S(set(yisint, isub(I(2), iand(G(j), I(1)))))))));
  // Above 20 the units bit lies in the low word. The caller's limit of 2^53 keeps k at 52 or less,
  // so the shift by 52 - k stays within 0..31.
  Stmts at_least_one = S(set(k, isub(ishrs(G(iy), I(20)), I(0x3ff))),
                         when(igt(G(k), I(20)), std::move(int_by_low), std::move(int_by_high)));
  Stmts odd_even = S(when(ige(G(iy), I(0x43400000)), S(set(yisint, I(2))),
                          S(when(ige(G(iy), I(0x3ff00000)), std::move(at_least_one)))));
  // n starts as 0 for negative x and -1 otherwise, so the two OR tests can match for negative x
  // alone: the first returns NaN for a non-integer y, the second sets s to -1 for an odd one. Both
  // must precede small_y, which overwrites n. At exactly 1024 or -1075 the tail p_l decides
  // between a limit and a finite result. For 2^10, z = 10, n = 10 and the remainder is 0, so 1.0
  // has its exponent raised by 10. A result whose exponent would drop to 0 or below goes through
  // rt_scalbn, since adding to the exponent field cannot form a subnormal.
  f.body =
      S(when(ior(fne(G(x), G(x)), fne(G(y), G(y))), S(ret(Fb(kNaN)))), set(hx, ir_high_word(G(x))),
        set(lx, ir_low_word(G(x))), set(hy, ir_high_word(G(y))), set(ly, ir_low_word(G(y))),
        set(ix, iand(G(hx), I(0x7fffffff))), set(iy, iand(G(hy), I(0x7fffffff))),
        when(ieq(ior(G(iy), G(ly)), I(0)), S(ret(F(1.0)))),
        when(iand(ieq(G(hx), I(0x3ff00000)), ieq(G(lx), I(0))), S(ret(F(1.0)))), set(yisint, I(0)),
        when(ilt(G(hx), I(0)), std::move(odd_even)),
        when(ieq(G(ly), I(0)), S(when(ieq(G(iy), I(0x7ff00000)),
                                      S(when(ieq(ior(isub(G(ix), I(0x3ff00000)), G(lx)), I(0)), S(ret(F(1.0)))),
                                        when(ige(G(ix), I(0x3ff00000)), S(ret(sel(G(y), F(0.0), ige(G(hy), I(0))))),
                                             S(ret(sel(fneg(G(y)), F(0.0), ilt(G(hy), I(0)))))))),
                                 when(ieq(G(iy), I(0x3ff00000)), S(ret(sel(F(1.0) / G(x), G(x), ilt(G(hy), I(0)))))),
                                 when(ieq(G(hy), I(0x40000000)), S(ret(G(x) * G(x)))),
                                 when(iand(ieq(G(hy), I(0x3fe00000)), ige(G(hx), I(0))), S(ret(fsqrt(G(x))))))),
        set(ax, fabs_(G(x))), when(ieq(G(lx), I(0)), std::move(special_x)), set(n, isub(ishru(G(hx), I(31)), I(1))),
        when(ieq(ior(G(n), G(yisint)), I(0)), S(ret((G(x) - G(x)) / (G(x) - G(x))))), set(s, F(1.0)),
        when(ieq(ior(G(n), isub(G(yisint), I(1))), I(0)), S(set(s, F(-1.0)))),
        when(igtu(G(iy), I(0x41e00000)), std::move(big_y), std::move(small_y)), set(y1, ir_clear_low_word(G(y))),
        set(p_l, (G(y) - G(y1)) * G(t1) + G(y) * G(t2)), set(p_h, G(y1) * G(t1)), set(z, G(p_l) + G(p_h)),
        set(j, ir_high_word(G(z))), set(i, ir_low_word(G(z))),
        when(ige(G(j), I(0x40900000)),
             S(when(ine(ior(isub(G(j), I(0x40900000)), G(i)), I(0)), S(ret(G(s) * inf()))),
               when(fgt(G(p_l) + Fb(0x3c971547652b82feull), G(z) - G(p_h)), S(ret(G(s) * inf())))),
             S(when(ige(iand(G(j), I(0x7fffffff)), I(0x4090cc00)),
                    S(when(ine(ior(isub(G(j), Iu(0xc090cc00)), G(i)), I(0)), S(ret(G(s) * F(0.0)))),
                      when(fle(G(p_l), G(z) - G(p_h)), S(ret(G(s) * F(0.0)))))))),
        set(i, iand(G(j), I(0x7fffffff))), set(k, isub(ishrs(G(i), I(20)), I(0x3ff))), set(n, I(0)),
        when(igt(G(i), I(0x3fe00000)),
             S(set(n, iadd(G(j), ishrs(I(0x100000), iadd(G(k), I(1))))),
               set(k, isub(ishrs(iand(G(n), I(0x7fffffff)), I(20)), I(0x3ff))),
               set(t, ir_from_words(iand(G(n), ixor(ishrs(I(0xfffff), G(k)), Iu(0xffffffff))), I(0))),
               set(n, ishrs(ior(iand(G(n), I(0xfffff)), I(0x100000)), isub(I(20), G(k)))),
               when(ilt(G(j), I(0)), S(set(n, isub(I(0), G(n))))), set(p_h, G(p_h) - G(t)))),
        set(t, ir_clear_low_word(G(p_l) + G(p_h))), set(u, G(t) * Fb(0x3fe62e4300000000ull)),
        set(v, (G(p_l) - (G(t) - G(p_h))) * Fb(0x3fe62e42fefa39efull) + G(t) * Fb(0xbe205c610ca86c39ull)),
        set(z, G(u) + G(v)), set(w, G(v) - (G(z) - G(u))), set(t, G(z) * G(z)),
        set(t1, G(z) - G(t) * ir_horner(G(t), kP)), set(r, (G(z) * G(t1)) / (G(t1) - F(2.0)) - (G(w) + G(z) * G(w))),
        set(z, F(1.0) - (G(r) - G(z))), set(j, ir_high_word(G(z))), set(j, iadd(G(j), ishl(G(n), I(20)))),
        when(ile(ishrs(G(j), I(20)), I(0)), S(set(z, ir_call(rt_scalbn, ir_args(G(z), G(n))))),
             S(set(z, ir_set_high_word(G(z), G(j))))),
        ret(G(s) * G(z)));
  return f;
}

}  // namespace qx::script
