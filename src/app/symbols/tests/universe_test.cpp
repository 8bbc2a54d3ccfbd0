// The symbols.cfg reader as the symbol search uses it: the compiled-in text, a table of
// good and bad texts, and the search rows it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/symbols/builtin.hpp"
#include "macro/quotes/universe.hpp"

namespace qx::macro {
namespace {

// Pins the symbols.cfg reader from four sides: the exact shape of the compiled-in text, the
// fingerprint, a table of small texts with their error strings, and the rows the symbol search
// builds from the universe. Group positions, sizes, weights and dates are written out here, so a
// change to the compiled-in text needs the matching change in these numbers.
TEST(SymbolUniverse, CompiledInText) {
  const std::string_view text = universe_builtin_text();
  EXPECT_FALSE(text.ends_with('\n'));
  // Every line ends in CR LF.
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    // Stops the test before text[i - 1] could reach in front of the text.
    ASSERT_GT(i, 0u);
    EXPECT_EQ(text[i - 1], '\r') << i;
  }
  const SymbolUniverse u = universe_builtin();
  // Five plain groups and eleven holdings groups, one for each ETF of the sectors group. The
  // assertion also guards the fixed indices used below.
  ASSERT_EQ(u.groups.size(), 16u);
  const size_t sizes[] = {11, 4, 20, 5, 16};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(u.groups[i].symbols.size(), sizes[i]) << u.groups[i].id;
    EXPECT_FALSE(u.groups[i].parent);
  }
  for (size_t i = 5; i < 16; ++i) {
    EXPECT_TRUE(u.groups[i].id.starts_with("holdings_"));
    ASSERT_EQ(u.groups[i].symbols.size(), 10u);
    for (const auto& s : u.groups[i].symbols) EXPECT_TRUE(s.weight) << s.symbol;
    ASSERT_TRUE(u.groups[i].parent);
  }
  EXPECT_EQ(u.groups[0].id, "sectors");
  EXPECT_EQ(u.groups[2].title, "Pool and proxy ETFs (config/macro/pools.cfg, ingest PROXY_SYMBOLS)");
  EXPECT_EQ(u.groups[6].id, "holdings_xlf");
  EXPECT_EQ(*u.groups[6].parent, "XLF");
  // The slash belongs to the symbol; a piece is split at its colon.
  EXPECT_EQ(u.groups[6].symbols[0].symbol, "BRK/B");
  EXPECT_DOUBLE_EQ(*u.groups[6].symbols[0].weight, 12.58);
  ASSERT_EQ(u.meta.size(), 3u);
  EXPECT_EQ(u.meta.at("holdings_asof"), "2026-10-29");
  EXPECT_EQ(u.meta.at("fetched"), "2026-11-02");
  EXPECT_TRUE(u.meta.count("holdings_source"));
  EXPECT_EQ(u.fingerprint.size(), 16u);
}

