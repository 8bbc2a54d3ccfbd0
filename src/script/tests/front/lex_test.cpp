// The lexer: tokens, blocks, line joining, texts with interpolation, limits.
#include <gtest/gtest.h>

#include "script/tests/front/front_test_util.hpp"

namespace qx::script {
namespace {

using testing::dump_diags;
using testing::dump_tokens;

// Feeds source text to tokenize and compares the dumped tokens and the finished diagnostics with
// literals. The helper lex does both in one call, and the table and the limit tests go through it.
// The table covers ordinary input and recovery side by side: a mistake is reported and the tokens
// after it still come out. The other tests build their text in code to sit exactly at a limit or
// just past it.
struct LexCase {
  const char* text;
  const char* tokens;
  const char* diags;  // finished diagnostics, one per line
};

// Replaces the content of diags rather than adding to it, so one string can serve several calls in
// a row.
std::string lex(std::string_view text, std::string* diags) {
  DiagSink sink;
  TokenList tl = tokenize(text, sink);
  *diags = dump_diags(finish_diagnostics(std::move(sink), text));
  return dump_tokens(tl);
}

// Each row checks tokens and messages together, because recovery shows in both: a & b reports the
// sign and leaves it out, giving two names in a row, while 1e999 is reported and still gives
// num(inf). Durations come out in milliseconds, so 1.5m is dur(90000).
TEST(Lexer, Table) {
  // Line joining is the subtle part. A line ending in an operator or a comma inside brackets runs
  // on, and so does an open bracket, as in f(a and b) on two lines. But when the next line looks
  // like a new statement, such as x = 1 or if b, the bracket is given up and reported at its
  // opening, and the new line is lexed normally. A text without its closing quote likewise ends at
  // the line end.
  const LexCase cases[] = {
      {"", "eos", ""},
      {"x = a +\n    b\n", "name = name + name eol eos", ""},
      {"if x\n\tY\n", "kw(if) name eol indent name eol dedent eos", ""},
      {"if x\n    a\n  b\n", "kw(if) name eol indent name eol dedent name eol eos",
       "E010 3:1 [11,13) this line's indentation does not match any block above (use 4 spaces)\n"},
      {"f(a,\n)\n", "name ( name , ) eol eos", ""},
      {"f(a,\n        b)\n", "name ( name , name ) eol eos", ""},
      {"f(a,\nx = 1\n", "name ( name , eol name = num(1) eol eos",
       "E000 1:2 [1,2) `(` is never closed; add the matching `)`\n"},
      {"f(a\nb)\n", "name ( name name ) eol eos", ""},
      {"f(a\nif b\n", "name ( name eol kw(if) name eol eos",
       "E000 1:2 [1,2) `(` is never closed; add the matching `)`\n"},
      {"1e5", "num(100000) eol eos", ""},
      {"2e", "num(2) eol eos", "E000 1:2 [1,2) unknown unit `e`: durations end in us, ms, s, m (or min), h or d\n"},
      {"1.5m 250us 3e2ms 2h 1d 5s 7min",
       "dur(90000) dur(0.25) dur(300) dur(7200000) dur(86400000) dur(5000) dur(420000) eol eos",
       "E000 1:12 [11,16) a duration cannot have an exponent; write e.g. 1500ms\n"},
      {"30ticks 2 percent", "num(30) kw(ticks) num(2) kw(percent) eol eos", ""},
      {"1_000.5", "num(1000.5) eol eos", ""},
      {"1e999", "num(inf) eol eos", "E000 1:1 [0,5) this number is too large\n"},
      {"#26a69a #11223344", "col(ff9aa626) col(44332211) eol eos", ""},
      {"x # abc", "name eol eos", ""},
      {"x #abc", "name eol eos",
       "W104 1:3 [2,6) `#abc` is a comment, not a color (colors have 6 or 8 hex digits, e.g. #26a69a); to write a "
       "comment use //\n  fix \"Turn into a // comment\": [2,3)=\"// \"\n"},
      {"x #1234567", "name eol eos",
       "W104 1:3 [2,10) `#1234567` is a comment, not a color (colors have 6 or 8 hex digits, e.g. #26a69a); to "
       "write a comment use //\n  fix \"Turn into a // comment\": [2,3)=\"// \"\n"},
      {"x #26a69ax", "name eol eos", ""},
      {"x // c\n  # also\ny", "name eol name eol eos", ""},
      {"x = 1 + \\\n  2", "name = num(1) + num(2) eol eos", ""},
      {"x = \\ 2", "name = num(2) eol eos", "E000 1:5 [4,5) `\\` continues a line and must be the last thing on it\n"},
      {"a & b; c | d {", "name name name name eol eos",
       "E000 1:3 [2,3) write `and` (or `&&`)\nE000 1:6 [5,6) write one statement per line (no `;`)\n"
       "E000 1:10 [9,10) write `or` (or `||`)\nE000 1:14 [13,14) braces are only used inside text, e.g. \"{close}\"\n"},
      {"a ** b *= c != d && e || !f", "name ** name *= name != name && name || ! name eol eos", ""},
      {"x @ y", "name name eol eos", "E000 1:3 [2,3) unexpected character `@`\n"},
      {"\"a{close:2}b\"", "\" piece(a) { name }:2 piece(b) \"/ eol eos", ""},
      {"\"{close:11}\"", "\" { name } \"/ eol eos",
       "E000 1:8 [7,11) after `:` write the number of decimals (0-10), e.g. {close:2}\n"},
      {"\"{a ? b : c}\"", "\" { name ? name : name } \"/ eol eos", ""},
      {"\"{close:010}{close:0002}{close: 00 }\"", "\" { name }:10 { name }:2 { name }:0 \"/ eol eos", ""},
      {"\"{close:0011}\"", "\" { name } \"/ eol eos",
       "E000 1:8 [7,13) after `:` write the number of decimals (0-10), e.g. {close:2}\n"},
      {"'x{{y}}\\n\\q'", "\" piece(x{y}\n\\q) \"/ eol eos",
       "E000 1:10 [9,10) unknown escape; use \\n \\t \\\" \\' or \\\\\n"},
      {"\"a}b\"", "\" piece(a}b) \"/ eol eos", "E000 1:3 [2,3) a single `}` in text: write `}}` for a brace\n"},
      {"\"abc\nx", "\" piece(abc) \"/ eol name eol eos",
       "E000 1:5 [4,4) this text is not closed: add the closing quote\n"},
      {"\"a{f(1}\"", "\" piece(a) { name ( num(1) \" \"/ } \"/ eol eos",
       "E000 1:7 [6,7) braces are only used inside text, e.g. \"{close}\"\n"
       "E000 1:9 [8,8) this text is not closed: add the closing quote\n"},
      {"\"{#12}\"", "\" { num(12) } \"/ eol eos", "E000 1:3 [2,3) `#` inside {…} must be a color like #26a69a\n"},
      {"\"{\"in{x}\"}\"", "\" { \" piece(in) { name } \"/ } \"/ eol eos", ""},
      {"\xEF\xBB\xBFx", "name eol eos", ""},
      {"a and\nb", "name kw(and) name eol eos", ""},
      {"indicator input keep range use ticker", "kw(indicator) kw(input) kw(keep) kw(range) kw(use) name eol eos", ""},
  };
  for (const LexCase& c : cases) {
    std::string diags;
    // This call also fills diags, so it has to come before the comparison below.
    EXPECT_EQ(lex(c.text, &diags), c.tokens) << c.text;
    EXPECT_EQ(diags, c.diags) << c.text;
  }
}

TEST(Lexer, BlocksNestAtMostThirtyTwoDeep) {
  std::string text;
  for (int i = 0; i < 35; i++) text += std::string(static_cast<size_t>(i) * 4, ' ') + "if x\n";
  std::string diags;
  std::string toks = lex(text, &diags);
  size_t indents = 0, dedents = 0;
  // The leading space in the search string keeps the match to whole words, and no match is lost
  // since the dump starts with kw(if).
  for (size_t p = toks.find(" indent"); p != std::string::npos; p = toks.find(" indent", p + 1)) indents++;
  for (size_t p = toks.find(" dedent"); p != std::string::npos; p = toks.find(" dedent", p + 1)) dedents++;
  EXPECT_EQ(indents, 32u);
  // The refused levels must not give a dedent either, or the parser would see blocks close that
  // were never opened.
  EXPECT_EQ(dedents, 32u);
  uint32_t line34 = 0;
  for (int i = 0; i < 33; i++) line34 += static_cast<uint32_t>(i) * 4 + 5;
  EXPECT_EQ(diags, "E015 34:133 [" + std::to_string(line34 + 132) + "," + std::to_string(line34 + 132) +
                       ") blocks are nested too deeply (limit 32); split this into a def\n");
}

TEST(Lexer, SizeAndLineLimits) {
  std::string big(65536, ' ');
  // Breaks the text into 1024 lines of 64 bytes, so the line limit stays out of the way and the
  // size alone is tested.
  for (size_t i = 63; i < big.size(); i += 64) big[i] = '\n';
  big[0] = 'x';
  std::string diags;
  lex(big, &diags);
  EXPECT_EQ(diags, "");
  // One byte past 65536 and the script is not lexed at all: a lone eos and a single message at
  // offset 0.
  big += 'y';
  EXPECT_EQ(lex(big, &diags), "eos");
  EXPECT_EQ(diags, "E015 1:1 [0,0) this script is 64 KiB; the limit is 64 KiB. Split it into smaller scripts\n");

  // 4096 characters pass and 4097 do not. The third line starts at 6 + 4096 + 1 = 4103 and ends at
  // 4103 + 4097 = 8200, so the span covers the whole line without its line feed.
  std::string line = "x = 1\n" + std::string(4096, 'a') + "\n" + std::string(4097, 'b') + "\n";
  lex(line, &diags);
  EXPECT_EQ(diags, "E015 3:1 [4103,8200) this line is longer than 4 096 characters; split it over several lines\n");
}

// The text is 5 + 60000 + 3 = 60008 bytes, which stays below the 65536 limit; a larger count could
// turn the result into a bare eos. Nothing measures time here, so a slow lookahead would show up
// as a slow test, not a failed one.
TEST(Lexer, BlankLinesInsideBracketsAreCheap) {
  // Each line feed inside the bracket looks ahead; the cached decision keeps
  // thousands of blank lines linear.
  std::string text = "f(1,\n" + std::string(60000, '\n') + "2)\n";
  std::string diags;
  EXPECT_EQ(lex(text, &diags), "name ( num(1) , num(2) ) eol eos");
  EXPECT_EQ(diags, "");
}

}  // namespace
}  // namespace qx::script
