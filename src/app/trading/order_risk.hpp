#pragma once
// The App's side of order refusals and safety limits: the sentence a refused
// order shows, and the user's "risk." settings handed to the running engine
// whenever a new engine arrives (silently) or one of them changes (announced).
#include <cstdint>
#include <string>

#include "oms/types.hpp"

namespace qx::app {

class App;

// The sentence the user reads for a refused order (every reason; a code this
// build does not know still reads as refused).
std::string risk_refusal_message(oms::RejectReason reason);
std::string risk_refusal_message_for_code(uint8_t code);

// Reads the four "risk." settings and sets them as the engine's limits;
// reports through toasts ("Safety limits updated." only when `announce`).
// Nothing happens without an engine.
void apply_safety_limits(App& app, bool announce);

// Once a frame: applies the limits silently to a new engine, with
// announcement when a "risk." setting changed since the last frame.
void safety_limits_phase(App& app);

// A "risk." setting changed in the settings window: the limits reach the engine in
// the same frame, announced, and the frame's follower does not send them again.
void safety_limits_changed(App& app);

}  // namespace qx::app
