#pragma once
// The run dialog ("Properties - {}") without drawing: the working copy of the
// tester's next-run record it edits, the one operation that hands an accepted
// copy to the tester, the grouped and searched inputs list of its Inputs tab,
// the last-inputs file and preset names, and the "Load inputs" file choice on
// the thread "qx-set-dialog".
//
// Files in the folder `sets` of the Strategies folder (inputs texts, see inputs.hpp):
//   "_last_{stem}.set"      the inputs last accepted by the dialog's OK; removed when
//                           every input is at its default
//   "{stem40}__{name}.set"  a preset: the safe form of the strategy stem cut to 40
//                           characters, two "_", the safe preset name (60 in all)
//   "{name}.set"            a file saved under a typed name
// Every file is written whole (temporary name, flush, rename).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runs/inputs.hpp"
#include "app/tester/one_shot.hpp"

namespace qx::app {

// The common values of a run every strategy has.
struct RunCommonValues {
  double size = 0.0;          // 0 or less: the strategy's own order size
  uint8_t direction = 0;      // 0 as the strategy says, 1 long only, 2 short only, 3 long and short
  bool allow_trading = true;  // off: the strategy runs, no order is sent
  friend bool operator==(const RunCommonValues&, const RunCommonValues&) = default;
};

// What the tester's next Start runs with.
struct NextRunInputs {
  InputsForm inputs;
  uint32_t candle_seconds = 60;
  RunCommonValues common;
  bool skip_quiet = false;
};

// The refusal of a change to the inputs while a run is going.
inline constexpr std::string_view kRunGoingInputsRefusal =
    "A run is going: inputs cannot change in the middle of it. Press New run... (or close the tester) and try again.";

// Replaces the next run's inputs, common values and candle length (0 becomes
// 1, above 86400 becomes 86400). While a run is going nothing changes: a
// running run keeps what it started with, and the refusal comes back.
std::expected<void, std::string> tester_apply_run_inputs(bool run_going, NextRunInputs& next, InputsForm inputs,
                                                         RunCommonValues common, uint32_t candle_seconds);

enum class RunDialogTab : uint8_t { About = 0, Common = 1, Inputs = 2 };

struct RunDialogState {
  std::optional<uint64_t> selected_input;
  std::string input_search;
  float name_column_width = 250;
  std::optional<OneShotReceiver<std::string>> load_reply;  // a pending "Load inputs" choice
  InputsForm edited_inputs;
  std::string message;
  std::string file_name, preset_name;  // the presets bar's two fields, kept between openings
  std::optional<std::string> strategy_path;
  RunCommonValues common;
  uint32_t candle_seconds = 60;
  bool open = false;
  RunDialogTab tab = RunDialogTab::Inputs;  // reopens on the tab last shown
};

// Fills the dialog from the next-run record for a strategy file and opens it.
void run_dialog_open(RunDialogState& s, const NextRunInputs& next, std::string strategy_path);

// Takes the file dialog's answer without waiting: a path is loaded into the
// working copy and its result becomes the message line; a cancelled or vanished
// dialog is forgotten with the message unchanged. True when the answer came in.
bool run_dialog_poll_load(RunDialogState& s);

// Starts "qx-set-dialog" running `choose` (the system open-file dialog, blocking
// until it closes); an older pending choice is dropped. False when the thread
// could not start (nothing changes).
bool run_dialog_start_load(RunDialogState& s, std::function<std::optional<std::string>()> choose);

// What the window's controls asked this frame.
struct RunDialogPress {
  bool ok = false, cancel = false, load = false;
  bool closed = false;  // the close box or Escape
};

// After drawing: an accepted OK applies the working copy to `next`, writes the
// last-inputs file (when the folder is known; its result is ignored), closes the
// dialog and returns the tester's status "Inputs set for the next Start."; a
// refused OK keeps everything as edited with the refusal as message. Cancel and
// the close box close without applying anything.
std::optional<std::string> run_dialog_answer(RunDialogState& s, const RunDialogPress& press, bool run_going,
                                             NextRunInputs& next, const std::optional<std::string>& strategies_folder);

// One titled group of the Inputs tab: positions in the entry list, in list order.
struct InputGroup {
  std::string title;
  std::vector<uint64_t> members;
};

// The entry's group, or a title from its name's prefix ("Stop", "Targets", …, "General").
std::string input_group_title(const InputEntry& e);
// The first problem of a value: not a number, below the min, above the max.
std::optional<std::string> input_value_problem(const InputEntry& e, double value);
// The entries whose name or label holds the trimmed, ASCII lower-cased search, grouped
// by title in order of their first member.
std::vector<InputGroup> input_groups(const std::vector<InputEntry>& entries, std::string_view search);
// The selected row's detail: help (or label), then "   (name …, range … to …, default …)".
std::string input_detail_line(const InputEntry& e);
// The first problem among the form's values, none when all are fine.
std::optional<std::string> first_input_problem(const InputsForm& form);

// The inputs table's cells: the kind's tag ("123", "y/n", "abc", "time", "src", "rgb"),
// the step of the "-" and "+" buttons (the entry's step above 0; else 1 for a whole
// default with no or a whole min; else 0.1), a value as a whole number (fraction
// dropped; negative or NaN 0), and a colour's eight hex digits and what a typed
// text makes of it (optional "+", 1 to 8 hex digits; none for anything else).
std::string_view input_kind_tag(InputKind kind);
double input_step(const InputEntry& e);
uint64_t input_whole_value(double v);
std::string color_hex_text(double v);
std::optional<uint32_t> parse_color_hex(std::string_view text);

// The safe file-name form of a typed name: trimmed, at most 60 characters, every
// character but an ASCII letter, digit, blank, "-", "." or "_" made "_", leading and
// trailing dots and blanks removed. May be empty.
std::string clean_preset_name(std::string_view text);
// The stem of a path's file name (before the last "."; a leading "." alone keeps the name).
std::string preset_stem(std::string_view path);
// "{folder}/sets/_last_{stem}.set".
std::string last_inputs_path(const std::string& strategies_folder, std::string_view name);
// Writes the inputs text to the last-inputs file, or removes that file when every
// input is at its default (a NaN value differs).
std::expected<void, std::string> save_last_inputs(const InputsForm& form, const std::string& strategies_folder,
                                                  std::string_view name);
// True when some input differs from its default (a value missing or NaN included).
bool inputs_differ_from_defaults(const InputsForm& form);

// One inputs file of the `sets` folder.
struct SetFileEntry {
  std::string stem, path;
};
// The ".set" files (any letter case) of `{folder}/sets`, sorted by stem then path;
// a missing folder gives none.
std::vector<SetFileEntry> list_set_files(const std::string& strategies_folder);
// The files "Load..." lists: no last-inputs files, no presets.
std::vector<SetFileEntry> loadable_set_files(const std::string& strategies_folder);
// The start of a strategy's preset file names.
std::string preset_prefix(std::string_view strategy_path);
// The presets of a strategy, each shown by the rest of its stem.
std::vector<SetFileEntry> strategy_presets(const std::string& strategies_folder, std::string_view strategy_path);
// Writes the form's text as `{folder}/sets/{clean name}.set`; the path, or the error's text.
std::expected<std::string, std::string> write_set_file(const InputsForm& form, const std::string& strategies_folder,
                                                       std::string_view name);
// "Preset {} saved", or the refusal: the folder is not ready, the name is empty.
std::string save_preset(const InputsForm& form, const std::optional<std::string>& strategies_folder,
                        std::string_view strategy_path, std::string_view preset_name);

// The Common tab's instrument: "venue:symbol", or "nothing recorded yet".
std::string run_dialog_instrument_text(const std::optional<std::pair<uint8_t, std::string>>& chosen);
// "as the strategy says", "long only", "short only", "long and short".
std::string_view direction_text(uint8_t direction);
// The file's leading comment (first 60 lines, "//" lines, "card." and "HOME-STRATE" skipped), LF-joined.
std::optional<std::string> strategy_leading_comment(std::string_view source);

}  // namespace qx::app
