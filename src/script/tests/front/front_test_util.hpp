// Helpers shared by the front-end tests: compact renderings of tokens and diagnostics.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/diag/diag.hpp"
#include "script/front.hpp"
#include "script/lex/token.hpp"
#include "script/parse/parser.hpp"

namespace qx::script::testing {

// Turns tokens and diagnostics into short text, so a test can compare a whole result with one
// string literal or a golden file. parse_only runs the stages by hand: tokenize and parse_script
// report into one sink, and finish_diagnostics then makes the list that dump_diags prints. For the
// corpus run, corpus_scripts finds the scripts and read_file loads them and their expected output.
inline std::string fmt_num(double v) {
  char b[64];
  // 17 significant digits tell any two doubles apart, while short values stay short: 0.25 prints
  // as 0.25. Infinity prints as inf.
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// "name num(30) kw(ticks) eol eos": one word per token.
inline std::string dump_tokens(const TokenList& tl) {
  std::string s;
  for (const Token& t : tl.tokens) {
    if (!s.empty()) s += ' ';
    switch (t.kind) {
      case TokenKind::EndOfLine:
        s += "eol";
        break;
      case TokenKind::Indent:
        s += "indent";
        break;
      case TokenKind::Dedent:
        s += "dedent";
        break;
      case TokenKind::EndOfScript:
        s += "eos";
        break;
      case TokenKind::Name:
        s += "name";
        break;
      case TokenKind::Number:
        s += "num(" + fmt_num(t.number) + ")";
        break;
      case TokenKind::Duration:
        s += "dur(" + fmt_num(t.number) + ")";
        break;
      case TokenKind::Colour: {
        char b[16];
        // Eight digits with leading zeros, alpha first, then blue, green and red: #26a69a prints
        // as ff9aa626.
        std::snprintf(b, sizeof b, "%08x", t.colour);
        s += std::string("col(") + b + ")";
        break;
      }
      case TokenKind::OpenQuote:
        s += "\"";
        break;
      case TokenKind::TextPiece:
        // The token holds an index into tl.pieces. The text there already has its escapes
        // resolved, so a real line feed may appear in the dump.
        s += "piece(" + tl.pieces[t.piece] + ")";
        break;
      case TokenKind::InterpStart:
        s += "{";
        break;
      case TokenKind::InterpEnd:
        // Here aux is the number of decimals; for keywords and signs below, the same field holds
        // the enum value.
        s += t.aux == kNoDecimals ? std::string("}") : "}:" + std::to_string(t.aux);
        break;
      case TokenKind::CloseQuote:
        s += "\"/";
        break;
      case TokenKind::Keyword:
        s += "kw(" + std::string(keyword_text(static_cast<Kw>(t.aux))) + ")";
        break;
      case TokenKind::Sign:
        s += std::string(sign_text(static_cast<Sg>(t.aux)));
        break;
    }
  }
  return s;
}

// Diagnostics one per line, each with its fix-its indented below it.
inline std::string dump_diags(const std::vector<Diagnostic>& ds) {
  std::string s;
  for (const Diagnostic& d : ds) {
    s += diag_to_line(d);
    s += '\n';
    for (const FixIt& f : d.fixes) {
      s += "  fix \"" + f.label + "\":";
      for (const TextEdit& e : f.edits) {
        std::string t;
        // Line feeds are written as \n to keep each edit on one line. Quotes stay as they are, so
        // expected strings must not escape them.
        for (char c : e.text) t += c == '\n' ? std::string("\\n") : std::string(1, c);
        // Offsets are half-open, so an insertion shows equal ends, as in [0,0).
        s += " [" + std::to_string(e.start) + "," + std::to_string(e.end) + ")=\"" + t + "\"";
      }
      s += '\n';
    }
    if (d.note) {
      s += "  note: ";
      for (char c : *d.note) s += c == '\n' ? std::string("\\n") : std::string(1, c);
      s += '\n';
    }
  }
  return s;
}

// Lexing and parsing only, without the checker: what the parser itself reports.
inline FrontResult parse_only(std::string_view text) {
  FrontResult r;
  DiagSink sink;
  r.tokens = tokenize(text, sink);
  r.tree = parse_script(text, r.tokens, sink);
  // Copied out before the sink is moved from on the next line.
  r.errors = sink.errors;
  r.diagnostics = finish_diagnostics(std::move(sink), text);
  return r;
}

// The whole content of a file.
inline std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps the bytes as stored, so offsets and golden comparisons hold on every
  // platform. A file that cannot be opened reads as empty, the same as the expected output of a
  // clean script, so check that it exists first.
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The corpus scripts (corpus/*.vantle beside the tests), sorted; empty when
// QX_SOURCE_DIR (set by ctest) is missing.
inline std::vector<std::filesystem::path> corpus_scripts() {
  std::vector<std::filesystem::path> scripts;
  const char* root = std::getenv("QX_SOURCE_DIR");
  if (!root) return scripts;
  std::filesystem::path dir = std::filesystem::path(root) / "src/script/tests/front/corpus";
  if (!std::filesystem::is_directory(dir)) return scripts;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".vantle") scripts.push_back(e.path());
  // Directory order is unspecified; sorting gives the same run order everywhere.
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

}  // namespace qx::script::testing
