#pragma once
// The engine polls of each frame: answers of the background work panels asked
// for are collected without waiting, and new requests start. A position
// snapshot is kept fresh (at most every 250 ms), one series answer is kept for
// whoever asked for it, and every panel's history request goes to the engine
// on the control worker, one request per panel at a time, but for the candles
// of a live connection's own instruments, which a "qx-rest-overview" thread
// fetches (the engine first, then the venue's public candles); then each
// panel's recent-window and study requests, one of each at a time. A slot whose job
// was dropped counts as an error answer, so a request never stays "in flight".
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "engine/api/engine_api.hpp"
#include "sdk/host/ctl.hpp"
#include "sdk/host/reads.hpp"
#include "shell/layout.hpp"

namespace qx::app {

struct PanelSlot;
using PanelMap = std::map<uint64_t, PanelSlot>;

// Most series values read in one engine call.
inline constexpr int64_t kSeriesChunk = 2000;
// A position snapshot older than this is asked for again.
inline constexpr int64_t kPositionRefreshNs = 250'000'000;

// One series answer someone wants: series_time 0 asks for one, -1 means a
// request is in flight, any other value is when the last answer came.
struct SeriesRequest {
  uint64_t panel = 0;
  int64_t start = 0;
  int32_t count = 0;
  std::vector<engine::SeriesBarRow> answer;
  int64_t series_time = 0;
};
using SeriesReply = engine::ApiResult<std::vector<engine::SeriesBarRow>>;

// Where the candles of a live connection's own instruments come from: `start`
// runs one overview request off the UI thread and hands its one answer to the
// callback (also when it cannot start). Empty `start`: every history request
// is the engine's history query on the control worker.
struct OverviewFetch {
  std::vector<shell::InstrumentRef> instruments;  // the live connection's instruments
  std::function<void(engine::history::OverviewRequest, std::function<void(sdk::HistoryAnswer)>)> start;
};

struct EnginePolls {
  OverviewFetch overview;
  uint64_t overview_generation = UINT64_MAX;  // the connection `overview` was made for

  std::optional<SeriesRequest> series_request;
  sdk::CtlHandle<SeriesReply> series_slot;
  uint64_t series_key_panel = 0;
  int64_t series_key_start = 0;
  int32_t series_key_count = 0;

  sdk::CtlHandle<sdk::PositionsAnswer> position_slot;
  std::optional<engine::AccountSnapshot> position_snapshot;
  int64_t position_snapshot_time = 0;
  // An order was answered since the snapshot was asked for: it may predate the fill, so
  // the next poll asks afresh and scripted runs wait for that answer.
  bool position_owed = false;

  struct History {
    sdk::CtlHandle<sdk::HistoryAnswer> slot;
    uint32_t bar_limit = 0;
  };
  std::map<uint64_t, History> history_slots;
  // Each panel's one recent-window and one study request in flight.
  std::map<uint64_t, sdk::CtlHandle<sdk::HistoryAnswer>> window_slots;
  std::map<uint64_t, sdk::CtlHandle<SeriesReply>> study_slots;
  // Each panel's range and older-heat reads.
  std::map<uint64_t, sdk::PanelReads> reads;
};

// An order was answered: a positions read on its way is let go and the next poll asks again.
void engine_polls_order_answered(EnginePolls& polls);

// The panels were all replaced (a new layout reuses their ids): every answer asked for by
// the old ones (history, recent window, study, range reads) is let go, so none reaches the
// new panel of the same id.
void engine_polls_forget_panels(EnginePolls& polls);

// One frame's polls; without a control handle nothing new starts, answers in flight are still delivered.
void engine_polls_phase(EnginePolls& polls, PanelMap& panels, sdk::AsyncCtl* ctl, int64_t now_ns);

}  // namespace qx::app
