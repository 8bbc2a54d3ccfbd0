// The static cost check: how often each large function can run per entry call.
#include <gtest/gtest.h>

#include "testkit.hpp"

namespace qx::wasm {
namespace {

using namespace test;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Loads a module whose defined function 6 ($big, the first extra) gets `locals` locals.
std::string load_with(const ScriptWat& w, uint32_t locals) {
  // The sources declare a single local in $big, and with_locals then sets the count under test, so
  // one text serves every size. The result is "(loaded)" for a module that loads, otherwise the
  // refusal text.
  return refusal(with_locals(with_sections(wat(w.text()), meta()), 6, locals));
}

const std::string kTail =
    "; such a function may have at most 64 (every call zero-fills them, which fuel does not count)";

TEST(CostCheck, CallCountsPerEntry) {
  ScriptWat three;  // once from the bar, twice through $mid
  three.extra = "(func $big (local i64) nop) (func $mid call $big)";
  three.bar = "call $big call $mid call $mid i32.const 0";
  // One direct call plus two through $mid make 3 runs, so 3 × 100 = 300 locals are zero-filled.
  // That is far below 65536, so going over 64 is allowed here.
  EXPECT_EQ(load_with(three, 100), "(loaded)");

  ScriptWat in_loop;
  in_loop.extra = "(func $big (local i64) nop)";
  in_loop.bar = "(loop $l call $big) i32.const 0";
  // The loop has no branch back and would run its body once. The check does not look at that: a
  // call placed inside a loop counts as unbounded.
  EXPECT_EQ(load_with(in_loop, 100),
            "not a valid script module: function 6 declares 100 locals and is called inside a loop" + kTail);
  // 64 is still allowed, so the limit is inclusive.
  EXPECT_EQ(load_with(in_loop, 64), "(loaded)");

  ScriptWat many;
  many.extra = "(func $big (local i64) nop)";
  // 66 × 1000 = 66000 locals is just over the 65536 allowed, while 65 × 1000 = 65000 below just
  // fits.
  many.bar = repeat("call $big ", 66) + "i32.const 0";
  EXPECT_EQ(
      load_with(many, 1000),
      "not a valid script module: function 6 declares 1000 locals and runs 66 times in one call of entry function 3; "
      "the large functions of one call may zero-fill at most 65536 locals in all" +
          kTail);
  many.bar = repeat("call $big ", 65) + "i32.const 0";
  EXPECT_EQ(load_with(many, 1000), "(loaded)");

  ScriptWat small_cycle;
  small_cycle.extra = "(func $big (local i64) call $b) (func $b call $big)";
  // $big and $b call each other, yet a function with 64 locals or fewer may be recursive. One more
  // local brings the refusal below.
  EXPECT_EQ(load_with(small_cycle, 64), "(loaded)");
  EXPECT_EQ(
      load_with(small_cycle, 65),
      "not a valid script module: function 6 declares 65 locals and is recursive (a call cycle reaches it, so it can "
      "run any number of times)" +
          kTail);

  ScriptWat unreached;
  unreached.extra = "(func $big (local i64) nop) (func $nobody (loop $l call $big))";
  // $nobody calls $big in a loop, but no entry function reaches $nobody, so its calls add nothing
  // and 1000 locals pass.
  EXPECT_EQ(load_with(unreached, 1000), "(loaded)");
}

TEST(CostCheck, CodeSectionScan) {
  struct Case {
    Bytes code;
    std::string error;
  } cases[] = {
      {{0x01, 0x02, 0x00, 0x0B, 0xFF}, "code section: bytes after the last function"},
      {{0x05, 0x00}, "code section: function count is larger than the section"},
      {{}, "code section: truncated LEB128 number (byte 0)"},
      {{0x01, 0x05, 0x00, 0x0B}, "function 0: the body runs past the code section"},
      {{0x01, 0x03, 0x00, 0xFD, 0x0B}, "function 0: unsupported instruction 0xFD (byte 1)"},
      {{0x01, 0x04, 0x00, 0xFC, 0x63, 0x0B}, "function 0: unsupported instruction 0xFC 99 (byte 1)"},
      {{0x01, 0x02, 0x00, 0x41}, "function 0: truncated LEB128 number (byte 2)"},
      {{0x01, 0x03, 0x00, 0x0B, 0x0B}, "function 0: 1 byte after the body's end"},
      {{0x01, 0x03, 0x00, 0x02, 0x40}, "function 0: truncated function body (byte 3)"},
      {{0x01, 0x04, 0x00, 0x44, 0x00, 0x00}, "function 0: truncated constant (byte 2)"},
      {{0x01, 0x08, 0x00, 0x41, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, "function 0: LEB128 number too long (byte 2)"},
      {{0x01, 0x05, 0x00, 0x20, 0x80, 0x80, 0x80}, "function 0: truncated LEB128 number (byte 2)"},
  };
  // Byte numbers in the expected texts count from the start of the function body, after its length
  // prefix. For a bad number or constant they name the first byte of the operand, not the place
  // where reading stopped.
  for (const Case& c : cases) {
    CostCheckInput in;
    in.code = std::span<const uint8_t>(c.code);
    auto r = check_static_cost(in);
    EXPECT_EQ(r ? "(accepted)" : r.error(), c.error);
  }
  // An input whose code was never set is accepted, unlike the empty section in the table above,
  // which fails because its function count is missing.
  CostCheckInput none;
  EXPECT_TRUE(check_static_cost(none));
  // Every instruction family the compiler may write is read past.
  Bytes body = {0x00, 0x02, 0x40, 0x03, 0x7F, 0x0C, 0x00, 0x0D, 0x01, 0x0B, 0x0B, 0x0E, 0x01, 0x00,
                0x00, 0x28, 0x42, 0x00, 0x01, 0x1C, 0x01, 0x7F, 0x42, 0x7F, 0x43, 0,    0,    0,
                0,    0xD0, 0x70, 0xFC, 0x08, 0x00, 0x00, 0xFC, 0x00, 0x11, 0x00, 0x00, 0x0B};
  Bytes code = {0x01};
  // The length prefix comes from the body itself, so bytes can be added to the body without
  // adjusting a size by hand.
  put_leb(code, body.size());
  code.insert(code.end(), body.begin(), body.end());
  CostCheckInput all;
  all.code = std::span<const uint8_t>(code);
  auto r = check_static_cost(all);
  EXPECT_TRUE(r) << r.error();
}

}  // namespace
}  // namespace qx::wasm
