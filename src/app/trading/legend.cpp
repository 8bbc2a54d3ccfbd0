/*
 * Builds legend rows as text and colours, without drawing anything. Each function goes through its
 * input once, in order, and returns one row per feed or series with a short label and a longer
 * tooltip; dom_merge_legend can add one more row when the books cross. The functions share no
 * state, so a legend can be built again from fresh input at any time.
 */
#include "app/trading/legend.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/multifeed.hpp"

namespace qx::app {
namespace {

// Indexed by status, like kStatusTexts. The first two stay empty because a tag is added only from
// status 2 on.
constexpr const char* kShortTags[] = {
    "", "", "counted as the main currency 1:1", "kept apart (other currency)", "other asset", "no book yet"};
constexpr const char* kStatusTexts[] = {"main feed",
                                        "merged",
                                        "counted as the main currency, 1:1 assumed",
                                        "not merged: different currency",
                                        "not merged: different asset",
                                        "no book yet"};
constexpr const char* kBookKinds[] = {"No book", "Price levels (aggregated)", "Order by order (MBO)"};

// A plain decimal: at most two decimals, trailing zeros dropped, "-" for a negative value.
std::string bp_text(double bp) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", std::round(bp * 100) / 100);
  // The two decimals guarantee a point that stops the stripping, so 100.00 becomes "100" and not
  // "1". A tiny negative value such as -0.001 is left as "-0", which the last check turns into
  // "0".
  std::string t = buf;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  if (t == "-0") t = "0";
  return t + " bp";
}

}  // namespace

std::vector<FeedLegendRow> dom_merge_legend(std::span<const MergeRecord> records, std::span<const uint32_t> colors,
                                            bool crossed, uint32_t crossed_color) {
  std::vector<FeedLegendRow> rows;
  for (size_t i = 0; i < records.size(); ++i) {
    const MergeRecord& m = records[i];
    // A status past 5 is taken as merged, which keeps the index inside both text tables.
    const uint8_t status = m.status <= 5 ? m.status : 1;
    FeedLegendRow r;
    // The last colour also bounds the index: with three colours, the fourth record and later ones
    // take the third. No colours at all give 0.
    r.color = colors.empty() ? 0 : colors[std::min<size_t>({i, 4, colors.size() - 1})];
    r.label = m.label;
    if (status >= 2) r.label += std::string(" - ") + kShortTags[status];
    r.help = m.label + ": " + kStatusTexts[status] + ".";
    if (m.diff_bp) {
      // The remark depends on whether the symbol names a quote currency, not on the record's
      // status.
      const bool other_currency = !core::multifeed_split_symbol(m.symbol).quote.view().empty();
      r.help += " Its middle price is " + bp_text(*m.diff_bp) + " from the main feed's" +
                (other_currency ? " (a different currency is a different price)" : "") + ".";
      // Only feeds in another currency carry the distance in the label itself; for the others it
      // stays in the tooltip.
      if (status == 2 || status == 3) r.label += " " + bp_text(*m.diff_bp);
    }
    r.help += std::string(" Book: ") + kBookKinds[m.book_kind <= 2 ? m.book_kind : 0] + ".";
    r.dimmed = status > 2;
    // The first row keeps color_index empty, even though its record has one.
    if (i > 0) r.color_index = m.color_index;
    rows.push_back(std::move(r));
  }
  // Without any feed row the shaded-rows line would explain nothing, so an empty list stays empty.
  if (crossed && !rows.empty()) {
    FeedLegendRow r;
    r.label = "Shaded rows: a price gap between exchanges";
    r.color = crossed_color;
    r.help = "One exchange's best bid is above another exchange's best ask, so the\n" + std::string(30, ' ') +
             "prices in the shaded rows could be bought on one and sold on the\n" + std::string(30, ' ') + "other.";
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<FeedLegendRow> dom_feed_legend(std::span<const LegendFeed> feeds) {
  std::vector<FeedLegendRow> rows;
  for (const LegendFeed& f : feeds)
    rows.push_back({f.label + " - not combined", f.color,
                    "Turn on \"Add the feeds together\" in the Feeds menu to merge it into this DOM.", true,
                    f.color_index});
  return rows;
}

std::vector<FeedLegendRow> tape_feed_legend(std::span<const LegendFeed> feeds) {
  std::vector<FeedLegendRow> rows;
  for (const LegendFeed& f : feeds)
    rows.push_back({f.label, f.color,
                    "Trades of this feed carry its exchange tag and currency; prices are never converted between "
                    "currencies.",
                    false, f.color_index});
  return rows;
}

std::vector<CompareLegendRow> compare_legend_rows(std::span<const CompareSeries> series) {
  std::vector<CompareLegendRow> rows;
  for (const CompareSeries& s : series) {
    std::string scale = "% from start";
    if (!s.percent_mode) {
      scale = std::string("own scale, ") + (s.right ? "right" : "left");
      if (!s.currency.empty()) scale += ", " + s.currency;
    }
    std::string change;
    if (s.change_pct) {
      char buf[48];
      // The sign is printed for gains too: 1.5 reads "+1.50%".
      std::snprintf(buf, sizeof buf, "  %+.2f%%", *s.change_pct);
      change = buf;
    }
    CompareLegendRow r;
    // A waiting series shows neither its scale nor its change, even when a change is set.
    r.label = s.waiting ? s.name + " - waiting for data" : s.name + " (" + scale + ")" + change;
    r.tooltip = s.name + ": " +
                (s.percent_mode ? "drawn so that it starts where the candles start and then moves by its own percent "
                                  "change"
                                : "drawn on its own price scale; the numbers at the edge are its prices in its own "
                                  "currency");
    if (s.last_price) r.tooltip += ". Latest price " + *s.last_price + " " + s.currency;
    r.color = s.color;
    r.id = s.id;
    r.waiting = s.waiting;
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace qx::app
