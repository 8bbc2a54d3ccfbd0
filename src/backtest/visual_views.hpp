#pragma once
// Chart views of a visual run: the window asks for a view of the run's
// engine and reads it like any engine view; the run serves it from whichever
// engine it has (a rewind brings a new one) and copies each new snapshot into
// the window's buffer at its frames.
#include <cstdint>
#include <memory>

#include "backtest/visual_run.hpp"
#include "engine/api/engine_api.hpp"

namespace qx::backtest {

// What OpenView and UpdateView carry.
struct RunViewRequest {
  engine::PanelDataNeed need;
  std::shared_ptr<spsc::WakeSignal> signal;                      // OpenView: the window's reader's
  std::shared_ptr<spsc::TripleBuffer<engine::ViewSlot>> output;  // OpenView: what the window reads
};

// Opens view `id` (the caller's number); the view's reader and signal, or
// EngineStopped when the run is gone. Instruments are not checked here.
engine::ApiResult<engine::EngineView> visual_run_open_view(VisualRunControl& control, uint64_t id,
                                                           engine::PanelDataNeed need,
                                                           std::shared_ptr<spsc::WakeSignal> signal);
// Changes or closes a view; false when the run is gone.
bool visual_run_update_view(VisualRunControl& control, uint64_t id, engine::PanelDataNeed need);
bool visual_run_close_view(VisualRunControl& control, uint64_t id);

}  // namespace qx::backtest
