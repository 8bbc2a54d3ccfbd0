#include "app/chart/bar_ladder.hpp"

#include <cstdint>

namespace qx::app {
namespace {

using shell::BarKind;
using shell::BarType;

constexpr BarType bt(BarKind k, uint64_t v) {
  return BarType{k, v, 0};
}

const std::array<LadderStep, kBarLadderSize> kLadder = {{
    {bt(BarKind::Nanos, 100'000), "100 microseconds"},
    {bt(BarKind::Nanos, 500'000), "500 microseconds"},
    {bt(BarKind::Nanos, 1'000'000), "1 millisecond"},
    {bt(BarKind::Nanos, 10'000'000), "10 milliseconds"},
    {bt(BarKind::Nanos, 100'000'000), "100 milliseconds"},
    {bt(BarKind::Nanos, 500'000'000), "500 milliseconds"},
    {bt(BarKind::Second, 5), "5 seconds"},
    {bt(BarKind::Second, 15), "15 seconds"},
    {bt(BarKind::Time, 60), "1 minute"},
    {bt(BarKind::Time, 300), "5 minutes"},
    {bt(BarKind::Time, 900), "15 minutes"},
    {bt(BarKind::Time, 3600), "1 hour"},
    {bt(BarKind::Tick, 100), "100 trades"},
    {bt(BarKind::Tick, 500), "500 trades"},
    {bt(BarKind::Range, 20), "20-step range"},
}};

// Equal kinds and equal numbers that kind uses: the 64-bit value for volume,
// delta and sub-second bars, box and reversal for point and figure, the low 32
// bits of the value for every other kind.
bool same_bars(const BarType& a, const BarType& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case BarKind::Volume:
    case BarKind::Delta:
    case BarKind::Nanos:
      return a.value == b.value;
    case BarKind::Pnf:
      return uint32_t(a.value) == uint32_t(b.value) && a.reversal == b.reversal;
    default:
      return uint32_t(a.value) == uint32_t(b.value);
  }
}

}  // namespace

const std::array<LadderStep, kBarLadderSize>& bar_type_ladder() {
  return kLadder;
}

std::optional<size_t> bar_type_ladder_index(const BarType& t) {
  for (size_t i = 0; i < kLadder.size(); ++i)
    if (same_bars(kLadder[i].bars, t)) return i;
  return std::nullopt;
}

std::string bar_type_menu_label(const BarType& t) {
  if (auto i = bar_type_ladder_index(t)) return std::string(kLadder[*i].label);
  return shell::bar_type_label(t);
}

}  // namespace qx::app
