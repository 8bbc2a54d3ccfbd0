// The out-buffer check (format at the top of out.hpp). Each record's rules are
// tried in the order their messages are listed; `record_problem` and
// `order_problem` return the first broken rule as a small code without
// building any text, and the message is worded only for the record that fails,
// so the fast path and the message can never disagree.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "script/abi/abi.hpp"
#include "wasm/detail/text.hpp"
#include "wasm/out.hpp"

namespace qx::wasm {
namespace {

namespace abi = script::abi;

// A power of two, so the double holds it exactly. At a tick size of 0.01 it allows prices up to
// about 11 billion away from the last one.
constexpr double kNear = 1099511627776.0;  // 2^40 price steps from the last price
constexpr uint64_t kTextCap = abi::kTextCap;
constexpr uint64_t kSlotsBase = abi::kRecordsAddress;
constexpr uint32_t kMaxSlots = abi::kOutCap;

// A NaN tick size fails the comparison with 0 as well, so dividing by the tick size is meaningful
// whenever this holds.
bool valid_pair(ReferencePair r) {
  return std::isfinite(r.last_price) && std::isfinite(r.tick_size) && r.tick_size > 0;
}
// Without a usable reference pair there is nothing to measure against, and every price passes.
// Otherwise the gap is counted in ticks: with a last price of 100 and a tick of 0.5, a price of
// 101 is 2 steps away.
bool near_price(double x, ReferencePair r) {
  return !valid_pair(r) || std::fabs((x - r.last_price) / r.tick_size) <= kNear;
}
// For a value that is already a distance, so the last price is not subtracted.
bool near_distance(double x, ReferencePair r) {
  return !valid_pair(r) || std::fabs(x / r.tick_size) <= kNear;
}

// What record_problem needs to know about one kind of output. A new rule for a kind belongs in the
// table, where the check and the wording both find it.
struct KindRule {
  const char* name;
  uint8_t flags_allowed;  // highest flag value allowed
  bool counted;
  uint8_t prices;  // 0 none, 1 price in a, 2 low a and high b
  bool value_not_infinite;
  bool skip_on_nan;
};

// A kind byte is its own position in the table, which is why row 0 is a placeholder. Null means an
// unknown kind. Order requests have no row, because check_out_buffer takes them out before it gets
// here.
const KindRule* kind_rule(uint8_t kind) {
  static const KindRule kRules[11] = {
      {nullptr, 0, false, 0, false, false},      {"plot", 0, true, 0, true, false},
      {"background", 0, false, 0, false, false}, {"candle_color", 0, false, 0, false, false},
      {"mark", 1, true, 1, false, false},        {"alert", 1, true, 0, false, false},
      {"log", 0, true, 0, false, false},         {"zone", 1, true, 2, false, true},
      {"ray", 1, true, 1, false, true},          {"ladder", 1, true, 1, false, true},
      {"watch", 0, true, 0, true, false},
  };
  return kind >= 1 && kind <= 10 ? &kRules[kind] : nullptr;
}

// Gives the number of items the script declared for a kind. Kinds without a count get the largest
// value, so no 32-bit limit is implied for them.
uint32_t kind_count(uint8_t kind, const OutputLimits& l) {
  switch (OutputKind(kind)) {
    case OutputKind::Plot:
      return l.plots;
    case OutputKind::Mark:
      return l.marks;
    case OutputKind::Alert:
      return l.alerts;
    case OutputKind::Log:
      return l.logs;
    case OutputKind::Zone:
      return l.zones;
    case OutputKind::Ray:
      return l.rays;
    case OutputKind::Ladder:
      return l.ladders;
    case OutputKind::Watch:
      return l.watches;
    default:
      return UINT32_MAX;
  }
}

enum class Rule : uint8_t { None, NoDebug, Index, Flags, Infinite, NotFinite, TooFar, UnknownKind };
struct Problem {
  Rule rule = Rule::None;
  int field = 0;  // 0 a, 1 b
};

// The order of the tests decides which message a record with several faults gets. The kind must
// come first, as the other tests read its row.
Problem record_problem(const OutputRecord& r, const OutputLimits& l, ReferencePair ref) {
  const KindRule* k = kind_rule(r.kind);
  if (!k) return {Rule::UnknownKind};
  if (OutputKind(r.kind) == OutputKind::Watch && !l.has_watches) return {Rule::NoDebug};
  // Items are numbered from 0: with 3 plots, indices 0 to 2 pass and 3 is refused. For kinds that
  // are not counted the index is ignored.
  if (k->counted && r.index >= kind_count(r.kind, l)) return {Rule::Index};
  if (r.flags > k->flags_allowed) return {Rule::Flags};
  if (k->value_not_infinite && std::isinf(r.a)) return {Rule::Infinite};
  const double v[2] = {r.a, r.b};
  // Two separate loops, so an infinite value in either field is reported before a distant one. A
  // zone with a distant low and an infinite high fails on the high.
  for (int i = 0; i < k->prices; i++)
    if (std::isinf(v[i])) return {Rule::NotFinite, i};
  // NaN passes both loops. Zones, rays and ladders with a NaN price are then dropped as skipped,
  // while a mark with one is accepted.
  for (int i = 0; i < k->prices; i++)
    if (std::isfinite(v[i]) && !near_price(v[i], ref)) return {Rule::TooFar, i};
  return {};
}

const char* field_name(uint8_t kind, int field) {
  if (OutputKind(kind) == OutputKind::Zone) return field ? "high" : "low";
  if (OutputKind(kind) == OutputKind::Plot || OutputKind(kind) == OutputKind::Watch) return "value";
  return "price";
}

// Words a problem found by record_problem. An unknown kind has no table row, so the name is left
// empty and that case prints the number instead.
std::string word_record(uint32_t n, const OutputRecord& r, Problem p) {
  std::string at = "output " + std::to_string(n) + ": ";
  const KindRule* k = kind_rule(r.kind);
  std::string name = k ? "`" + std::string(k->name) + "`" : "";
  double v = p.field ? r.b : r.a;
  char buf[16];
  switch (p.rule) {
    case Rule::NoDebug:
      return at + "`watch` records need a debug build of the script";
    case Rule::Index:
      return at + name + " number " + std::to_string(r.index) + " does not exist in this script";
    case Rule::Flags:
      std::snprintf(buf, sizeof buf, "0x%02x", r.flags);
      return at + name + " has unknown flags " + buf;
    case Rule::Infinite:
      return at + name + " value is infinite";
    case Rule::NotFinite:
      return at + name + " " + field_name(r.kind, p.field) + " is not a finite number";
    case Rule::TooFar:
      return at + name + " " + field_name(r.kind, p.field) + " " + detail::plain_decimal(v) +
             " is too far from the last price";
    case Rule::UnknownKind:
      return at + "unknown output kind " + std::to_string(r.kind);
    case Rule::None:
      break;
  }
  return at + "invalid " + (k ? name : "`output`") + " record";
}

enum class OrderRule : uint8_t {
  None,
  Flags,
  Action,
  ArgBits,
  UnitBits,
  ReservedUnit,
  Side,
  Tag,
  Reserved,
  NotGivenNotZero,
  Infinite,
  SizeNotPositive,
  TooFar
};
struct OrderProblem {
  OrderRule rule = OrderRule::None;
  int field = 0;
};

// The position in this list is also the field's bit in `argument_bits` and the index order_field
// takes, so all three must change together.
constexpr const char* kOrderFields[10] = {"size",         "limit_at",       "stop_at", "stop_loss",   "take_profit",
                                          "stop_loss_at", "take_profit_at", "trail",   "trail_after", "stop_risk"};

// Steps from `size` to the i-th double, which requires the ten values to lie side by side in
// OrderRequest in the order of kOrderFields.
double order_field(const OrderRequest& o, int i) {
  const double* f = &o.size;
  return f[i];
}

// Whole-request rules come first, then the ten values in field order; the first broken rule is
// returned. `field` is set only by rules about a single value.
OrderProblem order_problem(const OrderRequest& o, const OutputLimits& l, ReferencePair ref) {
  if (o.flags) return {OrderRule::Flags};
  if (o.action < 1 || o.action > 9) return {OrderRule::Action};
  if (o.argument_bits & ~0x3FFu) return {OrderRule::ArgBits};
  if (o.unit_bits >= 256) return {OrderRule::UnitBits};
  // The four distances have two bits each, lowest first. For 0x24 the pairs are 0, 1, 2 and 0, so
  // the second one, for `take_profit`, is refused.
  for (int i = 0; i < 4; i++)
    if (((o.unit_bits >> (2 * i)) & 3) == 1) return {OrderRule::ReservedUnit};
  // Action 9 must name a side, 1 or 2; with any other action the side must be 0.
  if (o.action == 9 ? (o.side != 1 && o.side != 2) : o.side != 0) return {OrderRule::Side};
  // Unlike the index of an output, the count itself is allowed here: with 3 tags, values 0 to 3
  // pass.
  if (o.tag > l.tags) return {OrderRule::Tag};
  for (uint8_t b : o.reserved)
    if (b) return {OrderRule::Reserved};
  for (int i = 0; i < 10; i++) {
    double v = order_field(o, i);
    // A value whose bit is clear must have all 64 bits zero. The bits are compared and not the
    // number, so -0.0 is refused although it equals 0.
    if (!(o.argument_bits & (1u << i))) {
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      if (bits) return {OrderRule::NotGivenNotZero, i};
      continue;
    }
    if (std::isinf(v)) return {OrderRule::Infinite, i};
    // A given value may be NaN. It passes here and skips the tests below, including the one that
    // size is above 0.
    if (std::isnan(v)) continue;
    if (i == 0 && !(v > 0)) return {OrderRule::SizeNotPositive, i};
    // Fields 1, 2, 5 and 6 are absolute prices and are measured from the last price.
    bool price = i == 1 || i == 2 || i == 5 || i == 6;
    if (price && !near_price(v, ref)) return {OrderRule::TooFar, i};
    // Maps the distance fields 3, 4, 7 and 8 to their places 0 to 3 in `unit_bits`; -1 marks a
    // field without a unit.
    int unit_place = i == 3 ? 0 : i == 4 ? 1 : i == 7 ? 2 : i == 8 ? 3 : -1;
    // A distance in unit 2 is not measured in ticks, so the limit does not apply to it.
    if (unit_place >= 0 && ((o.unit_bits >> (2 * unit_place)) & 3) != 2 && !near_distance(v, ref))
      return {OrderRule::TooFar, i};
  }
  return {};
}

// Words a problem found by order_problem. The field name is looked up for every rule, which works
// because `field` is 0 when a rule concerns no single value.
std::string word_order(uint32_t n, const OrderRequest& o, OrderProblem p) {
  std::string at = "order request " + std::to_string(n) + ": ";
  std::string f = std::string("`") + kOrderFields[p.field] + "`";
  char buf[32];
  switch (p.rule) {
    case OrderRule::Flags:
      std::snprintf(buf, sizeof buf, "0x%02x", o.flags);
      return at + "unknown flags " + buf;
    case OrderRule::Action:
      return at + "unknown action " + std::to_string(o.action);
    case OrderRule::ArgBits:
      std::snprintf(buf, sizeof buf, "0x%x", o.argument_bits & ~0x3FFu);
      return at + "unknown argument bits " + buf;
    case OrderRule::UnitBits:
      std::snprintf(buf, sizeof buf, "0x%x", o.unit_bits);
      return at + "unknown unit bits " + buf;
    case OrderRule::ReservedUnit:
      return at + "a distance uses the reserved unit 1";
    case OrderRule::Side:
      return at + "invalid side " + std::to_string(o.side) + " for action " + std::to_string(o.action);
    case OrderRule::Tag:
      return at + "tag " + std::to_string(o.tag) + " does not exist in this script";
    case OrderRule::Reserved:
      return at + "reserved bytes are not zero";
    case OrderRule::NotGivenNotZero:
      return at + f + " is not given but not zero";
    case OrderRule::Infinite:
      return at + f + " is infinite";
    case OrderRule::SizeNotPositive:
      return at + "size must be above 0 (got " + detail::plain_decimal(o.size) + ")";
    case OrderRule::TooFar:
      return at + f + " " + detail::plain_decimal(order_field(o, p.field)) + " is too far from the last price";
    case OrderRule::None:
      break;
  }
  return "order request " + std::to_string(n) + ": invalid";
}

// Returns false so that a check can record its failure and leave in one statement.
bool fail_with(OutCheckFailure& fail, std::string message, uint32_t index, uint8_t kind) {
  fail.message = std::move(message);
  fail.index = index;
  fail.kind = kind;
  return false;
}

}  // namespace

// True for a zone, ray or ladder with a NaN price; a zone is skipped if either bound is NaN. Both
// passes of check_out_buffer ask this, so they agree on which records count.
bool output_record_skipped(const OutputRecord& r) {
  const KindRule* k = kind_rule(r.kind);
  if (!k || !k->skip_on_nan) return false;
  return std::isnan(r.a) || (k->prices == 2 && std::isnan(r.b));
}

// Works in two passes: the first checks each record and finds how far the accepted text reaches,
// the second checks that text as UTF-8. On failure `ok` may hold partial counts, so it is only
// meaningful when the result is true.
bool check_out_buffer(std::span<const uint8_t> memory, const OutputLimits& limits, ReferencePair ref, OutCheck& ok,
                      OutCheckFailure& fail) {
  ok = OutCheck{};
  if (memory.size() < kSlotsBase) return fail_with(fail, "the out-buffer lies outside the memory", 0, 0);
  uint32_t slots, text_bytes, overflow;
  std::memcpy(&slots, memory.data() + abi::kOutCountAddress, 4);
  std::memcpy(&text_bytes, memory.data() + abi::kTextUsedAddress, 4);
  std::memcpy(&overflow, memory.data() + abi::kOverflowAddress, 4);
  if (slots > kMaxSlots || overflow != 0) return fail_with(fail, "too many outputs in one update", 0, 0);
  if (text_bytes > kTextCap) return fail_with(fail, "too much output text in one update (more than 64 KiB)", 0, 0);
  // The product is taken in 64 bits, and the subtraction cannot wrap because the memory was found
  // to reach the first slot above.
  if (uint64_t(slots) * 32 > memory.size() - kSlotsBase)
    return fail_with(fail, "the out-buffer lies outside the memory", 0, 0);
  ok.slots = slots;
  if (slots == 0) return true;
  const uint8_t* base = memory.data() + kSlotsBase;
  uint64_t extent = 0;
  // `n` counts 32-byte slots, not records. An order request fills four slots and every other
  // output one, so the numbers in messages are slot positions.
  for (uint32_t n = 0; n < slots;) {
    uint8_t kind = base[size_t(n) * 32];
    if (kind == uint8_t(OutputKind::Order)) {
      if (slots - n < 4) return fail_with(fail, "order request " + std::to_string(n) + " is cut off", 0, 20);
      OrderRequest o;
      // Copied out rather than read in place, so the layout of the script's memory puts no
      // alignment demand on the host.
      std::memcpy(&o, base + size_t(n) * 32, sizeof o);
      if (OrderProblem p = order_problem(o, limits, ref); p.rule != OrderRule::None)
        return fail_with(fail, word_order(n, o, p), n, kind);
      ok.accepted++;
      ok.orders++;
      n += 4;
      continue;
    }
    OutputRecord r;
    std::memcpy(&r, base + size_t(n) * 32, sizeof r);
    // Every record's text range lies in the text area, an empty one's and a skipped
    // one's too, before its kind's rules are tried. Summed in 64 bits: a wrapped 32-bit
    // sum would let a slice point past the text area.
    const uint64_t end = uint64_t(r.text_offset) + r.text_length;
    if (end > kTextCap)
      return fail_with(fail, "output " + std::to_string(n) + ": its text lies outside the text area", n, kind);
    if (Problem p = record_problem(r, limits, ref); p.rule != Rule::None)
      return fail_with(fail, word_record(n, r, p), n, kind);
    // Asked after the rules, so a record that will be skipped must still have a valid index, flags
    // and prices.
    if (output_record_skipped(r)) {
      ok.skipped++;
    } else {
      ok.accepted++;
      // Only accepted records with text extend the range. Text that belongs to a skipped record is
      // never checked as UTF-8.
      if (r.text_length && end > extent) extent = end;
    }
    n++;
  }
  ok.text_extent = uint32_t(extent);
  if (extent == 0) return true;
  // The text area counts as present only if the memory reaches the address that `kSeqAddress`
  // names. In a shorter memory any accepted text is refused, before a text byte is read.
  uint64_t usable = memory.size() >= abi::kSeqAddress ? kTextCap : 0;
  if (extent > usable) return fail_with(fail, "output text lies outside the text area", 0, 0);
  const uint8_t* text = memory.data() + abi::kTextAddress;
  // One scan over everything up to the furthest end. If it succeeds, each record needs only a look
  // at its two ends, however many records share the same bytes.
  ok.whole_text = detail::utf8_valid(text, extent);
  uint64_t checked = 0;
  for (uint32_t n = 0; n < slots;) {
    const uint8_t* rec = base + size_t(n) * 32;
    if (rec[0] == uint8_t(OutputKind::Order)) {
      n += 4;
      continue;
    }
    OutputRecord r;
    std::memcpy(&r, rec, sizeof r);
    if (r.text_length == 0 || output_record_skipped(r)) {
      n++;
      continue;
    }
    uint64_t end = uint64_t(r.text_offset) + r.text_length;
    bool good;
    if (ok.whole_text) {
      // In valid text a slice is valid if it starts and ends between characters. With the two
      // bytes of "é" at offset 0, a slice starting at offset 1 is refused.
      good = detail::utf8_boundary(text, extent, r.text_offset) && detail::utf8_boundary(text, extent, end);
    } else {
      // Bytes outside every record may have spoiled the whole scan, so each slice is now checked
      // alone. Ranges may overlap, and 100 records pointing at the same 64 KiB would mean scanning
      // 6400 KiB, so the sum is capped before each scan.
      checked += r.text_length;
      if (checked > kBacklogTextBytes) return fail_with(fail, "too much output text to check in one update", n, r.kind);
      good = end <= usable && detail::utf8_valid(text + r.text_offset, r.text_length);
    }
    if (!good) return fail_with(fail, "output " + std::to_string(n) + ": its text is not valid UTF-8", n, r.kind);
    n++;
  }
  return true;
}

}  // namespace qx::wasm
