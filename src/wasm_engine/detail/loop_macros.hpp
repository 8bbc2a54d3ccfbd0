// Macros shared by the two interpreter loops (interp.cpp, regrun.cpp). Each loop is
// one function template over its fuel mode M with the locals named here: pc, fuel,
// tbl, trap, mem, mem_size, inst, store, bulk_back, bulk_taken. Before using the
// bulk macros a loop defines BULK_REFUND(): what its fast mode prepaid for the rest
// of the run after the current instruction. No include guard: a loop includes this
// inside its function and #undefs what it used at its end (LOOP_MACROS_END).
// The dispatch table is filled once per loop variant (the label addresses are
// constants); between the two macros the loop sets its entries in `tbl`.
#define DISPATCH_TABLE_BEGIN(count)                 \
  static const void* s_tbl[count];                  \
  static std::atomic<bool> s_ready{false};          \
  static std::mutex s_mu;                           \
  if (!s_ready.load(std::memory_order_acquire)) {   \
    std::lock_guard lock(s_mu);                     \
    if (!s_ready.load(std::memory_order_relaxed)) { \
      const void** tbl = s_tbl;                     \
      for (size_t i = 0; i < (count); i++) tbl[i] = &&L_bad;
#define DISPATCH_TABLE_END()                      \
  s_ready.store(true, std::memory_order_release); \
  }                                               \
  }                                               \
  const void* const* const tbl = s_tbl

// The registers every loop keeps, loaded from R.
#define LOOP_STATE()                                                     \
  Store& store = ex.store;                                               \
  const uint64_t* pc = R.pc;                                             \
  uint64_t* fp = R.fp;                                                   \
  Instance* inst = R.inst;                                               \
  const CompiledFunc* func = R.func;                                     \
  uint32_t nframes = R.nframes;                                          \
  const uint32_t max_frames = ex.max_frames;                             \
  uint64_t* const stack_end = ex.stack_end;                              \
  const uint32_t base_frames = R.base_frames;                            \
  Frame* const frames = ex.frames.get();                                 \
  uint64_t fuel = store.fuel();                                          \
  uint8_t* mem = nullptr;                                                \
  uint64_t mem_size = 0;                                                 \
  load_mem(inst, mem, mem_size);                                         \
  Trap trap = Trap::Unreachable;                                         \
  Function* callee = nullptr;                                            \
  const uint64_t* pc_next = nullptr;                                     \
  bool from_host = false;                                                \
  uint64_t bulk_back = 0; /* prepaid run cost taken back by a bulk op */ \
  bool bulk_taken = false
// The two ways out of a loop other than returning from its entry function;
// SAVE_REGS() stores the registers back into R and the fuel into the store.
#define LOOP_EXITS()                                                                  \
  do_switch:                                                                          \
  __attribute__((unused));                                                            \
  /* this run costs more than is left: the precise loop takes over from pc */         \
  SAVE_REGS();                                                                        \
  return RunStatus::SwitchPrecise;                                                    \
  do_trap : {                                                                         \
    if constexpr (M == kFast) {                                                       \
      /* give back the prepaid rest of the run after the trapping instruction */      \
      if (trap != Trap::OutOfFuel && !bulk_taken) fuel += BULK_REFUND();              \
    }                                                                                 \
    if (trap == Trap::OutOfFuel) fuel = 0;                                            \
    if (!from_host) ex.error = WasmError{WasmErrorKind::Trap, trap, trap_text(trap)}; \
    SAVE_REGS();                                                                      \
    return RunStatus::Trapped;                                                        \
  }

// Stores the registers back into R (SAVE_EXTRA(): what else a loop keeps there)
// and the fuel into the store.
#define SAVE_REGS()    \
  R.pc = pc;           \
  R.fp = fp;           \
  R.inst = inst;       \
  R.func = func;       \
  R.nframes = nframes; \
  SAVE_EXTRA();        \
  store.set_fuel(fuel)
// The start of the loop: an unknown opcode traps; the fuel word that starts a run
// reached by falling through pays for the run (the fast loop) or is free.
#define LOOP_ENTRY()                      \
  DISPATCH();                             \
  L_bad:                                  \
  TRAP(Trap::Unreachable);                \
  L_fuel:                                 \
  if constexpr (M == kFast) {             \
    uint32_t cost_ = uint32_t(*pc >> 32); \
    if (fuel < cost_) goto do_switch;     \
    fuel -= cost_;                        \
  }                                       \
  NEXT(1)

