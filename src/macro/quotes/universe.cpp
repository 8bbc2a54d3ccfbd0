/*
 * Turns the text of symbols.cfg into groups of symbols with optional weights, a map of meta values
 * and a fingerprint of the text. The compiled-in bytes go through the same parser as a text handed
 * in by a caller. The parser makes one pass and remembers only whether [meta] is open and which
 * group came last, so the order of the lines decides where a key belongs. It stops at the first
 * fault and returns a message instead of a partial result. The two list functions at the end work
 * on parsed groups alone.
 */
#include "macro/quotes/universe.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "core/utf8.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/fnv.hpp"
#include "macro/core/vocabulary.hpp"
#include "macro/quotes/symbols_cfg.inc"

namespace qx::macro {

namespace {

std::string line_msg(size_t line, std::string_view what) {
  return "symbols.cfg line " + std::to_string(line) + ": " + std::string(what);
}

// Folds only the ASCII letters, so the result does not depend on the locale.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The standard text of a 64-bit float: sign, digits, fraction, exponent; inf, infinity
// and NaN in any case.
std::optional<double> parse_float_text(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view body = s;
  // The sign is taken off here and put back at the end, because from_chars does not accept a
  // leading plus.
  if (body.front() == '+' || body.front() == '-') neg = body.front() == '-', body.remove_prefix(1);
  if (ieq(body, "inf") || ieq(body, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
  if (ieq(body, "nan")) return neg ? -std::nan("") : std::nan("");
  // A second sign must be refused here: from_chars takes a minus itself and would read "+-1" as
  // -1.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  // Keeps out the spellings from_chars knows beyond plain decimals, such as "nan(1)".
  for (char c : body)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // The number must use up the whole text: "1e" stops after the 1 and is refused. An out-of-range
  // result passes, as its text was still well formed.
  if (end != body.data() + body.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
    return std::nullopt;
  // Out of range, from_chars leaves the value alone; the standard conversion gives an
  // infinity for a number too large ("1e400") and zero or the nearest tiny value for one
  // too small, and so does the weight. The text holds only digits, points, signs and "e".
  if (ec == std::errc::result_out_of_range) v = std::strtod(std::string(body).c_str(), nullptr);
  // Negating last also gives "-0" its negative zero.
  return neg ? -v : v;
}

// The pieces are views into the argument, so its text must outlive them. Runs of white space give
// no empty pieces: "A  B" yields two.
std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool in = false;
  while (i < s.size()) {
    // A white space character may take several bytes, so the length found is also the step past
    // it.
    const size_t w = white_space_len(s.substr(i));
    if (w) {
      if (in) out.push_back(s.substr(start, i - start)), in = false;
      i += w;
    } else {
      if (!in) start = i, in = true;
      ++i;
    }
  }
  if (in) out.push_back(s.substr(start));
  return out;
}

}  // namespace

std::string_view universe_builtin_text() {
  // The length comes from the array's size, so no closing zero byte is needed.
  return {reinterpret_cast<const char*>(kSymbolsCfgBytes), sizeof kSymbolsCfgBytes};
}

std::expected<SymbolUniverse, std::string> universe_parse(std::string_view text) {
  SymbolUniverse u;
  bool in_meta = false;
  size_t line_no = 0, pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Without a further line feed the position jumps to the end, so a last line with no line end
    // is still read.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = core::trim_unicode_white(line);
    if (line.empty() || line.front() == '#') continue;
    if (line == "[meta]") {
      in_meta = true;
      continue;
    }
    // The shortest header is "[group ]" with eight characters, which gives an empty id. For
    // "[group a]", nine long, the id is the one character from position 7.
    if (line.size() >= 8 && line.starts_with("[group ") && line.back() == ']') {
      UniverseGroup g;
      g.id = std::string(core::trim_unicode_white(line.substr(7, line.size() - 8)));
      // The id serves as the title until a title key replaces it.
      g.title = g.id;
      u.groups.push_back(std::move(g));
      in_meta = false;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::unexpected(line_msg(line_no, "expected key = value"));
    const std::string key(core::trim_unicode_white(line.substr(0, eq)));
    const std::string_view value = core::trim_unicode_white(line.substr(eq + 1));
    // This comes before the check for a group, so meta keys may stand ahead of the first one. A
    // repeated key keeps its last value.
    if (in_meta) {
      u.meta[key] = std::string(value);
      continue;
    }
    if (u.groups.empty()) return std::unexpected(line_msg(line_no, "key outside a group"));
    // Keys go to the newest group; once [meta] has opened, only a new group header leads back
    // here.
    UniverseGroup& g = u.groups.back();
    if (key == "title") {
      g.title = std::string(value);
    } else if (key == "parent") {
      g.parent = std::string(value);
    } else if (key == "symbols") {
      for (std::string_view piece : split_white(value)) {
        const size_t colon = piece.find(':');
        UniverseSymbol s;
        // With no colon the position is npos and the whole piece becomes the symbol.
        s.symbol = std::string(piece.substr(0, colon));
        // A colon demands a weight: "X" is fine without one, "X:" is an error.
        if (colon != std::string_view::npos) {
          s.weight = parse_float_text(piece.substr(colon + 1));
          if (!s.weight) return std::unexpected(line_msg(line_no, "bad weight in " + std::string(piece)));
        }
        g.symbols.push_back(std::move(s));
      }
    } else {
      return std::unexpected(line_msg(line_no, "unknown key " + key));
    }
  }
  if (u.groups.empty()) return std::unexpected(std::string("symbols.cfg has no groups"));
  // Hashes the text as given, so a changed comment or line end changes the fingerprint too.
  u.fingerprint = fnv1a64_hex(fnv1a64(text));
  return u;
}

SymbolUniverse universe_builtin() {
  auto u = universe_parse(universe_builtin_text());
  // A fault in the compiled-in text ends the program, so callers get a universe without an error
  // to handle.
  if (!u) {
    std::fprintf(stderr, "compiled symbols.cfg parses (checked by a test): %s\n", u.error().c_str());
    std::abort();
  }
  return std::move(*u);
}

// The set only answers whether a symbol was seen; the list keeps the order of first appearance.
std::vector<std::string> universe_symbols_unique(const std::vector<UniverseGroup>& groups) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const UniverseGroup& g : groups)
    for (const UniverseSymbol& s : g.symbols)
      if (seen.insert(s.symbol).second) out.push_back(s.symbol);
  return out;
}

std::vector<std::string> chain_core_symbols(const std::vector<UniverseGroup>& groups) {
  std::vector<std::string> out = {"SPY", "QQQ", "IWM"};
  // Only the first group with this id counts. Without one, the three fixed symbols are the whole
  // list.
  for (const UniverseGroup& g : groups)
    if (g.id == "sectors") {
      for (const UniverseSymbol& s : g.symbols) out.push_back(s.symbol);
      break;
    }
  return out;
}

}  // namespace qx::macro
