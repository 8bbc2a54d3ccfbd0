// Numbers as text: fixed decimals (optionally trimmed), time of day, or a
// 15-digit scientific form from 1e19 up. Digits are written backwards below the
// end of the scratch bytes, then copied into the text area in one append.
#include "script/abi/memory.hpp"
#include "script/ir/dsl.hpp"
#include "script/rt/float_words.hpp"
#include "script/rt/runtime.hpp"

namespace qx::script {

using namespace dsl;

// Each path ends by returning a text reference, either from rt_txt_append or from rt_txt_time. All
// locals are IR locals, so the C++ here only builds the tree and the order of the statements is
// the order at run time.
IrFunction emit_rt_txt_num(std::uint32_t rt_txt_append, std::uint32_t rt_txt_time, std::uint32_t rt_pow10) {
  IrFunction f = new_ir_function("rt_txt_num", {ValType::F64, ValType::I32, ValType::I32}, ValType::I64);
  // Mode 1 trims trailing zeros and mode 2 asks for a time of day; other modes print fixed
  // decimals.
  const std::uint32_t x = 0, mode = 1, dec = 2;
  const std::uint32_t neg = local(f, ValType::I32), e = local(f, ValType::I32), k = local(f, ValType::I32),
                      n = local(f, ValType::I32), p = local(f, ValType::I32), w = local(f, ValType::I32),
                      end = local(f, ValType::I32), vzero = local(f, ValType::I32);
  const std::uint32_t a = local(f, ValType::F64), m = local(f, ValType::F64), fs = local(f, ValType::F64);
  const std::uint32_t s = local(f, ValType::I64);
  const std::uint32_t top = abi::kScratchAddress + 64;  // one past the last scratch byte
  const std::uint32_t ct = abi::kConstTextAddress;
  auto append = [&](IrExpr at, IrExpr len) {
    return ret(ir_call(rt_txt_append, ir_args(std::move(at), std::move(len))));
  };
  auto pow10 = [&](IrExpr v) { return ir_call(rt_pow10, ir_args(std::move(v))); };
  // p is lowered before the store, so it points at the first byte of the text so far, and top - p
  // is the length.
  auto put = [&](IrExpr byte) { return S(set(p, isub(G(p), I(1))), ir_store8(G(p), 0, std::move(byte))); };
  auto s_digit = [&] { return iadd(I('0'), i_from_l(ir_bin(IrBinOp::LRemU, G(s), L(10)))); };
  auto s_div10 = [&] { return set(s, ir_bin(IrBinOp::LDivU, G(s), L(10))); };
  // The body leaves by branching to `out`; otherwise it repeats. Each loop in this function has
  // its own pair of labels.
  auto loop = [](std::uint32_t out, std::uint32_t again, Stmts body) {
    body.push_back(ir_br(again));
    return ir_block(out, S(ir_loop(again, std::move(body))));
  };
  const double two53 = 9007199254740992.0;

  // Scientific form: 15 significant digits, trailing zeros dropped.
  Stmts sci =
      S(set(e, ishru(imul(isub(iand(ishru(ir_high_word(G(a)), I(20)), I(0x7ff)), I(1023)), I(78913)), I(18))),
        set(k, isub(G(e), I(14))), set(m, G(a)),
        loop(1, 2, S(ir_br_if(1, ile(G(k), I(22))), set(m, G(m) / F(1e22)), set(k, isub(G(k), I(22))))),
        set(m, G(m) / pow10(G(k))), when(fge(G(m), F(1e15)), S(set(m, G(m) / F(10.0)), set(e, iadd(G(e), I(1))))),
        set(s, ir_un(IrUnOp::LFromFU, fnearest(G(m)))),
        when(ir_bin(IrBinOp::LGeU, G(s), L(1000000000000000)), S(set(s, L(100000000000000)), set(e, iadd(G(e), I(1))))),
        set(n, I(15)),
        loop(3, 4,
             S(ir_br_if(3, ile(G(n), I(1))), ir_br_if(3, lne(ir_bin(IrBinOp::LRemU, G(s), L(10)), L(0))), s_div10(),
               set(n, isub(G(n), I(1))))),
        set(p, Iu(top)));
  {
    // s holds the significant digits and n their count. For 1e19 the exponent estimate is 63 *
    // 78913 >> 18 = 18, the scaled value reaches 1e15, so e becomes 19 and s shrinks to 1 with n =
    // 1, giving "1e19". The exponent goes first as writing runs backwards; it is at least 19 here
    // and needs no sign.
    Stmts exp_digits = put(iadd(I('0'), ir_bin(IrBinOp::IRemU, G(e), I(10))));
    ir_append(exp_digits, S(set(e, ir_bin(IrBinOp::IDivU, G(e), I(10))), ir_br_if(5, ieqz(G(e)))));
    sci.push_back(loop(5, 6, std::move(exp_digits)));
    ir_append(sci, put(I('e')));
    // The n - 1 digits after the point, then the point, then the leading digit.
    Stmts tail = S(ir_br_if(7, ile(G(w), I(1))));
    ir_append(tail, put(s_digit()));
    ir_append(tail, S(s_div10(), set(w, isub(G(w), I(1)))));
    sci.push_back(set(w, G(n)));
    sci.push_back(loop(7, 8, std::move(tail)));
    // A single digit takes no point, so the result is "1e19" and not "1.e19".
    sci.push_back(when(igt(G(n), I(1)), put(I('.'))));
    ir_append(sci, put(s_digit()));
    sci.push_back(when(G(neg), put(I('-'))));
    sci.push_back(append(G(p), isub(Iu(top), G(p))));
  }
  // Decimals are given up until the scaled value is below 2^53, recomputing from a each time so
  // that errors do not add up. For 123456789012.5 and dec 10 this stops at dec 4. With dec 0 the
  // value may reach 1e19, which still fits an unsigned 64-bit integer. vzero is taken now because
  // the digit loop divides s down to zero.
  Stmts fixed =
      S(set(fs, G(a) * pow10(G(dec))),
        loop(9, 10,
             S(ir_br_if(9, ieqz(iand(igt(G(dec), I(0)), fge(G(fs), F(two53))))), set(dec, isub(G(dec), I(1))),
               set(fs, G(a) * pow10(G(dec))))),
        set(s, ir_un(IrUnOp::LFromFU, fnearest(G(fs)))), set(vzero, leqz(G(s))), set(p, Iu(top)), set(w, I(0)));
  {
    // The loop runs until s is used up and at least one digit stands before the point. For 0.05
    // with dec 2, s is 5 and the bytes written are 5, 0, the point, 0, which read "0.05".
    Stmts body = put(s_digit());
    ir_append(body, S(s_div10(), set(w, iadd(G(w), I(1)))));
    ir_append(body, S(when(iand(ieq(G(w), G(dec)), igt(G(dec), I(0))), put(I('.')))));
    body.push_back(ir_br_if(11, iand(leqz(G(s)), igt(G(w), G(dec)))));
    fixed.push_back(loop(11, 12, std::move(body)));
  }
  // Trimming needs a point to stop at, so it tests dec after the lowering above; without a point
  // it would eat the zeros of a whole number. 100.00 becomes "100". A value that rounded to zero
  // loses its minus sign, so -0.001 with dec 2 gives "0.00".
  ir_append(fixed,
            S(set(end, Iu(top)),
              when(iand(ieq(G(mode), I(1)), igt(G(dec), I(0))),
                   S(loop(13, 14,
                          S(ir_br_if(13, ine(ir_load8(isub(G(end), I(1)), 0), I('0'))), set(end, isub(G(end), I(1))))),
                     when(ieq(ir_load8(isub(G(end), I(1)), 0), I('.')), S(set(end, isub(G(end), I(1))))))),
              when(iand(G(neg), ieqz(G(vzero))), put(I('-'))), append(G(p), isub(G(end), G(p)))));

  // NaN goes first because later comparisons would all be false for it. Infinity must leave before
  // the 1e19 test, which it would pass as well. In mode 2 a magnitude of 2^53 or more is printed
  // as a number.
  f.body = S(when(fne(G(x), G(x)), S(append(ir_addr(ct), I(2)))),
             when(iand(ieq(G(mode), I(2)), flt(fabs_(G(x)), F(two53))), S(ret(ir_call(rt_txt_time, ir_args(G(x)))))),
             when(ilt(G(dec), I(0)), S(set(dec, I(0)))), when(igt(G(dec), I(10)), S(set(dec, I(10)))),
             set(neg, flt(G(x), F(0.0))), set(a, fabs_(G(x))),
             when(feq(G(a), Fb(0x7ff0000000000000ull)),
                  S(when(G(neg), S(append(ir_addr(ct + 2), I(4)))), append(ir_addr(ct + 3), I(3)))),
             when(fge(G(a), F(1e19)), std::move(sci)));
  ir_append(f.body, std::move(fixed));
  return f;
}

}  // namespace qx::script
