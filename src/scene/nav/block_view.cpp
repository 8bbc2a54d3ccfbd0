/*
 * Cuts one side of a book level into at most ten horizontal segments, paints them as quads and
 * finds the segment under the pointer. block_layout depends on its arguments alone and measures
 * from the front of the queue; mirroring happens only when block_draw places the segments.
 * block_hover does not keep what was drawn but lays the side out again, so its answer matches the
 * picture only when it gets the same time, width and settings as the drawing did.
 */
#include "scene/nav/block_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Pixel measures shared by layout and hover: g is the gap, x the row width, h the width of one
// full block, and k and l the widest and narrowest a queue segment may be. lot is the quantity of
// one block, at least 1 so that it can divide.
struct Widths {
  double g, x, lot, h, k, l;
};

Widths widths_of(float width, const BlockLayoutSettings& st) {
  Widths w{};
  w.g = std::isfinite(st.gap) ? std::max(0.0, double(st.gap)) : 0.0;
  w.x = width >= 1 ? double(width) : 1.0;  // NaN and narrower rows count as one pixel
  w.lot = double(std::max<int64_t>(1, st.block_size));
  const double smallest = std::isfinite(st.min_block_width) ? double(st.min_block_width) : 0.0;
  // Eight blocks and seven gaps fill the row: 87 pixels with a gap of 1 give (87 - 7) / 8 = 10. A
  // larger minimum width wins, so fewer blocks fit, but a block never exceeds the row unless the
  // row is under 3 pixels.
  w.h = std::max(3.0, std::min(w.x, std::max((w.x - 7 * w.g) / 8, smallest)));
  w.k = std::max(w.x / 2, w.h);
  w.l = std::max(3.0, 0.3 * w.h);
  return w;
}

// Block units of an amount, squeezed logarithmically above one block when asked.
double units(double amount, const Widths& w, const BlockLayoutSettings& st) {
  // The logarithm starts from 1, so the width does not jump at one block; ten blocks' worth counts
  // as 0.35 * ln(10) + 1, about 1.81.
  double c = amount / w.lot;
  if (st.queue && st.log_width && c > 1) c = 0.35 * std::log(c) + 1;
  return c;
}

// Does not check for room. block_layout must keep count below kBlockSlots before each call, or the
// write runs past the array.
void push(BlockLayout& out, double x, double width, double alpha, uint8_t block, BlockSegKind kind) {
  out.segs[out.count++] = BlockSegment{float(x), float(width), float(alpha), block, kind};
}

int64_t round_sat(double v) {
  // The negated test also catches NaN, which gives 0. Values near the ends of the range are cut to
  // the limits first, because llround has no defined result for what does not fit.
  if (!(v > -9.2e18)) return v > 0 ? INT64_MAX : (v < 0 ? INT64_MIN : 0);
  if (v >= 9.2e18) return INT64_MAX;
  return std::llround(v);
}

}  // namespace

uint32_t block_mix(uint32_t x, uint32_t y, double f) {
  uint32_t out = 0;
  if (!(f > 0)) {
    out = x;
  } else if (f >= 1) {
    out = y;
  } else {
    // Mixes the three low bytes only; the top byte is alpha and is set to 255 below. A channel
    // going from 0 to 255 at f = 0.5 gives floor(127.5 + 0.5) = 128.
    for (int sh = 0; sh < 24; sh += 8) {
      const double a = double((x >> sh) & 0xFF), b = double((y >> sh) & 0xFF);
      const double c = std::clamp(std::floor(a + f * (b - a) + 0.5), 0.0, 255.0);
      out |= uint32_t(c) << sh;
    }
  }
  return (out & 0x00FFFFFFu) | 0xFF000000u;
}

