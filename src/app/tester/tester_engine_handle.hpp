#pragma once
// The engine the tester's hosted panels (the run's chart and DOM) talk to:
// the run's instruments, views served by the run, its account and playback
// control; order entry is refused with "manual orders are off in the tester",
// every other operation answers "unsupported" as an engine error the panels
// already handle.
#include <memory>

namespace qx::engine {
class EngineApi;
}

namespace qx::app {

struct TesterStarted;

// The handle over a started visual run; it keeps the run's handles alive.
std::shared_ptr<engine::EngineApi> tester_engine_handle(std::shared_ptr<const TesterStarted> run);

}  // namespace qx::app
