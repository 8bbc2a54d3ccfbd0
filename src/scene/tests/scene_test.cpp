/*
 * Exercises the scene's slot arrays: allocating, writing, hiding and clearing quads, lines and
 * texts, with the list of changed slots kept for each kind. Ranges in those lists are half-open,
 * sorted and merged where they touch, and a write that changes nothing must add none. The harder
 * operations (range insertion, hiding and line clipping) run on seeded random input beside a
 * simple model that must agree exactly. Text width settings are shared by the whole process, so
 * the tests that change them restore them before they end.
 */
#include "scene/scene.hpp"

#include "scene/flow/scene_dump.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qx::scene {
namespace {

// Lets a braced list of ranges be written inside a test macro, where the call's parentheses keep
// its commas from splitting the macro's arguments.
std::vector<DirtyRange> R(std::initializer_list<DirtyRange> l) {
  return l;
}

Quad quad(float x, float y, float w, float h, uint32_t c) {
  return Quad{{x, y, w, h}, c, 0, 0, 0};
}

TEST(SceneSlots, AllocZeroAppendsNothing) {
  PanelScene s;
  scene_clear(s, 100, 50);
  scene_alloc_quads(s, 3);
  // Starting from an empty list means that a range found later comes from the call under test.
  s.quad_dirty.ranges.clear();
  auto [a, b] = scene_alloc_quads(s, 0);
  EXPECT_EQ(a, 3u);
  EXPECT_EQ(b, 3u);
  EXPECT_EQ(s.quads.size(), 3u);
  EXPECT_TRUE(s.quad_dirty.ranges.empty());
  // Three slots make at most two separate ranges, slots 0 and 2, and 3 / 2 + 1 is 2. The reserved
  // room therefore holds the longest list these slots can need.
  EXPECT_GE(s.quad_dirty.ranges.capacity(), 3u / 2 + 1);
}

TEST(SceneSlots, SingleMarksMergeAndInsertAcrossTheList) {
  PanelScene s;
  scene_alloc_quads(s, 16);
  s.quad_dirty.ranges.clear();
  for (uint32_t i : {3u, 4u, 5u}) scene_set_quad(s, i, quad(1, 1, float(i), 1, 0xFF0000FF));
  EXPECT_EQ(s.quad_dirty.ranges, R({{3, 6}}));

  s.quad_dirty.ranges.clear();
  scene_set_quad(s, 7, quad(2, 2, 2, 2, 0xFF00FF00));
  // Slot 3 is written after slot 7 but must land before it, because the list is ordered by slot
  // and not by time.
  scene_set_quad(s, 3, quad(2, 2, 2, 2, 0xFF00FF00));
  EXPECT_EQ(s.quad_dirty.ranges, R({{3, 4}, {7, 8}}));
  // The range 4 to 7 touches both neighbours without overlapping either, and must join all three
  // into one.
  dirty_ranges_insert(s.quad_dirty, 4, 7);
  EXPECT_EQ(s.quad_dirty.ranges, R({{3, 8}}));

  DirtyRanges d{R({{0, 5}, {8, 10}})};
  dirty_ranges_insert(d, 5, 8);
  EXPECT_EQ(d.ranges, R({{0, 10}}));
}

// The general insert against a plain bit model, over seeded random ranges.
TEST(SceneSlots, DirtyInsertMatchesBitModel) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    DirtyRanges d;
    std::bitset<256> model;
    for (int k = 0; k < 30; ++k) {
      // lo is at most 249 and hi at most 255, so no range leaves the 256 bits of the model.
      uint32_t lo = rng() % 250, hi = lo + 1 + rng() % 6;
      dirty_ranges_insert(d, lo, hi);
      for (uint32_t i = lo; i < hi; ++i) model.set(i);
      // The expected list is rebuilt from the bits as maximal runs. Comparing after each insert
      // names the first step that goes wrong.
      std::vector<DirtyRange> want;
      for (uint32_t i = 0; i < 256; ++i) {
        if (!model[i]) continue;
        if (!want.empty() && want.back().hi == i) {
          want.back().hi = i + 1;
        } else {
          want.push_back({i, i + 1});
        }
      }
      ASSERT_EQ(d.ranges, want) << "round " << round << " step " << k;
    }
  }
}

