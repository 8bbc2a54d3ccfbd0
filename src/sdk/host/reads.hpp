#pragma once
// The range and heat-history reads of the panels on the hist lane, so a chart
// fills its older bars and heat without the frame waiting for the engine.
#include <memory>
#include <span>
#include <vector>

#include "sdk/host/ctl.hpp"
#include "sdk/host/series_range.hpp"

namespace qx::sdk {

class Panel;

// A stretch of a view's series, read page by page on the hist lane.
using RangeAnswerResult = engine::ApiResult<std::shared_ptr<RangeAnswer>>;
CtlHandle<RangeAnswerResult> ctl_read_range(AsyncCtl& ctl, RangeRequest r);

// The range and heat-history reads of one panel in flight.
struct PanelReads {
  CtlHandle<RangeAnswerResult> range;
  CtlHandle<HeatHistoryAnswer> heat;
};
// Once per frame for each panel: hands finished answers to the panel, then
// posts what it asks for now (one read of each kind at a time; nothing new
// without `ctl`). A job the worker dropped answers as a stopped engine. The
// heat read looks the instrument up in `instruments` (the host's). True when
// an answer was handed over (the panel wants painting).
bool panel_reads_poll(PanelReads& reads, Panel& panel, AsyncCtl* ctl, std::span<const core::Instrument> instruments);

}  // namespace qx::sdk
