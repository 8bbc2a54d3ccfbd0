#include "app/tester/tester_runner.hpp"

#include "app/tester/tester_commands.hpp"
#include "app/tester/tester_speed.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/strategies/channel.hpp"
#include "app/tester/journal_lines.hpp"
#include "app/tester/run_saver.hpp"
#include "backtest/card_file.hpp"
#include "backtest/card_update.hpp"
#include "backtest/journal.hpp"
#include "core/time.hpp"
#include "platform/thread.hpp"
#include "platform/thread_count.hpp"

namespace qx::app {

namespace {

constexpr int64_t kSlowCallNs = 1'000'000;
constexpr size_t kNewPopups = 3;
constexpr size_t kKeptPopups = 5;
constexpr int64_t kBackSpanNs = 60'000'000'000;

int64_t mono_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string seconds_text(int64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", double(ns) / 1e9);
  return buf;
}

void count_call(TesterState& s, int64_t ns) {
  if (ns > kSlowCallNs) s.blocking_calls++;
  s.worst_call_ns = std::max(s.worst_call_ns, ns);
}

// Takes one message; drops the channel once it answered or its sender is
// gone, and then sets `ended` when the sender went without an answer.
template <class T>
std::optional<T> poll_once(std::shared_ptr<Channel<T>>& channel, bool* ended = nullptr) {
  if (!channel) return std::nullopt;
  auto v = channel->try_receive();
  if (v || channel->finished()) {
    if (!v && ended) *ended = true;
    channel->close_receiver();
    channel.reset();
  }
  return v;
}

// Pop-up tones of the journal kinds that raise one.
std::optional<uint8_t> popup_tone(uint8_t kind) {
  switch (kind) {
    case 2:
      return 0;
    case 6:
    case 7:
      return 1;
    case 9:
      return 2;
    case 12:
      return 3;
    default:
      return std::nullopt;
  }
}

void read_journal(TesterState& s, const TesterVisualRun& run) {
  const backtest::JournalStore& store = *run.started->run.journal;
  const uint64_t generation = store.generation.load(std::memory_order_acquire);
  if (generation != s.journal_generation) {
    // A rewound run writes its journal again from the start.
    s.journal_lines.clear();
    s.journal_generation = generation;
    s.journal_read = 0;
    s.selected_journal_line.reset();
  }
  const uint64_t count = store.record_count.load(std::memory_order_acquire);
  const uint64_t end = std::min<uint64_t>(count, s.journal_read + kJournalLinesPerStep);
  std::vector<TesterPopup> candidates;
  const int64_t now = mono_ns();
  for (; s.journal_read < end; s.journal_read++) {
    const auto r = backtest::journal_read_record(store, s.journal_read);
    if (!r) break;  // a page not filled yet, or a rewind under way
    const std::string label = backtest::journal_read_text(store, r->text_id).value_or("");
    std::string line = journal_line_text(*r, label, run.started->instrument);
    if (!journal_line_kept(*r, line)) continue;
    if (auto tone = popup_tone(r->kind)) candidates.push_back(TesterPopup{line, now, *tone});
    s.journal_lines.push_back(TesterJournalLine{std::move(line), r->time_ns});
  }
  // Pop-ups only while the run plays at a pace a person can follow.
  const bool paced = run.started->run.control->status().speed.has_value();
  if (!paced || !s.popups_on) return;
  const size_t from = candidates.size() > kNewPopups ? candidates.size() - kNewPopups : 0;
  for (size_t i = from; i < candidates.size(); i++) s.popups.push_back(std::move(candidates[i]));
  if (s.popups.size() > kKeptPopups) s.popups.erase(s.popups.begin(), s.popups.end() - std::ptrdiff_t(kKeptPopups));
}

void request_result(TesterVisualRun& run) {
  if (!run.collected && !run.result) run.result = backtest_request_result(*run.started->run.control);
}

// The run folders and cards still being written on their own threads. Quitting waits
// for them (tester_saves_drain): a run that ended just before the quit keeps its folder.
// Never destroyed: a save still running when the quit stops waiting for it ends after
// the program's statics are gone.
platform::ThreadCount& save_count() {
  static platform::ThreadCount* c = new platform::ThreadCount;
  return *c;
}

// The save of a finished visual run on its own thread; its outcome comes back on the save channel.
void start_save(TesterState& s, const TesterVisualRun& run, std::shared_ptr<const backtest::RunResult> result) {
  auto channel = std::make_shared<Channel<SaveReply>>();
  const TesterStarted& st = *run.started;
  RunSaveContext ctx = run.save;
  ctx.mode = "Visual run";
  const std::string stem = st.load.path.empty() ? std::string("strategy") : strategy_file_stem(st.load.path);
  TesterStrategyRecord strategy{stem, st.load.path, st.request.strategy.source_hash, st.strategy_fingerprint};
  TesterRunChoices choices{
      st.request.size,
      st.request.direction,
      st.request.run.allow_trading,
      st.request.skip_quiet,
      st.request.inputs,
      std::make_pair(st.request.run.instrument.session.tz, st.request.run.instrument.session.offset),
      st.request.speed};
  try {
    auto counted = save_count().hold();
    std::thread([channel, ctx = std::move(ctx), strategy = std::move(strategy), choices = std::move(choices),
                 request = st.request.run, journal = st.run.journal, result = std::move(result),
                 counted = std::move(counted)]() mutable {
      platform::set_current_thread_name("qx-tester-save");
      RunFolderSaver saver(std::move(ctx), std::move(strategy), std::move(choices));
      auto saved = saver.save(request, *result, *journal);
      channel->send(saved ? SaveReply(saver.saved_folder()) : SaveReply(std::unexpected(saved.error())));
      channel->close_senders();
    }).detach();
    s.save_reply = std::move(channel);
  } catch (const std::system_error& e) {
    // Said in the status as every failed save is, not a word more.
    s.status_text = "the run could not be saved: " + e.code().message();
  }
}

// Writes the card form (and the run's entry) into the strategy's card and
// saves it on its own thread; the outcome comes back on the card channel.
void start_card_save(TesterState& s, const TesterStartRequest& request, uint64_t fingerprint,
                     const std::optional<backtest::CardRunEntry>& run, TesterState::RunCard* kept = nullptr) {
  if (!s.cards_folder) return;
  const std::string id = backtest::card_id_for_strategy_file(request.strategy.path);
  // The card on screen is the run's own while its strategy is still the chosen one; once
  // another is chosen, the run's entry goes on the card as the run's start left it.
  const bool on_screen = !kept || !s.selected_strategy ||
                         std::filesystem::path(*s.selected_strategy) == std::filesystem::path(request.strategy.path);
  backtest::CardStrategyInfo strategy;
  strategy.file_name = strategy_file_name(request.strategy.path);
  strategy.source_hash = request.strategy.source_hash;
  strategy.identity_hash = fingerprint;
  strategy.parameters = kept ? kept->parameters : s.card_parameters;
  backtest::CardDataInfo data;
  data.venue = uint8_t(request.run.venue);
  data.symbol = request.run.symbol;
  data.from = kept ? kept->from : s.range_from_text;
  data.to = kept ? kept->to : s.range_to_text;
  data.tz = core::tz_name(request.run.instrument.session.tz, request.run.instrument.session.offset);
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto card = backtest::card_update_for_run(on_screen ? s.current_card : kept->card, id,
                                            on_screen ? s.card_form : kept->form, strategy, data, run, now);
  if (!card) {
    s.status_text = backtest::backtest_error_text(card.error());
    return;
  }
  if (on_screen) s.current_card = *card;
  if (kept) kept->card = *card;
  auto channel = std::make_shared<Channel<std::expected<std::string, std::string>>>();
  try {
    static CardSaveTurns& turns = *new CardSaveTurns;  // never destroyed, as save_count()
    const uint64_t seq = turns.issue();
    auto counted = save_count().hold();
    std::thread([channel, seq, folder = *s.cards_folder, card = std::move(*card), counted = std::move(counted)] {
      platform::set_current_thread_name("qx-tester-card");
      (void)turns.write(seq, [&] {
        auto saved = backtest::card_save(folder, card);
        channel->send(saved ? std::expected<std::string, std::string>(saved->string())
                            : std::unexpected(backtest::backtest_error_text(saved.error())));
      });
      channel->close_senders();
    }).detach();
    if (s.card_reply) s.card_reply->close_receiver();
    s.card_reply = std::move(channel);
  } catch (const std::system_error&) {
    // Nothing is written; the card's channel is left closed.
    s.card_reply.reset();
  }
}

std::vector<backtest::CardInputDef> card_input_defs(const InputsForm& form) {
  std::vector<backtest::CardInputDef> defs;
  defs.reserve(form.entries.size());
  for (const InputEntry& e : form.entries) defs.push_back({e.name, size_t(e.index), e.default_value});
  return defs;
}

// The identity hash the workers give the run, known before it starts: the card
// written at the start names the strategy as the finished run's card does.
// 0 when the strategy does not load.
uint64_t start_identity(const TesterStartRequest& request) {
  core::Instrument instrument = request.run.instrument;
  instrument.id = 1;
  auto load = strategy_load_from_entry(request.strategy, request.inputs, instrument, request.run.frame);
  return load ? strategy_load_fingerprint(*load) : 0;
}

backtest::CardRunEntry card_entry(const RunResultRow& row) {
  backtest::CardRunEntry e;
  e.run_hash = row.run_fingerprint;
  e.time = run_timestamp_text(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  e.net = row.net;
  e.trades = row.trades;
  return e;
}

void collect_finish(TesterState& s, TesterHost& host) {
  TesterVisualRun& run = *s.visual_run;
  if (run.collected) return;
  const int64_t t0 = mono_ns();
  if (!run.result && backtest_status_snapshot(run.started->run.board->status).kind == backtest::VisualStatusKind::AtEnd)
    request_result(run);
  if (!run.result) return;
  auto value = backtest::result_slot_read(*run.result);
  count_call(s, mono_ns() - t0);
  if (value.index() == 0) return;
  run.result.reset();
  run.collected = true;
  if (auto* text = std::get_if<std::string>(&value)) {
    if (*text != "cancelled") s.status_text = backtest::backtest_error_text(backtest::BacktestError::failed(*text));
    return;
  }
  auto result = std::get<std::shared_ptr<const backtest::RunResult>>(value);
  const TesterStarted& st = *run.started;
  RunResultRow row = tester_result_row(*result, st.load, st.request.run, st.strategy_fingerprint, true);
  row.data_text = backtest::data_mode_label(st.request.run.days, st.request.run.start_ns, st.request.run.end_ns);
  row.card_line = card_line_text(s.card_form);
  if (s.start_instant) row.duration_ms = (mono_ns() - *s.start_instant) / 1'000'000;
  start_save(s, run, result);
  host.print_line("qx-app tester: " + run_summary_line(row), false);
  if (s.start_instant)
    host.print_line(
        "qx-app tester: visual run finished " + seconds_text(mono_ns() - *s.start_instant) + " s after Start", true);
  start_card_save(s, st.request, st.strategy_fingerprint, card_entry(row), s.visual_card ? &*s.visual_card : nullptr);
  s.results.push_back(std::move(row));
  s.tester_tab = 2;
}

bool queued_command_may_run(const TesterVisualRun& run) {
  const auto k = backtest_status_snapshot(run.started->run.board->status).kind;
  using K = backtest::VisualStatusKind;
  return k == K::Paused || k == K::Playing || k == K::AtEnd || k == K::Over;
}

}  // namespace

void tester_start(TesterState& s, TesterHost& host, TesterStartRequest request, bool visual, RunSaveContext save,
                  std::string_view start_text, std::string_view end_text) {
  if (auto missing = backtest::card_gate_check(s.card_form, start_text, end_text)) {
    s.status_text = *missing;
    host.show_card_tab();
    return;
  }
  s.range_from_text = std::string(start_text);
  s.range_to_text = std::string(end_text);
  s.card_parameters = backtest::card_parameter_list(card_input_defs(save.inputs), request.inputs);
  start_card_save(s, request, start_identity(request), std::nullopt);
  (visual ? s.visual_card : s.plain_card) =
      TesterState::RunCard{s.current_card, s.card_form, s.range_from_text, s.range_to_text, s.card_parameters};
  host.hide_new_run();
  s.status_text = "Starting " + request.strategy.display_name + " on " + request.run.range_description;
  if (visual) {
    tester_stop_visual_run(s, host);
    s.journal_lines.clear();
    s.journal_read = 0;
    s.selected_journal_line.reset();
    s.popups.clear();
    // The file the chart's run comes from: the Strategies list says when it changes under the run.
    s.run_strategy.emplace(request.strategy.path, request.strategy.source_hash);
    auto channel = std::make_shared<Channel<TesterStartReply>>();
    if (!tester_spawn_start(std::move(request), channel)) {
      s.status_text = "could not start the tester thread";
      s.run_strategy.reset();
      return;
    }
    if (s.start_reply) s.start_reply->close_receiver();
    s.start_reply = std::move(channel);
    s.visual_save = std::move(save);
    s.start_instant = mono_ns();
    return;
  }
  s.start_instant = mono_ns();
  auto channel = std::make_shared<Channel<PlainRunReply>>();
  save.mode = "Run without the chart";
  s.plain_request = std::make_shared<TesterStartRequest>(request);
  if (!tester_spawn_plain(std::move(request), channel, std::move(save))) {
    s.status_text = "could not start the tester thread";
    return;
  }
  if (s.plain_reply) s.plain_reply->close_receiver();
  s.plain_reply = std::move(channel);
  s.tester_tab = 2;
}

bool tester_saves_drain(int64_t timeout_ms) {
  return save_count().drain(timeout_ms);
}

bool tester_thread_start(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void tester_load_card(TesterState& s, const std::string& strategy_path, TesterThreadStart start) {
  auto channel = std::make_shared<Channel<CardLoadReply>>();
  const std::string id = backtest::card_id_for_strategy_file(strategy_path);
  std::optional<std::string> folder = s.cards_folder;
  const bool started = start([channel, id, folder] {
    platform::set_current_thread_name("qx-tester-card");
    // A card that does not read comes back as none, without a word: the form starts
    // empty, and the save of the card file refuses to write over that file.
    channel->send(backtest::card_load(folder ? std::optional<std::filesystem::path>(*folder) : std::nullopt, id));
    channel->close_senders();
  });
  // Without its worker the channel has no sender: the runner sees it closed and
  // drops it, as it drops a worker that ended without an answer.
  if (!started) channel->close_senders();
  if (s.card_load_reply) s.card_load_reply->close_receiver();
  s.card_load_reply = std::move(channel);
}

void tester_new_run_start(TesterState& s, TesterHost& host) {
  host.start_run(s, s.setup.visual);
}

void tester_stop_visual_run(TesterState& s, TesterHost& host) {
  host.drop_run_panels();
  if (s.visual_run) {
    const int64_t t0 = mono_ns();
    s.visual_run->started->run.control->send(backtest::TesterControlKind::Cancel);
    s.visual_run.reset();
    count_call(s, mono_ns() - t0);
  }
  if (s.start_reply) {
    s.start_reply->close_receiver();
    s.start_reply.reset();
  }
  s.run_strategy.reset();
}

bool tester_apply_command(TesterState& s, std::string_view id) {
  using backtest::StepUntil;
  using backtest::TesterControlKind;
  std::optional<TesterSpeed> speed_asked;
  if (id.starts_with("tester.speed:")) {
    // Kept as read for the next run (its request clamps it); a text that reads as no
    // speed, the empty one included, is Max.
    const TesterSpeed read = tester_speed_from_text(id.substr(13));
    s.setup.speed = read.limited ? std::optional<double>(read.value) : std::nullopt;
    s.setup.speed_unticked = false;
    if (!s.visual_run) return true;
    speed_asked = read;
  }
  if (id == "tester.goto") {
    s.goto_box = true;
    return true;
  }
  // A queued properties request: the dialog opens once the selected strategy can be used.
  if (id == "tester.properties") {
    s.properties_when_ready = true;
    return true;
  }
  // Play and pause are known without a run; they then do nothing.
  if (!s.visual_run) return id == "tester.play" || id == "tester.pause";
  TesterVisualRun& run = *s.visual_run;
  backtest::VisualRunControl& ctl = *run.started->run.control;
  // Every send is timed: one that holds the frame over 1 ms is counted.
  const int64_t t0 = mono_ns();
  if (speed_asked) {
    const TesterSpeed next = tester_speed_for_run(*speed_asked);
    ctl.set_speed(next.limited, next.value);
  } else if (id == "tester.finish") {
    request_result(run);
  } else if (id == "tester.play_pause") {
    if (ctl.status().paused)
      ctl.resume();
    else
      ctl.pause();
  } else if (id == "tester.play") {
    ctl.resume();
  } else if (id == "tester.pause") {
    ctl.pause();
  } else if (id == "tester.step_tick") {
    ctl.step(StepUntil::Print);
  } else if (id == "tester.step_bar") {
    ctl.step(StepUntil::Candle);
  } else if (id == "tester.next_signal") {
    ctl.step(StepUntil::Signal);
  } else if (id == "tester.next_fill") {
    ctl.step(StepUntil::Fill);
  } else if (id == "tester.back") {
    backtest::TesterControl c(TesterControlKind::Back);
    c.time = kBackSpanNs;
    ctl.send(c);
  } else if (id == "tester.faster" || id == "tester.slower") {
    // The neighbouring step of the one speed scale; Max is the step above 1024x.
    const auto speed = ctl.status().speed;
    const TesterSpeed now = speed ? TesterSpeed{true, *speed} : kSpeedMax;
    const TesterSpeed next = tester_speed_for_run(tester_next_speed(now, id == "tester.faster"));
    ctl.set_speed(next.limited, next.value);
  } else {
    return false;
  }
  count_call(s, mono_ns() - t0);
  return true;
}

bool tester_run_settled(const TesterState& s) {
  if (!s.command_queue.empty() || s.start_when_ready || s.start_reply) return false;
  return !s.visual_run || queued_command_may_run(*s.visual_run);
}

bool tester_command_waits(const TesterState& s, int64_t now_ns) {
  const bool ready = s.visual_run && now_ns >= s.next_command_at && queued_command_may_run(*s.visual_run);
  return (!ready || !s.command_queue.empty()) && (s.visual_run || s.start_reply || s.start_when_ready);
}

bool tester_command_or_queue(TesterState& s, std::string_view id, int64_t now_ns) {
  const auto& table = tester_command_table();
  const bool table_id = std::any_of(table.begin(), table.end(), [&](const TesterCommandRow& r) { return r.id == id; });
  const bool ready = s.visual_run && now_ns >= s.next_command_at && queued_command_may_run(*s.visual_run);
  // "Finish" asked for before the run can take it is kept for the run to come.
  if (id == "tester.finish" && (!ready || !s.command_queue.empty())) {
    s.command_queue.emplace_back(id);
    return true;
  }
  if (table_id && id != "tester.properties") {
    // A run that cannot take it yet (warming up, stepping, busy), or one being set up: it waits its turn.
    if (tester_command_waits(s, now_ns)) {
      s.command_queue.emplace_back(id);
      return true;
    }
  }
  return tester_apply_command(s, id);
}

namespace {

// A start request is made once what it is made from is known: a selection asked
// for by name, the recordings and the card being read, and the Strategies list. The
// start itself then says what is missing (no strategy, one still compiling or that
// does not run, no instrument). A properties request waits for a ready strategy.
void run_deferred(TesterState& s, TesterHost& host) {
  if (s.start_when_ready && !s.pending_select_file_name && !s.recordings_reply && !s.card_load_reply &&
      !(s.selected_strategy && host.start_waits_for(*s.selected_strategy))) {
    s.start_when_ready = false;
    host.start_run(s, s.start_visual);
  }
  if (s.properties_when_ready && s.selected_strategy && !s.pending_select_file_name &&
      host.strategy_ready(*s.selected_strategy)) {
    s.properties_when_ready = false;
    host.open_properties(s);
  }
}

}  // namespace

void strategy_test_runner(TesterState& s, TesterHost& host, int64_t now_ns) {
  if (s.pending_strategy_path) {
    const std::string path = std::move(*s.pending_strategy_path);
    s.pending_strategy_path.reset();
    host.apply_strategy_path(s, path, true);
  }
  if (s.paper_restart && host.has_paper_automation()) {
    const uint32_t slot = *s.paper_restart;
    s.paper_restart.reset();
    host.start_paper(slot);
  }
  const bool open = s.tester_open;
  host.sync_strategies(s);
  if (!open) return;
  if (auto list = poll_once(s.recordings_reply)) {
    s.recordings = std::move(*list);
    tester_take_recordings(s.setup, s.recordings);
  }
  if (auto reply = poll_once(s.card_load_reply)) {
    const bool exists = reply->has_value();
    s.card_form = card_form_from_reply(*reply, s.card_form);
    s.current_card = *reply;
    card_apply_edits(s.card_form, s.card_edits, exists);
    s.card_edits.clear();
  }
  if (auto reply = poll_once(s.card_reply)) {
    if (*reply)
      s.saved_card_path = **reply;
    else
      s.status_text = "the card could not be saved: " + reply->error();
  }
  if (auto chosen = poll_once(s.file_reply); chosen && *chosen) host.load_strategy_file(s, **chosen);
  bool start_ended = false, plain_ended = false;
  if (auto reply = poll_once(s.start_reply, &start_ended)) {
    if (auto* text = std::get_if<std::string>(&*reply)) {
      s.status_text = *text;
      host.toast(*text);
      s.run_strategy.reset();
    } else {
      auto started = std::get<std::shared_ptr<TesterStarted>>(std::move(*reply));
      if (s.start_instant)
        host.print_line("qx-app tester: the run is set up (" + seconds_text(mono_ns() - *s.start_instant) + " s)",
                        true);
      s.visual_run = TesterVisualRun{std::move(started), s.visual_save.value_or(RunSaveContext{}), nullptr, false};
      s.visual_save.reset();
      s.status_text.clear();
      s.tester_tab = 1;
      host.show_run_panels(s.visual_run->started);
    }
  }
  // A worker that ended without its answer is let go: its channel is dropped and the
  // run it was starting is forgotten, without a message.
  if (start_ended) {
    s.visual_save.reset();
    s.run_strategy.reset();
  }
  if (auto reply = poll_once(s.plain_reply, &plain_ended)) {
    if (auto* text = std::get_if<std::string>(&*reply)) {
      s.status_text = *text;
    } else {
      RunResultRow row = std::get<RunResultRow>(std::move(*reply));
      row.card_line = card_line_text(s.card_form);
      host.print_line("qx-app tester: " + run_summary_line(row), false);
      s.status_text = row.note.value_or("");
      if (s.start_instant)
        host.print_line(
            "qx-app tester: plain run finished " + seconds_text(mono_ns() - *s.start_instant) + " s after Start", true);
      if (s.plain_request)
        start_card_save(s, *s.plain_request, row.strategy_fingerprint, card_entry(row),
                        s.plain_card ? &*s.plain_card : nullptr);
      s.results.push_back(std::move(row));
    }
  }
  if (plain_ended) s.plain_request.reset();
  if (auto reply = poll_once(s.save_reply)) {
    if (*reply)
      s.last_saved_folder = **reply;
    else
      s.status_text = "the run could not be saved: " + reply->error();
  }
  if (!s.command_queue.empty() && now_ns >= s.next_command_at && s.visual_run &&
      queued_command_may_run(*s.visual_run)) {
    const std::string id = std::move(s.command_queue.front());
    s.command_queue.pop_front();
    s.next_command_at = now_ns + kQueuedCommandGapNs;
    tester_apply_command(s, id);
  }
  if (s.visual_run) {
    host.keep_run_panels(s.visual_run->started);
    const int64_t t0 = mono_ns();
    read_journal(s, *s.visual_run);
    count_call(s, mono_ns() - t0);
    collect_finish(s, host);
  }
  run_deferred(s, host);
}

}  // namespace qx::app