TEST(SceneSlots, EqualWritesMarkNothingAndLineReservedBytesAreIgnored) {
  PanelScene s;
  scene_alloc_quads(s, 2);
  scene_alloc_lines(s, 2);
  s.quad_dirty.ranges.clear();
  s.line_dirty.ranges.clear();
  // A new slot is already all zero, so writing an empty quad changes nothing and must not mark it.
  scene_set_quad(s, 1, Quad{});
  Line l{{0, 0}, {5, 5}, 1, 0xFFFFFFFF, {}};
  scene_set_line(s, 0, l);
  s.line_dirty.ranges.clear();
  // A difference in the reserved bytes alone does not count as a change. The whole write is
  // skipped, so the stored byte stays 0.
  l.reserved[3] = 9;
  scene_set_line(s, 0, l);
  EXPECT_TRUE(s.quad_dirty.ranges.empty());
  EXPECT_TRUE(s.line_dirty.ranges.empty());
  EXPECT_EQ(s.lines[0].reserved[3], 0);
}

TEST(SceneSlots, ClearKeepsLayersAndScaleAndBumpsVersion) {
  PanelScene s;
  s.heat = std::make_unique<HeatLayer>();
  s.scale = 2;
  s.clip = Rect{0, 0, 1, 1};
  scene_alloc_quads(s, 4);
  scene_alloc_text_slots(s, 2, 8);
  s.under_lines = 3;
  // Read after the allocations, so that the difference of one belongs to the clear alone.
  uint64_t v = s.version;
  scene_clear(s, 640, 480);
  EXPECT_EQ(s.version, v + 1);
  EXPECT_NE(s.heat, nullptr);
  EXPECT_EQ(s.scale, 2);
  EXPECT_FALSE(s.clip);
  EXPECT_TRUE(s.quads.empty() && s.texts.empty() && s.text_bytes.empty() && s.text_caps.empty());
  EXPECT_TRUE(s.quad_dirty.ranges.empty() && s.text_dirty.ranges.empty());
  EXPECT_EQ(s.under_lines, 0u);
  EXPECT_EQ(s.size[0], 640);
}

// The canonical dirty list of a set of slots.
std::vector<DirtyRange> ranges_of(const std::vector<bool>& marked) {
  std::vector<DirtyRange> out;
  for (uint32_t i = 0; i < marked.size(); ++i) {
    if (!marked[i]) continue;
    if (!out.empty() && out.back().hi == i) {
      out.back().hi = i + 1;
    } else {
      out.push_back({i, i + 1});
    }
  }
  return out;
}

