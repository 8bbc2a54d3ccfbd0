#include "scene/scene.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace qx::scene {

const uint16_t ASCII_ADVANCE[95] = {
    2280, 2740, 3920, 6530, 5640, 8310, 6480, 2400,              // space ! " # $ % & '
    3100, 3100, 4720, 5640, 2460, 2820, 2460, 3590,              // ( ) * + , - . /
    5640, 5640, 5640, 5640, 5640, 5640, 5640, 5640, 5640, 5640,  // 0-9
    2460, 2460, 5640, 5640, 5640, 3800,                          // : ; < = > ?
    9400, 6410, 6300, 6090, 7020, 5550, 5200, 6580,              // @ A-G
    6920, 2480, 4870, 5990, 5020, 8650, 7090, 7740,              // H-O
    5920, 7740, 6180, 5170, 5480, 6800, 6240, 9210,              // P-W
    6080, 5690, 5600, 3100, 3590, 3100, 5640, 4900,              // X Y Z [ \ ] ^ _
    3760, 5090, 5830, 4600, 5830, 5480, 3760, 5730,              // ` a-g
    5690, 2370, 2370, 4950, 2550, 8630, 5690, 5820,              // h-o
    5830, 5830, 3740, 4280, 3870, 5690, 4800, 7750,              // p-w
    4990, 4740, 4550, 3190, 2620, 3190, 5640,                    // x y z { | } ~
};

