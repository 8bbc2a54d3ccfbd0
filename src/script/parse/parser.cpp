/*
 * Turns a flat token list into a syntax tree by recursive descent, with one cursor that moves only
 * forward. Statements nest as vectors of Stmt, while expressions go into a single growing arena
 * and refer to each other by index. Problems are sent to the diagnostic sink and leave an error
 * node or an Invalid statement behind, so the rest of the script is still parsed. A stop flag,
 * raised when nesting gets too deep, silences follow-up messages and makes the expression methods
 * unwind until skip_line clears it and resumes at a line boundary.
 */
#include "script/parse/parser.hpp"

#include <algorithm>

namespace qx::script {

namespace {

// Good for one run only, because run() moves the tree out. The text, token list and sink are held
// by view or reference, so they must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, const TokenList& tl, DiagSink& sink)
      : text_(text), tl_(tl), toks_(tl.tokens), sink_(sink), starts_(line_starts(text)) {}

  SyntaxTree run() {
    // Only a capacity guess: 200 tokens reserve 116 slots. Growing past it is harmless because
    // expressions are addressed by index and not by pointer.
    tree_.exprs.reserve(toks_.size() / 2 + 16);
    while (cur().kind == TokenKind::EndOfLine) advance();
    // Only blank lines may come before the header. If it is missing, the current token is not
    // consumed, so that first line is still parsed as an ordinary statement below.
    if (cur().is_kw(Kw::Indicator) || cur().is_kw(Kw::Strategy)) {
      tree_.header = parse_header();
      end_of_statement();
    } else {
      uint32_t s = cur().start;
      bool study = cur().kind == TokenKind::Name && tok_text(cur()) == "study";
      Diagnostic& d = diag_push(sink_, "E001", s, s,
                                study ? "write the first line as: indicator \"Name\" (`study` is `indicator` here)"
                                      : "write the first line as: indicator \"Name\"");
      // The edit uses offsets 0 and 0, not s, so the new line goes to the very top even when blank
      // lines come first.
      d.fixes.push_back(FixIt{"Add: indicator \"My script\"", {TextEdit{"indicator \"My script\"\n", 0, 0}}});
    }
    for (;;) {
      const Token& t = cur();
      // A Dedent that no block claimed is dropped here; passed on to parse_statement it would be
      // reported as a missing statement.
      if (t.kind == TokenKind::EndOfLine || t.kind == TokenKind::Dedent) {
        advance();
        continue;
      }
      if (t.kind == TokenKind::EndOfScript) break;
      statement_with_progress(true, tree_.body);
    }
    // tree_ is a member, so a plain return would copy it; the move has to be spelled out.
    return std::move(tree_);
  }

 private:
  std::string_view text_;
  const TokenList& tl_;
  const std::vector<Token>& toks_;
  DiagSink& sink_;
  // Line start offsets in ascending order, which the binary search in line_of depends on.
  std::vector<uint32_t> starts_;
  SyntaxTree tree_;
  // Index into toks_. advance() keeps it on a real token, so it comes to rest on the last one and
  // never runs past it.
  size_t pos_ = 0;
  // Expression levels currently open. Each successful open_level() is paired with one
  // close_level(), and skip_line() resets the count.
  uint32_t depth_ = 0;
  // Set once nesting exceeds the limit. While it is set, error_here and expect_punct say nothing
  // and parse_expr returns error nodes without consuming tokens.
  bool stop_ = false;

  // ---- cursor -------------------------------------------------------------
  const Token& cur() const { return toks_[std::min(pos_, toks_.size() - 1)]; }
  // Lookahead past the end yields the last token again. This needs a non-empty list, since with no
  // tokens the size minus one would wrap.
  const Token& peek(size_t k) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  // The last token cannot be consumed: calling this there leaves the cursor in place. A loop that
  // skips tokens must therefore test for EndOfScript itself.
  void advance() {
    if (pos_ + 1 < toks_.size())
      pos_++;
    else
      pos_ = toks_.size() - 1;
  }
  // End offset of the token consumed most recently, or of the first token when nothing has been
  // consumed yet.
  uint32_t last_end() const { return toks_[pos_ == 0 ? 0 : pos_ - 1].end; }
  std::string_view tok_text(const Token& t) const { return text_.substr(t.start, t.end - t.start); }
  bool at_kind(TokenKind k) const { return cur().kind == k; }
  // Dedent and EndOfScript count as line ends too, because the last line of a block or script may
  // have no EndOfLine in front of the cursor.
  bool at_line_end() const {
    TokenKind k = cur().kind;
    return k == TokenKind::EndOfLine || k == TokenKind::Dedent || k == TokenKind::EndOfScript;
  }
  uint32_t line_of(uint32_t off) const {
    return static_cast<uint32_t>(std::upper_bound(starts_.begin(), starts_.end(), off) - starts_.begin());
  }

  // Like eat_punct, consumes the token only on a match, so a false result leaves the cursor free
  // for another attempt.
  bool eat_keyword(Kw k) {
    if (!cur().is_kw(k)) return false;
    advance();
    return true;
  }
  bool eat_punct(Sg s) {
    if (!cur().is_sign(s)) return false;
    advance();
    return true;
  }

  // Names a token for use inside a message. The aux field is read as a keyword or as a sign
  // depending on the kind, so it means nothing until the kind is known.
  std::string describe(const Token& t) const {
    switch (t.kind) {
      case TokenKind::EndOfLine:
        return "end of line";
      case TokenKind::Indent:
        return "indentation";
      case TokenKind::Dedent:
        return "end of block";
      case TokenKind::EndOfScript:
        return "end of script";
      case TokenKind::Name:
        return "a name";
      case TokenKind::Number:
        return "a number";
      case TokenKind::Duration:
        return "a duration";
      case TokenKind::Colour:
        return "a color";
      case TokenKind::OpenQuote:
      case TokenKind::TextPiece:
      case TokenKind::CloseQuote:
        return "text";
      case TokenKind::InterpStart:
        return "`{`";
      case TokenKind::InterpEnd:
        return "`}`";
      case TokenKind::Keyword:
        return "`" + std::string(keyword_text(static_cast<Kw>(t.aux))) + "`";
      case TokenKind::Sign:
        return "`" + std::string(sign_text(static_cast<Sg>(t.aux))) + "`";
    }
    return "?";
  }