BlockLayout block_layout(const BlockSide& side, int64_t now, float width, const BlockLayoutSettings& st) {
  const Widths w = widths_of(width, st);
  BlockLayout out;
  // Start of the next segment. It moves by width plus gap after each one, so the ghost at the back
  // gets only the room the flash and the blocks leave.
  double cur = 0;

  const double f = block_faded(side.flash, side.flash_at, now, kFlashFadeNs);
  if (st.flash && f > 0) {
    const double c = units(f, w, st);
    const double fw = st.queue ? std::min(w.k, std::max(w.l, c * w.h)) : std::min(w.x, std::max(2.0, c * w.h));
    // Both width and alpha follow the fading amount; alpha is the share of the original flash
    // still left.
    push(out, 0, fw, std::min(1.0, f / std::max(side.flash, 1e-9)), 0, BlockSegKind::Flash);
    cur += fw + w.g;
  }

  const double grown = block_faded(side.grown, side.grown_at, now, kGrowFadeNs);
  if (st.queue) {
    std::array<double, kMaxBlocks> shown{};
    const uint8_t n = std::min(side.count, kMaxBlocks);
    double rest = grown;
    // Takes the recent growth off the back of the queue, so arrivals widen into view as the growth
    // fades. Sizes 5 and 3 with 4 still growing show as 4 and 0: the last block gives 3, the one
    // before it 1.
    for (int i = n - 1; i >= 0; --i) {
      const double sz = double(side.blocks[i].size);
      const double take = std::clamp(std::min(rest, sz), 0.0, std::max(sz, 0.0));
      shown[i] = sz - take;
      rest -= take;
    }
    int last_block = -1;  // index of the last block segment written
    for (uint8_t i = 0; i < n; ++i) {
      if (!(shown[i] > 0)) continue;
      const double remaining = w.x - cur;
      // Stops at nine segments to leave the tenth for the cancel ghost. The last block already
      // written then carries the overflow mark; if the flash left no room for a block, nothing is
      // marked.
      if (out.count >= 9 || remaining < 3) {
        if (last_block >= 0) out.segs[last_block].kind = BlockSegKind::Overflow;
        break;
      }
      const double d = units(shown[i], w, st);
      const double bw = std::min(std::min(w.k, std::max(w.l, d * w.h)), remaining);
      last_block = out.count;
      push(out, cur, bw, 1, uint8_t(i + 1), side.blocks[i].origin == 1 ? BlockSegKind::Snapshot : BlockSegKind::Block);
      cur += bw + w.g;
    }
  } else {
    const double level = double(side.last_size);
    // The level in blocks, less what is still growing; growth is capped at the level so that the
    // result cannot go below zero.
    const double v = std::max(0.0, level - std::min(grown, level)) / w.lot;
    const double whole = std::floor(v), frac = v - whole;
    // One gap is added to the room because the last block needs none after it: 87 pixels, gap 1
    // and blocks of 10 give 88 / 11 = 8 slots.
    const double slots = std::min(8.0, std::max(1.0, std::floor((w.g + w.x - cur) / (w.g + w.h))));
    const int drawn = int(std::min(slots, whole));
    // True when something does not fit. With 8 slots, 8.5 blocks mark the eighth one, while
    // exactly 8 do not.
    const bool overflow = whole > slots || (whole >= slots && frac > 0);
    for (int k = 0; k < drawn; ++k) {
      const double remaining = w.x - cur;
      if (remaining < 1) break;
      const bool mark = k == int(slots) - 1 && overflow;
      push(out, cur, std::min(w.h, remaining), 1, uint8_t(k + 1), mark ? BlockSegKind::Overflow : BlockSegKind::Block);
      cur += w.g + w.h;
    }
    // The remainder gets its own segment only when a slot is free after the whole blocks;
    // otherwise the overflow mark stands for it.
    if (whole < slots && frac > 0 && w.x - cur >= 1) {
      const double pw = std::min(w.x - cur, std::max(3.0, frac * w.h));
      push(out, cur, pw, 1, uint8_t(whole + 1), BlockSegKind::Partial);
      cur += pw + w.g;
    }
  }

  const double p = block_faded(side.cancelled, side.cancelled_at, now, kCancelFadeNs);
  const double remaining = w.x - cur;
  if (p > 0 && remaining >= 1 && out.count < kBlockSlots) {
    const double q = units(p, w, st);
    double cw = st.queue ? std::min(w.k, std::max(w.l, q * w.h)) : std::min(2 * w.h, std::max(2.0, q * w.h));
    cw = std::min(cw, remaining);
    push(out, cur, cw, std::min(1.0, p / std::max(side.cancelled, 1e-9)), 0, BlockSegKind::Cancel);
  }
  return out;
}

void block_draw(PanelScene& s, uint32_t first, const Rect& row, bool mirrored, const BlockLayout& layout,
                const BlockStyle& style) {
  const uint32_t a = style.side_color, b = style.base_color;
  const double t = style.intensity;
  // The ordinary block colour: the base colour at intensity 0, the side's colour at 1.
  const uint32_t c1 = block_mix(b, a, t);
  const uint8_t n = std::min<uint8_t>(layout.count, kBlockSlots);
  for (uint32_t i = 0; i < kBlockSlots; ++i) {
    if (first + i >= s.quads.size()) return;
    if (i >= n) {
      scene_set_quad(s, first + i, Quad{});
      continue;
    }
    const BlockSegment& seg = layout.segs[i];
    const double al = seg.alpha;
    uint32_t fill = c1, border = c1;
    switch (seg.kind) {
      case BlockSegKind::Block:
      case BlockSegKind::Partial:
      case BlockSegKind::Overflow:
        if (style.outlined) {
          fill = block_mix(b, a, 0.14 * t);
        } else {
          border = block_mix(c1, kWhite, 0.18 * t);
        }
        break;
      case BlockSegKind::Snapshot:
        fill = block_mix(b, a, 0.3 * t);
        border = block_mix(b, a, 0.48 * t);
        break;
      case BlockSegKind::Flash:
        // Starts as a whitened side colour and ends as the ordinary block colour, so the flash
        // blends into the blocks instead of switching off.
        fill = block_mix(c1, block_mix(a, kWhite, 0.55 * al), al);
        border = block_mix(c1, kWhite, 0.8 * al);
        break;
      case BlockSegKind::Cancel:
        // The ghost is filled with the base colour, so only its border stands out, and that fades
        // into the base as well.
        fill = b | 0xFF000000u;
        border = block_mix(b, a, 0.42 * al * t);
        break;
    }
    // A mirrored segment is measured from the right edge: in a row from 0 to 100, a segment at 0
    // of width 10 is drawn at 90.
    const float x = mirrored ? row.x + row.w - seg.x - seg.width : row.x + seg.x;
    // Radius and border are held to half the segment's width, since narrow segments could not hold
    // the configured values.
    const float radius = std::min({style.radius, seg.width / 2, row.h / 2});
    const float bw = std::min(std::max(1.0f, 1.25f * style.border), seg.width / 2);
    const Quad q = make_quad(x, row.y, seg.width, row.h, fill, radius, bw, border);
    scene_set_quad(s, first + i, s.clip ? clip_quad_to_rect(q, *s.clip) : q);
  }
}

