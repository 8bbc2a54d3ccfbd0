#pragma once
// The analysis worker of the Pools and Signals pages, on "qx-macro-analysis": builds the
// rotation panel from the lake with no information cutoff, sends the POOLS report, runs
// the backtest suite, sizes the live rotation signal by the suite's verdict and sends
// the SIGNALS card. Two messages on a channel of 4, so the worker never waits for the UI.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "import/channel.hpp"
#include "macro/backtest/replay.hpp"
#include "macro/backtest/suite.hpp"
#include "macro/signals/signal.hpp"
#include "macro/ui/workers/worker.hpp"

namespace qx::macro_ui {

// A finished text report: titled blocks of lines laid out by the worker.
struct TextCard {
  std::vector<macro::CardSection> blocks;
  double build_ms = 0;
};

// One report of a slot: the last card and the last error, independent of each other
// (a failed re-run keeps the previous card).
struct ReportPart {
  std::optional<TextCard> result;
  std::optional<std::string> error;
};

// A worker's card into its report: sections replace the card, an error text the error.
void report_take(ReportPart& part, macro::TimedCard&& card);

enum class AnalysisKind : uint8_t { Pools = 1, Signals = 2 };
struct AnalysisMessage {
  AnalysisKind kind = AnalysisKind::Pools;
  macro::TimedCard card;
};

// A bounded many-message channel: `send` drops a message when the receiver is gone or
// the channel is full (never waits); the receiver sees Closed once the sender is gone
// and every message was taken.
class AnalysisChannel {
 public:
  static constexpr size_t kCapacity = 4;
  bool send(AnalysisMessage m);
  import::RecvStatus try_recv(std::optional<AnalysisMessage>& out);
  void close_sender();
  void close_receiver();

 private:
  std::mutex mu_;
  std::deque<AnalysisMessage> q_;
  bool sender_open_ = true, receiver_open_ = true;
};

// The receiving end, which tells the channel when it goes.
struct AnalysisReceiver {
  std::shared_ptr<AnalysisChannel> channel;
  explicit AnalysisReceiver(std::shared_ptr<AnalysisChannel> c) : channel(std::move(c)) {}
  AnalysisReceiver(AnalysisReceiver&&) = default;
  AnalysisReceiver& operator=(AnalysisReceiver&&) = default;
  ~AnalysisReceiver() {
    if (channel) channel->close_receiver();
  }
};

struct AnalysisSlot {
  std::optional<AnalysisReceiver> rx;
  ReportPart pools, signals;
  bool started = false;
  bool pools_received = false, signals_received = false;
};

inline constexpr std::string_view kAnalysisEnded = "analysis worker ended without a result";
inline constexpr std::string_view kNoSuite = "no backtest suite could be run";

// The worker body: the two messages through `send`, in order.
using AnalysisSend = std::function<void(AnalysisMessage)>;
using AnalysisJob = std::function<void(const std::string& lake_root, const AnalysisSend& send)>;
void analysis_worker_run(const std::string& lake_root, const AnalysisSend& send);

// The trial ledger beside the lake: <lake parent or ".">/macro_config/trials.ledger.
std::string trial_ledger_path(const std::string& lake_root);

// The gate that the live signal's size must pass: open only on the EDGE verdict, with
// the two-sided 5 % bar over the suite's trials (at least one).
macro::VerdictGate analysis_gate(const std::expected<macro::SuiteResult, std::string>& suite);

// Starts the worker unless one runs; a start that fails puts the system's text into
// both reports and still counts as started.
void analysis_worker_start(AnalysisSlot& slot, const ThreadSpawner& spawn, const SharedRepaint& repaint,
                           const std::string& lake_root, const AnalysisJob& job = analysis_worker_run);
// Takes in what arrived, never waiting; both messages can arrive in one frame.
void analysis_slot_poll(AnalysisSlot& slot);

}  // namespace qx::macro_ui