// Calls. A host function takes its arguments at args and writes its results at
// res, from where they move down to args; callee is the function called.
#define CALL_HOST(args, res)                                                      \
  {                                                                               \
    uint32_t nr_ = uint32_t(callee->type->results.size());                        \
    if (size_t(stack_end - (res)) < size_t(nr_) + 16) TRAP(Trap::StackExhausted); \
    if (!call_host(ex, callee, inst, (args), (res), fuel, nframes)) {             \
      from_host = true;                                                           \
      trap = ex.error.trap;                                                       \
      goto do_trap;                                                               \
    }                                                                             \
    if (nr_) memmove((args), (res), size_t(nr_) * 8);                             \
    load_mem(inst, mem, mem_size);                                                \
  }
// A wasm function cf gets a frame at nfp (its arguments already there) and will
// return to pc_next.
#define PUSH_FRAME(cf, nfp)                                                                              \
  if (nframes >= max_frames || size_t(stack_end - (nfp)) < (cf)->max_height) TRAP(Trap::StackExhausted); \
  frames[nframes++] = Frame{pc_next, fp, inst, func};                                                    \
  memset((nfp) + (cf)->num_params, 0, size_t((cf)->num_locals - (cf)->num_params) * 8);                  \
  fp = (nfp);                                                                                            \
  func = (cf);                                                                                           \
  if (callee->instance != inst) {                                                                        \
    inst = callee->instance;                                                                             \
    load_mem(inst, mem, mem_size);                                                                       \
  }
// Back to the caller's frame and on at its return address.
#define POP_FRAME()                       \
  {                                       \
    const Frame& fr_ = frames[--nframes]; \
    fp = fr_.fp;                          \
    func = fr_.func;                      \
    if (fr_.inst != inst) {               \
      inst = fr_.inst;                    \
      load_mem(inst, mem, mem_size);      \
    }                                     \
    JUMP_TO(fr_.ret_pc);                  \
  }

#define DISPATCH() goto* tbl[uint16_t(*pc)]
#define NEXT(n) \
  do {          \
    pc += (n);  \
    DISPATCH(); \
  } while (0)
#define TRAP(t)   \
  do {            \
    trap = (t);   \
    goto do_trap; \
  } while (0)
// Every branch target, function entry and return address is the fuel word of a
// run: a transfer pays for that run here instead of dispatching the word.
#define JUMP_TO(target)                  \
  do {                                   \
    const uint64_t* t_ = (target);       \
    if constexpr (M == kFast) {          \
      uint32_t c_ = uint32_t(*t_ >> 32); \
      if (fuel < c_) {                   \
        pc = t_;                         \
        goto do_switch;                  \
      }                                  \
      fuel -= c_;                        \
    }                                    \
    pc = t_ + 1;                         \
    DISPATCH();                          \
  } while (0)
// Work proportional to n units (bytes, elements) costs n / 64 more. The fast loop
// has prepaid the rest of the run: it takes that back first, so the extra cost is
// checked against the fuel truly left, and BULK_NEXT prepays it again (or lets the
// precise loop go on from the next instruction when it no longer fits).
#define CHARGE_BULK(n)                  \
  if constexpr (M == kFast) {           \
    bulk_back = BULK_REFUND();          \
    fuel += bulk_back;                  \
    bulk_taken = true;                  \
  }                                     \
  if constexpr (M != kNoFuel) {         \
    uint64_t extra_ = uint64_t(n) / 64; \
    if (fuel < extra_) {                \
      fuel = 0;                         \
      TRAP(Trap::OutOfFuel);            \
    }                                   \
    fuel -= extra_;                     \
  }
#define BULK_NEXT(len)          \
  do {                          \
    if constexpr (M == kFast) { \
      uint64_t b_ = bulk_back;  \
      bulk_back = 0;            \
      bulk_taken = false;       \
      if (fuel < b_) {          \
        pc += (len);            \
        goto do_switch;         \
      }                         \
      fuel -= b_;               \
    }                           \
    NEXT(len);                  \
  } while (0)

