// The board fixture format ("qx.macro-board/1"), one directive a line; blank lines and
// lines starting with "#" are skipped, fields are separated by blanks:
//   status TEXT...           the worker's status text (the rest of the line)
//   signed_in 0|1            the broker's connected flag
//   interval MS              the poll interval
//   requests N               requests sent in the last minute
//   history DONE TOTAL       the two daily-close counters
//   poll AGE_MS DURATION_MS  the last poll, AGE_MS before now
//   refused SYM...           symbols the broker named as invalid
//   quote SYMBOL KEY=VALUE...
//     kind=equity|index|future|other; last, bid, ask, mark, close, chg, pct, vol, high,
//     low (numbers); quote_age, trade_age, rx_age (ms before now; an absent quote or
//     trade age leaves that time unknown, an absent rx_age is 0); contract=TEXT;
//     trail=V,V,... (daily closes, oldest first)
#include "macro/ui/pages/quotes/fixture.hpp"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "macro/quotes/universe.hpp"

namespace qx::macro_ui {
namespace {

// The fields are views into `line`, so they last only as long as the caller's text. Runs of blanks
// count as one separator and blanks at either end add nothing: "poll  3000 12" gives poll, 3000
// and 12. A line of blanks gives an empty vector, which the reader takes as a line to skip.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The token has to be used up to its last character, so "1.5x" and an empty token are refused.
// from_chars also reads "inf" and "nan"; the isfinite test turns those away, so a parsed value is
// finite.
std::optional<double> number(std::string_view t) {
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Takes a minus sign, so a caller that needs a count tests for >= 0 itself; ages are not tested,
// and a negative one gives a time after now. "12.5" stops at the point and is refused, as is a
// number too large for 64 bits.
std::optional<int64_t> whole(std::string_view t) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

// Directives with a fixed number of arguments test the word and the arguments in one condition, so
// a known word with bad arguments falls through to the last branch and is reported with its line.
// The first error ends the reading and no partial board is returned.
std::expected<macro::QuoteBoard, std::string> quote_board_fixture(std::string_view text, int64_t now_ms) {
  macro::QuoteBoard board = macro::board_new();
  board.universe = std::make_shared<const macro::SymbolUniverse>(macro::universe_builtin());
  auto book = std::make_shared<macro::QuoteBook>();
  size_t line_no = 0;
  auto fail = [&](std::string_view why) {
    return std::unexpected("board fixture line " + std::to_string(line_no) + ": " + std::string(why));
  };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    // fields() splits at blanks and tabs alone, so a carriage return left here would stick to the
    // last field and make a number unreadable.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = fields(line);
    if (f.empty() || f[0].starts_with('#')) continue;
    const std::string_view d = f[0];
    auto need = [&](size_t n) { return f.size() == n + 1; };
    if (d == "status") {
      // The directive is the first field, so the first match is the directive itself and 6 is its
      // length. The text is cut from the line rather than joined from the fields to keep its inner
      // blanks; a bare "status" sets an empty status, not an absent one.
      const size_t at = line.find("status") + 6;
      std::string_view rest = line.substr(at);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      board.status = std::string(rest);
    } else if (d == "signed_in" && need(1) && (f[1] == "0" || f[1] == "1")) {
      board.signed_in = f[1] == "1";
    } else if (d == "interval" && need(1) && whole(f[1]) && *whole(f[1]) >= 0) {
      board.quote_interval_ms = uint64_t(*whole(f[1]));
    } else if (d == "requests" && need(1) && whole(f[1]) && *whole(f[1]) >= 0) {
      board.requests_last_minute = uint64_t(*whole(f[1]));
    } else if (d == "history" && need(2) && whole(f[1]) && whole(f[2]) && *whole(f[1]) >= 0 && *whole(f[2]) >= 0) {
      board.history_done = uint64_t(*whole(f[1]));
      board.history_total = uint64_t(*whole(f[2]));
    } else if (d == "poll" && need(2) && whole(f[1]) && number(f[2])) {
      book->last_poll_ms = now_ms - *whole(f[1]);
      book->last_poll_duration_ms = *number(f[2]);
    } else if (d == "refused") {
      for (size_t i = 1; i < f.size(); ++i) book->invalid_symbols.emplace_back(f[i]);
    } else if (d == "quote" && f.size() >= 2) {
      macro::QuoteEntry e;
      e.row.symbol = std::string(f[1]);
      for (size_t i = 2; i < f.size(); ++i) {
        const size_t eq = f[i].find('=');
        if (eq == std::string_view::npos) return fail("a quote field is KEY=VALUE");
        const std::string_view k = f[i].substr(0, eq), v = f[i].substr(eq + 1);
        // The ten numeric keys share one parse and store through a pointer to the entry's own
        // member; a null slot sends the key on to the branches below.
        std::optional<double>* slot = k == "last"    ? &e.row.last
                                      : k == "bid"   ? &e.row.bid
                                      : k == "ask"   ? &e.row.ask
                                      : k == "mark"  ? &e.row.mark
                                      : k == "close" ? &e.row.close
                                      : k == "chg"   ? &e.row.net_change
                                      : k == "pct"   ? &e.row.percent_change
                                      : k == "vol"   ? &e.row.volume
                                      : k == "high"  ? &e.row.high
                                      : k == "low"   ? &e.row.low
                                                     : nullptr;
        if (slot) {
          if (!number(v)) return fail("not a number: " + std::string(v));
          *slot = number(v);
        } else if (k == "quote_age" || k == "trade_age" || k == "rx_age") {
          if (!whole(v)) return fail("not a whole number: " + std::string(v));
          const int64_t t = now_ms - *whole(v);
          (k == "quote_age" ? e.row.quote_time : k == "trade_age" ? e.row.trade_time : e.updated_ms) = t;
        } else if (k == "kind") {
          using K = feed_schwab::QuoteAssetKind;
          if (v == "equity")
            e.row.asset_kind = K::EquityLike;
          else if (v == "index")
            e.row.asset_kind = K::Index;
          else if (v == "future")
            e.row.asset_kind = K::Future;
          else if (v == "other")
            e.row.asset_kind = K::Other;
          else
            return fail("kind is equity, index, future or other");
        } else if (k == "contract") {
          e.contract_symbol = std::string(v);
        } else if (k == "trail") {
          // An empty value gives no closes and one comma at the end is accepted, but "1,,2" fails
          // on its empty middle value.
          std::string_view rest = v;
          while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::optional<double> c = number(rest.substr(0, comma));
            if (!c) return fail("trail values are numbers");
            e.daily_closes.push_back(*c);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
          }
        } else {
          return fail("unknown quote field " + std::string(k));
        }
      }
      // A second line for the same symbol replaces the earlier entry whole; their values are not
      // merged.
      book->entries[e.row.symbol] = std::move(e);
    } else {
      return fail("cannot read \"" + std::string(line) + "\"");
    }
  }
  // Attached even when there were no quote lines, so such a board has an empty book rather than a
  // null one.
  board.quotes = std::move(book);
  return board;
}

}  // namespace qx::macro_ui
