/*
 * Times frames and turns the figures into log lines, and holds small helpers for toasts, ids,
 * performance modes and autosave. frame_start opens a frame, mark_phase closes each phase against
 * the previous mark, and frame_end records the total and describes a slow frame.
 * frame_summary_line later condenses the collected frame times and empties them. Times are passed
 * in rather than read here, so callers must use one clock for all marks of a frame.
 */
#include "app/frame/frame.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/start/perf_log.hpp"
#include "core/idle_wait.hpp"
#include "scene/nav/tick_trace.hpp"

namespace qx::app {

const std::array<const char*, 17> kPhaseLabels = {
    "start",
    "engines",
    "quotes, alerts",
    "keys",
    "top area",
    "banners, status bar",
    "tester, news",
    "panels (dock, update, upload)",
    "floating windows",
    "dialogs",
    "windows",
    "dock sync, finish",
    "after frame: frame probes",
    "after frame: animation pace",
    "after frame: compositor clock",
    "after frame: layout autosave",
    "after frame",
};

// The starting values agree with set_performance_mode(1), which also stores a panel rate of 50.
std::atomic<uint8_t> performance_mode{1};
std::atomic<uint32_t> panel_rate{50};
std::atomic<bool> window_unfocused{false};
std::atomic<int64_t> last_bell_request_ns{0};

namespace {
std::atomic<uint64_t> g_frames{0};
std::atomic<uint64_t> g_slow{0};

// /proc/self/io stays open: one pread per frame instead of an open and close.
int io_fd() {
  // Opened once, on first use. A failed open is remembered as well, and read_process_counters then
  // keeps returning invalid counters.
  static int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  return fd;
}

std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}
}  // namespace

// All or nothing: valid is set only after both sources have been read and parsed, so a failure
// never leaves half-filled counters marked as good.
FrameStartCounters read_process_counters() {
  FrameStartCounters c;
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) != 0) return c;
  const int fd = io_fd();
  if (fd < 0) return c;
  char buf[512];
  // Reading at offset 0 gets fresh figures from the open file without a seek; one byte is kept
  // free for the terminator.
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return c;
  buf[n] = 0;
  unsigned long long rchar = 0, wchar = 0;
  const char* r = std::strstr(buf, "rchar:");
  const char* w = std::strstr(buf, "wchar:");
  if (!r || !w || std::sscanf(r, "rchar: %llu", &rchar) != 1 || std::sscanf(w, "wchar: %llu", &wchar) != 1) return c;
  c.valid = true;
  // The sum is cut to 32 bits and can wrap; frame_end then reports a growth of 0 instead of a huge
  // number.
  c.page_faults = uint64_t(uint32_t(ru.ru_minflt + ru.ru_majflt));
  c.read_bytes = rchar;
  c.write_bytes = wchar;
  return c;
}

// Whole microseconds, rounded down and clamped: 1,999 ns gives 1, a clock that went back gives 0,
// and a span too long for 32 bits gives the largest value.
uint32_t micros_between(int64_t from_ns, int64_t to_ns) {
  const int64_t d = (to_ns - from_ns) / 1000;
  if (d <= 0) return 0;
  return d > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(d);
}

void frame_start(FrameTiming& t, int64_t now, const FrameStartCounters& counters) {
  t.frame_start_ns = now;
  t.last_mark_ns = now;
  t.phase_mark_count = 0;
  t.counters = counters.valid ? counters : FrameStartCounters{};
  t.frame_index += 1;
}

// Keeps the label pointer, not a copy, so labels must outlive the frame's report. Once the marks
// are full, further phases are dropped but still count in the frame's total.
void mark_phase(FrameTiming& t, const char* label, int64_t now) {
  if (t.phase_mark_count < kMaxPhaseMarks) {
    t.phase_marks[t.phase_mark_count] = {label, micros_between(t.last_mark_ns, now)};
    t.phase_mark_count += 1;
  }
  t.last_mark_ns = now;
}

