// The lexer: one pass over the text with a byte of look-ahead. Blocks come from
// indentation (indent and dedent tokens), lines join after an operator, inside
// brackets and after a backslash, and texts are cut into pieces around their
// {…} interpolations. Every problem is reported and lexing goes on, so the token
// list always ends with the end-of-script token.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/helpers.hpp"
#include "script/lex/token.hpp"

namespace qx::script {

namespace {

constexpr std::string_view kKeywords[kKeywordCount] = {
    "indicator", "strategy", "with",   "input", "keep",     "if",    "elif",  "else",   "for",     "in",  "range",
    "while",     "def",      "return", "break", "continue", "pass",  "on",    "where",  "every",   "and", "or",
    "not",       "true",     "false",  "na",    "tick",     "ticks", "point", "points", "percent", "use"};

constexpr std::string_view kSigns[kSignCount] = {
    "(", ")", "[", "]",  ",",  ":",  ".", "=",  "+=", "-=", "*=", "/=", "+",  "-",
    "*", "/", "%", "**", "==", "!=", "<", "<=", ">",  ">=", "?",  "&&", "||", "!"};

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_word(char c) {
  return is_alpha(c) || is_digit(c);
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_cont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

int keyword_of(std::string_view w) {
  if (w.size() < 2 || w.size() > 9 || !(w[0] >= 'a' && w[0] <= 'z')) return -1;
  for (int i = 0; i < kKeywordCount; i++)
    if (kKeywords[i][0] == w[0] && kKeywords[i] == w) return i;
  return -1;
}

// Block keywords that start a statement: a line starting with one of them at the
// indentation of an open bracket's line closes that bracket by mistake.
bool starts_statement(std::string_view w) {
  static constexpr std::string_view kWords[] = {"if",    "on",     "for",      "def",      "use",      "elif",
                                                "else",  "keep",   "pass",     "while",    "every",    "input",
                                                "break", "return", "strategy", "continue", "indicator"};
  for (auto k : kWords)
    if (k == w) return true;
  return false;
}

struct Bracket {
  uint32_t offset;
  uint32_t line_indent;
  char sign;
};

struct Frame {
  bool interp;  // false: a text, true: a {…} inside a text
  char quote = 0;
  std::string piece;
  uint32_t piece_start = 0;
  size_t bracket_depth = 0;  // bracket stack size when the frame opened
  uint32_t questions = 0;    // `?` seen in an interpolation, for telling `:` apart
};

class Lexer {
 public:
  Lexer(std::string_view text, DiagSink& sink) : t_(text), n_(static_cast<uint32_t>(text.size())), sink_(sink) {}

  TokenList run() {
    // One allocation up front: scripts average well under one token per 3 bytes.
    out_.tokens.reserve(n_ / 3 + 16);
    check_line_lengths();
    uint32_t p = 0;
    if (n_ >= 3 && std::memcmp(t_.data(), "\xEF\xBB\xBF", 3) == 0) p = 3;
    pos_ = p;
    at_line_start_ = true;
    while (pos_ < n_) step();
    finish();
    return std::move(out_);
  }

 private:
  std::string_view t_;
  uint32_t n_;
  DiagSink& sink_;
  TokenList out_;
  uint32_t pos_ = 0;
  bool at_line_start_ = true;
  bool continuation_ = false;
  bool deep_reported_ = false;
  uint32_t line_indent_ = 0;  // indentation width of the current physical line
  std::vector<uint32_t> indents_{0};
  std::vector<Bracket> brackets_;
  std::vector<Frame> frames_;
  // Cached decision of the bracket look-ahead: valid for line feeds before `cache_until_`.
  uint32_t cache_until_ = 0;
  uint32_t cache_indent_ = 0;
  bool cache_continue_ = false;

  char at(uint32_t i) const { return i < n_ ? t_[i] : '\0'; }

  void err(uint32_t s, uint32_t e, std::string_view msg) { diag_push(sink_, "E000", s, e, msg); }

  Token& emit(TokenKind k, uint32_t s, uint32_t e, uint8_t aux = 0) {
    Token& tk = out_.tokens.emplace_back();
    tk.kind = k;
    tk.start = s;
    tk.end = e;
    tk.aux = aux;
    return tk;
  }

  void check_line_lengths() {
    uint32_t ls = 0, chars = 0;
    for (uint32_t i = 0; i < n_; i++) {
      unsigned char c = t_[i];
      if (c == '\n') {
        ls = i + 1;
        chars = 0;
        continue;
      }
      if (is_cont(c)) continue;
      if (++chars == kMaxLineChars + 1) {
        uint32_t e = i + 1;
        while (e < n_ && is_cont(t_[e])) e++;
        diag_push(sink_, "E015", ls, e, "this line is longer than 4 096 characters; split it over several lines");
      }
    }
  }

  bool in_text() const { return !frames_.empty() && !frames_.back().interp; }
  bool in_interp() const { return !frames_.empty() && frames_.back().interp; }

  // `#` followed by exactly 6 or 8 hex digits and no further word character.
  int colour_digits(uint32_t p) const {
    uint32_t k = p + 1;
    while (k < n_ && is_hex(t_[k])) k++;
    uint32_t len = k - p - 1;
    if ((len == 6 || len == 8) && !is_word(at(k))) return static_cast<int>(len);
    return 0;
  }

  void line_start() {
    at_line_start_ = false;
    uint32_t p = pos_, width = 0;
    while (p < n_ && (t_[p] == ' ' || t_[p] == '\t' || t_[p] == '\r')) {
      if (t_[p] == ' ')
        width += 1;
      else if (t_[p] == '\t')
        width += 4;
      p++;
    }
    uint32_t line_first = pos_;
    line_indent_ = width;
    pos_ = p;
    if (continuation_ || !brackets_.empty() || in_text()) {
      continuation_ = false;
      return;
    }
    char c = at(p);
    if (p >= n_ || c == '\n') return;
    if (c == '/' && at(p + 1) == '/') return;
    if (c == '#' && colour_digits(p) == 0) return;
    uint32_t top = indents_.back();
    if (width > top) {
      if (indents_.size() < kMaxBlocks + 1) {
        indents_.push_back(width);
        emit(TokenKind::Indent, p, p);
      } else if (!deep_reported_) {
        deep_reported_ = true;
        diag_push(sink_, "E015", p, p, "blocks are nested too deeply (limit 32); split this into a def");
      }
    } else if (width < top) {
      while (indents_.size() > 1 && indents_.back() > width) {
        indents_.pop_back();
        emit(TokenKind::Dedent, p, p);
      }
      if (indents_.back() != width)
        diag_push(sink_, "E010", line_first, p,
                  "this line's indentation does not match any block above (use 4 spaces)");
    }
  }

  void step() {
    if (at_line_start_) {
      line_start();
      if (pos_ >= n_) return;
    }
    if (in_text()) {
      text_char();
      return;
    }
    char c = t_[pos_];
    if (c == '\n') {
      if (in_interp()) {
        close_all_texts(pos_);
        return;
      }
      line_feed();
      return;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      pos_++;
      return;
    }
    if (is_alpha(c)) return word();
    if (is_digit(c)) return number();
    switch (c) {
      case '#':
        return hash();
      case '/':
        if (at(pos_ + 1) == '/') return comment(pos_, true);
        break;
      case '\\':
        return backslash();
      case '"':
      case '\'': {
        emit(TokenKind::OpenQuote, pos_, pos_ + 1);
        Frame f;
        f.interp = false;
        f.quote = c;
        f.piece_start = pos_ + 1;
        f.bracket_depth = brackets_.size();
        frames_.push_back(std::move(f));
        pos_++;
        return;
      }
      case '{':
      case '}':
        if (in_interp() && c == '}' && brackets_.size() <= frames_.back().bracket_depth)
          return interp_end(pos_, pos_ + 1, kNoDecimals);
        err(pos_, pos_ + 1, "braces are only used inside text, e.g. \"{close}\"");
        pos_++;
        return;
      case ':':
        if (in_interp() && brackets_.size() <= frames_.back().bracket_depth) {
          if (frames_.back().questions > 0) {
            frames_.back().questions--;
            break;
          }
          return decimals();
        }
        break;
      case '?':
        if (in_interp() && brackets_.size() <= frames_.back().bracket_depth) frames_.back().questions++;
        break;
      default:
        break;
    }
    sign();
  }

  void word() {
    uint32_t s = pos_;
    while (pos_ < n_ && is_word(t_[pos_])) pos_++;
    int k = keyword_of(t_.substr(s, pos_ - s));
    if (k >= 0)
      emit(TokenKind::Keyword, s, pos_, static_cast<uint8_t>(k));
    else
      emit(TokenKind::Name, s, pos_);
  }

  void number() {
    uint32_t s = pos_;
    auto digits = [&] {
      while (pos_ < n_ && (is_digit(t_[pos_]) || t_[pos_] == '_')) pos_++;
    };
    digits();
    if (at(pos_) == '.' && is_digit(at(pos_ + 1))) {
      pos_++;
      digits();
    }
    bool has_exp = false;
    char e = at(pos_);
    if (e == 'e' || e == 'E') {
      char d = at(pos_ + 1);
      if (is_digit(d) || ((d == '+' || d == '-') && is_digit(at(pos_ + 2)))) {
        has_exp = true;
        pos_ += (is_digit(d) ? 1 : 2);
        while (pos_ < n_ && is_digit(t_[pos_])) pos_++;
      }
    }
    uint32_t num_end = pos_;
    std::string clean;
    clean.reserve(num_end - s);
    for (uint32_t i = s; i < num_end; i++)
      if (t_[i] != '_') clean += t_[i];
    double v = 0;
    auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    if (r.ec == std::errc::result_out_of_range) v = std::strtod(clean.c_str(), nullptr);  // inf, or a tiny value
    bool bad = (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) ||
               r.ptr != clean.data() + clean.size() || !std::isfinite(v);
    if (bad) {
      if (!std::isfinite(v) || r.ec != std::errc()) v = HUGE_VAL;
      err(s, num_end, "this number is too large");
    }
    uint32_t us = pos_;
    while (pos_ < n_ && is_word(t_[pos_])) pos_++;
    std::string_view unit = t_.substr(us, pos_ - us);
    if (unit.empty()) {
      emit(TokenKind::Number, s, num_end).number = v;
      return;
    }
    double scale = 0;
    if (unit == "d")
      scale = 86400000.0;
    else if (unit == "h")
      scale = 3600000.0;
    else if (unit == "m" || unit == "min")
      scale = 60000.0;
    else if (unit == "s")
      scale = 1000.0;
    else if (unit == "ms")
      scale = 1.0;
    if (scale != 0 || unit == "us") {
      if (has_exp) err(s, pos_, "a duration cannot have an exponent; write e.g. 1500ms");
      emit(TokenKind::Duration, s, pos_).number = unit == "us" ? v / 1000.0 : v * scale;
      return;
    }
    int k = keyword_of(unit);
    if (k >= static_cast<int>(Kw::Tick) && k <= static_cast<int>(Kw::Percent)) {
      emit(TokenKind::Number, s, num_end).number = v;
      emit(TokenKind::Keyword, us, pos_, static_cast<uint8_t>(k));
      return;
    }
    err(us, pos_, "unknown unit `" + std::string(unit) + "`: durations end in us, ms, s, m (or min), h or d");
    emit(TokenKind::Number, s, pos_).number = v;
  }

  void hash() {
    uint32_t p = pos_;
    int digits = colour_digits(p);
    if (digits) {
      uint32_t v = 0;
      for (int i = 0; i < digits / 2; i++) {
        uint32_t byte = static_cast<uint32_t>(core::hex_digit_value(t_[p + 1 + 2 * i]) * 16 +
                                              core::hex_digit_value(t_[p + 2 + 2 * i]));
        v |= byte << (8 * i);
      }
      if (digits == 6) v |= 0xFF000000u;
      pos_ = p + 1 + digits;
      emit(TokenKind::Colour, p, pos_).colour = v;
      return;
    }
    if (in_interp()) {
      err(p, p + 1, "`#` inside {…} must be a color like #26a69a");
      pos_++;
      return;
    }
    uint32_t k = p + 1;
    while (k < n_ && is_hex(t_[k])) k++;
    uint32_t len = k - p - 1;
    if (len >= 3 && len <= 8 && !is_word(at(k))) {
      std::string lit(t_.substr(p, k - p));
      Diagnostic& d = diag_emit(sink_, Severity::Warning, "W104", p, k,
                                "`" + lit +
                                    "` is a comment, not a color (colors have 6 or 8 hex digits, e.g. #26a69a); to "
                                    "write a comment use //");
      d.fixes.push_back(FixIt{"Turn into a // comment", {TextEdit{"// ", p, p + 1}}});
    }
    comment(p, true);
  }

  void comment(uint32_t s, bool record) {
    uint32_t e = s;
    while (e < n_ && t_[e] != '\n') e++;
    if (record) out_.comments.push_back({s, e});
    pos_ = e;
  }

  void backslash() {
    uint32_t p = pos_;
    uint32_t k = p + 1;
    while (k < n_ && (t_[k] == ' ' || t_[k] == '\t' || t_[k] == '\r')) k++;
    char c = at(k);
    bool ok = k >= n_ || c == '\n' || (c == '/' && at(k + 1) == '/') || (c == '#' && colour_digits(k) == 0);
    if (!ok) {
      err(p, p + 1, "`\\` continues a line and must be the last thing on it");
      pos_ = p + 1;
      return;
    }
    while (k < n_ && t_[k] != '\n') k++;  // a trailing comment is skipped, not recorded
    pos_ = k < n_ ? k + 1 : k;
    at_line_start_ = true;
    continuation_ = true;
  }

  // The longest sign at p, or -1: `**` before `*=` before `*`, `!=` before `!`,
  // `&&` and `||` only as pairs.
  int match_sign(uint32_t p, size_t& len) const {
    char c = t_[p], d = at(p + 1);
    auto two = [&](char second, Sg pair, int single) {
      if (d == second) {
        len = 2;
        return static_cast<int>(pair);
      }
      len = 1;
      return single;
    };
    switch (c) {
      case '(':
        len = 1;
        return static_cast<int>(Sg::LParen);
      case ')':
        len = 1;
        return static_cast<int>(Sg::RParen);
      case '[':
        len = 1;
        return static_cast<int>(Sg::LBracket);
      case ']':
        len = 1;
        return static_cast<int>(Sg::RBracket);
      case ',':
        len = 1;
        return static_cast<int>(Sg::Comma);
      case ':':
        len = 1;
        return static_cast<int>(Sg::Colon);
      case '.':
        len = 1;
        return static_cast<int>(Sg::Dot);
      case '?':
        len = 1;
        return static_cast<int>(Sg::Question);
      case '%':
        len = 1;
        return static_cast<int>(Sg::Percent);
      case '=':
        return two('=', Sg::EqEq, static_cast<int>(Sg::Assign));
      case '+':
        return two('=', Sg::AddAssign, static_cast<int>(Sg::Plus));
      case '-':
        return two('=', Sg::SubAssign, static_cast<int>(Sg::Minus));
      case '/':
        return two('=', Sg::DivAssign, static_cast<int>(Sg::Slash));
      case '<':
        return two('=', Sg::Le, static_cast<int>(Sg::Lt));
      case '>':
        return two('=', Sg::Ge, static_cast<int>(Sg::Gt));
      case '!':
        return two('=', Sg::NotEq, static_cast<int>(Sg::Bang));
      case '&':
        return two('&', Sg::AndAnd, -1);
      case '|':
        return two('|', Sg::OrOr, -1);
      case '*':
        if (d == '*') {
          len = 2;
          return static_cast<int>(Sg::StarStar);
        }
        return two('=', Sg::MulAssign, static_cast<int>(Sg::Star));
      default:
        len = 0;
        return -1;
    }
  }

  void sign() {
    uint32_t p = pos_;
    size_t best_len = 0;
    int best = match_sign(p, best_len);
    if (best < 0) {
      unsigned char c = t_[p];
      uint32_t e = p + 1;
      while (e < n_ && is_cont(t_[e])) e++;
      if (c == '&')
        err(p, e, "write `and` (or `&&`)");
      else if (c == ';')
        err(p, e, "write one statement per line (no `;`)");
      else if (c == '|')
        err(p, e, "write `or` (or `||`)");
      else
        err(p, e, "unexpected character `" + std::string(t_.substr(p, e - p)) + "`");
      pos_ = e;
      return;
    }
    Sg sg = static_cast<Sg>(best);
    if (sg == Sg::LParen || sg == Sg::LBracket) {
      brackets_.push_back({p, line_indent_, t_[p]});
    } else if (sg == Sg::RParen || sg == Sg::RBracket) {
      size_t floor = in_interp() ? frames_.back().bracket_depth : 0;
      if (brackets_.size() > floor) brackets_.pop_back();
    }
    pos_ = p + static_cast<uint32_t>(best_len);
    emit(TokenKind::Sign, p, pos_, static_cast<uint8_t>(best));
  }

  bool ends_line_already() const {
    if (out_.tokens.empty()) return true;
    TokenKind k = out_.tokens.back().kind;
    return k == TokenKind::EndOfLine || k == TokenKind::Indent || k == TokenKind::Dedent;
  }

  bool continues_after_last() const {
    if (out_.tokens.empty()) return false;
    const Token& t = out_.tokens.back();
    if (t.kind == TokenKind::Sign)
      return t.aux == static_cast<uint8_t>(Sg::Comma) ||
             (t.aux >= static_cast<uint8_t>(Sg::Plus) && t.aux <= static_cast<uint8_t>(Sg::OrOr));
    return t.is_kw(Kw::And) || t.is_kw(Kw::Or) || t.is_kw(Kw::Not);
  }

  void line_feed() {
    uint32_t lf = pos_;
    pos_++;
    at_line_start_ = true;
    if (brackets_.empty()) {
      if (ends_line_already()) return;
      if (continues_after_last()) {
        continuation_ = true;
        return;
      }
      emit(TokenKind::EndOfLine, lf, lf);
      return;
    }
    if (bracket_continues(lf)) {
      continuation_ = true;
      return;
    }
    report_unclosed();
    if (out_.tokens.empty() || out_.tokens.back().kind != TokenKind::EndOfLine) emit(TokenKind::EndOfLine, lf, lf);
  }

  // Reports the outermost open bracket and forgets every open one.
  void report_unclosed() {
    const Bracket& b = brackets_.front();
    std::string msg = "`";
    msg += b.sign;
    msg += "` is never closed; add the matching `";
    msg += b.sign == '(' ? ')' : ']';
    msg += '`';
    err(b.offset, b.offset + 1, msg);
    brackets_.clear();
  }

  // Whether the line after a line feed inside brackets continues the statement;
  // the outermost open bracket decides. Cached up to the line it looked at, so
  // blank lines inside brackets cost nothing more.
  bool bracket_continues(uint32_t lf) {
    uint32_t bi = brackets_.front().line_indent;
    if (lf < cache_until_ && cache_indent_ == bi) return cache_continue_;
    uint32_t p = lf + 1;
    for (;;) {
      if (p >= n_) return remember(n_, bi, false);
      uint32_t ls = p, w = 0;
      while (p < n_ && (t_[p] == ' ' || t_[p] == '\t' || t_[p] == '\r')) {
        if (t_[p] == ' ')
          w += 1;
        else if (t_[p] == '\t')
          w += 4;
        p++;
      }
      char c = at(p);
      bool skip = p >= n_ || c == '\n' || (c == '/' && at(p + 1) == '/') || (c == '#' && colour_digits(p) == 0);
      if (skip) {
        while (p < n_ && t_[p] != '\n') p++;
        if (p < n_) p++;
        continue;
      }
      (void)ls;
      if (c == ')' || c == ']') return remember(p, bi, true);
      if (w < bi) return remember(p, bi, false);
      if (w > bi) return remember(p, bi, true);
      if (!is_alpha(c)) return remember(p, bi, true);
      uint32_t e = p;
      while (e < n_ && is_word(t_[e])) e++;
      if (starts_statement(t_.substr(p, e - p))) return remember(p, bi, false);
      while (e < n_ && (t_[e] == ' ' || t_[e] == '\t')) e++;
      char a = at(e), b = at(e + 1);
      if (a == '=' && b != '=') return remember(p, bi, false);
      if ((a == '+' || a == '-' || a == '*' || a == '/') && b == '=') return remember(p, bi, false);
      return remember(p, bi, true);
    }
  }

  bool remember(uint32_t until, uint32_t indent, bool cont) {
    cache_until_ = until;
    cache_indent_ = indent;
    cache_continue_ = cont;
    return cont;
  }

  void flush_piece(Frame& f, uint32_t end) {
    if (f.piece.empty()) return;
    Token& tk = emit(TokenKind::TextPiece, f.piece_start, end);
    tk.piece = static_cast<uint32_t>(out_.pieces.size());
    out_.pieces.push_back(std::move(f.piece));
    f.piece.clear();
  }

  // A line feed or the end of the text closes every open text and interpolation.
  void close_all_texts(uint32_t at_off) {
    if (frames_.empty()) return;
    size_t depth = frames_.front().bracket_depth;
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.interp) {
        emit(TokenKind::InterpEnd, at_off, at_off, kNoDecimals);
      } else {
        flush_piece(f, at_off);
        emit(TokenKind::CloseQuote, at_off, at_off);
        err(at_off, at_off, "this text is not closed: add the closing quote");
      }
      frames_.pop_back();
    }
    if (brackets_.size() > depth) brackets_.resize(depth);
  }

