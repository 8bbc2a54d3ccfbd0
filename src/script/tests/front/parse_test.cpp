// The parser: tree shapes, recovery after errors, the nesting limit and the header line.
#include <gtest/gtest.h>

#include "script/front.hpp"
#include "script/tests/front/front_test_util.hpp"

namespace qx::script {
namespace {

using testing::dump_diags;

// Parses small scripts and compares a dump of the tree and the finished diagnostics with literals.
// The table goes through parse_only, so its rows show the parser's own messages, while the later
// tests call front_check and see the whole front end. Errors leave a mark in the tree, (Error) for
// a value and Invalid for a statement, and parsing goes on with what follows. The last two tests
// build their text in code to push nesting and line length past their limits.
struct ParseCase {
  const char* text;  // body after a valid header line
  const char* tree;  // dump of the statements
  const char* diags;
};

// 14 bytes with the line feed. Changing its length shifts the offsets in the table: in x = () the
// closing bracket is byte 5 of the row and is expected at 14 + 5 = 19.
constexpr std::string_view kHead = "indicator \"T\"\n";

// Rows use names such as a and c that nothing defines. That is fine here because the checker does
// not run, and a row needs to list just what the lexer and parser report.
TEST(Parser, Table) {
  // The dump shows grouping. Powers group to the right and bind tighter than a minus before them,
  // so -2 ** 2 is the negative of a power. Both forms of condition give the same node, with the
  // condition first: a if c else b becomes (Cond c a b). Sums and comparisons stay in one flat
  // node, as in a < b <= c. A single value in brackets is a tuple if a comma follows it.
  const ParseCase cases[] = {
      {"x = (1)", "Assign x = (Number 1)\n", ""},
      {"x = (1,)", "Assign x = (Tuple (Number 1))\n", ""},
      {"x = a if c else b if d else e", "Assign x = (Cond (Name c) (Name a) (Cond (Name d) (Name b) (Name e)))\n", ""},
      {"x = not not a", "Assign x = (Not (Not (Name a)))\n", ""},
      {"x = - -a", "Assign x = (Neg (Neg (Name a)))\n", ""},
      {"x = 2 ** 3 ** 2", "Assign x = (Pow (Number 2) (Pow (Number 3) (Number 2)))\n", ""},
      {"x = -2 ** 2", "Assign x = (Neg (Pow (Number 2) (Number 2)))\n", ""},
      {"x = 2 ** -1", "Assign x = (Pow (Number 2) (Neg (Number 1)))\n", ""},
      {"x = 10 ticks", "Assign x = (WithUnit (Number 10) ticks)\n", ""},
      {"x = (a + b) percent", "Assign x = (WithUnit (Arith (Name a) + (Name b)) percent)\n", ""},
      {"x = a < b <= c", "Assign x = (Compare (Name a) < (Name b) <= (Name c))\n", ""},
      {"x = not a == b", "Assign x = (Not (Compare (Name a) == (Name b)))\n", ""},
      {"x = a == not b", "Assign x = (Compare (Name a) == (Error))\n",
       "E000 2:10 [23,26) expected a value, found `not`\nE000 2:10 [23,26) unexpected `not`; one statement per "
       "line\n"},
      {"x = a or b and c", "Assign x = (Or (Name a) (And (Name b) (Name c)))\n", ""},
      {"x = a - b + c * d", "Assign x = (Arith (Name a) - (Name b) + (Arith (Name c) * (Name d)))\n", ""},
      {"x = x if c else y ? 1 : 2", "Assign x = (Cond (Name c) (Name x) (Cond (Name y) (Number 1) (Number 2)))\n", ""},
      {"f(a, b = 2, c)", "ExprStmt (Call (Name f) (Name a) b=(Number 2) (Name c))\n", ""},
      {"f()\nf(a,)", "ExprStmt (Call (Name f))\nExprStmt (Call (Name f) (Name a))\n", ""},
      {"x = ()", "Assign x = (Error)\n", "E000 2:6 [19,20) expected a value, found `)`\n"},
      {"x = [] + [1, 2,]", "Assign x = (Arith (List) + (List (Number 1) (Number 2)))\n", ""},
      {"x = y.in", "Assign x = (Member (Name y) .in)\n", ""},
      {"x = a.b[1](2).c", "Assign x = (Member (Call (Index (Member (Name a) .b) (Number 1)) (Number 2)) .c)\n", ""},
      {"x = \"a{}b\"", "Assign x = (Text \"a\" {(Error)} \"b\")\n",
       "E000 2:8 [21,22) write a value inside {…}, e.g. {close}\n"},
      {"x = \"{close:2}\"", "Assign x = (Text {(Name close):2})\n", ""},
      {"x = \"{a b} c\"", "Assign x = (Text {(Name a)} \" c\")\n",
       "E000 2:9 [22,23) expected `}` to end the {…} in the text\n"},
      {"x = range(5)", "Assign x = (Call (Error) (Number 5))\n",
       "E000 2:5 [18,23) range(...) is only used in `for i in range(n)`\n"},
      {"indicator \"B\"\nx = 1", "HeaderStmt\n  indicator (Text \"B\")\nAssign x = (Number 1)\n",
       "E001 2:1 [14,23) the `indicator`/`strategy` line must be the first line of the script\n"},
      {"if x\n    keep y = 0", "If\n  branch (Name x)\n    Keep y (Number 0)\n",
       "E002 3:5 [23,27) `keep` is only allowed at the top level (not inside a block)\n"},
      {"x = 1\n        y = 2\nz = 3", "Assign x = (Number 1)\nAssign y = (Number 2)\nAssign z = (Number 3)\n",
       "E010 3:9 [28,28) this line is indented more than the line above; remove the extra spaces\n"},
      {"if x: y = 1 else: y = 2",
       "If\n  branch (Name x)\n    Assign y = (Number 1)\n  else\n    Assign y = (Number 2)\n", ""},
      {"if x\ny = 1", "If\n  branch (Name x)\nAssign y = (Number 1)\n",
       "E000 3:1 [19,20) expected an indented block on the next line (use 4 spaces)\n"},
      {"while x y = 1", "While (Name x)\n", "E000 2:9 [22,23) expected `:` or a new line, found a name\n"},
      {"if a: pass\nelse if c: pass", "If\n  branch (Name a)\n    Pass\n  branch (Name c)\n    Pass\n",
       "E000 3:6 [30,32) write `elif` instead of `else if`\n"},
      {"if a: return else: return 1", "If\n  branch (Name a)\n    Return\n  else\n    Return (Number 1)\n", ""},
      {"a, b += 1", "Invalid\n", "E000 2:2 [15,16) unexpected `,`; to set several names write a, b = ...\n"},
      {"x[0] = 1", "Invalid\n", "E000 2:6 [19,20) only names can be assigned (write x = ...)\n"},
      {"x = 1 y = 2", "Assign x = (Number 1)\n", "E000 2:7 [20,21) unexpected a name; one statement per line\n"},
      {"input 5 = 3", "Invalid\n",
       "E000 2:7 [20,21) write input NAME = default, \"Label\"\nE000 2:7 [20,21) unexpected a number; one "
       "statement per line\n"},
      {"input n = 14, \"Length\", min = 1, \"x\"", "Invalid\n",
       "E000 2:34 [47,48) after the label write key = value (min, max, step, options, group, help)\n"
       "E000 2:34 [47,48) unexpected text; one statement per line\n"},
      {"input n = 14, \"Length\", min = 1, max = 50",
       "Input n (Number 14) label (Text \"Length\") min=(Number 1) max=(Number 50)\n", ""},
      {"for i in range(1, 10,):\n    pass", "For i range (Number 1) (Number 10)\n  Pass\n", ""},
      {"for i in range 5", "For i range\n",
       "E000 2:16 [29,30) expected `(` after range, found a number\nE000 2:16 [29,30) expected `:` or a new line, "
       "found a number\n"},
      {"for 5 in x:\n    y = 1\nz = 2", "Invalid\nAssign z = (Number 2)\n",
       "E000 2:5 [18,19) write for NAME in range(n)\n"},
      {"for r in footprint.rows():\n    pass", "For r each (Call (Member (Name footprint) .rows))\n  Pass\n", ""},
      {"def f(a, b = 2) = a + b", "Def f a b=(Number 2) = (Arith (Name a) + (Name b))\n", ""},
      {"def g(x):\n    return x, 1", "Def g x\n  Return (Name x) (Number 1)\n", ""},
      {"on trade t where t.size >= 2:\n    n += 1",
       "On trade t where (Compare (Member (Name t) .size) >= (Number 2))\n  CompoundAssign n += (Number 1)\n", ""},
      {"every 5s:\n    pass", "Every (Duration 5000)\n  Pass\n", ""},
      {"use \"lib.vantle\"\nuse x", "Use (Text \"lib.vantle\")\nUse (Error)\n",
       "E000 3:5 [35,36) write use \"file.vantle\"\nE000 3:5 [35,36) unexpected a name; one statement per line\n"},
      {"elif x: pass\ny = 1", "Invalid\nAssign y = (Number 1)\n",
       "E000 2:1 [14,18) `elif`/`else` needs an `if` above it at the same indentation\n"},
      {"keep 1", "Invalid\n", "E000 2:6 [19,20) write keep NAME = starting value, e.g. keep count = 0\n"},
      {"keep x 1", "Invalid\n", "E000 2:8 [21,22) expected `=` after the name (keep x = 0), found a number\n"},
      {"x = keep", "Assign x = (Name keep)\n", ""},
      {"a, b = 1, 2", "Assign a b = (Number 1) (Number 2)\n", ""},
  };
  // A row also fixes how much is lost after an error. In for 5 in x the loop and its block shrink
  // to one Invalid and z = 2 on the next line parses as usual, whereas a misplaced keep is
  // reported but keeps its full node.
  for (const ParseCase& c : cases) {
    std::string text = std::string(kHead) + c.text;
    FrontResult r = testing::parse_only(text);
    std::string dump = dump_tree(r.tree);
    std::string head = "indicator (Text \"T\")\n";
    // Stops the test if the header did not parse as expected, because the next check cuts off that
    // many characters and would compare the wrong part.
    ASSERT_EQ(dump.substr(0, head.size()), head) << c.text;
    EXPECT_EQ(dump.substr(head.size()), c.tree) << c.text;
    EXPECT_EQ(dump_diags(r.diagnostics), c.diags) << c.text;
  }
}

// Runs the full front end on the first line. Leading blank lines are allowed before the header,
// but indentation is not. A missing header is reported with a fix that inserts one at offset 0,
// and a first line with study gets a hint naming the right word on top of that.
TEST(Parser, HeaderLine) {
  struct Case {
    const char* text;
    const char* diags;
  } cases[] = {
      {"",
       "E001 1:1 [0,0) write the first line as: indicator \"Name\"\n  fix \"Add: indicator \\\"My script\\\"\": "
       "[0,0)=\"indicator \"My script\"\\n\"\n"},
      {"study(\"RSI\")",
       "E001 1:1 [0,0) write the first line as: indicator \"Name\" (`study` is `indicator` here)\n  fix \"Add: "
       "indicator \\\"My script\\\"\": [0,0)=\"indicator \"My script\"\\n\"\nE900 1:1 [0,5) `study` comes in a later "
       "version\n"},
      {"    indicator \"X\"",
       "E001 1:5 [4,4) write the first line as: indicator \"Name\"\n  fix \"Add: indicator \\\"My script\\\"\": "
       "[0,0)=\"indicator \"My script\"\\n\"\nE001 1:5 [4,13) the `indicator`/`strategy` line must be the first "
       "line of the script\nE010 1:5 [4,4) this line is indented more than the line above; remove the extra spaces\n"},
      {"indicator RSI",
       "E000 1:11 [10,13) write the name in quotes: indicator \"My script\"\nE000 1:11 [10,13) unexpected a name; one "
       "statement per line\n"},
      {"strategy \"S\" with", "E000 1:18 [17,17) expected an option name after `with`, found end of line\n"},
      {"strategy \"S\" with size 1",
       "E000 1:24 [23,24) expected `=` after the option name, found a number\nE000 1:24 [23,24) unexpected a number; "
       "one statement per line\n"},
      {"\n\nstrategy \"S\" with size = 1, allow = long", ""},
  };
  for (const Case& c : cases) {
    FrontResult r = front_check(c.text);
    std::string got = dump_diags(r.diagnostics);
    // the fix-it rendering escapes nothing but line feeds; compare on that form
    std::string want = c.diags;
    // Removes the backslash in front of each quote: the literals escape quotes inside a fix label,
    // but dump_diags prints them bare. The search goes on from p, where the quote now stands, and
    // the \n sequences are left alone.
    for (size_t p = want.find("\\\""); p != std::string::npos; p = want.find("\\\"", p)) want.erase(p, 1);
    EXPECT_EQ(got, want) << c.text;
  }
  FrontResult r = front_check("strategy \"S\" with size = 1, allow = long");
  // The header may be absent, so this has to stop the test before the lines below reach into it.
  ASSERT_TRUE(r.tree.header);
  EXPECT_EQ(r.tree.header->kind, ScriptKind::Strategy);
  ASSERT_EQ(r.tree.header->options.size(), 2u);
  // Options are kept in the order they were written.
  EXPECT_EQ(r.tree.header->options[0].key, "size");
  EXPECT_EQ(r.tree.header->options[1].key, "allow");
}

// Going past the limit must give one message, not one per open bracket, and must not harm the next
// statement.
TEST(Parser, NestingLimitGivesOneMessage) {
  // 129 brackets are one more than the limit of 128. The line stays far below 4096 characters, so
  // the line limit adds no message of its own, and y = 2 is there to show that parsing resumes.
  std::string deep = std::string(kHead) + "x = " + std::string(129, '(') + "1" + std::string(129, ')') + "\ny = 2\n";
  FrontResult r = front_check(deep);
  ASSERT_EQ(r.diagnostics.size(), 1u) << dump_diags(r.diagnostics);
  EXPECT_EQ(r.diagnostics[0].code_text(), "E015");
  EXPECT_EQ(r.diagnostics[0].message, "this is nested too deeply (limit 128); split it over several lines");
  // Both statements must be in the tree, the broken one included, before the second is looked at.
  ASSERT_EQ(r.tree.body.size(), 2u);
  EXPECT_EQ(r.tree.body[1].kind, StmtKind::Assign);

  // Exactly 128 brackets pass without a message, which pins the limit from the other side.
  std::string ok = std::string(kHead) + "x = " + std::string(128, '(') + "1" + std::string(128, ')') + "\n";
  EXPECT_TRUE(front_check(ok).diagnostics.empty());
}

// Long chains are loops, not recursion: an over-long line of each kind is
// reported once and still parses without deep stacks (the sanitizer build
// would overflow otherwise).
TEST(Parser, LongChainsStayFlat) {
  // Builds the header, three definitions and then one very long line: first, followed by n copies
  // of step.
  auto chain_of = [](std::string_view first, std::string_view step, size_t n) {
    std::string s(kHead);
    // Defines a, x and f so that the checker knows the names the chains use; otherwise undefined
    // names could add messages to the counts below.
    s += "a = close\nx = close\ndef f() = 1\ny = ";
    s += first;
    for (size_t i = 0; i < n; i++) s += step;
    s += '\n';
    return s;
  };
  // The repeat counts keep each chain at 60000 bytes or less (30000 * 2, 20000 * 3, 9000 * 6).
  // With the short lines before it the script stays under the 65536 limit, past which nothing
  // would be parsed.
  const std::string texts[] = {chain_of("a", ".b", 30000), chain_of("f", "()", 30000), chain_of("x", "[0]", 20000),
                               chain_of("1", "+1", 30000), chain_of("a", " and a", 9000)};
  for (size_t i = 0; i < std::size(texts); i++) {
    const std::string& t = texts[i];
    FrontResult r = front_check(t);
    // a.b and f()() use a number as a record or a function: one message more, not one per step
    ASSERT_EQ(r.diagnostics.size(), i <= 1 ? 2u : 1u) << dump_diags(r.diagnostics).substr(0, 400);
    // The message about the long line starts where the line starts, so it sorts ahead of the one
    // about the misused number.
    EXPECT_EQ(r.diagnostics[0].message, "this line is longer than 4 096 characters; split it over several lines");
    // The three definitions and y: the over-long line still yields its statement.
    ASSERT_EQ(r.tree.body.size(), 4u);
    // the postfix chains nest deeply and are cut short, not a stack overflow; operator chains stay flat
    EXPECT_EQ(dump_tree(r.tree).find("…") != std::string::npos, i < 3) << i;
    // Sends the same trees through the printer as well, which must cope with their depth; the
    // printed text itself is not compared.
    EXPECT_FALSE(print_script(r.tree).empty());
  }
}

}  // namespace
}  // namespace qx::script
