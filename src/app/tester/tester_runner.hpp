#pragma once
// The tester on the UI thread: starting a run (a visual run on
// "qx-tester-start", a run without the chart on "qx-tester-plain"), and the
// step the App calls every frame, which polls every worker's reply without
// waiting, runs queued commands on the visual run 300 ms apart, turns the
// run's journal into lines and pop-ups, collects the finished result, saves
// the run folder on "qx-tester-save" and adds the Results row. Panels, chart
// marks, toasts and printed lines go through a host the App provides; the
// default host shows nothing.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runs/run_prepare.hpp"
#include "app/tester/tester_request.hpp"
#include "app/tester/tester_workers.hpp"
#include "backtest/card.hpp"
#include "core/json.hpp"

namespace qx::app {

template <class T>
class Channel;
struct TesterState;

// What the App does for the tester; every operation does nothing by default.
class TesterHost {
 public:
  virtual ~TesterHost() = default;
  virtual void toast(const std::string& text) { (void)text; }
  // A line for standard output ("qx-app tester: …") or standard error.
  virtual void print_line(const std::string& text, bool to_error) { (void)text, (void)to_error; }
  // The hosted chart and DOM of a visual run, and the chart's run marks.
  virtual void show_run_panels(const std::shared_ptr<TesterStarted>& run) { (void)run; }
  // Every step while a run is on screen: makes again whichever of the two panels is gone
  // from the panel map (a layout opened meanwhile clears it); one that could not start stays.
  virtual void keep_run_panels(const std::shared_ptr<TesterStarted>& run) { (void)run; }
  virtual void drop_run_panels() {}
  // Paper trading: hands a strategy file to the paper automation (which may
  // put it off, or ask for a paper restart, through the tester state).
  virtual void apply_strategy_path(TesterState& s, const std::string& path, bool restart_paper) {
    (void)s, (void)path, (void)restart_paper;
  }
  virtual bool has_paper_automation() { return false; }
  virtual void start_paper(uint32_t slot) { (void)slot; }
  // Brings the tester's strategy list up to date with the Strategies folder.
  virtual void sync_strategies(TesterState& s) { (void)s; }
  // Loads a strategy file the open-file dialog chose.
  virtual void load_strategy_file(TesterState& s, const std::string& path) { (void)s, (void)path; }
  // Whether the strategy list's entry of that path (compared component by
  // component) is compiled with its module loaded.
  virtual bool strategy_ready(const std::string& path) {
    (void)path;
    return false;
  }
  // Whether the strategy of that path is still to be compiled or listed.
  virtual bool strategy_compiling(const std::string& path) {
    (void)path;
    return false;
  }
  // Whether a start asked for now waits for the strategy of that path: while the
  // folder's list is not read yet nothing is known of the file. A start made while
  // the file compiles is refused with "... is still compiling".
  virtual bool start_waits_for(const std::string& path) {
    (void)path;
    return false;
  }
  // A run from the new-run window's choices (visual, or without the chart), and the run dialog.
  virtual void start_run(TesterState& s, bool visual) { (void)s, (void)visual; }
  // Shows the new-run window on its Card tab, where what a start still needs is filled in.
  virtual void show_card_tab() {}
  // Closes the new-run window once a run it prepared has started.
  virtual void hide_new_run() {}
  virtual void open_properties(TesterState& s) { (void)s; }
};

struct TesterJournalLine {
  std::string text;
  int64_t t = 0;
};

struct TesterPopup {
  std::string text;
  int64_t added_ns = 0;  // monotonic
  uint8_t tone = 0;      // 0 placed, 1 cancelled or refused, 2 filled, 3 trade closed
};

// A visual run on screen.
struct TesterVisualRun {
  std::shared_ptr<TesterStarted> started;
  RunSaveContext save;
  std::shared_ptr<backtest::RunResultSlot> result;
  bool collected = false;
};

using SaveReply = std::expected<std::string, std::string>;
// The card of a strategy as the card worker read it: none when there is no card
// file or it does not read (a later save refuses to write over such a file).
using CardLoadReply = std::optional<core::JsonValue>;

struct TesterState {
  // The App keeps it: while the tester window is closed, a step only does
  // the paper hand-overs and the strategy list.
  bool tester_open = true;
  // A strategy file whose hand-over to paper trading was put off, and a
  // paper slot to start again after one was applied.
  std::optional<std::string> pending_strategy_path;
  std::optional<uint32_t> paper_restart;
  // The open-file dialog's answer (none: cancelled).
  std::shared_ptr<Channel<std::optional<std::string>>> file_reply;
  // The strategy chosen for the next run, and a file waiting to be selected.
  std::optional<std::string> selected_strategy;
  std::optional<std::string> pending_select_file_name;
  // Start and properties put off until the selected strategy is ready.
  bool start_when_ready = false;
  bool start_visual = true;  // the kind of run the put-off start makes
  bool properties_when_ready = false;
  bool goto_box = false;  // "Go to a time" asked for: the go-to field takes the keyboard
  std::string status_text;
  // The strategy file and source hash of the last started run: its entry in the
  // list reads "changed since this run" once the file differs. A start that
  // fails forgets it, so no note speaks of a run that never ran.
  std::optional<std::pair<std::string, uint64_t>> run_strategy;
  // The cards folder (none: cards are not kept) and the card of the strategy
  // as last written; every start writes the form into it, every finished run
  // adds its entry, on the thread "qx-tester-card".
  std::optional<std::string> cards_folder;
  std::optional<core::JsonValue> current_card;
  std::shared_ptr<Channel<std::expected<std::string, std::string>>> card_reply;
  std::optional<std::string> saved_card_path;
  std::string range_from_text, range_to_text;  // as typed for the running test
  // The inputs of the running test as its card lists them (name, value).
  std::vector<std::pair<std::string, double>> card_parameters;
  std::shared_ptr<Channel<CardLoadReply>> card_load_reply;
  std::vector<std::pair<std::string, std::string>> card_edits;  // waiting for the card reply
  // The recorded instruments and the next run's choices the tester fills in.
  std::shared_ptr<Channel<std::vector<TesterRecording>>> recordings_reply;
  std::vector<TesterRecording> recordings;
  NewRunSetup setup;
  std::shared_ptr<const TesterStartRequest> plain_request;  // the run without the chart under way
  // The card of each kind of run as its start wrote it (card, form, range texts, inputs): its
  // finished run goes on that card even when another strategy (and its card) is chosen meanwhile.
  struct RunCard {
    std::optional<core::JsonValue> card;
    backtest::TestCardForm form;
    std::string from, to;
    std::vector<std::pair<std::string, double>> parameters;
  };
  std::optional<RunCard> plain_card, visual_card;
  std::vector<RunResultRow> results;
  std::optional<TesterVisualRun> visual_run;
  std::optional<RunSaveContext> visual_save;  // kept from the start until the run is set up
  std::shared_ptr<Channel<TesterStartReply>> start_reply;
  std::shared_ptr<Channel<PlainRunReply>> plain_reply;
  std::shared_ptr<Channel<SaveReply>> save_reply;
  std::deque<std::string> command_queue;
  int64_t next_command_at = 0;
  std::vector<TesterJournalLine> journal_lines;
  // The journal line the user picked; a journal begun again (a rewind) forgets it.
  std::optional<size_t> selected_journal_line;
  uint64_t journal_generation = 0;
  uint64_t journal_read = 0;
  std::vector<TesterPopup> popups;
  bool popups_on = true;
  uint8_t tester_tab = 0;  // 0 Strategies, 1 Journal, 2 Results
  backtest::TestCardForm card_form;
  std::optional<int64_t> start_instant;  // monotonic ns
  uint64_t blocking_calls = 0;
  int64_t worst_call_ns = 0;
  std::string last_saved_folder;
};

inline constexpr size_t kJournalLinesPerStep = 20'000;
inline constexpr int64_t kQueuedCommandGapNs = 300'000'000;

// Starts a run: refuses without a signed card (the status says what is
// missing), else hands the request to its worker. `range_text` and the
// card texts come from the window.
void tester_start(TesterState& s, TesterHost& host, TesterStartRequest request, bool visual, RunSaveContext save,
                  std::string_view start_text, std::string_view end_text);

// Waits at most `timeout_ms` for the run folders and cards of finished runs still being
// written; true when none is left.
bool tester_saves_drain(int64_t timeout_ms);

// Card saves take turns, and one issued before a save already written is
// dropped: a slow save of a start's card never lands over the card that the
// run's end wrote after it.
class CardSaveTurns {
 public:
  uint64_t issue() { return ++issued_; }
  // Runs `save` in its turn; false, without running it, when a later save was written.
  bool write(uint64_t seq, const std::function<void()>& save) {
    std::lock_guard lock(mu_);
    if (seq < written_) return false;
    written_ = seq;
    save();
    return true;
  }

