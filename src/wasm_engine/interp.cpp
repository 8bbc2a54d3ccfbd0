// The interpreter loop: token-threaded dispatch over the translated code.
//
// Fuel: every straight-line run of code starts with a kFuel word holding the
// number of instructions in it; the fast loop pays the whole run there with one
// compare. When a run costs more than is left, the loop hands its registers to
// the precise loop, which charges instruction by instruction and traps at the
// exact instruction that had no fuel left. A trap in the fast loop gives back the
// prepaid part of its run, so fuel is exact after every outcome.
//
// Nothing here recurses on the native stack: wasm calls push a Frame on the
// store's frame stack, and every call checks the frame and value stack limits.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "wasm_engine/detail/exec.hpp"
#include "wasm_engine/detail/module_data.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine::detail {

namespace {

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

// Runs a host function; false when it failed (ex.error then says why). Kept out
// of the interpreter loop so that no object with a destructor lives across its jumps.
[[gnu::noinline]] bool call_host(ExecState& ex, Function* callee, Instance* inst, uint64_t* args, uint64_t* res,
                                 uint64_t& fuel, uint32_t nframes) {
  Store& store = ex.store;
  // a host function may call back into this store: it starts above our stack
  uint64_t* saved_top = ex.sp_top;
  uint32_t saved_frames = ex.nframes;
  ex.sp_top = res + callee->type->results.size();
  ex.nframes = nframes;
  store.set_fuel(fuel);
  Caller caller(store, inst);
  auto r = callee->host(caller, args, res);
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

template <int M>
RunStatus run(ExecState& ex, Regs& R) {
  const void* tbl[kOpCount];
  for (auto& t : tbl) t = &&L_bad;
#define SET(op, label) tbl[op] = &&label
  SET(kUnreachable, L_unreachable);
  SET(kDrop, L_drop);
  SET(kSelect, L_select);
  SET(kLocalGet, L_local_get);
  SET(kLocalSet, L_local_set);
  SET(kLocalTee, L_local_tee);
  SET(kGlobalGet, L_global_get);
  SET(kGlobalSet, L_global_set);
  SET(kTableGet, L_table_get);
  SET(kTableSet, L_table_set);
  SET(0x28, L_i32_load);
  SET(0x29, L_i64_load);
  SET(0x2A, L_f32_load);
  SET(0x2B, L_f64_load);
  SET(0x2C, L_i32_load8_s);
  SET(0x2D, L_i32_load8_u);
  SET(0x2E, L_i32_load16_s);
  SET(0x2F, L_i32_load16_u);
  SET(0x30, L_i64_load8_s);
  SET(0x31, L_i64_load8_u);
  SET(0x32, L_i64_load16_s);
  SET(0x33, L_i64_load16_u);
  SET(0x34, L_i64_load32_s);
  SET(0x35, L_i64_load32_u);
  SET(0x36, L_store32);
  SET(0x37, L_store64);
  SET(0x38, L_store32);
  SET(0x39, L_store64);
  SET(0x3A, L_store8);
  SET(0x3B, L_store16);
  SET(0x3C, L_store8);
  SET(0x3D, L_store16);
  SET(0x3E, L_store32);
  SET(kMemorySize, L_memory_size);
  SET(kMemoryGrow, L_memory_grow);
  SET(kI32Const, L_i32_const);
  SET(kI64Const, L_i64_const);
  SET(kF32Const, L_i32_const);
  SET(kF64Const, L_i64_const);
#define NUM(op, name) SET(op, L_##name);
  NUM(0x45, i32_eqz)
  NUM(0x46, i32_eq)
  NUM(0x47, i32_ne)
  NUM(0x48, i32_lt_s) NUM(0x49, i32_lt_u) NUM(0x4A, i32_gt_s) NUM(0x4B, i32_gt_u) NUM(0x4C, i32_le_s) NUM(
      0x4D, i32_le_u) NUM(0x4E, i32_ge_s) NUM(0x4F, i32_ge_u) NUM(0x50, i64_eqz) NUM(0x51, i64_eq) NUM(0x52, i64_ne)
      NUM(0x53, i64_lt_s) NUM(0x54, i64_lt_u) NUM(0x55, i64_gt_s) NUM(0x56, i64_gt_u) NUM(0x57, i64_le_s) NUM(
          0x58, i64_le_u) NUM(0x59, i64_ge_s) NUM(0x5A, i64_ge_u) NUM(0x5B, f32_eq) NUM(0x5C, f32_ne) NUM(0x5D, f32_lt)
          NUM(0x5E, f32_gt) NUM(0x5F, f32_le) NUM(0x60, f32_ge) NUM(0x61, f64_eq) NUM(0x62, f64_ne) NUM(
              0x63, f64_lt) NUM(0x64, f64_gt) NUM(0x65, f64_le) NUM(0x66, f64_ge) NUM(0x67, i32_clz) NUM(0x68, i32_ctz)
              NUM(0x69, i32_popcnt) NUM(0x6A, i32_add) NUM(0x6B, i32_sub) NUM(0x6C, i32_mul) NUM(0x6D, i32_div_s) NUM(
                  0x6E, i32_div_u) NUM(0x6F, i32_rem_s) NUM(0x70, i32_rem_u) NUM(0x71, i32_and) NUM(0x72, i32_or)
                  NUM(0x73, i32_xor) NUM(0x74, i32_shl) NUM(0x75, i32_shr_s) NUM(
                      0x76, i32_shr_u) NUM(0x77,
                                           i32_rotl) NUM(0x78,
                                                         i32_rotr) NUM(0x79,
                                                                       i64_clz) NUM(0x7A,
                                                                                    i64_ctz) NUM(0x7B,
                                                                                                 i64_popcnt) NUM(0x7C,
                                                                                                                 i64_add)
                      NUM(0x7D, i64_sub) NUM(0x7E, i64_mul) NUM(0x7F, i64_div_s) NUM(0x80, i64_div_u) NUM(0x81, i64_rem_s) NUM(
                          0x82, i64_rem_u) NUM(0x83,
                                               i64_and) NUM(0x84, i64_or)
                          NUM(0x85, i64_xor) NUM(0x86, i64_shl) NUM(0x87, i64_shr_s) NUM(0x88, i64_shr_u) NUM(
                              0x89, i64_rotl) NUM(0x8A, i64_rotr)
                              NUM(0x8B, f32_abs) NUM(0x8C, f32_neg) NUM(0x8D, f32_ceil) NUM(0x8E, f32_floor) NUM(
                                  0x8F, f32_trunc) NUM(0x90,
                                                       f32_nearest) NUM(0x91, f32_sqrt)
                                  NUM(0x92, f32_add) NUM(0x93, f32_sub) NUM(0x94, f32_mul) NUM(0x95, f32_div) NUM(
                                      0x96, f32_min) NUM(0x97,
                                                         f32_max) NUM(0x98, f32_copysign)
                                      NUM(0x99, f64_abs) NUM(0x9A, f64_neg) NUM(0x9B, f64_ceil) NUM(0x9C, f64_floor) NUM(0x9D, f64_trunc) NUM(
                                          0x9E, f64_nearest) NUM(0x9F,
                                                                 f64_sqrt) NUM(0xA0,
                                                                               f64_add) NUM(0xA1, f64_sub)
                                          NUM(0xA2, f64_mul) NUM(0xA3, f64_div) NUM(0xA4, f64_min) NUM(
                                              0xA5, f64_max) NUM(0xA6,
                                                                 f64_copysign) NUM(0xA7,
                                                                                   i32_wrap_i64) NUM(0xA8,
                                                                                                     i32_trunc_f32_s)
                                              NUM(0xA9, i32_trunc_f32_u) NUM(0xAA, i32_trunc_f64_s) NUM(
                                                  0xAB, i32_trunc_f64_u) NUM(0xAC,
                                                                             i64_extend_i32_s) NUM(0xAD,
                                                                                                   i64_extend_i32_u)
                                                  NUM(0xAE, i64_trunc_f32_s) NUM(0xAF, i64_trunc_f32_u) NUM(
                                                      0xB0,
                                                      i64_trunc_f64_s) NUM(0xB1,
                                                                           i64_trunc_f64_u) NUM(0xB2, f32_convert_i32_s)
                                                      NUM(0xB3, f32_convert_i32_u) NUM(0xB4, f32_convert_i64_s) NUM(
                                                          0xB5,
                                                          f32_convert_i64_u) NUM(0xB6,
                                                                                 f32_demote_f64) NUM(0xB7,
                                                                                                     f64_convert_i32_s)
                                                          NUM(0xB8, f64_convert_i32_u) NUM(0xB9, f64_convert_i64_s) NUM(
                                                              0xBA, f64_convert_i64_u) NUM(0xBB, f64_promote_f32)
                                                              NUM(0xBC, nop_reinterpret) NUM(0xBD, nop_reinterpret) NUM(
                                                                  0xBE, nop_reinterpret) NUM(0xBF, nop_reinterpret)
                                                                  NUM(0xC0, i32_extend8_s) NUM(0xC1, i32_extend16_s) NUM(
                                                                      0xC2, i64_extend8_s) NUM(0xC3, i64_extend16_s)
                                                                      NUM(0xC4, i64_extend32_s) NUM(kRefNull, ref_null) NUM(
                                                                          kRefIsNull,
                                                                          ref_is_null) NUM(kRefFunc,
                                                                                           ref_func) NUM(0xE0,
                                                                                                         i32_trunc_sat_f32_s)
                                                                          NUM(0xE1, i32_trunc_sat_f32_u) NUM(
                                                                              0xE2,
                                                                              i32_trunc_sat_f64_s) NUM(0xE3,
                                                                                                       i32_trunc_sat_f64_u)
                                                                              NUM(0xE4, i64_trunc_sat_f32_s) NUM(
                                                                                  0xE5,
                                                                                  i64_trunc_sat_f32_u) NUM(0xE6,
                                                                                                           i64_trunc_sat_f64_s)
                                                                                  NUM(0xE7, i64_trunc_sat_f64_u) NUM(
                                                                                      kMemoryInit,
                                                                                      memory_init) NUM(kDataDrop,
                                                                                                       data_drop)
                                                                                      NUM(kMemoryCopy, memory_copy) NUM(
                                                                                          kMemoryFill,
                                                                                          memory_fill) NUM(kTableInit,
                                                                                                           table_init)
                                                                                          NUM(kElemDrop, elem_drop) NUM(
                                                                                              kTableCopy,
                                                                                              table_copy) NUM(kTableGrow, table_grow)
                                                                                              NUM(kTableSize, table_size) NUM(
                                                                                                  kTableFill,
                                                                                                  table_fill) NUM(kFuel, fuel)
                                                                                                  NUM(kBr, br) NUM(
                                                                                                      kBrAdj,
                                                                                                      br_adj) NUM(kBrIf, br_if)
                                                                                                      NUM(kBrIfAdj, br_if_adj) NUM(
                                                                                                          kBrUnless,
                                                                                                          br_unless) NUM(kBrTable,
                                                                                                                         br_table)
                                                                                                          NUM(kJmp, jmp) NUM(
                                                                                                              kReturn,
                                                                                                              return ) NUM(kEndReturn,
                                                                                                                           end_return)
                                                                                                              NUM(kCall, call) NUM(
                                                                                                                  kCallIndirect,
                                                                                                                  call_indirect)
#undef NUM
#undef SET

                                                                                                                  Store& store =
                                                                                                                      ex.store;
  const uint64_t* pc = R.pc;
  uint64_t* sp = R.sp;
  uint64_t* fp = R.fp;
  Instance* inst = R.inst;
  const CompiledFunc* func = R.func;
  uint32_t nframes = R.nframes;
  const uint32_t base_frames = R.base_frames;
  Frame* const frames = ex.frames.get();
  uint64_t fuel = store.fuel();
  uint8_t* mem = nullptr;
  uint64_t mem_size = 0;
  load_mem(inst, mem, mem_size);
  Trap trap = Trap::Unreachable;
  Function* callee = nullptr;
  const uint64_t* pc_next = nullptr;
  bool from_host = false;

#define DISPATCH() goto* tbl[uint16_t(*pc)]
#define NEXT(n) \
  do {          \
    pc += (n);  \
    DISPATCH(); \
  } while (0)
#define IMM() uint32_t(*pc >> 32)
#define CHARGE()                 \
  if constexpr (M == kPrecise) { \
    if (fuel == 0) {             \
      trap = Trap::OutOfFuel;    \
      goto do_trap;              \
    }                            \
    fuel--;                      \
  }
#define TRAP(t)   \
  do {            \
    trap = (t);   \
    goto do_trap; \
  } while (0)
// Extra fuel for work proportional to n units (bytes, elements): n / 64.
#define CHARGE_BULK(n)                  \
  if constexpr (M != kNoFuel) {         \
    uint64_t extra_ = uint64_t(n) / 64; \
    if (fuel < extra_) {                \
      fuel = 0;                         \
      TRAP(Trap::OutOfFuel);            \
    }                                   \
    fuel -= extra_;                     \
  }
#define SAVE_REGS()    \
  R.pc = pc;           \
  R.sp = sp;           \
  R.fp = fp;           \
  R.inst = inst;       \
  R.func = func;       \
  R.nframes = nframes; \
  store.set_fuel(fuel)

  DISPATCH();

L_bad:
  TRAP(Trap::Unreachable);

L_fuel:
  if constexpr (M == kFast) {
    uint32_t cost = IMM();
    if (fuel < cost) {
      SAVE_REGS();
      return RunStatus::SwitchPrecise;
    }
    fuel -= cost;
  }
  NEXT(1);

L_unreachable:
  CHARGE();
  TRAP(Trap::Unreachable);

L_drop:
  CHARGE();
  sp--;
  NEXT(1);
L_select : {
  CHARGE();
  uint32_t c = uint32_t(sp[-1]);
  sp -= 2;
  if (!c) sp[-1] = sp[0];
  NEXT(1);
}
L_local_get:
  CHARGE();
  *sp++ = fp[IMM()];
  NEXT(1);
L_local_set:
  CHARGE();
  fp[IMM()] = *--sp;
  NEXT(1);
L_local_tee:
  CHARGE();
  fp[IMM()] = sp[-1];
  NEXT(1);
L_global_get:
  CHARGE();
  *sp++ = inst->globals[IMM()]->bits;
  NEXT(1);
L_global_set:
  CHARGE();
  inst->globals[IMM()]->bits = *--sp;
  NEXT(1);
L_table_get : {
  CHARGE();
  Table* t = inst->tables[IMM()];
  uint64_t i = uint32_t(sp[-1]);
  if (i >= t->elems.size()) TRAP(Trap::TableOutOfBounds);
  sp[-1] = t->elems[i];
  NEXT(1);
}
L_table_set : {
  CHARGE();
  Table* t = inst->tables[IMM()];
  uint64_t v = sp[-1];
  uint64_t i = uint32_t(sp[-2]);
  if (i >= t->elems.size()) TRAP(Trap::TableOutOfBounds);
  t->elems[i] = v;
  sp -= 2;
  NEXT(1);
}

#define LOAD(label, T, conv)                                      \
  label : {                                                       \
    CHARGE();                                                     \
    uint64_t ea = uint64_t(uint32_t(sp[-1])) + IMM();             \
    if (ea + sizeof(T) > mem_size) TRAP(Trap::MemoryOutOfBounds); \
    T v;                                                          \
    memcpy(&v, mem + ea, sizeof(T));                              \
    sp[-1] = conv;                                                \
    NEXT(1);                                                      \
  }
  LOAD(L_i32_load, uint32_t, v)
  LOAD(L_i64_load, uint64_t, v)
  LOAD(L_f32_load, uint32_t, v)
  LOAD(L_f64_load, uint64_t, v)
  LOAD(L_i32_load8_s, int8_t, uint32_t(int32_t(v)))
  LOAD(L_i32_load8_u, uint8_t, v)
  LOAD(L_i32_load16_s, int16_t, uint32_t(int32_t(v)))
  LOAD(L_i32_load16_u, uint16_t, v)
  LOAD(L_i64_load8_s, int8_t, uint64_t(int64_t(v)))
  LOAD(L_i64_load8_u, uint8_t, v)
  LOAD(L_i64_load16_s, int16_t, uint64_t(int64_t(v)))
  LOAD(L_i64_load16_u, uint16_t, v)
  LOAD(L_i64_load32_s, int32_t, uint64_t(int64_t(v)))
  LOAD(L_i64_load32_u, uint32_t, v)
#undef LOAD

#define STORE(label, T)                                           \
  label : {                                                       \
    CHARGE();                                                     \
    uint64_t ea = uint64_t(uint32_t(sp[-2])) + IMM();             \
    if (ea + sizeof(T) > mem_size) TRAP(Trap::MemoryOutOfBounds); \
    T v = T(sp[-1]);                                              \
    memcpy(mem + ea, &v, sizeof(T));                              \
    sp -= 2;                                                      \
    NEXT(1);                                                      \
  }
  STORE(L_store8, uint8_t)
  STORE(L_store16, uint16_t)
  STORE(L_store32, uint32_t)
  STORE(L_store64, uint64_t)
#undef STORE

L_memory_size:
  CHARGE();
  *sp++ = mem_size >> 16;
  NEXT(1);
L_memory_grow : {
  CHARGE();
  Memory* m = inst->memories[0];
  uint64_t delta = uint32_t(sp[-1]);
  uint64_t old = m->pages();
  if (delta == 0) {
    sp[-1] = old;
    NEXT(1);
  }
  bool fits =
      old + delta <= 65536 && (old + delta) * 65536 <= m->max_bytes && (!m->type.max || old + delta <= *m->type.max);
  if (fits) {
    CHARGE_BULK(delta * 65536);
  }
  sp[-1] = uint32_t(fits ? m->grow(delta) : -1);
  load_mem(inst, mem, mem_size);
  NEXT(1);
}
L_i32_const:
  CHARGE();
  *sp++ = IMM();
  NEXT(1);
L_i64_const:
  CHARGE();
  *sp++ = pc[1];
  NEXT(2);

#define UN32(name, expr)           \
  L_##name : {                     \
    CHARGE();                      \
    uint32_t a = uint32_t(sp[-1]); \
    sp[-1] = uint32_t(expr);       \
    NEXT(1);                       \
  }
#define BIN32(name, expr)          \
  L_##name : {                     \
    CHARGE();                      \
    uint32_t b = uint32_t(sp[-1]); \
    uint32_t a = uint32_t(sp[-2]); \
    sp--;                          \
    sp[-1] = uint32_t(expr);       \
    NEXT(1);                       \
  }
#define UN64(name, expr)     \
  L_##name : {               \
    CHARGE();                \
    uint64_t a = sp[-1];     \
    sp[-1] = uint64_t(expr); \
    NEXT(1);                 \
  }