  // Marks the current token, so call it before advancing past the one at fault.
  void error_here(std::string_view msg) {
    if (!stop_) diag_push(sink_, "E000", cur().start, cur().end, msg);
  }
  // On a mismatch the found token stays unread. The caller can then carry on as if the sign had
  // been there, which keeps one missing sign from upsetting the rest of the line.
  bool expect_punct(Sg s, std::string_view context) {
    if (eat_punct(s)) return true;
    if (!stop_) {
      std::string m =
          "expected `" + std::string(sign_text(s)) + "` " + std::string(context) + ", found " + describe(cur());
      diag_emit(sink_, Severity::Error, "E000", cur().start, cur().end, std::move(m));
    }
    return false;
  }

  // Guards each recursive step in an expression so that long nesting cannot exhaust the call
  // stack. After a false result the caller must not call close_level(), as nothing was opened.
  // E015 appears once per overrun, since later calls return at the stop_ test. The message spells
  // the limit out as a literal, separate from kMaxNesting.
  bool open_level() {
    if (stop_) return false;
    if (depth_ + 1 > kMaxNesting) {
      diag_push(sink_, "E015", cur().start, cur().end,
                "this is nested too deeply (limit 128); split it over several lines");
      stop_ = true;
      return false;
    }
    depth_++;
    return true;
  }
  void close_level() {
    // The counter is unsigned, so without this test an extra close would wrap it to a huge value
    // and make the next open fail.
    if (depth_ > 0) depth_--;
  }

  // ---- arena ----------------------------------------------------------------
  ExprId add(Expr&& e) {
    // Ids stay valid because nodes are only appended, but a reference to a node may dangle after
    // this call. That is why the parser passes ids around and looks spans up again.
    tree_.exprs.push_back(std::move(e));
    return static_cast<ExprId>(tree_.exprs.size() - 1);
  }
  // Takes the span of the current token but does not consume it; the caller decides how to
  // recover.
  ExprId error_node() {
    Expr e;
    e.kind = ExprKind::Error;
    e.span = {cur().start, cur().end};
    return add(std::move(e));
  }
  Span span_of(ExprId id) const { return tree_.exprs[id].span; }
  // Covers everything consumed since start. The max keeps the span from running backwards when no
  // token was consumed after start.
  Span from(uint32_t start) const { return {start, std::max(start, last_end())}; }

  // ---- statements -------------------------------------------------------------
  void statement_with_progress(bool top, std::vector<Stmt>& out) {
    size_t before = pos_;
    parse_statement(top, out);
    // Every form consumes at least one token; this guard keeps a missed case
    // from turning into an endless loop on some unforeseen text.
    if (pos_ == before && cur().kind != TokenKind::EndOfScript) advance();
  }

  // Leaves s moved-from, so it must be the last step for a statement.
  void finish_stmt(Stmt& s, uint32_t start, std::vector<Stmt>& out) {
    s.span = from(start);
    s.line = line_of(start);
    out.push_back(std::move(s));
  }

  void parse_statement(bool top, std::vector<Stmt>& out) {
    const Token& t = cur();
    uint32_t start = t.start;
    // An unexpected indented run is reported once, then its statements join the same output list
    // with the same top flag. A keep in there is thus not reported a second time as being inside a
    // block.
    if (t.kind == TokenKind::Indent) {
      diag_push(sink_, "E010", t.start, t.end,
                "this line is indented more than the line above; remove the extra spaces");
      advance();
      // Nested blocks consume their own Dedent, so one seen by this loop closes the Indent
      // consumed above.
      while (!at_kind(TokenKind::Dedent) && !at_kind(TokenKind::EndOfScript)) {
        if (at_kind(TokenKind::EndOfLine)) {
          advance();
          continue;
        }
        statement_with_progress(top, out);
      }
      if (at_kind(TokenKind::Dedent)) advance();
      return;
    }
    Stmt s;
    if (t.kind == TokenKind::Keyword) {
      Kw k = static_cast<Kw>(t.aux);
      // Only reports. The statement is still parsed below, so its contents are checked and the
      // cursor ends up past it.
      if (!top && (k == Kw::Input || k == Kw::Keep || k == Kw::Def || k == Kw::On || k == Kw::Every || k == Kw::Use))
        diag_emit(sink_, Severity::Error, "E002", t.start, t.end,
                  "`" + std::string(keyword_text(k)) + "` is only allowed at the top level (not inside a block)");
      switch (k) {
        case Kw::Indicator:
        case Kw::Strategy:
          diag_push(sink_, "E001", t.start, t.end,
                    "the `indicator`/`strategy` line must be the first line of the script");
          // A misplaced header is stored on the statement itself, leaving tree_.header as the
          // first line set it.
          s.header = parse_header();
          s.kind = StmtKind::HeaderStmt;
          end_of_statement();
          break;
        case Kw::Input:
          parse_input(s);
          break;
        case Kw::Keep:
          parse_keep(s);
          break;
        case Kw::If:
          parse_if(s);
          break;
        case Kw::Elif:
        case Kw::Else:
          error_here("`elif`/`else` needs an `if` above it at the same indentation");
          // skip_line also drops the indented block under the stray line, so its contents cause no
          // further messages.
          skip_line();
          s.kind = StmtKind::Invalid;
          break;
        case Kw::For:
          parse_for(s);
          break;
        case Kw::While:
          advance();
          s.kind = StmtKind::While;
          s.value = parse_expr();
          // Statements with a block do not call end_of_statement, because parse_block consumes the
          // line end or the closing Dedent itself.
          s.body = parse_block(eat_punct(Sg::Colon));
          break;
        case Kw::Def:
          parse_def(s);
          break;
        case Kw::On:
          parse_on(s);
          break;
        case Kw::Every:
          advance();
          s.kind = StmtKind::Every;
          s.value = parse_expr();
          s.body = parse_block(eat_punct(Sg::Colon));
          break;
        case Kw::Use:
          advance();
          s.kind = StmtKind::Use;
          if (at_kind(TokenKind::OpenQuote)) {
            s.value = parse_text();
          } else {
            error_here("write use \"file.vantle\"");
            s.value = error_node();
          }
          end_of_statement();
          break;
        // Covers return, break, continue and pass as well as expressions that begin with a
        // keyword, such as true or not.
        default:
          simple_then_end(s);
          break;
      }
    } else {
      simple_then_end(s);
    }
    finish_stmt(s, start, out);
  }

