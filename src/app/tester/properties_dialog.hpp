#pragma once
// The life of the tester's "Properties" dialog of a strategy: the inputs
// file chosen on the thread "qx-set-dialog" is polled without waiting (the
// newest choice wins, a dialog closed without a choice answers nothing), the
// data line and the run-active flag the form shows, and Escape as cancel.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/runs/inputs.hpp"
#include "app/tester/one_shot.hpp"
#include "core/instrument.hpp"

namespace qx::app {

struct PropertiesState {
  bool open = false;
  std::optional<std::string> strategy_path;  // which strategy the dialog edits
  InputsForm form;
  // The strategy file and its load the form was built from; none before the first build.
  std::optional<std::pair<std::string, uint64_t>> loaded;
  std::string message;
  std::optional<OneShotReceiver<std::string>> load;  // the file dialog's answer, while one is open
};

// Takes the file dialog's answer: a path is read into the form and its result
// text becomes the message line; a dialog gone without a path is forgotten.
// True when the answer (or its absence) came in this frame.
bool properties_poll_load(PropertiesState& s);

// Starts "qx-set-dialog" running `choose` (the open-file dialog titled "Load
// inputs", blocking until it closes: the chosen path, none when cancelled); an
// older pending dialog's answer is dropped. False when the thread could not
// start (nothing else changes).
bool properties_start_load(PropertiesState& s, std::function<std::optional<std::string>()> choose);

// "nothing recorded yet" without a recording, else "venue:symbol" (the venue's
// name, "unknown" for a code without one).
std::string properties_data_line(const std::optional<std::pair<uint8_t, std::string>>& recording);

}  // namespace qx::app