// Hiding a range, against a plain model: every slot of the range ends hidden,
// only the slots that were shown are marked (merged with what was marked
// before), the rest of the array is untouched. Sizes and patterns cross the
// runs of eight the hide skips at once.
TEST(SceneSlots, HidingARangeMarksOnlyTheSlotsThatWereShown) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const uint32_t n = rng() % 41;
    // lo may equal n and hi may equal lo, so empty ranges and empty arrays are drawn too. The
    // conditions avoid nothing but needless draws, as the divisors are always at least 1.
    const uint32_t lo = n ? rng() % (n + 1) : 0, hi = lo + (n - lo ? rng() % (n - lo + 1) : 0);
    const int density = static_cast<int>(rng() % 4);  // none, few, half, most shown
    const auto pick = [&] { return density != 0 && static_cast<int>(rng() % 4) < density; };
    PanelScene s;
    scene_alloc_quads(s, n);
    scene_alloc_lines(s, n);
    scene_alloc_text_slots(s, n, 4);
    std::vector<bool> q_shown(n), l_shown(n), t_shown(n), before(n);
    for (uint32_t i = 0; i < n; ++i) {
      // One field each is enough to show a slot: the last quad field, a line's
      // colour, a text's length; a line's carried bytes and a text's place alone are not.
      if ((q_shown[i] = pick())) s.quads[i].border_color = 1 + i;
      if ((l_shown[i] = pick())) s.lines[i].color = 1 + i;
      if (rng() % 3 == 0) s.lines[i].reserved[7] = 5;
      if ((t_shown[i] = pick())) s.texts[i].text_len = 1;
      s.texts[i].pos[0] = static_cast<float>(i);
      before[i] = rng() % 5 == 0;
    }
    // The fields above were written directly, past the setters, so the marks are set by hand. They
    // stand for changes made before the hide, which it must keep.
    s.quad_dirty.ranges = s.line_dirty.ranges = s.text_dirty.ranges = ranges_of(before);
    const std::vector<Quad> quads = s.quads;
    const std::vector<Line> lines = s.lines;
    const std::vector<TextRun> texts = s.texts;
    scene_hide_quads(s, lo, hi);
    scene_hide_lines(s, lo, hi);
    scene_hide_texts(s, lo, hi);
    std::vector<bool> q_mark = before, l_mark = before, t_mark = before;
    for (uint32_t i = 0; i < n; ++i) {
      const bool in = i >= lo && i < hi;
      SCOPED_TRACE("round " + std::to_string(round) + " slot " + std::to_string(i));
      const Quad q_want = in ? Quad{} : quads[i];
      ASSERT_EQ(std::memcmp(&s.quads[i], &q_want, sizeof(Quad)), 0);
      // A hidden line keeps its carried bytes; one hidden now is written whole.
      const Line l_want = in && l_shown[i] ? Line{} : lines[i];
      ASSERT_EQ(std::memcmp(&s.lines[i], &l_want, sizeof(Line)), 0);
      // A hidden text loses its length but not its position, inside the range as well as outside
      // it.
      ASSERT_EQ(s.texts[i].pos[0], texts[i].pos[0]);
      ASSERT_EQ(s.texts[i].text_len, in ? 0 : texts[i].text_len);
      // A slot ends up marked if it was marked before, or if it lies in the range and was shown.
      // Hiding a slot that was already hidden adds no mark.
      q_mark[i] = q_mark[i] || (in && q_shown[i]);
      l_mark[i] = l_mark[i] || (in && l_shown[i]);
      t_mark[i] = t_mark[i] || (in && t_shown[i]);
    }
    ASSERT_EQ(s.quad_dirty.ranges, ranges_of(q_mark)) << "round " << round;
    ASSERT_EQ(s.line_dirty.ranges, ranges_of(l_mark)) << "round " << round;
    ASSERT_EQ(s.text_dirty.ranges, ranges_of(t_mark)) << "round " << round;
  }
}

TEST(SceneSlots, HidingAnEmptyOrReversedRangeDoesNothing) {
  PanelScene s;
  scene_alloc_quads(s, 4);
  s.quads[2].color = 7;
  s.quad_dirty.ranges.clear();
  // The last range starts past the four slots and must still return quietly, because hi is below
  // lo. No lines or texts exist here, so for them each start is past the end.
  for (auto [lo, hi] : {std::pair{2u, 2u}, {3u, 1u}, {9u, 4u}}) {
    scene_hide_quads(s, lo, hi);
    scene_hide_lines(s, lo, hi);
    scene_hide_texts(s, lo, hi);
  }
  EXPECT_EQ(s.quads[2].color, 7u);
  EXPECT_TRUE(s.quad_dirty.ranges.empty());
}

TEST(SceneBytes, ZeroTestSeesEveryByte) {
  // Lengths around the kilobyte the comparison works in; one byte set at each place.
  for (size_t n : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{3000}}) {
    std::vector<uint8_t> b(n);
    EXPECT_TRUE(scene_bytes_zero(b.data(), n)) << n;
    // For an empty buffer n - 1 wraps round to the largest size_t, and the check below skips it.
    for (size_t at : {size_t{0}, size_t{1023}, size_t{1024}, n - 1}) {
      if (at >= n) continue;
      b[at] = 1;
      EXPECT_FALSE(scene_bytes_zero(b.data(), n)) << n << " at " << at;
      b[at] = 0;
    }
  }
}

