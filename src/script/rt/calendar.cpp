// Day numbers and the minute of the day in UTC or one of six zones, with fixed
// daylight-saving rules. All integer arithmetic is signed 64-bit.
#include <limits>

#include "script/ir/dsl.hpp"
#include "script/rt/runtime.hpp"

namespace qx::script {

using namespace dsl;

namespace {
IrExpr ldiv(IrExpr a, IrExpr b) {
  return ir_bin(IrBinOp::LDivS, std::move(a), std::move(b));
}
IrExpr lrem(IrExpr a, IrExpr b) {
  return ir_bin(IrBinOp::LRemS, std::move(a), std::move(b));
}
IrExpr lmul(IrExpr a, IrExpr b) {
  return ir_bin(IrBinOp::LMul, std::move(a), std::move(b));
}
IrExpr lle(IrExpr a, IrExpr b) {
  return ir_bin(IrBinOp::LLeS, std::move(a), std::move(b));
}
IrExpr lgt(IrExpr a, IrExpr b) {
  return ir_bin(IrBinOp::LGtS, std::move(a), std::move(b));
}
IrExpr llt(IrExpr a, IrExpr b) {
  return ir_bin(IrBinOp::LLtS, std::move(a), std::move(b));
}

// Division rounded toward minus infinity by a positive constant.
IrExpr ir_floor_div(IrExpr x, std::int64_t k) {
  // The tree uses x twice, so it needs its own copy. The expression is then also evaluated twice
  // at run time and must have no side effects.
  IrExpr x2 = ir_clone(x);
  // Signed division truncates toward zero, so one is subtracted when the remainder is negative:
  // for x = -1 and k = 1440 the quotient is 0 and the remainder -1, giving -1.
  return lsub(ldiv(std::move(x), L(k)), l_from_iu(llt(lrem(std::move(x2), L(k)), L(0))));
}

// Weekday of day number x, Sunday = 0 (day 0 was a Thursday).
IrExpr weekday(IrExpr x) {
  // For days far enough before the epoch the inner remainder is negative, down to -6; adding 7 and
  // reducing again brings it into 0..6. Day -5 gives -1, then 6, a Saturday.
  return lrem(ladd(lrem(ladd(std::move(x), L(4)), L(7)), L(7)), L(7));
}

// The fields hold indices, not dates: fn_days is the function to call, the others are locals of
// the function being built.
struct Zone {
  std::uint32_t fn_days, year, minutes, start, end, offset, flag;
  IrExpr civil(IrExpr y, std::int64_t month, std::int64_t day) const {
    return ir_call(fn_days, ir_args(std::move(y), L(month), L(day)));
  }
};

// `result` = day number of the k-th Sunday of `month`.
Stmts ir_nth_sunday(const Zone& z, std::uint32_t result, std::int64_t month, std::int64_t k) {
  // The first of the month moves forward to a Sunday, by 0 days if it already is one, then by k -
  // 1 weeks. 1 March 2024 is a Friday (5), so it moves 2 days to the 3rd; k = 2 gives the 10th.
  return S(set(result, z.civil(G(z.year), month, 1)),
           set(result, ladd(ladd(G(result), lrem(lsub(L(7), weekday(G(result))), L(7))), L(7 * (k - 1)))));
}

// `result` = day number of the last Sunday of `month`.
Stmts ir_last_sunday(const Zone& z, std::uint32_t result, std::int64_t month) {
  return S(set(result, lsub(z.civil(G(z.year), month + 1, 1), L(1))), set(result, lsub(G(result), weekday(G(result)))));
}

Stmts ir_us_dst_rule(const Zone& z, std::int64_t standard) {
  Stmts s = ir_nth_sunday(z, z.start, 3, 2);
  ir_append(s, ir_nth_sunday(z, z.end, 11, 1));
  // Both locals change from day numbers to UTC minutes before the flag reads them. The switches
  // are at 02:00 standard and 02:00 daylight time; with standard = -300 that is 07:00 and 06:00
  // UTC.
  ir_append(
      s, S(set(z.start, ladd(lmul(G(z.start), L(1440)), L(120 - standard))),
           set(z.end, ladd(lmul(G(z.end), L(1440)), L(60 - standard))),
           set(z.flag, iand(lges(G(z.minutes), G(z.start)), llt(G(z.minutes), G(z.end)))), set(z.offset, L(standard))));
  return s;
}

Stmts ir_eu_dst_rule(const Zone& z, std::int64_t standard) {
  Stmts s = ir_last_sunday(z, z.start, 3);
  ir_append(s, ir_last_sunday(z, z.end, 10));
  // Both switches happen at 01:00 UTC whatever the zone, so `standard` enters the offset alone.
  ir_append(
      s, S(set(z.start, ladd(lmul(G(z.start), L(1440)), L(60))), set(z.end, ladd(lmul(G(z.end), L(1440)), L(60))),
           set(z.flag, iand(lges(G(z.minutes), G(z.start)), llt(G(z.minutes), G(z.end)))), set(z.offset, L(standard))));
  return s;
}
}  // namespace

IrFunction emit_rt_days_from_civil() {
  IrFunction f = new_ir_function("rt_days_from_civil", {ValType::I64, ValType::I64, ValType::I64}, ValType::I64);
  const std::uint32_t y = 0, m = 1, d = 2;
  const std::uint32_t era = local(f, ValType::I64), yoe = local(f, ValType::I64), doy = local(f, ValType::I64);
  // Years run from March, which puts the leap day last and lets (153 * month + 2) / 5 count the
  // days before a month. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, which sums to
  // 719468 and returns 0.
  f.body =
      S(when(lle(G(m), L(2)), S(set(y, lsub(G(y), L(1))))), set(era, ir_floor_div(G(y), 400)),
        set(yoe, lsub(G(y), lmul(G(era), L(400)))),
        set(doy, ladd(ldiv(ladd(lmul(L(153), sel(lsub(G(m), L(3)), ladd(G(m), L(9)), lgt(G(m), L(2)))), L(2)), L(5)),
                      lsub(G(d), L(1)))),
        ret(lsub(ladd(lmul(G(era), L(146097)),
                      ladd(lsub(ladd(lmul(G(yoe), L(365)), ldiv(G(yoe), L(4))), ldiv(G(yoe), L(100))), G(doy))),
                 L(719468))));
  return f;
}

IrFunction emit_rt_tz_minute(std::uint32_t rt_days_from_civil) {
  IrFunction f = new_ir_function("rt_tz_minute", {ValType::F64, ValType::I32}, ValType::F64);
  const std::uint32_t t = 0, zone = 1;
  auto l64 = [&] { return local(f, ValType::I64); };
  const std::uint32_t minutes = l64(), days = l64(), era = l64(), doe = l64(), yoe = l64(), doy = l64(), mi = l64(),
                      year = l64(), work = l64(), start = l64(), end = l64(), offset = l64();
  const std::uint32_t flag = local(f, ValType::I32);
  (void)work;
  // Initialised by position with plain integers, so the order has to follow the fields of Zone.
  Zone z{rt_days_from_civil, year, minutes, start, end, offset, flag};
  // NaN leaves before the conversion to an integer. The rest inverts rt_days_from_civil to find
  // the UTC year: mi counts months from March, so 10 and 11 belong to the next civil year. At t =
  // 0, yoe is 369 and mi is 10, giving 1970.
  f.body =
      S(when(fne(G(t), G(t)), S(ret(F(std::numeric_limits<double>::quiet_NaN())))),
        set(minutes, ir_un(IrUnOp::LFromFS, ffloor(G(t) / F(60000.0)))),
        set(days, ladd(ir_floor_div(G(minutes), 1440), L(719468))), set(era, ir_floor_div(G(days), 146097)),
        set(doe, lsub(G(days), lmul(G(era), L(146097)))),
        set(yoe, ldiv(lsub(ladd(lsub(G(doe), ldiv(G(doe), L(1460))), ldiv(G(doe), L(36524))), ldiv(G(doe), L(146096))),
                      L(365))),
        set(doy, lsub(G(doe), lsub(ladd(lmul(L(365), G(yoe)), ldiv(G(yoe), L(4))), ldiv(G(yoe), L(100))))),
        set(mi, ldiv(ladd(lmul(L(5), G(doy)), L(2)), L(153))),
        set(year, ladd(ladd(G(yoe), lmul(G(era), L(400))), l_from_iu(lges(G(mi), L(10))))), set(offset, L(0)),
        set(flag, I(0)), when(ieq(G(zone), I(1)), ir_us_dst_rule(z, -300)),
        when(ieq(G(zone), I(2)), ir_us_dst_rule(z, -360)), when(ieq(G(zone), I(3)), ir_eu_dst_rule(z, 0)),
        when(ieq(G(zone), I(4)), ir_eu_dst_rule(z, 60)), when(ieq(G(zone), I(5)), S(set(offset, L(540)))));
  // Here start is the April switch that ends daylight time and end the October one that begins it,
  // so the flag is set outside the interval. Both fall at 16:00 UTC on the day before the Sunday,
  // hence the 480 minutes subtracted.
  Stmts sydney = ir_nth_sunday(z, start, 4, 1);
  ir_append(sydney, ir_nth_sunday(z, end, 10, 1));
  ir_append(sydney, S(set(start, lsub(lmul(G(start), L(1440)), L(480))), set(end, lsub(lmul(G(end), L(1440)), L(480))),
                      set(flag, ior(llt(G(minutes), G(start)), lges(G(minutes), G(end)))), set(offset, L(600))));
  // The double remainder keeps the result in 0..1439 for times before 1970 as well: minute -1 at
  // offset 0 gives 1439.
  ir_append(f.body,
            S(when(ieq(G(zone), I(6)), std::move(sydney)),
              set(offset, ladd(G(offset), lmul(l_from_iu(G(flag)), L(60)))), set(minutes, ladd(G(minutes), G(offset))),
              ret(ir_un(IrUnOp::FFromLS, lrem(ladd(lrem(G(minutes), L(1440)), L(1440)), L(1440))))));
  return f;
}

}  // namespace qx::script
