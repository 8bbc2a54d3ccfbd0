// Two renderings of a syntax tree: a structural dump (no spans) for comparing
// trees, and script text that parses back to the same structure.
#include <charconv>
#include <cmath>

#include "script/ast/ast.hpp"

namespace qx::script {

namespace {

// Indexed by the numeric value of ExprKind, so the order must follow the enum exactly:
// ExprKind::Arith is 7 and reads entry 7, "Arith". A kind inserted in the enum needs its name at
// the same place here, or the names after it shift by one.
constexpr const char* kExprNames[] = {"Number",  "Duration", "Text",   "Color",    "Bool",  "Na",   "Name", "Arith",
                                      "Compare", "And",      "Or",     "Not",      "Neg",   "Pos",  "Pow",  "Cond",
                                      "Call",    "Index",    "Member", "WithUnit", "Tuple", "List", "Error"};
// Same rule as above, for StmtKind.
constexpr const char* kStmtNames[] = {
    "Assign", "CompoundAssign", "ExprStmt", "Return", "Break", "Continue", "Pass", "If",         "For",
    "While",  "Input",          "Keep",     "Def",    "On",    "Every",    "Use",  "HeaderStmt", "Invalid"};
// Indexed by the ArithOp codes held in Expr::ops and Stmt::op, 0 for "+" to 4 for "%". The lookups
// do no range check, so codes must stay within the enum.
constexpr const char* kArith[] = {"+", "-", "*", "/", "%"};
constexpr const char* kCompare[] = {"==", "!=", "<", "<=", ">", ">="};
constexpr const char* kUnits[] = {"ticks", "points", "percent"};

// Shortest text that reads back to the same double, independent of locale: 0.1 gives "0.1" and
// 100000 gives "1e+05". Infinity is caught first because to_chars would write the letters "inf";
// 1e999 is still a number literal, and too large for a double.
std::string num(double v) {
  if (std::isinf(v)) return "1e999";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Always eight digits, lowest byte first: 0x80332211 gives "#11223380".
std::string hex_colour(uint32_t c) {
  static const char* d = "0123456789abcdef";
  std::string s = "#";
  for (int i = 0; i < 4; i++) {
    uint32_t b = (c >> (8 * i)) & 0xFF;
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Escapes what has a meaning inside a text literal. Braces are doubled rather than given a
// backslash, since a single one opens an interpolated value: a{b becomes a{{b. UTF-8 sequences
// pass through untouched because none of their bytes is in the ASCII range.
std::string escape_text(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '\\':
        o += "\\\\";
        break;
      case '"':
        o += "\\\"";
        break;
      case '\n':
        o += "\\n";
        break;
      case '\t':
        o += "\\t";
        break;
      case '{':
        o += "{{";
        break;
      case '}':
        o += "}}";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// Both renderings recurse along the tree. Bracket nesting is limited by the
// parser, but a chain of calls or members spread over lines inside brackets is
// not; past this depth the rest of an expression is shown as "…" instead of
// exhausting the stack.
constexpr int kMaxRenderDepth = 512;

// Counts one level for as long as it lives. The destructor undoes the count on every way out of
// expr, including the early return at the limit, so siblings start from the same depth. It refers
// to the renderer's own counter and must not outlive it.
struct Depth {
  int& d;
  explicit Depth(int& x) : d(++x) {}
  ~Depth() { --d; }
};

// Writes each expression as a parenthesised node led by its kind, so grouping shows without
// knowing precedence: a + b * 2 gives (Arith (Name a) + (Arith (Name b) * (Number 2))). Only
// expressions count towards depth; nested statements do not.
struct Dumper {
  const SyntaxTree& t;
  std::string out;
  int depth = 0;

  void expr(ExprId id) {
    Depth guard(depth);
    // The guard has already counted this node, so the outermost expression is level 1 and level
    // 513 is the first to be cut. The mark replaces the whole node, parentheses included.
    if (depth > kMaxRenderDepth) {
      out += "…";
      return;
    }
    const Expr& e = t.exprs[id];
    out += '(';
    out += kExprNames[static_cast<int>(e.kind)];
    switch (e.kind) {
      case ExprKind::Number:
      case ExprKind::Duration:
        out += ' ' + num(e.number);
        break;
      case ExprKind::Color:
        out += ' ' + hex_colour(e.color);
        break;
      case ExprKind::Bool:
        out += e.boolean ? " true" : " false";
        break;
      case ExprKind::Name:
        out += ' ' + e.name;
        break;
      case ExprKind::Text:
        for (const TextPart& p : e.parts) {
          // {close:2} comes out as {(Name close):2}. Literal parts are quoted, so the two sorts of
          // part cannot be confused.
          if (p.is_value) {
            out += " {";
            expr(p.value);
            if (p.decimals) out += ':' + std::to_string(*p.decimals);
            out += '}';
          } else {
            out += " \"" + escape_text(p.literal) + '"';
          }
        }
        break;
      case ExprKind::Arith:
      case ExprKind::Compare:
        for (size_t i = 0; i < e.list.size(); i++) {
          // ops[i - 1] stands between operands i - 1 and i. A chain stays one node: a < b <= c
          // gives (Compare (Name a) < (Name b) <= (Name c)).
          if (i) out += std::string(" ") + (e.kind == ExprKind::Arith ? kArith[e.ops[i - 1]] : kCompare[e.ops[i - 1]]);
          out += ' ';
          expr(e.list[i]);
        }
        break;
      case ExprKind::And:
      case ExprKind::Or:
      case ExprKind::Tuple:
      case ExprKind::List:
        for (ExprId x : e.list) {
          out += ' ';
          expr(x);
        }
        break;
      case ExprKind::Not:
      case ExprKind::Neg:
      case ExprKind::Pos:
        out += ' ';
        expr(e.a);
        break;
      case ExprKind::Pow:
      case ExprKind::Index:
        out += ' ';
        expr(e.a);
        out += ' ';
        expr(e.b);
        break;
      case ExprKind::Cond:
        out += ' ';
        expr(e.a);
        out += ' ';
        expr(e.b);
        out += ' ';
        expr(e.c);
        break;
      case ExprKind::Call:
        out += ' ';
        expr(e.a);
        for (const CallArg& a : e.args) {
          out += ' ';
          // The name is part of the structure, so f(x) and f(n = x) dump differently.
          if (a.name) out += *a.name + '=';
          expr(a.value);
        }
        break;
      case ExprKind::Member:
        out += ' ';
        expr(e.a);
        out += " ." + e.name;
        break;
      case ExprKind::WithUnit:
        out += ' ';
        expr(e.a);
        out += std::string(" ") + kUnits[static_cast<int>(e.unit)];
        break;
      case ExprKind::Na:
      case ExprKind::Error:
        break;
    }
    out += ')';
  }

  // Serves both the script's own header and a HeaderStmt met further down, and ends its own line.
  void header(const ScriptHeader& h, int ind) {
    pad(ind);
    out += h.kind == ScriptKind::Strategy ? "strategy " : "indicator ";
    expr(h.name);
    for (const auto& o : h.options) {
      out += ' ' + o.key + '=';
      expr(o.value);
    }
    out += '\n';
  }

  void pad(int ind) { out.append(static_cast<size_t>(ind) * 2, ' '); }

  void body(const std::vector<Stmt>& b, int ind) {
    for (const Stmt& s : b) stmt(s, ind);
  }

  // Most kinds add to the opening line and leave through the shared tail, which ends the line and
  // dumps s.body one level deeper. If and HeaderStmt finish their lines themselves and return
  // early.
  void stmt(const Stmt& s, int ind) {
    pad(ind);
    out += kStmtNames[static_cast<int>(s.kind)];
    switch (s.kind) {
      case StmtKind::Assign:
        for (const NameRef& n : s.targets) out += ' ' + n.name;
        out += " =";
        for (ExprId v : s.values) {
          out += ' ';
          expr(v);
        }
        break;
      case StmtKind::CompoundAssign:
        out += ' ' + s.name + ' ' + kArith[static_cast<int>(s.op)] + "= ";
        expr(s.value);
        break;
      case StmtKind::ExprStmt:
      case StmtKind::While:
      case StmtKind::Keep:
      case StmtKind::Every:
      case StmtKind::Use:
        // Of the kinds grouped here only Keep carries a name; the test avoids a doubled space for
        // the others.
        if (!s.name.empty()) out += ' ' + s.name;
        out += ' ';
        expr(s.value);
        break;
      case StmtKind::Return:
        for (ExprId v : s.values) {
          out += ' ';
          expr(v);
        }
        break;
      case StmtKind::If:
        out += '\n';
        // Every branch has the same heading, the first included. Conditions sit one level below
        // the If and their statements two levels below.
        for (const IfBranch& b : s.branches) {
          pad(ind + 1);
          out += "branch ";
          expr(b.cond);
          out += '\n';
          body(b.body, ind + 2);
        }
        // Tests for presence, not content: an else with an empty body still dumps its heading and
        // so differs from no else at all.
        if (s.else_body) {
          pad(ind + 1);
          out += "else\n";
          body(*s.else_body, ind + 2);
        }
        return;
      case StmtKind::For:
        out += ' ' + s.name;
        // for_range decides which field is valid: the range arguments are in values, any other
        // iterated expression is in value.
        if (s.for_range) {
          out += " range";
          for (ExprId v : s.values) {
            out += ' ';
            expr(v);
          }
        } else {
          out += " each ";
          expr(s.value);
        }
        break;
      case StmtKind::Input:
        out += ' ' + s.name + ' ';
        expr(s.value);
        if (s.label) {
          out += " label ";
          expr(*s.label);
        }
        for (const InputOption& o : s.options) {
          out += ' ' + o.key + '=';
          expr(o.value);
        }
        break;
      case StmtKind::Def:
        out += ' ' + s.name;
        for (const Param& p : s.params) {
          out += ' ' + p.name;
          if (p.default_value) {
            out += '=';
            expr(*p.default_value);
          }
        }
        if (s.def_inline) {
          out += " = ";
          expr(s.value);
        }
        break;
      case StmtKind::On:
        out += ' ' + s.name;
        if (s.binding) out += ' ' + s.binding->name;
        if (s.filter) {
          out += " where ";
          expr(*s.filter);
        }
        break;
      case StmtKind::HeaderStmt:
        out += '\n';
        header(*s.header, ind + 1);
        return;
      default:
        break;
    }
    out += '\n';
    // Does nothing for kinds without a body, so simple statements can share this tail with For,
    // While, Def, On and Every.
    body(s.body, ind + 1);
  }
};

// Avoids any precedence table by putting parentheses round every compound operand: a + b * 2
// prints as a + (b * 2). The text can hold more parentheses than the script it came from, but the
// grouping is explicit.
struct Printer {
  const SyntaxTree& t;
  std::string out;
  int depth = 0;

  // Kinds that print as one token, carry their own closing delimiter or end in a member name, so a
  // neighbouring operator cannot split them. A new kind falls to the default and gets wrapped,
  // which costs only extra parentheses.
  bool atomic(const Expr& e) const {
    switch (e.kind) {
      case ExprKind::Number:
      case ExprKind::Duration:
      case ExprKind::Text:
      case ExprKind::Color:
      case ExprKind::Bool:
      case ExprKind::Na:
      case ExprKind::Name:
      case ExprKind::Call:
      case ExprKind::Index:
      case ExprKind::Member:
      case ExprKind::Tuple:
      case ExprKind::List:
        return true;
      default:
        return false;
    }
  }

  // A sub-expression in operand position: wrapped unless it is atomic.
  void operand(ExprId id) {
    const Expr& e = t.exprs[id];
    if (atomic(e)) {
      expr(id);
    } else {
      out += '(';
      expr(id);
      out += ')';
    }
  }

  // Prints the expression without outer parentheses. Callers go through operand when other text
  // could bind to it; the header name and the path of a use statement call this directly.
  void expr(ExprId id) {
    Depth guard(depth);
    if (depth > kMaxRenderDepth) {
      out += "…";
      return;
    }
    const Expr& e = t.exprs[id];
    switch (e.kind) {
      case ExprKind::Number:
        out += num(e.number);
        break;
      case ExprKind::Duration:
        // The node holds milliseconds whatever unit the script used, so one and a half seconds
        // prints as 1500ms.
        out += num(e.number) + "ms";
        break;
      case ExprKind::Color:
        out += hex_colour(e.color);
        break;
      case ExprKind::Bool:
        out += e.boolean ? "true" : "false";
        break;
      case ExprKind::Na:
        out += "na";
        break;
      case ExprKind::Name:
        out += e.name;
        break;
      case ExprKind::Error:
        out += "?";
        break;
      case ExprKind::Text:
        out += '"';
        for (const TextPart& p : e.parts) {
          if (!p.is_value) {
            out += escape_text(p.literal);
            continue;
          }
          out += '{';
          // Wrapping matters here for the colon: a conditional prints as {(a ? b : c):2}, which
          // keeps its own colon apart from the one before the decimals.
          operand(p.value);
          if (p.decimals) out += ':' + std::to_string(*p.decimals);
          out += '}';
        }
        out += '"';
        break;
      case ExprKind::Arith:
      case ExprKind::Compare:
        for (size_t i = 0; i < e.list.size(); i++) {
          if (i) {
            out += ' ';
            out += e.kind == ExprKind::Arith ? kArith[e.ops[i - 1]] : kCompare[e.ops[i - 1]];
            out += ' ';
          }
          // A nested Arith is wrapped and a flat one is not, which keeps the two apart: one node
          // with three operands prints a - b - c, while a subtraction inside the second operand
          // prints a - (b - c).
          operand(e.list[i]);
        }
        break;
      case ExprKind::And:
      case ExprKind::Or:
        for (size_t i = 0; i < e.list.size(); i++) {
          if (i) out += e.kind == ExprKind::And ? " and " : " or ";
          operand(e.list[i]);
        }
        break;
      case ExprKind::Not:
        out += "not ";
        operand(e.a);
        break;
      case ExprKind::Neg:
      case ExprKind::Pos:
        out += e.kind == ExprKind::Neg ? "-" : "+";
        // A sign applied to a signed value prints as -(-x), never as two adjacent signs.
        operand(e.a);
        break;
      case ExprKind::Pow:
        // Both sides are wrapped when compound, so (a ** b) ** c and a ** (b ** c) stay distinct
        // without relying on which way the operator associates.
        operand(e.a);
        out += " ** ";
        operand(e.b);
        break;
      case ExprKind::Cond:
        operand(e.a);
        out += " ? ";
        operand(e.b);
        out += " : ";
        // A conditional in the last place is wrapped too: a ? b : (c ? d : e).
        operand(e.c);
        break;
      case ExprKind::Call:
        operand(e.a);
        out += '(';
        for (size_t i = 0; i < e.args.size(); i++) {
          if (i) out += ", ";
          if (e.args[i].name) out += *e.args[i].name + " = ";
          // Compound arguments get parentheses although the commas already separate them, as in
          // f((a + b)).
          operand(e.args[i].value);
        }
        out += ')';
        break;
      case ExprKind::Index:
        operand(e.a);
        out += '[';
        operand(e.b);
        out += ']';
        break;
      case ExprKind::Member:
        operand(e.a);
        out += '.' + e.name;
        break;
      case ExprKind::WithUnit:
        operand(e.a);
        out += ' ';
        out += kUnits[static_cast<int>(e.unit)];
        break;
      case ExprKind::Tuple:
        out += '(';
        for (size_t i = 0; i < e.list.size(); i++) {
          operand(e.list[i]);
          // A separator follows each element except the last, and also follows an only element.
          // One element gives (a, ), which cannot be taken for a parenthesised a; two give (a, b);
          // none gives ().
          out += e.list.size() == 1 || i + 1 < e.list.size() ? ", " : "";
        }
        out += ')';
        break;
      case ExprKind::List:
        out += '[';
        for (size_t i = 0; i < e.list.size(); i++) {
          if (i) out += ", ";
          operand(e.list[i]);
        }
        out += ']';
        break;
    }
  }

  // A bare comma list for assigned values, return values and range arguments. The caller writes
  // any brackets, and an empty list prints nothing.
  void list(const std::vector<ExprId>& xs) {
    for (size_t i = 0; i < xs.size(); i++) {
      if (i) out += ", ";
      operand(xs[i]);
    }
  }

  void pad(int ind) { out.append(static_cast<size_t>(ind) * 4, ' '); }

  void header(const ScriptHeader& h) {
    out += h.kind == ScriptKind::Strategy ? "strategy " : "indicator ";
    expr(h.name);
    for (size_t i = 0; i < h.options.size(); i++) {
      // The first option is introduced by "with" and later ones by a comma: with a = 1, b = 2.
      out += i ? ", " : " with ";
      out += h.options[i].key + " = ";
      operand(h.options[i].value);
    }
    out += '\n';
  }

  // Finishes the opening line that the caller left open, then prints the statements at ind, which
  // the caller has already raised by one. An empty body gets a pass line so that the colon is not
  // left with nothing under it.
  void block(const std::vector<Stmt>& b, int ind) {
    out += ":\n";
    if (b.empty()) {
      pad(ind);
      out += "pass\n";
    }
    for (const Stmt& s : b) stmt(s, ind);
  }

  // Kinds that end in a block return straight away, because the block's last line already has its
  // newline; leaving through the shared tail would add a blank line. The others break and get
  // their newline there.
  void stmt(const Stmt& s, int ind) {
    pad(ind);
    switch (s.kind) {
      case StmtKind::Assign:
        for (size_t i = 0; i < s.targets.size(); i++) out += (i ? ", " : "") + s.targets[i].name;
        out += " = ";
        list(s.values);
        break;
      case StmtKind::CompoundAssign:
        out += s.name + ' ' + kArith[static_cast<int>(s.op)] + "= ";
        operand(s.value);
        break;
      case StmtKind::ExprStmt:
        operand(s.value);
        break;
      case StmtKind::Return:
        out += "return";
        if (!s.values.empty()) out += ' ';
        list(s.values);
        break;
      case StmtKind::Break:
        out += "break";
        break;
      case StmtKind::Continue:
        out += "continue";
        break;
      case StmtKind::Pass:
        out += "pass";
        break;
      // There is no content to print for an invalid statement, so a pass holds its place in the
      // block.
      case StmtKind::Invalid:
        out += "pass";
        break;
      case StmtKind::If:
        for (size_t i = 0; i < s.branches.size(); i++) {
          // The first branch uses the indentation written on entry to stmt. Each later one starts
          // a fresh line after the previous block and must indent itself.
          if (i) pad(ind);
          out += i ? "elif " : "if ";
          operand(s.branches[i].cond);
          block(s.branches[i].body, ind + 1);
        }
        if (s.else_body) {
          pad(ind);
          out += "else";
          block(*s.else_body, ind + 1);
        }
        return;
      case StmtKind::For:
        out += "for " + s.name + " in ";
        if (s.for_range) {
          out += "range(";
          list(s.values);
          out += ')';
        } else {
          operand(s.value);
        }
        block(s.body, ind + 1);
        return;
      case StmtKind::While:
        out += "while ";
        operand(s.value);
        block(s.body, ind + 1);
        return;
      case StmtKind::Input:
        out += "input " + s.name + " = ";
        operand(s.value);
        if (s.label) {
          out += ", ";
          operand(*s.label);
        }
        for (const InputOption& o : s.options) {
          out += ", " + o.key + " = ";
          operand(o.value);
        }
        break;
      case StmtKind::Keep:
        out += "keep " + s.name + " = ";
        operand(s.value);
        break;
      case StmtKind::Def:
        out += "def " + s.name + '(';
        for (size_t i = 0; i < s.params.size(); i++) {
          if (i) out += ", ";
          out += s.params[i].name;
          if (s.params[i].default_value) {
            out += " = ";
            operand(*s.params[i].default_value);
          }
        }
        out += ')';
        // The inline form is a single line and takes the shared newline; the block form goes on to
        // print its body and returns.
        if (s.def_inline) {
          out += " = ";
          operand(s.value);
          break;
        }
        block(s.body, ind + 1);
        return;
      case StmtKind::On:
        out += "on " + s.name;
        if (s.binding) out += ' ' + s.binding->name;
        if (s.filter) {
          out += " where ";
          operand(*s.filter);
        }
        block(s.body, ind + 1);
        return;
      case StmtKind::Every:
        out += "every ";
        operand(s.value);
        block(s.body, ind + 1);
        return;
      case StmtKind::Use:
        out += "use ";
        expr(s.value);
        break;
      case StmtKind::HeaderStmt:
        header(*s.header);
        return;
    }
    out += '\n';
  }
};

}  // namespace

std::string dump_tree(const SyntaxTree& tree) {
  Dumper d{tree, {}};
  if (tree.header) d.header(*tree.header, 0);
  d.body(tree.body, 0);
  // out is a member of a local object, so the language would copy it on return without the
  // explicit move.
  return std::move(d.out);
}

std::string print_script(const SyntaxTree& tree) {
  Printer p{tree, {}};
  if (tree.header) p.header(*tree.header);
  // Statements at the top level start at indentation 0 and each ends its own line, so nothing is
  // written between them.
  for (const Stmt& s : tree.body) p.stmt(s, 0);
  return std::move(p.out);
}

}  // namespace qx::script
