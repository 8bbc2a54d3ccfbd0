#include "app/tester/tester_speed.hpp"

#include "app/runs/run_prepare.hpp"
#include "app/tester/tester_commands.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qx::app {

const std::array<TesterSpeed, 21>& tester_speed_ladder() {
  static const std::array<TesterSpeed, 21> ladder = {{
      {true, -0.005}, {true, -0.01}, {true, -0.02}, {true, -0.05}, {true, -0.1}, {true, -0.2}, {true, -0.5},
      {true, -1},     {true, -2},    {true, -5},    {true, 1},     {true, 2},    {true, 4},    {true, 8},
      {true, 16},     {true, 32},    {true, 64},    {true, 128},   {true, 256},  {true, 512},  {true, 1024},
  }};
  return ladder;
}

double tester_speed_rank(TesterSpeed s) {
  if (!s.limited) return 1000;
  if (s.value < 0) return std::log2(-s.value) - 100;
  return std::log2(std::max(s.value, 1e-9));
}

TesterSpeed tester_next_speed(TesterSpeed current, bool faster) {
  const auto& ladder = tester_speed_ladder();
  const double key = tester_speed_rank(current);
  if (faster) {
    const double c = key + 1e-6;
    for (const TesterSpeed& s : ladder)
      if (tester_speed_rank(s) > c) return s;
    return kSpeedMax;
  }
  const double c = key - 1e-6;
  for (size_t i = ladder.size() - 1; i >= 1; --i)
    if (tester_speed_rank(ladder[i]) < c) return ladder[i];
  return ladder[0];
}

std::optional<TesterSpeed> replay_speed_step(std::optional<double> current, bool faster) {
  const TesterSpeed now = current ? TesterSpeed{true, *current} : kSpeedMax;
  const TesterSpeed next = tester_next_speed(now, faster);
  if (next.limited && next.value <= 0) return std::nullopt;
  return next;
}

namespace {
// A kept speed tells its kind by its sign (below 0: prints a second), so a number of 0
// or less keeps its kind another way: it becomes the slowest speed of its kind a run
// takes (1/8x, 1 print every 200 s), which is what the run is then sent and what the
// speed slider then says.
TesterSpeed multiplier_speed(double m) {
  return {true, m > 0 ? m : 0.125};
}
TesterSpeed prints_speed(double p) {
  return {true, p > 0 ? -p : -0.005};
}

bool read_number(std::string_view s, double& out) {
  if (s.empty()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}
}  // namespace

TesterSpeed tester_speed_from_text(std::string_view text) {
  std::string t(tester_trim(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  std::string_view s = t;
  if (s == "crawl") return {true, -0.005};
  if (s == "max") return kSpeedMax;
  double v = 0;
  if (s.ends_with("prints")) {
    if (read_number(tester_trim(s.substr(0, s.size() - 6)), v)) return prints_speed(v);
    return kSpeedMax;
  }
  if (s.ends_with("p")) {
    if (read_number(tester_trim(s.substr(0, s.size() - 1)), v)) return prints_speed(v);
    return kSpeedMax;
  }
  while (s.ends_with("x")) s.remove_suffix(1);
  if (read_number(s, v)) return multiplier_speed(v);
  return kSpeedMax;
}

TesterSpeed tester_speed_for_run(TesterSpeed s) {
  if (!s.limited) return s;
  if (s.value < 0) return {true, -std::clamp(-s.value, 0.005, 1000.0)};
  return {true, std::clamp(s.value, 0.125, 1024.0)};
}

std::string tester_speed_text(TesterSpeed s) {
  // The slider says what a saved run's speed says ("2x real time", "1 print every 200 s").
  return s.limited ? speed_label(SpeedSetting(s.value)) : speed_label(SpeedMax{});
}

int tester_speed_position(TesterSpeed s) {
  if (!s.limited) return 21;
  const auto& ladder = tester_speed_ladder();
  const double key = tester_speed_rank(s) + 1e-6;
  int at = 0;
  for (int i = 0; i < 21; ++i)
    if (tester_speed_rank(ladder[size_t(i)]) <= key) at = i;
  return at;
}

TesterSpeed tester_speed_at_position(int position) {
  if (position >= 21) return kSpeedMax;
  return tester_speed_ladder()[size_t(std::clamp(position, 0, 20))];
}

}  // namespace qx::app
