/*
 * Guesses an import plan from the first lines of a CSV file, then tries that plan on the file
 * itself. detect_csv_layout drives the work: the sampled lines give the delimiter, the delimiter
 * gives the fields, and the fields give the header, the columns, the time unit and the kind of
 * file, so the steps must keep that order. Results gather in one CsvDetection. The trial read
 * comes near the end because it needs a filled plan, and the price and size grid is then derived
 * from what it found.
 */
#include "import/detect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/utf8.hpp"
#include "import/line_reader.hpp"
#include "import/row.hpp"

namespace qx::import {

namespace {

constexpr size_t kSampleLines = 60;
// Data rows kept for the guesses about side values, time unit and price scaling; a header line is
// not among them.
constexpr size_t kSampleRows = 8;

using core::utf8_next;

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  uint32_t cp = 0;
  while (i < s.size()) {
    if (!utf8_next(s, i, cp)) return false;
  }
  return true;
}

// The code points with Unicode's White_Space property.
bool unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Empty text counts as blank; text that does not decode does not.
bool blank(std::string_view s) {
  size_t i = 0;
  uint32_t cp = 0;
  while (i < s.size()) {
    if (!utf8_next(s, i, cp) || !unicode_space(cp)) return false;
  }
  return true;
}

// Trims Unicode white space (no-break and ideographic spaces too) at both ends.
std::string trim(std::string_view s) {
  for (;;) {
    size_t i = 0;
    uint32_t cp = 0;
    if (s.empty() || !utf8_next(s, i, cp) || !unicode_space(cp)) break;
    s.remove_prefix(i);
  }
  while (!s.empty()) {
    // Steps back over continuation bytes to the start of the last character. With an ideographic
    // space (E3 80 80) at the end, start moves back two bytes to E3 and all three are removed. A
    // decode that does not finish exactly at the end of the text stops the trimming.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    uint32_t cp = 0;
    if (!utf8_next(s, i, cp) || i != s.size() || !unicode_space(cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return std::string(s);
}

bool is_number(std::string_view field) {
  const std::string t = trim(field);
  return !t.empty() && parse_decimal_e9(t, 0).has_value();
}

// Up to 60 non-blank lines, each without its line end and leading byte-order marks.
std::expected<std::vector<std::string>, std::string> sample_lines(const std::string& path) {
  auto fd = csv_open_file(path);
  if (!fd) return std::unexpected("cannot open the file: " + fd.error());
  std::vector<std::string> lines;
  std::string cur;
  char buf[65536];
  bool eof = false;
  size_t physical = 0;
  // Ends one physical line. Blank lines are counted too, so that the number in an error matches
  // the file, but they are not kept.
  auto finish = [&](std::string& line) -> std::expected<void, std::string> {
    ++physical;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    while (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (!valid_utf8(line))
      return std::unexpected(std::string("cannot read the file: stream did not contain valid UTF-8"));
    if (!blank(line)) lines.push_back(std::move(line));
    // A moved-from string has unspecified contents and a blank line was not moved at all, so the
    // buffer is emptied before the next line is gathered.
    line.clear();
    return {};
  };
  // From here on a failure is stored and the loop is left by break, not by return, so that the
  // descriptor is closed on every path.
  std::string error;
  while (!eof && lines.size() < kSampleLines) {
    const ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot read the file: " + os_error_text(errno);
      break;
    }
    if (n == 0) {
      eof = true;
      // The last line may lack a line end.
      if (!cur.empty()) {
        if (auto r = finish(cur); !r) error = r.error();
      }
      break;
    }
    size_t from = 0;
    for (size_t k = 0; k < static_cast<size_t>(n) && lines.size() < kSampleLines; ++k) {
      if (buf[k] != '\n') continue;
      cur.append(buf + from, k + 1 - from);
      from = k + 1;
      if (auto r = finish(cur); !r) {
        error = r.error();
        break;
      }
    }
    if (!error.empty()) break;
    // Keeps the unfinished tail for the next read: a buffer ending in "12,3" followed by one
    // starting with "4" and a line end gives the line "12,34".
    if (lines.size() < kSampleLines) cur.append(buf + from, static_cast<size_t>(n) - from);
    if (cur.size() > kMaxLineBytes) {
      error = "cannot read the file: line " + std::to_string(physical + 1) + " is longer than 64 MiB";
      break;
    }
  }
  ::close(*fd);
  if (!error.empty()) return std::unexpected(error);
  // A file of nothing but blank lines lands here too.
  if (lines.empty()) return std::unexpected(std::string("the file is empty"));
  return lines;
}

// A candidate must occur equally often, and at least once, in every sampled line; the most
// frequent one wins and a tie goes to the earlier candidate. Lines like "1;2,5;3" hold one comma
// and two semicolons, so the semicolon is taken. Quotes are not looked at, and comma is the
// fallback. Needs at least one line.
uint8_t guess_delimiter(const std::vector<std::string>& lines) {
  uint8_t best = ',';
  size_t best_count = 0;
  for (char cand : {',', '\t', ';', '|'}) {
    const auto count = [&](const std::string& l) { return static_cast<size_t>(std::count(l.begin(), l.end(), cand)); };
    const size_t first = count(lines.front());
    if (first == 0) continue;
    const bool same = std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return count(l) == first; });
    if (same && first > best_count) {
      best = static_cast<uint8_t>(cand);
      best_count = first;
    }
  }
  return best;
}

CsvTimeUnit guess_time_unit(std::string_view t) {
  // A separator or a T means a written date, except where the text is a plain negative number.
  if (t.find_first_of(" -/:T") != std::string_view::npos) {
    const bool negative_number = t.front() == '-' && std::all_of(t.begin() + 1, t.end(), [](char c) {
                                   return (c >= '0' && c <= '9') || c == '.';
                                 });
    if (!negative_number) return CsvTimeUnit::Text;
  }
  // Counts leading digits only, so a fraction does not change the unit: "1700000000.123" has 10
  // and means seconds. Present-day times have 13 digits in milliseconds, 16 in microseconds and 19
  // in nanoseconds. Empty text gives seconds.
  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits >= 18) return CsvTimeUnit::Nanoseconds;
  if (digits >= 15) return CsvTimeUnit::Microseconds;
  if (digits >= 12) return CsvTimeUnit::Milliseconds;
  return CsvTimeUnit::Seconds;
}

// The limit of 24 counts characters, not bytes, and one character gives one ASCII character:
// "btc-usdt" becomes "BTC_USDT".
std::string symbol_from_stem(std::string_view stem) {
  std::string out;
  size_t i = 0;
  size_t chars = 0;
  while (i < stem.size() && chars < 24) {
    uint32_t cp = 0;
    if (!utf8_next(stem, i, cp)) {
      ++i;
      cp = 0xFFFD;
    }
    if (cp >= 'a' && cp <= 'z') {
      out.push_back(static_cast<char>(cp - 'a' + 'A'));
    } else if ((cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) {
      out.push_back(static_cast<char>(cp));
    } else {
      out.push_back('_');
    }
    ++chars;
  }
  return out;
}

}  // namespace

// A quote toggles the quoted state and is not copied, so 1,"2,5",x gives the fields 1 and 2,5 and
// x. The result has at least one field: an empty line gives one empty field, and a trailing
// delimiter adds one.
std::vector<std::string> split_csv_line(std::string_view line, uint8_t delimiter) {
  std::vector<std::string> fields;
  std::string cur;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && static_cast<uint8_t>(c) == delimiter) {
      fields.push_back(trim(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  fields.push_back(trim(cur));
  return fields;
}

bool contains_dot(std::string_view text) {
  return text.find('.') != std::string_view::npos;
}

// Compares exactly, so callers pass lower case. An empty list gives false, which is why the test
// for a depth file also asks that some side value was seen.
bool any_non_book_side(const std::vector<std::string>& values) {
  return std::any_of(values.begin(), values.end(), [](const std::string& v) {
    return v != "bid" && v != "ask" && v != "bids" && v != "asks" && v != "offer";
  });
}

std::expected<CsvDetection, std::string> detect_csv_layout(const std::string& path) {
  auto sampled = sample_lines(path);
  if (!sampled) return std::unexpected(sampled.error());
  const std::vector<std::string>& lines = *sampled;
  CsvDetection d;
  CsvImportPlan& plan = d.plan;
  plan.delimiter = guess_delimiter(lines);
  const std::vector<std::string> first = split_csv_line(lines[0], plan.delimiter);
  // A number in the first line marks it as data. Without one it is a header if it stands alone or
  // if the second line has a number; two lines of pure text count as data.
  const bool first_has_number =
      std::any_of(first.begin(), first.end(), [](const std::string& f) { return is_number(f); });
  if (first_has_number) {
    plan.has_header = false;
  } else if (lines.size() == 1) {
    plan.has_header = true;
  } else {
    const std::vector<std::string> second = split_csv_line(lines[1], plan.delimiter);
    plan.has_header = std::any_of(second.begin(), second.end(), [](const std::string& f) { return is_number(f); });
  }
  if (plan.has_header) {
    d.header = first;
  } else {
    for (size_t i = 0; i < first.size(); ++i) d.header.push_back("col" + std::to_string(i + 1));
  }
  for (size_t i = plan.has_header ? 1 : 0; i < lines.size() && d.sample_rows.size() < kSampleRows; ++i) {
    d.sample_rows.push_back(split_csv_line(lines[i], plan.delimiter));
  }
  ColumnRoles roles;
  if (plan.has_header) {
    std::vector<std::string> names;
    names.reserve(first.size());
    for (const std::string& f : first) names.push_back(normalize_column_name(f));
    roles = assign_column_roles(names, plan);
  } else {
    d.notes.emplace_back(
        "The file has no header line. Columns are taken as time, price, size, side; check the mapping below.");
    plan.time = 0;
    if (first.size() >= 3) {
      plan.price = 1;
      plan.size = 2;
    }
    if (first.size() >= 4) plan.side = 3;
  }
  std::vector<std::string> side_values;
  if (plan.side) {
    for (const auto& row : d.sample_rows) {
      if (*plan.side >= row.size()) continue;
      // A row that clears the whole book names no side: its empty side field says
      // nothing about the file's kind.
      if (plan.action && *plan.action < row.size()) {
        std::string a = row[*plan.action];
        for (char& c : a) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (csv_depth_clear_word(a)) continue;
      }
      std::string v = row[*plan.side];
      for (char& c : v) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      // Collects distinct values, since the kind depends on which words occur and not how often.
      if (std::find(side_values.begin(), side_values.end(), v) == side_values.end()) side_values.push_back(v);
    }
  }
  std::string_view time_text;
  if (plan.time && !d.sample_rows.empty() && *plan.time < d.sample_rows[0].size()) {
    time_text = d.sample_rows[0][*plan.time];
  }
  plan.time_unit = guess_time_unit(time_text);
  plan.price_scale_exp = 0;
  if (roles.databento_marker && !d.sample_rows.empty() && (plan.price || plan.bid_price)) {
    const uint64_t col = plan.price ? *plan.price : *plan.bid_price;
    const auto& row = d.sample_rows[0];
    // Scaled prices are long integers: "100250000000" has 12 characters and no dot, and with
    // exponent -9 reads as 100.25. A dot or a short value means the price is already in plain
    // units.
    if (col < row.size() && !row[col].empty() && !contains_dot(row[col]) && row[col].size() >= 9) {
      plan.price_scale_exp = -9;
    }
  }
  // The order decides where a file fits several kinds. One with bid, ask, price and size would
  // also pass the Quotes test, so the combined kind is tried first. Sides such as "bid" and "ask"
  // make a depth file; a single "buy" makes it trades.
  if (roles.bars_marker) {
    plan.kind = CsvFileKind::Bars;
  } else if ((plan.bid_price || plan.ask_price) && plan.price && plan.size) {
    plan.kind = CsvFileKind::TradesWithTopOfBook;
  } else if (plan.bid_price && plan.ask_price) {
    plan.kind = CsvFileKind::Quotes;
  } else if (plan.price && plan.size && plan.side && !side_values.empty() && !any_non_book_side(side_values)) {
    plan.kind = CsvFileKind::Depth;
  } else {
    plan.kind = CsvFileKind::Trades;
  }
  if (!plan.time) d.notes.emplace_back("No time column was found: pick one in the mapping below.");
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  plan.source = core::utf8_lossy(name);
  if (name.empty()) {
    plan.symbol = "IMPORT";
  } else {
    // Only the last extension is cut, and a leading dot does not start one: "btc.2024.csv" gives
    // the stem "btc.2024", while ".csv" stays whole.
    const size_t dot = name.rfind('.');
    const std::string_view stem =
        (dot == std::string::npos || dot == 0) ? std::string_view(name) : std::string_view(name).substr(0, dot);
    plan.symbol = symbol_from_stem(stem);
  }
  auto scan = csv_scan_file(path, plan);
  if (!scan) return std::unexpected(scan.error());
  d.scan = std::move(*scan);
  plan_grid_from_scan(plan, d.scan);
  // Warns above one half: 50 refused of 100 adds no note, 51 does.
  if (d.scan.rows_examined > 0 && d.scan.rows_refused * 2 > d.scan.rows_examined) {
    d.notes.push_back(std::to_string(d.scan.rows_refused) + " of the first " + std::to_string(d.scan.rows_examined) +
                      " rows could not be read with this mapping: check the time unit, the delimiter and the columns.");
  }
  return d;
}

}  // namespace qx::import
