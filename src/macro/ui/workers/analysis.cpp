/*
 * Runs the analysis on a worker thread and carries its two cards back to the page through a
 * bounded, mutex-guarded queue. Starting a slot spawns the worker. The worker builds the signal
 * state, sends the pools card, runs the backtest suite, sizes the signal by its verdict and sends
 * the signals card last. The page polls the slot, which drains the queue without blocking and
 * stops at the signals card or at a closed channel. Only the channel is shared between the two
 * sides, so slot fields are touched by the starting and polling code alone.
 */
#include "macro/ui/workers/analysis.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include "macro/backtest/card.hpp"
#include "macro/backtest/engine.hpp"
#include "macro/core/quantile.hpp"
#include "macro/lake/files.hpp"
#include "macro/signals/build.hpp"
#include "macro/signals/stats.hpp"
#include "macro/signals/view.hpp"

namespace qx::macro_ui {
namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  const auto d = std::chrono::steady_clock::now() - t0;
  return d.count() <= 0 ? 0.0 : std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

// A failure sets only the error, so a result from an earlier run stays in the part.
void report_take(ReportPart& part, macro::TimedCard&& card) {
  if (auto* sections = std::get_if<std::vector<macro::CardSection>>(&card.result))
    part.result = TextCard{std::move(*sections), card.elapsed_ms};
  else
    part.error = std::get<std::string>(std::move(card.result));
}

bool AnalysisChannel::send(AnalysisMessage m) {
  std::lock_guard lock(mu_);
  // A full queue refuses the message instead of blocking the worker; since m is taken by value, a
  // refused message is lost to the caller.
  if (!receiver_open_ || q_.size() >= kCapacity) return false;
  q_.push_back(std::move(m));
  return true;
}

import::RecvStatus AnalysisChannel::try_recv(std::optional<AnalysisMessage>& out){std::lock_guard lock(mu_);
// Queued messages come before the closed state, so a sender may close right after its last send
// and nothing is lost.
if (!q_.empty()) {
  out = std::move(q_.front());
  q_.pop_front();
  return import::RecvStatus::Ready;
}
return sender_open_ ? import::RecvStatus::Empty : import::RecvStatus::Closed;
}  // namespace qx::macro_ui

void AnalysisChannel::close_sender() {
  std::lock_guard lock(mu_);
  sender_open_ = false;
}

void AnalysisChannel::close_receiver() {
  std::lock_guard lock(mu_);
  receiver_open_ = false;
  // Drops undelivered messages; later sends are refused.
  q_.clear();
}

std::string trial_ledger_path(const std::string& lake_root) {
  return macro::lake_program_folder(lake_root) + "/trials.ledger";
}

macro::VerdictGate analysis_gate(const std::expected<macro::SuiteResult, std::string>& suite) {
  // An infinite threshold cannot be exceeded by any finite value, so it stands for a shut gate.
  constexpr double kClosed = std::numeric_limits<double>::infinity();
  if (!suite) return {std::string(kNoSuite), kClosed, false};
  if (suite->edge) {
    // The 5% two-sided level is split over the trials: 1 trial gives the 0.975 quantile, about
    // 1.96, and 10 give 0.9975, about 2.81. Zero counts as one, which avoids dividing by zero.
    const double trials = double(std::max<uint64_t>(suite->trials, 1));
    return {"verdict EDGE", macro::norm_inv_cdf(1.0 - 0.05 / (2.0 * trials)), true};
  }
  const std::string& v = suite->verdict_text;
  // Keeps the text before the first colon; with no colon, find returns npos and substr keeps the
  // whole text.
  return {v.substr(0, v.find(':')), kClosed, false};
}

void analysis_worker_run(const std::string& lake_root, const AnalysisSend& send) {
  const auto t0 = std::chrono::steady_clock::now();
  auto state = macro::signals_build(lake_root, std::numeric_limits<int64_t>::max());
  if (!state) {
    // Both parts get the build error, because the poll treats a run without a signals message as
    // ended early.
    send({AnalysisKind::Pools, {state.error(), ms_since(t0)}});
    send({AnalysisKind::Signals, {state.error(), ms_since(t0)}});
    return;
  }
  {
    std::vector<macro::CardSection> pools;
    for (macro::ViewCard& c : macro::pools_view_text(*state)) pools.push_back({std::move(c.title), std::move(c.lines)});
    // Sent before the backtest so the page can show pools early. Both times count from t0, so the
    // signals time includes this stage.
    send({AnalysisKind::Pools, {std::move(pools), ms_since(t0)}});
  }
  const macro::BacktestPanel panel = macro::backtest_panel(*state);
  std::expected<macro::SuiteResult, std::string> suite = macro::backtest_suite_run(panel, trial_ledger_path(lake_root));
  const macro::VerdictGate gate = analysis_gate(suite);
  // The live signal again, now sized by the verdict; the mid-month flag is the panel's.
  const bool incomplete = state->signal.incomplete_month;
  // Absent scenarios become null pointers; present ones point into state, which must outlive
  // tables.
  const auto tables =
      macro::present_refs<macro::PoolScenarioPnl>(state->scenario_asof ? &*state->scenario_asof : nullptr,
                                                  state->scenario_latest ? &*state->scenario_latest : nullptr);
  state->signal = macro::rotation_signal_build(state->panel, state->composites, state->prices.series, tables,
                                               state->pools, state->month_count - 1, gate);
  state->signal.incomplete_month = incomplete;
  std::optional<macro::SuiteResult> ran;
  std::optional<std::string> error;
  if (suite)
    ran = std::move(*suite);
  else
    error = suite.error();
  std::vector<macro::CardSection> card = macro::backtest_card_text(*state, ran, error);
  send({AnalysisKind::Signals, {std::move(card), ms_since(t0)}});
}

void analysis_worker_start(AnalysisSlot& slot, const ThreadSpawner& spawn, const SharedRepaint& repaint,
                           const std::string& lake_root, const AnalysisJob& job) {
  // A held receiver means a run is still being followed, so a second start does nothing.
  if (slot.rx) return;
  auto channel = std::make_shared<AnalysisChannel>();
  // The sender closes the channel when the body ends, by return or by a throw.
  struct Closer {
    std::shared_ptr<AnalysisChannel> c;
    explicit Closer(std::shared_ptr<AnalysisChannel> ch) : c(std::move(ch)) {}
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer() { c->close_sender(); }
  };
  // Shared ownership keeps the lambda copyable although Closer is not; the channel closes when the
  // last owner lets go.
  auto closer = std::make_shared<Closer>(channel);
  auto body = [closer, root = lake_root, job, repaint]() mutable {
    auto owned = std::move(closer);
    const std::shared_ptr<AnalysisChannel> ch = owned->c;
    try {
      // The callback captures locals by reference, so a job may use it only until it returns.
      job(root, [&](AnalysisMessage m) {
        ch->send(std::move(m));  // a receiver that is gone drops the message
        if (repaint) repaint->request();
      });
    } catch (...) {
      // No more messages and no repaint: the closed channel tells the page at its next frame.
    }
    owned.reset();
  };
  slot.started = true;
  if (auto started = spawn("qx-macro-analysis", std::move(body)); !started) {
    slot.pools.error = started.error();
    slot.signals.error = started.error();
    slot.rx.reset();
    return;
  }
  // Set only after a successful spawn, so a failed start can be tried again. Messages sent before
  // this point wait in the channel.
  slot.rx.emplace(std::move(channel));
  slot.pools_received = slot.signals_received = false;
  slot.pools.error.reset();
  slot.signals.error.reset();
}

void analysis_slot_poll(AnalysisSlot& slot) {
  while (slot.rx) {
    std::optional<AnalysisMessage> msg;
    switch (slot.rx->channel->try_recv(msg)) {
      case import::RecvStatus::Empty:
        return;
      case import::RecvStatus::Closed:
        slot.rx.reset();
        // Closed without a signals card means the run ended early; a pools card that already
        // arrived keeps its own outcome.
        if (!slot.signals_received) {
          slot.signals.error = std::string(kAnalysisEnded);
          if (!slot.pools_received) slot.pools.error = std::string(kAnalysisEnded);
        }
        return;
      case import::RecvStatus::Ready:
        break;
    }
    if (msg->kind == AnalysisKind::Pools) {
      slot.pools_received = true;
      report_take(slot.pools, std::move(msg->card));
    } else {
      slot.signals_received = true;
      report_take(slot.signals, std::move(msg->card));
      slot.rx.reset();  // the worker is done
    }
  }
}

}  // namespace qx::macro_ui