#define BIN64(name, expr)    \
  L_##name : {               \
    CHARGE();                \
    uint64_t b = sp[-1];     \
    uint64_t a = sp[-2];     \
    sp--;                    \
    sp[-1] = uint64_t(expr); \
    NEXT(1);                 \
  }
#define CMP64(name, expr)    \
  L_##name : {               \
    CHARGE();                \
    uint64_t b = sp[-1];     \
    uint64_t a = sp[-2];     \
    sp--;                    \
    sp[-1] = uint32_t(expr); \
    NEXT(1);                 \
  }
#define FUN32(name, expr)     \
  L_##name : {                \
    CHARGE();                 \
    float a = f32_of(sp[-1]); \
    sp[-1] = of_f32(expr);    \
    NEXT(1);                  \
  }
#define FBIN32(name, expr)    \
  L_##name : {                \
    CHARGE();                 \
    float b = f32_of(sp[-1]); \
    float a = f32_of(sp[-2]); \
    sp--;                     \
    sp[-1] = of_f32(expr);    \
    NEXT(1);                  \
  }
#define FCMP32(name, expr)    \
  L_##name : {                \
    CHARGE();                 \
    float b = f32_of(sp[-1]); \
    float a = f32_of(sp[-2]); \
    sp--;                     \
    sp[-1] = uint32_t(expr);  \
    NEXT(1);                  \
  }
