#pragma once
// The engine polls of each frame: answers of the background work panels asked
// for are collected without waiting, and new requests start. A position
// snapshot is kept fresh (at most every 250 ms), one series answer is kept for
// whoever asked for it, and every panel's history request goes to the engine
// on the control worker, one request per panel at a time. A slot whose job was
// dropped counts as an error answer, so a request never stays "in flight".
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/api/engine_api.hpp"
#include "sdk/host/ctl.hpp"
#include "sdk/host/reads.hpp"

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

struct EnginePolls {
  std::optional<SeriesRequest> series_request;
  sdk::CtlHandle<SeriesReply> series_slot;
  uint64_t series_key_panel = 0;
  int64_t series_key_start = 0;
  int32_t series_key_count = 0;

  sdk::CtlHandle<sdk::PositionsAnswer> position_slot;
  std::optional<engine::AccountSnapshot> position_snapshot;
  int64_t position_snapshot_time = 0;

  struct History {
    sdk::CtlHandle<sdk::HistoryAnswer> slot;
    uint32_t bar_limit = 0;
  };
  std::map<uint64_t, History> history_slots;
  // Each panel's range and older-heat reads.
  std::map<uint64_t, sdk::PanelReads> reads;
};

// One frame's polls; without a control handle nothing new starts, answers in flight are still delivered.
void engine_polls_phase(EnginePolls& polls, PanelMap& panels, sdk::AsyncCtl* ctl, int64_t now_ns);

}  // namespace qx::app
