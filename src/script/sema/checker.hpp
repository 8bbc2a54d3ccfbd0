// The checker's entry and its result, the checked script the lowering reads.
//
// How the lowering finds what the checker worked out:
// - Scopes: body_infos[0] is the script body (bar body, `on` and `every`
//   blocks); every call of a def has its own instance scope s >= 1
//   (body_infos[s].def, .parent, .params). The typing of expression e in
//   scope s is body_infos[s].info[e - body_infos[s].first].
// - Calls: plans[plan_key(scope, call node)] says what a call resolved to: an
//   indicator call (indicator_calls), a def instance (its scope), a builtin,
//   a per-price lookup (price_queries), an order-flow feature (features) or
//   an order call (order_calls, whose tag numbers index `tags`).
// - Event blocks: blocks.handlers[n].filters are the `where` terms the host
//   tests before running `on` block n.
// - Variables: vars, identified by scope kind, scope id and name; event-block
//   locals live in scope id n (`on` block n) or 8192 + n (`every` block n),
//   def locals in their instance scope; x[k] reads history slots (history).
// - Drawings and outputs: plots, levels, shades, backgrounds, candle_colors,
//   marks, alerts, zones, rays, ladders and logs, in the order met.
// Every table is rebuilt by each checking pass; only the last pass's remain,
// except `tags`, which only grows, so a tag's number never changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"
#include "script/sema/blocks.hpp"
#include "script/sema/header.hpp"
#include "script/sema/types.hpp"

