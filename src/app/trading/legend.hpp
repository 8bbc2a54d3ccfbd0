#pragma once
// The legend under multi-feed panels (one coloured bullet and label per feed,
// one help sentence per feed in its tooltip) and the compare legend of a chart.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx::app {

struct FeedLegendRow {
  std::string label;
  uint32_t color = 0;
  std::string help;
  bool dimmed = false;
  std::optional<int32_t> color_index;
};

// One feed merged into a DOM's combined book.
struct MergeRecord {
  std::optional<double> diff_bp;  // middle price against the main feed's
  std::string label;              // the feed's label ("Coinbase BTC-USD (USD)")
  std::string symbol;             // the feed's symbol as written
  uint8_t book_kind = 1;          // 0 no book, 1 price levels, 2 order by order
  uint8_t status = 1;  // 0 main feed, 1 merged, 2 counted 1:1, 3 other currency, 4 other asset, 5 no book yet
  int32_t color_index = 0;
};
// One feed of a DOM or tape listed without merging.
struct LegendFeed {
  std::string label;
  uint32_t color = 0;  // the venue's feed colour at the feed's place in the list
  int32_t color_index = 0;
};

// A merged DOM's rows: one per record, colours 1 to 5 of `colors` (the sixth
// and later take the fifth), and the shaded-rows row when the books cross.
std::vector<FeedLegendRow> dom_merge_legend(std::span<const MergeRecord> records, std::span<const uint32_t> colors,
                                            bool crossed, uint32_t crossed_color);
// A DOM's feeds that are not combined.
std::vector<FeedLegendRow> dom_feed_legend(std::span<const LegendFeed> feeds);
// A tape's feeds.
std::vector<FeedLegendRow> tape_feed_legend(std::span<const LegendFeed> feeds);

// One compare series of a chart.
struct CompareSeries {
  std::string name;
  std::optional<double> change_pct;
  std::string currency;
  bool percent_mode = false;  // else its own price scale
  bool right = true;          // own scale: the side
  std::optional<std::string> last_price;
  uint32_t color = 0;
  uint64_t id = 0;
  bool waiting = false;
};
struct CompareLegendRow {
  std::string label, tooltip;
  uint32_t color = 0;
  uint64_t id = 0;
  bool waiting = false;
};
std::vector<CompareLegendRow> compare_legend_rows(std::span<const CompareSeries> series);

}  // namespace qx::app