namespace {

std::atomic<float> g_text_width_factor{1.0f};
// The real face's advances once the App has measured its font (0 = not installed). Relaxed
// loads: a table is installed when the fonts change, and a frame that reads a mix of two
// tables only misplaces that frame's texts by the difference of the two faces.
std::atomic<uint16_t> g_advances[95];
std::atomic<bool> g_advances_set{false};

[[noreturn]] void bounds_fail(const char* what, size_t i, size_t n) {
  std::fprintf(stderr, "qx-scene: %s index %zu out of bounds (size %zu)\n", what, i, n);
  std::abort();
}

// Marks [lo, hi) when it starts at or after the list's end; falls back to the general insert.
void mark_append(DirtyRanges& d, uint32_t lo, uint32_t hi) {
  auto& r = d.ranges;
  if (r.empty()) {
    r.push_back({lo, hi});
  } else if (lo < r.back().lo) {
    dirty_ranges_insert(d, lo, hi);
  } else if (lo <= r.back().hi) {
    r.back().hi = std::max(r.back().hi, hi);
  } else {
    r.push_back({lo, hi});
  }
}

void mark_one(DirtyRanges& d, uint32_t i) {
  if (i == UINT32_MAX) return;
  mark_append(d, i, i + 1);
}

// Pre-sizes a dirty list so that marking an array of `count` slots never allocates.
void reserve_dirty(DirtyRanges& d, size_t count) {
  size_t want = count / 2 + 1;
  if (d.ranges.capacity() < want) d.ranges.reserve(want);
}

// Appends n all-zero slots, copied from a block of zero slots: growing a
// vector by a fill value assigns slot by slot, and views add thousands.
template <class T>
void append_zero(std::vector<T>& v, size_t n) {
  static constexpr size_t kBlock = 256;
  static const T zero[kBlock] = {};
  while (n > 0) {
    const size_t k = std::min(n, kBlock);
    v.insert(v.end(), zero, zero + k);
    n -= k;
  }
}

template <class T>
std::pair<uint32_t, uint32_t> alloc_slots(std::vector<T>& v, DirtyRanges& d, uint32_t n) {
  uint32_t start = static_cast<uint32_t>(v.size());
  uint32_t end = start + n;
  append_zero(v, n);
  reserve_dirty(d, v.size());
  if (end > start) mark_append(d, start, end);
  return {start, end};
}

bool is_cont(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

float text_width_factor() {
  return g_text_width_factor.load(std::memory_order_relaxed);
}

void set_text_width_factor(float f) {
  if (f >= 0.5f && f <= 2.0f) g_text_width_factor.store(f, std::memory_order_relaxed);
}

void set_text_advances(const std::array<uint16_t, 95>& advances) {
  bool any = false;
  for (size_t i = 0; i < advances.size(); ++i) {
    g_advances[i].store(advances[i], std::memory_order_relaxed);
    any = any || advances[i] != 0;
  }
  g_advances_set.store(any, std::memory_order_relaxed);
}

uint32_t text_advance(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return 10000;
  if (g_advances_set.load(std::memory_order_relaxed)) return g_advances[c - 0x20].load(std::memory_order_relaxed);
  return ASCII_ADVANCE[c - 0x20];
}

void scene_clear(PanelScene& s, float width, float height) {
  s.quads.clear();
  s.lines.clear();
  s.texts.clear();
  s.text_bytes.clear();
  s.text_caps.clear();
  s.quad_dirty.ranges.clear();
  s.line_dirty.ranges.clear();
  s.text_dirty.ranges.clear();
  s.under_lines = 0;
  s.under_quads = 0;
  s.over_quads_first = s.over_quads_end = s.over_lines_first = 0;
  s.clip.reset();
  s.version += 1;
  s.size[0] = width;
  s.size[1] = height;
}

std::pair<uint32_t, uint32_t> scene_alloc_quads(PanelScene& s, uint32_t n) {
  return alloc_slots(s.quads, s.quad_dirty, n);
}

std::pair<uint32_t, uint32_t> scene_alloc_lines(PanelScene& s, uint32_t n) {
  return alloc_slots(s.lines, s.line_dirty, n);
}

uint32_t scene_alloc_text_slots(PanelScene& s, uint32_t n, uint16_t cap) {
  if (cap == 0) bounds_fail("text slot capacity", 0, 0);
  uint32_t first = static_cast<uint32_t>(s.texts.size());
  // One resize of each array for the whole run of slots: views ask for
  // thousands of slots per frame, and growing the byte area slot by slot was
  // most of the cost of a fresh layout.
  const size_t base = s.text_bytes.size();
  s.text_bytes.resize(base + size_t{n} * cap, 0);
  append_zero(s.texts, n);
  s.text_caps.resize(s.text_caps.size() + n, cap);
  for (uint32_t k = 0; k < n; ++k) s.texts[first + k].text_off = static_cast<uint32_t>(base + size_t{k} * cap);
  reserve_dirty(s.text_dirty, s.texts.size());
  if (n > 0) mark_append(s.text_dirty, first, first + n);
  return first;
}

bool quad_bits_eq(const Quad& a, const Quad& b) {
  return std::memcmp(&a, &b, sizeof(Quad)) == 0;
}

void scene_set_quad(PanelScene& s, uint32_t i, const Quad& q) {
  if (i >= s.quads.size()) bounds_fail("quad", i, s.quads.size());
  if (quad_bits_eq(s.quads[i], q)) return;
  s.quads[i] = q;
  mark_one(s.quad_dirty, i);
}

void scene_set_line(PanelScene& s, uint32_t i, const Line& l) {
  if (i >= s.lines.size()) bounds_fail("line", i, s.lines.size());
  if (std::memcmp(&s.lines[i], &l, offsetof(Line, reserved)) == 0) return;
  s.lines[i] = l;
  mark_one(s.line_dirty, i);
}

Quad* scene_quad_slots(PanelScene& s, uint32_t lo, uint32_t hi) {
  if (lo > hi || hi > s.quads.size()) bounds_fail("quad", hi, s.quads.size());
  return s.quads.data() + lo;
}

Line* scene_line_slots(PanelScene& s, uint32_t lo, uint32_t hi) {
  if (lo > hi || hi > s.lines.size()) bounds_fail("line", hi, s.lines.size());
  return s.lines.data() + lo;
}

void scene_mark_quads(PanelScene& s, uint32_t lo, uint32_t hi) {
  if (hi > s.quads.size()) bounds_fail("quad", hi - 1, s.quads.size());
  if (lo < hi) mark_append(s.quad_dirty, lo, hi);
}

void scene_mark_lines(PanelScene& s, uint32_t lo, uint32_t hi) {
  if (hi > s.lines.size()) bounds_fail("line", hi - 1, s.lines.size());
  if (lo < hi) mark_append(s.line_dirty, lo, hi);
}

float scene_text_width(std::string_view text, float size_px, bool mono) {
  uint32_t count = 0;
  uint64_t sum = 0;
  for (unsigned char c : text) {
    if (is_cont(c)) continue;
    ++count;
    if (mono) {
      sum += 6021;
    } else {
      sum += text_advance(c);
    }
  }
  float k = mono ? 1.0f : text_width_factor();
  return static_cast<float>(count) * 0.01f + (static_cast<float>(sum) / 10000.0f) * size_px * k;
}

void scene_set_text(PanelScene& s, uint32_t slot, float x, float y, uint32_t color, float size_px, uint8_t align,
                    bool mono, std::string_view text) {
  if (slot >= s.texts.size()) bounds_fail("text slot", slot, s.texts.size());
  TextRun& run = s.texts[slot];
  if (s.clip && !text.empty()) {
    const Rect& c = *s.clip;
    float top = y - size_px / 2;
    float bottom = y + size_px / 2;
    bool keep = !(c.y - 0.01f > top) && !(bottom > c.y + c.h + 0.01f);
    if (keep) {
      float w = scene_text_width(text, size_px, mono);
      float left = x, right = x + w;
      if (align == 1) {
        left = x - w / 2;
        right = x + w / 2;
      } else if (align == 2) {
        left = x - w;
        right = x;
      }
      keep = left >= c.x - 0.01f && right <= c.x + c.w + 0.01f;
    }
    if (!keep) {
      if (run.text_len == 0 && run.color == 0) return;
      run.text_len = 0;
      run.color = 0;
      mark_one(s.text_dirty, slot);
      return;
    }
  }
  const uint16_t cap = s.text_caps[slot];
  size_t n = text.size();
  if (n > cap) {
    n = cap;
    while (n > 0 && is_cont(static_cast<uint8_t>(text[n]))) --n;
  }
  const uint8_t font = mono ? 1 : 0;
  uint8_t* dst = s.text_bytes.data() + run.text_off;
  if (std::memcmp(&run.pos[0], &x, 4) == 0 && std::memcmp(&run.pos[1], &y, 4) == 0 && run.color == color &&
      std::memcmp(&run.size_px, &size_px, 4) == 0 && run.text_len == n && run.align == align && run.font == font &&
      (n == 0 || std::memcmp(dst, text.data(), n) == 0)) {
    return;
  }
  scene_bytes_copy(std::span<uint8_t>(dst, cap),
                   std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), n));
  run.pos[0] = x;
  run.pos[1] = y;
  run.color = color;
  run.size_px = size_px;
  run.text_len = static_cast<uint16_t>(n);
  run.align = align;
  run.font = font;
  mark_one(s.text_dirty, slot);
}

