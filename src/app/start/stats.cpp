#include "app/start/stats.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::app {

FrameTimeSummary frame_time_summary(std::span<const int64_t> samples) {
  FrameTimeSummary s;
  if (samples.empty()) return s;
  std::vector<int64_t> v(samples.begin(), samples.end());
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (int64_t x : v) sum += double(x);
  s.samples = v.size();
  s.mean = sum / double(v.size());
  auto rank = [&](double p) {
    const uint64_t k = uint64_t(std::ceil(p * double(v.size())));
    return v[k == 0 ? 0 : std::min<uint64_t>(k - 1, v.size() - 1)];
  };
  s.p50 = rank(0.5);
  s.p99 = rank(0.99);
  s.p999 = rank(0.999);
  s.max = v.back();
  s.min = v.front();
  return s;
}

std::string bar_type_report_label(const shell::BarType& t) {
  const std::string n = std::to_string(t.value);
  switch (t.kind) {
    case shell::BarKind::Time:
      return "time " + n + "s";
    case shell::BarKind::Tick:
      return "tick " + n;
    case shell::BarKind::Volume:
      return "volume " + n;
    case shell::BarKind::Delta:
      return "delta " + n;
    case shell::BarKind::Range:
      return "range " + n;
    case shell::BarKind::Renko:
      return "renko " + n;
    case shell::BarKind::Kagi:
      return "kagi " + n;
    case shell::BarKind::Pnf:
      return "p&f " + n + "x" + std::to_string(t.reversal);
    case shell::BarKind::Second:
      return "sec " + n;
    case shell::BarKind::Nanos:
      return n + "ns";
  }
  return n;
}

}  // namespace qx::app
