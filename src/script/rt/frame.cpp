/*
 * Places runtime functions into an IR module on demand, callees before callers. A request finds
 * the kind's table row, resolves each listed callee through the same cache, then passes the
 * resulting indices to the matching emitter. A cache holds indices into one particular module, so
 * the two must be passed as a pair. The prototype is built by requesting every kind in turn and
 * then adding the constant texts.
 */
#include <cassert>
#include <cstdlib>

#include "script/rt/runtime.hpp"

namespace qx::script {
namespace {

using enum ValType;
using R = RuntimeFn;

// The arrays hold at most five parameters and three callees; the counts say how many entries are
// in use. As the table is constexpr, a longer list stops the build.
constexpr RuntimeFnInfo row(std::string_view name, std::initializer_list<ValType> params, ValType result,
                            std::initializer_list<RuntimeFn> calls) {
  RuntimeFnInfo info{name, {}, std::uint8_t(params.size()), result, {}, std::uint8_t(calls.size())};
  std::size_t i = 0;
  for (ValType t : params) info.params[i++] = t;
  i = 0;
  for (RuntimeFn c : calls) info.calls[i++] = c;
  return info;
}

// Rows are looked up by the enum's numeric value, so they must stay in the order of RuntimeFn.
// Each callee list must also match the argument order of its emitter, because emit passes indices
// by position.
constexpr RuntimeFnInfo kTable[kRuntimeFnCount] = {
    row("rt_txt_append", {I32, I32}, I64, {}),
    row("rt_txt_cat", {I64, I64}, I64, {R::rt_txt_append}),
    row("rt_txt_num", {F64, I32, I32}, I64, {R::rt_txt_append, R::rt_txt_time, R::rt_pow10}),
    row("rt_txt_time", {F64}, I64, {R::rt_txt_append}),
    row("rt_txt_color", {I32}, I64, {R::rt_txt_append}),
    row("rt_txt_symbol", {}, I64, {R::rt_txt_append}),
    row("rt_out_alloc", {I32}, I32, {}),
    row("rt_out_rec", {I32, I32, F64, F64, I64}, none, {R::rt_out_alloc}),
    row("rt_fmod", {F64, F64}, F64, {}),
    row("rt_pow10", {I32}, F64, {}),
    row("rt_round", {F64, F64}, F64, {R::rt_pow10}),
    row("rt_rgb", {F64, F64, F64, F64}, I32, {}),
    row("rt_fade", {I32, F64}, I32, {}),
    row("rt_mix", {I32, I32, F64}, I32, {}),
    row("rt_exp", {F64}, F64, {}),
    row("rt_log", {F64}, F64, {}),
    row("rt_log10", {F64}, F64, {R::rt_log}),
    row("rt_scalbn", {F64, I32}, F64, {}),
    row("rt_pow", {F64, F64}, F64, {R::rt_scalbn}),
    row("rt_days_from_civil", {I64, I64, I64}, I64, {}),
    row("rt_tz_minute", {F64, I32}, F64, {R::rt_days_from_civil}),
};

IrFunction emit(RuntimeFn kind, const std::uint32_t* callee) {
  switch (kind) {
    case R::rt_txt_append:
      return emit_rt_txt_append();
    case R::rt_txt_cat:
      return emit_rt_txt_cat(callee[0]);
    case R::rt_days_from_civil:
      return emit_rt_days_from_civil();
    case R::rt_tz_minute:
      return emit_rt_tz_minute(callee[0]);
    case R::rt_txt_num:
      return emit_rt_txt_num(callee[0], callee[1], callee[2]);
    case R::rt_txt_time:
      return emit_rt_txt_time(callee[0]);
    case R::rt_txt_color:
      return emit_rt_txt_color(callee[0]);
    case R::rt_txt_symbol:
      return emit_rt_txt_symbol(callee[0]);
    case R::rt_out_alloc:
      return emit_rt_out_alloc();
    case R::rt_out_rec:
      return emit_rt_out_rec(callee[0]);
    case R::rt_fmod:
      return emit_rt_fmod();
    case R::rt_pow10:
      return emit_rt_pow10();
    case R::rt_round:
      return emit_rt_round(callee[0]);
    case R::rt_rgb:
      return emit_rt_rgb();
    case R::rt_fade:
      return emit_rt_fade();
    case R::rt_mix:
      return emit_rt_mix();
    case R::rt_exp:
      return emit_rt_exp();
    case R::rt_log:
      return emit_rt_log();
    case R::rt_log10:
      return emit_rt_log10(callee[0]);
    case R::rt_scalbn:
      return emit_rt_scalbn();
    case R::rt_pow:
      return emit_rt_pow(callee[0]);
  }
  // The kind is a closed enumeration that compiler code passes, never script input.
  std::abort();
}

}  // namespace

const RuntimeFnInfo& runtime_fn_info(RuntimeFn kind) {
  return kTable[static_cast<int>(kind)];
}

// With an empty cache, a request for rt_txt_num first places rt_txt_append, then rt_txt_time
// (which finds rt_txt_append cached), then rt_pow10, and last itself.
std::uint32_t runtime_fn_index(RuntimeIndexCache& cache, IrModule& m, RuntimeFn kind) {
  auto& slot = cache.slots[static_cast<int>(kind)];
  if (slot) return *slot;
  const RuntimeFnInfo& info = runtime_fn_info(kind);
  std::uint32_t callee[3] = {};
  for (std::uint8_t i = 0; i < info.call_count; ++i) callee[i] = runtime_fn_index(cache, m, info.calls[i]);
  std::uint32_t index = add_function(m, emit(kind, callee));
  // The slot is filled only once the function is in, so a cycle in the table's calls would recurse
  // without end.
  slot = index;
  return index;
}

const IrModule& prototype_module() {
  static const IrModule proto = [] {
    IrModule m;
    // Kind order is not index order: rt_txt_num pulls in rt_txt_time and rt_pow10 ahead of itself.
    for (int k = 0; k < kRuntimeFnCount; ++k) runtime_fn_index(m.runtime, m, RuntimeFn(k));
    // Requests add functions only; this segment supplies the texts that rt_txt_num and rt_txt_time
    // read by address.
    m.data.push_back({kConstTextAddress, std::vector<std::uint8_t>(kConstText.begin(), kConstText.end())});
    return m;
  }();
  return proto;
}

}  // namespace qx::script
