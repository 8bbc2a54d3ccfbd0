/*
 * Keeps the list of saved runs in step with the disk and carries out what the user does to its
 * rows. runs_browser_refresh runs once per frame and rescans the runs folder into
 * RunsBrowserState::rows when needed; listed_runs then filters and orders those rows as indexes,
 * which hold until the next rescan. apply_run_actions works through the queued row actions; its
 * edits and deletions change the folders and set reload_requested, so the next refresh shows what
 * the disk really holds. Ticks, the detail view and the comparison refer to runs by folder path,
 * and refresh drops those whose run is gone. The rest builds the texts shown for times, trades and
 * comparisons.
 */
#include "app/runs/runs_browser.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/runs/text.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace fs = std::filesystem;

namespace {

using detail::utf8_char_at;

// The pieces of a text cut wherever `cut` says, empty pieces dropped.
template <class Cut>
std::vector<std::string> split_at(std::string_view t, Cut cut) {
  std::vector<std::string> out;
  std::string piece;
  for (size_t i = 0; i < t.size();) {
    const auto [cp, len] = utf8_char_at(t, i);
    if (cut(cp)) {
      if (!piece.empty()) out.push_back(std::move(piece));
      piece.clear();
    } else {
      // The whole character goes in, all `len` bytes of it, so a multi-byte character is never
      // torn between two pieces.
      piece.append(t, i, len);
    }
    i += len;
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

// Component by component: "a/b", "a//b/" and "a/./b" are one folder.
bool paths_equal(std::string_view a, std::string_view b) {
  // Normalizing "a/b/" leaves a trailing separator and so an empty file name; taking the parent
  // path removes it. A root has no file name either but must stay as it is. The work is on the
  // text alone: links are not followed and the folder need not exist.
  auto norm = [](std::string_view p) {
    fs::path n = fs::path(p).lexically_normal();
    return n.has_filename() || n == n.root_path() ? n : n.parent_path();
  };
  return norm(a) == norm(b);
}

// IEEE 754 totalOrder as a signed integer order of the bits.
int64_t total_order_key(double v) {
  // A negative double has its sign bit set and its magnitude bits grow as the value falls, so
  // those 63 bits are flipped to turn the order round. -0.0 becomes -1 and lands just under +0.0,
  // which is 0. NaN gets a fixed place too, which plain < on doubles can't give and a sort needs.
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits < 0 ? int64_t(uint64_t(bits) ^ 0x7FFFFFFFFFFFFFFFull) : bits;
}

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// The plain form of the order. listed_runs works out the same keys in its own switch, so a new or
// changed sort key has to be handled in both.
int compare_key(const RunListRow& a, const RunListRow& b, RunSortKey key) {
  switch (key) {
    case RunSortKey::Date:
      return three_way(a.timestamp, b.timestamp);
    case RunSortKey::Strategy:
      return three_way(unicode_lower(a.strategy), unicode_lower(b.strategy));
    case RunSortKey::Symbol:
      return three_way(unicode_lower(a.symbol), unicode_lower(b.symbol));
    case RunSortKey::Net:
      return three_way(total_order_key(a.net_profit), total_order_key(b.net_profit));
    case RunSortKey::Pf: {
      // The name hides the sign: this is minus infinity, so a run without a profit factor ranks
      // below every finite one.
      const double inf = -std::numeric_limits<double>::infinity();
      return three_way(total_order_key(a.profit_factor.value_or(inf)), total_order_key(b.profit_factor.value_or(inf)));
    }
    case RunSortKey::Trades:
      return three_way(a.trades, b.trades);
    case RunSortKey::Drawdown:
      return three_way(total_order_key(a.max_drawdown), total_order_key(b.max_drawdown));
    case RunSortKey::Note:
      return three_way(unicode_lower(a.note), unicode_lower(b.note));
    case RunSortKey::Star:
      return three_way(int(a.starred), int(b.starred));
  }
  return 0;
}

bool ascii(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// Whether the lower-cased field holds the (lower-cased) term; ASCII fields are
// compared in place, others lower-cased through the Unicode tables.
bool field_holds(std::string_view field, std::string_view term) {
  if (!ascii(field)) return unicode_lower(field).find(term) != std::string::npos;
  if (term.size() > field.size()) return false;
  // The bound is written as a sum, so no unsigned subtraction can wrap.
  for (size_t i = 0; i + term.size() <= field.size(); ++i) {
    size_t k = 0;
    while (k < term.size()) {
      char c = field[i + k];
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
      // The field is ASCII here, so a term with a byte outside ASCII can't match and drops out at
      // that byte.
      if (c != term[k]) break;
      ++k;
    }
    if (k == term.size()) return true;
  }
  return false;
}

// Every term must be found, but each may sit in a different field: "es gap" passes a run with
// symbol ES and "gap" in its note. With no terms, only the star filter decides.
bool passes(const RunListRow& r, bool starred_only, const std::vector<std::string>& terms) {
  if (starred_only && !r.starred) return false;
  // The row's text is its fields joined with line feeds; a term holds no white space, so
  // it never spans two fields and each field can be searched on its own.
  return std::all_of(terms.begin(), terms.end(), [&](const std::string& t) {
    return field_holds(r.strategy, t) || field_holds(r.symbol, t) || field_holds(r.note, t) ||
           std::any_of(r.tags.begin(), r.tags.end(), [&](const std::string& g) { return field_holds(g, t); });
  });
}

// The text a row is ordered by under a text key.
const std::string* text_key(const RunListRow& r, RunSortKey key) {
  switch (key) {
    case RunSortKey::Strategy:
      return &r.strategy;
    case RunSortKey::Symbol:
      return &r.symbol;
    case RunSortKey::Note:
      return &r.note;
    default:
      return nullptr;
  }
}

std::expected<void, std::string> fs_error(const std::error_code& ec) {
  return std::unexpected(ec.message());
}

}  // namespace

// The first of equal tags stays and the order is kept: "b, a b" gives b, a. The comparison is
// exact, so "A" and "a" are two tags.
std::vector<std::string> parse_tags(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& p : split_at(text, [](char32_t c) { return c == ',' || core::unicode_white_space(c); }))
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  return out;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Character by character with the simple mapping, which equals the full one for every
  // character but U+0130 and the context-dependent capital sigma: those take ICU's whole-text path.
  for (size_t i = 0; i < text.size();) {
    const auto [cp, len] = utf8_char_at(text, i);
    if (cp == 0x130 || cp == 0x3A3) {
      // Starts over on the whole text, since the form of a small sigma depends on its neighbours.
      // What was lowered so far is dropped before ICU's result is appended.
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
      // The root locale keeps the result independent of the user's language; under Turkish rules
      // "I" would not become "i".
      u.toLower(icu::Locale::getRoot());
      out.clear();
      u.toUTF8String(out);
      return out;
    }
    if (cp < 0x80) {
      out.push_back(cp >= 'A' && cp <= 'Z' ? char(cp + 32) : char(cp));
    } else if (cp == 0xFFFD && len == 1) {
      out.append(text, i, 1);  // a byte that is not UTF-8 stays as it is
    } else {
      const auto l = char32_t(u_tolower(UChar32(cp)));
      char buf[4];
      size_t n = 0;
      if (l < 0x800) {
        buf[n++] = char(0xC0 | (l >> 6));
      } else if (l < 0x10000) {
        buf[n++] = char(0xE0 | (l >> 12));
        buf[n++] = char(0x80 | ((l >> 6) & 0x3F));
      } else {
        buf[n++] = char(0xF0 | (l >> 18));
        buf[n++] = char(0x80 | ((l >> 12) & 0x3F));
        buf[n++] = char(0x80 | ((l >> 6) & 0x3F));
      }
      buf[n++] = char(0x80 | (l & 0x3F));
      out.append(buf, n);
    }
    i += len;
  }
  return out;
}

// Split first, lowered after: field_holds expects its terms in lower case.
std::vector<std::string> search_terms(std::string_view text) {
  std::vector<std::string> out = split_at(text, core::unicode_white_space);
  for (std::string& t : out) t = unicode_lower(t);
  return out;
}

std::optional<size_t> next_listed_run(const std::vector<RunListRow>& rows, bool starred_only,
                                      const std::vector<std::string>& terms, size_t& cursor) {
  while (cursor < rows.size()) {
    // The cursor moves on before the test, so the next call continues behind the row just
    // returned. A caller starts it at 0 and passes the same filter each time.
    const size_t i = cursor++;
    if (passes(rows[i], starred_only, terms)) return i;
  }
  return std::nullopt;
}

bool run_row_before(const std::vector<RunListRow>& rows, RunSortKey key, bool ascending, size_t a, size_t b) {
  int c = compare_key(rows[a], rows[b], key);
  if (c == 0) c = three_way(rows[a].timestamp, rows[b].timestamp);
  // The tie-break by timestamp is turned round together with the key: in descending order, the
  // newer of two equal runs comes first. Two rows equal in both give false either way round, as a
  // sort requires.
  if (!ascending) c = -c;
  return c < 0;
}

std::vector<size_t> listed_runs(const RunsBrowserState& s) {
  const std::vector<std::string> terms = search_terms(s.search);
  std::vector<size_t> out;
  size_t cursor = 0;
  while (auto i = next_listed_run(s.rows, s.starred_only, terms, cursor)) out.push_back(*i);
  if (out.size() < 2) return out;
  // The same order as run_row_before, with each row's key worked out once for this
  // ordering (text lowered, numbers in totalOrder form, the timestamp as a rank) and
  // kept beside its index in a small record.
  const std::vector<RunListRow>& rows = s.rows;
  std::vector<uint32_t> stamp_rank(rows.size());  // larger: an older timestamp
  bool newest_first = true;
  // Equal neighbours are allowed. One pair out of order ends the loop and sends the ranks through
  // the sort below.
  for (size_t i = 1; i < rows.size() && newest_first; ++i) newest_first = rows[i].timestamp <= rows[i - 1].timestamp;
  // The list is held newest first: by date, newest first, it is already in order.
  if (newest_first && s.sort_key == RunSortKey::Date && !s.sort_ascending) return out;
  std::vector<size_t> by_stamp;
  if (!newest_first) {
    by_stamp.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) by_stamp[i] = i;
    std::sort(by_stamp.begin(), by_stamp.end(),
              [&](size_t a, size_t b) { return rows[a].timestamp.compare(rows[b].timestamp) > 0; });
  }
  uint32_t rank = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    const size_t i = newest_first ? k : by_stamp[k];
    // For k = 0 the subtraction wraps, but the test on the next line looks at k first and never
    // uses the value.
    const size_t prev = newest_first ? k - 1 : (k ? by_stamp[k - 1] : 0);
    // Equal timestamps share a rank: for the days 9, 8, 8, 5 the ranks are 0, 1, 1, 2. Comparing
    // ranks then gives the same answer as comparing the texts, ties included.
    if (k && rows[i].timestamp != rows[prev].timestamp) ++rank;
    stamp_rank[i] = rank;
  }
  std::vector<std::string> lowered;
  // The answer depends on the key alone, so any row will do; out holds at least two here.
  const bool by_text = text_key(rows[out[0]], s.sort_key) != nullptr;
  // Sized once before the loop: the records keep pointers into this vector, and growing it later
  // would leave them dangling.
  if (by_text) lowered.resize(rows.size());
  struct Keyed {
    int64_t number;
    const std::string* text;
    uint32_t rank;
    uint32_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(out.size());
  const double inf = -std::numeric_limits<double>::infinity();
  for (size_t i : out) {
    const RunListRow& r = rows[i];
    Keyed k{0, nullptr, stamp_rank[i], uint32_t(i)};
    switch (s.sort_key) {
      case RunSortKey::Strategy:
      case RunSortKey::Symbol:
      case RunSortKey::Note:
        lowered[i] = unicode_lower(*text_key(r, s.sort_key));
        k.text = &lowered[i];
        break;
      case RunSortKey::Net:
        k.number = total_order_key(r.net_profit);
        break;
      case RunSortKey::Pf:
        k.number = total_order_key(r.profit_factor.value_or(inf));
        break;
      case RunSortKey::Trades:
        k.number = r.trades;
        break;
      case RunSortKey::Drawdown:
        k.number = total_order_key(r.max_drawdown);
        break;
      case RunSortKey::Star:
        k.number = r.starred;
        break;
      // Number and text stay equal for all rows, so the rank alone decides.
      case RunSortKey::Date:
        break;
    }
    keyed.push_back(k);
  }
  const bool asc = s.sort_ascending;
  // Stable, so rows equal in key and timestamp stay in the order of s.rows whichever way the
  // column is sorted.
  std::stable_sort(keyed.begin(), keyed.end(), [asc](const Keyed& a, const Keyed& b) {
    int c = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    if (c == 0 && a.text) c = a.text->compare(*b.text);
    if (c == 0) c = a.rank > b.rank ? -1 : a.rank < b.rank ? 1 : 0;  // an older timestamp is less
    // Descending tests c > 0, not "not less": equal rows must compare false both ways or the
    // sort's precondition is broken.
    return asc ? c < 0 : c > 0;
  });
  for (size_t i = 0; i < keyed.size(); ++i) out[i] = keyed[i].index;
  return out;
}

// A second click on the same column turns its direction. A new column starts with A first for the
// three text keys, and with the newest, largest or starred first for the others.
void sort_header_click(RunsBrowserState& s, RunSortKey key) {
  if (s.sort_key == key) {
    s.sort_ascending = !s.sort_ascending;
    return;
  }
  s.sort_key = key;
  s.sort_ascending = key == RunSortKey::Strategy || key == RunSortKey::Symbol || key == RunSortKey::Note;
}

std::string sort_header_title(const RunsBrowserState& s, std::string_view title, RunSortKey key) {
  std::string out(title);
  if (s.sort_key == key) out += s.sort_ascending ? " ^" : " v";
  return out;
}

std::string short_run_time(std::string_view t) {
  // Byte 16 being a UTF-8 continuation byte means the cut would split a character, so such a text
  // comes back whole, as does one shorter than 16 bytes. "2024-03-05T14:07:09Z" becomes
  // "2024-03-05 14:07".
  if (t.size() < 16 || (t.size() > 16 && (uint8_t(t[16]) & 0xC0) == 0x80)) return std::string(t);
  std::string out(t.substr(0, 16));
  std::replace(out.begin(), out.end(), 'T', ' ');
  return out;
}

void set_compare_tick(RunsBrowserState& s, const std::string& folder, bool ticked) {
  // Removed before it is added, so a folder is never held twice, however its path is spelled, and
  // ticking it again makes it the newest tick. With A and B ticked, ticking C then drops A from
  // the front.
  std::erase_if(s.ticked, [&](const std::string& f) { return paths_equal(f, folder); });
  if (ticked) s.ticked.push_back(folder);
  while (s.ticked.size() > 2) s.ticked.erase(s.ticked.begin());
  // A comparison needs two runs, so it goes as soon as fewer are ticked.
  if (s.ticked.size() < 2) s.compare.reset();
}

bool is_compare_ticked(const RunsBrowserState& s, const std::string& folder) {
  return std::any_of(s.ticked.begin(), s.ticked.end(), [&](const std::string& f) { return paths_equal(f, folder); });
}

std::string compare_difference_text(double difference) {
  // The text already carries the minus of a negative value, a negative zero's too.
  const bool minus = std::signbit(difference) && !std::isnan(difference);
  return (minus ? "" : "+") + detail::fixed_text(difference, 2);
}

RunCompare run_compare_of(const RunDetail& a, const RunDetail& b) {
  RunCompare c;
  c.label_a = a.row.strategy + " " + short_run_time(a.row.timestamp);
  c.label_b = b.row.strategy + " " + short_run_time(b.row.timestamp);
  auto row = [&](const char* label, std::optional<double> x, std::optional<double> y) {
    CompareRow r;
    r.label = label;
    r.has_a = x.has_value();
    r.a = x.value_or(0);
    r.has_b = y.has_value();
    r.b = y.value_or(0);
    // A missing value stands as 0 in a and b, so the difference means something only when `both`
    // is set: 1.5 against nothing would give -1.5.
    r.both = r.has_a && r.has_b;
    r.difference = r.b - r.a;
    c.rows.push_back(r);
  };
  row("Net profit", a.row.net_profit, b.row.net_profit);
  row("Trades", double(a.row.trades), double(b.row.trades));
  row("Profit factor", a.row.profit_factor, b.row.profit_factor);
  row("Max drawdown", a.row.max_drawdown, b.row.max_drawdown);
  row("Win rate", a.win_rate, b.win_rate);
  // Two runs without a source hash do not count as the same version. Testing one side is enough,
  // since the equality carries over to the other.
  c.same_version = !a.row.source_hash.empty() && a.row.source_hash == b.row.source_hash;
  // Inputs are matched by name and listed only where they differ: first those of run a in its
  // order, then those found in run b alone. The side without the input gets no value.
  for (const RunInput& x : a.inputs) {
    auto y = std::find_if(b.inputs.begin(), b.inputs.end(), [&](const RunInput& i) { return i.name == x.name; });
    if (y == b.inputs.end())
      c.inputs.push_back({x.name, x.text, std::nullopt});
    else if (x.text != y->text || !(x.value == y->value))
      c.inputs.push_back({x.name, x.text, y->text});
  }
  for (const RunInput& y : b.inputs)
    if (std::none_of(a.inputs.begin(), a.inputs.end(), [&](const RunInput& i) { return i.name == y.name; }))
      c.inputs.push_back({y.name, std::nullopt, y.text});
  return c;
}

// The earlier tick is side a, so each difference reads later tick minus earlier tick. Both runs
// are loaded before s.compare is touched; if either fails, it keeps what it held and the status
// names the first error.
void build_run_compare(RunsBrowserState& s) {
  if (s.ticked.size() != 2) return;
  auto a = run_detail_load(s.ticked[0]);
  auto b = run_detail_load(s.ticked[1]);
  if (!a || !b) {
    s.status = "Could not read both runs: " + runs_error_text(!a ? a.error() : b.error());
    return;
  }
  s.compare = run_compare_of(*a, *b);
}

// With a four-digit year the text is 19 characters long, which is the width of the entry and exit
// columns.
std::string format_utc_datetime(int64_t ns) {
  // Rounded down to the second, before 1970 too.
  const core::CivilDateTime t = core::datetime_from_unix_ns(ns);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", int(t.year), unsigned(t.month), unsigned(t.day),
                unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
  return buf;
}

namespace {

// One column of a trades line: `text` padded with spaces to at least `width` characters
// (right-aligned or left-aligned) and never cut.
void column(std::string& out, std::string_view text, size_t width, bool right) {
  size_t chars = 0;
  // Counts the bytes that start a UTF-8 character: "é" takes two bytes but one place, and padding
  // by bytes would shift the columns after it.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  const size_t pad = chars < width ? width - chars : 0;
  if (right) out.append(pad, ' ');
  out += text;
  if (!right) out.append(pad, ' ');
}

// The nine columns' widths and alignments, shared by the header and every line.
constexpr size_t kTradeWidths[9] = {4, 5, 19, 19, 10, 12, 12, 12, 10};
constexpr bool kTradeRight[9] = {true, false, false, false, true, true, true, true, true};

// Takes an array of exactly nine texts, so a list of another length does not compile. The space
// between columns stands apart from the padding, so a text that fills its width still doesn't
// touch the next one.
std::string trade_columns(const std::string_view (&texts)[9]) {
  std::string out;
  for (size_t i = 0; i < 9; ++i) {
    if (i > 0) out += ' ';
    column(out, texts[i], kTradeWidths[i], kTradeRight[i]);
  }
  return out;
}

}  // namespace

std::string trade_header_text() {
  const std::string_view words[9] = {"#", "side", "entry", "exit", "size", "entry px", "exit px", "P&L", "fees"};
  return trade_columns(words);
}

std::string trade_line_text(const TradeRow& t) {
  // Widths are minimums: a long side or a large number pushes the rest right and is never cut.
  const std::string n = std::to_string(t.n), entry = format_utc_datetime(t.entry_t),
                    exit = format_utc_datetime(t.exit_t), size = detail::number_text(t.size),
                    entry_px = detail::number_text(t.entry_price), exit_px = detail::number_text(t.exit_price),
                    pnl = detail::fixed_text(t.pnl, 2), fees = detail::fixed_text(t.fees, 2);
  // These are views into the strings above and into t, which must outlive the call below.
  const std::string_view texts[9] = {n, t.side, entry, exit, size, entry_px, exit_px, pnl, fees};
  return trade_columns(texts);
}

// The whole document is read, one key is set and everything is written back, so the other keys
// survive. A folder whose run.json fails the checks of run_json_read is left untouched.
std::expected<void, std::string> edit_run_json(const std::string& folder, std::string_view key, core::JsonValue value) {
  auto json = run_json_read(folder);
  if (!json) return std::unexpected(runs_error_text(json.error()));
  core::json_object_insert(*json, key, std::move(value));
  const std::string tmp = (fs::path(folder) / "run.json.tmp").string();
  const std::string text = core::json_to_string_pretty(*json);
  // Written whole and flushed under run.json.tmp, then moved over run.json.
  if (auto w = shell::write_file_atomic(tmp, text); !w) return std::unexpected(shell::shell_error_text(w.error()));
  std::error_code ec;
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // replaces run.json in one step: a reader finds the old text or the new one, not a half-written
  // file.
  fs::rename(tmp, fs::path(folder) / "run.json", ec);
  if (ec) {
    // A separate code, so the clean-up can't overwrite the rename's error that is returned.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fs_error(ec);
  }
  return {};
}

std::expected<void, std::string> delete_saved_run(const std::string& runs_folder, const std::string& folder) {
  const std::string refusal = "refusing to delete: not a saved run directly under the runs folder";
  std::error_code ec;
  // Both paths are made canonical, so links and ".." are resolved before they are compared. This
  // also fails when the runs folder doesn't exist, and then nothing is deleted.
  const fs::path root = fs::canonical(runs_folder, ec);
  if (ec) return std::unexpected(refusal);
  const fs::path run = fs::canonical(folder, ec);
  // The run must lie directly under the runs folder; "runs/a/b" is refused. The last test matters
  // for a file system root, which is its own parent and would pass the one before.
  if (ec || !run.has_parent_path() || run.parent_path() != root || run == root) return std::unexpected(refusal);
  // The canonical path followed any link: what is judged is the real folder.
  if (!fs::is_directory(fs::symlink_status(run, ec)) || !run_json_read(run.string())) return std::unexpected(refusal);
  fs::remove_all(run, ec);
  // remove_all works entry by entry, so after an error part of the folder may already be gone.
  if (ec) return fs_error(ec);
  return {};
}

void apply_run_actions(RunsBrowserState& s, std::vector<RunRowAction>& actions, const std::string& runs_folder,
                       std::vector<RunsBrowserEvent>& events) {
  // Actions run in the order they were queued and one that fails doesn't stop the rest. Failures
  // go out as message events; the status line takes the good news.
  for (const RunRowAction& a : actions) {
    switch (a.kind) {
      case RunActionKind::SetStar:
      case RunActionKind::SetNote:
      case RunActionKind::SetTags: {
        std::expected<void, std::string> done;
        const char* what = "";
        if (a.kind == RunActionKind::SetStar) {
          what = "Could not save the star";
          done = edit_run_json(a.folder, "starred", core::JsonValue::boolean(a.flag != 0));
        } else if (a.kind == RunActionKind::SetNote) {
          what = "Could not save the note";
          done =
              edit_run_json(a.folder, "note", core::JsonValue::string(std::string(core::trim_unicode_white(a.text))));
        } else {
          what = "Could not save the tags";
          core::JsonValue tags = core::JsonValue::array();
          // Goes through parse_tags, so repeated tags are dropped before saving, and an empty text
          // stores an empty list, which clears the tags.
          for (std::string& t : parse_tags(a.text)) tags.arr.push_back(core::JsonValue::string(std::move(t)));
          done = edit_run_json(a.folder, "tags", std::move(tags));
        }
        if (!done) events.emplace_back(RunsBrowserMessage{std::string(what) + ": " + done.error()});
        // Asked for after a failure too, so the row goes back to what the file holds.
        s.reload_requested = true;
        break;
      }
      case RunActionKind::Delete: {
        // The pending question is answered whether or not the deletion works. Ticks and the detail
        // view of the deleted run are left for runs_browser_refresh to drop.
        s.delete_pending.reset();
        if (auto done = delete_saved_run(runs_folder, a.folder); !done)
          events.emplace_back(RunsBrowserMessage{"Could not delete: " + done.error()});
        else
          s.status = "Run deleted.";
        s.reload_requested = true;
        break;
      }
      case RunActionKind::Open: {
        // When loading fails, the detail already on screen stays.
        auto d = run_detail_load(a.folder);
        if (d)
          s.detail = std::move(*d);
        else
          events.emplace_back(RunsBrowserMessage{"Could not open the run: " + runs_error_text(d.error())});
        break;
      }
      case RunActionKind::RunAgain: {
        auto d = run_detail_load(a.folder);
        // Changes nothing in the browser: the saved texts go out as an event for the receiver to
        // act on.
        if (d)
          events.emplace_back(RunsBrowserRunAgain{d->row.strategy_file, d->set_text, d->settings_text});
        else
          events.emplace_back(RunsBrowserMessage{"Could not read the run: " + runs_error_text(d.error())});
        break;
      }
      case RunActionKind::Export: {
        // The flag that holds on or off for a star holds the export kind here.
        auto path = export_run(runs_folder, a.folder, ExportKind(a.flag));
        if (path) {
          s.status = "Exported to " + *path;
          events.emplace_back(RunsBrowserExported{*path});
        } else {
          events.emplace_back(RunsBrowserMessage{"Could not export: " + path.error()});
        }
        break;
      }
    }
  }
  // Emptied once all are done, so that no action is carried out again on the next call.
  actions.clear();
}

namespace {
// Path order by components, "/" and "\" alike.
bool path_less(std::string_view a, std::string_view b) {
  // Comparing whole components differs from comparing characters: as plain text "a-b/x" comes
  // before "a/x", because "-" sorts below "/", but by components "a" comes before "a-b". Empty
  // components are skipped, so doubled and trailing separators don't count.
  auto split = [](std::string_view p) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i <= p.size()) {
      size_t j = i;
      while (j < p.size() && p[j] != '/' && p[j] != '\\') ++j;
      if (j > i) out.push_back(p.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  const auto ca = split(a), cb = split(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}
}  // namespace

bool saved_run_before(const RunListRow& a, const RunListRow& b) {
  // The fields have fixed widths with leading zeros, so comparing the texts compares the times.
  if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
  // The arguments are swapped on purpose: among runs of the same instant, the greater path comes
  // first. This also makes the order of a scan independent of the order in which the system lists
  // the folders.
  return path_less(b.folder, a.folder);
}

std::vector<RunListRow> saved_runs_scan(const std::string& folder) {
  std::vector<RunListRow> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A runs folder that doesn't exist yet gives an empty list, not an error.
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part-way through the listing ends the scan with the runs found so far.
    if (ec) break;
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    if (name.empty() || name.front() == '.') continue;
    // A link to a folder does not count: a run folder is always a real one. The type
    // comes with the listing where the file system gives it (no call per entry).
    const fs::file_status st = it->symlink_status(ec);
    if (ec || !fs::is_directory(st)) continue;
    auto json = run_json_read(p.string());
    // A folder without a valid run.json is passed over silently, so one damaged run doesn't hide
    // the others.
    if (!json) continue;
    out.push_back(run_list_row_from_json(p.string(), *json));
  }
  std::sort(out.begin(), out.end(), saved_run_before);
  return out;
}

bool runs_browser_refresh(RunsBrowserState& s, bool runs_changed, const std::string& runs_folder, uint64_t frame) {
  // Latched into the state, where it stays until a scan has been made.
  if (runs_changed) s.reload_requested = true;
  // A gap in the frame numbers means the window was closed in between: after frame 10, frame 11 is
  // simply the next one, while 13 counts as reopened and rescans.
  const bool reopened = !s.last_frame || frame > *s.last_frame + 1;
  const bool moved = !s.rows_folder || *s.rows_folder != runs_folder;
  // Has to come before the early return; otherwise a quiet frame would go unrecorded and the one
  // after it would look like a reopening.
  s.last_frame = frame;
  if (!reopened && !moved && !s.reload_requested) return false;
  s.rows = saved_runs_scan(runs_folder);
  s.rows_folder = runs_folder;
  s.reload_requested = false;
  // A run deleted outside the window takes its tick, its detail view and the comparison it
  // was part of with it: nothing on screen may show a run that is gone.
  const auto listed = [&](const std::string& folder) {
    // Compared as paths, since a folder held in a tick or the detail view may be spelled
    // differently from the scanned one.
    return std::any_of(s.rows.begin(), s.rows.end(),
                       [&](const RunListRow& r) { return paths_equal(r.folder, folder); });
  };
  std::erase_if(s.ticked, [&](const std::string& f) { return !listed(f); });
  if (s.detail && !listed(s.detail->row.folder)) s.detail.reset();
  // Comes after the ticks are pruned, since their number decides whether the comparison may stay.
  if (s.ticked.size() < 2) s.compare.reset();
  return true;
}

}  // namespace qx::app
