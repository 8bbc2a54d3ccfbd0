#pragma once
// One side of one book level drawn as a row of blocks: the row is cut into at
// most ten segments (a fading flash of size chipped by trades at the front, the
// blocks, a partial block or an overflow mark, a fading ghost of cancelled size
// at the back), written as quads, and asked what lies under the pointer.
#include <array>
#include <cstdint>
#include <optional>

#include "scene/nav/block_book.hpp"
#include "scene/scene.hpp"

namespace qx::scene {

inline constexpr uint32_t kBlockSlots = 10;  // quad slots a caller reserves per row and side

struct BlockLayoutSettings {
  int64_t block_size = 1;     // the size in use per block (fixed-point quantity)
  float gap = 1;              // pixels
  float min_block_width = 3;  // smallest block width, pixels
  bool flash = true;
  bool queue = false;      // queue mode, else lots
  bool log_width = false;  // logarithmic block widths (queue mode)
};

enum class BlockSegKind : uint8_t { Block = 0, Partial = 1, Overflow = 2, Flash = 3, Cancel = 4, Snapshot = 5 };

struct BlockSegment {
  float x = 0;  // from the row's start
  float width = 0;
  float alpha = 0;    // 0..1
  uint8_t block = 0;  // 1-based queue position; 0 for the flash and cancel segments
  BlockSegKind kind = BlockSegKind::Block;
  bool operator==(const BlockSegment&) const = default;
};

struct BlockLayout {
  std::array<BlockSegment, kBlockSlots> segs{};
  uint8_t count = 0;
};

struct BlockStyle {
  uint32_t side_color = 0;  // RGBA8, the bid or ask block colour
  uint32_t base_color = 0;  // RGBA8, the colour blocks fade into
  float intensity = 1;      // 1 near the best price
  float radius = 0;
  float border = 0;  // border base, pixels
  bool outlined = false;
};

enum class BlockCardKind : uint8_t {
  Lot = 0,
  Partial = 1,
  Queued = 2,
  Snapshot = 3,
  Flash = 5,
  Cancel = 6,
  Overflow = 7,
};

struct BlockHover {
  bool age_known = false;
  int64_t age = 0;  // ns since the block appeared
  uint8_t block = 0;
  int64_t count = 0;
  int64_t size = 0;
  int64_t level_size = 0;
  int64_t lot = 1;
  uint8_t side = 0;    // passed through
  int64_t behind = 0;  // overflow card of a queue: size queued behind the last block shown
  BlockCardKind kind = BlockCardKind::Lot;
  bool operator==(const BlockHover&) const = default;
};

// mix(x -> y, f) per channel, rounded half up; exactly x for f <= 0 or NaN, y for f >= 1; alpha 255.
uint32_t block_mix(uint32_t x, uint32_t y, double f);

// Segments of one side in a row `width` pixels wide (at least 1), fades read at `now`.
BlockLayout block_layout(const BlockSide& side, int64_t now, float width, const BlockLayoutSettings& st);

// Writes the segments into slots [first, first + 10) of the row (x, y, w, h); mirrored rows run
// leftward from the right edge. Only changed slots are written; unused slots are zeroed.
void block_draw(PanelScene& s, uint32_t first, const Rect& row, bool mirrored, const BlockLayout& layout,
                const BlockStyle& style);

// The card of the segment under `offset` pixels from the row's start, or none.
std::optional<BlockHover> block_hover(const BlockSide& side, int64_t now, float width, const BlockLayoutSettings& st,
                                      float offset, uint8_t side_byte);

}  // namespace qx::scene
