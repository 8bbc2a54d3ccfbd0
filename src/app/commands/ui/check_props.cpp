// check.props: the strategy-inputs round trip on a sample strategy, from its
// compile to the next run's inputs, each stage stopping at its first fault.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/inspection.hpp"
#include "app/tester/tester_inputs.hpp"
#include "script/compile/compile.hpp"

namespace qx::app {
namespace {

// strategy_inputs_fault expects exactly three inputs here, one of them named "absorb" with a
// default other than 5.5, so a change to these declarations needs the matching change there.
constexpr std::string_view kSampleStrategy =
    "strategy \"Sweep then absorb\" with size = order_size, max_position = order_size, max_loss_today = 300\n"
    "\n"
    "input sweep_levels = 4, \"Prices a sell sweep must clear\"\n"
    "input absorb = 3.0, \"Selling soaked up at the bid (coins)\"\n"
    "input order_size = 0.05, \"Order size (coins)\"\n"
    "\n"
    "keep armed_until = na          // written only by event blocks: kept across events\n"
    "keep sweep_low = na\n"
    "\n"
    "on sweep s where s.is_sell and s.levels >= sweep_levels\n"
    "    armed_until = s.time + 20s\n"
    "    sweep_low = s.to\n"
    "\n"
    "on absorption a where a.is_bid and a.volume >= absorb and position.is_flat and\n"
    "                      a.time <= armed_until and a.price <= sweep_low + 2 ticks\n"
    "    buy(stop_loss = 30 ticks, take_profit = 60 ticks, tag = \"absorb\")\n"
    "    armed_until = na\n";

// The same number both ways, NaN included (a value never set must not pass as equal).
bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

bool values_at_defaults(const InputsForm& f) {
  // Values are found through each entry's own index, not its place in the list. An empty list
  // passes, which is why the caller also checks the count.
  for (const InputEntry& e : f.entries)
    if (e.index >= f.values.size() || !same(f.values[e.index], e.default_value)) return false;
  return true;
}

bool same_values(const InputsForm& a, const InputsForm& b) {
  // The sizes must match before the loop, since it reads b at the positions of a.
  if (a.values.size() != b.values.size() || a.sweeps != b.sweeps) return false;
  for (size_t i = 0; i < a.values.size(); i++)
    if (!same(a.values[i], b.values[i])) return false;
  return true;
}

std::string strategy_inputs_fault() {
  const script::CompiledScript compiled = script::script_compile(kSampleStrategy, script::CompileOptions{});
  // Later stages read the manifest, so a missing module or an error diagnostic ends the check
  // here.
  if (!compiled.module || script::has_errors(compiled.diagnostics)) return "the sample strategy did not compile";
  InputsForm fresh;
  fresh.entries = inputs_from_manifest(compiled.manifest);
  inputs_reset_to_defaults(fresh);
  if (fresh.entries.size() != 3 || !values_at_defaults(fresh)) return "declared defaults wrong";
  // The search stops at 3 when the name is missing; the size check above keeps the reads in range.
  size_t absorb = 0;
  while (absorb < 3 && fresh.entries[absorb].name != "absorb") absorb++;
  if (absorb == 3) return "no absorb input";

  InputsForm set = fresh;
  // 5.5 differs from the default 3.0, so a read that changed nothing shows up in the comparison
  // below. Note that values go by the entry's index, while sweeps go by its position.
  set.values[set.entries[absorb].index] = 5.5;
  set.sweeps[absorb] = SweepRange{1.0, 0.5, 9.0};
  InputsForm back = fresh;
  const SavedInputsReport round = inputs_apply_saved_text(back, inputs_to_set_text(set));
  if (const std::string notes = saved_inputs_summary(round); !notes.empty()) return "set round trip failed: " + notes;
  if (round.applied != set.entries.size() || !same_values(back, set))
    return "set round trip failed: the values or ranges read back differ";

  InputsForm checked = fresh;
  // One line has a name no input declares and one has a value that is no number. The 9999 must not
  // add a second entry to not_understood.
  const SavedInputsReport validation = inputs_apply_saved_text(checked, "sweep_levels=9999\nnope=1\nabsorb=abc\n");
  if (validation.unknown_names != std::vector<std::string>{"nope"} || validation.not_understood.size() != 1)
    return "validation wrong: " + saved_inputs_summary(validation);

  // The reset starts from the changed form, because the fresh one is at its defaults already and
  // would prove nothing.
  InputsForm reset = set;
  inputs_reset_to_defaults(reset);
  bool ranges_off = true;
  for (const auto& r : reset.sweeps) ranges_off = ranges_off && !r;
  if (!values_at_defaults(reset) || !ranges_off) return "reset left values";

  NextRunInputs next;
  // Passing next's own common values and candle length back leaves the inputs as the only change.
  if (const auto applied = tester_apply_run_inputs(false, next, set, next.common, next.candle_seconds); !applied)
    return applied.error();
  if (!same_values(next.inputs, set)) return "OK did not apply";
  // The refused call offers the fresh form, whose absorb is 3.0 against the 5.5 already applied,
  // so a write that slipped through would be noticed.
  const auto refused = tester_apply_run_inputs(true, next, fresh, RunCommonValues{1, 2, false}, next.candle_seconds);
  if (refused || !same_values(next.inputs, set)) return "a running run was not protected";
  return {};
}

}  // namespace

std::string check_strategy_inputs_text() {
  const std::string fault = strategy_inputs_fault();
  if (!fault.empty()) return "check.props FAILED: " + fault;
  return "check.props: set round trip, validation, reset, apply-to-next-run, refuse-while-running: ok";
}

}  // namespace qx::app
