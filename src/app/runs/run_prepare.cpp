/*
 * Gathers a finished tester run into one RunFolderData, writes it through run_folder_write and
 * hands back the new folder's path or an error text. tester_prepare_run drives the work; the other
 * functions are the text and time conversions behind it and keep no state. The runs_changed flag
 * is shared with the outside and goes up after the folder is written. Times are nanoseconds since
 * 1970 and are split by floor division, so instants before 1970 land on the right day and second.
 */
#include "app/runs/run_prepare.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/runs/text.hpp"
#include "store/hist.hpp"

namespace qx::app {
namespace {

constexpr int64_t kDayNs = 86'400'000'000'000;

// Rounds toward minus infinity, where C++ division cuts toward zero: -1 / 86400 gives 0 with
// remainder -1, the signs differ, and the result becomes -1. b must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Halves away from zero.
double whole(double v) {
  return std::round(v);
}

std::string hex16(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

std::string_view venue_name(uint8_t venue) {
  return core::venue_name(static_cast<core::VenueCode>(venue));
}

// The tests run from high to low and each relies on those before it. 0.25 gives 1 / 0.25 = 4,
// "1/4x real time"; -0.5 gives 2, "1 print every 2 s"; -2 falls past -0.95 and keeps one decimal.
std::string speed_label(const SpeedSetting& speed) {
  if (std::holds_alternative<SpeedMax>(speed)) return "Max";
  const double r = std::get<double>(speed);
  using detail::fixed_text;
  if (r >= 1) return fixed_text(r, 0) + "x real time";
  if (r >= 0) return "1/" + fixed_text(whole(1.0 / r), 0) + "x real time";
  if (r > -0.95) return "1 print every " + fixed_text(std::max(1.0, whole(-1.0 / r)), 0) + " s";
  if (r > -10) return fixed_text(-r, 1) + " prints/s";
  return fixed_text(-r, 0) + " prints/s";
}

std::string data_source_text(const std::vector<RecordedDay>& days, int64_t start_ns, int64_t end_ns) {
  const int64_t first = floor_div(start_ns, kDayNs);
  // end_ns is exclusive: for a range that ends exactly at midnight, taking off 1 ns keeps the
  // following day out.
  const int64_t last = floor_div(end_ns - 1, kDayNs);
  int level = -1;
  for (const RecordedDay& d : days) {
    const auto [ok, n] = store::day_number_to_days(d.day);
    if (!ok || n < first || n > last) continue;
    if (level < 0) {
      // The first day in range sets the level and later ones can lower it, 0 being the poorest.
      // Books 2, 1, 2 go through 2, 1, 1 and report level 2; one day with 0 holds the result at 0.
      level = d.book;
    } else if (d.book == 0 || level == 0) {
      level = 0;
    } else if (d.book == 1 || level == 1) {
      level = 1;
    } else {
      level = 2;
    }
  }
  switch (level) {
    case 0:
      return "real ticks, no book (trades only)";
    case 1:
      return "real ticks + book (level 2)";
    case 2:
      return "real ticks + book (level 3)";
    default:
      return "no recorded data in this range";
  }
}

std::string card_id_from_title(std::string_view title) {
  std::string out;
  // True while the last character written is the "_" of the current gap, so "my  run-2" becomes
  // MY_RUN_2 with one "_" for the two spaces.
  bool gap = false;
  for (char c : title) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit) {
      out += letter && c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
      gap = false;
    } else if (!gap && !out.empty()) {
      // No leading "_": the id must name the same card file the tester writes
      // ("_draft.vantle" has the card DRAFT).
      out += '_';
      gap = true;
    }
    // Each pass adds at most one character, so the length stops at exactly 48. The trim comes
    // after the cut because the cut can fall right behind a "_".
    if (out.size() >= 48) break;
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "CARD" : out;
}

// The folder part and the last extension go: "x/trend.v2.txt" has the stem "trend.v2" and the id
// TREND_V2. A path ending in "/" leaves no name and falls back to "strategy".
std::string card_id_from_strategy_file(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string stem;
  if (name.empty() || name == ".") {
    stem = "strategy";
  } else if (name == ".." || (name[0] == '.' && name.find('.', 1) == std::string::npos)) {
    // A name whose only dot is the leading one has no extension to drop, so ".draft" stays whole
    // here and becomes DRAFT.
    stem = name;
  } else {
    const size_t dot = name.find_last_of('.');
    stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  }
  if (!detail::valid_utf8(stem)) stem = "strategy";
  return card_id_from_title(stem);
}

std::string run_timestamp_text(int64_t ns) {
  using namespace std::chrono;
  const int64_t secs = floor_div(ns, 1'000'000'000);
  // Flooring keeps the fraction within 0 to 999,999,999 for negative times too: -1 ns is second -1
  // plus 999,999,999 ns, printed as 1969-12-31T23:59:59.999999999Z.
  const int64_t frac = ns - secs * 1'000'000'000;
  const sys_days day{days{floor_div(secs, 86400)}};
  const year_month_day ymd{day};
  const int64_t sod = secs - floor_div(secs, 86400) * 86400;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%09lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                static_cast<long long>(sod % 60), static_cast<long long>(frac));
  return buf;
}

int64_t run_save_time_ns(int64_t seconds, int64_t nanoseconds) {
  const int64_t ns = seconds * 1'000'000'000 + nanoseconds;
  // 1 s and 250 ns become 1,000,000,200 ns.
  return floor_div(ns, 100) * 100;
}

std::expected<std::string, std::string> tester_prepare_run(const RunSaveContext& ctx, const RunSettings& s,
                                                           const std::string& strategy, RunReport report,
                                                           const RunIdentity& identity,
                                                           std::vector<std::string> journal) {
  // A copy, so the caller's form stays as it is while this run's live values are laid over it. An
  // entry without a live value keeps the form's own.
  InputsForm inputs = ctx.inputs;
  for (const InputEntry& e : inputs.entries)
    if (e.index < inputs.values.size() && e.index < s.live_input_values.size())
      inputs.values[e.index] = s.live_input_values[e.index];

  RunFolderData d;
  for (const InputEntry& e : inputs.entries) {
    const double v = e.index < inputs.values.size() ? inputs.values[e.index] : e.default_value;
    d.inputs.push_back(RunInput{e.name, input_value_text(e, v), v});
  }
  // Built from the same merged form as d.inputs, so the .set text carries this run's live values
  // as well.
  d.set_text = inputs_to_set_text(inputs);

  core::JsonValue settings = core::JsonValue::object();
  settings.obj.emplace_back("speed", core::JsonValue::string(speed_label(s.speed)));
  settings.obj.emplace_back("skip_quiet", core::JsonValue::boolean(s.skip_quiet));
  settings.obj.emplace_back("warmup_sessions", core::JsonValue::integer(s.warmup_sessions));
  settings.obj.emplace_back("candle_seconds", core::JsonValue::integer(s.candle_seconds));
  settings.obj.emplace_back("start_ns", core::JsonValue::integer(s.start_ns));
  settings.obj.emplace_back("end_ns", core::JsonValue::integer(s.end_ns));
  core::JsonValue common = core::JsonValue::object();
  common.obj.emplace_back("direction", core::JsonValue::integer(s.direction));
  common.obj.emplace_back("size", core::JsonValue::floating(s.size));
  common.obj.emplace_back("trading", core::JsonValue::boolean(s.allow_trading));
  settings.obj.emplace_back("common", std::move(common));
  d.settings_text = core::json_to_string(settings);

  // The stamp is the moment of saving, not a time from the tested range.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  d.timestamp = run_timestamp_text(run_save_time_ns(now.tv_sec, now.tv_nsec));
  d.fingerprint_text = hex16(identity.strategy_fingerprint);
  d.source_hash_text = hex16(s.strategy_source_hash);
  d.latency_text =
      s.latency ? detail::fixed_text(static_cast<double>(*s.latency) / 1e6, 2) + " ms" : "the strategy's own";
  d.card_id = card_id_from_strategy_file(s.strategy_file);
  d.card_path = ctx.card_path.value_or("");
  d.instrument = std::string(venue_name(s.venue)) + ":" + s.symbol;
  d.data_source = data_source_text(s.recorded_days, s.start_ns, s.end_ns);
  d.strategy_file = s.strategy_file;
  d.run_hash = identity.run_hash;
  d.strategy = strategy;
  d.symbol = s.symbol;
  d.range = s.range;
  d.mode = ctx.mode;
  d.speed_text = speed_label(s.speed);
  d.journal = std::move(journal);
  d.report = std::move(report);
  // Millionths to whole units: 10,000,000,000 becomes 10000.0.
  d.deposit = static_cast<double>(s.deposit) / 1e6;
  d.candle_seconds = s.candle_seconds;

  auto r = run_folder_write(ctx.runs_folder, d);
  if (!r) return std::unexpected(runs_error_text(r.error()));
  // Raised only after a successful write, so whoever sees the flag can find the new folder. A
  // context may come without a flag.
  if (ctx.runs_changed) ctx.runs_changed->store(true);
  return std::move(*r);
}

}  // namespace qx::app