  // An Invalid statement has already been reported, so its rest is skipped in silence; after a
  // valid one, leftover tokens are an error.
  void simple_then_end(Stmt& s) {
    parse_simple_statement(s);
    if (s.kind == StmtKind::Invalid)
      skip_line();
    else
      end_of_statement();
  }

  void parse_input(Stmt& s) {
    advance();
    // Stays Invalid until the name and the `=` have been read, so each early return leaves a
    // statement marked as unusable. The keep, for, def and on parsers work the same way.
    s.kind = StmtKind::Invalid;
    if (!at_kind(TokenKind::Name)) {
      error_here("write input NAME = default, \"Label\"");
      end_of_statement();
      return;
    }
    s.name = std::string(tok_text(cur()));
    s.name_span = {cur().start, cur().end};
    advance();
    if (!expect_punct(Sg::Assign, "after the input name (input length = 14)")) {
      end_of_statement();
      return;
    }
    s.kind = StmtKind::Input;
    s.value = parse_expr();
    // Becomes true after the first item behind the default value. Only that first item may be a
    // label: in `length = 14, "Length", min = 1` the text is the label and min an option, while a
    // plain value after an option is an error.
    bool had = false;
    while (cur().is_sign(Sg::Comma)) {
      advance();
      // Two tokens are needed to decide: a name followed by `=` is an option key, while a name
      // alone starts a label expression. Repeated keys are not rejected here.
      if (at_kind(TokenKind::Name) && peek(1).is_sign(Sg::Assign)) {
        InputOption o;
        o.key = std::string(tok_text(cur()));
        o.key_span = {cur().start, cur().end};
        advance();
        advance();
        o.value = parse_expr();
        s.options.push_back(std::move(o));
        had = true;
      } else if (had) {
        error_here("after the label write key = value (min, max, step, options, group, help)");
        s.options.clear();
        s.kind = StmtKind::Invalid;
        break;
      } else {
        s.label = parse_expr();
        had = true;
      }
    }
    end_of_statement();
  }

  void parse_keep(Stmt& s) {
    advance();
    s.kind = StmtKind::Invalid;
    if (!at_kind(TokenKind::Name)) {
      error_here("write keep NAME = starting value, e.g. keep count = 0");
      skip_line();
      return;
    }
    s.name = std::string(tok_text(cur()));
    s.name_span = {cur().start, cur().end};
    advance();
    if (!expect_punct(Sg::Assign, "after the name (keep x = 0)")) {
      skip_line();
      return;
    }
    s.kind = StmtKind::Keep;
    s.value = parse_expr();
    end_of_statement();
  }

  // Consumes the whole if/elif/else chain, with the conditional branches kept in source order. It
  // also works on one line, as in `if a: x = 1 else: x = 2`, because parse_block leaves an elif or
  // else on the same line unread.
  void parse_if(Stmt& s) {
    advance();
    s.kind = StmtKind::If;
    IfBranch first;
    first.cond = parse_expr();
    first.body = parse_block(eat_punct(Sg::Colon));
    s.branches.push_back(std::move(first));
    for (;;) {
      if (cur().is_kw(Kw::Elif)) {
        advance();
      } else if (cur().is_kw(Kw::Else)) {
        advance();
        if (cur().is_kw(Kw::If)) {
          // After the message the code falls through to the branch parsing below, so `else if` is
          // handled just like `elif`.
          error_here("write `elif` instead of `else if`");
          advance();
        } else {
          // The chain ends here; anything after an else, even another else, is left for
          // parse_statement.
          s.else_body = parse_block_after_colon();
          break;
        }
      } else {
        break;
      }
      IfBranch b;
      b.cond = parse_expr();
      b.body = parse_block(eat_punct(Sg::Colon));
      s.branches.push_back(std::move(b));
    }
  }

  void parse_for(Stmt& s) {
    advance();
    s.kind = StmtKind::Invalid;
    if (!at_kind(TokenKind::Name)) {
      error_here("write for NAME in range(n)");
      skip_line();
      return;
    }
    s.name = std::string(tok_text(cur()));
    s.name_span = {cur().start, cur().end};
    advance();
    if (!eat_keyword(Kw::In)) {
      error_here("expected `in` (for i in range(10))");
      skip_line();
      return;
    }
    s.kind = StmtKind::For;
    if (cur().is_kw(Kw::Range)) {
      advance();
      // With range the arguments go into values; otherwise the expression being looped over goes
      // into value. The number of arguments is not checked here, so `range()` gives an empty list.
      s.for_range = true;
      if (expect_punct(Sg::LParen, "after range")) {
        if (open_level()) {
          if (!cur().is_sign(Sg::RParen)) {
            s.values.push_back(parse_expr());
            // stop_ is tested first so that no comma is consumed once parsing has been cut short.
            while (!stop_ && eat_punct(Sg::Comma)) {
              if (cur().is_sign(Sg::RParen)) break;
              s.values.push_back(parse_expr());
            }
          }
          close_level();
        }
        expect_punct(Sg::RParen, "to close range(");
      }
    } else {
      s.value = parse_expr();
    }
    s.body = parse_block_after_colon();
  }

