/*
 * Turns short command texts into calls on `TesterLinkTarget` and supplies the parsers for their
 * arguments. The dispatcher tries the prefixed commands, then the exact words, and hands what is
 * left to the target as a command id. A "scroll:" or "seek:" whose time cannot be read is dropped
 * and does not reach that fallback. Nothing is kept between calls.
 */
#include "app/tester/tester_links.hpp"

#include <limits>

namespace qx::app {
namespace {

// Splits at either separator and drops empty and "." parts, so "a//.\b" gives "a", "b". A ".."
// stays as it is and letter case counts. The views point into `p`, whose text must outlive the
// result.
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

}  // namespace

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
    // Checked after each digit, so `v` is below 2^32 before the next multiplication by ten and the
    // 64-bit sum cannot wrap.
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
    // Tests before multiplying, since signed overflow is undefined. Division truncates toward
    // zero, which makes the bound exact: with `v` at -922337203685477580, a digit 8 passes and
    // lands on the minimum, while a 9 is refused.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // The lowest value has no positive counterpart, so "9223372036854775808" is accepted only with
    // a minus sign.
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
      // The first matching path settles the command; when its text has not been read yet, nothing
      // opens and later entries are not tried.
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
