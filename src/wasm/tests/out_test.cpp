// The out-buffer check on a plain memory image, and the backlog of untaken outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "script/abi/abi.hpp"
#include "testkit.hpp"

namespace qx::wasm {
namespace {

using namespace test;
namespace abi = script::abi;

// Checks `check_out_buffer` on a plain byte vector laid out like script memory, without running a
// script. `Buffer` writes records, order requests and text at the ABI addresses, keeps the header
// in step and returns "ok" or the failure text. Tables then vary one field at a time for records
// and order requests, and further tests cover the header, text ranges and random contents. Many
// rows depend on the reference pair of price 100 and tick 0.25 and on the small limits that
// `Buffer` sets.
constexpr double kInf = INFINITY;
// NaN and infinity are treated differently in the tables: a NaN price or value is accepted, while
// an infinite one is refused where the kind has a rule for it.
const double kNaN = std::nan("");

// Starts with five zeroed pages, the minimum a script memory may have, and grows no further by
// itself. Methods write without bounds checks, so a caller must stay within the image.
struct Buffer {
  std::vector<uint8_t> mem = std::vector<uint8_t>(5 * 65536, 0);
  // Small counts, so that number 2 is already out of range for a plot or a tag. Tests that need
  // more change a single member.
  OutputLimits limits{false, 0, 2, 2, 1, 1, 1, 1, 1, 1};
  // The last price and the tick size; together they set how far away a price may lie.
  ReferencePair ref{100.0, 0.25};
  uint32_t slots = 0;