  void text_char() {
    Frame& f = frames_.back();
    char c = t_[pos_];
    if (f.piece.empty()) f.piece_start = pos_;
    if (c == f.quote) {
      flush_piece(f, pos_);
      emit(TokenKind::CloseQuote, pos_, pos_ + 1);
      frames_.pop_back();
      pos_++;
      return;
    }
    if (c == '\n') {
      close_all_texts(pos_);
      return;  // the line feed itself is read next, outside the text
    }
    if (c == '\\') {
      char e = at(pos_ + 1);
      char r = 0;
      switch (e) {
        case '"':
          r = '"';
          break;
        case '\'':
          r = '\'';
          break;
        case '\\':
          r = '\\';
          break;
        case 'n':
          r = '\n';
          break;
        case 't':
          r = '\t';
          break;
        default:
          break;
      }
      if (r != 0 && pos_ + 1 < n_) {
        f.piece += r;
        pos_ += 2;
      } else {
        err(pos_, pos_ + 1, "unknown escape; use \\n \\t \\\" \\' or \\\\");
        f.piece += '\\';
        pos_++;
      }
      return;
    }
    if (c == '{' && at(pos_ + 1) == '{') {
      f.piece += '{';
      pos_ += 2;
      return;
    }
    if (c == '}' && at(pos_ + 1) == '}') {
      f.piece += '}';
      pos_ += 2;
      return;
    }
    if (c == '}') {
      err(pos_, pos_ + 1, "a single `}` in text: write `}}` for a brace");
      f.piece += '}';
      pos_++;
      return;
    }
    if (c == '{') {
      flush_piece(f, pos_);
      emit(TokenKind::InterpStart, pos_, pos_ + 1);
      Frame in;
      in.interp = true;
      in.bracket_depth = brackets_.size();
      pos_++;
      frames_.push_back(std::move(in));
      return;
    }
    f.piece += c;
    pos_++;
  }

