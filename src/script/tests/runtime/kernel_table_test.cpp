/*
 * Pins the kernel table as scripts see it, and one property of the functions built from it. The
 * table tests check that names are unique and looked up exactly, and compare each row, in order,
 * with a compact signature string. The last test builds one kernel with three outputs and inspects
 * the instructions at the end of its body. A change to row order, parameters, defaults or output
 * counts has to be matched here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "script/kernels/kernel_function.hpp"
#include "script/kernels/kernel_table.hpp"

namespace qx::script {
namespace {

TEST(KernelTable, RowsNamesAndLookup) {
  auto table = kernel_table();
  ASSERT_EQ(table.size(), 46u);
  std::set<std::string_view> names;
  for (const KernelSpec& k : table) {
    EXPECT_TRUE(names.insert(k.name).second) << k.name;
    // Compares addresses: lookup has to return the table's own row, not a copy of it.
    EXPECT_EQ(kernel_lookup(k.name), &k);
    EXPECT_GE(k.outputs, 1);
    EXPECT_LE(k.outputs, 3);
  }
  EXPECT_EQ(kernel_lookup("sma")->row, 0);
  EXPECT_EQ(kernel_lookup("pivot_low")->row, 45);
  // Lookup is exact: other case, a trailing space or an empty name finds nothing.
  EXPECT_EQ(kernel_lookup("SMA"), nullptr);
  EXPECT_EQ(kernel_lookup("sma "), nullptr);
  EXPECT_EQ(kernel_lookup(""), nullptr);
  // The two kernels share one emitter but keep separate rows, since change has a default window
  // and momentum has none.
  EXPECT_EQ(kernel_lookup("change")->emitter, kernel_lookup("momentum")->emitter);
  EXPECT_NE(kernel_lookup("change")->row, kernel_lookup("momentum")->row);
}

// Signature string: one letter per parameter (s series, c condition, n number), a default
// after '=', then '|' and the implicit series (h l c v), then '>' and the output count.
std::string signature(const KernelSpec& k) {
  std::string s;
  for (const KernelParam& p : k.params) {
    // Indexes by enum value, so the numbering of the kinds must stay series 0, condition 1, number
    // 2.
    s += "scn"[static_cast<int>(p.kind)];
    if (p.default_value) {
      char buf[32];
      // %g drops trailing zeros, so a default of 12.0 prints as =12 and 1.5 as =1.5.
      std::snprintf(buf, sizeof buf, "=%g", *p.default_value);
      s += buf;
    }
  }
  s += '|';
  for (BarSeries b : k.implicit) s += "hlcv"[static_cast<int>(b)];
  s += '>';
  s += static_cast<char>('0' + k.outputs);
  return s;
}

TEST(KernelTable, SignaturesAsReleased) {
  const std::pair<const char*, const char*> rows[] = {
      {"sma", "sn|>1"},
      {"ema", "sn|>1"},
      {"rma", "sn|>1"},
      {"wma", "sn|>1"},
      {"vwma", "sn|v>1"},
      {"hma", "sn|>1"},
      {"dema", "sn|>1"},
      {"tema", "sn|>1"},
      {"rsi", "sn|>1"},
      {"stoch", "nnn|hlc>2"},
      {"cci", "n|hlc>1"},
      {"mfi", "n|hlcv>1"},
      {"williams_r", "n|hlc>1"},
      {"macd", "sn=12n=26n=9|>3"},
      {"roc", "sn|>1"},
      {"momentum", "sn|>1"},
      {"change", "sn=1|>1"},
      {"true_range", "|hlc>1"},
      {"atr", "n|hlc>1"},
      {"stdev", "sn|>1"},
      {"variance", "sn|>1"},
      {"zscore", "sn|>1"},
      {"bollinger", "sns=2|>3"},
      {"keltner", "ns=1.5|hlc>3"},
      {"donchian", "n|hl>3"},
      {"adx", "n|hlc>3"},
      {"supertrend", "sn|hlc>2"},
      {"linreg", "sns=0|>1"},
      {"obv", "|cv>1"},
      {"highest", "sn|>1"},
      {"lowest", "sn|>1"},
      {"highest_bars", "sn|>1"},
      {"lowest_bars", "sn|>1"},
      {"sum", "sn|>1"},
      {"cum", "s|>1"},
      {"rising", "sn|>1"},
      {"falling", "sn|>1"},
      {"percent_rank", "sn|>1"},
      {"correlation", "ssn|>1"},
      {"crosses_above", "ss|>1"},
      {"crosses_below", "ss|>1"},
      {"crosses", "ss|>1"},
      {"bars_since", "c|>1"},
      {"value_when", "csn=0|>1"},
      {"pivot_high", "nn|h>1"},
      {"pivot_low", "nn|l>1"},
  };
  // Stops here on a different size, since the loop indexes both lists with the same i.
  ASSERT_EQ(std::size(rows), kernel_table().size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const KernelSpec& k = kernel_table()[i];
    EXPECT_EQ(k.name, rows[i].first);
    EXPECT_EQ(signature(k), rows[i].second) << k.name;
  }
  // Signatures leave parameter names out, so a few are checked here. The index counts series and
  // numbers together.
  EXPECT_EQ(kernel_lookup("keltner")->params[1].name, "mult");
  EXPECT_EQ(kernel_lookup("stoch")->params[1].name, "k_smooth");
  EXPECT_EQ(kernel_lookup("value_when")->params[2].name, "occurrence");
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

// A kernel's further outputs are stored at address 0 with the fixed slot as
// the store's offset, and its first output is returned.
TEST(KernelFunction, FurtherOutputsGoToTheFixedSlotsThroughTheOffset) {
  const KernelSpec* spec = kernel_lookup("macd");
  ASSERT_NE(spec, nullptr);
  IrFunction f = kernel_function(*spec);
  ASSERT_GE(f.body.size(), 3u);
  const IrInst& ret = f.body.back();
  EXPECT_EQ(ret.kind, IrInstKind::Return);
  for (std::uint32_t j : {1u, 2u}) {
    // The stores sit just before the return: j = 1 is the third instruction from the end, j = 2
    // the second.
    const IrInst& s = f.body[f.body.size() - 1 - (3 - j)];
    ASSERT_EQ(s.kind, IrInstKind::Store) << j;
    EXPECT_EQ(s.type, ValType::F64);
    ASSERT_TRUE(s.a);
    EXPECT_EQ(s.a->kind, IrExprKind::I) << j;
    EXPECT_EQ(s.a->imm, 0) << j;
    // The slots are 8 bytes apart: 0x45080 for output 2 and 0x45088 for output 3.
    EXPECT_EQ(s.num, 0x45080u + 8 * (j - 1)) << j;
  }
}

}  // namespace
}  // namespace qx::script
