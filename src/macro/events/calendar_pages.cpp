// Readers of the archived calendar pages (raw/calendar/fomc_calendars.html and
// raw/calendar/eia_wpsr_schedule.html). No HTML tree is built: the FOMC page is read by
// its "FOMC Meetings</a></h4>" year headings and its "fomc-meeting__month" /
// "fomc-meeting__date" blocks, the EIA page by the words of its schedule section
// between "Data for the week ending" and "About EIA" once tags are stripped.
#include "macro/events/calendar_pages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/utf8.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/vocabulary.hpp"

namespace qx::macro {

namespace {

// Reads one optional sign and then digits to the end; an empty string, a lone sign, another
// character or an overflow gives no value. The digits gather unsigned because the lowest 64-bit
// value has no positive counterpart.
std::optional<int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) neg = s.front() == '-', s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unseen. At v =
    // 1844674407370955161 the digit 5 still fits and the digit 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (neg ? v > 9223372036854775808ULL : v > 9223372036854775807ULL) return std::nullopt;
  // Negating in unsigned arithmetic keeps the lowest value free of signed overflow.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// A minus sign is refused, a plus is accepted. The limit is tested after each digit, so the 64-bit
// sum cannot overflow on long input.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Adjacent separators give empty pieces, and text without a separator comes back as one piece. The
// pieces view the input, which must outlive them.
std::vector<std::string_view> split_any(std::string_view s, std::initializer_list<std::string_view> seps) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    size_t len = 0;
    for (std::string_view sep : seps)
      if (s.substr(i, sep.size()) == sep) {
        len = sep.size();
        break;
      }
    if (len) {
      out.push_back(s.substr(start, i - start));
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

// Combines month and day texts into a meeting: for 2024, "Apr/May" with "30-1" runs from April 30
// to May 1. The last day is the decision day, and a one-day meeting has both days equal.
std::optional<FomcMeeting> build_meeting(int64_t year, std::string_view month_text, std::string_view date_text) {
  std::vector<uint32_t> months;
  for (std::string_view piece : split_any(month_text, {"/"}))
    if (auto m = month_from_name(piece)) months.push_back(*m);
  FomcMeeting mt;
  mt.with_projections = date_text.find('*') != std::string_view::npos;
  // The star has to go before the split: "19-20*" would otherwise lose its second piece and end on
  // the 19th.
  std::string bare;
  for (char c : date_text)
    if (c != '*') bare += c;
  std::vector<uint32_t> days;
  // The last separator is the UTF-8 en dash. A piece that is not purely a number is dropped, so
  // "22 (notation vote)" yields no day and therefore no meeting.
  for (std::string_view piece : split_any(bare, {"-", "/", "\xE2\x80\x93"}))
    if (auto d = parse_u32(core::trim_unicode_white(piece))) days.push_back(*d);
  if (months.empty() || days.empty()) return std::nullopt;
  const int64_t m1 = months[0], d1 = days.front(), dl = days.back();
  // With one month named, a smaller last day means the meeting runs into the next month: "January"
  // with "31-1" ends on February 1. From December it wraps to January, and the next line then
  // moves the year on.
  const int64_t m2 = months.size() >= 2 ? months[1] : (dl >= d1 ? m1 : (m1 == 12 ? 1 : m1 + 1));
  const int64_t y1 = year, y2 = m2 < m1 ? y1 + 1 : y1;
  // Each day is checked against its own month and year, so February 29 passes only in a leap year.
  if (m1 > 12 || m2 > 12 || d1 < 1 || dl < 1 || d1 > days_in_month(y1, m1) || dl > days_in_month(y2, m2))
    return std::nullopt;
  mt.first_day = days_from_civil(y1, static_cast<uint32_t>(m1), static_cast<uint32_t>(d1));
  mt.decision_day = days_from_civil(y2, static_cast<uint32_t>(m2), static_cast<uint32_t>(dl));
  return mt;
}

// Day numbers of years up to this size stay far inside the 64-bit range (about 365 days
// a year), as do the sums and differences the calendar takes of them.
constexpr int64_t kHeadingYearLimit = 1'000'000'000'000'000;

// Day 0, 1970-01-01, was a Thursday: (0 + 4) % 7 = 4, which makes Sunday 0 and Friday 5. Days
// before 1970 can leave a negative remainder, hence the correction.
bool is_friday(int64_t d) {
  int64_t w = (d + 4) % 7;
  if (w < 0) w += 7;
  return w == 5;
}

}  // namespace

std::expected<std::string, std::string> read_archived_calendar_page(std::string_view lake_root,
                                                                    std::string_view file_name) {
  const std::filesystem::path p = std::filesystem::path(lake_root) / "raw" / "calendar" / file_name;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(p.string() + ": " + std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  // An empty file sets the fail bit of ss, not of in, so it passes this test and reads as empty
  // text.
  if (in.bad()) return std::unexpected(p.string() + ": " + std::strerror(errno));
  std::string text = ss.str();
  if (!utf8_is_valid(text)) return std::unexpected(p.string() + ": stream did not contain valid UTF-8");
  return text;
}

// Only the first three letters count, so "Marching" also reads as March. The schedule reader adds
// stricter checks of its own.
std::optional<uint32_t> month_from_name(std::string_view word) {
  word = core::trim_unicode_white(word);
  if (word.size() < 3) return std::nullopt;
  // A continuation byte here means the cut after three bytes would fall inside a multibyte
  // character.
  if (word.size() > 3 && (static_cast<unsigned char>(word[3]) & 0xC0) == 0x80) return std::nullopt;
  char w[3];
  for (int i = 0; i < 3; ++i) {
    char c = word[static_cast<size_t>(i)];
    w[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  for (uint32_t i = 0; i < 12; ++i)
    if (std::string_view(w, 3) == kMonths[i]) return i + 1;
  return std::nullopt;
}

// Finds the year headings first, then reads the meeting blocks between each heading and the next.
// A page without headings gives no meetings.
std::vector<FomcMeeting> fomc_meetings_from_page(std::string_view page) {
  static constexpr std::string_view kHeading = "FOMC Meetings</a></h4>";
  std::vector<std::pair<size_t, int64_t>> headings;
  for (size_t pos = page.find(kHeading); pos != std::string_view::npos;
       pos = page.find(kHeading, pos + kHeading.size())) {
    // The year is the text between the previous tag's end and the marker, so ">2024 FOMC Meetings"
    // gives 2024. At position 0 there is no text before the marker, and pos - 1 would wrap.
    const size_t gt = page.rfind('>', pos == 0 ? 0 : pos - 1);
    const size_t from = (gt == std::string_view::npos || pos == 0) ? 0 : gt + 1;
    auto year = parse_i64(core::trim_unicode_white(page.substr(from, pos - from)));
    // A year so far out that its day numbers would not fit in 64 bits is no heading; any
    // other year, however odd, is read as written.
    if (year && *year >= -kHeadingYearLimit && *year <= kHeadingYearLimit) headings.emplace_back(pos, *year);
  }
  std::vector<FomcMeeting> meetings;
  for (size_t h = 0; h < headings.size(); ++h) {
    const size_t end = h + 1 < headings.size() ? headings[h + 1].first : page.size();
    // Starts at the page's beginning so that offsets found in it remain page offsets. Its end
    // keeps a search from taking blocks of the next year.
    const std::string_view section = page.substr(0, end);
    size_t at = headings[h].first;
    // A block that lacks one of its marks ends the scan of this year; meetings already read are
    // kept.
    for (;;) {
      const size_t m = section.find("fomc-meeting__month", at);
      if (m == std::string_view::npos) break;
      const size_t s = section.find("<strong>", m);
      if (s == std::string_view::npos) break;
      const size_t e = section.find("</strong>", s);
      if (e == std::string_view::npos) break;
      const std::string_view month_text = section.substr(s + 8, e - (s + 8));
      const size_t d = section.find("fomc-meeting__date", m);
      if (d == std::string_view::npos) break;
      const size_t g = section.find('>', d);
      if (g == std::string_view::npos) break;
      const size_t l = section.find('<', g + 1);
      if (l == std::string_view::npos) break;
      const std::string_view date_text = core::trim_unicode_white(section.substr(g + 1, l - g - 1));
      // Moves past the date before it is judged, so a refused block is skipped and the loop still
      // advances.
      at = l;
      if (auto mt = build_meeting(headings[h].second, month_text, date_text)) meetings.push_back(*mt);
    }
  }
  // Stable order matters for the removal below: of two meetings with the same decision day, the
  // one earlier on the page stays.
  std::stable_sort(meetings.begin(), meetings.end(),
                   [](const FomcMeeting& a, const FomcMeeting& b) { return a.decision_day < b.decision_day; });
  meetings.erase(
      std::unique(meetings.begin(), meetings.end(),
                  [](const FomcMeeting& a, const FomcMeeting& b) { return a.decision_day == b.decision_day; }),
      meetings.end());
  return meetings;
}

// Works in four steps: tags become spaces, the section is cut into words, word triples become
// dates, and dates are paired into exceptions. Without the opening text the result is empty;
// without the closing text the section runs to the page's end.
std::vector<WpsrScheduleException> wpsr_exceptions_from_page(std::string_view page) {
  std::string text;
  text.reserve(page.size());
  bool in_tag = false;
  for (char c : page) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      // The space keeps the words of neighbouring table cells apart once their tags are gone.
      text += ' ';
      in_tag = false;
    } else if (!in_tag) {
      text += c;
    }
  }
  const size_t start = text.find("Data for the week ending");
  if (start == std::string::npos) return {};
  size_t end = text.find("About EIA", start);
  if (end == std::string::npos) end = text.size();
  const std::string_view section = std::string_view(text).substr(start, end - start);
  std::vector<std::string_view> words;
  // Runs one step past the end so that a last word without white space after it is still stored.
  // White space may take several bytes, so i moves by its length.
  for (size_t i = 0, w0 = 0; i <= section.size();) {
    const size_t ws = i < section.size() ? white_space_len(section.substr(i)) : 1;
    if (ws || i == section.size()) {
      if (i > w0) words.push_back(section.substr(w0, i - w0));
      i += ws ? ws : 1;
      w0 = i;
    } else {
      ++i;
    }
  }
  std::vector<int64_t> dates;
  for (size_t i = 0; i + 2 < words.size();) {
    const std::string_view mw = words[i], dw = words[i + 1], yw = words[i + 2];
    const auto month = month_from_name(mw);
    // Tighter than month_from_name: the word must be letters only, so "Sept." fails, and the day
    // needs its comma, as in "January 2, 2026". The order of the tests keeps empty optionals from
    // being read.
    bool ok = month && mw.size() > 2 && std::all_of(mw.begin(), mw.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
              });
    std::string_view dtrim = dw;
    while (!dtrim.empty() && dtrim.back() == ',') dtrim.remove_suffix(1);
    const auto day = parse_u32(dtrim);
    ok = ok && day && !dw.empty() && dw.back() == ',' && *day != 0;
    const auto year = parse_i64(yw);
    ok = ok && year && *year >= 2000 && *year <= 2099 && *day <= days_in_month(*year, *month);
    if (ok) {
      dates.push_back(days_from_civil(*year, *month, *day));
      i += 3;
    } else {
      // Moves by one word only, because a date may begin at the very next word.
      i += 1;
    }
  }
  std::vector<WpsrScheduleException> out;
  // Pairs go by position, week ending first and release second; an odd date at the end is ignored.
  // Friday December 26, 2025 with Monday December 29 differs by 3 and is kept. A refused pair
  // still uses up both dates.
  for (size_t k = 0; k + 1 < dates.size(); k += 2) {
    const int64_t a = dates[k], b = dates[k + 1];
    if (is_friday(a) && b - a >= 1 && b - a <= 14) out.push_back({a, b});
  }
  return out;
}

}  // namespace qx::macro
