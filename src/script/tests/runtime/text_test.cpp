// Output records and texts, read back from the interpreter's memory.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>

#include "script/abi/memory.hpp"
#include "script/rt/runtime.hpp"
#include "script/tests/runtime/engines.hpp"

namespace qx::script {
namespace {


// One interpreter instance with its own memory, driven by function name. Memory persists between
// calls, so a test can feed one result into the next call or preset a counter by hand, and a new
// Machine starts over. The module reference is declared before the machine because the machine is
// initialised from it.
struct Machine {
  const IrModule& m = prototype_module();
  IrMachine mc = ir_machine_for(m);
  // A failed call is recorded as a test failure without ending the test, and yields a none value
  // with zero bits. A function that returns nothing yields the same value, so the expectation, not
  // the result, tells the two apart.
  IrValue call(const char* fn, std::vector<IrValue> args) {
    auto r = interp_call(mc, m, std::uint32_t(test::function_index(m, fn)), args);
    EXPECT_TRUE(r.has_value()) << fn;
    return r && *r ? **r : IrValue{ValType::none, 0};
  }
  std::uint32_t u32(std::uint32_t address) {
    std::uint32_t v;
    std::memcpy(&v, mc.memory.data() + address, 4);
    return v;
  }
  void set_u32(std::uint32_t address, std::uint32_t v) { std::memcpy(mc.memory.data() + address, &v, 4); }
  // A text reference packs the offset into its high 32 bits and the length into its low 32. The
  // offset counts from the start of the text area, not from address 0, so (12 << 32) | 5 means
  // five bytes at kTextAddress + 12.
  std::string text(IrValue ref) {
    auto off = std::uint32_t(ref.bits >> 32), len = std::uint32_t(ref.bits);
    return std::string(reinterpret_cast<const char*>(mc.memory.data() + abi::kTextAddress + off), len);
  }
  abi::OutRecord record(std::uint32_t i) {
    abi::OutRecord r;
    std::memcpy(&r, mc.memory.data() + abi::kRecordsAddress + abi::kRecordSize * i, sizeof r);
    return r;
  }
};

TEST(RuntimeOutput, RecordsUntilTheAreaIsFull) {
  Machine t;
  auto rec = [&](double v1, double v2, std::int64_t text) {
    t.call("rt_out_rec",
           {IrValue::i32(0x20003), IrValue::i32(-7), IrValue::f64(v1), IrValue::f64(v2), IrValue::i64(text)});
  };
  const double inf = std::numeric_limits<double>::infinity();
  rec(1.5, -0.0, (std::int64_t(12) << 32) | 5);
  // Infinity and a negative NaN with payload bits must both be stored as the one quiet NaN
  // pattern. The checks below compare bits, because a NaN never equals itself and == could not
  // tell two NaN patterns apart.
  rec(inf, std::bit_cast<double>(0xfff8000000000123ull), 0);
  EXPECT_EQ(t.u32(abi::kOutCountAddress), 2u);
  abi::OutRecord r0 = t.record(0), r1 = t.record(1);
  EXPECT_EQ(r0.code, 0x20003u);
  EXPECT_EQ(r0.second, std::uint32_t(-7));
  EXPECT_EQ(r0.value1, 1.5);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r0.value2), 0x8000000000000000ull);  // -0 unchanged
  EXPECT_EQ(r0.text_offset, 12u);
  EXPECT_EQ(r0.text_length, 5u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r1.value1), 0x7ff8000000000000ull);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r1.value2), 0x7ff8000000000000ull);
  EXPECT_EQ(r1.text_offset, 0u);
  EXPECT_EQ(r1.text_length, 0u);

  // Presetting the counter moves straight to the edge of the area instead of writing thousands of
  // records first.
  t.set_u32(abi::kOutCountAddress, 4095);
  rec(1, 2, 0);  // the 4096th fits
  EXPECT_EQ(t.u32(abi::kOutCountAddress), 4096u);
  EXPECT_EQ(t.u32(abi::kOverflowAddress), 0u);
  rec(1, 2, 0);  // the 4097th is dropped
  EXPECT_EQ(t.u32(abi::kOutCountAddress), 4096u);
  EXPECT_EQ(t.u32(abi::kOverflowAddress), 1u);
  // Asking for zero records succeeds even when the area is full. It returns the address just past
  // the last record, which differs from the 0 that reports failure.
  EXPECT_EQ(std::uint32_t(t.call("rt_out_alloc", {IrValue::i32(0)}).as_i32()),
            abi::kRecordsAddress + 4096 * abi::kRecordSize);

  // Two slots are left and three are requested: the whole request is refused, with no partial
  // grant and the counter unchanged. The flag is cleared first so that the 1 read back comes from
  // this call.
  t.set_u32(abi::kOutCountAddress, 4094);
  t.set_u32(abi::kOverflowAddress, 0);
  EXPECT_EQ(t.call("rt_out_alloc", {IrValue::i32(3)}).as_i32(), 0);
  EXPECT_EQ(t.u32(abi::kOutCountAddress), 4094u);
  EXPECT_EQ(t.u32(abi::kOverflowAddress), 1u);
  // A request so large that count + n would wrap still fails.
  EXPECT_EQ(t.call("rt_out_alloc", {IrValue::i32(-1)}).as_i32(), 0);
  // As unsigned, -1 is 4294967295, and 4094 plus that wraps to 4093, which would look as if it
  // fitted.
  EXPECT_EQ(t.u32(abi::kOutCountAddress), 4094u);
}

