#pragma once
// A strategy's inputs read from its compiled manifest, and the form rebuilt
// after a recompile: values carry over by name, kept to the new kinds and
// bounds; every other input starts at its default, and ranges start afresh.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runs/inputs.hpp"
#include "app/runs/run_dialog.hpp"
#include "app/strategies/strategy_file.hpp"
#include "core/json.hpp"

namespace qx::app {

// The manifest's "inputs" in order, at most `kMaxInputs`; never fails (a
// malformed member falls back to its default form).
std::vector<InputEntry> inputs_from_manifest(const core::JsonValue& manifest);

// A fresh form for a compiled strategy's manifest: its inputs at their defaults, no ranges.
InputsForm new_inputs_form(const core::JsonValue& manifest);

// The form of a recompiled strategy's manifest, with the values of `old` whose name still matches.
InputsForm inputs_rebuilt(const InputsForm& old, const core::JsonValue& manifest);

// The strategy file and the load (the entry's serial) a form was built from.
using InputsLoad = std::optional<std::pair<std::string, uint64_t>>;

// Keeps a strategy's form in step with its entry: built once the entry is
// compiled, rebuilt after each new load of it (values kept by name),
// left as it is while the entry is missing or not compiled. A form of another
// file starts from the defaults. True when the form was (re)built.
bool strategy_inputs_follow(InputsForm& form, InputsLoad& loaded, const StrategyEntry* entry);

// Values typed by name ("tester.input:len=5"): each goes to the input of that name
// (unknown names and slots outside the values are passed over); a value that is not
// finite takes the default; a finite one is held within the input's minimum and
// maximum, then a source index is rounded into 0..10, a choice into its options
// (0 without any) and an on/off input becomes 0 or 1.
void tester_apply_input_values(InputsForm& form, const std::vector<std::pair<std::string, double>>& pairs);

// What other windows queued for a form once it is built: the values typed by
// name go in first, then a waiting saved inputs text, which so has the last
// word. Both queues are emptied.
void inputs_take_queued(InputsForm& form, std::vector<std::pair<std::string, double>>& values,
                        std::optional<std::string>& saved_text);

}  // namespace qx::app