// The bulk instructions' checks, fuel and work, on their operands (32-bit values
// already widened): a trap leaves before anything is written.
#define MEMORY_GROW_BODY(delta, out)                                                     \
  {                                                                                      \
    Memory* m_ = inst->memories[0];                                                      \
    uint64_t old_ = m_->pages();                                                         \
    bool fits_ = old_ + (delta) <= 65536 && (old_ + (delta)) * 65536 <= m_->max_bytes && \
                 (!m_->type.max || old_ + (delta) <= *m_->type.max);                     \
    if (fits_ && (delta)) {                                                              \
      CHARGE_BULK((delta)*65536);                                                        \
    }                                                                                    \
    int64_t got_ = !(delta) ? int64_t(old_) : fits_ ? m_->grow(delta) : -1;              \
    if (got_ < 0 && store.limits().trap_on_grow_failure) TRAP(Trap::MemoryLimit);        \
    out = uint32_t(got_);                                                                \
    load_mem(inst, mem, mem_size);                                                       \
  }
#define MEMORY_INIT_BODY(seg, d, s, n)                                           \
  {                                                                              \
    const auto& bytes_ = inst->module->data().datas[seg].bytes;                  \
    uint64_t len_ = inst->dropped_datas[seg] ? 0 : bytes_.size();                \
    if ((s) + (n) > len_ || (d) + (n) > mem_size) TRAP(Trap::MemoryOutOfBounds); \
    CHARGE_BULK(n);                                                              \
    if (n) memcpy(mem + (d), bytes_.data() + (s), (n));                          \
  }
#define MEMORY_COPY_BODY(d, s, n)                                                    \
  {                                                                                  \
    if ((s) + (n) > mem_size || (d) + (n) > mem_size) TRAP(Trap::MemoryOutOfBounds); \
    CHARGE_BULK(n);                                                                  \
    if (n) memmove(mem + (d), mem + (s), (n));                                       \
  }
#define MEMORY_FILL_BODY(d, v, n)                            \
  {                                                          \
    if ((d) + (n) > mem_size) TRAP(Trap::MemoryOutOfBounds); \
    CHARGE_BULK(n);                                          \
    if (n) memset(mem + (d), uint8_t(v), (n));               \
  }
#define TABLE_INIT_BODY(seg, t, d, s, n)                                                 \
  {                                                                                      \
    const auto& vals_ = inst->elem_values[seg];                                          \
    uint64_t len_ = inst->dropped_elems[seg] ? 0 : vals_.size();                         \
    if ((s) + (n) > len_ || (d) + (n) > (t)->elems.size()) TRAP(Trap::TableOutOfBounds); \
    CHARGE_BULK(n);                                                                      \
    if (n) memcpy((t)->elems.data() + (d), vals_.data() + (s), (n)*8);                   \
  }
#define TABLE_COPY_BODY(td, ts, d, s, n)                                                                \
  {                                                                                                     \
    if ((s) + (n) > (ts)->elems.size() || (d) + (n) > (td)->elems.size()) TRAP(Trap::TableOutOfBounds); \
    CHARGE_BULK(n);                                                                                     \
    if (n) memmove((td)->elems.data() + (d), (ts)->elems.data() + (s), (n)*8);                          \
  }
#define TABLE_FILL_BODY(t, d, v, n)                                   \
  {                                                                   \
    if ((d) + (n) > (t)->elems.size()) TRAP(Trap::TableOutOfBounds);  \
    CHARGE_BULK(n);                                                   \
    for (uint64_t i_ = 0; i_ < (n); i_++) (t)->elems[(d) + i_] = (v); \
  }
#define TABLE_GROW_BODY(t, init, n, out)                                                                         \
  {                                                                                                              \
    uint64_t old_ = (t)->elems.size();                                                                           \
    bool fits_ = old_ + (n) <= (t)->max_elems && (!(t)->type.limits.max || old_ + (n) <= *(t)->type.limits.max); \
    if (fits_ && (n)) {                                                                                          \
      CHARGE_BULK(n);                                                                                            \
    }                                                                                                            \
    int64_t got_ = fits_ ? (t)->grow((n), (init)) : -1;                                                          \
    if (got_ < 0 && store.limits().trap_on_grow_failure) TRAP(Trap::MemoryLimit);                                \
    out = uint32_t(got_);                                                                                        \
  }
