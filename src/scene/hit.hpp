#pragma once
// Pointer hit tests of the tape and watchlist lists, setting-name parsers and
// the compact text of scaled footprint values.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qx::scene {

// Pointer targets of chart panels this module answers with.
enum class HitTarget : uint8_t {
  TapeRow = 12,
  WatchlistRow = 13,
  TapeHeader = 14,
  TapeHeaderEdge = 15,
  WatchlistHeader = 16,
  WatchlistHeaderEdge = 17,
  Nothing = 25,
};

// A target with its row index or the header column's kind byte.
struct Hit {
  HitTarget target = HitTarget::Nothing;
  uint32_t value = 0;
};

struct HeaderColumn {
  float x = 0, w = 0;
  uint8_t kind = 0;
};

struct TapeLayout {
  bool laid_out = false, hidden = false;
  float width = 0, row_h = 0, rows_top = 0;
  std::array<HeaderColumn, 5> columns{};
  uint32_t rows = 0;
};

struct WatchlistLayout {
  bool laid_out = false, hidden = false;
  float width = 0, header_h = 0;
  std::array<HeaderColumn, 9> columns{};
  float row_h = 0;
  uint32_t rows = 0;
};

Hit tape_hit_test(const TapeLayout& l, float x, float y);
Hit watchlist_hit_test(const WatchlistLayout& l, float x, float y);
// "narrow" 0, "medium" 1, "wide" 2; none for any other text.
std::optional<uint8_t> parse_book_size_name(std::string_view text);
// "aurora" 0, "fire" 1, "ice" 2, "mono" 3; none for any other text.
std::optional<uint8_t> parse_liq_palette_name(std::string_view text);

// How a footprint shows a size: divided by `divisor`, `decimals` digits, then `suffix`.
struct FootprintScale {
  std::string suffix;
  double divisor = 1;
  uint16_t decimals = 0;
};
// The compact text of a fixed-point size; a value that rounds to zero is a middle dot.
std::string footprint_scaled_text(int64_t value, uint8_t decimals, const FootprintScale& scale);

}  // namespace qx::scene