TEST(RuntimeText, AppendAndConcatenate) {
  Machine t;
  std::memcpy(t.mc.memory.data() + 100, "abcd", 4);
  IrValue ab = t.call("rt_txt_append", {IrValue::i32(100), IrValue::i32(2)});
  IrValue cd = t.call("rt_txt_append", {IrValue::i32(102), IrValue::i32(2)});
  EXPECT_EQ(t.text(ab), "ab");
  std::uint32_t used = t.u32(abi::kTextUsedAddress);
  // The first text is at offset 0 with length 2 and the second starts at offset 2. They already
  // touch, so joining them needs only a longer length and no new bytes.
  IrValue abcd = t.call("rt_txt_cat", {ab, cd});
  EXPECT_EQ(t.text(abcd), "abcd");
  EXPECT_EQ(t.u32(abi::kTextUsedAddress), used);  // extended in place
  // In this order the pieces do not follow each other in memory, so all four bytes are copied to
  // the end of the area.
  IrValue cdab = t.call("rt_txt_cat", {cd, ab});
  EXPECT_EQ(t.text(cdab), "cdab");
  EXPECT_EQ(t.u32(abi::kTextUsedAddress), used + 4);
  // Joining with an empty text returns the other reference bit for bit. Only the length decides
  // what is empty: the second case has offset 77 and length 0.
  EXPECT_EQ(t.call("rt_txt_cat", {IrValue::i64(0), ab}).bits, ab.bits);
  EXPECT_EQ(t.call("rt_txt_cat", {ab, IrValue::i64(std::int64_t(77) << 32)}).bits, ab.bits);
  IrValue empty = t.call("rt_txt_append", {IrValue::i32(0), IrValue::i32(0)});
  EXPECT_EQ(empty.bits, std::uint64_t(t.u32(abi::kTextUsedAddress)) << 32);

  Machine full;
  // 65536 bytes fill the text area exactly, which is no overflow. One byte more sets the flag and
  // gives an empty text at offset 65536.
  IrValue all = full.call("rt_txt_append", {IrValue::i32(0), IrValue::i32(65536)});
  EXPECT_EQ(all.bits, 65536u);
  EXPECT_EQ(full.u32(abi::kOverflowAddress), 0u);
  IrValue more = full.call("rt_txt_append", {IrValue::i32(0), IrValue::i32(1)});
  EXPECT_EQ(more.bits, std::uint64_t(65536) << 32);
  EXPECT_EQ(full.u32(abi::kOverflowAddress), 1u);
  EXPECT_EQ(full.call("rt_txt_append", {IrValue::i32(0), IrValue::i32(0)}).bits, std::uint64_t(65536) << 32);
}

