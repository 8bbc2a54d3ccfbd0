// The compiled-in symbol universe and its parser: the shipped groups, the fingerprint
// (checked against a plain FNV-1a written in Python over the file's bytes) and the
// parser's messages.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>

#include "macro/quotes/tests/test_util.hpp"
#include "macro/quotes/universe.hpp"

namespace qx::macro {
namespace {

// The first five groups hold 11 + 4 + 20 + 5 + 16 = 56 symbols and the eleven holdings groups ten
// each, 166 in all. The unique list below is also 166 long, so no symbol of the shipped text may
// stand in two groups. A change to the shipped text has to be matched by these numbers.
TEST(SymbolUniverse, BuiltInGroups) {
  const SymbolUniverse u = universe_builtin();
  ASSERT_EQ(u.groups.size(), 16u);
  const size_t sizes[] = {11, 4, 20, 5, 16};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(u.groups[i].symbols.size(), sizes[i]) << u.groups[i].id;
  for (size_t i = 5; i < 16; ++i) {
    EXPECT_EQ(u.groups[i].symbols.size(), 10u);
    for (const UniverseSymbol& s : u.groups[i].symbols) EXPECT_TRUE(s.weight) << s.symbol;
    EXPECT_TRUE(u.groups[i].parent);
  }
  EXPECT_EQ(u.groups[6].id, "holdings_xlf");
  EXPECT_EQ(u.groups[6].symbols[0].symbol, "BRK/B");
  // The weight is an optional, so this comparison also fails when no weight was read.
  EXPECT_EQ(u.groups[6].symbols[0].weight, 12.58);
  EXPECT_EQ(u.groups[0].title, "SPDR sector ETFs");
  ASSERT_EQ(u.meta.size(), 3u);
  EXPECT_EQ(u.meta.begin()->first, "fetched");
  EXPECT_EQ(u.meta.at("holdings_asof"), "2026-10-29");
  EXPECT_TRUE(u.meta.count("holdings_source"));
  EXPECT_EQ(universe_symbols_unique(u.groups).size(), 166u);
  // Three fixed index symbols and the eleven of the sectors group make 14, so index 3 is the first
  // sector.
  const auto core = chain_core_symbols(u.groups);
  ASSERT_EQ(core.size(), 14u);
  EXPECT_EQ(core[0], "SPY");
  EXPECT_EQ(core[3], "XLE");
  // The shipped text: CR LF line ends, no final line end.
  const std::string_view t = universe_builtin_text();
  EXPECT_NE(t.find("\r\n"), std::string_view::npos);
  EXPECT_NE(t.back(), '\n');
  // The compiled-in bytes must equal the file byte for byte, since the fingerprint is taken over
  // them.
  EXPECT_EQ(t, test::read_text(test::source_dir() / "config/macro/symbols.cfg"));
}

TEST(SymbolUniverse, FingerprintMatchesPlainFnv) {
  test::TempDir dir;
  // The line breaks reach Python as real ones inside the shell's double quotes. Python's integers
  // do not wrap, so the remainder by 2^64 stands in for the overflow of 64-bit arithmetic.
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys\nh=0xcbf29ce484222325\nfor b in open(sys.argv[1],'rb').read():\n"
      "  h=((h^b)*0x100000001b3)%(1<<64)\nprint('%016x'%h)\" '" +
      (test::source_dir() / "config/macro/symbols.cfg").string() + "' > '" + dir.file("fp").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Python's print ends its output with a line feed, which the fingerprint lacks.
  EXPECT_EQ(universe_builtin().fingerprint + "\n", test::read_text(dir.file("fp")));
  // Both texts parse to the same group and symbol and differ only in the line end, which shows
  // that the hash covers the raw text and not the parsed result.
  auto a = universe_parse("[group a]\r\nsymbols = X");
  auto b = universe_parse("[group a]\nsymbols = X");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->fingerprint, b->fingerprint);
  EXPECT_EQ(a->fingerprint.size(), 16u);
}

// A weight is the standard text of a 64-bit float: whatever strtod makes of a text it
// takes whole, the weight is, bit for bit (out of range included); anything else is a
// bad weight.
TEST(SymbolUniverse, WeightsReadAsTheStandardFloatText) {
  // The edges of the range are here on purpose: 2.4e-324 is less than half the smallest subnormal
  // and becomes zero, while 1.7976931348623159e308 lies just past the point where rounding reaches
  // infinity.
  const char* good[] = {"1e400",
                        "-1e400",
                        "1e-400",
                        "-1e-400",
                        "4.9e-324",
                        "2.4e-324",
                        "1e-310",
                        "1.7976931348623157e308",
                        "1.7976931348623159e308",
                        "12.58",
                        "+2.5",
                        "-.5",
                        "5.",
                        ".5e1",
                        "1E1",
                        "0",
                        "-0",
                        "inf",
                        "-Infinity",
                        "INF",
                        "NaN",
                        "-nan",
                        "00012.50"};
  for (const char* w : good) {
    const auto u = universe_parse(std::string("[group a]\nsymbols = A:") + w);
    ASSERT_TRUE(u) << w << ": " << u.error();
    const double want = std::strtod(w, nullptr);
    const double got = *u->groups[0].symbols[0].weight;
    // A NaN equals nothing, itself included, so only its kind and its sign are compared.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << w;
      EXPECT_EQ(std::signbit(got), std::signbit(want)) << w;
    } else {
      // Comparing bits tells -0 from 0, which == would not.
      EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << w << " read as " << got;
    }
  }
  // The strtod function would take 0x10 whole, as a hexadecimal number, but the parser refuses it;
  // "1e" fails because the number ends before the text does.
  for (const char* w : {"", "e5", "1e", "0x10", "nan(1)", "+-1", "1,5", "infinit"}) {
    const auto u = universe_parse(std::string("[group a]\nsymbols = A:") + w);
    ASSERT_FALSE(u) << w;
    EXPECT_EQ(u.error(), std::string("symbols.cfg line 2: bad weight in A:") + w);
  }
}

