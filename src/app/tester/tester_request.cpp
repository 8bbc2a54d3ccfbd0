/*
 * Turns what a person picked in the tester window into a start request, and keeps the setup and
 * test card form behind that window filled in. Worker replies reach it through
 * strategy_test_runner: a recordings list goes to tester_take_recordings, while a card reply goes
 * to card_form_from_reply and then card_apply_edits. That order matters, because the reply builds
 * a fresh form and the waiting edits must land on top of it. The functions keep no state between
 * calls; they work on the setup or form passed in, or return a new value.
 */
#include "app/tester/tester_request.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/runs/text.hpp"
#include "app/strategies/recordings.hpp"
#include "backtest/card.hpp"
#include "backtest/dates.hpp"
#include "core/helpers.hpp"

namespace qx::app {

namespace {

// Rounded and held inside the signed 64-bit range (NaN gives 0).
int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, the first double above INT64_MAX. From there on llround has no defined
  // result, so the ends are returned before it is called.
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return int64_t(std::llround(v));
}

// Gives the text that blocks a start, or nullopt when the entry may run. Ready alone is not
// enough: the compiled module must be there too.
std::optional<std::string> entry_refusal(const StrategyEntry& e) {
  const std::string& name = e.display_name;
  switch (e.status.state) {
    case StrategyFileState::Pending:
      return name + " is still compiling";
    case StrategyFileState::Ready:
      if (!e.module) return std::string("no module");
      return std::nullopt;
    case StrategyFileState::Problems:
      return name + " has " + core::count_text(e.status.count, "error") + ": see Problems";
    case StrategyFileState::NotAStrategy:
      return std::string("this is an indicator; put it in scripts\\");
    case StrategyFileState::Python:
      return std::string("Python strategies run from Python today (qx_bt); visual Python testing is P5");
    case StrategyFileState::Refused:
      return e.status.refused;
  }
  return std::nullopt;
}

}  // namespace