 private:
  std::mutex mu_;
  std::atomic<uint64_t> issued_{0};
  uint64_t written_ = 0;
};

// Starts a thread running the work; false when the system refuses a thread.
using TesterThreadStart = bool (*)(std::function<void()> work);
bool tester_thread_start(std::function<void()> work);

// Reads the card of a strategy file on the thread "qx-tester-card"; the
// runner takes the reply into the card form. A worker that cannot start says
// nothing: the stored channel is closed, so the runner finds no card.
void tester_load_card(TesterState& s, const std::string& strategy_path, TesterThreadStart start = tester_thread_start);

// The new-run window's Start: the run its setup describes (strategy, instrument,
// range, visual or not), started at once; a strategy not selected or not compiled,
// an instrument not chosen or a range that does not read is refused with its reason.
void tester_new_run_start(TesterState& s, TesterHost& host);

// Ends a visual run in progress and forgets it.
void tester_stop_visual_run(TesterState& s, TesterHost& host);

// Applies one tester command id to the visual run ("tester.play_pause",
// "tester.step_tick", "tester.step_bar", "tester.next_signal",
// "tester.next_fill", "tester.back", "tester.play", "tester.pause",
// "tester.faster", "tester.slower", "tester.finish", "tester.speed:<text>"); false
// when it is none of them. "tester.speed:<text>" keeps the speed for the next run
// even without a run. Each send to the run is timed into the slow-call count.
bool tester_apply_command(TesterState& s, std::string_view id);

// A command of the tester's key table while a run may not take it yet (it is
// warming up, stepping or busy, or being set up, or earlier ones wait): queued, to
// be replayed 300 ms apart once the run takes commands; otherwise applied now as
// `tester_apply_command`. True when it was queued or applied.
bool tester_command_or_queue(TesterState& s, std::string_view id, int64_t now_ns);
// Whether a key command now waits its turn: a run exists that cannot take it yet (or
// others wait before it), or a run is being set up.
bool tester_command_waits(const TesterState& s, int64_t now_ns);

// Nothing of the tester is under way: no queued command, no start waiting or being
// set up, and a visual run (when there is one) takes commands (not warming up,
// stepping or busy).
bool tester_run_settled(const TesterState& s);

// One step of the tester's UI side; `now_ns` is wall-clock time (ns since 1970).
void strategy_test_runner(TesterState& s, TesterHost& host, int64_t now_ns);

}  // namespace qx::app