void scene_hide_text(PanelScene& s, uint32_t slot) {
  if (slot >= s.texts.size()) bounds_fail("text slot", slot, s.texts.size());
  TextRun& run = s.texts[slot];
  if (run.text_len == 0 && run.color == 0) return;
  run.text_len = 0;
  run.color = 0;
  mark_one(s.text_dirty, slot);
}

namespace {

// Views hide the unused tail of every slot array on each frame, thousands of
// slots, most of them hidden already: runs of all-zero slots are passed over
// by one byte comparison per 32 slots, other runs eight at a time by OR-ing
// their words (a byte compare per slot was most of a frame), and each run of
// shown slots is hidden and marked at once. `shown(x)` is non-zero for a shown
// slot; a hidden text keeps its place, so texts never pass as zero bytes.
template <bool ZeroWhenHidden, class T, class Shown, class Hide>
void hide_range(std::vector<T>& v, DirtyRanges& d, uint32_t lo, uint32_t hi, const char* what, Shown shown, Hide hide) {
  if (lo >= hi) return;  // as an empty loop over the slots
  if (hi > v.size()) bounds_fail(what, hi - 1, v.size());
  const T* x = v.data();
  uint32_t i = lo;
  while (i < hi) {
    if constexpr (ZeroWhenHidden)
      while (hi - i >= 32 && scene_bytes_zero(x + i, 32 * sizeof(T))) i += 32;
    for (; hi - i >= 8; i += 8) {
      uint32_t any = 0;
      for (uint32_t k = 0; k < 8; ++k) any |= shown(x[i + k]);
      if (any != 0) break;
    }
    while (i < hi && shown(x[i]) == 0) ++i;
    const uint32_t run = i;
    for (; i < hi && shown(x[i]) != 0; ++i) hide(v[i]);
    if (i > run) mark_append(d, run, i);
  }
}

// The bits of a float, to OR with the others of a slot.
uint32_t bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

}  // namespace

void scene_hide_quads(PanelScene& s, uint32_t lo, uint32_t hi) {
  hide_range<true>(
      s.quads, s.quad_dirty, lo, hi, "quad",
      [](const Quad& q) {
        return bits(q.rect[0]) | bits(q.rect[1]) | bits(q.rect[2]) | bits(q.rect[3]) | q.color | bits(q.radius) |
               bits(q.border_w) | q.border_color;
      },
      [](Quad& q) { q = Quad{}; });
}

void scene_hide_lines(PanelScene& s, uint32_t lo, uint32_t hi) {
  // As scene_set_line: the carried bytes after the colour do not count.
  hide_range<true>(
      s.lines, s.line_dirty, lo, hi, "line",
      [](const Line& l) {
        return bits(l.p0[0]) | bits(l.p0[1]) | bits(l.p1[0]) | bits(l.p1[1]) | bits(l.width) | l.color;
      },
      [](Line& l) { l = Line{}; });
}

