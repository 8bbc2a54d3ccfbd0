// The broker-versus-public comparison: symbol keys, the classification bounds, the
// median and print rules on rows built here, and the Data page's card around its worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/shell/views.hpp"
#include "macro/ui/workers/schwab_compare.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

constexpr int64_t kDay = 86'400'000'000'000;
const MacroPalette kPal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});

struct Rows {
  std::vector<macro::MacroObservation> rows;
  void add(const std::string& key, int64_t day, double v) {
    macro::MacroObservation o;
    o.series_key = std::make_shared<const std::string>(key + "|lin|D|CLOSE|split|USD");
    o.period_start = day * kDay;
    o.period_end = o.period_start + kDay;
    o.value = v;
    rows.push_back(o);
  }
};

TEST(SchwabCompare, KeysOfSymbols) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/ES", "F_ES"}, {"$SPX", "SPX"}, {"$$VIX", "VIX"}, {"BRK/B", "BRK_B"}, {"SPY", "SPY"}};
  for (const auto& [sym, key] : cases) EXPECT_EQ(lake_key_for_symbol(sym), key);
}

TEST(SchwabCompare, ClassesMediansAndPrints) {
  Rows b, p;
  // SPY: equal closes; one bad print among them.
  for (int d = 0; d < 50; ++d) b.add("SPY", d, 100 + d), p.add("SPY", d, 100 + d);
  b.rows[10].value = 130;  // +18.2 % on day 10
  // XLE: 100 days over 1 %: systematic. XLV: 99 days over 1 %: not, its prints compete.
  for (int d = 0; d < 150; ++d) {
    b.add("XLE", d, d < 100 ? 105 : 100), p.add("XLE", d, 100);
    b.add("XLV", d, d < 99 ? 100 + 2 + d * 0.01 : 100), p.add("XLV", d, 100);
  }
  // XLF: two common days, the median is the larger difference; a public 0 is not compared.
  b.add("XLF", 0, 101.5), p.add("XLF", 0, 100);
  b.add("XLF", 1, 100.5), p.add("XLF", 1, 100);
  b.add("XLF", 2, 50), p.add("XLF", 2, 0);
  // XLK: only a public close of 0: skipped. XLB: no public rows at all: skipped.
  b.add("XLK", 0, 10), p.add("XLK", 0, 0);
  b.add("XLB", 0, 10);
  const std::vector<std::string> symbols = {"SPY", "XLB", "XLE", "XLF", "XLK", "XLV"};
  const CompareReport r = schwab_compare_rows(b.rows, p.rows, symbols);
  EXPECT_EQ(r.symbols, 4u);
  EXPECT_EQ(r.common_days, 50u + 150u + 2u + 150u);
  EXPECT_EQ(r.matching, std::vector<std::string>{"SPY"});
  ASSERT_EQ(r.small_offset.size(), 2u);
  EXPECT_EQ(r.small_offset[0].first, "XLF");
  EXPECT_DOUBLE_EQ(r.small_offset[0].second, 101.5 / 100 - 1);  // the upper middle of 0.5 % and 1.5 %
  EXPECT_EQ(r.small_offset[1].first, "XLV");
  ASSERT_EQ(r.systematic.size(), 1u);
  EXPECT_EQ(r.systematic[0].symbol, "XLE");
  EXPECT_EQ(r.systematic[0].days_over_1pct, 100u);
  EXPECT_EQ(r.isolated_days, 1u + 99u + 1u);  // SPY's one day, XLV's 99 and XLF's 1.5 %
  // Five prints at most, largest first: SPY's +30 % day, then XLV's four... its five worst.
  ASSERT_EQ(r.worst_prints.size(), 5u);
  EXPECT_EQ(r.worst_prints[0].symbol, "SPY");
  EXPECT_EQ(r.worst_prints[0].date, "1970-01-11");
  EXPECT_EQ(r.worst_prints[0].broker_close, 130);
  EXPECT_EQ(r.worst_prints[0].public_close, 110);
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(r.worst_prints[i].symbol, "XLV");
  EXPECT_EQ(r.worst_prints[1].date, "1970-04-09");  // day 98, the largest of XLV's

  // Nothing from the public source: nothing compared.
  const CompareReport none = schwab_compare_rows(b.rows, {}, symbols);
  EXPECT_EQ(none.symbols, 0u);
  EXPECT_EQ(none.common_days, 0u);
  // A lake without either folder loads empty.
  const std::string root =
      (std::filesystem::temp_directory_path() / ("qx_macro_cmp_empty_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(root);
  const CompareMessage empty = schwab_compare_run(root);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->symbols, 0u);
}

std::string dump(MacroTabState& s) {
  MacroPainter p;
  macro_tab_paint(p, s, 1000, kPal);
  return macro_paint_dump(p);
}

// The card's "Recompute from the lake" area: the toolkit's standard button.
HitArea compare_button(MacroTabState& s) {
  MacroPainter p;
  macro_tab_paint(p, s, 1000, kPal);
  for (const HitArea& h : p.hits)
    if (h.id == "data:schwab_compare") return h;
  return {};
}

TEST(SchwabCompare, TheCardRunsItsWorkerOnRequestOnly) {
  auto sp = std::make_shared<testing::Spawns>();
  sp->run_now = false;
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  s.page = MacroPage::Data;
  s.compare_job = [](const std::string&) {
    CompareReport r;
    r.symbols = 3;
    r.common_days = 10;
    r.matching = {"SPY", "XLB"};
    r.systematic = {{"XLE", 120, 0.05}};
    r.worst_prints = {{"XLF", "2000-03-16", 12.5, 10.25}};
    r.elapsed_ms = 2345;
    return CompareMessage(r);
  };
  std::string d = dump(s);
  EXPECT_NE(d.find("29 of 32 symbols match"), std::string::npos);
  EXPECT_NE(d.find("tip How long the Macro tab spends drawing and how long the lake took to load. 60 fps needs the "
                   "whole frame under 16.7 ms."),
            std::string::npos);
  EXPECT_NE(d.find("hit help:Recorded series"), std::string::npos);
  EXPECT_NE(d.find("hit data:schwab_compare"), std::string::npos);
  EXPECT_TRUE(sp->names.empty());  // never part of the load
  EXPECT_EQ(compare_button(s).button, "Recompute from the lake");
  EXPECT_FALSE(compare_button(s).disabled);
  EXPECT_TRUE(macro_view_click(s, "data:schwab_compare"));
  EXPECT_EQ(sp->names, std::vector<std::string>{"qx-macro-schwab-cmp"});
  d = dump(s);
  EXPECT_NE(d.find("comparing on a worker"), std::string::npos);
  EXPECT_TRUE(compare_button(s).disabled) << "greyed while the comparison runs";
  EXPECT_FALSE(macro_view_click(s, "data:schwab_compare"));
  sp->held[0]();
  d = dump(s);
  EXPECT_NE(d.find("Recomputed now: 3 symbols, 10 common days, 2 match, 0 small offset, 1 systematic (XLE 120d), 0 "
                   "isolated days over 1%; 2.3 s."),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("worst: XLF 2000-03-16 Schwab 12.5000 vs Yahoo 10.2500"), std::string::npos);
  {
    // The card's items stand the page's spacing apart: the two badges 8 across, the
    // three findings and the worst prints under the result line 6 down.
    MacroPainter p;
    macro_tab_paint(p, s, 1000, kPal);
    auto op = [&](std::string_view prefix) -> const PaintOp& {
      for (const PaintOp& o : p.ops)
        if (o.kind == PaintKind::Text && o.text.starts_with(prefix)) return o;
      ADD_FAILURE() << prefix;
      return p.ops.front();
    };
    const PaintOp &yahoo = op("YAHOO IS PRIMARY"), &recorded = op("RECORDED 2026-11-02");
    EXPECT_FLOAT_EQ(recorded.rect[0] - yahoo.rect[0],
                    p.measure("YAHOO IS PRIMARY", kBadgeTextPt, FontFamily::Proportional) + 14 + 8);
    const PaintOp &first = op("29 of 32"), &second = op("XLE and XLV"), &third = op("48 isolated");
    // A finding row is as tall as its badge or its wrapped detail lines (2 under the
    // badge's top), whichever is taller.
    auto row = [&](const PaintOp& badge, float next_top) {
      size_t lines = 0;
      for (const PaintOp& o : p.ops)
        if (o.kind == PaintKind::Text && o.size == kSmallPt && o.rect[1] > badge.rect[1] - 3 && o.rect[1] < next_top)
          ++lines;
      return std::max(macro_line_height(kBadgeTextPt) + 2, 2 + float(lines) * macro_line_height(kSmallPt));
    };
    EXPECT_FLOAT_EQ(second.rect[1] - first.rect[1], row(first, second.rect[1]) + 6);
    EXPECT_FLOAT_EQ(third.rect[1] - second.rect[1], row(second, third.rect[1]) + 6);
    EXPECT_FLOAT_EQ(op("worst: XLF").rect[1], op("Recomputed now").rect[1] + macro_line_height(kBodyPt) + 6);
  }

  s.compare_job = [](const std::string&) -> CompareMessage { throw std::runtime_error("boom"); };
  EXPECT_TRUE(macro_view_click(s, "data:schwab_compare"));
  sp->held[1]();
  d = dump(s);
  EXPECT_NE(d.find("comparison failed: comparison worker ended without a result"), std::string::npos);
}

}  // namespace
}  // namespace qx::macro_ui
