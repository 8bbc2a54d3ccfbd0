/*
 * Turns a strategy's manifest into a form of inputs and carries values over when the strategy
 * changes. Each entry's `index`, not its position in the list, names its slot in the form's
 * values. Values given by name are normalized to the input's kind and bounds before they are
 * stored. A load is remembered as path and serial, which decides between keeping the form,
 * rebuilding it with the old values and starting from defaults.
 */
#include "app/tester/tester_inputs.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace qx::app {

namespace {

// The first member of that key; none without one.
const core::JsonValue* member(const core::JsonValue& o, const char* key) {
  for (const auto& m : o.obj)
    if (m.key == key) return &m.value;
  return nullptr;
}

std::string text_of(const core::JsonValue& o, const char* key) {
  const core::JsonValue* v = member(o, key);
  return v && v->is_string() ? v->s : std::string();
}

std::optional<double> finite_number(const core::JsonValue& o, const char* key) {
  const core::JsonValue* v = member(o, key);
  if (!v) return std::nullopt;
  // Any other JSON type becomes NAN, so the one finite test below also refuses texts and booleans.
  const double d = v->is_int() ? double(v->i) : v->is_float() ? v->f : NAN;
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

InputKind kind_of(const core::JsonValue& o) {
  const std::string t = text_of(o, "type");
  if (t == "bool") return InputKind::Bool;
  if (t == "text") return InputKind::Choice;
  if (t == "color") return InputKind::Color;
  if (t == "source") return InputKind::Source;
  if (t == "duration") return InputKind::Duration;
  // A missing or unknown type is treated as a number.
  return InputKind::Number;
}

// "i" as a whole number below the limit, else none.
std::optional<uint64_t> index_of(const core::JsonValue& o) {
  const core::JsonValue* v = member(o, "i");
  if (!v) return std::nullopt;
  if (v->is_int())
    return v->i >= 0 && uint64_t(v->i) < kMaxInputs ? std::optional<uint64_t>(uint64_t(v->i)) : std::nullopt;
  // 3.0 counts as 3, while 3.5 and -1.0 give none. The range is tested before the cast because
  // converting an out-of-range double to an integer is undefined.
  if (v->is_float() && std::isfinite(v->f) && v->f == std::trunc(v->f) && v->f >= 0 && v->f < double(kMaxInputs))
    return uint64_t(v->f);
  return std::nullopt;
}

}  // namespace

std::vector<InputEntry> inputs_from_manifest(const core::JsonValue& manifest) {
  std::vector<InputEntry> out;
  if (!manifest.is_object()) return out;
  const core::JsonValue* list = member(manifest, "inputs");
  if (!list || !list->is_array()) return out;
  for (const core::JsonValue& o : list->arr) {
    if (out.size() == kMaxInputs) break;
    InputEntry e;
    // An element that is not an object still takes an entry, so those after it keep their
    // positions: in [{...}, 7, {...}] the last has index 2 unless its "i" says otherwise.
    e.index = out.size();
    if (o.is_object()) {
      e.index = index_of(o).value_or(out.size());
      e.name = text_of(o, "name");
      e.label = text_of(o, "label");
      if (e.label.empty()) e.label = e.name;
      e.kind = kind_of(o);
      if (e.kind == InputKind::Choice)
        if (const core::JsonValue* options = member(o, "options"); options && options->is_array())
          for (const core::JsonValue& t : options->arr)
            if (t.is_string()) e.options.push_back(t.s);
      // A missing default becomes 0, whereas missing bounds and step stay unset, so "no minimum"
      // differs from a minimum of 0.
      e.default_value = finite_number(o, "default").value_or(0.0);
      e.min = finite_number(o, "min");
      e.max = finite_number(o, "max");
      e.step = finite_number(o, "step");
      e.group = text_of(o, "group");
      e.help = text_of(o, "help");
      e.unit = text_of(o, "unit");
      if (e.unit == "none") e.unit.clear();
    }
    out.push_back(std::move(e));
  }
  return out;
}

InputsForm new_inputs_form(const core::JsonValue& manifest) {
  InputsForm form;
  form.entries = inputs_from_manifest(manifest);
  // The reset works from the entries, so they must be filled first.
  inputs_reset_to_defaults(form);
  return form;
}

InputsForm inputs_rebuilt(const InputsForm& old, const core::JsonValue& manifest) {
  InputsForm form = new_inputs_form(manifest);
  // The old values go over by name, in the old order, as overrides typed by
  // name would: onto the first input of that name, held to its new kind and
  // bounds. Ranges start afresh, since the old ones were for the old bounds.
  std::vector<std::pair<std::string, double>> values;
  values.reserve(old.entries.size());
  // An old entry whose index has no value is passed over; its input then keeps the new default.
  for (const InputEntry& was : old.entries)
    if (was.index < old.values.size()) values.emplace_back(was.name, old.values[was.index]);
  tester_apply_input_values(form, values);
  return form;
}

bool strategy_inputs_follow(InputsForm& form, InputsLoad& loaded, const StrategyEntry* entry) {
  // While the file is not ready, the form and its load record stay untouched, so the values
  // survive until a usable version arrives.
  if (!entry || entry->status.state != StrategyFileState::Ready || !entry->module || !entry->manifest) return false;
  const bool same_file = loaded && loaded->first == entry->path;
  if (same_file && loaded->second == entry->serial) return false;
  // Path A going from serial 3 to 4 keeps values by name. Switching to path B starts from
  // defaults, even where input names match.
  form = same_file ? inputs_rebuilt(form, *entry->manifest) : new_inputs_form(*entry->manifest);
  loaded = std::make_pair(entry->path, entry->serial);
  return true;
}

void tester_apply_input_values(InputsForm& form, const std::vector<std::pair<std::string, double>>& pairs) {
  for (const auto& [name, value] : pairs) {
    const auto spec =
        std::find_if(form.entries.begin(), form.entries.end(), [&](const InputEntry& e) { return e.name == name; });
    // Unknown names are ignored. The index can come from the manifest's "i", so it is checked
    // before it is used.
    if (spec == form.entries.end() || spec->index >= form.values.size()) continue;
    // Held to the input's kind and bounds as every edit is.
    const double v = normalize_input_value(*spec, value);
    form.values[spec->index] = v;
  }
}

void inputs_take_queued(InputsForm& form, std::vector<std::pair<std::string, double>>& values,
                        std::optional<std::string>& saved_text) {
  // The queued values go in first, so the saved text wins where both set the same input. Both are
  // then emptied, so a second call applies nothing again.
  tester_apply_input_values(form, values);
  values.clear();
  if (saved_text) (void)inputs_apply_saved_text(form, *saved_text);
  saved_text.reset();
}

}  // namespace qx::app
