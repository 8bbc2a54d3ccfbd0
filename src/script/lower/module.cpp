#include "script/lower/module.hpp"

#include <algorithm>
#include <array>

#include "script/abi/abi.hpp"
#include "script/sema/tables/tables.hpp"
#include "script/wasm/function_writer.hpp"
#include "script/wasm/leb.hpp"

namespace qx::script::lower {
namespace {

using Bytes = std::vector<uint8_t>;
using enum ValType;

using abi::kMaxPages;
using abi::kMinPages;
using abi::kPageBytes;
constexpr uint32_t kStaticData = abi::kStaticDataAddress;
constexpr uint32_t kPlotKind = 1;
constexpr int32_t kRefused = int32_t(abi::Status::Refused), kOverflow = int32_t(abi::Status::Overflow);

uint32_t round8(uint32_t n) {
  return (n + 7u) & ~7u;
}

void add_entry(LoweredModule& lm, IrFunction f, bool exported) {
  add_function(lm.ir, std::move(f));
  lm.exported.push_back(exported);
}

IrFunction constant_function(const char* name, int32_t value) {
  IrFunction f = new_ir_function(name, {}, I32);
  f.body = ir_stmts(ir_return(ir_i(value)));
  return f;
}

IrExpr addr(uint32_t a) {
  return ir_i(int32_t(a));
}

// Appends one plot record of `value` (an F64 expression) to the out-buffer, or
// raises the overflow word when the buffer is full.
void append_plot(std::vector<IrInst>& out, uint32_t used, uint32_t slot, uint32_t plot, IrExpr value) {
  std::vector<IrInst> write;
  write.push_back(ir_store(I32, ir_i(0), abi::kOutCountAddress, ir_bin(IrBinOp::IAdd, ir_get(used), ir_i(1))));
  write.push_back(ir_set(slot, ir_bin(IrBinOp::IAdd, ir_bin(IrBinOp::IMul, ir_get(used), ir_i(abi::kRecordSize)),
                                      ir_i(int32_t(abi::kRecordsAddress)))));
  // kind 1, flags 0, number; then colour 0 (the declared colour applies)
  write.push_back(ir_store(I32, ir_get(slot), 0, ir_i(int32_t(kPlotKind | (plot << 16)))));
  write.push_back(ir_store(I32, ir_get(slot), 4, ir_i(0)));
  write.push_back(ir_store(F64, ir_get(slot), 8, std::move(value)));
  write.push_back(ir_store(F64, ir_get(slot), 16, ir_f(0)));
  write.push_back(ir_store(I64, ir_get(slot), 24, ir_l(0)));
  out.push_back(ir_set(used, ir_load(I32, ir_i(0), abi::kOutCountAddress)));
  IrExpr full = ir_bin(IrBinOp::IGtU, ir_bin(IrBinOp::IAdd, ir_get(used), ir_i(1)), ir_i(int32_t(abi::kOutCap)));
  out.push_back(
      ir_if(std::move(full), ir_stmts(ir_store(I32, ir_i(0), abi::kOverflowAddress, ir_i(1))), std::move(write)));
}

const ExprInfo* info_of(const CheckedScript& c, ExprId e) {
  if (c.body_infos.empty()) return nullptr;
  const BodyInfo& b = c.body_infos[0];
  return e >= b.first && e - b.first < b.info.size() ? &b.info[e - b.first] : nullptr;
}

// The value of a bar-context number (close, open, volume, ...), or none.
std::optional<IrExpr> bar_context_value(const CheckedScript& c, ExprId e) {
  const ExprInfo* x = info_of(c, e);
  if (!x || x->origin.kind != OriginKind::BarValue || x->origin.index >= builtin_vars().size()) return std::nullopt;
  const BuiltinVar& v = builtin_vars()[x->origin.index];
  if (v.source != 0 || v.value_kind != 0) return std::nullopt;
  return ir_load(F64, ir_i(0), abi::kCtxAddress + v.offset);
}

// The bar body. Lowered so far: `plot` of a bar value with a fixed colour.
std::expected<std::vector<IrInst>, std::string> bar_body(const CheckedScript& c, const SyntaxTree& tree,
                                                         IrFunction& f) {
  std::vector<IrInst> out;
  uint32_t used = 0, slot = 0;
  for (uint64_t idx : c.body_order) {
    const Stmt* s = idx < tree.body.size() ? &tree.body[idx] : nullptr;
    if (s && (s->kind == StmtKind::Input || s->kind == StmtKind::Pass)) continue;
    const Expr* call =
        s && s->kind == StmtKind::ExprStmt && s->value < tree.exprs.size() ? &tree.exprs[s->value] : nullptr;
    auto plan = call && call->kind == ExprKind::Call ? c.plans.find(plan_key(0, s->value)) : c.plans.end();
    bool is_plot = plan != c.plans.end() && plan->second.kind == CallPlan::Kind::Plot &&
                   plan->second.index < c.plots.size() && !c.plots[plan->second.index].dynamic_color;
    std::optional<IrExpr> value;
    if (is_plot && !call->args.empty() && !call->args[0].name) value = bar_context_value(c, call->args[0].value);
    if (!value)
      return std::unexpected(internal_failure_text("the statement on line " + std::to_string(s ? s->line : 0) +
                                                   " cannot be compiled yet"));
    if (used == 0) {
      used = ir_add_local(f, I32);
      slot = ir_add_local(f, I32);
    }
    out.push_back(ir_line(s->line));
    append_plot(out, used, slot, plan->second.index, std::move(*value));
  }
  return out;
}

// Bar phases 1..3; anything else is refused. A is restored from its committed
// copy first and committed again only by a closing call.
std::expected<IrFunction, std::string> on_bar(const CheckedScript& c, const SyntaxTree& tree, const MemoryPlan& p) {
  IrFunction f = new_ir_function("qx_on_bar", {I32}, I32);
  IrExpr bad_phase =
      ir_bin(IrBinOp::IOr, ir_bin(IrBinOp::ILtS, ir_get(0), ir_i(1)), ir_bin(IrBinOp::IGtS, ir_get(0), ir_i(3)));
  f.body.push_back(ir_if(std::move(bad_phase), ir_stmts(ir_return(ir_i(kRefused)))));
  f.body.push_back(ir_mem_copy(addr(p.a_start), addr(p.a_copy), addr(p.w_bytes)));
  auto body = bar_body(c, tree, f);
  if (!body) return std::unexpected(body.error());
  ir_append(f.body, std::move(*body));
  f.body.push_back(ir_if(ir_bin(IrBinOp::INe, ir_get(0), ir_i(1)),
                         ir_stmts(ir_mem_copy(addr(p.a_copy), addr(p.a_start), addr(p.w_bytes)))));
  f.body.push_back(ir_if(ir_bin(IrBinOp::INe, ir_load(I32, ir_i(0), abi::kOverflowAddress), ir_i(0)),
                         ir_stmts(ir_return(ir_i(kOverflow)))));
  f.body.push_back(ir_return(ir_i(0)));
  return f;
}

// Without blocks every number is refused.
IrFunction dispatcher(const char* name) {
  IrFunction f = new_ir_function(name, {I32}, I32);
  f.body = ir_stmts(ir_return(ir_i(kRefused)));
  return f;
}

IrFunction init(const MemoryPlan& p) {
  IrFunction f = new_ir_function("qx_init", {}, I32);
  f.body.push_back(ir_mem_fill(addr(p.a_start), ir_i(0), addr(p.w_bytes)));
  f.body.push_back(ir_mem_fill(addr(p.b_start), ir_i(0), addr(p.event_bytes)));
  f.body.push_back(ir_mem_fill(addr(p.c_start), ir_i(0), addr(p.saved_bytes)));
  f.body.push_back(ir_mem_copy(addr(p.a_copy), addr(p.a_start), addr(p.w_bytes)));
  for (uint32_t word : {abi::kOutCountAddress, abi::kTextUsedAddress, abi::kOverflowAddress})
    f.body.push_back(ir_store(I32, ir_i(0), word, ir_i(0)));
  f.body.push_back(ir_return(ir_i(0)));
  return f;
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

}  // namespace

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
  (void)debug;
  // Only part of the language is lowered so far: anything else is refused
  // rather than compiled into a module that silently skips it.
  if (!checked.blocks.handlers.empty() || !checked.blocks.timers.empty() || !checked.keep_list.empty() ||
      !checked.price_queries.empty() || !checked.seqs.empty() || !checked.history.empty() ||
      !checked.indicator_calls.empty())
    return std::unexpected(internal_failure_text("this script's statements cannot be compiled yet"));
  auto plan = plan_memory(0, 0, 0, 0, 0);
  if (!plan) return std::unexpected(plan.error());
  LoweredModule lm;
  lm.plan = *plan;
  auto bar = on_bar(checked, tree, lm.plan);
  if (!bar) return std::unexpected(bar.error());
  add_entry(lm, constant_function("qx_abi_version", abi::kAbiMajor), true);
  add_entry(lm, constant_function("qx_kind", abi::kModuleKind), true);
  add_entry(lm, std::move(*bar), true);
  add_entry(lm, dispatcher("qx_on_event"), true);
  add_entry(lm, dispatcher("qx_on_timer"), true);
  add_entry(lm, init(lm.plan), true);
  lm.ir.data.push_back(IrData{abi::kConstTextAddress, Bytes(abi::kConstTexts.begin(), abi::kConstTexts.end())});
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
