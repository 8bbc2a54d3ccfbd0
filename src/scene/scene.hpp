#pragma once
// The retained panel scene: flat arrays of quads, lines and text runs that
// builders rewrite in place, with the dirty slot ranges the renderer uploads.
// Every write compares first, so an unchanged frame marks nothing.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/layers.hpp"

namespace qx::scene {

// Filled or outlined rectangle; one GPU instance, uploaded byte for byte.
struct Quad {
  float rect[4];          // x, y, w, h
  uint32_t color;         // RGBA8 straight alpha, red lowest
  float radius;           // corner radius, 0 = square
  float border_w;         // inner border width, 0 = none
  uint32_t border_color;  // RGBA8
};
static_assert(sizeof(Quad) == 32);
static_assert(offsetof(Quad, color) == 16 && offsetof(Quad, radius) == 20);
static_assert(offsetof(Quad, border_w) == 24 && offsetof(Quad, border_color) == 28);

// True when all 32 bytes are equal (so +0 and -0 differ and equal NaN patterns match): a
// slot is written only when this says it changed.
bool quad_bits_eq(const Quad& a, const Quad& b);

// Straight line with butt caps; one GPU instance.
struct Line {
  float p0[2];
  float p1[2];
  float width;
  uint32_t color;
  uint8_t reserved[8];  // not read by the GPU, carried by scene_clip_line
};
static_assert(sizeof(Line) == 32);
static_assert(offsetof(Line, p1) == 8 && offsetof(Line, width) == 16 && offsetof(Line, color) == 20);
static_assert(offsetof(Line, reserved) == 24);

// Text run whose bytes live in the scene's text byte array.
struct TextRun {
  float pos[2];       // x of the alignment point, y of the line box centre
  uint32_t color;     // RGBA8
  float size_px;      // font size in pixels
  uint32_t text_off;  // fixed byte offset of the slot in text_bytes
  uint16_t text_len;  // bytes of the current text
  uint8_t align;      // 0 left, 1 centre, 2 right
  uint8_t font;       // 0 proportional, 1 monospaced
};
static_assert(sizeof(TextRun) == 24);
static_assert(offsetof(TextRun, color) == 8 && offsetof(TextRun, size_px) == 12);
static_assert(offsetof(TextRun, text_off) == 16 && offsetof(TextRun, text_len) == 20);
static_assert(offsetof(TextRun, align) == 22 && offsetof(TextRun, font) == 23);

// Half-open slot range.
struct DirtyRange {
  uint32_t lo;
  uint32_t hi;
  bool operator==(const DirtyRange&) const = default;
};

// Sorted, disjoint, never-touching half-open ranges.
struct DirtyRanges {
  std::vector<DirtyRange> ranges;
};

// Clip band or any axis-aligned rectangle.
struct Rect {
  float x, y, w, h;
};

// Most quads, lines and text runs the renderer draws from one scene.
inline constexpr uint32_t kMaxDrawnQuads = 4'000'000;
inline constexpr uint32_t kMaxDrawnLines = 4'000'000;
inline constexpr uint32_t kMaxDrawnTextRuns = 1'000'000;
// Text bytes of one panel the GPU lays out: its slot buffer takes 16 bytes per
// text byte and one storage binding holds 128 MiB. Runs whose slot reaches past
// this are not drawn (the renderer raises its shape-limit flag).
inline constexpr uint32_t kMaxPanelTextBytes = 8u << 20;

// Retained scene of one panel.
struct PanelScene {
  std::vector<Quad> quads;
  std::vector<Line> lines;
  std::vector<TextRun> texts;
  std::vector<uint8_t> text_bytes;
  std::vector<uint16_t> text_caps;
  DirtyRanges quad_dirty;
  DirtyRanges line_dirty;
  DirtyRanges text_dirty;
  float size[2] = {0, 0};
  std::unique_ptr<HeatLayer> heat;
  std::unique_ptr<ImageLayer> image;
  uint64_t version = 0;
  std::optional<Rect> clip;
  // A control the host draws over the picture (the chart's "Now" button, the DOM's "Center"),
  // in the scene's pixels: the axis labels and cell texts it would cover are left out, not
  // shown half under it. Set by the host before each paint; a rebuild keeps it.
  std::optional<Rect> cover;
  float scale = 1;
  uint32_t under_lines = 0;
  uint32_t under_quads = 0;
  // Quads [over_quads_first, over_quads_end) are drawn after the other quads and after
  // the lines before `over_lines_first`: boxes that must cover the lines they sit on,
  // under the lines of the layers that come later (the crosshair). An empty band draws
  // every quad before the lines.
  uint32_t over_quads_first = 0;
  uint32_t over_quads_end = 0;
  uint32_t over_lines_first = 0;
};

// Begins a rebuild: empties arrays and dirty lists (capacity kept), bumps version, stores size.
void scene_clear(PanelScene& s, float width, float height);
// Appends n empty quads and marks them dirty; returns [start, end).
std::pair<uint32_t, uint32_t> scene_alloc_quads(PanelScene& s, uint32_t n);
// Appends n empty lines and marks them dirty; returns [start, end).
std::pair<uint32_t, uint32_t> scene_alloc_lines(PanelScene& s, uint32_t n);
// Appends n text slots of cap bytes each (cap 1..65535); returns the first slot index.
uint32_t scene_alloc_text_slots(PanelScene& s, uint32_t n, uint16_t cap);
// Writes quad slot i when it differs bitwise, marking it dirty.
void scene_set_quad(PanelScene& s, uint32_t i, const Quad& q);
// Writes line slot i when its first 24 bytes differ, marking it dirty.
void scene_set_line(PanelScene& s, uint32_t i, const Line& l);
// Slots [lo, hi) for a writer that stores a run of slots itself (comparing as the
// one-slot setters do) and marks what it changed with scene_mark_*; aborts when
// the slots are not allocated.
Quad* scene_quad_slots(PanelScene& s, uint32_t lo, uint32_t hi);
Line* scene_line_slots(PanelScene& s, uint32_t lo, uint32_t hi);
// Marks slots [lo, hi) changed, as that many one-slot writes of changed slots would.
void scene_mark_quads(PanelScene& s, uint32_t lo, uint32_t hi);
void scene_mark_lines(PanelScene& s, uint32_t lo, uint32_t hi);
// Writes a text run into a reserved slot: culled by the clip band, cut at a character boundary.
void scene_set_text(PanelScene& s, uint32_t slot, float x, float y, uint32_t color, float size_px, uint8_t align,
                    bool mono, std::string_view text);
// Hides a text slot (colour and length 0), marking it only when it was shown.
void scene_hide_text(PanelScene& s, uint32_t slot);
// Hides slots [lo, hi) at once, as the one-slot calls would one by one (quads and
// lines all zero, texts colour and length 0), marking only the slots that were shown;
// a range with lo >= hi hides nothing.
void scene_hide_quads(PanelScene& s, uint32_t lo, uint32_t hi);
void scene_hide_lines(PanelScene& s, uint32_t lo, uint32_t hi);
void scene_hide_texts(PanelScene& s, uint32_t lo, uint32_t hi);
// Clips a line to a rectangle (w, h >= 0); a line outside becomes all zero.
Line scene_clip_line(const Line& l, const Rect& r);
// True when scene_clip_line drops the line for having both ends past one edge,
// a test cheap enough to make before the clip (an indicator of small values on
// a price pane sends thousands of such segments a frame).
// Inline: a series of small values on a price pane asks it of every segment.
inline bool scene_line_past_edge(const Line& l, const Rect& r) {
  if (!(l.width > 0)) return false;
  // One step of the parametric clip rejects such a segment whatever the steps
  // before it left (t0 >= 0 and t1 <= 1 throughout). That step's quotient is
  // judged from the same operands without the division, only where rounding
  // cannot move it across its bound; any other segment takes the whole clip.
  // The conditions are combined as bits, not branches: a series zigzags, and
  // branches on which way each segment runs would mostly be mispredicted.
  const auto beyond = [](float u, float v, float lo, float hi) {
    const unsigned finite = static_cast<unsigned>(std::isfinite(u)) & static_cast<unsigned>(std::isfinite(v)) &
                            static_cast<unsigned>(std::isfinite(lo)) & static_cast<unsigned>(std::isfinite(hi));
    const unsigned below = static_cast<unsigned>(u < lo) & static_cast<unsigned>(v < lo);
    const unsigned above = static_cast<unsigned>(u > hi) & static_cast<unsigned>(v > hi);
    const float d = v - u;
    // The step: q = q_edge / p with q_edge < 0; away from the edge (p > 0) q < 0
    // rejects unless it underflows to -0; towards it (p < 0) q > 1 rejects; a
    // flat axis (d == 0) is the clip's own test of an end outside.
    const float p = below ? -d : d, q_edge = below ? u - lo : hi - u;
    const unsigned away = static_cast<unsigned>(-q_edge >= 1e-20f) & static_cast<unsigned>(p <= 1e20f);
    const unsigned towards = static_cast<unsigned>(static_cast<double>(-q_edge) > static_cast<double>(-p) * (1 + 1e-5));
    return (finite & (below | above) & (static_cast<unsigned>(d == 0) | (p > 0 ? away : towards))) != 0;
  };
  // Either axis decides alone; the vertical one first, as series leave their
  // pane above or below.
  return beyond(l.p0[1], l.p1[1], r.y, r.y + r.h) || beyond(l.p0[0], l.p1[0], r.x, r.x + r.w);
}
// Inserts [lo, hi) into a dirty list, merging overlapping and touching ranges.
void dirty_ranges_insert(DirtyRanges& d, uint32_t lo, uint32_t hi);
// Copies src into the front of dst (dst at least as long as src).
void scene_bytes_copy(std::span<uint8_t> dst, std::span<const uint8_t> src);
// Whether every byte is zero, compared against a block of zeros a kilobyte at a
// time: hidden quads and lines are all zero, and scans pass over them in runs.
bool scene_bytes_zero(const void* p, size_t n);
// Estimated width in pixels of a text run, as the clip culling estimates it.
float scene_text_width(std::string_view text, float size_px, bool mono);

// Process-wide width factor of proportional text estimates (initially 1).
float text_width_factor();
// Stores a new factor only when it lies within 0.5..2.0.
void set_text_width_factor(float f);

// Estimated advance of printable ASCII 0x20..0x7E in 1/10000 em.
extern const uint16_t ASCII_ADVANCE[95];

// Installs the panels' real proportional face's advances of printable ASCII (1/10000 em) for every
// later width estimate; an all-zero table goes back to the built-in estimate.
void set_text_advances(const std::array<uint16_t, 95>& advances);
// Advance of one byte in the proportional face (1/10000 em): the installed table, else the estimate.
uint32_t text_advance(unsigned char c);

}  // namespace qx::scene
