// Feeds outside text to the .set reader over a form holding every kind of input;
// whatever the text leaves in the form must write and read back unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/runs/inputs.hpp"

using namespace qx::app;

namespace {

InputEntry entry(const char* name, InputKind kind, uint64_t index) {
  InputEntry e;
  e.name = name;
  e.kind = kind;
  e.index = index;
  e.default_value = 1;
  return e;
}

InputsForm make_form() {
  InputsForm f;
  // One name contains "=" and another starts with a space, so names that could clash with the text
  // format go through the round trip too.
  f.entries = {entry("n", InputKind::Number, 0),   entry("b", InputKind::Bool, 1),   entry("c", InputKind::Choice, 2),
               entry("d", InputKind::Duration, 3), entry("s", InputKind::Source, 4), entry("k", InputKind::Color, 5),
               entry("a=b", InputKind::Choice, 6), entry(" q", InputKind::Number, 9)};
  f.entries[2].options = {"slow", "mid", "fast"};
  // These options hold bars, a hash, quotes and a line break for the same reason.
  f.entries[6].options = {"x||y", "#z", "\"w\"", "two\nlines"};
  f.entries[0].min = -5;
  f.entries[0].max = 1e6;
  inputs_reset_to_defaults(f);
  f.values.resize(8);  // the last entry has no value position
  return f;
}

bool same(double a, double b) {
  // NaN is unequal to itself, so two NaNs need their own test; 0.0 and -0.0 count as the same.
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  InputsForm f = make_form();
  const SavedInputsReport r = inputs_apply_saved_text(f, text);
  (void)saved_inputs_summary(r);
  // Whatever the text says, reading it may not resize the form: 8 values and one sweep slot for
  // each entry.
  if (f.values.size() != 8 || f.sweeps.size() != f.entries.size()) std::abort();

  InputsForm g = make_form();
  // g starts from the defaults, so a changed value that the writer drops shows up as a difference
  // from f.
  const SavedInputsReport back = inputs_apply_saved_text(g, inputs_to_set_text(f));
  // The form's own text must raise no complaint; a clamped value here would mean that f held one
  // out of range.
  if (!back.unknown_names.empty() || !back.not_understood.empty() || !back.clamped.empty()) std::abort();
  for (size_t i = 0; i < f.values.size(); ++i)
    if (!same(f.values[i], g.values[i])) std::abort();
  for (size_t i = 0; i < f.sweeps.size(); ++i) {
    if (f.sweeps[i].has_value() != g.sweeps[i].has_value()) std::abort();
    if (f.sweeps[i] && !(same(f.sweeps[i]->start, g.sweeps[i]->start) && same(f.sweeps[i]->step, g.sweeps[i]->step) &&
                         same(f.sweeps[i]->stop, g.sweeps[i]->stop)))
      std::abort();
  }
  return 0;
}
