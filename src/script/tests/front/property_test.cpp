// Properties over generated scripts: a random valid script parses without
// problems, and printing its tree and parsing the print gives the same tree.
// Random byte soup never breaks the front end's invariants.
#include <gtest/gtest.h>

#include <random>

#include "script/front.hpp"
#include "script/tests/front/front_test_util.hpp"

namespace qx::script {
namespace {

// Builds pseudo-random scripts from a seed and feeds them, along with strings of random
// characters, to the front end. A script is a header line plus statements: stmt appends whole
// lines to one string and re-enters itself through block for nested bodies, while expr and atom
// return text that stmt splices in. Choices draw from the single generator rng_, so adding or
// moving one draw changes the text that follows for that seed. Depth limits in expr and stmt end
// the recursion. The first test then parses, prints and parses again; the second checks what must
// hold even for nonsense input.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  std::string script() {
    std::string s = pick(2) ? "indicator \"G\"\n" : "strategy \"G\" with size = 1, allow = long\n";
    int n = 1 + pick(12);
    for (int i = 0; i < n; i++) stmt(s, 0, true);
    return s;
  }

 private:
  std::mt19937 rng_;
  // Gives 0 to n - 1, so n must be above zero. The remainder is taken unsigned and is smaller than
  // n, which keeps the cast back to int in range.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string name() {
    // Built-in names such as close and sma are mixed with free ones. Nothing here has to resolve,
    // since the generated text is only parsed. The 9 below must follow the length of this list.
    static const char* names[] = {"a", "b", "close", "x1", "_t", "value", "sma", "in_x", "ema_2"};
    return names[pick(9)];
  }

  std::string expr(int depth) {
    // Ends the recursion: depth 5 yields a single atom. Compound forms below bring their own
    // brackets or quotes, so they can stand as an operand anywhere without regrouping their
    // neighbours.
    if (depth > 4) return atom();
    switch (pick(16)) {
      case 0:
        return atom();
      case 1:
        return "(" + expr(depth + 1) + " + " + expr(depth + 1) + " - " + expr(depth + 1) + ")";
      case 2:
        return "(" + expr(depth + 1) + " * " + expr(depth + 1) + " % " + atom() + ")";
      case 3:
        return "(" + expr(depth + 1) + " < " + expr(depth + 1) + " <= " + atom() + ")";
      case 4:
        return "(not " + atom() + ")";
      case 5:
        return "(-" + atom() + " ** " + atom() + " ** -" + atom() + ")";
      case 6:
        return "(" + atom() + " if " + atom() + " else " + atom() + ")";
      case 7:
        return "(" + atom() + " ? " + atom() + " : " + atom() + ")";
      case 8:
        return name() + "(" + expr(depth + 1) + ", n = " + atom() + ",)";
      case 9:
        return name() + "." + name() + "[" + atom() + "]";
      case 10:
        return "(" + atom() + ", " + atom() + ")";
      case 11:
        return "[" + atom() + ", " + atom() + "]";
      case 12:
        // The inner expression may itself be a quoted text, which exercises quotes inside braces
        // inside quotes.
        return "\"p{" + expr(depth + 1) + ":" + std::to_string(pick(11)) + "}q {{x}}\"";
      case 13:
        return "(" + atom() + " ticks)";
      case 14:
        return "(" + atom() + " and " + atom() + " or " + atom() + " && " + atom() + ")";
      default:
        return "(" + expr(depth + 1) + ")";
    }
  }

  std::string atom() {
    switch (pick(9)) {
      case 0:
        return std::to_string(pick(1000));
      case 1:
        return std::to_string(pick(100)) + ".5";
      case 2:
        return std::to_string(1 + pick(60)) + (pick(2) ? "s" : "ms");
      case 3:
        return "#26a69a";
      case 4:
        return pick(2) ? "true" : "false";
      case 5:
        return "na";
      case 6:
        return "'t\\n\\\"x'";
      default:
        return name();
    }
  }

  void line(std::string& s, int ind, const std::string& text) {
    s.append(static_cast<size_t>(ind) * 4, ' ');
    s += text;
    s += '\n';
  }

  void block(std::string& s, int ind) {
    int n = 1 + pick(3);
    for (int i = 0; i < n; i++) stmt(s, ind, false);
  }

  void stmt(std::string& s, int ind, bool top) {
    // Below indent 3 only the five one-line statements remain, so blocks cannot open further
    // blocks without end.
    int k = pick(ind > 3 ? 5 : 12);
    switch (k) {
      case 0:
        line(s, ind, name() + " = " + expr(0));
        break;
      case 1:
        line(s, ind, name() + ", " + name() + " = " + expr(0) + ", " + expr(0));
        break;
      case 2:
        line(s, ind, name() + " += " + expr(0));
        break;
      case 3:
        line(s, ind, name() + "(" + expr(0) + ")");
        break;
      case 4:
        line(s, ind, "pass");
        break;
      case 5:
        line(s, ind, "if " + expr(0) + ":");
        block(s, ind + 1);
        if (pick(2)) {
          line(s, ind, "elif " + expr(0));
          block(s, ind + 1);
        }
        if (pick(2)) {
          line(s, ind, "else:");
          block(s, ind + 1);
        }
        break;
      case 6:
        line(s, ind, "for i in range(" + atom() + ", " + atom() + "):");
        block(s, ind + 1);
        break;
      case 7:
        line(s, ind, "while " + expr(0));
        block(s, ind + 1);
        break;
      case 8:
        // Inside a block, kinds 8 to 11 become one-line statements, because inputs, defs and event
        // blocks are generated at the top level only. A break may land outside a loop, which
        // parsing alone must accept.
        if (!top) return line(s, ind, "break");
        line(s, ind, "input " + name() + " = " + atom() + ", \"Label\", min = 1, max = " + atom());
        break;
      case 9:
        if (!top) return line(s, ind, "continue");
        line(s, ind, "def f(p, q = " + atom() + "):");
        block(s, ind + 1);
        line(s, ind + 1, "return " + expr(0) + ", " + atom());
        break;
      case 10:
        if (!top) return line(s, ind, "return");
        line(s, ind, "on trade t where t.size >= " + atom() + ":");
        block(s, ind + 1);
        break;
      default:
        if (!top) return line(s, ind, "x = 1");
        line(s, ind, "every " + atom() + ":");
        block(s, ind + 1);
        break;
    }
  }
};

