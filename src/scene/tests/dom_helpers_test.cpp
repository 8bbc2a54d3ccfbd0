/*
 * Checks the helpers behind the price ladder: column titles in fixed slots, the mapping from a
 * price to a cell, change counters, recent trade totals and column lists. The totals tests depend
 * on call order, since a total past its expiry stays readable until expire is called. One of them
 * runs a simple model beside the real code and compares the two after each trade.
 */
#include "scene/dom_helpers.hpp"

#include "scene/flow/dom.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace qx::scene {
namespace {

// One second in nanoseconds, the unit of the times passed to the recent totals.
constexpr int64_t kSec = 1'000'000'000;

TEST(DomTitles, SetKeepsWholeCharactersAndFallsBack) {
  struct Case {
    std::optional<std::string> in;
    std::string stored;  // what the slot reads back
    std::string shown;
  };
  const std::string fourteen = "abcdefghijklmn";
  // A slot has 16 bytes and the setter leaves the last one zero, so 15 are usable. Fourteen
  // letters plus a two-byte letter need 16, and the whole letter is dropped instead of being
  // split.
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},  // 20 bytes keep 15
      {fourteen + "\xC3\xA9", fourteen, fourteen},                     // a 2-byte letter would cut at 16
      {"Best \xE2\x82\xAC", "Best \xE2\x82\xAC", "Best \xE2\x82\xAC"},
      {"", "", "Price"},            // an empty title is no title
      {std::nullopt, "", "Price"},  // cleared
  };
  for (const Case& c : cases) {
    DomPanelState s;
    // Starting from an older title shows that the new one overwrites it fully and that empty or
    // absent input clears it.
    dom_set_column_title(s, core::kDomPrice, "old title");
    dom_set_column_title(s, core::kDomPrice, c.in ? std::optional<std::string_view>(*c.in) : std::nullopt);
    const auto custom = dom_custom_column_title(s, core::kDomPrice);
    EXPECT_EQ(custom.value_or(""), c.stored);
    EXPECT_EQ(custom.has_value(), !c.stored.empty());
    EXPECT_EQ(dom_column_title(core::kDomPrice, s.titles), c.shown);
    // Padded with zeros past the text.
    EXPECT_EQ(s.titles[core::kDomPrice][c.stored.size()], 0);
  }
  // Other kinds keep their default; a kind outside the table changes nothing.
  DomPanelState s;
  // 200 lies outside the title table: setting it is ignored, and reading it gives an empty text.
  dom_set_column_title(s, 200, "x");
  EXPECT_EQ(dom_column_title(core::kDomRecentBought, s.titles), "R.Bght");
  EXPECT_EQ(dom_column_title(200, s.titles), "");
}

TEST(DomTitles, FullSlotAndInvalidBytes) {
  DomPanelState s;
  // A slot filled by a settings reader with 16 bytes and no zero.
  std::memcpy(s.titles[core::kDomVolume].data(), "0123456789abcdef", 16);
  // With no zero in the slot, reading has to stop at its 16th byte.
  EXPECT_EQ(dom_column_title(core::kDomVolume, s.titles), "0123456789abcdef");
  EXPECT_EQ(dom_custom_column_title(s, core::kDomVolume).value_or(""), "0123456789abcdef");
  // Invalid UTF-8: shown as stored, but no custom title is reported.
  std::memcpy(s.titles[core::kDomDelta].data(), "a\xC3", 3);
  EXPECT_EQ(dom_column_title(core::kDomDelta, s.titles), "a\xC3");
  EXPECT_FALSE(dom_custom_column_title(s, core::kDomDelta));
}

// Price 1000 sits in row 0 and each row below covers 2 less. Rows are 20 high from y = 5, and the
// columns start at 0, 60 and 120.
DomLadderState laid_out_ladder() {
  DomLadderState s;
  DomLadderLayout l;
  l.laid_out = true;
  l.anchor = 1000;
  l.row_size = 2;
  l.first_row = 0;
  l.visible_rows = 10;
  l.row_height = 20;
  l.first_y = 5;
  l.column_count = 3;
  l.kinds = {core::kDomBuyOrders, core::kDomPrice, core::kDomSellOrders};
  l.col_x = {0, 60, 120};
  l.col_w = {60, 60, 50};
  s.layout = l;
  return s;
}

