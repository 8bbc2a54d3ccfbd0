// Output records and text building in module memory. A full area never traps:
// the record or text is dropped and the overflow flag is set.
#include "script/abi/memory.hpp"
#include "script/ir/dsl.hpp"
#include "script/rt/runtime.hpp"

namespace qx::script {

using namespace dsl;

namespace {
// The address goes in as the static offset on a zero base.
IrExpr load_u32(std::uint32_t address) {
  return ir_load(ValType::I32, I(0), address);
}
IrInst store_u32(std::uint32_t address, IrExpr v) {
  return ir_store(ValType::I32, I(0), address, std::move(v));
}
// These routines only raise the flag and never clear it, so one dropped record or text stays
// visible after later ones succeed.
IrInst set_overflow() {
  return store_u32(abi::kOverflowAddress, I(1));
}
// A text value packs its offset from kTextAddress in the high 32 bits and its byte length in the
// low 32; offset 16 with length 5 is 0x0000001000000005. Both halves are widened unsigned so that
// a length cannot spill into the offset.
IrExpr text_ref(IrExpr offset, IrExpr length) {
  return lor(lshl(l_from_iu(std::move(offset)), L(32)), l_from_iu(std::move(length)));
}
IrExpr ref_offset(IrExpr ref) {
  return i_from_l(lshru(std::move(ref), L(32)));
}
// Narrowing to 32 bits drops the offset half, so no mask is needed.
IrExpr ref_length(IrExpr ref) {
  return i_from_l(std::move(ref));
}
IrInst put_byte(std::uint32_t address, IrExpr v) {
  return ir_store8(ir_addr(address), 0, std::move(v));
}
// Holds for values 0 to 9 only; callers reduce first.
IrExpr digit(IrExpr v) {
  return iadd(I('0'), std::move(v));
}
// The source is a memory address, not an offset into the text area.
IrExpr append(std::uint32_t rt_txt_append, IrExpr source, IrExpr length) {
  return ir_call(rt_txt_append, ir_args(std::move(source), std::move(length)));
}
}  // namespace

// Reserves n records. The test is n > cap - count rather than count + n > cap,
// which a huge n would wrap past.
IrFunction emit_rt_out_alloc() {
  // Returns the address of the first reserved record, or 0 when they do not all fit. A refused
  // request leaves the count alone: with a cap of 100 and 98 in use, asking for 3 fails but a
  // later request for 2 succeeds. The count thus never passes the cap, which keeps the subtraction
  // from wrapping.
  IrFunction f = new_ir_function("rt_out_alloc", {ValType::I32}, ValType::I32);
  const std::uint32_t n = 0, c = local(f, ValType::I32);
  f.body = S(set(c, load_u32(abi::kOutCountAddress)),
             when(igtu(G(n), isub(Iu(abi::kOutCap), G(c))), S(set_overflow(), ret(I(0)))),
             store_u32(abi::kOutCountAddress, iadd(G(c), G(n))),
             ret(iadd(Iu(abi::kRecordsAddress), imul(G(c), Iu(abi::kRecordSize)))));
  return f;
}

// Writes one 32-byte record: two I32 fields, two F64 values, then the text's offset and length.
// When no record is free it returns without writing, and text bytes appended earlier stay in the
// area.
IrFunction emit_rt_out_rec(std::uint32_t rt_out_alloc) {
  IrFunction f = new_ir_function("rt_out_rec", {ValType::I32, ValType::I32, ValType::F64, ValType::F64, ValType::I64},
                                 ValType::none);
  const std::uint32_t code = 0, second = 1, v1 = 2, v2 = 3, text = 4, p = local(f, ValType::I32);
  // Infinities become NaN. A NaN input fails the comparison too, so it comes out as this one bit
  // pattern.
  auto finite_or_nan = [](std::uint32_t v) {
    return sel(G(v), Fb(0x7ff8000000000000ull), flt(fabs_(G(v)), Fb(0x7ff0000000000000ull)));
  };
  f.body =
      S(set(p, ir_call(rt_out_alloc, ir_args(I(1)))), when(ieqz(G(p)), S(ir_return())),
        ir_store(ValType::I32, G(p), 0, G(code)), ir_store(ValType::I32, G(p), 4, G(second)),
        ir_store(ValType::F64, G(p), 8, finite_or_nan(v1)), ir_store(ValType::F64, G(p), 16, finite_or_nan(v2)),
        ir_store(ValType::I32, G(p), 24, ref_offset(G(text))), ir_store(ValType::I32, G(p), 28, ref_length(G(text))));
  return f;
}

// A text that does not fit is dropped whole, never cut, and the result is an empty reference at
// the current end. The copy lands beyond the used bytes, so a source that is itself stored text
// cannot overlap it.
IrFunction emit_rt_txt_append() {
  IrFunction f = new_ir_function("rt_txt_append", {ValType::I32, ValType::I32}, ValType::I64);
  const std::uint32_t s = 0, n = 1, u = local(f, ValType::I32);
  f.body = S(set(u, load_u32(abi::kTextUsedAddress)),
             when(igtu(G(n), isub(Iu(abi::kTextCap), G(u))), S(set_overflow(), ret(text_ref(G(u), I(0))))),
             ir_mem_copy(iadd(Iu(abi::kTextAddress), G(u)), G(s), G(n)),
             store_u32(abi::kTextUsedAddress, iadd(G(u), G(n))), ret(text_ref(G(u), G(n))));
  return f;
}

// If one append is refused, its reference has length 0 and the result is the other text alone. If
// both fit, the second copy starts where the first ends, so one reference spans them.
IrFunction emit_rt_txt_cat(std::uint32_t rt_txt_append) {
  IrFunction f = new_ir_function("rt_txt_cat", {ValType::I64, ValType::I64}, ValType::I64);
  const std::uint32_t a = 0, b = 1;
  const std::uint32_t r1 = local(f, ValType::I64), r2 = local(f, ValType::I64);
  // Texts that already touch are joined without copying: offset 0 length 3 and offset 3 length 4
  // give offset 0 length 7. This is the case when the right side was appended just after the left.
  f.body = S(when(ieqz(ref_length(G(a))), S(ret(G(b)))), when(ieqz(ref_length(G(b))), S(ret(G(a)))),
             when(ieq(iadd(ref_offset(G(a)), ref_length(G(a))), ref_offset(G(b))),
                  S(ret(text_ref(ref_offset(G(a)), iadd(ref_length(G(a)), ref_length(G(b))))))),
             set(r1, append(rt_txt_append, iadd(Iu(abi::kTextAddress), ref_offset(G(a))), ref_length(G(a)))),
             set(r2, append(rt_txt_append, iadd(Iu(abi::kTextAddress), ref_offset(G(b))), ref_length(G(b)))),
             ret(text_ref(ref_offset(G(r1)), iadd(ref_length(G(r1)), ref_length(G(r2))))));
  return f;
}

// Prints milliseconds as hh:mm:ss.mmm within the day, so 45296789 gives "12:34:56.789". The
// remainder is taken, a day added and the remainder taken again to bring negative times into
// range: -1 becomes 86399999, or "23:59:59.999".
IrFunction emit_rt_txt_time(std::uint32_t rt_txt_append) {
  IrFunction f = new_ir_function("rt_txt_time", {ValType::F64}, ValType::I64);
  const std::uint32_t x = 0, m = local(f, ValType::I32);
  const std::uint32_t at = abi::kScratchAddress;
  auto two = [&](std::uint32_t address, IrExpr v) {
    // The value is used for both digits, so it is cloned before the first use moves it away. It
    // must be below 100.
    IrExpr v2 = ir_clone(v);
    return S(put_byte(address, digit(ir_bin(IrBinOp::IDivU, std::move(v), I(10)))),
             put_byte(address + 1, digit(ir_bin(IrBinOp::IRemU, std::move(v2), I(10)))));
  };
  auto day = [] { return L(86400000); };
  f.body = S(when(fne(G(x), G(x)), S(ret(append(rt_txt_append, ir_addr(abi::kConstTextAddress), I(2))))),
             set(m, i_from_l(ir_bin(IrBinOp::LRemS,
                                    ladd(ir_bin(IrBinOp::LRemS, ir_un(IrUnOp::LFromFS, ffloor(G(x))), day()), day()),
                                    day()))));
  auto div = [&](std::uint32_t d) { return ir_bin(IrBinOp::IDivU, G(m), Iu(d)); };
  auto mod = [](IrExpr v, std::int32_t k) { return ir_bin(IrBinOp::IRemU, std::move(v), I(k)); };
  ir_append(f.body, two(at, div(3600000)));
  f.body.push_back(put_byte(at + 2, I(':')));
  ir_append(f.body, two(at + 3, mod(div(60000), 60)));
  f.body.push_back(put_byte(at + 5, I(':')));
  ir_append(f.body, two(at + 6, mod(div(1000), 60)));
  f.body.push_back(put_byte(at + 8, I('.')));
  ir_append(f.body, S(put_byte(at + 9, digit(mod(div(100), 10))), put_byte(at + 10, digit(mod(div(10), 10))),
                      put_byte(at + 11, digit(mod(G(m), 10))), ret(append(rt_txt_append, ir_addr(at), I(12)))));
  return f;
}

// Bytes are written from the lowest up, each with its high half first, so 0x80ff1020 gives
// "#2010ff80". That matches the packing of rt_rgb, whose first channel is in the low byte.
IrFunction emit_rt_txt_color(std::uint32_t rt_txt_append) {
  IrFunction f = new_ir_function("rt_txt_color", {ValType::I32}, ValType::I64);
  const std::uint32_t c = 0, v = local(f, ValType::I32);
  const std::uint32_t at = abi::kScratchAddress;
  auto hex = [&] { return iadd(G(v), sel(I('0'), I('a' - 10), ilt(G(v), I(10)))); };
  f.body = S(put_byte(at, I('#')));
  // This loop runs while building and unrolls into eight stores, at offsets 1 to 8 after the hash
  // sign.
  for (std::uint32_t k = 0; k < 4; ++k) {
    ir_append(f.body, S(set(v, iand(ishru(G(c), I(std::int32_t(8 * k + 4))), I(15))), put_byte(at + 1 + 2 * k, hex()),
                        set(v, iand(ishru(G(c), I(std::int32_t(8 * k))), I(15))), put_byte(at + 2 + 2 * k, hex())));
  }
  f.body.push_back(ret(append(rt_txt_append, ir_addr(at), I(9))));
  return f;
}

// The symbol ends at a zero byte or at kSymbolCap. The cap is tested before the load, so no byte
// beyond the field is read. An empty symbol gives an empty text.
IrFunction emit_rt_txt_symbol(std::uint32_t rt_txt_append) {
  IrFunction f = new_ir_function("rt_txt_symbol", {}, ValType::I64);
  const std::uint32_t n = local(f, ValType::I32);
  f.body = S(set(n, I(0)),
             ir_block(1, S(ir_loop(2, S(ir_br_if(1, igeu(G(n), Iu(abi::kSymbolCap))),
                                        ir_br_if(1, ieqz(ir_load8(G(n), abi::kSymbolAddress))),
                                        set(n, iadd(G(n), I(1))), ir_br(2))))),
             ret(append(rt_txt_append, ir_addr(abi::kSymbolAddress), G(n))));
  return f;
}

}  // namespace qx::script