std::optional<std::string> frame_end(FrameTiming& t, int64_t now, int64_t wall_now_ns,
                                     const FrameStartCounters& counters_now, std::array<uint64_t, 3> saves) {
  t.completed_frames += 1;
  const int64_t frame_ns = now - t.frame_start_ns;
  // Keeps the latest 4096 frames, so a long wait between summaries cannot grow the ring without
  // end.
  if (t.frame_time_ring.size() >= 4096) t.frame_time_ring.pop_front();
  t.frame_time_ring.push_back(micros_between(0, frame_ns));
  uint32_t longest = 0;
  for (uint32_t i = 0; i < t.phase_mark_count; ++i) longest = std::max(longest, t.phase_marks[i].micros);
  // Slow means over 33 ms: exactly 33,000,000 ns is not slow, one nanosecond more is. A single
  // phase over 33 ms is enough as well.
  const bool slow = frame_ns >= 33'000'001 || (t.phase_mark_count > 0 && longest >= 33'001);
  if (!slow) return std::nullopt;
  t.slow_frames += 1;
  // Sorting a copy leaves the marks in the order they ran; the stable sort keeps that order
  // between equal times.
  std::array<FramePhaseMark, kMaxPhaseMarks> sorted = t.phase_marks;
  std::stable_sort(sorted.begin(), sorted.begin() + t.phase_mark_count,
                   [](const FramePhaseMark& a, const FramePhaseMark& b) { return a.micros > b.micros; });
  std::string line = perf_timestamp(wall_now_ns) + " slow frame " + one_decimal(double(frame_ns) / 1e6) + " ms:";
  bool any = false;
  for (uint32_t i = 0; i < std::min<uint32_t>(6, t.phase_mark_count); ++i) {
    // At most six phases are named, and those under half a millisecond are left out. The last
    // comma is removed only if something was added.
    if (sorted[i].micros < 500) continue;
    line += std::string(" ") + sorted[i].label + " " + one_decimal(double(sorted[i].micros) / 1000.0) + ",";
    any = true;
  }
  if (any) line.pop_back();
  if (t.counters.valid && counters_now.valid) {
    auto growth = [](uint64_t a, uint64_t b) { return b > a ? b - a : 0; };
    line += " | page faults +" + std::to_string(growth(t.counters.page_faults, counters_now.page_faults)) + ", read " +
            std::to_string(growth(t.counters.read_bytes, counters_now.read_bytes) / 1024) + " KB, written " +
            std::to_string(growth(t.counters.write_bytes, counters_now.write_bytes) / 1024) + " KB, saves queued " +
            std::to_string(saves[0]) + ", slow saves " + std::to_string(saves[1]) + ", failed saves " +
            std::to_string(saves[2]);
  }
  return line;
}

// Uses up the ring, so each summary covers the frames since the one before, while the slow count
// is not reset here.
std::string frame_summary_line(FrameTiming& t, int64_t wall_now_ns, const SummaryFigures& f) {
  std::vector<uint32_t> v(t.frame_time_ring.begin(), t.frame_time_ring.end());
  std::sort(v.begin(), v.end());
  // Takes the nearest sample of the sorted times: with 5 samples, p50 lands on index 2, and p99 on
  // 3.96, which rounds to index 4.
  auto pct = [&](double p) -> uint64_t {
    if (v.empty()) return 0;
    const double idx = p * double(v.size() - 1);
    return v[size_t(idx + 0.5)];
  };
  auto mb = [](uint64_t b) { return std::to_string(b / 1'048'576); };
  auto mb1 = [](uint64_t b) { return one_decimal(double(b) / 1'048'576.0); };
  std::string s = perf_timestamp(wall_now_ns);
  s += " summary private=" + mb(f.private_bytes) + "MB ws=" + mb(f.working_set) +
       "MB threads=" + std::to_string(f.threads) + " frames=" + std::to_string(v.size()) +
       " p50=" + std::to_string(pct(0.5)) + "us p99=" + std::to_string(pct(0.99)) +
       "us p999=" + std::to_string(pct(0.999)) + "us max=" + std::to_string(v.empty() ? 0 : v.back()) +
       "us slow=" + std::to_string(t.slow_frames) + " mirror=" + mb1(f.mirror_bytes) +
       "MB fp_mirror=" + mb1(f.fp_mirror_bytes) + "MB heat=" + mb1(f.heat_bytes) +
       "MB window_bars=" + std::to_string(f.window_bars) + " scene_quads=" + std::to_string(f.scene_quads) +
       " gpu_buf=" + mb1(f.gpu_buffer_bytes) + "MB gpu_img=" + mb1(f.gpu_image_bytes) +
       "MB atlas=" + mb1(f.atlas_bytes) + "MB queue_max=" + std::to_string(f.queue_max) +
       " backpressure=" + one_decimal(double(f.backpressure_ns) / 1e6) +
       "ms rec_dropped=" + std::to_string(f.rec_dropped) + " slow_saves=" + std::to_string(f.slow_saves) + " ";
  for (size_t i = 0; i < f.stores.size(); ++i) {
    const SummaryFigures::Store& st = f.stores[i];
    if (i) s += ' ';
    s += st.name + "[tape " + std::to_string(st.tape_a) + "+" + std::to_string(st.tape_b) + "/" + mb(st.tape_bytes) +
         "MB marks " + std::to_string(st.marks) + " ";
    // The series follow the mark count's blank, one blank between two of them.
    for (size_t k = 0; k < st.series.size(); ++k) {
      const SummaryFigures::Series& x = st.series[k];
      if (k) s += ' ';
      s += x.label + "=" + std::to_string(x.bars) + "b/" + std::to_string(x.cells) + "c/" + mb(x.bytes) + "MB";
    }
    s += "]";
  }
  t.frame_time_ring.clear();
  return s;
}

// Does not move last_summary_ns, so it stays true until the caller does.
bool frame_summary_due(const FrameTiming& t, int64_t now, bool statistics_refreshed) {
  return !statistics_refreshed && now - t.last_summary_ns >= 60'000'000'000;
}

uint32_t ui_child_id(std::string_view name, uint64_t value) {
  // FNV-1a over the name's bytes, its length and the value's bytes.
  uint32_t h = 2166136261u;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
  for (char c : name) mix(uint8_t(c));
  // Bytes are taken lowest first by shifting, so the id does not depend on the machine's byte
  // order.
  for (int i = 0; i < 8; ++i) mix(uint8_t(uint64_t(name.size()) >> (8 * i)));
  for (int i = 0; i < 8; ++i) mix(uint8_t(value >> (8 * i)));
  // Zero is never returned; a hash of 0 becomes 1.
  return h == 0 ? 1 : h;
}

// Ten to the power of qty_exp: 3 gives 1000. 18 is the largest power that fits in int64_t, and
// anything above it gives 1.
int64_t size_scale_of(uint8_t qty_exp) {
  if (qty_exp > 18) return 1;
  int64_t s = 1;
  for (uint8_t i = 0; i < qty_exp; ++i) s *= 10;
  return s;
}

std::optional<std::string> frame_slow_trace(int64_t work_ns, int64_t chrome_ns) {
  g_frames.fetch_add(1);
  if (work_ns < 33'000'001) return std::nullopt;
  const uint64_t n = g_slow.fetch_add(1) + 1;
  // The first 50 slow frames are all traced, then only every hundredth: 51 to 99 are silent, 100
  // and 200 are not. The total in the line still counts the silent ones.
  if (n > 50 && n % 100 != 0) return std::nullopt;
  return "frame_slow ms=" + one_decimal(double(work_ns) / 1e6) + " chrome_ms=" + one_decimal(double(chrome_ns) / 1e6) +
         " slow_total=" + std::to_string(n);
}

void frame_slow_trace_reset() {
  g_frames.store(0);
  g_slow.store(0);
}

void push_toast(std::vector<Toast>& list, std::string text, int64_t now) {
  // Checked before the push, so a full list loses its oldest toast and keeps its length.
  const bool full = list.size() >= kMaxToasts;
  list.push_back({std::move(text), now + kToastLifeNs});
  if (full) list.erase(list.begin());
}

void push_or_renew_toast(std::vector<Toast>& list, std::string text, int64_t now) {
  auto same = std::find_if(list.begin(), list.end(), [&](const Toast& t) { return t.text == text; });
  if (same == list.end()) return push_toast(list, std::move(text), now);
  // Moves the renewed toast to the end and keeps the others in order: renewing A in A, B, C gives
  // B, C, A. That way the front, which push_toast drops first, stays the one least recently shown.
  std::rotate(same, same + 1, list.end());
  list.back().expires_ns = now + kToastLifeNs;
}

void expire_toasts(std::vector<Toast>& list, int64_t now) {
  std::erase_if(list, [&](const Toast& t) { return t.expires_ns <= now; });
}

// No setting and an unknown word both mean the middle mode.
uint8_t performance_mode_of(const std::optional<std::string>& setting) {
  if (setting == std::optional<std::string>("max")) return 0;
  if (setting == std::optional<std::string>("light")) return 2;
  return 1;
}

// Modes 0, 1 and 2 give idle waits of 0, 5 and 10 ms and panel rates of 100, 50 and 25. The values
// are stored one after another, so another thread may briefly see a mix of old and new.
void set_performance_mode(uint8_t mode) {
  performance_mode.store(mode);
  core::process_idle_wait_ns().store(uint64_t{mode} * 5'000'000);
  panel_rate.store(mode == 0 ? 100 : mode == 1 ? 50 : 25);
  core::process_detail_percent().store(panel_rate.load());
}

// Answers true once for a noted change, when more than a second has passed since changed_ns.
// Asking clears the flag, so the caller must save when it gets true.
bool AutosaveTimer::due(int64_t now) {
  if (!changed || now - changed_ns <= 1'000'000'000) return false;
  changed = false;
  return true;
}

}  // namespace qx::app
