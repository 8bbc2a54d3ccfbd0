/*
 * Turns members of a parsed JSON object into checked feature parameters: level count, side,
 * minimum size, plain integers and time windows. Each feature_ reader looks its key up with
 * member, converts the value through a shared helper and returns either the value or a
 * FeatureError, which feature_error_text later turns into a message. An absent key gives a default
 * or an empty optional, except for the side, which has to be given. Nothing here keeps state
 * between calls.
 */
#include "features/params.hpp"

#include "core/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qx::features {

using core::JsonValue;

std::string feature_error_text(const FeatureError& e) {
  switch (e.kind) {
    case FeatureErrorKind::NotWhole:
      return "\"" + e.arg + "\" must be a whole number";
    case FeatureErrorKind::LevelsSet:
      return "\"levels\" must be 1, 5 or 10";
    case FeatureErrorKind::SideMissing:
      return "this feature needs a \"side\": \"bid\" or \"ask\"";
    case FeatureErrorKind::SideOther:
      return "side must be \"bid\" or \"ask\", not \"" + e.arg + "\"";
    case FeatureErrorKind::SizeKind:
      return "\"" + e.arg + "\" must be a size like 50 or 0.25";
    case FeatureErrorKind::SizeText:
      return "\"" + e.arg + "\" = " + e.arg2 + " is not a valid size for this instrument";
    case FeatureErrorKind::DurationKind:
      return "a duration is a number of ms or a string like \"30s\"";
    case FeatureErrorKind::DurationNumber:
      return "not a duration: \"" + e.arg + "\"";
    case FeatureErrorKind::DurationUnit:
      return "unknown duration unit \"" + e.arg + "\" (use ms, s, m or h)";
    case FeatureErrorKind::WindowRange:
      return "the window must be a positive duration";
  }
  // Reached only when the kind matches no case above, so the function returns text for every
  // value.
  return "feature parameter error";
}

namespace {

// First member with exactly this key; only objects have members.
const JsonValue* member(const JsonValue& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  for (const auto& m : obj.obj)
    if (m.key == key) return &m.value;
  return nullptr;
}

// Integers as they are; floats without a fractional part toward zero, saturating.
std::optional<int64_t> whole(const JsonValue& v) {
  if (v.is_int()) return v.i;
  if (!v.is_float() || !std::isfinite(v.f) || std::trunc(v.f) != v.f) return std::nullopt;
  // The literal rounds to 2^63 as a double, one past INT64_MAX. Both bounds are tested before the
  // cast because converting an out-of-range double to int64_t is undefined.
  if (v.f >= 9223372036854775807.0) return INT64_MAX;
  if (v.f <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v.f);
}

// White space of any kind at either end (a no-break or ideographic space too).
std::string_view trim(std::string_view s) {
  return core::trim_unicode_white(s);
}

// The written number times the unit (num / 10^den_exp), rounded up to a whole millisecond
// in exact decimal arithmetic: the binary product would put "4.03s" at 4,030.0000000000005
// and so at 4,031 ms. None when the run has too many digits to hold (the caller then rounds
// the floating-point product).
std::optional<uint64_t> exact_ms_rounded_up(std::string_view run, uint64_t num, uint32_t den_exp) {
  const size_t point = run.find('.');
  std::string_view whole_part = run.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? std::string_view{} : run.substr(point + 1);
  while (!whole_part.empty() && whole_part.front() == '0') whole_part.remove_prefix(1);
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  // With at most 31 digits n stays below 10^31, and the largest unit factor, 3600000, keeps n *
  // num below 3.6 * 10^37. Since den is at most 10^38, the rounding sum below also fits in 128
  // bits.
  if (whole_part.size() + frac.size() > 31 || frac.size() + den_exp > 38) return std::nullopt;
  unsigned __int128 n = 0, den = 1;
  for (const char c : whole_part) n = n * 10 + unsigned(c - '0');
  for (const char c : frac) n = n * 10 + unsigned(c - '0');
  for (size_t k = 0; k < frac.size() + den_exp; ++k) den *= 10;
  // Adding den - 1 makes the division round up. "4.03" with num 1000 gives n = 403 and den = 100,
  // so (403000 + 99) / 100 = 4030. "250" with den_exp 3 gives (250 + 999) / 1000 = 1.
  const unsigned __int128 q = (n * num + den - 1) / den;
  return q > UINT64_MAX ? UINT64_MAX : uint64_t(q);
}

}  // namespace

