// What the two interpreter tiers share: number helpers with WebAssembly's
// semantics, the host-call boundary and the loop entry points.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "wasm_engine/detail/exec.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine::detail {

enum Mode { kFast, kPrecise, kNoFuel };
enum class RunStatus { Done, SwitchPrecise, Trapped };

inline float f32_of(uint64_t v) {
  return std::bit_cast<float>(uint32_t(v));
}
inline double f64_of(uint64_t v) {
  return std::bit_cast<double>(v);
}
inline uint64_t of_f32(float f) {
  return std::bit_cast<uint32_t>(f);
}
inline uint64_t of_f64(double d) {
  return std::bit_cast<uint64_t>(d);
}

template <class F>
inline F fmin_wasm(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == b) return std::signbit(a) ? a : b;  // min(-0, +0) = -0
  return a < b ? a : b;
}
template <class F>
inline F fmax_wasm(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == b) return std::signbit(a) ? b : a;  // max(-0, +0) = +0
  return a > b ? a : b;
}
template <class F>
inline F quiet(F x) {
  return x + x;  // any NaN in, quiet NaN out
}
inline float nearest32(float x) {
  if (std::isnan(x)) return quiet(x);
  return std::nearbyint(x);
}
inline double nearest64(double x) {
  if (std::isnan(x)) return quiet(x);
  return std::nearbyint(x);
}
inline float ceil32(float x) {
  return std::isnan(x) ? quiet(x) : std::ceil(x);
}
inline double ceil64(double x) {
  return std::isnan(x) ? quiet(x) : std::ceil(x);
}
inline float floor32(float x) {
  return std::isnan(x) ? quiet(x) : std::floor(x);
}
inline double floor64(double x) {
  return std::isnan(x) ? quiet(x) : std::floor(x);
}
inline float trunc32(float x) {
  return std::isnan(x) ? quiet(x) : std::trunc(x);
}
inline double trunc64(double x) {
  return std::isnan(x) ? quiet(x) : std::trunc(x);
}

// Float to integer conversions, written out so that no out-of-range C++ cast happens.
// Returns 0 ok, 1 NaN, 2 out of range.
inline int to_i32_s(double d, int32_t& out) {
  if (std::isnan(d)) return 1;
  if (!(d > -2147483649.0 && d < 2147483648.0)) return 2;
  out = int32_t(d);
  return 0;
}
inline int to_i32_u(double d, uint32_t& out) {
  if (std::isnan(d)) return 1;
  if (!(d > -1.0 && d < 4294967296.0)) return 2;
  out = uint32_t(d);
  return 0;
}
inline int to_i64_s(double d, int64_t& out) {
  if (std::isnan(d)) return 1;
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 2;
  out = int64_t(d);
  return 0;
}
inline int to_i64_u(double d, uint64_t& out) {
  if (std::isnan(d)) return 1;
  if (!(d > -1.0 && d < 18446744073709551616.0)) return 2;
  out = uint64_t(d);
  return 0;
}
inline uint64_t sat_i32_s(double d) {
  if (std::isnan(d)) return 0;
  if (d <= -2147483648.0) return uint32_t(INT32_MIN);
  if (d >= 2147483647.0) return uint32_t(INT32_MAX);
  return uint32_t(int32_t(d));
}
inline uint64_t sat_i32_u(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 4294967295.0) return UINT32_MAX;
  return uint32_t(d);
}
inline uint64_t sat_i64_s(double d) {
  if (std::isnan(d)) return 0;
  if (d < -9223372036854775808.0) return uint64_t(INT64_MIN);
  if (d >= 9223372036854775808.0) return uint64_t(INT64_MAX);
  return uint64_t(int64_t(d));
}
inline uint64_t sat_i64_u(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 18446744073709551616.0) return UINT64_MAX;
  return uint64_t(d);
}

struct MemRegs {
  uint8_t* base = nullptr;
  uint64_t size = 0;
};

inline void load_mem(Instance* inst, uint8_t*& base, uint64_t& size) {
  if (!inst->memories.empty()) {
    base = inst->memories[0]->data;
    size = inst->memories[0]->size;
  } else {
    base = nullptr;
    size = 0;
  }
}

// A callback's exception stops at this boundary and becomes a host error.
inline std::expected<void, WasmError> call_host_fn(Function* f, Caller& caller, const uint64_t* args, uint64_t* res) {
  try {
    return f->host(caller, args, res);
  } catch (const std::exception& e) {
    return std::unexpected(
        WasmError{WasmErrorKind::Host, Trap::HostError, std::string("host function failed: ") + e.what()});
  } catch (...) {
    return std::unexpected(WasmError{WasmErrorKind::Host, Trap::HostError, "host function failed"});
  }
}

// Runs a host function; false when it failed (ex.error then says why). Kept out
// of the interpreter loop so that no object with a destructor lives across its jumps.
[[gnu::noinline]] inline bool call_host(ExecState& ex, Function* callee, Instance* inst, uint64_t* args, uint64_t* res,
                                        uint64_t& fuel, uint32_t nframes) {
  Store& store = ex.store;
  // a host function may call back into this store: it starts above our stack
  uint64_t* saved_top = ex.sp_top;
  uint32_t saved_frames = ex.nframes;
  ex.sp_top = res + callee->type->results.size();
  ex.nframes = nframes;
  store.set_fuel(fuel);
  Caller caller(store, inst);
  std::expected<void, WasmError> r = call_host_fn(callee, caller, args, res);
  ex.sp_top = saved_top;
  ex.nframes = saved_frames;
  fuel = store.fuel();
  if (r) return true;
  ex.error = std::move(r.error());
  if (ex.error.kind != WasmErrorKind::Trap) {
    ex.error.kind = WasmErrorKind::Host;
    ex.error.trap = Trap::HostError;
  }
  return false;
}

// The loads: opcode, the type read from memory, the value it gives (from v).
// clang-format off
#define WASM_LOADS(X)                                                                                     \
  X(0x28, uint32_t, v) X(0x29, uint64_t, v) X(0x2A, uint32_t, v) X(0x2B, uint64_t, v)                      \
  X(0x2C, int8_t, uint32_t(int32_t(v))) X(0x2D, uint8_t, v) X(0x2E, int16_t, uint32_t(int32_t(v)))         \
  X(0x2F, uint16_t, v) X(0x30, int8_t, uint64_t(int64_t(v))) X(0x31, uint8_t, v)                           \
  X(0x32, int16_t, uint64_t(int64_t(v))) X(0x33, uint16_t, v) X(0x34, int32_t, uint64_t(int64_t(v)))       \
  X(0x35, uint32_t, v)
// clang-format on

// The register tier's loops (regrun.cpp).
RunStatus run_reg_fast(ExecState& ex, Regs& R);
RunStatus run_reg_precise(ExecState& ex, Regs& R);
RunStatus run_reg_nofuel(ExecState& ex, Regs& R);

}  // namespace qx::wasm_engine::detail