// The NaN search passes over runs of hidden slots: a NaN at a run's edges, or
// past the last whole run, is still found.
TEST(SceneSlots, NanSearchSeesEverySlot) {
  const float nan = std::nanf("");
  for (uint32_t n : {1u, 33u, 64u, 100u}) {
    for (uint32_t at : {0u, 31u, 32u, 63u, 64u, 70u, n - 1}) {
      if (at >= n) continue;
      // One field of one slot is set and the rest stay zero, so the NaN sits among slots that look
      // hidden. A search that skipped its run would miss it.
      for (int kind = 0; kind < 2; ++kind) {
        PanelScene s;
        scene_alloc_quads(s, n);
        scene_alloc_lines(s, n);
        EXPECT_FALSE(scene_has_nan(s));
        if (kind == 0)
          s.quads[at].radius = nan;
        else
          s.lines[at].p1[1] = nan;
        EXPECT_TRUE(scene_has_nan(s)) << (kind ? "line " : "quad ") << at << " of " << n;
      }
    }
  }
}

TEST(SceneText, SlotsAreContiguousAndMarked) {
  PanelScene s;
  // Each call returns the index of its first new slot. Two slots of 5 bytes take offsets 0 and 5,
  // so the next call starts at byte 10 and its 3 bytes bring the total to 13.
  EXPECT_EQ(scene_alloc_text_slots(s, 2, 5), 0u);
  EXPECT_EQ(scene_alloc_text_slots(s, 1, 3), 2u);
  EXPECT_EQ(s.texts[1].text_off, 5u);
  EXPECT_EQ(s.texts[2].text_off, 10u);
  EXPECT_EQ(s.text_bytes.size(), 13u);
  EXPECT_EQ(s.text_dirty.ranges, R({{0, 3}}));
}

TEST(SceneText, SecondEqualWriteMarksNothing) {
  PanelScene s;
  scene_alloc_text_slots(s, 1, 16);
  s.text_dirty.ranges.clear();
  scene_set_text(s, 0, 10, 10, 0xFFFFFFFF, 12, 0, false, "hello");
  EXPECT_EQ(s.text_dirty.ranges, R({{0, 1}}));
  s.text_dirty.ranges.clear();
  scene_set_text(s, 0, 10, 10, 0xFFFFFFFF, 12, 0, false, "hello");
  EXPECT_TRUE(s.text_dirty.ranges.empty());
  // The length is the same and only the last byte differs, so the comparison has to read the text
  // itself.
  scene_set_text(s, 0, 10, 10, 0xFFFFFFFF, 12, 0, false, "hellp");
  EXPECT_EQ(s.text_dirty.ranges, R({{0, 1}}));
}

TEST(SceneText, CutNeverSplitsACharacter) {
  PanelScene s;
  scene_alloc_text_slots(s, 1, 10);
  // Nine letters and a three-byte character make 12 bytes. Cutting at 10 would keep one byte of
  // that character, so the cut moves back to 9.
  scene_set_text(s, 0, 0, 0, 0xFFFFFFFF, 12, 0, false, "123456789\xE2\x82\xAC");
  EXPECT_EQ(s.texts[0].text_len, 9);
  // Property: any text cut to any capacity ends on a character boundary.
  std::mt19937 rng(3);
  const char* pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (int round = 0; round < 300; ++round) {
    std::string t;
    for (int k = 0; k < 8; ++k) t += pieces[rng() % 4];
    PanelScene p;
    uint16_t cap = static_cast<uint16_t>(1 + rng() % 12);
    scene_alloc_text_slots(p, 1, cap);
    scene_set_text(p, 0, 0, 0, 0xFF000000, 10, 0, false, t);
    size_t n = p.texts[0].text_len;
    ASSERT_LE(n, cap);
    // A cut is good if nothing was dropped or if the first dropped byte starts a character. UTF-8
    // continuation bytes have the form 10xxxxxx, which the mask tests. The length may be 0, as
    // when a four-byte character meets a capacity of 1.
    ASSERT_TRUE(n == t.size() || (static_cast<uint8_t>(t[n]) & 0xC0) != 0x80);
    ASSERT_EQ(std::memcmp(p.text_bytes.data(), t.data(), n), 0);
  }
}