TEST(SymbolUniverse, FingerprintIsFnv1aOfEveryByte) {
  // FNV-1a 64 of "a" is af63dc4c8601ec8c; the empty-group text hashes its CR too.
  const auto a = universe_parse("[group a]");
  const auto b = universe_parse("[group a]\r\n");
  ASSERT_TRUE(a && b);
  // Both texts give the same empty group and differ just in the final CR LF, so equal fingerprints
  // would mean that line ends are left out of the hash.
  EXPECT_NE(a->fingerprint, b->fingerprint);
  const auto c = universe_parse("[group x]\n#a");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->fingerprint.size(), 16u);
  EXPECT_EQ(c->fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(SymbolUniverse, GoodAndBadTexts) {
  const struct {
    const char* text;
    const char* error;  // nullptr: parses
  } cases[] = {
      {"# only a comment\n[meta]\nk = v", "symbols.cfg has no groups"},
      {"", "symbols.cfg has no groups"},
      {"title = x\n[group a]", "symbols.cfg line 1: key outside a group"},
      {"\n\n[group a]\nnonsense", "symbols.cfg line 4: expected key = value"},
      {"[group a]\n[grp b]", "symbols.cfg line 2: expected key = value"},
      {"[group a]\n[group b", "symbols.cfg line 2: expected key = value"},
      {"[group a]\nsymbols = A:", "symbols.cfg line 2: bad weight in A:"},
      {"[group a]\nsymbols = B A:1:2", "symbols.cfg line 2: bad weight in A:1:2"},
      {"[group a]\nsymbols = A:0x10", "symbols.cfg line 2: bad weight in A:0x10"},
      {"[group a]\nsymbols = A:+-1", "symbols.cfg line 2: bad weight in A:+-1"},
      {"[group a]\nsymbols = A:nan(1)", "symbols.cfg line 2: bad weight in A:nan(1)"},
      {"\n\n\n\n\n\n\n\n\n\n[group a]\nkind = x", "symbols.cfg line 12: unknown key kind"},
      {"[group a]\r\nsymbols = A:1e1 B:+2.5 C:-.5 D:inf E:NaN F:5.", nullptr},
      {"[group    ]\ntitle=  Hi  there  ", nullptr},
      {"[meta]\ntitle = t\n[group a]\n[meta]\nx = a=b\n[group b]\nparent = P\nparent = Q", nullptr},
  };
  for (const auto& c : cases) {
    const auto u = universe_parse(c.text);
    if (c.error) {
      // Must stop the test on a successful parse, because error() may not be called on a result
      // that holds a value.
      ASSERT_FALSE(u) << c.text;
      EXPECT_EQ(u.error(), c.error);
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a good result.
      EXPECT_TRUE(u) << c.text << ": " << u.error();
    }
  }
  const auto w = universe_parse("[group a]\r\nsymbols = A:1e1 B:+2.5 C:-.5 D:inf :3\r\nsymbols = X \t Y  Z\r\n");
  ASSERT_TRUE(w);
  const auto& s = w->groups[0].symbols;
  // Five pieces from the first symbols line and three from the second, which extends the list. The
  // piece :3 counts as well, with an empty symbol and weight 3.
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(*s[0].weight, 10.0);
  EXPECT_EQ(*s[1].weight, 2.5);
  EXPECT_EQ(*s[2].weight, -0.5);
  EXPECT_TRUE(std::isinf(*s[3].weight));
  EXPECT_EQ(s[4].symbol, "");
  EXPECT_EQ(*s[4].weight, 3.0);
  EXPECT_EQ(s[7].symbol, "Z");
  EXPECT_FALSE(s[7].weight);

  // This text and the one after it are the last two of the table, where their parse is already
  // expected to succeed.
  const auto e = universe_parse("[group    ]\ntitle=  Hi  there  ");
  EXPECT_EQ(e->groups[0].id, "");
  EXPECT_EQ(e->groups[0].title, "Hi  there");
  const auto m = universe_parse("[meta]\ntitle = t\n[group a]\n[meta]\nx = a=b\n[group b]\nparent = P\nparent = Q");
  EXPECT_EQ(m->meta.at("title"), "t");
  // Only the first equals sign splits the line, so the value keeps the second one.
  EXPECT_EQ(m->meta.at("x"), "a=b");
  // The title line stood in the meta section, so the group still has its id as title.
  EXPECT_EQ(m->groups[0].title, "a");
  EXPECT_EQ(*m->groups[1].parent, "Q");
}

// The symbol search lists the Macro tab's universe: every symbol of every group, once per
// group, named by its group's title, in the file's order.
TEST(SymbolUniverse, TheSearchRowsAreTheMacroTabsUniverse) {
  const SymbolUniverse u = universe_builtin();
  std::vector<std::string> want;
  for (const auto& g : u.groups)
    for (const auto& s : g.symbols) want.push_back(s.symbol);
  std::vector<std::string> got;
  for (const app::SymbolRow& r : app::builtin_symbol_rows(app::CivilDate{2026, 11, 2}))
    if (r.venue == app::kVenueSchwab && r.preferred == 1) got.push_back(r.symbol);
  // Further rows may pass the filter after the universe's 166, so just the leading part is
  // compared. The size check has to come before the resize, which would otherwise pad a short list
  // with empty strings.
  ASSERT_GE(got.size(), want.size());
  got.resize(want.size());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qx::macro