  void parse_def(Stmt& s) {
    advance();
    s.kind = StmtKind::Invalid;
    if (!at_kind(TokenKind::Name)) {
      error_here("write def NAME(params) = expression");
      skip_line();
      return;
    }
    // expr_start and expr_end form a half-open range of arena ids that holds the parameter
    // defaults and the body. With 40 nodes present, `def f(x) = x + 1` adds 40 for x, 41 for 1 and
    // 42 for the sum, giving 40 to 43.
    s.expr_start = static_cast<uint32_t>(tree_.exprs.size());
    s.name = std::string(tok_text(cur()));
    s.name_span = {cur().start, cur().end};
    advance();
    if (!expect_punct(Sg::LParen, "after the def name")) {
      skip_line();
      return;
    }
    while (at_kind(TokenKind::Name)) {
      Param p;
      p.name = std::string(tok_text(cur()));
      p.span = {cur().start, cur().end};
      advance();
      if (eat_punct(Sg::Assign)) p.default_value = parse_expr();
      s.params.push_back(std::move(p));
      // A comma may be followed directly by `)`, since the loop then ends for lack of a name.
      if (!eat_punct(Sg::Comma)) break;
    }
    if (!expect_punct(Sg::RParen, "to close the parameter list")) {
      s.params.clear();
      skip_line();
      return;
    }
    s.kind = StmtKind::Def;
    if (eat_punct(Sg::Assign)) {
      s.def_inline = true;
      s.value = parse_expr();
      end_of_statement();
    } else {
      s.body = parse_block_after_colon();
    }
    // Must come after the body is parsed, or the body's expressions would fall outside the range.
    s.expr_end = static_cast<uint32_t>(tree_.exprs.size());
  }

  void parse_on(Stmt& s) {
    advance();
    s.kind = StmtKind::Invalid;
    if (!at_kind(TokenKind::Name)) {
      error_here("write on EVENT, e.g. on trade t where t.size >= 2");
      skip_line();
      return;
    }
    s.kind = StmtKind::On;
    s.name = std::string(tok_text(cur()));
    s.name_span = {cur().start, cur().end};
    advance();
    // A second name right after the event is the optional binding, `t` in `on trade t where t.size
    // >= 2`. The event name is stored as written and not checked here.
    if (at_kind(TokenKind::Name)) {
      s.binding = NameRef{std::string(tok_text(cur())), {cur().start, cur().end}};
      advance();
    }
    if (eat_keyword(Kw::Where)) s.filter = parse_expr();
    s.body = parse_block_after_colon();
  }

  // Parses a statement without a block and stops before the line end. Callers deal with that,
  // because in a one-line if the next token may be an elif or else.
  void parse_simple_statement(Stmt& s) {
    const Token& t = cur();
    if (t.is_kw(Kw::Return)) {
      advance();
      s.kind = StmtKind::Return;
      // A bare return may be followed by elif or else on the same line, as in `if a: return else:
      // x = 1`, and those words do not start a value.
      if (at_line_end() || cur().is_kw(Kw::Elif) || cur().is_kw(Kw::Else)) return;
      s.values.push_back(parse_expr());
      while (eat_punct(Sg::Comma)) s.values.push_back(parse_expr());
      return;
    }
    if (t.is_kw(Kw::Break) || t.is_kw(Kw::Continue) || t.is_kw(Kw::Pass)) {
      s.kind = t.is_kw(Kw::Break) ? StmtKind::Break : t.is_kw(Kw::Continue) ? StmtKind::Continue : StmtKind::Pass;
      advance();
      return;
    }
    if (at_line_end()) {
      error_here("expected a statement");
      s.kind = StmtKind::Invalid;
      return;
    }
    if (t.kind == TokenKind::Name) {
      // Looks ahead over `name, name, ...` without consuming anything, leaving k at the offset of
      // the last name. For `a, b = 1, 2` k becomes 2 and the token after it is `=`. If no `=`
      // follows, the cursor is still at the start and the text is parsed as an expression.
      size_t k = 0;
      while (peek(k + 1).is_sign(Sg::Comma) && peek(k + 2).kind == TokenKind::Name) k += 2;
      const Token& after = peek(k + 1);
      if (after.is_sign(Sg::Assign)) {
        s.kind = StmtKind::Assign;
        for (size_t i = 0; i <= k; i += 2) {
          s.targets.push_back(NameRef{std::string(tok_text(cur())), {cur().start, cur().end}});
          advance();
          if (i < k) advance();  // the comma
        }
        advance();  // `=`
        // The number of values is not compared with the number of targets here.
        s.values.push_back(parse_expr());
        while (eat_punct(Sg::Comma)) s.values.push_back(parse_expr());
        return;
      }
      if (k == 0 && (after.is_sign(Sg::AddAssign) || after.is_sign(Sg::SubAssign) || after.is_sign(Sg::MulAssign) ||
                     after.is_sign(Sg::DivAssign))) {
        s.kind = StmtKind::CompoundAssign;
        s.name = std::string(tok_text(cur()));
        s.name_span = {cur().start, cur().end};
        // The operator is the sign's distance from AddAssign, so the four compound signs and the
        // first ArithOp values must keep matching orders.
        s.op = static_cast<ArithOp>(after.aux - static_cast<uint8_t>(Sg::AddAssign));
        advance();
        advance();
        s.value = parse_expr();
        return;
      }
    }
    ExprId e = parse_expr();
    // A comma or `=` left after a full expression gets a message of its own here, for example for
    // `a.b = 1`. Returning Invalid stops end_of_statement from reporting the same token again.
    if (cur().is_sign(Sg::Comma)) {
      error_here("unexpected `,`; to set several names write a, b = ...");
      s.kind = StmtKind::Invalid;
      return;
    }
    if (cur().is_sign(Sg::Assign)) {
      error_here("only names can be assigned (write x = ...)");
      s.kind = StmtKind::Invalid;
      return;
    }
    // Invalid sends the callers to skip_line, which clears stop_. An ordinary error node is still
    // kept as an expression statement, so parsing can go on from where it stopped.
    if (tree_.exprs[e].kind == ExprKind::Error && stop_) {
      s.kind = StmtKind::Invalid;
      return;
    }
    s.kind = StmtKind::ExprStmt;
    s.value = e;
  }