#define FUN64(name, expr)      \
  L_##name : {                 \
    CHARGE();                  \
    double a = f64_of(sp[-1]); \
    sp[-1] = of_f64(expr);     \
    NEXT(1);                   \
  }
#define FBIN64(name, expr)     \
  L_##name : {                 \
    CHARGE();                  \
    double b = f64_of(sp[-1]); \
    double a = f64_of(sp[-2]); \
    sp--;                      \
    sp[-1] = of_f64(expr);     \
    NEXT(1);                   \
  }
#define FCMP64(name, expr)     \
  L_##name : {                 \
    CHARGE();                  \
    double b = f64_of(sp[-1]); \
    double a = f64_of(sp[-2]); \
    sp--;                      \
    sp[-1] = uint32_t(expr);   \
    NEXT(1);                   \
  }

  UN32(i32_eqz, a == 0)
  BIN32(i32_eq, a == b)
  BIN32(i32_ne, a != b)
  BIN32(i32_lt_s, int32_t(a) < int32_t(b))
  BIN32(i32_lt_u, a < b)
  BIN32(i32_gt_s, int32_t(a) > int32_t(b))
  BIN32(i32_gt_u, a > b)
  BIN32(i32_le_s, int32_t(a) <= int32_t(b))
  BIN32(i32_le_u, a <= b)
  BIN32(i32_ge_s, int32_t(a) >= int32_t(b))
  BIN32(i32_ge_u, a >= b)
