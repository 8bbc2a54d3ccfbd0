#include "app/tester/tester_links.hpp"

#include <algorithm>
#include <limits>

#include "core/time.hpp"

namespace qx::app {
namespace {

std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  // A leading separator is a component of its own, so "/a" and "a" differ.
  if (!p.empty() && (p.front() == '/' || p.front() == '\\')) out.push_back("/");
  size_t i = 0;
  while (i < p.size()) {
    size_t j = i;
    while (j < p.size() && p[j] != '/' && p[j] != '\\') ++j;
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// Exactly `n` decimal digits.
std::optional<int> fixed_digits(std::string_view s, size_t n) {
  if (s.size() != n) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "H:MM" or "HH:MM" as ns after midnight.
std::optional<int64_t> clock_time(std::string_view s) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return std::nullopt;
  const auto h = fixed_digits(s.substr(0, colon), colon);
  const auto m = fixed_digits(s.substr(colon + 1), 2);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return (int64_t(*h) * 60 + *m) * 60'000'000'000;
}

constexpr int64_t kDayNs = 86'400'000'000'000;

}  // namespace

std::optional<int64_t> tester_goto_time(std::string_view text, int64_t now, int64_t first, int64_t last) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  int64_t day = 0;
  std::string_view clock = text;
  if (const size_t space = text.find(' '); space != std::string_view::npos) {
    const std::string_view date = text.substr(0, space);
    clock = text.substr(space + 1);
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
    const auto y = fixed_digits(date.substr(0, 4), 4);
    const auto mo = fixed_digits(date.substr(5, 2), 2);
    const auto d = fixed_digits(date.substr(8, 2), 2);
    if (!y || !mo || !d || *mo < 1 || *mo > 12 || *d < 1) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    if (*d > kDays[*mo - 1] + (*mo == 2 && leap ? 1 : 0)) return std::nullopt;
    day = core::rfc3339_days_from_civil(*y, unsigned(*mo), unsigned(*d));
  } else {
    day = now / kDayNs - (now % kDayNs < 0 ? 1 : 0);
  }
  const auto at = clock_time(clock);
  if (!at) return std::nullopt;
  last = std::max(first, last);
  // Years past 2262 or before 1677 do not fit in ns: they lie past either end of any run.
  constexpr int64_t kDaysHeld = std::numeric_limits<int64_t>::max() / kDayNs - 1;
  if (day > kDaysHeld) return last;
  if (day < -kDaysHeld) return first;
  return std::clamp(day * kDayNs + *at, first, last);
}

std::string tester_goto_error(std::string_view text) {
  return std::string(text) + " is not a time (HH:MM or YYYY-MM-DD HH:MM)";
}

bool tester_paths_equal(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

uint32_t tester_link_line(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 1;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 1;
    v = v * 10 + uint64_t(c - '0');
    if (v > std::numeric_limits<uint32_t>::max()) return 1;
  }
  return v == 0 ? 1 : uint32_t(v);
}

std::optional<int64_t> tester_link_time(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the lowest value fits.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

void tester_link_command(TesterLinkTarget& target, std::string_view text) {
  if (text.size() > 8 && text.starts_with("open_at:")) {
    const std::string_view rest = text.substr(8);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    const uint32_t line = tester_link_line(rest.substr(0, colon));
    const std::string path(rest.substr(colon + 1));
    for (const TesterLinkFile& f : target.strategy_files()) {
      if (!tester_paths_equal(f.path, path)) continue;
      if (f.text) target.open_in_editor(f, path, line, f.display_name + ": line " + std::to_string(line));
      return;
    }
    return;
  }
  if (text.starts_with("scroll:")) {
    if (auto t = tester_link_time(text.substr(7))) target.scroll_chart(*t);
    return;
  }
  if (text.starts_with("seek:")) {
    if (auto t = tester_link_time(text.substr(5))) (void)target.seek_run(*t);
    return;
  }
  if (text == "rescan") {
    target.rescan_data();
    return;
  }
  if (text == "open_folder") {
    if (auto folder = target.strategies_folder())
      if (!target.open_folder(*folder)) target.toast("The Strategies folder is " + *folder);
    return;
  }
  target.run_tester_command(text);
}

}  // namespace qx::app