  std::vector<Stmt> parse_block_after_colon() { return parse_block(eat_punct(Sg::Colon)); }

  // Accepts an indented block on the following lines or a single simple statement on the same
  // line. The colon is required only for the second form. The Dedent that closes an indented block
  // is consumed here.
  std::vector<Stmt> parse_block(bool had_colon) {
    std::vector<Stmt> body;
    if (at_kind(TokenKind::Dedent) || at_kind(TokenKind::EndOfScript)) {
      // The Dedent is not consumed, because it closes the enclosing block, whose own loop waits
      // for it.
      error_here("expected a block after this line");
      return body;
    }
    if (at_kind(TokenKind::EndOfLine)) {
      advance();
      if (at_kind(TokenKind::Indent)) {
        advance();
        while (!at_kind(TokenKind::Dedent) && !at_kind(TokenKind::EndOfScript)) {
          if (at_kind(TokenKind::EndOfLine)) {
            advance();
            continue;
          }
          statement_with_progress(false, body);
        }
        if (at_kind(TokenKind::Dedent)) advance();
      } else {
        // The line end is already consumed, so the next line is parsed as an ordinary statement of
        // the enclosing block.
        error_here("expected an indented block on the next line (use 4 spaces)");
      }
      return body;
    }
    if (!had_colon) {
      if (!stop_) {
        diag_emit(sink_, Severity::Error, "E000", cur().start, cur().end,
                  "expected `:` or a new line, found " + describe(cur()));
      }
      skip_line();
      return body;
    }
    Stmt s;
    uint32_t start = cur().start;
    size_t before = pos_;
    // The one-line form takes a simple statement only; statements with their own block are not
    // dispatched from here.
    parse_simple_statement(s);
    if (s.kind == StmtKind::Invalid)
      skip_line();
    else if (!cur().is_kw(Kw::Elif) && !cur().is_kw(Kw::Else))
      end_of_statement();
    // Makes sure the cursor moves even if the statement consumed nothing. An elif or else is
    // exempt because parse_if still has to see it.
    if (pos_ == before && !at_kind(TokenKind::EndOfScript) && !cur().is_kw(Kw::Elif) && !cur().is_kw(Kw::Else))
      advance();
    finish_stmt(s, start, body);
    return body;
  }

  // Dedent and EndOfScript are left in place because the enclosing block loops use them to stop;
  // only EndOfLine is consumed.
  void end_of_statement() {
    if (at_kind(TokenKind::Dedent) || at_kind(TokenKind::EndOfScript)) return;
    if (at_kind(TokenKind::EndOfLine)) {
      advance();
      return;
    }
    if (!stop_)
      diag_emit(sink_, Severity::Error, "E000", cur().start, cur().end,
                "unexpected " + describe(cur()) + "; one statement per line");
    skip_line();
  }

  // Starts on an Indent and ends just past its matching Dedent. For Indent, Indent, Dedent, Dedent
  // the count goes 1, 2, 1, and the last Dedent returns.
  void skip_indented_run() {
    int count = 0;
    for (;;) {
      const Token& t = cur();
      if (t.kind == TokenKind::EndOfScript) return;
      if (t.kind == TokenKind::Indent)
        count++;
      else if (t.kind == TokenKind::Dedent) {
        if (count <= 1) {
          advance();
          return;
        }
        count--;
      }
      advance();
    }
  }

  // The recovery point after a broken statement: moves past the line end, or stops at a Dedent or
  // EndOfScript so that the enclosing block still closes properly.
  void skip_line() {
    for (;;) {
      const Token& t = cur();
      if (t.kind == TokenKind::Indent) {
        skip_indented_run();
        continue;
      }
      if (t.kind == TokenKind::Dedent || t.kind == TokenKind::EndOfScript) break;
      advance();
      // t still refers to the token just passed, as advance() moves only the index and the token
      // list does not change.
      if (t.kind == TokenKind::EndOfLine) break;
    }
    // A block indented under the broken line goes with it; otherwise it would be reported as
    // unexpected indentation.
    if (at_kind(TokenKind::Indent)) skip_indented_run();
    // The next statement starts afresh, with messages on and no levels open.
    stop_ = false;
    depth_ = 0;
  }

