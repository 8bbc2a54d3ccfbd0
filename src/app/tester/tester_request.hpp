#pragma once
// The tester window's choices turned into one self-contained start request:
// the refusals a person sees before anything starts, and the clamps of the
// run settings (latency, speed, capital, candle length).
#include <atomic>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runs/recorded.hpp"
#include "app/tester/tester_workers.hpp"
#include "core/json.hpp"

namespace qx::app {

// One recorded instrument of the tester's list.
struct TesterRecordingChoice {
  std::string symbol;
  core::VenueCode venue = core::VenueCode::None;
  core::Instrument instrument;  // its session zone is the zone of the day range
  std::vector<backtest::RecordedDayEntry> days;
};

struct TesterChoices {
  const StrategyEntry* strategy = nullptr;           // none when nothing or a vanished file is selected
  const TesterRecordingChoice* recording = nullptr;  // none when no instrument is selected
  std::string start_text, end_text;
  std::string data_folder;                                       // the App's data folder
  std::optional<std::string> data_folder_setting;                // "data.folder"
  double latency_ms = std::numeric_limits<double>::quiet_NaN();  // not finite or negative: the strategy's own
  std::optional<double> speed;                                   // none: Max; negative: prints per second
  double capital = 10'000;                                       // money units
  uint32_t candle_seconds = 60;
  double size = 0;
  uint8_t direction = 0;
  uint8_t run_flag = 0;
  bool skip_quiet = false;
  bool start_paused = false;
  bool allow_trading = true;  // off: the strategy is never armed, it only logs what it would do
  std::vector<double> inputs;
};

// The request, or the complete text that says why not.
std::expected<TesterStartRequest, std::string> build_tester_run_request(const TesterChoices& c);

// The choices for the next run the tester fills in by itself.
struct NewRunSetup {
  std::optional<size_t> instrument;  // index into the recordings list
  std::string from_text, to_text;
  uint32_t candle_seconds = 60;
  bool visual = true;           // watched on the chart; off: the run without the chart
  std::optional<double> speed;  // none: Max; negative: prints of the main instrument per second
  bool speed_unticked = false;  // "Max" unticked while no step is chosen yet (the run still goes at Max)
  double deposit = 10'000;      // money units, 1..1e12
  double latency_ms = -1;       // negative: the strategy's own (0.5 ms unless its manifest says)
};

// A new recordings list: keeps a valid choice, else picks Coinbase BTC-USD
// (else the first); with an empty range, the newest day with a book and
// events becomes the range, and a day under 3,000,000 events 5 s candles.
void tester_take_recordings(NewRunSetup& setup, const std::vector<TesterRecording>& list);

// The card form from the card worker's reply: no card keeps the title, a
// card fills every text, flag and cost from its members.
backtest::TestCardForm card_form_from_reply(const std::optional<core::JsonValue>& card,
                                            const backtest::TestCardForm& current);
// Sets one field of the form by its key ("title" ... "slippage"; "no_costs" is on only for "true" or "1").
void card_form_set_field(backtest::TestCardForm& form, std::string_view key, std::string_view value);
// The eleven card fields the frame benchmark fills in ("bench:title" "frame benchmark", ...,
// "bench:signed" "1"), for a card that does not exist yet.
const std::vector<std::pair<std::string, std::string>>& tester_bench_card_fields();
// The waiting edit of a sign-off given before the card was read. A card field's key is the
// text before its first "=", so no "tester.card" field can carry this one.
inline constexpr std::string_view kCardEditSignOff = "=signed";
// Edits waiting for the card reply: plain keys always (kCardEditSignOff signs it); "bench:" keys only when
// there is no card.
void card_apply_edits(backtest::TestCardForm& form, const std::vector<std::pair<std::string, std::string>>& edits,
                      bool card_exists);

// Where a run is saved: "runs" in the data folder, the run's input
// definitions, the card file of the strategy (when the cards folder and the
// strategy are known), the run's label ("plain", "visual") and the window's
// runs-changed flag, which the run raises once it has saved.
RunSaveContext tester_run_save_context(const std::string& data_folder, const InputsForm& inputs,
                                       const std::optional<std::string>& cards_folder,
                                       const std::optional<std::string>& strategy_path, std::string label,
                                       std::shared_ptr<std::atomic<bool>> runs_changed);

}  // namespace qx::app
