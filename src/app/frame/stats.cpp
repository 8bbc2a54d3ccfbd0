/*
 * Reduces frame durations to percentiles and a mean, appends such a summary and escaped text to a
 * JSON string the caller owns, and works out processor load from two readings of /proc/stat.
 * Nothing here keeps state between calls, and both percentile functions sort a copy, so the
 * caller's samples stay in their order. The two JSON writers put a comma before each member, so
 * the object being built must already hold one.
 */
#include "app/frame/stats.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace qx::app {

FrameTimeSummary frame_time_summary(std::span<const int64_t> samples) {
  FrameTimeSummary s;
  if (samples.empty()) return s;
  std::vector<int64_t> v(samples.begin(), samples.end());
  std::sort(v.begin(), v.end());
  // Summed as double, so a long run of large durations loses a little precision instead of
  // overflowing int64_t.
  double sum = 0;
  for (int64_t x : v) sum += double(x);
  s.samples = v.size();
  s.mean = sum / double(v.size());
  auto rank = [&](double p) {
    // Five samples at p = 0.5 give ceil(2.5) = 3, so index 2, the middle one. Ten samples at p =
    // 0.99 give ceil(9.9) = 10, the largest.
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

FramePercentiles frame_percentiles(std::span<const uint32_t> durations_us) {
  FramePercentiles f;
  if (durations_us.empty()) return f;
  std::vector<uint32_t> v(durations_us.begin(), durations_us.end());
  std::sort(v.begin(), v.end());
  // Safe from unsigned wrap only because the empty case has returned above. Ten values give last =
  // 9, and p50 takes round(4.5) = 5, the sixth smallest, where nearest rank takes the fifth.
  const double last = double(v.size() - 1);
  auto at = [&](double p) { return v[size_t(std::round(p * last))]; };  // round half away from zero
  f.count = v.size();
  f.p50 = at(0.5);
  f.p99 = at(0.99);
  f.p999 = at(0.999);
  f.max = v.back();
  return f;
}

void write_json_text_member(std::string& out, std::string_view key, std::string_view value) {
  out += ",\"";
  // The key goes in unescaped, so it must need no escaping.
  out += key;
  out += "\":\"";
  for (char c : value) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (static_cast<unsigned char>(c) < 32) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

void write_json_summary_members(std::string& out, std::string_view prefix, const FrameTimeSummary& s) {
  auto member = [&](std::string_view name, const std::string& value) {
    out += ",\"";
    out += prefix;
    out += name;
    out += "\":";
    out += value;
  };
  member("p50_ns", std::to_string(s.p50));
  member("p99_ns", std::to_string(s.p99));
  member("p999_ns", std::to_string(s.p999));
  member("max_ns", std::to_string(s.max));
  // JSON has no NaN or infinity, hence null for those.
  char mean[64] = "null";
  if (std::isfinite(s.mean)) std::snprintf(mean, sizeof mean, "%.2f", s.mean);
  member("mean_ns", mean);
  member("samples", std::to_string(s.samples));
}

std::string_view gpu_backend_name(bool has_device) {
  return has_device ? "gl" : "none";
}

namespace {

// (idle, kernel + user) of /proc/stat's "cpu" line, where kernel counts idle
// time too: idle and iowait are idle; user, nice, system, irq, softirq and
// steal are busy.
std::optional<std::pair<uint64_t, uint64_t>> stat_times(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::string tag;
  in >> tag;
  // An unreadable /proc/stat yields an empty line, which ends here and becomes -1 in the caller.
  if (tag != "cpu") return std::nullopt;
  uint64_t v[8] = {};
  for (uint64_t& x : v)
    if (!(in >> x)) return std::nullopt;
  const uint64_t idle = v[3] + v[4];
  const uint64_t busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
  return std::pair{idle, idle + busy};
}

std::string read_stat_line() {
  std::ifstream f("/proc/stat");
  std::string line;
  std::getline(f, line);
  return line;
}

}  // namespace

int cpu_load_from_stat(std::string_view before, std::string_view after) {
  const auto a = stat_times(before), b = stat_times(after);
  // An unchanged total would divide by zero below, and a counter that went back would wrap the
  // unsigned differences.
  if (!a || !b || b->second <= a->second || b->first < a->first) return -1;
  const uint64_t idle = b->first - a->first, total = b->second - a->second;
  // Idle up 1 of a total of 3 gives 33, so the load is 67: the idle share is rounded down. The cap
  // keeps the result from going below 0.
  return int(100 - std::min<uint64_t>(idle * 100 / total, 100));
}

int cpu_load_percent() {
  const std::string before = read_stat_line();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return cpu_load_from_stat(before, read_stat_line());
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
  // Reached for a kind without a case: the bare value.
  return n;
}

}  // namespace qx::app