  // ---- header -----------------------------------------------------------------
  ScriptHeader parse_header() {
    // Expects the cursor on the indicator or strategy keyword and leaves the line end to the
    // caller.
    ScriptHeader h;
    uint32_t start = cur().start;
    h.kind = cur().is_kw(Kw::Strategy) ? ScriptKind::Strategy : ScriptKind::Indicator;
    advance();
    if (at_kind(TokenKind::OpenQuote)) {
      h.name = parse_text();
    } else {
      if (!stop_)
        diag_emit(sink_, Severity::Error, "E000", cur().start, cur().end,
                  std::string("write the name in quotes: ") +
                      (h.kind == ScriptKind::Strategy ? "strategy" : "indicator") + " \"My script\"");
      h.name = error_node();
    }
    // The first malformed option ends the list but keeps those already read. A trailing comma is
    // an error here, because the loop then demands another name.
    if (eat_keyword(Kw::With)) {
      for (;;) {
        if (!at_kind(TokenKind::Name)) {
          if (!stop_)
            diag_emit(sink_, Severity::Error, "E000", cur().start, cur().end,
                      "expected an option name after `with`, found " + describe(cur()));
          break;
        }
        ScriptHeader::Option o;
        o.key = std::string(tok_text(cur()));
        o.key_span = {cur().start, cur().end};
        advance();
        if (!expect_punct(Sg::Assign, "after the option name")) break;
        o.value = parse_expr();
        h.options.push_back(std::move(o));
        if (!eat_punct(Sg::Comma)) break;
      }
    }
    h.span = from(start);
    return h;
  }

  // ---- expressions ----------------------------------------------------------------
  ExprId parse_expr() {
    // Lowest precedence level, covering both conditional forms. The last branch calls parse_expr
    // again, so `a ? b : c ? d : e` groups as `a ? b : (c ? d : e)`.
    if (stop_) return error_node();
    uint32_t start = cur().start;
    // Whether this is the result or the condition is known only from the next token: `a if c else
    // b` makes it the result, `c ? a : b` the condition.
    ExprId left = parse_or();
    if (cur().is_kw(Kw::If)) {
      if (!open_level()) return error_node();
      advance();
      ExprId cond = parse_or();
      ExprId other;
      if (eat_keyword(Kw::Else)) {
        other = parse_expr();
      } else {
        error_here("expected `else` in `a if condition else b`");
        other = error_node();
      }
      close_level();
      // The operands are reordered so that both spellings give the same node, with the condition
      // first, then the value if true, then the other.
      return make_cond(start, cond, left, other);
    }
    if (cur().is_sign(Sg::Question)) {
      if (!open_level()) return error_node();
      advance();
      ExprId then = parse_expr();
      ExprId other = expect_punct(Sg::Colon, "in `condition ? a : b`") ? parse_expr() : error_node();
      close_level();
      return make_cond(start, left, then, other);
    }
    return left;
  }

  ExprId make_cond(uint32_t start, ExprId cond, ExprId then, ExprId other) {
    Expr e;
    e.kind = ExprKind::Cond;
    e.a = cond;
    e.b = then;
    e.c = other;
    e.span = {start, std::max(start, span_of(other).end)};
    return add(std::move(e));
  }

  // A lone operand is returned as it is, so passing through the precedence levels adds no nodes.
  // Otherwise the list is flat: `a - b + c` gives three operands and two ops, where ops[i] stands
  // between operands i and i + 1. Or and And pass no ops because their kind says it all.
  ExprId chain(ExprKind kind, std::vector<ExprId>&& operands, std::vector<uint8_t>&& ops) {
    if (operands.size() == 1) return operands[0];
    Expr e;
    e.kind = kind;
    e.span = {span_of(operands.front()).start, span_of(operands.back()).end};
    if (e.span.end < e.span.start) e.span.end = e.span.start;
    e.list = std::move(operands);
    e.ops = std::move(ops);
    return add(std::move(e));
  }

  // The keyword and the sign spelling produce the same node. And binds tighter, since its operands
  // are parsed one level down.
  ExprId parse_or() {
    std::vector<ExprId> xs{parse_and()};
    while (cur().is_kw(Kw::Or) || cur().is_sign(Sg::OrOr)) {
      advance();
      xs.push_back(parse_and());
    }
    return chain(ExprKind::Or, std::move(xs), {});
  }

  ExprId parse_and() {
    std::vector<ExprId> xs{parse_not()};
    while (cur().is_kw(Kw::And) || cur().is_sign(Sg::AndAnd)) {
      advance();
      xs.push_back(parse_not());
    }
    return chain(ExprKind::And, std::move(xs), {});
  }

  // Shared by not, minus and plus. The operand method may come straight back here, as with `not
  // not x`, so each prefix counts as a level.
  ExprId prefix(ExprKind kind, ExprId (Parser::*operand)()) {
    uint32_t start = cur().start;
    if (!open_level()) return error_node();
    advance();
    ExprId x = (this->*operand)();
    close_level();
    Expr e;
    e.kind = kind;
    e.a = x;
    e.span = {start, std::max(start, span_of(x).end)};
    return add(std::move(e));
  }

  ExprId parse_not() {
    // Not sits above the comparisons, so `not a == b` negates the whole comparison.
    if (cur().is_kw(Kw::Not) || cur().is_sign(Sg::Bang)) return prefix(ExprKind::Not, &Parser::parse_not);
    std::vector<ExprId> xs{parse_additive()};
    std::vector<uint8_t> ops;
    // Relies on the comparison signs being declared together from EqEq to Ge. The kind must be
    // tested first because aux also holds keyword numbers. The stored op is the distance from
    // EqEq, and `a < b < c` becomes one node with three operands.
    while (cur().kind == TokenKind::Sign && cur().aux >= static_cast<uint8_t>(Sg::EqEq) &&
           cur().aux <= static_cast<uint8_t>(Sg::Ge)) {
      ops.push_back(static_cast<uint8_t>(cur().aux - static_cast<uint8_t>(Sg::EqEq)));
      advance();
      xs.push_back(parse_additive());
    }
    return chain(ExprKind::Compare, std::move(xs), std::move(ops));
  }

