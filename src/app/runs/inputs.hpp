#pragma once
// A strategy's inputs as the tester, the run dialog and the run folders hold them,
// and their text form (.set): one "name=value[||start||step||stop||Y]" line per
// input. One writer and one reader serve every place that saves or loads inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

// How an input's value is read and shown.
enum class InputKind : uint8_t { Number, Bool, Choice, Duration, Source, Color };

// The bar sources of a Source input, by position.
inline constexpr std::string_view kSourceNames[11] = {"open",  "high",   "low",   "close",      "hl2",        "hlc3",
                                                      "ohlc4", "volume", "delta", "buy_volume", "sell_volume"};

// Most inputs one strategy may declare; an index is always below this.
inline constexpr uint64_t kMaxInputs = 4096;

// One input a strategy declares.
struct InputEntry {
  uint64_t index = 0;  // position of the value in `InputsForm::values`
  std::string name;    // the key saved texts use
  std::string label;
  InputKind kind = InputKind::Number;
  std::vector<std::string> options;  // option names of a Choice
  double default_value = 0.0;        // always finite
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::string group;
  std::string help;
  std::string unit;
};

// The optimisation range of one input, stored as read.
struct SweepRange {
  double start = 0.0;
  double step = 0.0;
  double stop = 0.0;
  friend bool operator==(const SweepRange&, const SweepRange&) = default;
};

// The inputs of one strategy: entries in declaration order, one value per index,
// one optional range per entry (by position).
struct InputsForm {
  std::vector<InputEntry> entries;
  std::vector<double> values;
  std::vector<std::optional<SweepRange>> sweeps;
};

// What applying a text did, in line order.
struct SavedInputsReport {
  std::vector<std::string> unknown_names;   // names no input has
  std::vector<std::string> clamped;         // "name=text" of values changed to fit
  std::vector<std::string> not_understood;  // "name=text" of unreadable values, starts of lines without "="
  uint64_t applied = 0;                     // values stored
};

// The first line of every .set text.
inline constexpr std::string_view kSetHeader = "; Ostrevo inputs (.set): name=value[||start||step||stop||Y]";

// Lines of a text looked at; the rest is ignored.
inline constexpr size_t kSetMaxLines = 10000;

// Shortest decimal that reads back to the same double, never in exponent form;
// "NaN", "inf", "-inf".
std::string input_number_text(double v);

// The text of one value of the entry: the option or source name, "true"/"false",
// eight hex digits of a colour, or the number.
std::string input_value_text(const InputEntry& e, double v);

// The value the entry keeps for a proposed one: default for NaN and infinities,
// then bounds, then whole positions for Choice and Source, 0/1 for Bool.
double normalize_input_value(const InputEntry& e, double v);

// The .set text of the form: header line, one line per entry, every line ending in LF.
std::string inputs_to_set_text(const InputsForm& form);

// Applies a .set text: values and ranges of the inputs it names change, nothing
// else. Never fails; every line it cannot use is in the report.
SavedInputsReport inputs_apply_saved_text(InputsForm& form, std::string_view text);

// "not in this strategy: …; out of range, clamped: …; not understood: …", the
// non-empty parts only; empty when there is nothing to say.
std::string saved_inputs_summary(const SavedInputsReport& report);

// Every value back to its entry's default and no ranges.
void inputs_reset_to_defaults(InputsForm& form);

// Reads a .set file into the form: "Loaded N values" with the summary in
// parentheses, or "could not read the file: …" with the form unchanged.
struct LoadInputsResult {
  bool ok = false;
  std::string text;
};
LoadInputsResult load_inputs_file(InputsForm& form, const std::string& path);

}  // namespace qx::app