TEST(SceneText, ClipBandCulling) {
  struct Case {
    float x, y;
    uint8_t align;
    const char* text;
    bool kept;
  };
  // Width of "AA" at 12 px: 2 x 0.01 + 0.641 x 2 x 12 = 15.404.
  const Case cases[] = {
      {0, 6, 0, "x", true},                                                               // top 0, bottom 12
      {0, 5, 0, "x", false},                                                              // top -1
      {0, 15, 0, "x", false},                                                             // bottom 21
      {84.6f, 10, 0, "AA", true},                                                         // right 100.004
      {84.7f, 10, 0, "AA", false}, {100, 10, 2, "AA", true}, {7.6f, 10, 1, "AA", false},  // left -0.102
      {7.8f, 10, 1, "AA", true},
  };
  // y is the middle of the text, so 12 px at y = 6 spans 0 to 12. Align 0 puts x at the left edge,
  // 1 at the centre and 2 at the right edge. A right edge of 100.004 is kept while 100.104 is not,
  // so a tiny overhang is tolerated.
  for (const Case& c : cases) {
    PanelScene s;
    scene_alloc_text_slots(s, 1, 8);
    s.clip = Rect{0, 0, 100, 20};
    scene_set_text(s, 0, c.x, c.y, 0xFFFFFFFF, 12, c.align, false, c.text);
    EXPECT_EQ(s.texts[0].text_len != 0, c.kept) << c.x << "," << c.y << " " << c.text;
  }
  // Hiding an already hidden slot marks nothing; hiding a shown one keeps its position.
  PanelScene s;
  scene_alloc_text_slots(s, 1, 8);
  s.text_dirty.ranges.clear();
  s.clip = Rect{0, 0, 100, 20};
  scene_set_text(s, 0, 0, 50, 0xFFFFFFFF, 12, 0, false, "x");
  EXPECT_TRUE(s.text_dirty.ranges.empty());
  scene_set_text(s, 0, 1, 6, 0xFFFFFFFF, 12, 0, false, "x");
  s.text_dirty.ranges.clear();
  // The text now falls outside the clip, so the slot is hidden: length and colour are cleared and
  // the new position is not stored, leaving y at 6.
  scene_set_text(s, 0, 1, 50, 0xFFFFFFFF, 12, 0, false, "x");
  EXPECT_EQ(s.text_dirty.ranges, R({{0, 1}}));
  EXPECT_EQ(s.texts[0].color, 0u);
  EXPECT_EQ(s.texts[0].pos[1], 6);
}

TEST(SceneText, WidthFactorAcceptsOnlyItsRange) {
  // 3 is out of range and is ignored, so the factor stays at 1 and is not clamped to a limit.
  set_text_width_factor(3.0f);
  EXPECT_EQ(text_width_factor(), 1.0f);
  set_text_width_factor(0.5f);
  EXPECT_EQ(text_width_factor(), 0.5f);
  // The width has no 0.5 in it: the factor leaves the mono face alone.
  EXPECT_FLOAT_EQ(scene_text_width("AA", 12, true), 0.02f + 0.6021f * 2 * 12);
  set_text_width_factor(1.0f);
}

TEST(SceneText, InstalledAdvancesMeasureProportionalTextUntilCleared) {
  std::array<uint16_t, 95> wide{};
  // Advances count ten-thousandths of the font size, so 7000 is 0.7. The 95 entries cover the
  // printable ASCII characters from the space on, and 0x7F, just past them, measures a full 10000.
  wide.fill(7000);
  const float built_in = scene_text_width("Today +0.00", 12, false);
  set_text_advances(wide);
  EXPECT_FLOAT_EQ(scene_text_width("Today +0.00", 12, false), 0.11f + 0.7f * 11 * 12);
  EXPECT_FLOAT_EQ(scene_text_width("AA", 12, true), 0.02f + 0.6021f * 2 * 12);  // the mono face keeps its advance
  EXPECT_EQ(text_advance(0x7F), 10000u);
  set_text_advances({});
  EXPECT_FLOAT_EQ(scene_text_width("Today +0.00", 12, false), built_in);
  EXPECT_EQ(text_advance('0'), ASCII_ADVANCE['0' - 0x20]);
}