  void interp_end(uint32_t s, uint32_t e, uint8_t decimals) {
    emit(TokenKind::InterpEnd, s, e, decimals);
    frames_.pop_back();
    pos_ = e;
    if (in_text()) {
      frames_.back().piece.clear();
      frames_.back().piece_start = e;
    }
  }

  void decimals() {
    uint32_t colon = pos_;
    uint32_t p = pos_ + 1;
    while (p < n_ && t_[p] == ' ') p++;
    uint32_t ds = p;
    while (p < n_ && is_digit(t_[p])) p++;
    uint32_t de = p;
    while (p < n_ && t_[p] == ' ') p++;
    // Any number of digits naming 0 to 10 ({close:02}, {close:010}); a larger one is
    // refused however it is written.
    int value = -1;
    if (de > ds) {
      value = 0;
      for (uint32_t i = ds; i < de && value <= 10; i++) value = value * 10 + (t_[i] - '0');
      if (value > 10) value = -1;
    }
    bool brace = at(p) == '}';
    if (value >= 0 && brace) return interp_end(colon, p + 1, static_cast<uint8_t>(value));
    uint32_t e = p < n_ && t_[p] != '\n' ? p + 1 : p;
    while (e < n_ && is_cont(t_[e])) e++;
    err(colon, e, "after `:` write the number of decimals (0-10), e.g. {close:2}");
    uint8_t d = value >= 0 ? static_cast<uint8_t>(value) : kNoDecimals;
    interp_end(colon, brace ? p + 1 : p, d);
  }

  void finish() {
    while (!frames_.empty()) close_all_texts(n_);
    if (!brackets_.empty()) report_unclosed();
    if (!out_.tokens.empty() && out_.tokens.back().kind != TokenKind::EndOfLine &&
        out_.tokens.back().kind != TokenKind::Dedent)
      emit(TokenKind::EndOfLine, n_, n_);
    for (size_t i = 1; i < indents_.size(); i++) emit(TokenKind::Dedent, n_, n_);
    emit(TokenKind::EndOfScript, n_, n_);
  }
};

}  // namespace

std::string_view keyword_text(Kw k) {
  return kKeywords[static_cast<int>(k)];
}
std::string_view sign_text(Sg s) {
  return kSigns[static_cast<int>(s)];
}

TokenList tokenize(std::string_view text, DiagSink& sink) {
  if (text.size() > kMaxScriptBytes) {
    diag_emit(sink, Severity::Error, "E015", 0, 0,
              "this script is " + std::to_string(text.size() / 1024) +
                  " KiB; the limit is 64 KiB. Split it into smaller scripts");
    TokenList out;
    out.tokens.emplace_back();  // end of script at (0, 0)
    return out;
  }
  return Lexer(text, sink).run();
}

}  // namespace qx::script
