/*
 * Works out what a replay start needs without starting anything. replay_start_plan picks the entry
 * and its days, settles the start time from the recording, the session and the typed text in that
 * order, and fills a request with the label, the ladder step and the speed. The other functions
 * are its pure helpers. Its outcome stays Nothing until a check sets a toast or the request is
 * complete, so callers must look at the kind before they use the request.
 */
#include "app/replay/replay_start.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cmath>

namespace qx::app {

namespace {

constexpr int64_t kNsPerDay = 86'400'000'000'000LL;

// White space of any kind, as a pasted time may bring (a no-break space, say).
std::optional<int64_t> read_int(std::string_view s) {
  s = core::trim_unicode_white(s);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so v * 10 plus the digit cannot pass INT64_MAX; a longer number
    // gives none. The negation at the end cannot overflow either, as v is at most INT64_MAX.
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

}  // namespace

const ReplaySpeed& replay_speed(uint64_t index) {
  // An index past 7 uses row 7 instead of reading outside the table.
  return kReplaySpeeds[std::min<uint64_t>(index, 7)];
}

// Splits the decimal digits of the day: 20240105 becomes "2024-01-05". Even the largest uint32_t
// gives 12 characters, which fit the buffer.
std::string format_day_number(uint32_t day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", day / 10000, day / 100 % 100, day % 100);
  return buf;
}

std::optional<int64_t> parse_utc_hhmm(std::string_view text) {
  text = core::trim_unicode_white(text);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = read_int(text.substr(0, colon));
  const auto minute = read_int(text.substr(colon + 1));
  if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
  return (*hour * 60 + *minute) * 60'000'000'000LL;
}

uint32_t replay_ticks_per_row(double reference_price, double tick_size) {
  // Written as negated comparisons so that NaN also ends here with 1.
  if (!(reference_price > 0) || !(tick_size > 0)) return 1;
  const double x = std::max(reference_price * 0.00003 / tick_size, 1.0);
  // Rounds x to 1, 2, 5 or 10 times its power of ten. A price of 60000 with a tick of 0.1 gives x
  // = 18, so p = 10, r = 1.8, m = 2 and the result is 20 ticks.
  const double p = std::pow(10.0, std::floor(std::log10(x)));
  const double r = x / p;
  const double m = r < 1.5 ? 1 : r < 3.5 ? 2 : r < 7.5 ? 5 : 10;
  return static_cast<uint32_t>(std::min(p * m, 100000.0));
}

ReplayStartOutcome replay_start_plan(const std::vector<ReplayEntry>& entries, uint64_t entry_index, uint64_t day_index,
                                     std::string_view start_text, uint64_t speed_index) {
  ReplayStartOutcome out;
  if (entry_index >= entries.size()) return out;
  const ReplayEntry entry = entries[entry_index];
  std::vector<ReplayDay> days;
  // 0 takes all days and n takes the n-th, so the vector index is one less. A larger n leaves days
  // empty and the outcome Nothing.
  if (day_index == 0) {
    days = entry.days;
  } else if (day_index <= entry.days.size()) {
    days.push_back(entry.days[day_index - 1]);
  }
  if (days.empty()) return out;
  const ReplayDay& first = days.front();
  const ReplayDay& last = days.back();
  // Besides the toast, this guarantees the order that std::clamp below requires of its bounds.
  if (first.first_ns > last.last_ns) {
    out.kind = ReplayStartKind::Toast;
    out.toast = "The recorded days of this entry are out of order, so the replay cannot start.";
    return out;
  }
  int64_t start = first.first_ns;
  // The session's start counts only when strictly inside the first chosen day's recording;
  // otherwise the replay begins at the first recorded moment.
  if (entry.session && entry.session->first > first.first_ns && entry.session->first < first.last_ns) {
    start = entry.session->first;
  }
  // A valid typed time overrides the session's start; empty or invalid text leaves it. The time
  // belongs to the UTC date of the first event and is held inside the recording: 09:00 typed for
  // one that begins at 09:30 starts at 09:30.
  if (const auto offset = parse_utc_hhmm(start_text)) {
    int64_t midnight = first.first_ns - first.first_ns % kNsPerDay;
    if (first.first_ns % kNsPerDay < 0) midnight -= kNsPerDay;
    start = std::clamp(midnight + *offset, first.first_ns, last.last_ns);
  }
  std::string days_text = days.size() == 1 || entry.days.size() == 1
                              ? format_day_number(first.day)
                              : format_day_number(first.day) + " to " + format_day_number(last.day);
  const std::string from = entry.source.empty() ? std::string() : ", from " + entry.source;
  if (entry.symbol.size() >= 32) {
    out.kind = ReplayStartKind::Toast;
    out.toast = "That symbol name is too long to replay.";
    return out;
  }
  ReplayStartRequest& req = out.request;
  req.symbol = *core::symbol_from_text(entry.symbol);
  req.venue = entry.venue;
  req.label = entry.symbol + " " + days_text + from;
  req.notes = entry.notes;
  req.start_ns = start;
  // One past the last recorded time, so that an event at exactly last_ns still lies before the
  // end.
  req.end_ns = last.last_ns + 1;
  req.ticks_per_row = replay_ticks_per_row(entry.reference_price, entry.tick_size);
  const ReplaySpeed& speed = replay_speed(speed_index);
  req.speed_kind = speed.kind;
  req.speed_factor = speed.factor;
  out.kind = ReplayStartKind::Start;
  return out;
}

}  // namespace qx::app
