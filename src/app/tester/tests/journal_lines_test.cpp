// The journal's lines by record kind, the price text and the saved time.
#include <gtest/gtest.h>

#include "app/tester/journal_lines.hpp"
#include "backtest/journal.hpp"
#include "core/instrument.hpp"

namespace qx::app {
namespace {

// A price is ticks times tick_units, written with price_exp decimals; a quantity is written with
// qty_exp decimals.
core::Instrument inst(int64_t tick_units, uint8_t price_exp, uint8_t qty_exp) {
  core::Instrument i;
  i.tick_units = tick_units;
  i.price_exp = price_exp;
  i.qty_exp = qty_exp;
  return i;
}

TEST(JournalLines, PriceText) {
  struct Case {
    int64_t units;
    uint8_t exp;
    int64_t ticks;
    const char* text;
  } cases[] = {
      {25, 2, 101, "25.25"},
      {1, 3, 5, "0.005"},
      {1, 0, 42, "42"},
      {25, 2, -101, "-25.25"},
      {1, 2, 0, "0.00"},
      {1, 2, -5, "-0.05"},
      {2, 0, INT64_MAX, ""},  // the product overflows
      {1, 0, INT64_MIN, "-9223372036854775808"},
      {1, 25, 7, "0.0000000000000000007"},  // at most 19 decimals
  };
  // 101 ticks of 25 units are 2525, with two decimals 25.25. -5 at two decimals must keep its sign
  // although the whole part is 0. INT64_MIN has no positive counterpart in 64 bits, so it cannot
  // simply be negated before printing.
  for (const Case& c : cases) EXPECT_EQ(price_ticks_text(c.units, c.exp, c.ticks), c.text) << c.ticks;
}

TEST(JournalLines, LineByKind) {
  struct Case {
    uint8_t kind, side, role, flags;
    int64_t price, aux, qty;
    const char* label;
    const char* text;
  } cases[] = {
      {2, 1, 1, 0, 0, 0, 2'500, "", "Buy entry placed, x2.5"},
      {2, 2, 2, 4, 404, 0, -1'000, "SL", "Sell stop loss SL placed at 101.00 x1 (warm-up)"},
      {9, 2, 3, 0, 400, 0, 1'250, "", "Filled: Sell 1.25 at 100.00 (take profit)"},
      {6, 0, 0, 0, 0, 0, 0, "", " order cancelled"},
      {6, 1, 7, 0, 0, 0, 0, "", "Buy order cancelled"},
      {1, 1, 0, 0, 401, 0, 0, "cross", "Signal Buy cross at 100.25"},
      {1, 1, 0, 2, 401, 0, 0, "cross", "signal removed at the bar close: cross"},
      {3, 1, 5, 0, 402, 0, 0, "", "Buy exit moved to 100.50"},
      {4, 2, 2, 0, 398, 396, 0, "", "Stop moved 99.00 -> 99.50"},
      {5, 2, 3, 0, 410, 412, 0, "", "Target moved 103.00 -> 102.50"},
      {7, 1, 1, 0, 0, 0, 0, "MaxPosition", "Buy entry refused: MaxPosition"},
      // As the journal writer stores a refusal: "refused" is said once.
      {7, 1, 1, 0, 0, 0, 0, "refused: MaxPosition", "Buy entry refused: MaxPosition"},
      {7, 2, 2, 0, 0, 0, 0, "refused", "Sell stop loss refused"},
      {8, 2, 4, 0, 399, 0, 0, "", "Sell trailing stop triggered at 99.75"},
      {11, 1, 0, 0, 400, 0, 0, "", "Trade opened at 100.00"},
      {12, 1, 0, 0, 404, -1'234'567, 0, "", "Trade closed at 101.00: -1.23"},
      {12, 1, 0, 0, 404, 5'000'000, 0, "", "Trade closed at 101.00: +5.00"},
      {14, 0, 0, 4, 0, 0, 0, "hello", "hello (warm-up)"},
      {15, 0, 0, 0, 0, 0, 0, "run end", "-- run end --"},
      {10, 1, 0, 0, 400, 0, 100, "", ""},
      {13, 0, 0, 0, 0, 0, 0, "", ""},
  };
  // Four ticks make 1.00 here: price 404 reads 101.00 and quantity 1'250 reads 1.25. In the rows
  // for a moved stop or target, aux is the old price in ticks, 396 for 99.00. In a closed trade it
  // is money in millionths, so -1'234'567 reads -1.23. Flag 4 adds "(warm-up)", and flag 2 turns a
  // signal into its removal. The sign of a quantity is not shown: -1'000 reads x1.
  const core::Instrument i = inst(25, 2, 3);
  for (const Case& c : cases) {
    backtest::JournalRecord r;
    r.kind = c.kind;
    r.side = c.side;
    r.role = c.role;
    r.flags = c.flags;
    r.price = c.price;
    r.aux = c.aux;
    r.qty = c.qty;
    EXPECT_EQ(journal_line_text(r, c.label, i), c.text) << int(c.kind);
  }
}

TEST(JournalLines, SavedTime) {
  // Day 19'999 since 1970 at 23:30, plus 999 ns that the text drops because it shows whole
  // seconds.
  const int64_t t = (int64_t(19'999) * 86'400 + 23 * 3'600 + 30 * 60) * 1'000'000'000 + 999;  // 2024-10-03 23:30
  EXPECT_EQ(journal_time_text(t, 0), "2024-10-03 23:30:00");
  // The offset is in seconds: nine hours carry the time past midnight into the next date.
  EXPECT_EQ(journal_time_text(t, 9 * 3'600), "2024-10-04 08:30:00");
  // One nanosecond before 1970 has to round down to the previous second; rounding towards zero
  // would show 1970-01-01 00:00:00.
  EXPECT_EQ(journal_time_text(-1, 0), "1969-12-31 23:59:59");
}

// Every record of a store becomes a line, past the 20,000 a window shows in one
// step; texts looked up, kinds without a line skipped.
TEST(JournalLines, AStoreReadToItsEnd) {
  backtest::RunJournal j;
  for (int k = 0; k < 25'000; k++) {
    backtest::JournalRecord r;
    r.time_ns = int64_t(k) * 1'000'000'000;
    // Odd records get kind 13, which has no line, and even ones kind 14, which shows its text. Of
    // 25'000 records 12'500 remain, the last being k = 24'998, or 6 h 56 min 38 s.
    r.kind = k % 2 ? 13 : 14;
    // The record carries only the id of its text, so the text is interned in the same journal the
    // lines are read from.
    r.text_id = backtest::journal_intern(j, "line " + std::to_string(k));
    backtest::journal_append(j, r);
  }
  const auto lines = journal_saved_lines(*j.store, inst(1, 0, 0), 0);
  ASSERT_EQ(lines.size(), 12'500u);
  EXPECT_EQ(lines.front(), "1970-01-01 00:00:00  line 0");
  EXPECT_EQ(lines.back(), "1970-01-01 06:56:38  line 24998");
}

}  // namespace
}  // namespace qx::app
