#pragma once
// A strategy's inputs read from its compiled manifest, and the form rebuilt
// after a recompile: values (and their ranges) carry over to the inputs of the
// same name and kind, kept inside the new bounds; every other input starts at
// its default.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runs/inputs.hpp"
#include "app/strategies/strategy_file.hpp"
#include "core/json.hpp"

namespace qx::app {

// The manifest's "inputs" in order, at most `kMaxInputs`; never fails (a
// malformed member falls back to its default form).
std::vector<InputEntry> inputs_from_manifest(const core::JsonValue& manifest);

// The form of a recompiled strategy's manifest, with the values of `old` whose name and kind still match.
InputsForm inputs_rebuilt(const InputsForm& old, const core::JsonValue& manifest);

// The strategy file and the load (the entry's serial) a form was built from.
using InputsLoad = std::optional<std::pair<std::string, uint64_t>>;

// Keeps a strategy's form in step with its entry: built once the entry is
// compiled, rebuilt after each new load of it (values kept by name and kind),
// left as it is while the entry is missing or not compiled. A form of another
// file starts from the defaults. True when the form was (re)built.
bool strategy_inputs_follow(InputsForm& form, InputsLoad& loaded, const StrategyEntry* entry);

// What the tester's next Start runs with: the strategy's inputs and the candle length in seconds.
struct NextRunInputs {
  InputsForm inputs;
  uint32_t candle_seconds = 60;
};

// The refusal of a change to the inputs while a run is going.
inline constexpr std::string_view kRunGoingInputsRefusal =
    "A run is going: inputs cannot change in the middle of it. Press New run... (or close the tester) and try again.";

// Replaces the next run's inputs and candle length (0 becomes 1, above 86400
// becomes 86400). While a run is going nothing changes: a running run keeps
// the inputs it started with, and the refusal comes back.
std::expected<void, std::string> tester_apply_run_inputs(bool run_going, NextRunInputs& next, InputsForm inputs,
                                                         uint32_t candle_seconds);

}  // namespace qx::app
