/*
 * Answers two kinds of question for the checks: which event field a typed expression reads, and
 * what a runtime routine returns for constant arguments. The folding functions pack their
 * arguments as IR values and go through run_routine, which interprets the library's routine on a
 * machine kept per thread. A failed run comes back as NaN for numbers and 0 for colours.
 */
#include "script/sema/lookups.hpp"

#include <cmath>
#include <limits>

#include "script/ir/interp.hpp"
#include "script/rt/runtime.hpp"

namespace qx::script {

std::optional<FieldRef> event_field_of_expr(RecordKind record, const ExprInfo& info) {
  // Tested before the record, because an order tag is recognised even when `record` is None.
  if (info.origin.kind == OriginKind::OrderTag) return FieldRef{0, 0, "tag", ValueKind::Text, 0, Unit::None, true};
  if (info.origin.kind != OriginKind::EventField || record == RecordKind::None) return std::nullopt;
  bool derived = info.origin.marker != 0;
  for (const FieldSpec& f : record_fields(record)) {
    if (f.slot != info.origin.index) continue;
    // Several specs can share a slot. A derived field must be a Test spec with the same compare
    // value, and a plain one must not be a Test, otherwise the wrong name would be returned.
    if (derived ? (f.form == FieldForm::Test && f.compare == info.origin.compare) : f.form != FieldForm::Test)
      return FieldRef{info.origin.marker, info.origin.compare, f.name, info.kind, info.sub, info.unit, false};
  }
  return std::nullopt;
}

namespace {

// A check-time call gets a generous but finite budget: the library's
// routines are short, and a fault there must not hang a compile.
constexpr int64_t kCheckFuel = 1'000'000;

// The machine is kept between calls to avoid building it again; `in_use` guards it against a
// nested call.
struct Evaluator {
  std::optional<IrMachine> machine;
  bool in_use = false;
};

// Runs one routine of the runtime library on this thread's machine (a
// fresh one when a run is already in progress on the thread).
std::optional<IrValue> run_routine(RuntimeFn fn, std::span<const IrValue> args, ValType want) {
  const IrModule& lib = prototype_module();
  const auto& slot = lib.runtime.slots[static_cast<size_t>(fn)];
  if (!slot) return std::nullopt;
  thread_local Evaluator ev;
  std::optional<IrMachine> fresh;
  IrMachine* mc = nullptr;
  if (ev.in_use) {
    fresh = ir_machine_for(lib);
    mc = &*fresh;
  } else {
    ev.in_use = true;
    if (!ev.machine) ev.machine = ir_machine_for(lib);
    mc = &*ev.machine;
    // Clears 16 bytes that an earlier run may have left in the reused machine.
    std::fill(mc->memory.begin() + 0x3000, mc->memory.begin() + 0x3010, uint8_t{0});
  }
  // Fuel and depth are set for each call, since a reused machine would otherwise start with what
  // the last run left.
  mc->fuel = kCheckFuel;
  mc->depth = 0;
  auto r = interp_call(*mc, lib, *slot, args);
  // Only the call that took the shared machine releases it; a nested call on a fresh one must
  // leave the flag set.
  if (!fresh) ev.in_use = false;
  if (!r || !*r || (*r)->type != want) return std::nullopt;
  return **r;
}

double run_f64(RuntimeFn fn, std::initializer_list<IrValue> args) {
  auto r = run_routine(fn, std::span<const IrValue>(args.begin(), args.size()), ValType::F64);
  return r ? r->as_f64() : std::numeric_limits<double>::quiet_NaN();
}

uint32_t run_color(RuntimeFn fn, std::initializer_list<IrValue> args) {
  auto r = run_routine(fn, std::span<const IrValue>(args.begin(), args.size()), ValType::I32);
  // The cast keeps the bits, so a colour with its top bit set survives the trip through a signed
  // I32.
  return r ? static_cast<uint32_t>(r->as_i32()) : 0;
}

}  // namespace

double eval_runtime_remainder(double a, double b) {
  return run_f64(RuntimeFn::rt_fmod, {IrValue::f64(a), IrValue::f64(b)});
}

double fold_rt_round(double x, double d) {
  return run_f64(RuntimeFn::rt_round, {IrValue::f64(x), IrValue::f64(d)});
}

uint32_t fold_rt_rgb(double r, double g, double b, double opacity) {
  return run_color(RuntimeFn::rt_rgb, {IrValue::f64(r), IrValue::f64(g), IrValue::f64(b), IrValue::f64(opacity)});
}

uint32_t fold_rt_fade(uint32_t color, double t) {
  return run_color(RuntimeFn::rt_fade, {IrValue::i32(static_cast<int32_t>(color)), IrValue::f64(t)});
}

uint32_t fold_rt_mix(uint32_t c1, uint32_t c2, double t) {
  return run_color(RuntimeFn::rt_mix,
                   {IrValue::i32(static_cast<int32_t>(c1)), IrValue::i32(static_cast<int32_t>(c2)), IrValue::f64(t)});
}

}  // namespace qx::script
