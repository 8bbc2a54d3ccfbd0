#include "script/lower/module.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "script/abi/abi.hpp"
#include "script/emit/function_writer.hpp"
#include "script/emit/leb.hpp"
#include "script/lower/lowering.hpp"
#include "script/lower/manifest.hpp"

namespace qx::script::lower {
namespace {

using Bytes = std::vector<uint8_t>;
using enum ValType;

using abi::kMaxPages;
using abi::kMinPages;
using abi::kPageBytes;
constexpr uint32_t kStaticData = abi::kStaticDataAddress;
constexpr int32_t kRefused = int32_t(abi::Status::Refused), kOverflow = int32_t(abi::Status::Overflow);

uint32_t round8(uint32_t n) {
  return (n + 7u) & ~7u;
}

IrFunction constant_function(const char* name, int32_t value) {
  IrFunction f = new_ir_function(name, {}, I32);
  f.body = ir_stmts(ir_return(ir_i(value)));
  return f;
}

// The statement of block `scope` (an `on` block n, or 8192 + n for `every` block n), or none.
const Stmt* block_statement(const LowerCtx& lc, uint32_t scope) {
  const BlockTables& t = lc.checked.blocks;
  uint64_t stmt = scope < kTimerScope
                      ? (scope < t.handlers.size() ? t.handlers[scope].stmt : ~0ull)
                      : (scope - kTimerScope < t.timers.size() ? t.timers[scope - kTimerScope].stmt : ~0ull);
  return stmt < lc.tree.body.size() ? &lc.tree.body[stmt] : nullptr;
}

// The `keep` statement that declares a kept variable: at the top level, or
// at the top of its block.
const Stmt* keep_statement(const LowerCtx& lc, const ScriptVar& v) {
  const Stmt* block = v.scope_kind == ScopeKind::Block ? block_statement(lc, v.scope_id) : nullptr;
  const std::vector<Stmt>& list = block ? block->body : lc.tree.body;
  for (const Stmt& s : list)
    if (s.kind == StmtKind::Keep && s.name == v.name) return &s;
  return nullptr;
}

// Kept variables: one 8-byte slot each, starting at `na`; those of the bar
// body in the bar state (with a first-run word when the first value needs
// bar data), those of blocks and those that blocks change in the event
// state, which the next bar call does not roll back.
void place_keeps(LowerCtx& lc) {
  for (uint32_t idx : lc.checked.keep_list) {
    const ScriptVar* v = lc.var(idx);
    if (!v || (v->scope_kind != ScopeKind::Keep && v->scope_kind != ScopeKind::Block)) {
      lc.refuse("this kept variable");
      continue;
    }
    const bool bar = keep_scope(*v) == 0;
    uint32_t token = lc.take_state(bar ? abi::Region::BarState : abi::Region::EventState, 8);
    if (kind_type(v->kind) == F64) lc.inits.push_back({token, F64, std::nan(""), 0});
    lc.keep_slot.emplace(idx, token);
    const Stmt* s = keep_statement(lc, *v);
    const ExprInfo* in = s ? lc.info(s->value) : nullptr;
    if (!in || in->level < kLevelPerBar) continue;
    if (!bar) {
      // Its first value would need a bar call before any event could change it.
      lc.refuse_script("a keep changed in event blocks starts from a constant or an input");
      continue;
    }
    lc.first_run.emplace(idx, lc.take_state(abi::Region::BarState, 8));
  }
  // Bar variables that blocks read keep a copy of their last value.
  for (size_t i = 0; i < lc.checked.vars.size(); i++) {
    const ScriptVar& v = lc.checked.vars[i];
    if (v.scope_kind != ScopeKind::Bar || !v.read_outside_bar) continue;
    uint32_t token = lc.take_state(abi::Region::SavedBar, 8);
    if (kind_type(v.kind) == F64) lc.inits.push_back({token, F64, std::nan(""), 0});
    lc.saved_slot.emplace(uint32_t(i), token);
  }
}

// on_event_<n> / on_timer_<n>: the block's statements on the event and block
// state; an event failing its `where` returns at once.
IrFunction lower_block_function(LowerCtx& lc, bool timer, uint32_t n) {
  FunctionBuilder b = new_function_builder((timer ? "on_timer_" : "on_event_") + std::to_string(n), {},
                                           timer ? kContextTimer : kContextEvent);
  const uint32_t scope = timer ? kTimerScope + n : n;
  const Stmt* stmt = block_statement(lc, scope);
  if (!stmt || stmt->kind != (timer ? StmtKind::Every : StmtKind::On)) {
    lc.refuse("not a block");
    return std::move(b.f);
  }
  lc.block_scope = scope;
  b.emit(ir_line(stmt->line));
  if (!timer && stmt->filter) {
    IrExpr cond = lower_expr_as(lc, b, *stmt->filter, ValueKind::Bool);
    b.emit(ir_if(ir_un(IrUnOp::IEqz, std::move(cond)), ir_stmts(ir_return(ir_i(0)))));
  }
  for (const Stmt& s : stmt->body) {
    if (s.kind == StmtKind::Keep) {
      b.emit(ir_line(s.line));  // kept variables of blocks start in qx_init
      continue;
    }
    lower_statement(lc, b, s);
  }
  std::vector<IrInst> body = b.close();
  b.open();
  emit_watch_records(lc, b, true);
  std::vector<IrInst> tail = b.close();
  lc.block_scope.reset();
  b.open();
  ir_append(b.top(), reset_locals(lc, b));
  b.emit(ir_block(b.exit_label, std::move(body)));
  b.emit(ir_if(ir_bin(IrBinOp::INe, ir_get(b.status), ir_i(0)), ir_stmts(ir_return(ir_get(b.status)))));
  ir_append(b.top(), std::move(tail));
  b.emit(ir_if(ir_bin(IrBinOp::INe, ir_load(I32, ir_i(0), abi::kOverflowAddress), ir_i(0)),
               ir_stmts(ir_return(ir_i(kOverflow)))));
  b.emit(ir_return(ir_i(0)));
  b.f.body = b.close();
  return std::move(b.f);
}

// Bar phases 1..3; anything else is refused. A is restored from its committed
// copy first and committed again only by a closing call.
IrFunction on_bar(LowerCtx& lc) {
  FunctionBuilder b = new_function_builder(std::string(abi::kExportOnBar), {I32}, kContextBar);
  b.phase_local = 0;
  for (uint64_t idx : lc.checked.body_order) {
    if (idx >= lc.tree.body.size()) {
      lc.refuse("a statement outside the syntax tree");
      break;
    }
    lower_statement(lc, b, lc.tree.body[idx]);
  }
  std::vector<IrInst> body = b.close();
  // After a finished body: watches, this bar's value of every history series,
  // and on a closing call the rings move on and A is committed.
  b.open();
  emit_watch_records(lc, b, false);
  std::vector<std::pair<uint32_t, uint32_t>> saved(lc.saved_slot.begin(), lc.saved_slot.end());
  std::sort(saved.begin(), saved.end());
  for (auto [var, token] : saved) {
    const ScriptVar* v = lc.var(var);
    b.emit(ir_store(kind_type(v ? v->kind : ValueKind::Number), ir_i(0), token, variable_read(lc, b, var)));
  }
  for (size_t i = 0; i < lc.rings.size(); i++) {
    const Ring& r = lc.rings[i];
    IrExpr at = ir_bin(IrBinOp::IShl, ir_load(I32, ir_i(0), r.position), ir_i(3));
    b.emit(ir_store(F64, std::move(at), r.values, ring_value(lc, b, i)));
  }
  b.open();
  for (const Ring& r : lc.rings) {
    const int32_t capacity = int32_t(r.lookback + 1), lookback = int32_t(r.lookback);
    IrExpr next = ir_bin(IrBinOp::IAdd, ir_load(I32, ir_i(0), r.position), ir_i(1));
    b.emit(ir_store(I32, ir_i(0), r.position, ir_bin(IrBinOp::IRemU, std::move(next), ir_i(capacity))));
    IrExpr more = ir_bin(IrBinOp::IAdd, ir_load(I32, ir_i(0), r.count), ir_i(1));
    IrExpr below = ir_bin(IrBinOp::ILtS, ir_load(I32, ir_i(0), r.count), ir_i(lookback));
    b.emit(ir_store(I32, ir_i(0), r.count, ir_select(std::move(more), ir_i(lookback), std::move(below))));
  }
  b.emit(ir_mem_copy(ir_i(kSymACopy), ir_i(kSymAStart), ir_i(kSymASize)));
  std::vector<IrInst> commit = b.close();
  b.emit(ir_if(ir_bin(IrBinOp::INe, ir_get(0), ir_i(abi::kPhaseForming)), std::move(commit)));
  b.emit(ir_if(ir_bin(IrBinOp::INe, ir_load(I32, ir_i(0), abi::kOverflowAddress), ir_i(0)),
               ir_stmts(ir_return(ir_i(kOverflow)))));
  b.emit(ir_return(ir_i(0)));
  std::vector<IrInst> tail = b.close();
  // Every local of a script value starts at `na`, those the tail made included.
  b.open();
  IrExpr bad_phase =
      ir_bin(IrBinOp::IOr, ir_bin(IrBinOp::ILtS, ir_get(0), ir_i(1)), ir_bin(IrBinOp::IGtS, ir_get(0), ir_i(3)));
  b.emit(ir_if(std::move(bad_phase), ir_stmts(ir_return(ir_i(kRefused)))));
  b.emit(ir_mem_copy(ir_i(kSymAStart), ir_i(kSymACopy), ir_i(kSymASize)));
  ir_append(b.top(), reset_locals(lc, b));
  b.emit(ir_block(b.exit_label, std::move(body)));
  b.emit(ir_if(ir_bin(IrBinOp::INe, ir_get(b.status), ir_i(0)), ir_stmts(ir_return(ir_get(b.status)))));
  ir_append(b.top(), std::move(tail));
  b.f.body = b.close();
  return std::move(b.f);
}

// Calls block n for number n; any other number is refused.
IrFunction dispatcher(std::string_view name, const std::vector<uint32_t>& blocks) {
  IrFunction f = new_ir_function(std::string(name), {I32}, I32);
  for (size_t n = 0; n < blocks.size(); n++)
    f.body.push_back(
        ir_if(ir_bin(IrBinOp::IEq, ir_get(0), ir_i(int32_t(n))), ir_stmts(ir_return(ir_call(blocks[n], {})))));
  f.body.push_back(ir_return(ir_i(kRefused)));
  return f;
}

// Zeroes the regions, stores the initial values and commits A.
IrFunction init(LowerCtx& lc) {
  FunctionBuilder b = new_function_builder(std::string(abi::kExportInit), {}, kContextInit);
  b.emit(ir_mem_fill(ir_i(kSymAStart), ir_i(0), ir_i(kSymASize)));
  b.emit(ir_mem_fill(ir_i(kSymBStart), ir_i(0), ir_i(kSymBSize)));
  b.emit(ir_mem_fill(ir_i(kSymCStart), ir_i(0), ir_i(kSymCSize)));
  // The fills already give every zero initialiser (a negative zero is not one).
  for (const StateInit& s : lc.inits)
    if (s.type == F64 ? std::bit_cast<uint64_t>(s.f) != 0 : s.i != 0)
      b.emit(ir_store(s.type, ir_i(0), s.token, s.type == F64 ? ir_f(s.f) : ir_i(s.i)));
  // Kept variables that start from constants and inputs.
  for (uint32_t idx : lc.checked.keep_list) {
    const ScriptVar* v = lc.var(idx);
    const Stmt* s = v ? keep_statement(lc, *v) : nullptr;
    if (!s || lc.first_run.contains(idx)) continue;
    store_variable(lc, b, idx, lower_expr_as(lc, b, s->value, v->kind));
  }
  check_kernel_lengths(lc, b);
  // A `size` taken from an input must be above 0.
  for (const ScriptOption& o : lc.checked.header.options) {
    if (o.name != "size" || o.origin != ScriptOption::Origin::Input || o.input >= lc.checked.inputs.size()) continue;
    IrExpr positive = ir_bin(IrBinOp::FGt, input_value(lc, b, o.input), ir_f(0.0));
    b.emit(ir_if(ir_un(IrUnOp::IEqz, std::move(positive)),
                 ir_stmts(ir_line(lc.checked.inputs[o.input].line), ir_unreachable())));
  }
  b.emit(ir_mem_copy(ir_i(kSymACopy), ir_i(kSymAStart), ir_i(kSymASize)));
  for (uint32_t word : {abi::kOutCountAddress, abi::kTextUsedAddress, abi::kOverflowAddress})
    b.emit(ir_store(I32, ir_i(0), word, ir_i(0)));
  b.emit(ir_return(ir_i(0)));
  b.f.body = b.close();
  return std::move(b.f);
}

// The code-section payload: the function count and each body with its length.
Bytes code_payload(const IrModule& m, bool hashing) {
  Bytes code;
  write_uleb(code, m.functions.size());
  for (const IrFunction& f : m.functions) {
    Bytes body = write_function_body(m, f, hashing);
    write_uleb(code, body.size());
    code.insert(code.end(), body.begin(), body.end());
  }
  return code;
}

// Layout: a token's region and offset become an absolute address.
uint32_t resolve_address(uint32_t a, const RegionBases& r) {
  if (!abi::is_token(a)) return a;
  uint32_t region = uint32_t(abi::token_region(a));
  return abi::token_offset(a) + (region < 5 ? r.base[region] : 0);
}

void resolve_expr(IrExpr& root, const RegionBases& r) {
  std::vector<IrExpr*> stack{&root};
  while (!stack.empty()) {
    IrExpr* x = stack.back();
    stack.pop_back();
    if (x->kind == IrExprKind::Load || x->kind == IrExprKind::Load8 || x->kind == IrExprKind::Addr)
      x->index = resolve_address(x->index, r);
    for (IrExprPtr* p : {&x->a, &x->b, &x->c})
      if (*p) stack.push_back(p->get());
    for (IrExpr& arg : x->args) stack.push_back(&arg);
  }
}

// A symbolic operand of a memory copy or fill, or the operand unchanged.
void resolve_symbol(IrExprPtr& p, const RegionBases& r) {
  if (!p || p->kind != IrExprKind::I) return;
  const std::pair<int32_t, uint32_t> symbols[] = {
      {kSymAStart, r.a_start}, {kSymACopy, r.a_copy}, {kSymBStart, r.b_start}, {kSymCStart, r.c_start},
      {kSymASize, r.a_size},   {kSymBSize, r.b_size}, {kSymCSize, r.c_size}};
  for (auto [symbol, value] : symbols)
    if (p->imm == symbol) {
      p->imm = value;
      return;
    }
}

void resolve_statements(std::vector<IrInst>& list, const RegionBases& r) {
  for (IrInst& s : list) {
    if (s.kind == IrInstKind::Store || s.kind == IrInstKind::Store8) s.num = resolve_address(s.num, r);
    if (s.kind == IrInstKind::MemCopy || s.kind == IrInstKind::MemFill)
      for (IrExprPtr* p : {&s.a, &s.b, &s.c}) resolve_symbol(*p, r);
    for (IrExprPtr* p : {&s.a, &s.b, &s.c})
      if (*p) resolve_expr(**p, r);
    for (IrExpr& arg : s.args) resolve_expr(arg, r);
    resolve_statements(s.body, r);
    resolve_statements(s.else_body, r);
  }
}

}  // namespace

void resolve_tokens(IrModule& m, const RegionBases& r) {
  for (IrFunction& f : m.functions)
    if (!f.encoded) resolve_statements(f.body, r);
}

std::expected<MemoryPlan, std::string> plan_memory(uint32_t data_bytes, uint32_t a, uint32_t b, uint32_t c,
                                                   uint32_t d) {
  MemoryPlan p;
  p.heap = kStaticData;
  p.data_bytes = data_bytes;
  p.w_bytes = round8(a);
  p.event_bytes = round8(b);
  p.saved_bytes = round8(c);
  p.ring_bytes = round8(d);
  // Summed in 64 bits: ring sizes near 4 GiB must fail, not wrap.
  uint64_t at = kStaticData + uint64_t(round8(data_bytes));
  uint64_t a_start = at, a_copy = a_start + p.w_bytes, b_start = a_copy + p.w_bytes;
  uint64_t c_start = b_start + p.event_bytes, d_start = c_start + p.saved_bytes, end = d_start + p.ring_bytes;
  uint64_t pages = (end + kPageBytes - 1) / kPageBytes;
  if (pages > kMaxPages)
    return std::unexpected("this script needs " + std::to_string(end / (1024 * 1024)) +
                           " MiB of memory; the limit is 32 MiB (use shorter lengths)");
  p.a_start = uint32_t(a_start);
  p.a_copy = uint32_t(a_copy);
  p.b_start = uint32_t(b_start);
  p.c_start = uint32_t(c_start);
  p.d_start = uint32_t(d_start);
  p.end = uint32_t(end);
  p.pages = uint32_t(pages);
  return p;
}

std::expected<LoweredModule, std::string> module_lower(const CheckedScript& checked, const SyntaxTree& tree,
                                                       bool debug) {
  LoweredModule lm;
  LowerCtx lc(checked, tree, lm.ir, debug);
  // Imports take the first function indices: `at_price`, then `seq`, each when used.
  if (!checked.price_queries.empty()) {
    lm.ir.imports.push_back(
        IrImport{std::string(abi::kImportModule), std::string(abi::kImportAtPrice), {I32, F64}, F64});
    lc.at_price = uint32_t(lm.ir.imports.size() - 1);
  }
  if (!checked.seqs.empty()) {
    lm.ir.imports.push_back(IrImport{std::string(abi::kImportModule), std::string(abi::kImportSeq), {I32, I32}, I32});
    lc.seq = uint32_t(lm.ir.imports.size() - 1);
  }
  // Each zone and ray keeps a handle record (query number, first and second
  // price) when the script reads a field of a handle.
  if (checked.reads_zone_fields) {
    for (const DrawSpec& d : checked.zones)
      lc.zone_handles.push_back(lc.take_state(d.in_block ? abi::Region::EventState : abi::Region::BarState, 24));
    for (const DrawSpec& d : checked.rays)
      lc.ray_handles.push_back(lc.take_state(d.in_block ? abi::Region::EventState : abi::Region::BarState, 24));
  }
  place_keeps(lc);
  // History rings: position and count roll back with the bar state; the values never need to.
  for (const HistorySlot& h : checked.history) {
    Ring r;
    r.position = lc.take_state(abi::Region::BarState, 8);
    r.count = lc.take_state(abi::Region::BarState, 8);
    r.lookback = std::min(h.depth, kMaxLength);
    r.values = lc.take_state(abi::Region::Rings, 8 * (r.lookback + 1));
    lc.rings.push_back(r);
  }
  add_function(lm.ir, constant_function("qx_abi_version", abi::kAbiMajor));
  add_function(lm.ir, constant_function("qx_kind", abi::kModuleKind));
  IrFunction bar = on_bar(lc);
  add_function(lm.ir, std::move(bar));
  std::vector<uint32_t> handlers, timers;
  for (uint32_t n = 0; n < checked.blocks.handlers.size(); n++) {
    IrFunction f = lower_block_function(lc, false, n);
    handlers.push_back(add_function(lm.ir, std::move(f)));
  }
  for (uint32_t n = 0; n < checked.blocks.timers.size(); n++) {
    IrFunction f = lower_block_function(lc, true, n);
    timers.push_back(add_function(lm.ir, std::move(f)));
  }
  add_function(lm.ir, dispatcher(abi::kExportOnEvent, handlers));
  add_function(lm.ir, dispatcher(abi::kExportOnTimer, timers));
  IrFunction start = init(lc);
  add_function(lm.ir, std::move(start));
  if (!lc.script_failure.empty()) return std::unexpected(lc.script_failure);
  if (!lc.failure.empty()) return std::unexpected(internal_failure_text(lc.failure + " cannot be compiled yet"));

  auto plan = plan_memory(uint32_t(lc.static_data.size()), lc.region_bytes[0], lc.region_bytes[1], lc.region_bytes[2],
                          lc.region_bytes[3]);
  if (!plan) return std::unexpected(plan.error());
  lm.plan = *plan;
  RegionBases r;
  r.base[1] = plan->a_start;
  r.base[2] = plan->b_start;
  r.base[3] = plan->c_start;
  r.base[4] = plan->d_start;
  r.a_start = plan->a_start;
  r.a_copy = plan->a_copy;
  r.b_start = plan->b_start;
  r.c_start = plan->c_start;
  r.a_size = plan->w_bytes;
  r.b_size = plan->event_bytes;
  r.c_size = plan->saved_bytes;
  // The functions are validated once, by the caller, before any byte is written.
  resolve_tokens(lm.ir, r);

  for (const IrFunction& f : lm.ir.functions) {
    const std::string& n = f.name;
    lm.exported.push_back(n == abi::kExportAbiVersion || n == abi::kExportKind || n == abi::kExportOnBar ||
                          n == abi::kExportOnEvent || n == abi::kExportOnTimer || n == abi::kExportInit);
  }
  lm.ir.data.push_back(IrData{abi::kConstTextAddress, Bytes(abi::kConstTexts.begin(), abi::kConstTexts.end())});
  if (!lc.static_data.empty()) lm.ir.data.push_back(IrData{kStaticData, lc.static_data});
  lm.min_pages = std::max(lm.plan.pages, kMinPages);
  lm.max_pages = kMaxPages;
  return lm;
}

std::vector<uint8_t> write_module(const LoweredModule& lm, const CheckedScript& checked, std::string_view source,
                                  bool debug) {
  const IrModule& m = lm.ir;
  // The manifest and the hashes: the line-free manifest enters the semantic hash.
  core::JsonValue line_free = manifest_for_module(checked, lm.plan, std::nullopt, debug);
  std::vector<HashedSegment> segments;
  for (const IrData& d : m.data) segments.push_back({d.address, d.bytes});
  ManifestHashes hashes{manifest_source_hash(source),
                        manifest_semantic_hash(code_payload(m, true), segments, line_free)};
  std::string meta = core::json_to_string(manifest_for_module(checked, lm.plan, hashes, debug));

  // Interned types: imports first, then the defined functions.
  std::vector<Bytes> types;
  auto type_index = [&](const std::vector<ValType>& params, ValType result) {
    Bytes t;
    write_func_type(t, params, result);
    auto it = std::find(types.begin(), types.end(), t);
    if (it != types.end()) return uint32_t(it - types.begin());
    types.push_back(std::move(t));
    return uint32_t(types.size() - 1);
  };
  Bytes imports, funcs, exports;
  write_uleb(imports, m.imports.size());
  for (const IrImport& i : m.imports) {
    write_name(imports, i.module);
    write_name(imports, i.field);
    imports.push_back(0x00);
    write_uleb(imports, type_index(i.params, i.result));
  }
  write_uleb(funcs, m.functions.size());
  for (const IrFunction& f : m.functions) {
    // Every defined function's parameters are its first locals.
    std::vector<ValType> params(f.params.begin(), f.params.end());
    write_uleb(funcs, type_index(params, f.result));
  }
  Bytes type_section;
  write_uleb(type_section, types.size());
  for (const Bytes& t : types) type_section.insert(type_section.end(), t.begin(), t.end());

  Bytes mem = {0x01, 0x01};
  write_uleb(mem, lm.min_pages);
  write_uleb(mem, std::max(lm.max_pages, lm.min_pages));
  const Bytes globals = {0x01, 0x7f, 0x01, 0x41, 0x00, 0x0b};

  size_t nexp = size_t(std::count(lm.exported.begin(), lm.exported.end(), true));
  write_uleb(exports, nexp + 2);
  write_name(exports, "memory");
  exports.insert(exports.end(), {0x02, 0x00});
  write_name(exports, "qx_line");
  exports.insert(exports.end(), {0x03, 0x00});
  const size_t nimp = m.imports.size();
  for (size_t i = 0; i < m.functions.size(); i++) {
    if (i >= lm.exported.size() || !lm.exported[i]) continue;
    write_name(exports, m.functions[i].name);
    exports.push_back(0x00);
    write_uleb(exports, nimp + i);
  }

  Bytes data;
  write_uleb(data, m.data.size());
  for (const IrData& d : m.data) {
    data.insert(data.end(), {0x00, 0x41});
    write_sleb(data, int32_t(d.address));
    data.push_back(0x0b);
    write_uleb(data, d.bytes.size());
    data.insert(data.end(), d.bytes.begin(), d.bytes.end());
  }

  Bytes meta_section;
  write_name(meta_section, "qx.meta");
  meta_section.insert(meta_section.end(), meta.begin(), meta.end());
  // The functions this compiler creates carry no source line: an empty table.
  Bytes lines_section;
  write_name(lines_section, "qx.lines");
  lines_section.push_back(0x00);

  Bytes out = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  write_section(out, 1, type_section);
  if (nimp) write_section(out, 2, imports);
  write_section(out, 3, funcs);
  write_section(out, 5, mem);
  write_section(out, 6, globals);
  write_section(out, 7, exports);
  write_section(out, 10, code_payload(m, false));
  if (!m.data.empty()) write_section(out, 11, data);
  write_section(out, 0, meta_section);
  write_section(out, 0, lines_section);
  return out;
}

}  // namespace qx::script::lower
