/*
 * Converts a bar type between its text form, its one-member JSON object and a readable label. Both
 * readers look the name up in kKinds and apply that entry's upper bound, so the two forms accept
 * the same names and ranges; pnf branches off because it takes two numbers. Malformed or
 * out-of-range input yields no value rather than a clamped one. The writer goes the other way and
 * indexes the same table by kind code, so reordering the table without the BarKind enum would
 * write wrong names.
 */
#include "shell/bar_type.hpp"

#include <limits>
#include <string_view>

#include "core/helpers.hpp"

namespace qx::shell {
namespace {

struct KindName {
  std::string_view name;
  BarKind kind;
  // Largest accepted value, inclusive. The pnf readers pass kU32 directly for box and reversal and
  // do not consult this field.
  uint64_t max;
};
constexpr uint64_t kU32 = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kI64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
// Written order of the kind names; the object form uses the name as its one key.
constexpr KindName kKinds[] = {
    {"time", BarKind::Time, kU32},   {"tick", BarKind::Tick, kU32},   {"volume", BarKind::Volume, kI64},
    {"delta", BarKind::Delta, kI64}, {"range", BarKind::Range, kU32}, {"renko", BarKind::Renko, kU32},
    {"kagi", BarKind::Kagi, kU32},   {"pnf", BarKind::Pnf, kU32},     {"second", BarKind::Second, kU32},
    {"nanos", BarKind::Nanos, kI64},
};

// The test for values below 1 comes before the cast to unsigned; otherwise -1 would turn into a
// huge number before being compared with the maximum.
std::optional<uint64_t> in_range(const core::JsonValue& v, uint64_t max) {
  const auto n = core::json_as_i64(v);
  if (!n || *n < 1 || static_cast<uint64_t>(*n) > max) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

// A positive decimal of at most `max`, an optional '+' before its digits.
std::optional<uint64_t> positive_decimal(std::string_view s, uint64_t max) {
  // One sign is dropped, so "+5" reads as 5, while "++5" fails at the second sign and a lone "+"
  // ends up empty.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, because a wrapped result could land back in range:
    // 18446744073709551617 would come out as 1. At its last digit v is 1844674407370955161, above
    // the limit of 1844674407370955160, so it is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (v < 1 || v > max) return std::nullopt;
  return v;
}

}  // namespace

std::optional<BarType> bar_type_from_text(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  for (const auto& k : kKinds) {
    if (name != k.name) continue;
    if (k.kind == BarKind::Pnf) {
      // For "pnf:3:2" the rest is "3:2", giving box 3 and reversal 2. A further colon stays in the
      // reversal part and fails there as a non-digit.
      const size_t second = rest.find(':');
      if (second == std::string_view::npos) return std::nullopt;
      const auto box = positive_decimal(rest.substr(0, second), kU32);
      const auto rev = positive_decimal(rest.substr(second + 1), kU32);
      if (!box || !rev) return std::nullopt;
      return BarType{BarKind::Pnf, *box, static_cast<uint32_t>(*rev)};
    }
    // Nanoseconds stay in the signed range here too: the object form, the chart's signed span
    // and the layout all hold them as signed 64-bit, so a longer text would be written back
    // as a negative length that no reader takes.
    const auto n = positive_decimal(rest, k.max);
    if (!n) return std::nullopt;
    return BarType{k.kind, *n, 0};
  }
  return std::nullopt;
}

std::optional<BarType> bar_type_from_setting(const core::JsonValue& v) {
  if (v.is_string()) return bar_type_from_text(v.s);
  return bar_type_from_json(v);
}

std::optional<BarType> bar_type_from_json(const core::JsonValue& v) {
  // Exactly one member is required, which also makes obj[0] valid below; an object with an extra
  // key is refused, not partly read.
  if (!v.is_object() || v.obj.size() != 1) return std::nullopt;
  const auto& m = v.obj[0];
  for (const auto& k : kKinds) {
    if (m.key != k.name) continue;
    if (k.kind == BarKind::Pnf) {
      if (!m.value.is_array() || m.value.arr.size() != 2) return std::nullopt;
      const auto box = in_range(m.value.arr[0], kU32);
      const auto rev = in_range(m.value.arr[1], kU32);
      if (!box || !rev) return std::nullopt;
      return BarType{BarKind::Pnf, *box, static_cast<uint32_t>(*rev)};
    }
    const auto n = in_range(m.value, k.max);
    if (!n) return std::nullopt;
    return BarType{k.kind, *n, 0};
  }
  return std::nullopt;
}

core::JsonValue bar_type_to_json(const BarType& t) {
  auto obj = core::JsonValue::object();
  // A kind code past the end of the table falls back to entry 0, so its value is written under
  // "time".
  const auto& k = kKinds[static_cast<size_t>(t.kind) < std::size(kKinds) ? static_cast<size_t>(t.kind) : 0];
  // Names are listed in kind-code order, so the code indexes the table.
  if (t.kind == BarKind::Pnf) {
    auto arr = core::JsonValue::array();
    arr.arr.push_back(core::JsonValue::integer(static_cast<int64_t>(t.value)));
    arr.arr.push_back(core::JsonValue::integer(t.reversal));
    obj.obj.emplace_back(std::string(k.name), std::move(arr));
  } else {
    obj.obj.emplace_back(std::string(k.name), core::JsonValue::integer(static_cast<int64_t>(t.value)));
  }
  return obj;
}

// Picks the largest unit that divides the duration evenly: 5400 is not a whole number of hours, so
// it reads as 90 minutes. Zero divides by everything and therefore stops at days.
std::string duration_label(uint32_t s) {
  if (s % 86400 == 0) return core::count_text(s / 86400, "day");
  if (s % 3600 == 0) return core::count_text(s / 3600, "hour");
  if (s % 60 == 0) return core::count_text(s / 60, "minute");
  return core::count_text(s, "second");
}

std::string bar_type_label(const BarType& t) {
  const std::string n = std::to_string(t.value);
  switch (t.kind) {
    case BarKind::Time:
    case BarKind::Second:
      return duration_label(static_cast<uint32_t>(t.value));
    case BarKind::Nanos:
      // Whole seconds that fit 32 bits share the wording of time bars, so 60000000000 reads as "1
      // minute". The rest fall to the largest even subunit: 1500000000 becomes 1500 milliseconds.
      if (t.value % 1000000000 == 0 && t.value / 1000000000 <= kU32)
        return duration_label(static_cast<uint32_t>(t.value / 1000000000));
      if (t.value % 1000000 == 0) return core::count_text(t.value / 1000000, "millisecond");
      if (t.value % 1000 == 0) return core::count_text(t.value / 1000, "microsecond");
      return core::count_text(t.value, "nanosecond");
    case BarKind::Tick:
      return core::count_text(t.value, "trade");
    case BarKind::Volume:
      return "volume " + n;
    case BarKind::Delta:
      return "delta " + n;
    case BarKind::Range:
      return n + "-tick range";
    case BarKind::Renko:
      return n + "-tick renko";
    case BarKind::Kagi:
      return n + "-tick kagi";
    case BarKind::Pnf:
      return n + " x " + std::to_string(t.reversal) + " point & figure";
  }
  return n;
}

}  // namespace qx::shell
