#pragma once
// The runtime library: routines compiled scripts need that WebAssembly lacks
// (text building, rounding, colours, exp/log/pow, calendar). Each is one IR
// function written by its own emitter into a module on first request, after the
// runtime functions it calls.
#include <array>
#include <cstdint>
#include <string_view>

#include "script/ir/ir.hpp"

namespace qx::script {

// The 21 runtime functions, in kind order.
enum class RuntimeFn : std::uint8_t {
  rt_txt_append,
  rt_txt_cat,
  rt_txt_num,
  rt_txt_time,
  rt_txt_color,
  rt_txt_symbol,
  rt_out_alloc,
  rt_out_rec,
  rt_fmod,
  rt_pow10,
  rt_round,
  rt_rgb,
  rt_fade,
  rt_mix,
  rt_exp,
  rt_log,
  rt_log10,
  rt_scalbn,
  rt_pow,
  rt_days_from_civil,
  rt_tz_minute,
};

// What the frame knows of one runtime function.
struct RuntimeFnInfo {
  std::string_view name;
  std::array<ValType, 5> params;
  std::uint8_t param_count;
  ValType result;
  std::array<RuntimeFn, 3> calls;  // callees, in emission order
  std::uint8_t call_count;
};

const RuntimeFnInfo& runtime_fn_info(RuntimeFn kind);

// Index of `kind` in `m`, emitting it (after its callees) on first request.
std::uint32_t runtime_fn_index(RuntimeIndexCache& cache, IrModule& m, RuntimeFn kind);

// The prototype module: every runtime function once, plus the constant texts.
// Built once per process on first use; read-only afterwards.
const IrModule& prototype_module();

// Constant texts at `kConstTextAddress`: "na" +0, "-inf" +2, "inf" +3, "true" +6, "false" +10.
inline constexpr std::uint32_t kConstTextAddress = 0x45000;
inline constexpr std::string_view kConstText = "na-inftruefalse";

// Emitters, each taking the indices of its callees in table order.
IrFunction emit_rt_exp();
IrFunction emit_rt_scalbn();
IrFunction emit_rt_log();
IrFunction emit_rt_log10(std::uint32_t rt_log);
IrFunction emit_rt_pow(std::uint32_t rt_scalbn);
IrFunction emit_rt_fmod();
IrFunction emit_rt_pow10();
IrFunction emit_rt_round(std::uint32_t rt_pow10);
IrFunction emit_rt_rgb();
IrFunction emit_rt_fade();
IrFunction emit_rt_mix();
IrFunction emit_rt_txt_num(std::uint32_t rt_txt_append, std::uint32_t rt_txt_time, std::uint32_t rt_pow10);
IrFunction emit_rt_days_from_civil();
IrFunction emit_rt_tz_minute(std::uint32_t rt_days_from_civil);
IrFunction emit_rt_out_alloc();
IrFunction emit_rt_out_rec(std::uint32_t rt_out_alloc);
IrFunction emit_rt_txt_append();
IrFunction emit_rt_txt_cat(std::uint32_t rt_txt_append);
IrFunction emit_rt_txt_time(std::uint32_t rt_txt_append);
IrFunction emit_rt_txt_color(std::uint32_t rt_txt_append);
IrFunction emit_rt_txt_symbol(std::uint32_t rt_txt_append);

}  // namespace qx::script