  ExprId parse_additive() {
    std::vector<ExprId> xs{parse_multiplicative()};
    std::vector<uint8_t> ops;
    while (cur().is_sign(Sg::Plus) || cur().is_sign(Sg::Minus)) {
      ops.push_back(static_cast<uint8_t>(cur().is_sign(Sg::Plus) ? ArithOp::Add : ArithOp::Sub));
      advance();
      xs.push_back(parse_multiplicative());
    }
    return chain(ExprKind::Arith, std::move(xs), std::move(ops));
  }

  ExprId parse_multiplicative() {
    std::vector<ExprId> xs{parse_unary()};
    std::vector<uint8_t> ops;
    for (;;) {
      ArithOp op;
      if (cur().is_sign(Sg::Star))
        op = ArithOp::Mul;
      else if (cur().is_sign(Sg::Slash))
        op = ArithOp::Div;
      else if (cur().is_sign(Sg::Percent))
        op = ArithOp::Rem;
      else
        break;
      ops.push_back(static_cast<uint8_t>(op));
      advance();
      xs.push_back(parse_unary());
    }
    return chain(ExprKind::Arith, std::move(xs), std::move(ops));
  }

  // Power binds tighter than a prefix on its left: `-2 ** 2` is the negation of `2 ** 2`. The
  // exponent is parsed by this same method, so `2 ** -1` works and `2 ** 3 ** 2` groups as `2 **
  // (3 ** 2)`.
  ExprId parse_unary() {
    if (cur().is_sign(Sg::Minus)) return prefix(ExprKind::Neg, &Parser::parse_unary);
    if (cur().is_sign(Sg::Plus)) return prefix(ExprKind::Pos, &Parser::parse_unary);
    ExprId base = parse_postfix();
    if (cur().is_sign(Sg::StarStar)) {
      if (!open_level()) return error_node();
      advance();
      ExprId ex = parse_unary();
      close_level();
      Expr e;
      e.kind = ExprKind::Pow;
      e.a = base;
      e.b = ex;
      e.span = {span_of(base).start, std::max(span_of(base).start, span_of(ex).end)};
      return add(std::move(e));
    }
    return base;
  }

  // Each suffix wraps the node built so far, so `a.b(1)[0]` becomes an Index of a Call of a
  // Member. This is a loop, so a long chain uses no extra levels; only bracket contents do.
  ExprId parse_postfix() {
    ExprId x = parse_primary();
    uint32_t start = span_of(x).start;
    while (!stop_) {
      const Token& t = cur();
      if (t.is_sign(Sg::Dot)) {
        advance();
        // Keywords are accepted after a dot, so a member may be called `range` or `on`.
        if (at_kind(TokenKind::Name) || at_kind(TokenKind::Keyword)) {
          Expr e;
          e.kind = ExprKind::Member;
          e.a = x;
          e.name = std::string(tok_text(cur()));
          e.name_span = {cur().start, cur().end};
          e.span = {start, cur().end};
          advance();
          x = add(std::move(e));
        } else {
          error_here("expected a name after `.`");
          return x;
        }
      } else if (t.is_sign(Sg::LBracket)) {
        if (!open_level()) return error_node();
        advance();
        ExprId idx = parse_expr();
        expect_punct(Sg::RBracket, "to close `[`");
        close_level();
        Expr e;
        e.kind = ExprKind::Index;
        e.a = x;
        e.b = idx;
        e.span = from(start);
        x = add(std::move(e));
      } else if (t.is_sign(Sg::LParen)) {
        if (!open_level()) return error_node();
        advance();
        Expr e;
        e.kind = ExprKind::Call;
        e.a = x;
        parse_args(e.args);
        expect_punct(Sg::RParen, "to close the call");
        close_level();
        e.span = from(start);
        x = add(std::move(e));
      } else if (t.kind == TokenKind::Keyword && t.aux >= static_cast<uint8_t>(Kw::Tick) &&
                 t.aux <= static_cast<uint8_t>(Kw::Percent)) {
        // The unit keywords must stay adjacent in Kw from Tick to Percent for the range test above
        // to hold. Singular and plural map to the same unit.
        Kw k = static_cast<Kw>(t.aux);
        Expr e;
        e.kind = ExprKind::WithUnit;
        e.a = x;
        e.unit = (k == Kw::Tick || k == Kw::Ticks)     ? PriceUnit::Ticks
                 : (k == Kw::Point || k == Kw::Points) ? PriceUnit::Points
                                                       : PriceUnit::Percent;
        e.span = {start, t.end};
        advance();
        // A unit ends the suffix chain, so nothing can be indexed, called or accessed on it
        // without parentheses.
        return add(std::move(e));
      } else {
        break;
      }
    }
    return x;
  }

  void parse_args(std::vector<CallArg>& args) {
    for (;;) {
      // Allows an empty list and a trailing comma. Stopping at the line end as well means that an
      // unclosed call gives just the one message about the missing `)`.
      if (cur().is_sign(Sg::RParen) || at_line_end()) return;
      CallArg a;
      // The name is consumed only if `=` follows; otherwise it begins a positional value. Keywords
      // may serve as argument names too.
      if ((at_kind(TokenKind::Name) || at_kind(TokenKind::Keyword)) && peek(1).is_sign(Sg::Assign)) {
        a.name = std::string(tok_text(cur()));
        a.name_span = {cur().start, cur().end};
        advance();
        advance();
      }
      a.value = parse_expr();
      args.push_back(std::move(a));
      if (stop_) return;
      if (!eat_punct(Sg::Comma)) return;
    }
  }