TEST(SceneClip, LineClipping) {
  Rect r{0, 0, 100, 10};
  // A line without width is returned as it is, reserved bytes included, even though it lies wholly
  // outside the rectangle.
  Line zero_w{{-50, -50}, {-40, -40}, 0, 0xFFFFFFFF, {1, 2, 3}};
  Line out = scene_clip_line(zero_w, r);
  EXPECT_EQ(std::memcmp(&out, &zero_w, sizeof(Line)), 0);

  Line h{{-10, 5}, {110, 5}, 1, 0xFFFFFFFF, {7}};
  out = scene_clip_line(h, r);
  EXPECT_EQ(out.p0[0], 0);
  EXPECT_EQ(out.p0[1], 5);
  EXPECT_EQ(out.p1[0], 100);
  EXPECT_EQ(out.p1[1], 5);
  EXPECT_EQ(out.reserved[0], 7);

  // These values have no exact binary form, so recomputing the ends could change their last bits.
  // A line already inside must come back byte for byte.
  Line inside{{1.1f, 2.2f}, {3.3f, 4.4f}, 1.5f, 0xFF00FF00, {}};
  out = scene_clip_line(inside, r);
  EXPECT_EQ(std::memcmp(&out, &inside, sizeof(Line)), 0);

  Line away{{-10, 20}, {110, 30}, 1, 0xFFFFFFFF, {}};
  out = scene_clip_line(away, r);
  Line z{};
  EXPECT_EQ(std::memcmp(&out, &z, sizeof(Line)), 0);
}

// The parametric clip, plainly: each axis narrows [t0, t1] and a segment left
// with nothing is all zero; a line of no width is kept as it is.
Line reference_clip(const Line& l, const Rect& r) {
  if (!(l.width > 0)) return l;
  const float mins[2] = {r.x, r.y}, maxs[2] = {r.x + r.w, r.y + r.h};
  const float d[2] = {l.p1[0] - l.p0[0], l.p1[1] - l.p0[1]};
  float t0 = 0, t1 = 1;
  for (int a = 0; a < 2; ++a) {
    // A segment that does not move along this axis would divide by zero below. It is dropped if it
    // lies outside, and a point exactly on an edge counts as inside.
    if (d[a] == 0) {
      if (l.p0[a] < mins[a] || l.p0[a] > maxs[a]) return Line{};
      continue;
    }
    const float ps[2] = {-d[a], d[a]};
    const float qs[2] = {l.p0[a] - mins[a], maxs[a] - l.p0[a]};
    for (int k = 0; k < 2; ++k) {
      const float q = qs[k] / ps[k];
      if (ps[k] < 0) {
        if (q > t1) return Line{};
        // The argument order matters. std::max and std::min return their first argument when the
        // comparison is false, so a NaN q leaves the limit as it was and a q of -0 does not
        // replace 0.
        t0 = std::max(t0, q);
      } else {
        if (q < t0) return Line{};
        t1 = std::min(t1, q);
      }
    }
  }
  // If no side narrowed the segment, return the input itself and not a recomputed copy with
  // rounding in it.
  if (t0 <= 0 && t1 >= 1) return l;
  Line out = l;
  for (int a = 0; a < 2; ++a) {
    // p0 + t * d can round to just past an edge, so the result is clamped to the rectangle.
    out.p0[a] = std::clamp(l.p0[a] + t0 * d[a], mins[a], maxs[a]);
    out.p1[a] = std::clamp(l.p0[a] + t1 * d[a], mins[a], maxs[a]);
  }
  return out;
}

