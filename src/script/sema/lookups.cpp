#include "script/sema/lookups.hpp"

#include <cmath>
#include <limits>

#include "script/ir/interp.hpp"
#include "script/rt/runtime.hpp"

namespace qx::script {

std::optional<FieldRef> event_field_of_expr(RecordKind record, const ExprInfo& info) {
  if (info.origin.kind == OriginKind::OrderTag) return FieldRef{0, 0, "tag", ValueKind::Text, 0, Unit::None, true};
  if (info.origin.kind != OriginKind::EventField || record == RecordKind::None) return std::nullopt;
  bool derived = info.origin.marker != 0;
  for (const FieldSpec& f : record_fields(record)) {
    if (f.slot != info.origin.index) continue;
    if (derived ? (f.form == FieldForm::Test && f.compare == info.origin.compare) : f.form != FieldForm::Test)
      return FieldRef{info.origin.marker, info.origin.compare, f.name, info.kind, info.sub, info.unit, false};
  }
  return std::nullopt;
}

namespace {

// A check-time call gets a generous but finite budget: the library's
// routines are short and loop-free for a remainder, and a fault there must
// not hang a compile.
constexpr int64_t kCheckFuel = 1'000'000;

struct Evaluator {
  std::optional<IrMachine> machine;
  bool in_use = false;
};

double run_fmod(IrMachine& mc, const IrModule& lib, uint32_t fn, double a, double b) {
  const IrValue args[2] = {IrValue::f64(a), IrValue::f64(b)};
  mc.fuel = kCheckFuel;
  mc.depth = 0;
  auto r = interp_call(mc, lib, fn, args);
  if (!r || !*r || (*r)->type != ValType::F64) return std::numeric_limits<double>::quiet_NaN();
  return (*r)->as_f64();
}

}  // namespace

double eval_runtime_remainder(double a, double b) {
  const IrModule& lib = prototype_module();
  const auto& slot = lib.runtime.slots[static_cast<size_t>(RuntimeFn::rt_fmod)];
  if (!slot) return std::numeric_limits<double>::quiet_NaN();
  uint32_t fn = *slot;
  thread_local Evaluator ev;
  if (ev.in_use) {
    IrMachine fresh = ir_machine_for(lib);
    return run_fmod(fresh, lib, fn, a, b);
  }
  ev.in_use = true;
  if (!ev.machine) ev.machine = ir_machine_for(lib);
  std::fill(ev.machine->memory.begin() + 0x3000, ev.machine->memory.begin() + 0x3010, uint8_t{0});
  double r = run_fmod(*ev.machine, lib, fn, a, b);
  ev.in_use = false;
  return r;
}

}  // namespace qx::script
