// The state the lowering of one script shares between its parts: the module
// lowering state (variables, keep slots, state regions, static data) and the
// builder of one IR function (open statement lists, variable locals, labels,
// loops, the status local).
//
// Lowering never writes a module with parts missing: a form the lowering does
// not handle is recorded as the compile's failure (`LowerCtx::refuse`) and the
// expression in its place is only a stand-in of the right type, so the caller
// can finish walking and then give up on the whole module.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/abi/abi.hpp"
#include "script/ir/ir.hpp"
#include "script/lower/records.hpp"
#include "script/sema/checker.hpp"

namespace qx::script::lower {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Scope ids of `every` blocks start here (as the checker numbers them).
inline constexpr uint32_t kTimerScope = 8192;

// The IR type of a checker kind: I32 for true/false, colours and zone
// handles, I64 for text, F64 for everything else.
ValType kind_type(ValueKind k);
// The `na` of a kind: I(0), L(0) or the quiet NaN.
IrExpr kind_na(ValueKind k);

// One state initialiser that `qx_init` stores after zeroing the regions.
struct StateInit {
  uint32_t token = 0;
  ValType type = ValType::I32;
  double f = 0;
  int32_t i = 0;
};

// One history series: the ring slot of the current bar, how many closed bars
// it holds (both in the bar state) and its values (lookback + 1 of them).
struct Ring {
  uint32_t position = 0, count = 0, values = 0;  // state tokens
  uint32_t lookback = 0;
};

struct LowerCtx {
  const CheckedScript& checked;
  const SyntaxTree& tree;
  IrModule& module;
  bool debug = false;
  // Variable identity (`var_identity`) to its number.
  std::unordered_map<std::string, uint32_t> var_ids;
  std::unordered_map<uint32_t, uint32_t> keep_slot;  // kept variable -> state token
  std::unordered_map<uint32_t, uint32_t> first_run;  // kept variable -> token of its first-run word
  std::vector<uint32_t> zone_handles, ray_handles;   // declaration -> token of its handle record
  std::optional<uint32_t> at_price;                  // function index of the import `at_price`
  std::vector<Ring> rings;                           // by history slot
  std::map<uint8_t, uint32_t> kernels;               // kernel row -> function index
  std::vector<StateInit> inits;
  uint32_t region_bytes[4] = {};  // A, B, C, D
  // Static data placed at the start of the heap; equal texts share one copy.
  std::vector<uint8_t> static_data;
  std::map<std::string, uint32_t, std::less<>> static_texts;
  std::string failure;                  // the first form that could not be lowered
  std::string script_failure;           // the first form the script may not use
  uint32_t scope = 0;                   // the checker's scope being lowered: 0 the script body, else a def expansion
  std::optional<uint32_t> block_scope;  // the `on`/`every` block being lowered (its scope id)
  std::unordered_map<uint32_t, uint32_t> saved_slot;  // bar variable read by blocks -> its saved copy
  StateReplay state_replay;                           // indicator calls emitted again on their state
  std::optional<uint32_t> seq;                        // function index of the import `seq`