L_i64_eqz : {
  CHARGE();
  sp[-1] = uint32_t(sp[-1] == 0);
  NEXT(1);
}
  CMP64(i64_eq, a == b)
  CMP64(i64_ne, a != b)
  CMP64(i64_lt_s, int64_t(a) < int64_t(b))
  CMP64(i64_lt_u, a < b)
  CMP64(i64_gt_s, int64_t(a) > int64_t(b))
  CMP64(i64_gt_u, a > b)
  CMP64(i64_le_s, int64_t(a) <= int64_t(b))
  CMP64(i64_le_u, a <= b)
  CMP64(i64_ge_s, int64_t(a) >= int64_t(b))
  CMP64(i64_ge_u, a >= b)
  FCMP32(f32_eq, a == b)
  FCMP32(f32_ne, a != b)
  FCMP32(f32_lt, a < b)
  FCMP32(f32_gt, a > b)
  FCMP32(f32_le, a <= b)
  FCMP32(f32_ge, a >= b)
  FCMP64(f64_eq, a == b)
  FCMP64(f64_ne, a != b)
  FCMP64(f64_lt, a < b)
  FCMP64(f64_gt, a > b)
  FCMP64(f64_le, a <= b)
  FCMP64(f64_ge, a >= b)
  UN32(i32_clz, std::countl_zero(a))
  UN32(i32_ctz, std::countr_zero(a))
  UN32(i32_popcnt, std::popcount(a))
  BIN32(i32_add, a + b)
  BIN32(i32_sub, a - b)
  BIN32(i32_mul, a * b)