  ExprId parse_primary() {
    if (stop_) return error_node();
    const Token& t = cur();
    Expr e;
    e.span = {t.start, t.end};
    switch (t.kind) {
      case TokenKind::Name:
        e.kind = ExprKind::Name;
        e.name = std::string(tok_text(t));
        advance();
        return add(std::move(e));
      case TokenKind::Number:
      case TokenKind::Duration:
        e.kind = t.kind == TokenKind::Number ? ExprKind::Number : ExprKind::Duration;
        e.number = t.number;
        advance();
        return add(std::move(e));
      case TokenKind::Colour:
        e.kind = ExprKind::Color;
        e.color = t.colour;
        advance();
        return add(std::move(e));
      case TokenKind::OpenQuote:
        return parse_text();
      case TokenKind::Keyword:
        switch (static_cast<Kw>(t.aux)) {
          case Kw::True:
          case Kw::False:
            e.kind = ExprKind::Bool;
            e.boolean = t.is_kw(Kw::True);
            advance();
            return add(std::move(e));
          case Kw::Na:
            e.kind = ExprKind::Na;
            advance();
            return add(std::move(e));
          // Inside an expression keep is read as an ordinary name; at the start of a statement
          // parse_statement takes it as a declaration instead.
          case Kw::Keep:
            e.kind = ExprKind::Name;
            e.name = "keep";
            advance();
            return add(std::move(e));
          case Kw::Range:
            error_here("range(...) is only used in `for i in range(n)`");
            // Consuming the word lets parse_postfix read the following `(...)` as a call on the
            // error node, so the arguments raise no extra complaint.
            advance();
            return error_node();
          default:
            break;
        }
        break;
      case TokenKind::Sign:
        if (t.is_sign(Sg::LParen)) return parse_paren();
        if (t.is_sign(Sg::LBracket)) return parse_list();
        break;
      default:
        break;
    }
    // The offending token is left unread. In `(1 + )` the `)` is reported here as a missing value
    // and then still closes the parenthesis.
    if (!stop_) diag_emit(sink_, Severity::Error, "E000", t.start, t.end, "expected a value, found " + describe(t));
    return error_node();
  }

  ExprId parse_paren() {
    uint32_t start = cur().start;
    if (!open_level()) return error_node();
    advance();
    ExprId inner = parse_expr();
    // A comma makes it a tuple, so `(a,)` is a tuple of one. Plain `(a)` adds no node and returns
    // the inner one, whose span leaves out the parentheses.
    if (cur().is_sign(Sg::Comma)) {
      Expr e;
      e.kind = ExprKind::Tuple;
      e.list.push_back(inner);
      while (!stop_ && eat_punct(Sg::Comma)) {
        if (cur().is_sign(Sg::RParen)) break;
        e.list.push_back(parse_expr());
      }
      expect_punct(Sg::RParen, "to close the tuple");
      close_level();
      e.span = from(start);
      return add(std::move(e));
    }
    expect_punct(Sg::RParen, "to close `(`");
    close_level();
    return inner;
  }

  ExprId parse_list() {
    uint32_t start = cur().start;
    if (!open_level()) return error_node();
    advance();
    Expr e;
    e.kind = ExprKind::List;
    for (;;) {
      // Accepts `[]` and a trailing comma, and gives up at a line end so that only the missing
      // bracket is reported.
      if (cur().is_sign(Sg::RBracket) || at_line_end()) break;
      e.list.push_back(parse_expr());
      if (stop_) break;
      if (!eat_punct(Sg::Comma)) break;
    }
    expect_punct(Sg::RBracket, "to close `[`");
    close_level();
    e.span = from(start);
    return add(std::move(e));
  }

  // Stops in front of the token it was looking for, so the caller must consume it.
  void skip_text_until(bool stop_at_brace) {
    for (;;) {
      TokenKind k = cur().kind;
      if (k == TokenKind::EndOfLine || k == TokenKind::EndOfScript || k == TokenKind::CloseQuote) return;
      if (stop_at_brace && k == TokenKind::InterpEnd) return;
      advance();
    }
  }

  // Expects the cursor on the opening quote. Literal pieces and `{…}` values are collected in
  // source order as parts of one Text node.
  ExprId parse_text() {
    uint32_t start = cur().start;
    advance();
    Expr e;
    e.kind = ExprKind::Text;
    for (;;) {
      const Token& t = cur();
      if (t.kind == TokenKind::TextPiece) {
        TextPart p;
        // The token holds only an index; the characters of the piece are in the token list's
        // table.
        p.literal = tl_.pieces[t.piece];
        e.parts.push_back(std::move(p));
        advance();
      } else if (t.kind == TokenKind::InterpStart) {
        advance();
        if (stop_ || !open_level()) {
          // Too deep to go on: the rest of the text is passed over and stop_ stays set, so the
          // enclosing expressions unwind.
          skip_text_until(false);
          break;
        }
        ExprId v;
        if (at_kind(TokenKind::InterpEnd)) {
          error_here("write a value inside {…}, e.g. {close}");
          v = error_node();
        } else {
          v = parse_expr();
        }
        close_level();
        TextPart p;
        p.is_value = true;
        p.value = v;
        if (at_kind(TokenKind::InterpEnd)) {
          // The closing brace token carries the number of decimals. Without one, the part keeps
          // its default.
          if (cur().aux != kNoDecimals) p.decimals = cur().aux;
          advance();
        } else {
          error_here("expected `}` to end the {…} in the text");
          // Resuming at the brace keeps the rest of the text usable after one bad value.
          skip_text_until(true);
          if (at_kind(TokenKind::InterpEnd)) advance();
        }
        e.parts.push_back(std::move(p));
      } else if (t.kind == TokenKind::CloseQuote) {
        advance();
        break;
      } else {
        // Any other token, such as a line end before the closing quote, ends the text without a
        // message from here and stays unread.
        break;
      }
    }
    e.span = from(start);
    return add(std::move(e));
  }
};

}  // namespace

// The tokens must come from this same text, because names are cut out of it by token offsets. The
// list must end with EndOfScript, the only token that ends the main loop.
SyntaxTree parse_script(std::string_view text, const TokenList& tokens, DiagSink& sink) {
  return Parser(text, tokens, sink).run();
}

}  // namespace qx::script