  LowerCtx(const CheckedScript& c, const SyntaxTree& t, IrModule& m, bool dbg);
  // Records that `what` cannot be lowered; the first reason is kept.
  void refuse(std::string what);
  // Records a form of the script that no module can express, with the
  // message the user sees (not an internal fault); the first is kept.
  void refuse_script(std::string message);
  // Takes `bytes` of region `r` (8-byte aligned) and returns its token.
  uint32_t take_state(abi::Region r, uint32_t bytes);
  const ExprInfo* info(ExprId e) const;
  const Expr* expr(ExprId e) const;
  const ScriptVar* var(uint32_t v) const;
  // The variable an assignment names where the lowering stands, or none.
  std::optional<uint32_t> resolve_name(std::string_view name) const;
  uint32_t runtime(uint8_t kind);  // function index of a runtime-library function
  // (address, length) of `bytes` in the static data; equal texts share one copy.
  std::pair<uint32_t, uint32_t> intern_text(std::string_view bytes);
};

// Context codes of a function under construction.
inline constexpr uint32_t kContextBar = 0;
inline constexpr uint32_t kContextEvent = 1;
inline constexpr uint32_t kContextTimer = 2;
inline constexpr uint32_t kContextInit = 3;

// Where a `return` of the def being expanded goes.
struct ReturnTarget {
  std::vector<uint32_t> locals;  // one per result
  std::vector<ValueKind> kinds;
  uint32_t label = 0;
};

struct FunctionBuilder {
  IrFunction f;
  std::vector<std::vector<IrInst>> blocks;  // open statement lists, innermost last
  std::unordered_map<uint32_t, uint32_t> var_locals;
  uint32_t context = kContextBar;
  uint32_t status = 0;                               // the status local
  uint32_t exit_label = 1;                           // branching here ends the call with the status local
  uint32_t label = 1;                                // the last label handed out
  std::vector<std::pair<uint32_t, uint32_t>> loops;  // (break, continue) labels
  uint32_t loop_depth = 0;
  std::optional<uint32_t> phase_local;  // the bar entry's phase parameter
  std::vector<ReturnTarget> returns;    // innermost def expansion last
  BuilderRecords rec;                   // what later code reaches back to