L_i32_div_s : {
  CHARGE();
  int32_t b = int32_t(sp[-1]), a = int32_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  if (a == INT32_MIN && b == -1) TRAP(Trap::IntegerOverflow);
  sp--;
  sp[-1] = uint32_t(a / b);
  NEXT(1);
}
L_i32_div_u : {
  CHARGE();
  uint32_t b = uint32_t(sp[-1]), a = uint32_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  sp[-1] = a / b;
  NEXT(1);
}
L_i32_rem_s : {
  CHARGE();
  int32_t b = int32_t(sp[-1]), a = int32_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  sp[-1] = b == -1 ? 0 : uint32_t(a % b);
  NEXT(1);
}
L_i32_rem_u : {
  CHARGE();
  uint32_t b = uint32_t(sp[-1]), a = uint32_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  sp[-1] = a % b;
  NEXT(1);
}
  BIN32(i32_and, a & b)
  BIN32(i32_or, a | b)
  BIN32(i32_xor, a ^ b)
  BIN32(i32_shl, a << (b & 31))
  BIN32(i32_shr_s, uint32_t(int32_t(a) >> (b & 31)))
  BIN32(i32_shr_u, a >> (b & 31))
  BIN32(i32_rotl, std::rotl(a, int(b & 31)))
  BIN32(i32_rotr, std::rotr(a, int(b & 31)))
  UN64(i64_clz, std::countl_zero(a))
  UN64(i64_ctz, std::countr_zero(a))
  UN64(i64_popcnt, std::popcount(a))
  BIN64(i64_add, a + b)
  BIN64(i64_sub, a - b)
  BIN64(i64_mul, a * b)
L_i64_div_s : {
  CHARGE();
  int64_t b = int64_t(sp[-1]), a = int64_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  if (a == INT64_MIN && b == -1) TRAP(Trap::IntegerOverflow);
  sp--;
  sp[-1] = uint64_t(a / b);
  NEXT(1);
}
L_i64_div_u : {
  CHARGE();
  uint64_t b = sp[-1], a = sp[-2];
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  sp[-1] = a / b;
  NEXT(1);
}
L_i64_rem_s : {
  CHARGE();
  int64_t b = int64_t(sp[-1]), a = int64_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  sp[-1] = b == -1 ? 0 : uint64_t(a % b);
  NEXT(1);
}
L_i64_rem_u : {
  CHARGE();
  uint64_t b = sp[-1], a = sp[-2];
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  sp[-1] = a % b;
  NEXT(1);
}
  BIN64(i64_and, a & b)
  BIN64(i64_or, a | b)
  BIN64(i64_xor, a ^ b)
  BIN64(i64_shl, a << (b & 63))
  BIN64(i64_shr_s, uint64_t(int64_t(a) >> (b & 63)))
  BIN64(i64_shr_u, a >> (b & 63))
  BIN64(i64_rotl, std::rotl(a, int(b & 63)))
  BIN64(i64_rotr, std::rotr(a, int(b & 63)))
L_f32_abs : {
  CHARGE();
  sp[-1] &= 0x7FFFFFFFull;
  NEXT(1);
}
L_f32_neg : {
  CHARGE();
  sp[-1] ^= 0x80000000ull;
  NEXT(1);
}
  FUN32(f32_ceil, ceil32(a))
  FUN32(f32_floor, floor32(a))
  FUN32(f32_trunc, trunc32(a))
  FUN32(f32_nearest, nearest32(a))
  FUN32(f32_sqrt, std::sqrt(a))
  FBIN32(f32_add, a + b)
  FBIN32(f32_sub, a - b)
  FBIN32(f32_mul, a * b)
  FBIN32(f32_div, a / b)
  FBIN32(f32_min, fmin_wasm(a, b))
  FBIN32(f32_max, fmax_wasm(a, b))
L_f32_copysign : {
  CHARGE();
  uint64_t b = sp[-1], a = sp[-2];
  sp--;
  sp[-1] = (a & 0x7FFFFFFFull) | (b & 0x80000000ull);
  NEXT(1);
}
L_f64_abs : {
  CHARGE();
  sp[-1] &= 0x7FFFFFFFFFFFFFFFull;
  NEXT(1);
}
L_f64_neg : {
  CHARGE();
  sp[-1] ^= 0x8000000000000000ull;
  NEXT(1);
}
  FUN64(f64_ceil, ceil64(a))
  FUN64(f64_floor, floor64(a))
  FUN64(f64_trunc, trunc64(a))
  FUN64(f64_nearest, nearest64(a))
  FUN64(f64_sqrt, std::sqrt(a))
  FBIN64(f64_add, a + b)
  FBIN64(f64_sub, a - b)
  FBIN64(f64_mul, a * b)
  FBIN64(f64_div, a / b)
  FBIN64(f64_min, fmin_wasm(a, b))
  FBIN64(f64_max, fmax_wasm(a, b))
