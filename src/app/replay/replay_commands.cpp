/*
 * Turns the text ids of the "replay." family into typed values: replay_command_parse picks the
 * action, and for several actions a further function reads the argument. The argument of
 * "replay.play" goes through replay_play_parse and then replay_play_find, which matches it to a
 * recorded entry. That of "replay.goto" becomes a time of day, which replay_goto_target places on
 * the current day. The functions share no state, and unusable input comes back as an empty
 * optional or a default value.
 */
#include "app/replay/replay_commands.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/instrument.hpp"
#include "core/trim.hpp"

namespace qx::app {
namespace {

constexpr int64_t kNsPerDay = 86'400'000'000'000;

// Reads s as one number with nothing before or after it: "", "12x" and "++5" give none, as does a
// value too large for T. from_chars takes no plus sign itself, so one is removed here; for the
// unsigned types used below it refuses a minus sign as well.
template <class T>
std::optional<T> whole(std::string_view s, bool plus_allowed) {
  if (plus_allowed && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<ReplayCommand> replay_command_parse(std::string_view id) {
  // Only the first colon splits the id. "replay.play:X:Y" gives the action "replay.play" and the
  // argument "X:Y", whose own colon is left for replay_play_parse.
  const size_t colon = id.find(':');
  const std::string_view action = id.substr(0, colon);
  const bool has_arg = colon != std::string_view::npos;
  const std::string arg(has_arg ? id.substr(colon + 1) : std::string_view());
  struct Row {
    std::string_view id;
    ReplayAction action;
    bool arg;
  };
  static constexpr Row kRows[] = {
      {"replay.open", ReplayAction::open, false},          {"replay.play", ReplayAction::play, true},
      {"replay.exit", ReplayAction::exit, false},          {"replay.bars", ReplayAction::bars, true},
      {"replay.goto", ReplayAction::go_to, true},          {"replay.chart", ReplayAction::chart, true},
      {"replay.import", ReplayAction::import_file, true},  {"replay.sample", ReplayAction::sample, true},
      {"replay.import_go", ReplayAction::import_go, false}};
  for (const Row& r : kRows)
    if (r.id == action) {
      // The colon alone decides whether there is an argument: "replay.play:" passes with an empty
      // one, while "replay.open:" and a bare "replay.play" are refused.
      if (r.arg != has_arg) return std::nullopt;
      return ReplayCommand{r.action, arg};
    }
  return std::nullopt;
}

ReplayPlay replay_play_parse(std::string_view arg) {
  std::vector<std::string_view> parts;
  // Stops after six parts. The sixth is cut at its next colon too, so a seventh field and whatever
  // follows it are dropped.
  while (parts.size() < 6) {
    const size_t c = arg.find(':');
    parts.push_back(arg.substr(0, c));
    if (c == std::string_view::npos) break;
    arg.remove_prefix(c + 1);
  }
  ReplayPlay p;
  if (parts.size() > 0) p.venue = std::string(parts[0]);
  if (parts.size() > 1) p.symbol = std::string(parts[1]);
  // A day that cannot be read becomes none, which replay_play_find treats as all days, so a bad
  // day does not stop the command.
  if (parts.size() > 2) p.day = whole<uint32_t>(parts[2], true);
  if (parts.size() > 3) {
    if (parts[3] == "max") {
      p.paced = false;
    } else {
      // A decimal number as written, with or without a plus sign in front ("+2" is 2).
      std::string_view text = parts[3];
      if (text.starts_with('+') && !text.substr(1).starts_with('+') && !text.substr(1).starts_with('-'))
        text.remove_prefix(1);
      double v = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // from_chars also accepts "inf" and "nan", hence the isfinite test. Zero, negative or partly
      // read numbers fall back to 1.0 as well.
      const bool ok = ec == std::errc() && end == text.data() + text.size() && std::isfinite(v) && v > 0;
      p.speed = ok ? v : 1.0;
    }
  }
  // An hour without a minute gets minute 0: "9" becomes "9:0", which parse_utc_hhmm reads as
  // 09:00. The parts are joined unchecked; a text that is no time is ignored later, in
  // replay_start_plan.
  if (parts.size() > 4)
    p.start_text = std::string(parts[4]) + ":" + (parts.size() > 5 ? std::string(parts[5]) : std::string("0"));
  return p;
}

std::optional<ReplayPlayTarget> replay_play_find(const std::vector<ReplayEntry>& entries, const ReplayPlay& play) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const ReplayEntry& e = entries[i];
    const std::string_view venue = core::venue_name(e.venue);
    // The lengths must agree before the loop below, which indexes both symbols with the same k.
    if (venue != play.venue || e.symbol.size() != play.symbol.size()) continue;
    bool same = true;
    for (size_t k = 0; same && k < e.symbol.size(); ++k) same = lower(e.symbol[k]) == lower(play.symbol[k]);
    if (!same) continue;
    // Day indexes count from 1 because 0 means all days. A requested day that was not recorded
    // keeps the 0, so the whole entry is chosen.
    ReplayPlayTarget t{i, 0};
    if (play.day)
      for (size_t d = 0; d < e.days.size(); ++d)
        if (e.days[d].day == *play.day) {
          t.day = d + 1;
          break;
        }
    return t;
  }
  return std::nullopt;
}

std::string replay_nothing_text(const ReplayPlay& play) {
  return "Nothing to replay for " + play.venue + " " + play.symbol + " yet.";
}

std::optional<int64_t> replay_time_of_day(std::string_view arg) {
  // Each side trimmed: an optional sign and decimal digits.
  const auto part = [](std::string_view s) -> std::optional<int64_t> {
    s = core::trim_space_tab(s);
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    // Held at a bound past every hour and minute, so that any number of digits reads
    // ("0009" is 9) and a long one is out of range instead of overflowing.
    int64_t v = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return std::nullopt;
      v = std::min<int64_t>(v * 10 + (ch - '0'), 1'000'000);
    }
    return negative ? -v : v;
  };
  arg = core::trim_space_tab(arg);
  const size_t c = arg.find(':');
  if (c == std::string_view::npos) return std::nullopt;
  const auto h = part(arg.substr(0, c));
  // A second colon ends up in the minute part and fails there as a non-digit, so "09:30:00" is
  // none.
  const auto m = part(arg.substr(c + 1));
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
  // Minutes to nanoseconds: "09:30" is 570 minutes, or 34,200,000,000,000 ns.
  return (*h * 60 + *m) * 60'000'000'000;
}

int64_t replay_goto_target(int64_t now, int64_t first, int64_t last, int64_t time_of_day) {
  int64_t day = now / kNsPerDay;
  // Division rounds towards zero, so a time before 1970 needs one day less: for now = -1 the
  // quotient is 0, but the day is -1.
  if (now % kNsPerDay < 0) --day;
  const int64_t target = day * kNsPerDay + time_of_day;
  return target < first ? first : target > last ? last : target;
}

std::optional<core::JsonValue> replay_chart_patch(std::string_view arg) {
  // Split at the first "=", so the value may contain more of them.
  const size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string key(arg.substr(0, eq));
  const std::string_view text = arg.substr(eq + 1);
  core::JsonValue value;
  if (text == "true" || text == "false") {
    value = core::JsonValue::boolean(text == "true");
  } else {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Text that is not entirely an int64_t stays a string, such as "1.5" or a number too large.
    // "+5" becomes 5, but "+-5" stays a string although "-5" would parse once the plus is gone.
    // The empty check comes first, since front() needs a character.
    const bool integer = !digits.empty() && digits != "-" && ec == std::errc() &&
                         end == digits.data() + digits.size() && !(text.front() == '+' && digits.front() == '-');
    value = integer ? core::JsonValue::integer(v) : core::JsonValue::string(std::string(text));
  }
  core::JsonValue patch = core::JsonValue::object();
  patch.obj.emplace_back(key, std::move(value));
  return patch;
}

std::optional<uint8_t> replay_sample_kind(std::string_view arg) {
  const auto n = whole<uint64_t>(arg, true);
  if (!n || *n > 5) return std::nullopt;
  return uint8_t(*n);
}

}  // namespace qx::app
