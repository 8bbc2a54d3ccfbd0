/*
 * Reads the pool configuration, a line-based text of settings, pool and menu sections, into a
 * PoolsConfig. pools_cfg_parse finds the file from the lake's location and falls back to the
 * built-in text when it cannot be read. Both texts go through pools_cfg_parse_text, which tracks
 * the current section line by line and stops at the first error. Error messages start with the
 * label of the text they concern, and a successful result carries that label with a checksum.
 */
#include "macro/signals/pools.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "core/utf8.hpp"
#include "macro/core/fnv.hpp"
#include "macro/core/vocabulary.hpp"

#include "macro/signals/pools_cfg.inc"

namespace qx::macro {

namespace {

std::string line_msg(size_t line, std::string_view text) {
  return "line " + std::to_string(line) + ": " + std::string(text);
}

// The words are views into s, so the text behind it must outlive them. white_space_len gives the
// byte length of the white space at the front, which lets a multi-byte space be skipped in one
// step.
std::vector<std::string_view> white_space_words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const size_t w = white_space_len(s.substr(i));
    if (w > 0) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += w;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  // The last word has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// A decimal number: [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits], finite.
std::optional<double> parse_decimal(std::string_view s) {
  size_t i = 0;
  // The sign is handled by hand because std::from_chars does not accept a leading '+'. The body is
  // parsed without it and negated at the end.
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t mantissa = i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // "5." and ".5" pass, while "." or a bare sign does not. Words such as "inf" and "nan" fail here
  // too, having no digits.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Trailing characters make the whole text invalid, so "10%" is not read as 10.
  if (i != s.size()) return std::nullopt;
  const std::string_view body = s.substr(mantissa);
  double v = 0;
  const auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // out of range: too small reads as zero, too large is not a finite number. The
    // decimal magnitude tells which: the exponent plus the place of the first digit.
    const size_t e = body.find_first_of("eE");
    const std::string_view m = body.substr(0, e);
    const size_t dot = std::min(m.find('.'), m.size());
    const size_t first = m.find_first_not_of("0.");
    // Place of the first nonzero digit relative to the point: "1" gives 1 and "0.001" gives -3.
    // Adding the exponent, "1e-400" comes to -399 and reads as 0, while "0.001e400" comes to 397
    // and is refused.
    long long magnitude = first == std::string_view::npos ? -1
                          : first < dot                   ? static_cast<long long>(dot - first)
                                                          : -static_cast<long long>(first - dot);
    if (e != std::string_view::npos) {
      std::string_view ex = body.substr(e + 1);
      const bool minus = !ex.empty() && ex.front() == '-';
      if (!ex.empty() && (ex.front() == '+' || ex.front() == '-')) ex.remove_prefix(1);
      long long x = 0;
      // The cap keeps an exponent of any length from overflowing x.
      for (char c : ex) x = std::min<long long>(x * 10 + (c - '0'), 1'000'000'000);
      magnitude += minus ? -x : x;
    }
    if (magnitude > 0) return std::nullopt;
    v = 0;
  } else if (ec != std::errc() || p != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

// Drops the fraction, so 3.9 becomes 3. Negative values and NaN become 0, and values from 2^64 up
// become the largest integer, because casting them directly would be undefined.
uint64_t top_k_of(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

enum class Section : uint8_t { None, Settings, Pool, Menu };

}  // namespace

// A view of the embedded bytes, not a copy; its length comes from the array's size.
std::string_view pools_cfg_builtin_text() {
  return {reinterpret_cast<const char*>(kPoolsCfgBytes), sizeof kPoolsCfgBytes};
}

std::expected<PoolsConfig, std::string> pools_cfg_parse_text(std::string_view text, std::string_view label) {
  PoolsConfig cfg;
  // Failures leave through here, which gives the messages their "label: " prefix; the fuzz target
  // checks for it.
  const auto fail = [&](std::string msg) { return std::unexpected(std::string(label) + ": " + msg); };
  Section section = Section::None;
  // An index rather than a pointer, because adding a pool can move the vector's elements.
  size_t pool = 0;
  std::string menu;
  size_t line_no = 0, pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    ++line_no;
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A '#' starts a comment anywhere on the line, so titles, notes and other values cannot
    // contain one.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = core::trim_unicode_white(line);
    if (line.empty()) continue;

    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view inner = line.substr(1, line.size() - 2);
      const auto words = white_space_words(inner);
      if (words.size() == 1 && words[0] == "settings") {
        section = Section::Settings;
      } else if (words.size() >= 2 && words[0] == "pool") {
        // Only the second word counts as the id; further words in the brackets are ignored. The
        // title starts out as the id until a title key replaces it.
        const std::string id(words[1]);
        for (const PoolSpec& p : cfg.pools)
          if (p.id == id) return fail(line_msg(line_no, "pool '" + id + "' is defined twice"));
        PoolSpec p;
        p.id = id;
        p.title = id;
        cfg.pools.push_back(std::move(p));
        pool = cfg.pools.size() - 1;
        section = Section::Pool;
      } else if (words.size() >= 2 && words[0] == "menu") {
        menu = std::string(words[1]);
        // Unlike a pool, a menu may be opened again: try_emplace keeps what is there, and later
        // keys add to it or overwrite it.
        cfg.menus.try_emplace(menu);
        section = Section::Menu;
      } else {
        return fail(line_msg(line_no, "unknown section '[" + std::string(inner) + "]'"));
      }
      continue;
    }

    // Splits at the first '=', so a value may contain more of them: "note = a=b" gives "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(line_msg(line_no, "expected key = value"));
    const std::string_view key = core::trim_unicode_white(line.substr(0, eq));
    const std::string_view value = core::trim_unicode_white(line.substr(eq + 1));
    const auto number = [&](std::string_view t) -> std::expected<double, std::string> {
      if (auto v = parse_decimal(t)) return *v;
      return std::unexpected(line_msg(line_no, "'" + std::string(t) + "' is not a number"));
    };
    switch (section) {
      case Section::None:
        return fail(line_msg(line_no, "key outside a section"));
      case Section::Settings: {
        // Stays null only for top_k, which is an integer and needs its own conversion. An unknown
        // key is reported before its value is looked at.
        double* target = nullptr;
        if (key == "equity_usd")
          target = &cfg.equity_usd;
        else if (key == "risk_per_signal_pct")
          target = &cfg.risk_per_signal_pct;
        else if (key == "max_pool_weight_pct")
          target = &cfg.max_pool_weight_pct;
        else if (key == "scenario_loss_cap_pct")
          target = &cfg.scenario_loss_cap_pct;
        else if (key == "participation_pct")
          target = &cfg.participation_pct;
        else if (key == "cost_bp")
          target = &cfg.cost_bp;
        else if (key == "book_vol_target_pct")
          target = &cfg.book_vol_target_pct;
        else if (key == "borrow_bp_annual")
          target = &cfg.borrow_bp_annual;
        else if (key != "top_k")
          return fail(line_msg(line_no, "unknown setting '" + std::string(key) + "'"));
        auto v = number(value);
        if (!v) return fail(v.error());
        if (target)
          *target = *v;
        else
          cfg.top_k = top_k_of(*v);
        break;
      }
      case Section::Pool: {
        // The etf, stocks, future and option keys here fill the pool's own menu; the named menus
        // in cfg.menus are separate.
        PoolSpec& p = cfg.pools[pool];
        std::string* target = nullptr;
        if (key == "title")
          target = &p.title;
        else if (key == "etf")
          target = &p.menu.etf;
        else if (key == "stocks")
          target = &p.menu.stocks;
        else if (key == "future")
          target = &p.menu.future;
        else if (key == "option")
          target = &p.menu.option;
        else if (key == "note")
          target = &p.note;
        if (target) {
          *target = std::string(value);
        } else if (key == "sector") {
          p.sector = std::string(value);
        } else if (key == "members") {
          // Each token is a ticker with an optional weight, 1 by default: "AAA:2 BBB" gives AAA 2
          // and BBB 1. A second members line in the same pool adds to the first.
          for (std::string_view token : white_space_words(value)) {
            const size_t colon = token.find(':');
            PoolMember m{std::string(token.substr(0, colon)), 1};
            if (colon != std::string_view::npos) {
              auto w = number(token.substr(colon + 1));
              if (!w) return fail(w.error());
              // Written as a negation so that anything not above 0 is refused, zero included.
              if (!(*w > 0)) return fail(line_msg(line_no, "weight of " + m.ticker + " must be positive"));
              m.weight = *w;
            }
            p.members.push_back(std::move(m));
          }
        } else {
          return fail(line_msg(line_no, "unknown pool key '" + std::string(key) + "'"));
        }
        break;
      }
      case Section::Menu: {
        MenuTexts& m = cfg.menus[menu];
        if (key == "etf")
          m.etf = std::string(value);
        else if (key == "stocks")
          m.stocks = std::string(value);
        else if (key == "future")
          m.future = std::string(value);
        else if (key == "option")
          m.option = std::string(value);
        else
          return fail(line_msg(line_no, "unknown menu key '" + std::string(key) + "'"));
        break;
      }
    }
  }
  // Can be checked only once the whole text is read, since members may come on any line of a
  // section. That is why this message has no line number.
  for (const PoolSpec& p : cfg.pools)
    if (p.members.empty()) return fail("pool '" + p.id + "' has no members");
  // Carriage returns are left out of the checksum, so copies that differ only in CRLF or LF
  // endings get the same one. Comments do count.
  cfg.source = std::string(label) + " (checksum " + fnv1a64_hex(fnv1a64_skip_cr(text)) + ")";
  return cfg;
}

// The file is looked up two levels above the lake: "/srv/data/lake" gives
// "/srv/config/macro/pools.cfg". With only one part, as in "lake", there is no second parent and
// the path starts at the current directory. Trailing slashes are removed first, as parent_path
// would otherwise strip just the slash and stay a level too deep.
std::string pools_cfg_path(const std::string& lake_root) {
  namespace fs = std::filesystem;
  // The parent as a path's own parts see it: a root, an empty path or a path whose
  // last part is its only one has none beyond the empty path.
  const auto parent = [](std::string p) -> std::optional<std::string> {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/") return std::nullopt;
    return fs::path(p).parent_path().string();
  };
  std::optional<std::string> root = parent(lake_root);
  if (root) root = parent(*root);
  const fs::path base = root ? fs::path(*root) : fs::path(".");
  return (base / "config" / "macro" / "pools.cfg").string();
}

// The built-in text stands in for a file that is missing, unreadable or not valid UTF-8. A file
// that reads well but does not parse returns its error, so a typing mistake never silently
// switches to the built-in pools.
std::expected<PoolsConfig, std::string> pools_cfg_parse(const std::string& lake_root) {
  const std::string path = pools_cfg_path(lake_root);
  std::string text;
  bool read = false;
  {
    // With an error code, a failed file check counts as no file instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      // Binary mode keeps the bytes as they are on disk, line endings included.
      std::ifstream in(path, std::ios::binary);
      if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        read = !in.bad() && utf8_is_valid(text);
      }
    }
  }
  if (!read) return pools_cfg_parse_text(pools_cfg_builtin_text(), kPoolsBuiltInLabel);
  return pools_cfg_parse_text(text, path);
}

}  // namespace qx::macro