std::expected<uint8_t, FeatureError> feature_levels(const JsonValue& obj) {
  const JsonValue* v = member(obj, "levels");
  if (!v) return uint8_t{10};
  auto w = whole(*v);
  if (!w) return std::unexpected(FeatureError{FeatureErrorKind::NotWhole, "levels", {}});
  // Checked before the narrowing cast, which would otherwise turn 261 into 5.
  if (*w != 1 && *w != 5 && *w != 10) return std::unexpected(FeatureError{FeatureErrorKind::LevelsSet, {}, {}});
  return static_cast<uint8_t>(*w);
}

std::expected<FeatureSide, FeatureError> feature_side(const JsonValue& obj) {
  const JsonValue* v = member(obj, "side");
  // A side that is present but not a string is reported as missing, not as a wrong side.
  if (!v || !v->is_string()) return std::unexpected(FeatureError{FeatureErrorKind::SideMissing, {}, {}});
  if (v->s == "bid") return FeatureSide::Bid;
  if (v->s == "ask") return FeatureSide::Ask;
  return std::unexpected(FeatureError{FeatureErrorKind::SideOther, v->s, {}});
}

// Reads decimal text as an integer count of 10^-d units without going through floating point. With
// d = 2, "50" gives 5000 and "0.25" gives 25. Exponents, blanks, negative amounts and results
// above INT64_MAX give none.
std::optional<int64_t> parse_fixed_size(std::string_view t, uint32_t d) {
  if (d >= 19 || t.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return std::nullopt;
  uint64_t value = 0;
  bool point = false, digit = false;
  uint32_t frac = 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digit = true;
    uint32_t dv = static_cast<uint32_t>(c - '0');
    // Digits past the d-th decimal may only be zeros: with d = 2, "1.500" reads as 150 while
    // "1.505" is refused instead of rounded.
    if (point && frac >= d) {
      if (dv != 0) return std::nullopt;
      continue;
    }
    // Tests the bound before multiplying, so that value * 10 + dv never exceeds INT64_MAX.
    if (value > (kMax - dv) / 10) return std::nullopt;
    value = value * 10 + dv;
    if (point) ++frac;
  }
  // Refuses text such as "." or "+.", while "5." and ".5" pass.
  if (!digit) return std::nullopt;
  // Pads the decimals that were not written, so "0.5" with d = 2 goes from 5 to 50.
  for (uint32_t k = frac; k < d; ++k) {
    if (value > kMax / 10) return std::nullopt;
    value *= 10;
  }
  // A minus sign is accepted only in front of zero, so "-0" reads as 0.
  if (neg && value != 0) return std::nullopt;
  return static_cast<int64_t>(value);
}

// An absent "min" succeeds with an empty optional, which callers can tell apart from an explicit
// 0.
std::expected<std::optional<int64_t>, FeatureError> feature_min_size(const JsonValue& obj, uint32_t decimals) {
  const JsonValue* v = member(obj, "min");
  if (!v) return std::optional<int64_t>{};
  std::string text;
  if (v->is_int()) {
    text = std::to_string(v->i);
  } else if (v->is_float()) {
    // Shortest round-trip digits written out in full: the general form would give 0.0001 as
    // "1e-04", which the size reader refuses. 400 bytes hold every finite double this way.
    char buf[400];
    // The output has no terminating null, hence the copy up to r.ptr. A float with more decimals
    // than the instrument takes, such as 0.30000000000000004, is refused by the size reader.
    auto r = std::to_chars(buf, buf + sizeof buf, v->f, std::chars_format::fixed);
    text.assign(buf, r.ptr);
  } else if (v->is_string()) {
    text = v->s;
  } else {
    return std::unexpected(FeatureError{FeatureErrorKind::SizeKind, "min", {}});
  }
  auto r = parse_fixed_size(text, decimals);
  if (!r) return std::unexpected(FeatureError{FeatureErrorKind::SizeText, "min", text});
  return std::optional<int64_t>{*r};
}