TEST(SymbolUniverse, ParserRules) {
  // One text covers several rules: a blank group name, a title that goes to the meta map while
  // [meta] is open, a value with a second equals sign, a repeated parent where the last one wins,
  // and a second symbols line that adds to the first, 3 + 1 = 4.
  auto u = universe_parse(
      "# c\n[meta]\ntitle = in meta\n[group   ]\nsymbols = A  B\tC\n[group g]\ntitle=T = x\nparent = P\nparent = Q\n"
      "symbols = D:1e1 :5 E\nsymbols = F\n[meta]\nk = v\n");
  ASSERT_TRUE(u) << u.error();
  ASSERT_EQ(u->groups.size(), 2u);
  EXPECT_EQ(u->groups[0].id, "");
  EXPECT_EQ(u->groups[0].title, "");
  EXPECT_EQ(u->groups[0].symbols.size(), 3u);
  EXPECT_FALSE(u->groups[0].symbols[1].weight);
  const UniverseGroup& g = u->groups[1];
  EXPECT_EQ(g.title, "T = x");
  EXPECT_EQ(g.parent, "Q");
  ASSERT_EQ(g.symbols.size(), 4u);
  EXPECT_EQ(g.symbols[0].weight, 10);
  // The piece ":5" has nothing before its colon and is kept as an empty symbol of weight 5.
  EXPECT_EQ(g.symbols[1].symbol, "");
  EXPECT_EQ(g.symbols[1].weight, 5);
  EXPECT_EQ(g.symbols[3].symbol, "F");
  EXPECT_EQ(u->meta.at("title"), "in meta");
  EXPECT_EQ(u->meta.at("k"), "v");

  // Each text breaks one rule. "[groupb]" lacks the space after "group", so it is read as a key
  // line without an equals sign. The ten blank lines show that skipped lines still count towards
  // the line number.
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {"[group a]\nsymbols = X:", "symbols.cfg line 2: bad weight in X:"},
      {"[group a]\nsymbols = X:1:2", "symbols.cfg line 2: bad weight in X:1:2"},
      {"title = x\n", "symbols.cfg line 1: key outside a group"},
      {"[group a]\n[groupb]\n", "symbols.cfg line 2: expected key = value"},
      {"[group a]\n\n\n\n\n\n\n\n\n\n\ncolour = red", "symbols.cfg line 12: unknown key colour"},
      {"# only\n[meta]\na = b", "symbols.cfg has no groups"},
  };
  for (const Bad& b : bad) {
    auto r = universe_parse(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error(), b.error);
  }
}

}  // namespace
}  // namespace qx::macro