// Checks run in a fixed order and the first failure is the one reported. The recording has to be
// checked before the dates, since its session zone decides where each day of the range begins and
// ends.
std::expected<TesterStartRequest, std::string> build_tester_run_request(const TesterChoices& c) {
  if (!c.strategy) return std::unexpected(std::string("pick a strategy from the Strategies folder"));
  if (auto refusal = entry_refusal(*c.strategy)) return std::unexpected(*refusal);
  if (!c.recording) return std::unexpected(std::string("pick an instrument (recorded data)"));
  const core::SessionSpec& zone = c.recording->instrument.session;
  auto range = backtest::parse_date_range(c.start_text, c.end_text, zone.tz, zone.offset);
  if (!range) return std::unexpected(range.error());

  TesterStartRequest r;
  backtest::TesterRunRequest& run = r.run;
  // NaN, infinite and negative values leave the override untouched. Zero counts as a real choice;
  // 0.5 ms becomes 500,000 ns.
  if (std::isfinite(c.latency_ms) && c.latency_ms >= 0)
    run.latency_override_ns = uint64_t(round_saturating(c.latency_ms * 1'000'000.0));
  run.recordings_root = recordings_root(c.data_folder_setting, c.data_folder);
  run.symbol = c.recording->symbol;
  // The whole list of recorded days goes along, not just those in the range; start_ns and end_ns
  // carry the range itself.
  run.days = c.recording->days;
  run.instrument = c.recording->instrument;
  run.venue = c.recording->venue;
  run.range_description = range->description;
  run.frame = bars::BarType{0, std::clamp<uint32_t>(c.candle_seconds, 1, 86'400), 0};
  run.start_ns = range->start_ns;
  run.end_ns = range->end_ns;
  // Money is held in millionths, so 10,000 becomes 10,000,000,000. The upper clamp of 1e12 gives
  // 1e18, which still fits in 64 bits. NaN is caught first because clamp would pass it through.
  run.capital = std::isnan(c.capital) ? 0 : round_saturating(std::clamp(c.capital, 1.0, 1e12) * 1'000'000.0);
  run.warmup_sessions = 1;
  run.allow_trading = c.allow_trading;
  r.strategy = *c.strategy;
  r.inputs = c.inputs;
  // No speed leaves the request's default in place. Negative and positive speeds are clamped apart
  // so that a sign never flips: -5000 becomes -1000, while 0 counts as positive and becomes 0.125.
  if (c.speed) {
    const double v = *c.speed;
    r.speed = std::isnan(v) ? 1.0 : v < 0 ? std::clamp(v, -1000.0, -0.005) : std::clamp(v, 0.125, 1024.0);
  }
  r.size = c.size;
  r.direction = c.direction;
  r.run_flag = c.run_flag;
  r.skip_quiet = c.skip_quiet;
  r.start_paused = c.start_paused;
  return r;
}

void tester_take_recordings(NewRunSetup& setup, const std::vector<TesterRecording>& list) {
  if (list.empty()) {
    setup.instrument.reset();
    return;
  }
  // The choice is an index, and only its range is checked: index 3 stays with a list of four and
  // is picked anew with a list of three.
  if (!setup.instrument || *setup.instrument >= list.size()) {
    size_t pick = 0;
    for (size_t i = 0; i < list.size(); i++)
      if (list[i].venue == uint8_t(core::VenueCode::Coinbase) && list[i].symbol == "BTC-USD") {
        pick = i;
        break;
      }
    setup.instrument = pick;
    const std::vector<RecordedDay>& days = list[pick].days;
    const RecordedDay* newest = nullptr;
    // Walks from the back, so the days must be ordered oldest first for this to find the newest.
    // Counting down to 1 and reading i - 1 keeps the unsigned index from wrapping.
    for (size_t i = days.size(); i > 0; i--)
      if (days[i - 1].book != 0 && days[i - 1].events != 0) {
        newest = &days[i - 1];
        break;
      }
    // A start date already entered keeps both the range and the candle length as they are.
    if (!newest || !setup.from_text.empty()) return;
    char text[16];
    // The day is a number in yyyymmdd form: 20240307 splits into 2024, 3 and 7 and prints as
    // 2024-03-07.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", newest->day / 10000, newest->day / 100 % 100, newest->day % 100);
    setup.from_text = setup.to_text = text;
    // A quiet day plays better in short candles.
    const auto same =
        std::find_if(days.begin(), days.end(), [&](const RecordedDay& d) { return d.day == newest->day; });
    if (same == days.end() || same->events <= 2'999'999) setup.candle_seconds = 5;
  }
}

namespace {

const core::JsonValue* member_object(const core::JsonValue& v, std::string_view key) {
  const core::JsonValue* m = core::json_object_get(v, key);
  return m && m->is_object() ? m : nullptr;
}

std::string cost_text(const core::JsonValue* costs, std::string_view key) {
  if (!costs) return {};
  const core::JsonValue* m = core::json_object_get(*costs, key);
  if (!m || !m->is_number()) return {};
  const double v = m->is_float() ? m->f : double(m->i);
  // Written as a negation so that NaN is turned away along with zero and negatives; each leaves
  // the field empty.
  if (!(v > 0)) return {};
  return detail::number_text(v);  // 0.0001, not 1e-04
}

}  // namespace

// Starts from an empty form, so nothing of the current one survives except the title when there is
// no card. A reply that is not a JSON object gives a wholly empty form.
backtest::TestCardForm card_form_from_reply(const std::optional<core::JsonValue>& card,
                                            const backtest::TestCardForm& current) {
  backtest::TestCardForm f;
  if (!card) {
    f.title = current.title;  // the strategy's selection set it
    return f;
  }
  if (!card->is_object()) return f;
  const core::JsonValue& c = *card;
  f.title = backtest::card_text(c, "title");
  f.hypothesis = backtest::card_text(c, "hypothesis");
  f.rule = backtest::card_text(c, "rule");
  f.entry = backtest::card_text(c, "entry");
  f.stop = backtest::card_text(c, "stop");
  f.target = backtest::card_text(c, "target");
  f.exit = backtest::card_text(c, "exit_trail");
  if (const core::JsonValue* success = member_object(c, "success"))
    f.success_text = backtest::card_text(*success, "text");
  if (const core::JsonValue* sign = member_object(c, "sign_off")) {
    f.note = backtest::card_text(*sign, "note");
    const core::JsonValue* owner = core::json_object_get(*sign, "owner_signed");
    // Only a JSON true signs the card; a missing member, a number or the text "true" leaves it
    // unsigned.
    f.owner_signed = owner && owner->is_bool() && owner->b;
  }
  for (const std::string& line : backtest::card_string_list(c, "controls")) {
    // The break goes before every line but the first, so "a" and "b" become two lines with no
    // trailing break.
    if (!f.controls_plan.empty()) f.controls_plan += "\n";
    f.controls_plan += line;
  }
  const core::JsonValue* costs = member_object(c, "costs");
  f.commission = cost_text(costs, "commission_per_side");
  f.slippage = cost_text(costs, "slippage_ticks");
  if (costs)
    if (const core::JsonValue* none = core::json_object_get(*costs, "no_costs"); none && none->is_bool())
      f.no_costs = none->b;
  return f;
}

// Finds the text field for the key and overwrites it. An unknown key changes nothing and is not
// reported.
void card_form_set_field(backtest::TestCardForm& form, std::string_view key, std::string_view value) {
  std::string* field = key == "title"        ? &form.title
                       : key == "hypothesis" ? &form.hypothesis
                       : key == "rule"       ? &form.rule
                       : key == "entry"      ? &form.entry
                       : key == "stop"       ? &form.stop
                       : key == "target"     ? &form.target
                       : key == "exit_trail" ? &form.exit
                       : key == "success"    ? &form.success_text
                       : key == "note"       ? &form.note
                       : key == "controls"   ? &form.controls_plan
                       : key == "commission" ? &form.commission
                       : key == "slippage"   ? &form.slippage
                                             : nullptr;
  if (field)
    *field = std::string(value);
  else if (key == "no_costs")
    form.no_costs = value == "true" || value == "1";  // "yes" and anything else: costs on
}

const std::vector<std::pair<std::string, std::string>>& tester_bench_card_fields() {
  static const std::vector<std::pair<std::string, std::string>> fields = {
      {"bench:title", "frame benchmark"},
      {"bench:hypothesis", "frame benchmark (not a test)"},
      {"bench:rule", "none: measures frame times"},
      {"bench:entry", "none"},
      {"bench:stop", "none"},
      {"bench:target", "none"},
      {"bench:exit_trail", "none"},
      {"bench:controls", "none: not a test"},
      {"bench:success", "none: not a test"},
      {"bench:no_costs", "1"},
      {"bench:signed", "1"},
  };
  return fields;
}

// Edits apply in list order, so the later of two with the same key wins.
void card_apply_edits(backtest::TestCardForm& form, const std::vector<std::pair<std::string, std::string>>& edits,
                      bool card_exists) {
  constexpr std::string_view kBench = "bench:";
  for (const auto& [key, value] : edits) {
    if (key == kCardEditSignOff) {
      form.owner_signed = true;  // a sign-off given before the card was read
    } else if (!key.starts_with(kBench)) {
      card_form_set_field(form, key, value);
    } else if (!card_exists) {
      // The frame benchmark fills only a card that does not exist yet.
      const std::string_view rest = std::string_view(key).substr(kBench.size());
      // "signed" is handled here because card_form_set_field has no such key; "bench:title"
      // arrives there as "title".
      if (rest == "signed")
        form.owner_signed = true;
      else
        card_form_set_field(form, rest, value);
    }
  }
}

RunSaveContext tester_run_save_context(const std::string& data_folder, const InputsForm& inputs,
                                       const std::optional<std::string>& cards_folder,
                                       const std::optional<std::string>& strategy_path, std::string label,
                                       std::shared_ptr<std::atomic<bool>> runs_changed) {
  RunSaveContext c;
  c.runs_folder = (std::filesystem::path(data_folder) / "runs").string();
  c.inputs = inputs;
  // Without both the cards folder and the strategy path, card_path keeps its default.
  if (cards_folder && strategy_path)
    c.card_path = backtest::card_file_path(*cards_folder, card_id_from_strategy_file(*strategy_path)).string();
  // The runner sets this again before saving: start_save for a visual run, tester_start for a
  // plain one.
  c.mode = std::move(label);
  c.runs_changed = std::move(runs_changed);
  return c;
}

}  // namespace qx::app