L_f64_copysign : {
  CHARGE();
  uint64_t b = sp[-1], a = sp[-2];
  sp--;
  sp[-1] = (a & 0x7FFFFFFFFFFFFFFFull) | (b & 0x8000000000000000ull);
  NEXT(1);
}
L_i32_wrap_i64 : {
  CHARGE();
  sp[-1] = uint32_t(sp[-1]);
  NEXT(1);
}
#define TRUNC(name, src_conv, fn, T, store_expr) \
  L_##name : {                                   \
    CHARGE();                                    \
    T out;                                       \
    int r = fn(double(src_conv(sp[-1])), out);   \
    if (r == 1) TRAP(Trap::InvalidConversion);   \
    if (r == 2) TRAP(Trap::IntegerOverflow);     \
    sp[-1] = store_expr;                         \
    NEXT(1);                                     \
  }
  TRUNC(i32_trunc_f32_s, f32_of, to_i32_s, int32_t, uint32_t(out))
  TRUNC(i32_trunc_f32_u, f32_of, to_i32_u, uint32_t, out)
  TRUNC(i32_trunc_f64_s, f64_of, to_i32_s, int32_t, uint32_t(out))
  TRUNC(i32_trunc_f64_u, f64_of, to_i32_u, uint32_t, out)
  TRUNC(i64_trunc_f32_s, f32_of, to_i64_s, int64_t, uint64_t(out))
  TRUNC(i64_trunc_f32_u, f32_of, to_i64_u, uint64_t, out)
  TRUNC(i64_trunc_f64_s, f64_of, to_i64_s, int64_t, uint64_t(out))
  TRUNC(i64_trunc_f64_u, f64_of, to_i64_u, uint64_t, out)
#undef TRUNC
  UN64(i64_extend_i32_s, int64_t(int32_t(uint32_t(a))))
  UN64(i64_extend_i32_u, uint32_t(a))
L_f32_convert_i32_s : {
  CHARGE();
  sp[-1] = of_f32(float(int32_t(sp[-1])));
  NEXT(1);
}
L_f32_convert_i32_u : {
  CHARGE();
  sp[-1] = of_f32(float(uint32_t(sp[-1])));
  NEXT(1);
}
L_f32_convert_i64_s : {
  CHARGE();
  sp[-1] = of_f32(float(int64_t(sp[-1])));
  NEXT(1);
}
L_f32_convert_i64_u : {
  CHARGE();
  sp[-1] = of_f32(float(uint64_t(sp[-1])));
  NEXT(1);
}
L_f32_demote_f64 : {
  CHARGE();
  sp[-1] = of_f32(float(f64_of(sp[-1])));
  NEXT(1);
}
L_f64_convert_i32_s : {
  CHARGE();
  sp[-1] = of_f64(double(int32_t(sp[-1])));
  NEXT(1);
}
L_f64_convert_i32_u : {
  CHARGE();
  sp[-1] = of_f64(double(uint32_t(sp[-1])));
  NEXT(1);
}
L_f64_convert_i64_s : {
  CHARGE();
  sp[-1] = of_f64(double(int64_t(sp[-1])));
  NEXT(1);
}
L_f64_convert_i64_u : {
  CHARGE();
  sp[-1] = of_f64(double(uint64_t(sp[-1])));
  NEXT(1);
}
L_f64_promote_f32 : {
  CHARGE();
  sp[-1] = of_f64(double(f32_of(sp[-1])));
  NEXT(1);
}
L_nop_reinterpret:
  CHARGE();
  NEXT(1);
  UN32(i32_extend8_s, int32_t(int8_t(a)))
  UN32(i32_extend16_s, int32_t(int16_t(a)))
  UN64(i64_extend8_s, int64_t(int8_t(a)))
  UN64(i64_extend16_s, int64_t(int16_t(a)))
  UN64(i64_extend32_s, int64_t(int32_t(a)))
L_ref_null:
  CHARGE();
  *sp++ = 0;
  NEXT(1);
L_ref_is_null:
  CHARGE();
  sp[-1] = sp[-1] == 0;
  NEXT(1);
L_ref_func:
  CHARGE();
  *sp++ = reinterpret_cast<uint64_t>(inst->funcs[IMM()]);
  NEXT(1);
L_i32_trunc_sat_f32_s:
  CHARGE();
  sp[-1] = sat_i32_s(f32_of(sp[-1]));
  NEXT(1);
L_i32_trunc_sat_f32_u:
  CHARGE();
  sp[-1] = sat_i32_u(f32_of(sp[-1]));
  NEXT(1);
L_i32_trunc_sat_f64_s:
  CHARGE();
  sp[-1] = sat_i32_s(f64_of(sp[-1]));
  NEXT(1);
L_i32_trunc_sat_f64_u:
  CHARGE();
  sp[-1] = sat_i32_u(f64_of(sp[-1]));
  NEXT(1);
L_i64_trunc_sat_f32_s:
  CHARGE();
  sp[-1] = sat_i64_s(f32_of(sp[-1]));
  NEXT(1);
L_i64_trunc_sat_f32_u:
  CHARGE();
  sp[-1] = sat_i64_u(f32_of(sp[-1]));
  NEXT(1);
L_i64_trunc_sat_f64_s:
  CHARGE();
  sp[-1] = sat_i64_s(f64_of(sp[-1]));
  NEXT(1);
L_i64_trunc_sat_f64_u:
  CHARGE();
  sp[-1] = sat_i64_u(f64_of(sp[-1]));
  NEXT(1);

