/*
 * Converts bar types and chart windows to and from their text forms, and sizes preset bars from a
 * price span. A bar type keeps its number in param or param2 depending on its kind, so formatting,
 * parsing and comparing each switch on the kind and must agree on which field is used. Parsers
 * return a message that quotes the rejected text.
 */
#include "sdk/docs/bar_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "sdk/docs/detail_decimal.hpp"
#include "sdk/docs/keys.hpp"
#include "shell/bar_type.hpp"

namespace qx::sdk {
namespace {

using detail::parse_decimal;

// Indexed by kind code, so the order must match BarKindCode.
constexpr std::string_view kKindNames[] = {"time",  "tick", "volume", "delta",  "range",
                                           "renko", "kagi", "pnf",    "second", "nanos"};

// Empty parts are kept: "a::b" gives three parts and an empty text gives one. The callers' checks
// on the part count therefore reject stray colons. The parts point into the caller's text.
std::vector<std::string_view> split_colons(std::string_view t) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t c = t.find(':', start);
    if (c == std::string_view::npos) {
      parts.push_back(t.substr(start));
      return parts;
    }
    parts.push_back(t.substr(start, c - start));
    start = c + 1;
  }
}

}  // namespace

std::string bar_type_format(const BarType& t) {
  const uint32_t kind = t.kind <= kBarNanos ? t.kind : kBarTime;
  std::string out(kKindNames[kind]);
  out += ':';
  switch (kind) {
    case kBarVolume:
    case kBarDelta:
      out += std::to_string(t.param2);
      break;
    case kBarNanos:
      // Written as unsigned, matching the parser, which casts the value it read into the signed
      // field.
      out += std::to_string(static_cast<uint64_t>(t.param2));
      break;
    case kBarPnf:
      out += std::to_string(t.param) + ":" + std::to_string(static_cast<uint32_t>(t.param2));
      break;
    default:
      out += std::to_string(t.param);
  }
  return out;
}

std::expected<BarType, std::string> parse_bar_builder(std::string_view text) {
  // The layout reads the same text with the same rules.
  const auto read = shell::bar_type_from_text(text);
  if (!read)
    return std::unexpected("bars " + quoted(text) + ": expected e.g. \"time:60\", \"tick:100\", \"volume:<qty>\"");
  BarType t{};
  // The cast relies on shell::BarKind using the same numbers as BarKindCode.
  t.kind = static_cast<uint32_t>(read->kind);
  switch (read->kind) {
    case shell::BarKind::Volume:
    case shell::BarKind::Delta:
    case shell::BarKind::Nanos:
      t.param2 = static_cast<int64_t>(read->value);
      break;
    case shell::BarKind::Pnf:
      t.param = static_cast<uint32_t>(read->value);
      t.param2 = read->reversal;
      break;
    default:
      t.param = static_cast<uint32_t>(read->value);
  }
  return t;
}

bool bar_type_equal(const BarType& a, const BarType& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case kBarVolume:
    case kBarDelta:
    case kBarNanos:
      return a.param2 == b.param2;
    case kBarPnf:
      return a.param == b.param && static_cast<uint32_t>(a.param2) == static_cast<uint32_t>(b.param2);
    default:
      return a.param == b.param;
  }
}

std::expected<BarType, std::string> bar_builder_preset(std::string_view name,
                                                       std::optional<std::pair<int64_t, int64_t>> range) {
  BarType t{};
  if (name == "tick1") {
    t.kind = kBarTick;
    t.param = 1;
    return t;
  }
  static constexpr std::pair<std::string_view, std::pair<uint32_t, double>> kPresets[] = {
      {"range", {kBarRange, 30}}, {"renko", {kBarRenko, 25}}, {"kagi", {kBarKagi, 12}}, {"pnf", {kBarPnf, 40}}};
  for (const auto& [preset, kd] : kPresets) {
    if (name != preset) continue;
    double span = 0;
    // A missing, empty or reversed range leaves the span at 0, which selects the default size of
    // 10. Subtracting as doubles avoids signed overflow between distant ends.
    if (range && range->second > range->first)
      span = static_cast<double>(range->second) - static_cast<double>(range->first);
    // The floor of 1 keeps the logarithm below from going negative, so a size is at least one
    // tick.
    const double c = span > 0 ? std::max(span / kd.second, 1.0) : 10.0;
    const double d = std::pow(10.0, std::floor(std::log10(c)));
    const double r = c / d;
    // Rounds up to the next 1, 2, 5 or 10 times a power of ten. For "range" over 900 ticks, c =
    // 900 / 30 = 30, d = 10 and r = 3, so m = 5 and the size is 50.
    const double m = r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10;
    const double size = std::clamp(d * m, 0.0, 4294967295.0);
    t.kind = kd.first;
    t.param = static_cast<uint32_t>(size);
    if (t.kind == kBarPnf) t.param2 = 3;
    return t;
  }
  return std::unexpected("unknown builder " + quoted(name));
}

std::expected<ChartWindow, std::string> parse_window(std::string_view text) {
  const auto parts = split_colons(text);
  ChartWindow w;
  if (parts.size() == 2 && parts[0] == "latest") {
    auto n = parse_decimal<uint32_t>(parts[1]);
    // Accepts more than kChartWindowCap; window_capped does the limiting as a separate step.
    if (n && *n >= 1 && *n <= 100000) {
      w.latest = *n;
      return w;
    }
  } else if (parts.size() == 3 && parts[0] == "range") {
    auto a = parse_decimal<uint64_t>(parts[1]);
    auto b = parse_decimal<uint64_t>(parts[2]);
    if (a && b && *b >= *a) {
      w.is_range = true;
      w.from = *a;
      w.to = *b;
      return w;
    }
  }
  return std::unexpected("window " + quoted(text) + ": expected \"latest:<bars>\" or \"range:<from>:<to>\"");
}

std::string window_format(const ChartWindow& w) {
  if (w.is_range) return "range:" + std::to_string(w.from) + ":" + std::to_string(w.to);
  return "latest:" + std::to_string(w.latest);
}

ChartWindow window_capped(ChartWindow w) {
  if (!w.is_range) {
    w.latest = std::min(w.latest, kChartWindowCap);
  } else {
    // Both ends are included, so 4096 positions means a width of 4095. The range 0 to 10000
    // becomes 5905 to 10000. A reversed range counts as width 0 and passes unchanged.
    const uint64_t width = w.to >= w.from ? w.to - w.from : 0;
    if (width > kChartWindowCap - 1) w.from = w.to >= kChartWindowCap - 1 ? w.to - (kChartWindowCap - 1) : 0;
  }
  return w;
}

}  // namespace qx::sdk