// Segments inside, across, wholly past one edge (the shortcuts' cases), along an
// edge, degenerate, and with infinite or NaN ends clip bit for bit as the plain
// parametric clip does.
TEST(SceneClip, LineClippingMatchesThePlainClip) {
  // 10, 20, 310 and 170 are the edges of the first rectangle, and the nextafter values are the
  // nearest floats outside them. 3e38 and -3e38 are finite, but their difference overflows to
  // infinity, and 1e-42 is subnormal.
  const float special[] = {std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           10,
                           310,
                           20,
                           170,
                           0,
                           -1e30f,
                           1e30f,
                           3e38f,
                           -3e38f,
                           std::nextafter(310.0f, 1e9f),
                           std::nextafter(10.0f, -1e9f),
                           std::nextafter(170.0f, 1e9f),
                           std::nextafter(20.0f, -1e9f),
                           -1e-42f,
                           1e-42f};
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  // An xorshift generator with a fixed seed, so a failing index can be run again. The state must
  // not be zero, because zero would only produce zero.
  const auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  const auto coord = [&](float lo, float hi) {
    const uint64_t u = next();
    // One draw in eight takes a special value. Higher bits of the same draw choose which one, or
    // the position between lo and hi.
    if (u % 8 == 0) return special[(u >> 8) % std::size(special)];
    return lo + static_cast<float>((u >> 11) % 100'000) / 100'000.0f * (hi - lo);
  };
  // A pane away from the origin, and one on it, where a step's quotient can underflow to -0.
  for (const Rect& r : {Rect{10, 20, 300, 150}, Rect{0, 0, 310, 170}})
    for (int i = 0; i < 200'000; ++i) {
      Line l{};
      l.p0[0] = coord(-200, 520);
      // Now and then both ends share a coordinate, which gives upright lines, level lines and
      // single points.
      l.p1[0] = next() % 8 == 0 ? l.p0[0] : coord(-200, 520);
      l.p0[1] = coord(-100, 290);
      l.p1[1] = next() % 8 == 0 ? l.p0[1] : coord(-100, 290);
      l.width = next() % 32 == 0 ? 0.0f : 1.5f;
      l.color = 0xFF336699u;
      l.reserved[0] = static_cast<uint8_t>(i);
      const Line got = scene_clip_line(l, r), want = reference_clip(l, r);
      // Comparing bytes tells -0 from 0 and accepts a NaN with the same bits, where == would do
      // neither.
      ASSERT_EQ(std::memcmp(&got, &want, sizeof(Line)), 0)
          << i << ": (" << l.p0[0] << ", " << l.p0[1] << ") - (" << l.p1[0] << ", " << l.p1[1] << ")";
    }
}

TEST(SceneBytes, CopyMatchesPlainCopyForEveryLength) {
  std::vector<uint8_t> src(200), dst(200), want(200);
  // 7 is odd, so the 200 byte values are all different and a byte copied from the wrong place
  // shows up.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t n = 0; n <= 130; ++n) {
    std::fill(dst.begin(), dst.end(), 0xEE);
    std::fill(want.begin(), want.end(), 0xEE);
    std::copy_n(src.begin(), n, want.begin());
    // dst is longer than the source, which is allowed. The 0xEE bytes past n must survive, so a
    // copy that rounds its length up is caught.
    scene_bytes_copy(dst, std::span<const uint8_t>(src.data(), n));
    ASSERT_EQ(dst, want) << n;
  }
}

TEST(SceneBytesDeath, ShortDestinationStops) {
  std::vector<uint8_t> src(8), dst(4);
  EXPECT_DEATH(scene_bytes_copy(dst, src), "out of bounds");
  PanelScene s;
  scene_alloc_quads(s, 1);
  EXPECT_DEATH(scene_set_quad(s, 1, Quad{}), "quad index 1 out of bounds");
  // Slot 0 exists and slot 1 does not, and the message names the first index past the end.
  EXPECT_DEATH(scene_hide_quads(s, 0, 2), "quad index 1 out of bounds");
}

}  // namespace
}  // namespace qx::scene