TEST(RuntimeText, TimeColourAndSymbol) {
  Machine t;
  auto time = [&](double ms) { return t.text(t.call("rt_txt_time", {IrValue::f64(ms)})); };
  EXPECT_EQ(time(0), "00:00:00.000");
  EXPECT_EQ(time(86399999), "23:59:59.999");
  // Instants before 1970 count back from midnight, so -1 is the last millisecond of the previous
  // day.
  EXPECT_EQ(time(-1), "23:59:59.999");
  EXPECT_EQ(time(1.9), "00:00:00.001");
  EXPECT_EQ(time(std::numeric_limits<double>::quiet_NaN()), "na");
  // The second literal rounds to 2^63 as a double, one past the largest 64-bit signed integer, so
  // both arguments end at the same limit.
  EXPECT_EQ(time(1e300), time(9.223372036854775807e18));  // saturates, no trap
  // Against the C library's calendar over random instants, 1900 to 2100.
  std::mt19937_64 rng(3);
  Machine fresh;
  for (int k = 0; k < 2000; ++k) {
    std::int64_t ms = std::int64_t(rng() % 6311433600000ull) - 2208988800000LL;
    // Integer division rounds toward zero, so negative instants need the extra -999 to round down:
    // -1 becomes -1000 / 1000 = -1, where plain division would give second 0. The millisecond
    // expression below likewise maps -1 to 999.
    std::time_t secs = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char want[16];
    std::snprintf(want, sizeof want, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  int(((ms % 1000) + 1000) % 1000));
    fresh.set_u32(abi::kTextUsedAddress, 0);
    // The added quarter must vanish by rounding down. For ms = -5 the input is -4.75, and cutting
    // toward zero would print the time of -4.
    ASSERT_EQ(fresh.text(fresh.call("rt_txt_time", {IrValue::f64(double(ms) + 0.25)})), want) << ms;
  }
  // The colour's bytes print lowest first: 0xff9aa626 gives 26, a6, 9a, ff.
  EXPECT_EQ(t.text(t.call("rt_txt_color", {IrValue::i32(std::int32_t(0xff9aa626u))})), "#26a69aff");
  EXPECT_EQ(t.text(t.call("rt_txt_color", {IrValue::i32(0)})), "#00000000");

  Machine s;
  EXPECT_EQ(s.text(s.call("rt_txt_symbol", {})), "");
  std::memcpy(s.mc.memory.data() + abi::kSymbolAddress, "BTCUSDT", 7);
  EXPECT_EQ(s.text(s.call("rt_txt_symbol", {})), "BTCUSDT");
  // With all 32 bytes set there is no zero byte inside the symbol to end it, and exactly 32
  // characters must come back.
  std::memset(s.mc.memory.data() + abi::kSymbolAddress, 'X', 32);
  EXPECT_EQ(s.text(s.call("rt_txt_symbol", {})), std::string(32, 'X'));
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

TEST(RuntimeText, NumbersAsDocumented) {
  struct C {
    double x;
    int mode, decimals;
    std::string want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The cases fix these rules: exact ties go to the even digit (2.5 gives 2), a result that rounds
  // to zero loses its minus sign, and decimals are limited to 0 through 10 (99 acts as 10, -3 as
  // 0). Mode 1 drops trailing zeros. Mode 2 writes a time of day, but 1e16 comes out as a plain
  // number.
  const C cases[] = {
      {0, 0, 0, "0"},
      {-0.0, 0, 2, "0.00"},
      {1.5, 0, 0, "2"},
      {2.5, 0, 0, "2"},
      {0.125, 0, 2, "0.12"},
      {0.135, 0, 2, "0.14"},
      {-0.004, 0, 2, "0.00"},
      {-0.004, 1, 2, "0"},
      {12.5, 1, 2, "12.5"},
      {100, 1, 2, "100"},
      {100, 0, 2, "100.00"},
      {1e-10, 0, 10, "0.0000000001"},
      {5, 0, 99, "5.0000000000"},
      {5, 0, -3, "5"},
      {123456789.123456, 0, 10, "123456789.1234560"},
      {123456789.123456, 1, 10, "123456789.123456"},
      {1e17, 0, 2, "100000000000000000"},
      {1e19, 1, 6, "1e19"},
      {-1.5e20, 1, 6, "-1.5e20"},
      {1.2345678901234569e23, 0, 2, "1.23456789012346e23"},
      {std::numeric_limits<double>::max(), 1, 6, "1.79769313486232e308"},
      {inf, 0, 2, "inf"},
      {-inf, 2, 0, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 1, 6, "na"},
      {3723004, 2, 0, "01:02:03.004"},
      {-1, 2, 0, "23:59:59.999"},
      {1e16, 2, 0, "10000000000000000"},
      {2.0 / 3, 1, 6, "0.666667"},
      {0.1, 1, 6, "0.1"},
      {-42.75, 1, 6, "-42.75"},
      {7, 9, 1, "7.0"},  // an unknown mode formats as fixed decimals
  };
  Machine t;
  for (const C& c : cases) {
    t.set_u32(abi::kTextUsedAddress, 0);
    EXPECT_EQ(t.text(t.call("rt_txt_num", {IrValue::f64(c.x), IrValue::i32(c.mode), IrValue::i32(c.decimals)})), c.want)
        << c.x << " mode " << c.mode << " decimals " << c.decimals;
  }
}

}  // namespace
}  // namespace qx::script