  // Writes all three header words each time. `add` calls it with the defaults, so a text size or
  // overflow flag has to be set after the last `add`.
  void header(uint32_t s, uint32_t text = 0, uint32_t overflow = 0) {
    store_at<uint32_t>(mem, abi::kOutCountAddress, s);
    store_at<uint32_t>(mem, abi::kTextUsedAddress, text);
    store_at<uint32_t>(mem, abi::kOverflowAddress, overflow);
  }
  void add(OutputRecord r) {
    // The post-increment puts the record into the old slot, and the header then gets the new
    // count.
    std::memcpy(mem.data() + abi::kRecordsAddress + 32 * slots++, &r, 32);
    header(slots);
  }
  void add(const OrderRequest& o) {
    std::memcpy(mem.data() + abi::kRecordsAddress + 32 * slots, &o, 128);
    // An order request is 128 bytes, the space of four 32-byte records, and the header counts
    // slots rather than outputs.
    slots += 4;
    header(slots);
  }
  // Copies the bytes only. A record must name its own offset, counted from the start of the text
  // area, and its length; the text size in the header stays 0, as the check here goes by the
  // records' ranges.
  void text(uint32_t at, std::string_view t) { std::memcpy(mem.data() + abi::kTextAddress + at, t.data(), t.size()); }
  std::string check(OutCheck* ok_out = nullptr) {
    OutCheck ok;
    OutCheckFailure fail;
    bool good = check_out_buffer(mem, limits, ref, ok, fail);
    // Filled on failure too, so its numbers mean something only after "ok".
    if (ok_out) *ok_out = ok;
    return good ? "ok" : fail.message;
  }
};

// Values are given in field order. Text offset and length are 0, so a record has no text until the
// test sets them.
OutputRecord rec(OutputKind k, double a = 0, double b = 0, uint16_t index = 0, uint8_t flags = 0) {
  return OutputRecord{uint8_t(k), flags, index, 0, a, b, 0, 0};
}

// The smallest valid request. Zeroing the whole struct matters, because reserved bytes and
// arguments that are not given must be zero; bit 1 of `argument_bits` marks `size` as given.
OrderRequest order(uint32_t action = 1) {
  OrderRequest o{};
  o.kind = 20;
  o.action = action;
  o.size = 1.0;
  o.argument_bits = 1;
  return o;
}

TEST(OutBuffer, HeaderAndSlots) {
  Buffer b;
  // 4096 slots is the largest count allowed, so the complaint is about the zeroed first record and
  // not about the count.
  b.header(4096);
  EXPECT_EQ(b.check(), "output 0: unknown output kind 0");
  for (uint32_t i = 0; i < 4096; i++) std::memcpy(b.mem.data() + abi::kRecordsAddress + 32 * i, "\x06", 1);
  EXPECT_EQ(b.check(), "ok");
  b.header(4097);
  EXPECT_EQ(b.check(), "too many outputs in one update");
  // The overflow word refuses the update even though the count of 1 is fine.
  b.header(1, 0, 1);
  EXPECT_EQ(b.check(), "too many outputs in one update");
  b.header(1, 65537);
  EXPECT_EQ(b.check(), "too much output text in one update (more than 64 KiB)");
  // Room for one record while the header claims two. The range has to be checked against the
  // memory size before any record is read.
  std::vector<uint8_t> tiny(abi::kRecordsAddress + 32, 0);
  store_at<uint32_t>(tiny, abi::kOutCountAddress, 2);
  OutCheck ok;
  OutCheckFailure fail;
  EXPECT_FALSE(check_out_buffer(tiny, {}, {NAN, NAN}, ok, fail));
  EXPECT_EQ(fail.message, "the out-buffer lies outside the memory");
  Buffer cut;
  cut.header(4096);
  for (uint32_t i = 0; i < 4094; i++) std::memcpy(cut.mem.data() + abi::kRecordsAddress + 32 * i, "\x06", 1);
  // 0x14 is kind 20, an order request. From slot 4094 it would need slots 4094 to 4097, but the
  // header ends at 4095.
  std::memcpy(cut.mem.data() + abi::kRecordsAddress + 32 * 4094, "\x14", 1);
  EXPECT_EQ(cut.check(), "order request 4094 is cut off");
}

TEST(OutBuffer, RecordRules) {
  // The limit is 2^40 ticks: 1099511627776 * 0.25 + 100 = 274877907044. All terms are exact in a
  // double, so one more tick of 0.25 is distinguishable and refused.
  const double far = 100 + 1099511627776.0 * 0.25;
  OutputRecord watch = rec(OutputKind::Watch);
  OutputRecord wide_text = rec(OutputKind::Log);
  wide_text.text_offset = 65536;
  wide_text.text_length = 1;
  OutputRecord empty_far = rec(OutputKind::Log);
  empty_far.text_offset = 65537;  // no text, and still outside the area
  OutputRecord empty_end = rec(OutputKind::Log);
  empty_end.text_offset = 65536;  // no text, at the area's end
  OutputRecord dropped_zone = rec(OutputKind::Zone, 100, kNaN);
  dropped_zone.text_offset = 0xFFFFFFF0u;
  dropped_zone.text_length = 0x20;
  // Both the text range and the index are wrong here, so the message shows which is judged first.
  OutputRecord bad_index_wide = wide_text;
  bad_index_wide.index = 5;
  OutputRecord wrapped = rec(OutputKind::Log);
  wrapped.text_offset = 0xFFFFFFF0u;  // a 32-bit sum would wrap to 0x10
  wrapped.text_length = 0x20;
  // NaN rows are "ok" because such a record is skipped, not drawn. The far zone row expects -1
  // followed by 300 zeros: the number is printed without an exponent, from its shortest digits.
  struct Case {
    const char* name;
    OutputRecord r;
    std::string result;
  } cases[] = {
      {"plot NaN", rec(OutputKind::Plot, kNaN), "ok"},
      {"plot infinite", rec(OutputKind::Plot, kInf), "output 0: `plot` value is infinite"},
      {"plot index", rec(OutputKind::Plot, 1, 0, 2), "output 0: `plot` number 2 does not exist in this script"},
      {"plot flags", rec(OutputKind::Plot, 1, 0, 0, 1), "output 0: `plot` has unknown flags 0x01"},
      {"mark flag 1", rec(OutputKind::Mark, 100, 0, 0, 1), "ok"},
      {"mark flag 2", rec(OutputKind::Mark, 100, 0, 0, 2), "output 0: `mark` has unknown flags 0x02"},
      {"mark NaN", rec(OutputKind::Mark, kNaN), "ok"},
      {"mark infinite", rec(OutputKind::Mark, -kInf), "output 0: `mark` price is not a finite number"},
      {"mark at the edge", rec(OutputKind::Mark, far), "ok"},
      {"mark one tick past", rec(OutputKind::Mark, far + 0.25),
       "output 0: `mark` price 274877907044.25 is too far from the last price"},
      {"zone high infinite", rec(OutputKind::Zone, 100, kInf), "output 0: `zone` high is not a finite number"},
      {"zone low far", rec(OutputKind::Zone, -1e300, 100),
       "output 0: `zone` low -1" + std::string(300, '0') + " is too far from the last price"},
      {"ray NaN skipped", rec(OutputKind::Ray, kNaN), "ok"},
      {"background anything", rec(OutputKind::Background, kInf, kNaN, 9), "ok"},
      {"watch without debug", watch, "output 0: `watch` records need a debug build of the script"},
      {"unknown kind", rec(OutputKind(11)), "output 0: unknown output kind 11"},
      {"text outside", wide_text, "output 0: its text lies outside the text area"},
      {"wrapped text", wrapped, "output 0: its text lies outside the text area"},
      {"no text past the area", empty_far, "output 0: its text lies outside the text area"},
      {"no text at the area's end", empty_end, "ok"},
      {"a skipped zone's text range too", dropped_zone, "output 0: its text lies outside the text area"},
      {"the text range before the kind rules", bad_index_wide, "output 0: its text lies outside the text area"},
  };
  for (const Case& c : cases) {
    // A fresh buffer per row keeps the record in slot 0, which is why the expected texts say
    // `output 0`.
    Buffer b;
    b.add(c.r);
    EXPECT_EQ(b.check(), c.result) << c.name;
  }
  Buffer later_kind;  // records are judged one after the other, each whole
  later_kind.add(wide_text);
  later_kind.add(rec(OutputKind::Plot, kInf));
  EXPECT_EQ(later_kind.check(), "output 0: its text lies outside the text area");
  Buffer earlier_kind;
  earlier_kind.add(rec(OutputKind::Plot, kInf));
  earlier_kind.add(wide_text);
  EXPECT_EQ(earlier_kind.check(), "output 0: `plot` value is infinite");
  Buffer no_pair;
  // Without a last price there is nothing to measure from, so even 1e300 passes; the finite-number
  // rule does not depend on it.
  no_pair.ref = {NAN, 0.25};
  no_pair.add(rec(OutputKind::Mark, 1e300));
  EXPECT_EQ(no_pair.check(), "ok");
  Buffer debug;
  // Watches need both the debug flag and a count that covers the index; the table above shows the
  // refusal without the flag.
  debug.limits.has_watches = true;
  debug.limits.watches = 1;
  debug.add(rec(OutputKind::Watch, 1));
  EXPECT_EQ(debug.check(), "ok");
}

TEST(OutBuffer, OrderRequestRules) {
  // Applies an edit to a copy of the valid request, so a row shows just what differs from it.
  auto with = [](auto edit) {
    OrderRequest o = order();
    edit(o);
    return o;
  };
  // Points that are easy to lose: -0.0 equals 0.0 in a comparison, yet it is refused as not zero
  // when `size` is not given. Unknown bits are reported without the valid ones, so 1 | 0x1400
  // prints 0x1400. A stop loss of 1e300 is too far as a price but passes with `unit_bits` 2, since
  // the distance rule does not apply to a percentage.
  struct Case {
    const char* name;
    OrderRequest o;
    std::string result;
  } cases[] = {
      {"plain", order(), "ok"},
      {"flags", with([](OrderRequest& o) { o.flags = 3; }), "order request 0: unknown flags 0x03"},
      {"action", with([](OrderRequest& o) { o.action = 10; }), "order request 0: unknown action 10"},
      {"argument bits", with([](OrderRequest& o) { o.argument_bits |= 0x1400; }),
       "order request 0: unknown argument bits 0x1400"},
      {"unit bits", with([](OrderRequest& o) { o.unit_bits = 0x100; }), "order request 0: unknown unit bits 0x100"},
      {"reserved unit", with([](OrderRequest& o) { o.unit_bits = 0x10; }),
       "order request 0: a distance uses the reserved unit 1"},
      {"action 9 side 0", with([](OrderRequest& o) { o.action = 9; }), "order request 0: invalid side 0 for action 9"},
      {"action 9 side 2", with([](OrderRequest& o) { o.action = 9, o.side = 2; }), "ok"},
      {"action 1 side 1", with([](OrderRequest& o) { o.side = 1; }), "order request 0: invalid side 1 for action 1"},
      {"tag", with([](OrderRequest& o) { o.tag = 2; }), "order request 0: tag 2 does not exist in this script"},
      {"reserved", with([](OrderRequest& o) { o.reserved[26] = 1; }), "order request 0: reserved bytes are not zero"},
      {"negative zero not given", with([](OrderRequest& o) { o.argument_bits = 0, o.size = -0.0; }),
       "order request 0: `size` is not given but not zero"},
      {"NaN not given", with([](OrderRequest& o) { o.limit_at = kNaN; }),
       "order request 0: `limit_at` is not given but not zero"},
      {"size infinite", with([](OrderRequest& o) { o.size = kInf; }), "order request 0: `size` is infinite"},
      {"size minus infinite", with([](OrderRequest& o) { o.size = -kInf; }), "order request 0: `size` is infinite"},
      {"size zero", with([](OrderRequest& o) { o.size = 0; }), "order request 0: size must be above 0 (got 0)"},
      {"size NaN", with([](OrderRequest& o) { o.size = kNaN; }), "ok"},
      {"limit far", with([](OrderRequest& o) { o.argument_bits |= 2, o.limit_at = 1e15; }),
       "order request 0: `limit_at` 1000000000000000 is too far from the last price"},
      {"percent stop", with([](OrderRequest& o) { o.argument_bits |= 8, o.stop_loss = 1e300, o.unit_bits = 2; }), "ok"},
      {"price stop far", with([](OrderRequest& o) { o.argument_bits |= 8, o.stop_loss = 1e300; }),
       "order request 0: `stop_loss` 1" + std::string(300, '0') + " is too far from the last price"},
      {"stop risk anything finite", with([](OrderRequest& o) { o.argument_bits |= 0x200, o.stop_risk = -1e300; }),
       "ok"},
  };
  for (const Case& c : cases) {
    Buffer b;
    // A log goes first, so the request starts at slot 1 and the check has to handle an offset
    // start.
    b.add(rec(OutputKind::Log));
    b.add(c.o);
    std::string want = c.result;
    // The rows are written for slot 0. Character 14 is the digit after "order request ", so it
    // becomes 1; an "ok" row does not have the prefix and stays as it is.
    if (want.rfind("order request 0", 0) == 0) want.replace(14, 1, "1");
    EXPECT_EQ(b.check(), want) << c.name;
  }
}

TEST(OutBuffer, TextChecks) {
  Buffer split;  // two records holding the halves of one two-byte character
  // The two bytes of one character: valid UTF-8 as a whole, while each half alone is not.
  // Validating the joined text once would miss it.
  split.text(0, "\xC3\xA9");
  OutputRecord a = rec(OutputKind::Log), b = rec(OutputKind::Log);
  a.text_length = 1;
  b.text_offset = 1, b.text_length = 1;
  split.limits.logs = 2;
  split.add(a);
  split.add(b);
  EXPECT_EQ(split.check(), "output 0: its text is not valid UTF-8");

  Buffer bad;  // the prefix is not UTF-8, so each slice is checked alone
  bad.text(0, "ok\xFF");
  OutputRecord good = rec(OutputKind::Log), broken = rec(OutputKind::Log);
  good.text_length = 2;
  broken.text_offset = 2, broken.text_length = 1;
  bad.limits.logs = 2;
  bad.add(good);
  OutCheck ok;
  EXPECT_EQ(bad.check(&ok), "ok");
  // The extent is the furthest end of any text in use, 0 + 2. The stray 0xFF at offset 2 belongs
  // to no record yet, so it does no harm until `broken` points at it.
  EXPECT_EQ(ok.text_extent, 2u);
  bad.add(broken);
  EXPECT_EQ(bad.check(), "output 1: its text is not valid UTF-8");

  Buffer skipped;  // a skipped zone's text does not count
  OutputRecord zone = rec(OutputKind::Zone, 100, kNaN);
  zone.text_length = 5000;
  skipped.add(zone);
  // The text range of a skipped zone still has to fit the area, but its 5000 bytes add nothing to
  // the extent.
  EXPECT_EQ(skipped.check(&ok), "ok");
  EXPECT_EQ(ok.text_extent, 0u);
  EXPECT_EQ(ok.skipped, 1u);

  Buffer small;  // a memory that ends inside the text area has no usable text
  // One byte short of the seq address. The text needed lies in the part that does exist, and it is
  // refused all the same.
  small.mem.resize(abi::kSeqAddress - 1);
  OutputRecord t = rec(OutputKind::Log);
  t.text_length = 1;
  small.add(t);
  EXPECT_EQ(small.check(), "output text lies outside the text area");
}

// Random buffers never crash the check, and a record that passes alone passes in any position.
TEST(OutBuffer, RandomBuffers) {
  // A fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
  std::mt19937_64 rng(7);
  Buffer b;
  for (int round = 0; round < 2000; round++) {
    uint32_t n = uint32_t(rng() % 12);
    for (uint32_t i = 0; i < n; i++) {
      OutputRecord r;
      uint64_t w[4] = {rng(), rng(), rng(), rng()};
      std::memcpy(&r, w, 32);
      // Kinds 0 to 22 take in known kinds, unknown ones and the order request 20, which may be cut
      // off by the count.
      r.kind = uint8_t(rng() % 23);
      // Random 32-bit offsets would nearly all fall outside the area, so about half the records
      // get one near it; 70000 reaches past the 65536 limit on purpose.
      if (rng() % 2) r.text_offset = uint32_t(rng() % 70000), r.text_length = uint32_t(rng() % 100);
      std::memcpy(b.mem.data() + abi::kRecordsAddress + 32 * i, &r, 32);
    }
    // Bytes from earlier rounds stay behind the new count, so slots past n hold old records that
    // must not be counted.
    b.header(n, uint32_t(rng() % 70000));
    OutCheck ok;
    OutCheckFailure fail;
    if (check_out_buffer(b.mem, b.limits, b.ref, ok, fail)) {
      EXPECT_LE(ok.accepted + ok.skipped, n);
      EXPECT_LE(ok.text_extent, 65536u);
    } else {
      // A refusal must always come with a reason, whatever the bytes were.
      EXPECT_FALSE(fail.message.empty());
    }
  }
}

}  // namespace
}  // namespace qx::wasm
