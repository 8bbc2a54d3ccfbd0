#pragma once
// The figures of the performance diagnostics: the panels' scenes and caches, the
// frame times, the process and the control lanes, rebuilt when the window asks;
// the engine's own sizes come from a background request "qx-diag-sizes", started
// at most once a second and never waited for by the frame.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/cloud/diagnostics.hpp"
#include "app/frame/frame.hpp"

namespace qx::engine {
class EngineApi;
}

namespace qx::app {

class App;

// The request's one-shot answer, shared with its thread.
struct DiagSizesCell {
  std::mutex lock;
  bool closed = false;
  std::optional<std::pair<std::vector<DiagEngine>, std::optional<DiagTotals>>> answer;
};

struct DiagState {
  DiagSnapshot snapshot;
  std::shared_ptr<DiagSizesCell> pending;  // a sizes request under way
  int64_t last_request_ns = 0;
  std::optional<int64_t> rebuilt_ns;  // the open window's last rebuild; none: rebuild at once
  std::optional<uint64_t> rebuilt_frame;  // the frame counter of that rebuild
};

// Rebuilds the snapshot; the engine part stays the last sizes answer.
void build_diag_snapshot(App& app);
// The figures of perf.log's minute summary from a fresh snapshot (and a sizes request
// started for the next one): the panels' caches and scenes as they are now.
SummaryFigures diag_summary_figures(App& app, int64_t now_ns);
// Takes a finished sizes answer into the snapshot, and starts a request when none
// is under way, at least 1 s after the last one and with a running engine. Without a
// running engine the engine's figures go: the window shows no engine that has stopped.
void request_diag_sizes(App& app, int64_t now_ns);
// The open window's refresh: a rebuild (and a sizes request) when none was made since
// the window opened or 500 ms have passed since the last; true when it rebuilt.
bool refresh_diag_window(App& app, int64_t now_ns);
// The window was opened: its next refresh rebuilds whatever the time.
void diag_window_opened(App& app);
// The engine's sizes and totals as the report shows them (the request's work).
std::pair<std::vector<DiagEngine>, std::optional<DiagTotals>> diag_engine_sizes(engine::EngineApi& api);

}  // namespace qx::app
