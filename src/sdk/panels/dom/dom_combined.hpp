#pragma once
// One market as several venues show it: overlay feeds of the same base asset
// converted exactly (128-bit integers) into the primary instrument's ticks and
// quantity units, added into the primary's ladder rows with a per-feed
// breakdown, best prices across feeds, crossed rows and a legend that says how
// each feed relates to the primary.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/multifeed.hpp"
#include "engine/views/need.hpp"

namespace qx::engine {
struct DomSnapshot;
}

namespace qx::sdk {

inline constexpr size_t kCombinedMaxOverlays = 4;

// How a feed relates to the primary.
enum class FeedRelation : uint8_t {
  Primary = 0,
  SameMarket = 1,  // same base, same quote
  DollarLike = 2,  // same base, both quotes dollar-like, merged only when quotes mix
  OtherQuote = 3,
  OtherBase = 4,
  NotReady = 5,  // would merge, but its view is missing, empty or not ready
};

// One legend line.
struct CombinedFeedEntry {
  bool has_basis = false;
  float value = 0;  // basis in bp when has_basis, else the feed's mid in price units (0 without quotes)
  core::Symbol label;
  uint32_t instrument = 0;
  uint8_t venue = 0;
  uint8_t ready = 0;
  uint8_t book_kind = 0;  // the feed's book: 0 none, 1 price levels, 2 order by order
  FeedRelation relation = FeedRelation::Primary;
};

// One overlay feed with what the merge needs of it.
struct CombinedSlot {
  const core::Instrument* instrument = nullptr;
  core::FeedRef feed;
  const engine::DomSnapshot* view = nullptr;  // null: no view
};

struct CombinedBook {
  std::vector<CombinedFeedEntry> legend;
  std::vector<std::array<int64_t, 5>> bid, ask;  // per merged row, feed 0 the primary
  bool crossed = false;
  uint8_t feeds = 0;  // 0: drawn as a single-feed book
  std::array<uint32_t, 5> colors{};
  std::shared_ptr<engine::DomSnapshot> merged;  // kept between paints for its buffers
};

// The relation of a feed to the primary, by the base and quote of both symbols.
FeedRelation feed_relation(std::string_view feed_symbol, std::string_view primary_symbol, bool quotes_mix);
// A price of `from`'s grid in `to`'s ticks, rounded down; none when it does not fit.
std::optional<int64_t> convert_price_ticks(int64_t price, const core::Instrument& from, const core::Instrument& to);
// A size in `to`'s quantity units, rounded half up, saturating.
int64_t convert_size(int64_t size, uint8_t from_qty_exp, uint8_t to_qty_exp);
// The overlay's ticks per primary row (at least 1): the primary row height in its ticks, rounded half up.
uint32_t overlay_row_ticks(const core::Instrument& primary, const core::Instrument& overlay, uint32_t ticks_per_row);
// The view request of one overlay feed; null instruments when not in the table.
engine::PanelDataNeed overlay_need(const core::Instrument* primary, const core::Instrument* overlay,
                                   uint32_t overlay_id, uint32_t ticks_per_row, uint32_t rows);
// Rebuilds `book` from the primary view and the overlay slots: `book.merged` becomes the
// merged view to draw.
void combined_merge(CombinedBook& book, const engine::DomSnapshot& primary_view, const core::Instrument& primary,
                    const core::FeedRef& primary_label, std::span<const CombinedSlot> slots, bool quotes_mix);

}  // namespace qx::sdk