L_memory_init : {
  CHARGE();
  uint64_t n = uint32_t(sp[-1]), s = uint32_t(sp[-2]), d = uint32_t(sp[-3]);
  uint32_t seg = IMM();
  const auto& bytes = inst->module->data().datas[seg].bytes;
  uint64_t len = inst->dropped_datas[seg] ? 0 : bytes.size();
  if (s + n > len || d + n > mem_size) TRAP(Trap::MemoryOutOfBounds);
  CHARGE_BULK(n);
  if (n) memcpy(mem + d, bytes.data() + s, n);
  sp -= 3;
  NEXT(1);
}
L_data_drop:
  CHARGE();
  inst->dropped_datas[IMM()] = 1;
  NEXT(1);
L_memory_copy : {
  CHARGE();
  uint64_t n = uint32_t(sp[-1]), s = uint32_t(sp[-2]), d = uint32_t(sp[-3]);
  if (s + n > mem_size || d + n > mem_size) TRAP(Trap::MemoryOutOfBounds);
  CHARGE_BULK(n);
  if (n) memmove(mem + d, mem + s, n);
  sp -= 3;
  NEXT(1);
}
L_memory_fill : {
  CHARGE();
  uint64_t n = uint32_t(sp[-1]), d = uint32_t(sp[-3]);
  uint8_t v = uint8_t(sp[-2]);
  if (d + n > mem_size) TRAP(Trap::MemoryOutOfBounds);
  CHARGE_BULK(n);
  if (n) memset(mem + d, v, n);
  sp -= 3;
  NEXT(1);
}
L_table_init : {
  CHARGE();
  uint64_t n = uint32_t(sp[-1]), s = uint32_t(sp[-2]), d = uint32_t(sp[-3]);
  uint32_t seg = IMM();
  Table* t = inst->tables[uint32_t(pc[1])];
  const auto& vals = inst->elem_values[seg];
  uint64_t len = inst->dropped_elems[seg] ? 0 : vals.size();
  if (s + n > len || d + n > t->elems.size()) TRAP(Trap::TableOutOfBounds);
  CHARGE_BULK(n);
  if (n) memcpy(t->elems.data() + d, vals.data() + s, n * 8);
  sp -= 3;
  NEXT(2);
}
L_elem_drop:
  CHARGE();
  inst->dropped_elems[IMM()] = 1;
  NEXT(1);
L_table_copy : {
  CHARGE();
  uint64_t n = uint32_t(sp[-1]), s = uint32_t(sp[-2]), d = uint32_t(sp[-3]);
  Table* td = inst->tables[IMM()];
  Table* ts = inst->tables[uint32_t(pc[1])];
  if (s + n > ts->elems.size() || d + n > td->elems.size()) TRAP(Trap::TableOutOfBounds);
  CHARGE_BULK(n);
  if (n) memmove(td->elems.data() + d, ts->elems.data() + s, n * 8);
  sp -= 3;
  NEXT(2);
}
L_table_grow : {
  CHARGE();
  Table* t = inst->tables[IMM()];
  uint64_t n = uint32_t(sp[-1]);
  uint64_t init = sp[-2];
  uint64_t old = t->elems.size();
  bool fits = old + n <= t->max_elems && (!t->type.limits.max || old + n <= *t->type.limits.max);
  if (fits && n) {
    CHARGE_BULK(n);
  }
  sp--;
  sp[-1] = uint32_t(fits ? t->grow(n, init) : -1);
  NEXT(1);
}
L_table_size:
  CHARGE();
  *sp++ = uint32_t(inst->tables[IMM()]->elems.size());
  NEXT(1);
L_table_fill : {
  CHARGE();
  Table* t = inst->tables[IMM()];
  uint64_t n = uint32_t(sp[-1]), v = sp[-2], d = uint32_t(sp[-3]);
  if (d + n > t->elems.size()) TRAP(Trap::TableOutOfBounds);
  CHARGE_BULK(n);
  for (uint64_t i = 0; i < n; i++) t->elems[d + i] = v;
  sp -= 3;
  NEXT(1);
}

// --- control ------------------------------------------------------------------
L_br:
  CHARGE();
  pc += int32_t(IMM());
  DISPATCH();
L_br_adj : {
  CHARGE();
  uint64_t w = pc[1];
  uint32_t arity = uint32_t(w);
  uint64_t* dest = fp + (w >> 32);
  memmove(dest, sp - arity, arity * 8);
  sp = dest + arity;
  pc += int32_t(IMM());
  DISPATCH();
}
L_br_if:
  CHARGE();
  if (uint32_t(*--sp)) {
    pc += int32_t(IMM());
    DISPATCH();
  }
  NEXT(1);
L_br_if_adj : {
  CHARGE();
  if (uint32_t(*--sp)) {
    uint64_t w = pc[1];
    uint32_t arity = uint32_t(w);
    uint64_t* dest = fp + (w >> 32);
    memmove(dest, sp - arity, arity * 8);
    sp = dest + arity;
    pc += int32_t(IMM());
    DISPATCH();
  }
  NEXT(2);
}
L_br_unless:
  CHARGE();
  if (!uint32_t(*--sp)) {
    pc += int32_t(IMM());
    DISPATCH();
  }
  NEXT(1);
L_br_table : {
  CHARGE();
  uint32_t n = IMM();
  uint32_t i = uint32_t(*--sp);
  if (i > n) i = n;
  const uint64_t* e = pc + 1 + 2 * i;
  uint64_t w = e[1];
  uint32_t arity = uint32_t(w);
  uint64_t* dest = fp + (w >> 32);
  if (dest != sp - arity) {
    memmove(dest, sp - arity, arity * 8);
    sp = dest + arity;
  }
  pc += int64_t(e[0]);
  DISPATCH();
}
L_jmp:
  pc += int32_t(IMM());
  DISPATCH();

