// pools.cfg: the compiled copy, every message with its line, numbers, members, the
// checksum and where the file is looked for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "macro/signals/pools.hpp"

namespace qx::macro {
namespace {

// Binary mode keeps line endings as they are, which the byte-for-byte comparison and the newline
// count need. A file that can't be opened gives an empty string, not an error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The compiled text must equal the file byte for byte, so a change to pools.cfg has to reach the
// built-in copy as well as the size, line count, checksum and contents pinned here.
TEST(PoolsCfg, BuiltInCopyIsTheSourceFile) {
  const std::string file = read_all(std::string(QX_MACRO_SOURCE_DIR) + "/config/macro/pools.cfg");
  EXPECT_EQ(pools_cfg_builtin_text(), file);
  EXPECT_EQ(file.size(), 5867u);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 168);
  auto cfg = pools_cfg_parse_text(pools_cfg_builtin_text(), kPoolsBuiltInLabel);
  ASSERT_TRUE(cfg.has_value()) << cfg.error();
  EXPECT_EQ(cfg->source, "built-in copy of config/macro/pools.cfg (checksum fd986aabc9092cc6)");
  ASSERT_EQ(cfg->pools.size(), 11u);
  EXPECT_EQ(cfg->pools[0].id, "energy");
  EXPECT_EQ(cfg->pools[0].title, "Energy complex");
  EXPECT_EQ(cfg->pools[0].members, (std::vector<PoolMember>{{"XLE", 1}, {"XOP", 0.5}, {"USO", 0.5}, {"UNG", 0.25}}));
  EXPECT_EQ(cfg->pools[0].sector, "XLE");
  EXPECT_EQ(cfg->pools[0].note, "USO and UNG are futures-roll ETFs, not spot.");
  // A pool without a sector has no value at all, which differs from the empty string that a bare
  // "sector =" gives further down.
  EXPECT_FALSE(cfg->pools[1].sector.has_value());
  EXPECT_EQ(cfg->pools[10].id, "vol");
  EXPECT_EQ(cfg->menus.size(), 8u);
  EXPECT_EQ(cfg->menus.at("XLY").future, "ES / NQ");
  // the defaults are the built-in copy's values
  PoolsConfig defaults;
  EXPECT_EQ(cfg->equity_usd, defaults.equity_usd);
  EXPECT_EQ(cfg->scenario_loss_cap_pct, 2.0);
  EXPECT_EQ(cfg->top_k, 3u);
  EXPECT_EQ(cfg->borrow_bp_annual, 30);
}

TEST(PoolsCfg, EmptyCommentsAndCrLf) {
  auto empty = pools_cfg_parse_text("", "f");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->source, "f (checksum cbf29ce484222325)");
  EXPECT_TRUE(empty->pools.empty());
  auto comments = pools_cfg_parse_text("# a\n   # b\n\n", "f");
  ASSERT_TRUE(comments.has_value());
  // The checksum covers the raw text, comments included, so two texts with the same settings can
  // still differ in source.
  EXPECT_NE(comments->source, empty->source);
  // Levelling the source first leaves the comparison to the parsed settings, pools and menus.
  comments->source = empty->source;
  EXPECT_EQ(*comments, *empty);
  std::string crlf;
  // Each line feed gains a carriage return. If the parser left it on the line, it would end up in
  // numbers and texts, and the two results would differ.
  for (char c : pools_cfg_builtin_text()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = pools_cfg_parse_text(crlf, "f"), b = pools_cfg_parse_text(pools_cfg_builtin_text(), "f");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
}

TEST(PoolsCfg, EveryMessageNamesItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Line numbers start at 1 and count blank lines. Section names are case-sensitive and must match
  // exactly, and a byte order mark before '#' keeps the line from being read as a comment. A
  // number that overflows, such as 1e400, is refused. The last case carries no line number: that a
  // pool has no members concerns the whole section and not one line of it.
  const Case cases[] = {
      {"[Settings]\n", "f: line 1: unknown section '[Settings]'"},
      {"\n[settings x]\n", "f: line 2: unknown section '[settings x]'"},
      {"[pool]\n", "f: line 1: unknown section '[pool]'"},
      {"[ ]\n", "f: line 1: unknown section '[ ]'"},
      {"[pool a]\nmembers = X\n[pool a]\n", "f: line 3: pool 'a' is defined twice"},
      {"[settings]\nno equals here\n", "f: line 2: expected key = value"},
      {"junk\n", "f: line 1: expected key = value"},
      {"\xEF\xBB\xBF# mark\n", "f: line 1: expected key = value"},
      {"a = b\n", "f: line 1: key outside a section"},
      {"[settings]\nequity = 5\n", "f: line 2: unknown setting 'equity'"},
      {"[pool a]\ncolor = red\n", "f: line 2: unknown pool key 'color'"},
      {"[menu XLB]\nnote = x\n", "f: line 2: unknown menu key 'note'"},
      {"[settings]\nequity_usd = 1e400\n", "f: line 2: '1e400' is not a number"},
      {"[settings]\ncost_bp = NaN\n", "f: line 2: 'NaN' is not a number"},
      {"[settings]\ncost_bp = inf\n", "f: line 2: 'inf' is not a number"},
      {"[settings]\ncost_bp = 0x10\n", "f: line 2: '0x10' is not a number"},
      {"[settings]\ncost_bp = 3 bp\n", "f: line 2: '3 bp' is not a number"},
      {"[settings]\ncost_bp =\n", "f: line 2: '' is not a number"},
      {"[pool a]\nmembers = XLE:0\n", "f: line 2: weight of XLE must be positive"},
      {"[pool a]\nmembers = XLE:-1\n", "f: line 2: weight of XLE must be positive"},
      {"[pool a]\nmembers = XLE:abc\n", "f: line 2: 'abc' is not a number"},
      {"[pool a]\nmembers = XLE:\n", "f: line 2: '' is not a number"},
      {"[pool a]\ntitle = A\n[pool b]\nmembers = X\n", "f: pool 'a' has no members"},
  };
  for (const Case& c : cases) {
    auto r = pools_cfg_parse_text(c.text, "f");
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(PoolsCfg, NumbersMembersAndTexts) {
  struct Case {
    const char* value;
    double want;
  };
  // A value too small for a double is accepted as 0 (1e-400), whereas one too large is an error in
  // the table above. A leading '+', a bare ".5" and a trailing "5." are valid.
  const Case numbers[] = {{"100000", 100000}, {"0.5", 0.5}, {"2.0", 2}, {"1e5", 1e5},  {".5", 0.5},
                          {"-3", -3},         {"+4", 4},    {"5.", 5},  {"1e-400", 0}, {"0.000e-999", 0}};
  for (const Case& c : numbers) {
    auto r = pools_cfg_parse_text(std::string("[settings]\ncost_bp = ") + c.value + "\n", "f");
    ASSERT_TRUE(r.has_value()) << c.value << " " << r.error();
    EXPECT_EQ(r->cost_bp, c.want) << c.value;
  }
  // Each of these lacks digits where they are needed or has characters left over, and a partly
  // readable number such as "1,5" must not pass as 1.
  for (const char* bad : {".", "e5", "1e", "--1", "1,5", "10%", "1e+"}) {
    auto r = pools_cfg_parse_text(std::string("[settings]\ncost_bp = ") + bad + "\n", "f");
    EXPECT_FALSE(r.has_value()) << bad;
  }
  struct TopK {
    const char* value;
    uint64_t want;
  };
  // top_k is read as a decimal number and then brought into the unsigned range: 2.9 is cut to 2,
  // -1 becomes 0 and 1e30 stops at the largest uint64_t.
  for (const TopK& c : {TopK{"2.9", 2}, TopK{"-1", 0}, TopK{"1e30", UINT64_MAX}, TopK{"0", 0}}) {
    auto r = pools_cfg_parse_text(std::string("[settings]\ntop_k = ") + c.value + "\n", "f");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->top_k, c.want) << c.value;
  }
  // One text for the rules on repetition: a second [settings] or [menu XLB] continues the first
  // and a later setting wins, while repeated members lines add up. A repeated pool header, by
  // contrast, is an error.
  auto r = pools_cfg_parse_text(
      "[settings]\ncost_bp = 1\n[pool energy extra words]\nmembers = XLE\nmembers =  XOP:0.5\tXLE\nnote = see #2\n"
      "sector =\ntitle = a = b\n[menu XLB]\netf = one\n[settings]\ncost_bp = 2\n[menu XLB]\nstocks = two\n",
      "f");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->cost_bp, 2);
  const PoolSpec& p = r->pools.at(0);
  // The first word after "pool" is the id; further words in the header are ignored.
  EXPECT_EQ(p.id, "energy");
  // Members are split at spaces and tabs, a missing weight means 1, and a ticker given twice stays
  // twice, in file order.
  EXPECT_EQ(p.members, (std::vector<PoolMember>{{"XLE", 1}, {"XOP", 0.5}, {"XLE", 1}}));
  // A '#' after a space starts a comment even inside a value, and the space before it is trimmed.
  EXPECT_EQ(p.note, "see");
  EXPECT_EQ(p.sector, "");
  // Only the first '=' separates key from value.
  EXPECT_EQ(p.title, "a = b");
  // The two sections are merged, and the texts that neither of them sets stay empty.
  EXPECT_EQ(r->menus.at("XLB"), (MenuTexts{"one", "two", "", ""}));
}

TEST(PoolsCfg, FileBesideTheLakeAndItsFallback) {
  // The last two parts of the lake path are dropped, and a trailing slash doesn't count as a part.
  EXPECT_EQ(pools_cfg_path("/home/u/data/macro"), "/home/u/config/macro/pools.cfg");
  EXPECT_EQ(pools_cfg_path("/home/u/data/macro/"), "/home/u/config/macro/pools.cfg");
  EXPECT_EQ(pools_cfg_path("data/macro"), "config/macro/pools.cfg");
  // With fewer than two parts there is nothing to climb to, so the path starts from the working
  // directory, even for "/" and "/macro".
  EXPECT_EQ(pools_cfg_path("macro"), "./config/macro/pools.cfg");
  EXPECT_EQ(pools_cfg_path(""), "./config/macro/pools.cfg");
  EXPECT_EQ(pools_cfg_path("/"), "./config/macro/pools.cfg");
  EXPECT_EQ(pools_cfg_path("/macro"), "./config/macro/pools.cfg");

  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directories;
  // the removal clears what an earlier process with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("qx_pools_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data" / "macro");
  fs::create_directories(root / "config" / "macro");
  const std::string lake = (root / "data" / "macro").string();
  const std::string file = (root / "config" / "macro" / "pools.cfg").string();
  auto builtin = pools_cfg_parse(lake);  // missing file
  ASSERT_TRUE(builtin.has_value());
  // rfind with position 0 matches only at the start, so this tests a prefix and leaves the
  // checksum open.
  EXPECT_EQ(builtin->source.rfind("built-in copy of config/macro/pools.cfg (checksum ", 0), 0u);
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next parse reads it.
  std::ofstream(file, std::ios::binary) << "[settings]\ntop_k = 5\n";
  auto own = pools_cfg_parse(lake);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->top_k, 5u);
  EXPECT_EQ(own->source.rfind(file + " (checksum ", 0), 0u) << own->source;
  // Bytes that aren't UTF-8 are treated like a missing file: the eleven built-in pools come back
  // instead of an error.
  std::ofstream(file, std::ios::binary) << "[settings]\ntop_k = \xFF\n";  // not UTF-8
  EXPECT_EQ(pools_cfg_parse(lake)->pools.size(), 11u);
  // A readable file with a mistake must not fall back, or the user's settings would be replaced
  // without notice. The error names the file and line.
  std::ofstream(file, std::ios::binary) << "[settings]\ntop_k = x\n";  // exists but wrong
  auto wrong = pools_cfg_parse(lake);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), file + ": line 2: 'x' is not a number");
  fs::remove_all(root);
}

// The parser keeps negative numbers as written (cost_bp = -3 above), so the floor at zero is
// applied separately by this function.
TEST(PoolsCfg, SizingSettingsBelowZeroCountAsZero) {
  EXPECT_EQ(sizing_setting(-2), 0);
  EXPECT_EQ(sizing_setting(0), 0);
  EXPECT_EQ(sizing_setting(2.5), 2.5);
}

}  // namespace
}  // namespace qx::macro