TEST(DomOrderCell, RowsAndColumns) {
  struct Case {
    int64_t price;
    DomColumnKind kind;
    int64_t first;
    std::optional<CellRect> want;
  };
  // The row is the distance below the anchor divided by the row size, and y is 5 + 20 * (row -
  // first). Price 980 is row 10, hidden at first, but with the first row at 3 it lands at 5 + 7 *
  // 20 = 145. The smallest int64 must give no cell in spite of its huge distance from the anchor.
  const Case cases[] = {
      {1000, core::kDomBuyOrders, 0, CellRect{0, 5, 60, 20}},
      {998, core::kDomSellOrders, 0, CellRect{120, 25, 50, 20}},  // one row size below: row 1
      {997, core::kDomSellOrders, 0, CellRect{120, 45, 50, 20}},  // rounded down to 996: row 2
      {1001, core::kDomBuyOrders, 0, CellRect{0, 5, 60, 20}},     // 1000 after rounding down
      {1002, core::kDomBuyOrders, 0, std::nullopt},               // above the anchor
      {980, core::kDomBuyOrders, 0, std::nullopt},                // row 10, past the visible rows
      {980, core::kDomBuyOrders, 3, CellRect{0, 145, 60, 20}},    // scrolled: screen row 7
      {1000, core::kDomBuyOrders, 3, std::nullopt},               // above the first visible row
      {1000, core::kDomVolume, 0, std::nullopt},                  // no such column
      {std::numeric_limits<int64_t>::min(), core::kDomBuyOrders, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    DomLadderState s = laid_out_ladder();
    s.layout->first_row = c.first;
    EXPECT_EQ(dom_order_cell(s, c.price, c.kind), c.want) << c.price << " first " << c.first;
  }
  DomLadderState s = laid_out_ladder();
  s.layout->row_size = 0;  // read as 1
  // With a row size of 1, price 999 is in row 1, so y is 25.
  EXPECT_EQ(dom_order_cell(s, 999, core::kDomPrice), (CellRect{60, 25, 60, 20}));
  s.layout->laid_out = false;
  EXPECT_FALSE(dom_order_cell(s, 1000, core::kDomPrice));
  s.layout.reset();
  EXPECT_FALSE(dom_order_cell(s, 1000, core::kDomPrice));
}

TEST(DomLadderSettings, BlockStyleAndIcebergColoursCountOnlyChanges) {
  DomPanelState s;
  // Setting the style already in place must not ask for a redraw.
  dom_set_block_style(s, s.blocks);
  EXPECT_EQ(s.redraw_gen, 0u);
  BlockSettings b = s.blocks;
  b.gap = 1.5f;
  dom_set_block_style(s, b);
  EXPECT_EQ(s.redraw_gen, 1u);
  EXPECT_EQ(s.blocks.gap, 1.5f);

  struct Case {
    OptionalColor buy, sell;
    uint64_t changes;  // after this call
  };
  // The cases build on each other, and the number is the running count. A colour's value matters
  // only while it is present, so an absent 7 and an absent 9 are the same.
  const Case cases[] = {
      {{false, 0x11223344}, {false, 7}, 0},  // absent equals absent
      {{true, 0x11223344}, {false, 0}, 1},
      {{true, 0x11223344}, {false, 9}, 1},
      {{true, 0x11223345}, {false, 9}, 2},
      {{true, 0}, {false, 9}, 3},  // transparent is a colour, not none
      {{true, 0}, {true, 0}, 4},
      {{true, 0}, {true, 0}, 4},
      {{false, 0}, {true, 0}, 5},
  };
  for (const Case& c : cases) {
    dom_set_iceberg_colors(s, c.buy, c.sell);
    EXPECT_EQ(s.iceberg_changes, c.changes) << c.buy.present << " " << c.buy.rgba;
    EXPECT_EQ(s.iceberg_buy.present, c.buy.present);
    EXPECT_EQ(s.iceberg_sell.present, c.sell.present);
  }
}

TEST(RecentTotals, KeysRoundDown) {
  // Plain integer division would round -3 towards zero and give -2; keys must go down to -4 so
  // that rows have equal width on both sides of zero. A size of 0 leaves the price unchanged.
  EXPECT_EQ(recent_price_key(-3, 2), -4);
  EXPECT_EQ(recent_price_key(5, 2), 4);
  EXPECT_EQ(recent_price_key(-3, 0), -3);
  // 2^63 - 1 leaves remainder 1 when divided by 3, so the next multiple below this price would not
  // fit in an int64; the expected key is the multiple just above it.
  EXPECT_EQ(recent_price_key(std::numeric_limits<int64_t>::min() + 1, 3),
            -(std::numeric_limits<int64_t>::max() / 3) * 3);
}

TEST(RecentTotals, GetLooksUpBothSides) {
  RecentTotals r;
  EXPECT_EQ(recent_totals_get(r, 0), (RecentPair{0, 0}));
  recent_totals_add(r, recent_price_key(-3, 2), kRecentBought, 7, 0);
  // The pair holds sold first, then bought. Price -3 was added under key -4, so the neighbouring
  // key -2 stays empty.
  EXPECT_EQ(recent_totals_get(r, -4), (RecentPair{0, 7}));
  EXPECT_EQ(recent_totals_get(r, -2), (RecentPair{0, 0}));
  recent_totals_add(r, -4, kRecentSold, 3, 1);
  recent_totals_add(r, -4, kRecentSold, std::numeric_limits<int64_t>::max(), 2);  // saturates
  EXPECT_EQ(recent_totals_get(r, -4), (RecentPair{std::numeric_limits<int64_t>::max(), 7}));
  EXPECT_EQ(r.last_key, -4);
  EXPECT_EQ(r.last_side, kRecentSold);
  EXPECT_EQ(r.last_time, 2);
}

// A reset time of 0 turns expiry off: nothing is queued, and even the largest time removes
// nothing.
TEST(RecentTotals, NoResetNeverExpires) {
  RecentTotals r;
  recent_totals_configure(r, 0, kSec, kRecentHoldIdle);
  recent_totals_add(r, 10, kRecentSold, 1, 0);
  recent_totals_add(r, 10, kRecentSold, 1, kSec);
  EXPECT_TRUE(r.queue.empty());
  EXPECT_FALSE(recent_totals_expire(r, std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(recent_totals_get(r, 10).sold, 2);
}

// Trades every 0.5 s at one price with a 1 s reset, against a plain model of each mode.
TEST(RecentTotals, IdleAndFirstModesAgainstModel) {
  for (const uint8_t hold : {kRecentHoldIdle, kRecentHoldFirst}) {
    RecentTotals r;
    recent_totals_configure(r, kSec, kSec / 4, hold);
    EXPECT_EQ(r.changes, 1u);
    int64_t model_total = 0;
    int64_t model_expiry = 0;
    bool model_present = false;
    std::map<int64_t, int64_t> seen;
    for (int i = 0; i <= 8; ++i) {
      const int64_t now = i * kSec / 2;
      // A total expires at its exact expiry time, not just after it.
      const bool expired = model_present && model_expiry <= now;
      if (expired) model_present = false;
      // Expire runs before the add, so a trade arriving at the expiry moment starts a new total
      // instead of joining the old one.
      EXPECT_EQ(recent_totals_expire(r, now), expired) << int(hold) << " at " << i;
      if (!model_present) {
        model_present = true;
        model_total = 0;
        model_expiry = now + kSec;
      } else if (hold == kRecentHoldIdle) {
        // Idle mode restarts the timer with each trade. In first mode the expiry stays one second
        // after the trade that opened the total.
        model_expiry = now + kSec;
      }
      model_total += 5;
      recent_totals_add(r, 42, kRecentBought, 5, now);
      EXPECT_EQ(recent_totals_get(r, 42), (RecentPair{0, model_total})) << int(hold) << " at " << i;
      seen[i] = model_total;
    }
    if (hold == kRecentHoldIdle) {
      // Nine trades of 5 arrive half a second apart, so the one-second timer never runs out.
      EXPECT_EQ(seen[8], 45);  // keeps growing
    } else {
      EXPECT_EQ(seen[1], 10);  // 0 s and 0.5 s
      EXPECT_EQ(seen[2], 5);   // reset at 1 s, the trade then starts a new total
    }
    // Idle: the stale queue entries of restarted timers do not remove the total early.
    EXPECT_FALSE(recent_totals_expire(r, 4 * kSec + kSec / 2));
    // A total past its expiry is still returned until expire removes it.
    EXPECT_NE(recent_totals_get(r, 42).bought, 0);
    // The last trade at 4 s set the expiry to 5 s in both modes: idle restarted its timer there,
    // and first mode had just opened a new total.
    EXPECT_TRUE(recent_totals_expire(r, 5 * kSec));
    EXPECT_EQ(recent_totals_get(r, 42), (RecentPair{0, 0}));
  }
}

TEST(RecentTotals, ConfigureRestartsOnlyOnChange) {
  RecentTotals r;
  recent_totals_configure(r, kSec, 0, kRecentHoldIdle);
  recent_totals_add(r, 1, kRecentSold, 4, 0);
  recent_totals_configure(r, kSec, 0, kRecentHoldIdle);
  EXPECT_EQ(r.changes, 1u);
  EXPECT_EQ(recent_totals_get(r, 1).sold, 4);
  EXPECT_EQ(r.last_side, kRecentSold);
  // Only the third argument differs, by one, yet that is enough to drop the totals, the queue and
  // the last trade's side.
  recent_totals_configure(r, kSec, 1, kRecentHoldIdle);
  EXPECT_EQ(r.changes, 2u);
  EXPECT_EQ(recent_totals_get(r, 1).sold, 0);
  EXPECT_TRUE(r.queue.empty());
  EXPECT_EQ(r.last_side, kRecentNoSide);
}

TEST(ChartColumnLists, OrderbookColumns) {
  using V = std::vector<uint8_t>;
  struct Case {
    V in;
    bool ok;
  };
  // The accepted kinds are 2 to 6, 9 and 10, each at most once and at least one in all. The
  // longest valid list therefore has seven entries.
  const Case cases[] = {
      {{4}, true},
      {{2, 3, 4, 5, 6, 9, 10}, true},
      {{}, false},
      {{2, 3, 4, 5, 6, 9, 10, 2}, false},     // repeated
      {{2, 3, 4, 5, 6, 9, 10, 4, 6}, false},  // nine
      {{0}, false},                           // buy_orders
      {{4, 11}, false},                       // last_trade
      {{4, 255}, false},
      {{6, 6}, false},
  };
  for (const Case& c : cases) {
    const auto got = check_orderbook_columns(c.in);
    ASSERT_EQ(got.has_value(), c.ok) << testing::PrintToString(c.in);
    if (!got) continue;
    // The accepted columns keep the order in which they were given.
    EXPECT_EQ(V(got->kinds.begin(), got->kinds.begin() + got->count), c.in);
  }
}

TEST(ChartColumnLists, ProfileVisibleOrder) {
  const std::array<uint8_t, 8> slots = {3, 0, 7, 1, 2, 4, 5, 6};
  // The number is a bound on the values, not on the positions: entries below 4 are kept in slot
  // order, so 7 is skipped and 2 is still reached in the fifth slot.
  EXPECT_EQ(profile_visible_order(slots, 4), (std::vector<uint8_t>{3, 0, 1, 2}));
  EXPECT_EQ(profile_visible_order(slots, 0), std::vector<uint8_t>{});
  EXPECT_EQ(profile_visible_order(slots, 8), std::vector<uint8_t>(slots.begin(), slots.end()));
}

}  // namespace
}  // namespace qx::scene