std::optional<BlockHover> block_hover(const BlockSide& side, int64_t now, float width, const BlockLayoutSettings& st,
                                      float offset, uint8_t side_byte) {
  const BlockLayout layout = block_layout(side, now, width, st);
  const double half = widths_of(width, st).g / 2;
  const BlockSegment* hit = nullptr;
  for (uint8_t i = 0; i < layout.count && !hit; ++i) {
    const BlockSegment& seg = layout.segs[i];
    // Each segment reaches half a gap to both sides, so the pointer finds no dead space between
    // neighbours. The right end is excluded and the first match wins.
    if (seg.x - half <= offset && offset < seg.x + seg.width + half) hit = &seg;
  }
  if (!hit) return std::nullopt;

  BlockHover h;
  h.block = hit->block;
  h.level_size = side.last_size;
  h.lot = std::max<int64_t>(1, st.block_size);
  h.side = side_byte;
  const int64_t level = std::max<int64_t>(0, side.last_size), whole = level / h.lot;
  // Fills the card from the queue block the segment came from. A created time below 1 means the
  // age is unknown, and a block created after `now` gets age 0.
  auto queued = [&](BlockCardKind kind) {
    h.kind = kind;
    h.count = side.count;
    if (hit->block >= 1 && hit->block <= side.count) {
      const Block& blk = side.blocks[hit->block - 1];
      h.size = blk.size;
      h.age_known = blk.created >= 1;
      if (h.age_known) h.age = now - blk.created >= 1 ? now - blk.created : 0;
    }
  };
  switch (hit->kind) {
    case BlockSegKind::Block:
      if (st.queue) {
        queued(BlockCardKind::Queued);
      } else {
        h.kind = BlockCardKind::Lot;
        // A partial block counts as one: a level of 25 with lot 10 gives 3 here, and the Partial
        // card below shows the remaining 5.
        h.count = whole + (level % h.lot > 0 ? 1 : 0);
        h.size = h.lot;
      }
      break;
    case BlockSegKind::Snapshot:
      queued(BlockCardKind::Snapshot);
      break;
    case BlockSegKind::Partial:
      h.kind = BlockCardKind::Partial;
      h.count = whole + 1;
      h.size = level - whole * h.lot;
      break;
    case BlockSegKind::Overflow:
      if (st.queue) {
        queued(BlockCardKind::Queued);
        h.kind = BlockCardKind::Overflow;
        // What lies behind the marked block: the blocks that found no room, then the overflow total.
        __int128 behind = std::max<int64_t>(side.overflow, 0);
        // The position is 1-based, so used as an index it is the block just after the marked one.
        // The 128-bit sum cannot overflow before it is cut to the range.
        for (uint8_t i = hit->block; i < std::min(side.count, kMaxBlocks); ++i)
          behind += std::max<int64_t>(side.blocks[i].size, 0);
        h.behind = static_cast<int64_t>(std::min<__int128>(behind, std::numeric_limits<int64_t>::max()));
      } else {
        h.kind = BlockCardKind::Overflow;
        h.size = side.last_size;
      }
      break;
    case BlockSegKind::Flash:
      h.kind = BlockCardKind::Flash;
      // Shows the amount left at `now`, so the number falls together with the drawn width.
      h.size = round_sat(block_faded(side.flash, side.flash_at, now, kFlashFadeNs));
      break;
    case BlockSegKind::Cancel:
      h.kind = BlockCardKind::Cancel;
      h.size = round_sat(block_faded(side.cancelled, side.cancelled_at, now, kCancelFadeNs));
      break;
  }
  return h;
}

}  // namespace qx::scene
