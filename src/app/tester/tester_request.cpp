#include "app/tester/tester_request.hpp"

#include <cmath>
#include <filesystem>

#include "backtest/card.hpp"
#include "backtest/dates.hpp"

namespace qx::app {

namespace {

// Rounded and held inside the signed 64-bit range (NaN gives 0).
int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return int64_t(std::llround(v));
}

std::optional<std::string> entry_refusal(const StrategyEntry& e) {
  const std::string& name = e.display_name;
  switch (e.status.state) {
    case StrategyFileState::Pending:
      return name + " is still compiling";
    case StrategyFileState::Ready:
      if (!e.module) return std::string("no module");
      return std::nullopt;
    case StrategyFileState::Problems:
      return name + " has " + std::to_string(e.status.count) + " error" + (e.status.count == 1 ? "" : "s") +
             ": see Problems";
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

std::expected<TesterStartRequest, std::string> build_tester_run_request(const TesterChoices& c) {
  if (!c.strategy) return std::unexpected(std::string("pick a strategy from the Strategies folder"));
  if (auto refusal = entry_refusal(*c.strategy)) return std::unexpected(*refusal);
  if (!c.recording) return std::unexpected(std::string("pick an instrument (recorded data)"));
  const core::SessionSpec& zone = c.recording->instrument.session;
  auto range = backtest::parse_date_range(c.start_text, c.end_text, zone.tz, zone.offset);
  if (!range) return std::unexpected(range.error());

  TesterStartRequest r;
  backtest::TesterRunRequest& run = r.run;
  if (std::isfinite(c.latency_ms) && c.latency_ms >= 0)
    run.latency_override_ns = uint64_t(round_saturating(c.latency_ms * 1'000'000.0));
  run.recordings_root = c.data_folder_setting && !c.data_folder_setting->empty()
                            ? *c.data_folder_setting
                            : (std::filesystem::path(c.data_folder) / "recordings").string();
  run.symbol = c.recording->symbol;
  run.days = c.recording->days;
  run.instrument = c.recording->instrument;
  run.venue = c.recording->venue;
  run.range_description = range->description;
  run.frame = bars::BarType{0, std::clamp<uint32_t>(c.candle_seconds, 1, 86'400), 0};
  run.start_ns = range->start_ns;
  run.end_ns = range->end_ns;
  run.capital = std::isnan(c.capital) ? 0 : round_saturating(std::clamp(c.capital, 1.0, 1e12) * 1'000'000.0);
  run.warmup_sessions = 1;
  r.strategy = *c.strategy;
  r.inputs = c.inputs;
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

RunSaveContext tester_run_save_context(const std::string& data_folder, const InputsForm& inputs,
                                       const std::optional<std::string>& cards_folder,
                                       const std::optional<std::string>& strategy_path, std::string label) {
  RunSaveContext c;
  c.runs_folder = (std::filesystem::path(data_folder) / "runs").string();
  c.inputs = inputs;
  if (cards_folder && strategy_path)
    c.card_path = backtest::card_file_path(*cards_folder, card_id_from_strategy_file(*strategy_path)).string();
  c.mode = std::move(label);
  c.runs_changed = std::make_shared<std::atomic<bool>>(false);
  return c;
}

}  // namespace qx::app