void scene_hide_texts(PanelScene& s, uint32_t lo, uint32_t hi) {
  hide_range<false>(
      s.texts, s.text_dirty, lo, hi, "text slot", [](const TextRun& t) { return t.color | t.text_len; },
      [](TextRun& t) {
        t.text_len = 0;
        t.color = 0;
      });
}

Line scene_clip_line(const Line& l, const Rect& r) {
  if (!(l.width > 0)) return l;
  const float mins[2] = {r.x, r.y};
  const float maxs[2] = {r.x + r.w, r.y + r.h};
  // Nearly every segment of a series lies inside its pane: both ends inside
  // keep the line as it is, which is what the parametric clip below answers
  // for them too, without its four divisions.
  const auto inside = [&](const float* p) {
    return p[0] >= mins[0] && p[0] <= maxs[0] && p[1] >= mins[1] && p[1] <= maxs[1];
  };
  if (inside(l.p0) && inside(l.p1)) return l;
  if (scene_line_past_edge(l, r)) return Line{};
  const float d[2] = {l.p1[0] - l.p0[0], l.p1[1] - l.p0[1]};
  float t0 = 0, t1 = 1;
  for (int a = 0; a < 2; ++a) {
    if (d[a] == 0) {
      if (l.p0[a] < mins[a] || l.p0[a] > maxs[a]) return Line{};
      continue;
    }
    const float ps[2] = {-d[a], d[a]};
    const float qs[2] = {l.p0[a] - mins[a], maxs[a] - l.p0[a]};
    for (int k = 0; k < 2; ++k) {
      float rr = qs[k] / ps[k];
      if (ps[k] < 0) {
        if (rr > t1) return Line{};
        t0 = std::max(t0, rr);
      } else {
        if (rr < t0) return Line{};
        t1 = std::min(t1, rr);
      }
    }
  }
  if (t0 <= 0 && t1 >= 1) return l;
  Line out = l;
  for (int a = 0; a < 2; ++a) {
    out.p0[a] = std::clamp(l.p0[a] + t0 * d[a], mins[a], maxs[a]);
    out.p1[a] = std::clamp(l.p0[a] + t1 * d[a], mins[a], maxs[a]);
  }
  return out;
}

void dirty_ranges_insert(DirtyRanges& d, uint32_t lo, uint32_t hi) {
  auto& r = d.ranges;
  size_t a = static_cast<size_t>(
      std::partition_point(r.begin(), r.end(), [&](const DirtyRange& x) { return x.hi < lo; }) - r.begin());
  size_t b = static_cast<size_t>(
      std::partition_point(r.begin(), r.end(), [&](const DirtyRange& x) { return x.lo <= hi; }) - r.begin());
  if (a == b) {
    r.insert(r.begin() + static_cast<ptrdiff_t>(a), DirtyRange{lo, hi});
    return;
  }
  r[a] = {std::min(r[a].lo, lo), std::max(r[b - 1].hi, hi)};
  r.erase(r.begin() + static_cast<ptrdiff_t>(a) + 1, r.begin() + static_cast<ptrdiff_t>(b));
}

bool scene_bytes_zero(const void* p, size_t n) {
  alignas(64) static const unsigned char kZeros[1024] = {};
  const auto* b = static_cast<const unsigned char*>(p);
  while (n > 0) {
    const size_t k = std::min(n, sizeof kZeros);
    if (std::memcmp(b, kZeros, k) != 0) return false;
    b += k;
    n -= k;
  }
  return true;
}

void scene_bytes_copy(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t n = src.size();
  if (dst.size() < n) bounds_fail("byte copy destination", n, dst.size());
  uint8_t* o = dst.data();
  const uint8_t* i = src.data();
  // Short copies as two overlapping moves of one fixed width: no loop, no call.
  auto two = [&](auto w) {
    constexpr size_t W = decltype(w)::value;
    uint8_t head[W], tail[W];
    std::memcpy(head, i, W);
    std::memcpy(tail, i + n - W, W);
    std::memcpy(o, head, W);
    std::memcpy(o + n - W, tail, W);
  };
  if (n == 0) return;
  if (n < 4) {
    for (size_t k = 0; k < n; ++k) o[k] = i[k];
  } else if (n <= 8) {
    two(std::integral_constant<size_t, 4>{});
  } else if (n <= 16) {
    two(std::integral_constant<size_t, 8>{});
  } else if (n <= 32) {
    two(std::integral_constant<size_t, 16>{});
  } else if (n <= 64) {
    two(std::integral_constant<size_t, 32>{});
  } else {
    std::memmove(o, i, n);
  }
}

}  // namespace qx::scene