TEST(Properties, PrintedTreesParseToTheSameTree) {
  for (uint32_t seed = 1; seed <= 250; seed++) {
    Gen g(seed);
    std::string text = g.script();
    FrontResult a = testing::parse_only(text);
    ASSERT_EQ(a.errors, 0) << text << testing::dump_diags(a.diagnostics);
    std::string printed = print_script(a.tree);
    FrontResult b = testing::parse_only(printed);
    ASSERT_EQ(b.errors, 0) << printed << testing::dump_diags(b.diagnostics);
    ASSERT_EQ(dump_tree(a.tree), dump_tree(b.tree)) << "seed " << seed << "\n" << text << "----\n" << printed;
    // printing is a fixed point after one round
    ASSERT_EQ(print_script(b.tree), printed);
  }
}

TEST(Properties, RandomTextKeepsInvariants) {
  std::mt19937 rng(7);
  // Characters are drawn byte by byte, so the two bytes at the end usually get separated and the
  // text holds broken UTF-8.
  const std::string alphabet = "abc ifelse()[]{}\"'#:.,=+-*/%<>!?&|\\\n\t 0123456789_ticks on every def \xC3\xA9";
  for (int round = 0; round < 300; round++) {
    std::string text;
    size_t len = rng() % 600;
    for (size_t i = 0; i < len; i++) text += alphabet[rng() % alphabet.size()];
    FrontResult r = front_check(text);
    ASSERT_LE(r.diagnostics.size(), kMaxDiagnostics + 1);
    for (const Diagnostic& d : r.diagnostics) {
      ASSERT_LE(d.start, d.end);
      ASSERT_LE(d.end, text.size());
      ASSERT_GE(d.line, 1u);
    }
    // Children carry smaller ids than their parent, so one forward walk over exprs meets operands
    // before the expression that uses them.
    for (size_t i = 0; i < r.tree.exprs.size(); i++)
      for (ExprId c : r.tree.exprs[i].list) ASSERT_LT(c, i);
    ASSERT_EQ(r.tokens.tokens.back().kind, TokenKind::EndOfScript);
  }
}

}  // namespace
}  // namespace qx::script