  void emit(IrInst s) { blocks.back().push_back(std::move(s)); }
  std::vector<IrInst>& top() { return blocks.back(); }
  void open() { blocks.emplace_back(); }
  std::vector<IrInst> close() {
    std::vector<IrInst> out = std::move(blocks.back());
    blocks.pop_back();
    return out;
  }
};

// A builder whose function has `params` as its first locals, one more I32
// local as its status, result I32 and one open statement list.
FunctionBuilder new_function_builder(std::string name, std::vector<ValType> params, uint32_t context);

// ---- values (variables, conversions, bar values) ----
IrExpr spill_to_local(FunctionBuilder& b, ValType t, IrExpr e);
// `l op r` on numbers: a division by zero gives `na`, `%` calls rt_fmod.
IrExpr arith_apply(LowerCtx& lc, FunctionBuilder& b, ArithOp op, IrExpr l, IrExpr r);
// The number, or `na` when it is infinite: the host refuses infinite outputs.
IrExpr finite_or_na(FunctionBuilder& b, IrExpr e);
bool expr_has_call(const IrExpr& e);
IrExpr convert_value(FunctionBuilder& b, IrExpr e, ValueKind from, ValueKind to);
uint32_t variable_local(FunctionBuilder& b, const LowerCtx& lc, uint32_t var);
IrExpr variable_read(LowerCtx& lc, FunctionBuilder& b, uint32_t var);
void store_variable(LowerCtx& lc, FunctionBuilder& b, uint32_t var, IrExpr value);
IrExpr bar_source_value(LowerCtx& lc, FunctionBuilder& b, const BuiltinVar& v);
IrExpr input_value(LowerCtx& lc, FunctionBuilder& b, uint32_t input);
// Every local that stands for a script value set to its `na`.
std::vector<IrInst> reset_locals(const LowerCtx& lc, const FunctionBuilder& b);
// Debug compiles: one watch record per watched variable, those of the bar
// body after a bar call, the kept variables of blocks after a block.
void emit_watch_records(LowerCtx& lc, FunctionBuilder& b, bool in_handler);

// ---- expressions ----
IrExpr lower_expr(LowerCtx& lc, FunctionBuilder& b, ExprId node);
// The node lowered and converted to `to`.
IrExpr lower_expr_as(LowerCtx& lc, FunctionBuilder& b, ExprId node, ValueKind to);
// The node's value as text (a TextRef): numbers with `decimals` when written.
IrExpr value_as_text(LowerCtx& lc, FunctionBuilder& b, ExprId node, std::optional<uint8_t> decimals);
// Operands lowered left to right; an earlier operand with a call is kept in a
// local when a later one appends statements, so effects keep their order.
std::vector<IrExpr> lower_operands(LowerCtx& lc, FunctionBuilder& b, const std::vector<ExprId>& nodes,
                                   std::optional<ValueKind> to);

// `x[k]`: the value k closed bars back, `na` until the ring holds it.
IrExpr lower_history(LowerCtx& lc, FunctionBuilder& b, const Expr& x, const ExprInfo& in);
// The current value of history series `slot`, widened to a number for its ring.
IrExpr ring_value(LowerCtx& lc, FunctionBuilder& b, size_t slot);

// The value of a call node (features, named built-ins).
IrExpr lower_call(LowerCtx& lc, FunctionBuilder& b, ExprId node, const Expr& call, const ExprInfo& in);

// A def call expanded in place: its result locals with their kinds.
std::vector<std::pair<uint32_t, ValueKind>> def_results(LowerCtx& lc, FunctionBuilder& b, const CallPlan& plan);
// The same, as the value of its first result.
IrExpr lower_def_call(LowerCtx& lc, FunctionBuilder& b, const CallPlan& plan, const ExprInfo& in);
// Sets the results of `t` from `values`, all worked out before any result changes.
void set_results(FunctionBuilder& b, const ReturnTarget& t, std::vector<std::pair<IrExpr, ValueKind>> values);
// The values of an expression that may give several: indicators with
// several outputs, defs with several results, tuples; else its one value.
std::vector<std::pair<IrExpr, ValueKind>> lower_multi_value(LowerCtx& lc, FunctionBuilder& b, ExprId node);

// ---- indicator calls ----
// A length worked out from inputs, as a number.
IrExpr lower_param_expr(LowerCtx& lc, const ArithTree& t);
// One indicator call on its own state; the value is its first output.
IrExpr lower_kernel_call(LowerCtx& lc, FunctionBuilder& b, uint32_t instance, const Expr& call, const ExprInfo& in);
// The same call: one F64 local per output, first output first (none when refused).
std::vector<uint32_t> kernel_results(LowerCtx& lc, FunctionBuilder& b, uint32_t instance, const Expr& call);
// `qx_init`: every length taken from inputs must lie within its limits, else a trap on the call's line.
void check_kernel_lengths(LowerCtx& lc, FunctionBuilder& b);

// ---- catch-up, recomputed names, record reads, sequence loops ----
// One indicator call through the records of its function: state taken once,
// a ran-flag for calls that may be skipped; while catching up, the results
// of the call's last emission.
std::vector<uint32_t> kernel_call(LowerCtx& lc, FunctionBuilder& b, uint32_t instance, const Expr& call);
// After top-level statement `s`: the indicator calls in it that did not run
// this time are updated once.
void catch_up(LowerCtx& lc, FunctionBuilder& b, const Stmt& s);
// While catching up: a name's value worked out again from its definition.
std::optional<IrExpr> recompute_name(LowerCtx& lc, FunctionBuilder& b, uint32_t var);
// `a.b` of a loop item, a zone or ray handle, an order tag or a touch label;
// none for other member reads.
std::optional<IrExpr> lower_record_read(LowerCtx& lc, FunctionBuilder& b, const Expr& x, const ExprInfo& in);
// The eight F64 locals of a record variable (a loop item), made on first use.
std::array<uint32_t, 8> record_locals(FunctionBuilder& b, uint32_t var);
// `for item in <sequence>:` page by page through the import `seq`.
void lower_sequence_loop(LowerCtx& lc, FunctionBuilder& b, const Stmt& s);

// ---- statements ----
void lower_statement(LowerCtx& lc, FunctionBuilder& b, const Stmt& s);
void lower_statements(LowerCtx& lc, FunctionBuilder& b, const std::vector<Stmt>& list);

// Replaces state tokens and the symbolic region operands in every function
// built by the lowering (ready-made bodies are left alone).
struct RegionBases {
  uint32_t base[5] = {};  // by region number; 0 for none
  uint32_t a_start = 0, a_copy = 0, b_start = 0, c_start = 0;
  uint32_t a_size = 0, b_size = 0, c_size = 0;
};
void resolve_tokens(IrModule& m, const RegionBases& r);

// Symbolic operands of memory copies and fills, replaced by the layout.
inline constexpr int32_t kSymAStart = -22273, kSymACopy = -22274, kSymBStart = -22275, kSymCStart = -22276;
inline constexpr int32_t kSymASize = -22289, kSymBSize = -22290, kSymCSize = -22291;

}  // namespace qx::script::lower