namespace qx::script {

// Scope kinds of variables: the bar body, top-level keep, a def expansion, an
// `on`/`every` block, loop items.
enum class ScopeKind : uint32_t { Bar = 0, Keep = 1, DefInstance = 2, Block = 3, LoopItem = 4 };

// One variable of the script. Kinds and units are kept across the checking
// passes (they are what the passes work out); the flags are per pass.
struct ScriptVar {
  std::string name;
  ScopeKind scope_kind = ScopeKind::Bar;
  uint32_t scope_id = 0;           // part of the identity only for def instances and blocks
  Span name_span;                  // where the variable was created
  ValueKind kind = ValueKind::Na;  // Na until a value is stored; settled to Number after the passes
  uint8_t sub = 0;
  Unit unit = Unit::Unknown;  // settled to None after the passes
  uint8_t level = kLevelPerBar;
  std::optional<ExprConst> constant;  // kept only for a name assigned once, at its definition
  std::optional<ExprId> definition;   // the value expression of that single assignment
  // The kind, sub-kind and unit before a conflicting assignment made the
  // variable `Unknown`; each pass starts from them again, so the pass that
  // reports meets the same conflict the silent passes met.
  std::optional<ElementType> before_conflict;
  bool read = false;
  bool changed_per_bar = false;
  bool changed_in_block = false;
  bool read_outside_bar = false;
};

// One loop over a sequence of order-flow records.
struct SequenceLoop {
  enum class CountSource : uint16_t { Constant = 0, Input = 1, None = 2 };
  CountSource count_source = CountSource::None;
  uint16_t input = 0;      // the input slot when the count is an input
  double count_value = 0;  // the constant count (5 when not given)
  uint32_t line = 0;       // 1-based line of the sequence call
  uint8_t item_kind = 0;   // 0 footprint row, 1 stacked-imbalance run, 2 price
  uint8_t side = 0;        // stacked runs: 0 both, 1 buy, 2 sell
  ExprId call = 0;         // the sequence call
};

// A length argument derived from inputs, kept as a small tree the lowering
// and the host evaluate with the inputs' values.
struct ArithTree {
  enum class Node : uint8_t { Const = 0, Input = 1, Bin = 2, Neg = 3, Call = 4 };
  Node node = Node::Const;
  std::vector<ArithOp> ops;     // Bin: the operator after each operand but the last
  uint16_t input = 0;           // Input: the input slot
  double value = 0;             // Const
  std::string_view call;        // Call: "min", "max", "abs", "ceil" or "floor"
  std::vector<ArithTree> args;  // Bin: the operands, applied left to right; Neg: operand; Call: arguments
};

// The history one length parameter of an indicator call needs.
struct LookbackLength {
  std::optional<ArithTree> tree;  // when the length is computed from inputs
  bool is_constant = true;        // fixed: a constant, the default, or after an error
  uint32_t constant = 1;          // the fixed length
  uint32_t max = 1;               // the largest length the call can need (at most 20 000)
  uint32_t minimum = 1;           // the smallest allowed length (0 only for value_when's occurrence)
};

// One call of an indicator function; the kernel keeps history per call.
struct IndicatorCall {
  std::vector<LookbackLength> lengths;  // one per number parameter, in parameter order
  uint8_t kernel = 0;                   // the row of the kernel table
  BlockKind block = BlockKind::Bar;
  uint32_t body = 0;         // the body table of the call
  ExprId call = 0;           // the call (or the bar-value name true_range / obv)
  bool in_branch = false;    // may not run on every pass: inside an `if` branch or a def body
  uint32_t block_index = 0;  // with `block`: the `on` or `every` block n
  // The ordinal of the top-level statement (of the bar body or of the block)
  // the call stands in, through def calls; calls that may be skipped are
  // caught up per (block, block_index, statement).
  uint32_t statement = 0;
  uint32_t line = 0;  // 1-based line of the call
};

inline constexpr uint32_t kMaxLength = 20000;

// What the lowering needs of one resolved call, keyed by (scope, call node).
struct CallPlan {
  enum class Kind : uint8_t {
    Kernel = 0,
    Def = 1,
    Builtin = 2,
    Plot = 3,
    Level = 4,
    Shade = 5,
    Background = 6,
    CandleColor = 7,
    Mark = 8,
    Zone = 9,
    Ray = 10,
    Ladder = 11,
    Alert = 12,
    Log = 13,
    OrderCall = 14,
    PriceLookup = 15,
    Feature = 16,
  };
  Kind kind = Kind::Builtin;
  uint32_t index = 0;         // Kernel: the indicator call; Def: the instance scope; OrderCall: the order record
  std::vector<ExprId> args;   // Def, OrderCall, drawings: the bound argument of each parameter (kNoArg when not given)
  std::vector<ExprId> extra;  // Def: arguments that could not be placed
};
inline constexpr ExprId kNoArg = 0xFFFFFFFFu;
inline uint64_t plan_key(uint32_t scope, ExprId node) {
  return (static_cast<uint64_t>(scope) << 32) | node;
}

// Past values a script reads with x[k]: one slot per source, as deep as the
// furthest constant k (or the script's lookback when some k is not constant).
struct HistorySlot {
  enum class Source : uint8_t { Variable = 0, BarValue = 1 };
  Source source = Source::Variable;
  uint32_t index = 0;  // the variable number or the bar-value row
  uint32_t depth = 0;  // past bars that must be readable
  ValueKind kind = ValueKind::Number;
  uint8_t sub = 0;
};

// Where a plot draws: the price pane, the script's own pane, or a named pane.
struct PlotPane {
  enum class Kind : uint8_t { Price = 0, New = 1, Named = 2 };
  Kind kind = Kind::Price;
  std::string name;  // Named only
};

// One drawing call each, in the order the checker meets them.
struct PlotSpec {
  std::string title;
  PlotPane pane;
  bool pane_named = false;  // the call itself names its pane with a text
  uint32_t color = 0;       // red in the lowest byte
  uint32_t line = 0;
  bool dynamic_color = false;  // the colour is worked out per bar
  Unit unit = Unit::None;
  uint8_t style = 1;  // 1 line, 2 steps, 3 dots, 4 columns, 5 area
  uint8_t width = 1;  // 1 to 10
};
struct LevelSpec {
  std::string title;
  bool from_input = false;
  uint16_t input = 0;
  double value = 0;
  uint32_t color = 0;
  uint8_t style = 1;  // 1 solid, 2 dashed, 3 dotted
};
struct ShadeSpec {
  struct Handle {
    bool level = false;  // a level, else a plot
    uint32_t index = 0;  // into `levels` or `plots`
  };
  Handle a, b;
  uint32_t color = 0;  // 0 when not a constant
};

// One mark, alert, zone, ray or ladder call.
struct DrawSpec {
  bool in_block = false;  // stands in an event block
  uint32_t block = 0;     // that block's index
  // marks: 0; alerts: 0; zones and rays: until (1 touched, 2 crossed,
  // 3 session_end, 4 forever, or minus a number of bars); ladders: 1
  double a = 0;
  double b = 0;  // alerts: `every` in milliseconds; NaN otherwise
  uint32_t line = 0;
  // marks: when (1 immediately), shape, at (1 above, 2 below, 0 a price), 1;
  // alerts: when, 5, 2, 1; zones and rays: 0, 0, 0, style; ladders: 0, 0, 0, 1
  uint8_t codes[4] = {0, 0, 0, 1};
};

inline constexpr size_t kMaxMarks = 32;
inline constexpr size_t kMaxZonesAndRays = 32;
inline constexpr size_t kMaxPlots = 32;
inline constexpr size_t kMaxLevels = 16;
inline constexpr size_t kMaxShades = 8;

// A window, count or size of an order-flow term: a constant or an input.
struct FlowValue {
  enum class Kind : uint16_t { Constant = 0, Input = 1, None = 2 };
  Kind kind = Kind::Constant;
  uint16_t input = 0;
  double value = 0;
  bool operator==(const FlowValue&) const = default;
};

// One value the host looks up at a price the script names (…_at calls).
// Zone entries (kind ZoneState) are added for a script that reads its zones'
// or rays' state: name "zone.state" or "zone.end_price", source the family
// ("zone" or "ray"), field the member ("state" or "end_price"), `zone` the
// handle's index in `zones` or `rays`, and no window.
struct PriceLookup {
  enum class Kind : uint8_t { Lookup = 0, ZoneState = 1 };
  Kind kind = Kind::Lookup;
  uint32_t zone = 0;
  FlowValue window;    // milliseconds
  std::string name;    // the builtin, e.g. "book.pulled_at"
  std::string source;  // footprint, session, recent, book or iceberg
  std::string field;
  std::string side;  // "bid", "ask" or empty
};

// One order-flow feature the host computes per update.
struct FeatureRequest {
  struct Param {
    std::string name;
    FlowValue value;
    bool operator==(const Param&) const = default;
  };
  std::vector<Param> params;
  std::string kind;  // the builtin, e.g. "recent.delta"
  std::string side;  // "bid", "ask" or empty
};

inline constexpr uint32_t kMaxPriceLookupCalls = 256;
inline constexpr size_t kMaxFeatures = 384;

// Which data the script reads, for the host to provide.
struct DataNeeds {
  bool recent_trades = false;
  bool book_detail = false;
  bool footprint = false;
  bool session = false;
  bool previous_session = false;
  bool order_book = false;
  bool strategy_state = false;
  bool events = false;
};

// One checked order call (buy, sell, exit, go_long, go_short, reduce, order,
// cancel, cancel_all), in check order; its CallPlan (kind OrderCall) holds the
// index and the bound arguments in the call's parameter order.
struct OrderCallRecord {
  // 1 go_long, 2 go_short, 3 exit, 4 buy, 5 sell, 6 cancel, 7 cancel_all, 8 reduce, 9 order
  uint32_t action = 0;
  uint32_t tag = 0;  // 0 without a tag, else the 1-based position in CheckedScript::tags
  // Two bits per bracket argument: stop_loss 0-1, take_profit 2-3, trail 4-5,
  // trail_after 6-7; 0 a distance (or a price, after its warning), 2 percent,
  // 3 anything else (a plain number, na, another unit); 0 when absent.
  uint32_t bracket_units = 0;
  uint32_t line = 0;  // 1-based line of the call
};
inline constexpr uint32_t kOrderBracketOther = 3;
inline constexpr uint32_t kOrderBracketPercent = 2;

struct ScriptDef {
  std::string name;
  std::vector<Param> params;
  uint64_t stmt = 0;  // index in the top-level statement list
  uint32_t expr_start = 0, expr_end = 0;
};

struct CheckedScript {
  ScriptKind kind = ScriptKind::Indicator;
  std::unordered_map<std::string, uint16_t> input_slots;  // input name to its index (at most 64)
  std::vector<ScriptVar> vars;
  std::vector<uint32_t> keep_list;  // variable numbers of the top-level keeps, in source order
  std::vector<ScriptDef> defs;
  std::vector<uint64_t> body_order;  // top-level statements of the per-bar body
  std::vector<ScriptInput> inputs;   // one per checked input, in slot order
  BlockTables blocks;                // `on` and `every` blocks
  HeaderInfo header;                 // name, options, lookback and update mode
  // Typing results. Entry 0 is the script body (bar body, `on` and `every`
  // blocks) and covers the whole expression arena: the result of expression
  // e is body_infos[0].info[e - body_infos[0].first].
  std::vector<BodyInfo> body_infos;
  std::vector<SequenceLoop> seqs;
  std::vector<IndicatorCall> indicator_calls;
  std::vector<HistorySlot> history;
  std::vector<PlotSpec> plots;
  PlotPane pane;  // the script's pane: its own when a plot names a pane, else the price pane
  std::vector<LevelSpec> levels;
  std::vector<ShadeSpec> shades;
  std::vector<uint32_t> backgrounds;    // the line of each `background` call
  std::vector<uint32_t> candle_colors;  // the line of each `candle_color` call
  std::vector<DrawSpec> marks, alerts, zones, rays, ladders;
  std::vector<uint32_t> logs;  // the line of each output `log` call
  std::vector<PriceLookup> price_queries;
  std::vector<FeatureRequest> features;
  uint32_t price_lookup_calls = 0;               // checked …_at calls, shared entries included
  std::unordered_map<uint64_t, CallPlan> plans;  // by plan_key(scope, call node)
  DataNeeds needs;
  bool places_orders = false;      // an order call (not risk_size) is checked outside a def's own definition
  bool default_size = false;       // an entry call without a size in a script whose header gives none
  bool reads_zone_fields = false;  // a field of a zone or ray handle is read
  bool reads_zone_state = false;   // active, touched, crossed or price of a handle is read
  std::vector<OrderCallRecord> order_calls;
  // Distinct order-tag texts in the order first met (tag = "..." and cancel("...")).
  // Kept across the checking passes and only appended to, so a tag's number is
  // the same wherever it is read (a `where` filter before the order that sets it).
  std::vector<std::string> tags;
  uint32_t naked_pocs = 0;  // the largest count of naked POCs a loop asks for
  uint32_t passes = 0;      // checking passes run, the last one reporting
};

inline constexpr size_t kMaxInputs = 64;

// A variable is identified by its scope kind, its scope id (for def
// instances and event blocks) and its name.
std::string var_identity(ScopeKind kind, uint32_t scope_id, std::string_view name);
// The number of the variable of that identity, appended to `vars` (and
// entered in `ids`) when there is none yet.
uint32_t declare_script_var(std::vector<ScriptVar>& vars, std::unordered_map<std::string, uint32_t>& ids,
                            ScopeKind kind, uint32_t scope_id, const std::string& name, Span span);

// Checks a parsed script, reporting into the compile's sink. Never fails.
// Starts from the storage of the record this thread last handed back.
CheckedScript check_script(std::string_view text, const SyntaxTree& tree, DiagSink& sink);

// Hands a finished record back to this thread's reuse slot (replacing the one
// held there), unless its tables have grown past 65,536 entries.
void checker_keep_for_reuse(CheckedScript&& record);

}  // namespace qx::script