L_call:
  CHARGE();
  callee = inst->funcs[IMM()];
  pc_next = pc + 1;
  goto do_call;
L_call_indirect : {
  CHARGE();
  Table* t = inst->tables[uint32_t(pc[1])];
  uint32_t i = uint32_t(sp[-1]);
  if (i >= t->elems.size()) TRAP(Trap::TableOutOfBounds);
  callee = reinterpret_cast<Function*>(t->elems[i]);
  if (!callee) TRAP(Trap::UninitializedElement);
  if (callee->type_id != IMM()) TRAP(Trap::IndirectCallTypeMismatch);
  sp--;
  pc_next = pc + 2;
  goto do_call;
}

do_call : {
  if (callee->is_host()) {
    uint32_t np = uint32_t(callee->type->params.size());
    uint32_t nr = uint32_t(callee->type->results.size());
    uint64_t* args = sp - np;
    uint64_t* res = sp;
    if (size_t(ex.stack_end - res) < size_t(nr) + 16) TRAP(Trap::StackExhausted);
    if (!call_host(ex, callee, inst, args, res, fuel, nframes)) {
      from_host = true;
      trap = ex.error.trap;
      goto do_trap;
    }
    if (nr) memmove(args, res, nr * 8);
    sp = args + nr;
    pc = pc_next;
    load_mem(inst, mem, mem_size);
    DISPATCH();
  }
  const CompiledFunc* cf = callee->code;
  uint64_t* nfp = sp - cf->num_params;
  if (nframes >= ex.max_frames || size_t(ex.stack_end - nfp) < cf->max_height) TRAP(Trap::StackExhausted);
  frames[nframes++] = Frame{pc_next, fp, inst, func};
  memset(nfp + cf->num_params, 0, size_t(cf->num_locals - cf->num_params) * 8);
  fp = nfp;
  sp = nfp + cf->num_locals;
  func = cf;
  pc = cf->code.data();
  if (callee->instance != inst) {
    inst = callee->instance;
    load_mem(inst, mem, mem_size);
  }
  DISPATCH();
}

L_return:
  CHARGE();
  goto do_return;
L_end_return:
do_return : {
  uint32_t nr = IMM();
  if (sp - nr != fp) memmove(fp, sp - nr, size_t(nr) * 8);
  sp = fp + nr;
  if (nframes == base_frames) {
    SAVE_REGS();
    return RunStatus::Done;
  }
  const Frame& fr = frames[--nframes];
  pc = fr.ret_pc;
  fp = fr.fp;
  func = fr.func;
  if (fr.inst != inst) {
    inst = fr.inst;
    load_mem(inst, mem, mem_size);
  }
  DISPATCH();
}

do_trap : {
  if constexpr (M == kFast) {
    // give back the prepaid rest of the run after the trapping instruction
    if (trap != Trap::OutOfFuel) {
      size_t off = size_t(pc - func->code.data());
      uint32_t left = off < func->refund.size() ? func->refund[off] : 0;
      if (left > 1) fuel += left - 1;
    }
  }
  if (trap == Trap::OutOfFuel) fuel = 0;
  if (!from_host) ex.error = WasmError{WasmErrorKind::Trap, trap, trap_text(trap)};
  SAVE_REGS();
  return RunStatus::Trapped;
}
#undef DISPATCH
#undef NEXT
#undef IMM
#undef CHARGE
#undef TRAP
#undef CHARGE_BULK
#undef SAVE_REGS
}

}  // namespace

bool ExecState::ensure() {
  if (stack) return true;
  const StoreLimits& lim = store.limits();
  size_t n = std::max<uint32_t>(lim.max_value_stack, 64);
  stack.reset(new (std::nothrow) uint64_t[n]);
  frames.reset(new (std::nothrow) Frame[std::max<uint32_t>(lim.max_call_depth, 1)]);
  if (!stack || !frames) {
    stack.reset();
    frames.reset();
    return false;
  }
  stack_end = stack.get() + n;
  sp_top = stack.get();
  max_frames = std::max<uint32_t>(lim.max_call_depth, 1);
  nframes = 0;
  return true;
}

std::expected<void, WasmError> ExecState::invoke(Function* f, const uint64_t* args, uint64_t* results) {
  const FuncType& t = *f->type;
  if (f->is_host()) {
    Caller caller(store, nullptr);
    return f->host(caller, args, results);
  }
  if (!ensure())
    return std::unexpected(WasmError{WasmErrorKind::Trap, Trap::StackExhausted, "out of memory for the stack"});
  const CompiledFunc* cf = f->code;
  uint64_t* fp = sp_top;
  if (size_t(stack_end - fp) < cf->max_height || nframes >= max_frames)
    return std::unexpected(WasmError{WasmErrorKind::Trap, Trap::StackExhausted, trap_text(Trap::StackExhausted)});
  for (size_t i = 0; i < t.params.size(); i++) fp[i] = args[i];
  memset(fp + cf->num_params, 0, size_t(cf->num_locals - cf->num_params) * 8);
  Regs R{cf->code.data(), fp + cf->num_locals, fp, f->instance, cf, nframes, nframes};
  uint64_t* saved_top = sp_top;
  RunStatus st;
  if (!store.fuel_metering()) {
    st = run<kNoFuel>(*this, R);
  } else {
    st = run<kFast>(*this, R);
    if (st == RunStatus::SwitchPrecise) st = run<kPrecise>(*this, R);
  }
  sp_top = saved_top;
  if (st == RunStatus::Trapped) {
    WasmError e = std::move(error);
    error = WasmError{};
    return std::unexpected(std::move(e));
  }
  for (size_t i = 0; i < t.results.size(); i++) results[i] = fp[i];
  return {};
}

}  // namespace qx::wasm_engine::detail