// Applies no range check: negative and saturated values come back as they are.
std::expected<int64_t, FeatureError> feature_int(const JsonValue& obj, std::string_view key, int64_t dflt) {
  const JsonValue* v = member(obj, key);
  if (!v) return dflt;
  auto w = whole(*v);
  if (!w) return std::unexpected(FeatureError{FeatureErrorKind::NotWhole, std::string(key), {}});
  return *w;
}

// Gives whole milliseconds from 1 to 4294967295, with fractions rounded up so that a short
// positive duration never becomes 0. Bare numbers and strings without a unit count as
// milliseconds.
std::expected<uint32_t, FeatureError> parse_duration_ms(const JsonValue& v) {
  double ms = 0;
  std::optional<uint64_t> exact;
  if (v.is_int()) {
    ms = static_cast<double>(v.i);
  } else if (v.is_float()) {
    ms = v.f;
  } else if (v.is_string()) {
    std::string_view s = trim(v.s);
    size_t n = 0;
    while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
    // Only digits and points go into the run, so a sign leaves it empty and "-5s" is not a
    // duration, while "1e3" fails on the unit "e3". The copy gives strtod the null-terminated text
    // it needs.
    std::string run(s.substr(0, n));
    // strtod accepts the run as a whole or not at all; "." or "1.2.3" fail.
    char* end = nullptr;
    double x = run.empty() ? 0.0 : std::strtod(run.c_str(), &end);
    if (run.empty() || end != run.c_str() + run.size())
      return std::unexpected(FeatureError{FeatureErrorKind::DurationNumber, std::string(s), {}});
    std::string_view unit = trim(s.substr(n));
    uint64_t num = 1;
    uint32_t den_exp = 0;
    if (unit.empty() || unit == "ms")
      num = 1;
    else if (unit == "us")
      den_exp = 3;
    else if (unit == "s")
      num = 1000;
    else if (unit == "m" || unit == "min")
      num = 60000;
    else if (unit == "h")
      num = 3600000;
    else
      return std::unexpected(FeatureError{FeatureErrorKind::DurationUnit, std::string(unit), {}});
    ms = den_exp != 0 ? x * 0.001 : x * static_cast<double>(num);
    exact = exact_ms_rounded_up(run, num, den_exp);
  } else {
    return std::unexpected(FeatureError{FeatureErrorKind::DurationKind, {}, {}});
  }
  // Bounds the floating-point value first, which also keeps the final cast in range.
  if (!std::isfinite(ms) || !(ms > 0.0) || ms > 4294967295.0)
    return std::unexpected(FeatureError{FeatureErrorKind::WindowRange, {}, {}});
  if (exact) {
    // The exact figure can pass the limit after the double has rounded onto it:
    // "4294967295.00000001" is 4294967295.0 as a double but rounds up to 4294967296 here.
    if (*exact > 4294967295u) return std::unexpected(FeatureError{FeatureErrorKind::WindowRange, {}, {}});
    return static_cast<uint32_t>(*exact);
  }
  return static_cast<uint32_t>(std::ceil(ms));
}

// "within_ms" wins when both keys are present, and an invalid value there is an error, not a
// reason to try "within". Either key takes unit strings, so "within_ms": "30s" gives 30000.
std::expected<uint32_t, FeatureError> feature_window_ms(const JsonValue& obj, uint32_t dflt) {
  const JsonValue* v = member(obj, "within_ms");
  if (!v) v = member(obj, "within");
  if (!v) return dflt;
  return parse_duration_ms(*v);
}

}  // namespace qx::features
