// The fixed vocabulary of the script language: the builtin functions, the named
// constants and the bar values, each with a name index built once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qx::script {

// How the checker treats a call of a builtin.
enum class BuiltinKind : uint64_t {
  KernelFn = 0,  // indicator function backed by a kernel of the same name
  MathFn = 1,
  ColorFn = 2,
  TextFn = 3,
  TimeFn = 4,
  PlotCall = 5,    // per-bar drawing
  OutputCall = 6,  // markers, zones, rays, ladder notes, alerts, log lines
  OrderCall = 7,
  ContextRead = 8,  // event calendar or order book at the bar
  AtPrice = 9,
  WindowValue = 10,
  Sequence = 11,  // list of records, only as the sequence of a for loop
  Later = 12,     // reserved for a later version
};

struct BuiltinSpec {
  BuiltinKind kind;
  const char* note;  // only for Later: "comes in a later version"
  std::string_view name;
  std::string_view signature;
  std::string_view category;
  std::string_view description;
  std::string_view example;
};

inline constexpr size_t kBuiltinCount = 132;
// All builtins in their fixed order (suggestions follow it).
std::span<const BuiltinSpec> builtin_table();
// The first builtin of that exact name (so `log` is the logarithm), or null.
const BuiltinSpec* builtin_by_name(std::string_view name);
// The builtin named namespace.member, e.g. ("book", "wall"), or null.
const BuiltinSpec* builtin_by_member(std::string_view ns, std::string_view member);

// ---- named constants ----------------------------------------------------------

enum class NamedConstKind : uint8_t { Color = 0, Number = 1, Option = 2 };

struct NamedConst {
  NamedConstKind kind;
  uint8_t option_value;  // 1-based position inside its group (options only)
  uint8_t option_group;  // 0..10 (options only)
  uint32_t color;        // red in the lowest byte, alpha in the highest (colours only)
  double number;         // numbers only
  std::string_view name;
  std::string_view category;
  std::string_view description;
};

inline constexpr size_t kNamedConstCount = 69;
std::span<const NamedConst> named_constants();
const NamedConst* named_const_lookup(std::string_view name);
// The value of an option name within a group, including the three values that
// have no row of their own (bar_close in update, both in allow, exit in on_stale).
std::optional<uint8_t> option_value_lookup(uint8_t group, std::string_view name);
// buy 1, sell 2, bid 3, ask 4, both 5; any other text (case matters) none.
std::optional<uint8_t> side_constant_value(std::string_view name);

// ---- bar values ---------------------------------------------------------------

struct BuiltinVar {
  uint32_t source;  // 0 context field, 1 hl2, 2 hlc3, 3 ohlc4, 4 execution flag, 5 is_closed, 6 symbol, 7 kernel alias
  uint32_t offset;  // source 0: byte offset in the bar-context record; source 4: the flag bit (1 or 4)
  std::string_view kernel;  // source 7 only
  std::string_view name;
  std::string_view category;
  std::string_view description;
  uint8_t strategies_only;
  uint8_t value_kind;     // 0 number, 1 true/false, 2 text
  uint8_t feature_group;  // 0 bar data .. 8 calendar events
  uint8_t unit;
};

inline constexpr size_t kBuiltinVarCount = 109;
std::span<const BuiltinVar> builtin_vars();
// Dotted names (`session.vwap`) are looked up as they stand.
const BuiltinVar* builtin_var_lookup(std::string_view name);

// ---- kinds and units in messages ---------------------------------------------------

enum class ValueKind : uint8_t {
  Na = 0,
  Number = 1,
  Bool = 2,
  Color = 3,
  Text = 4,
  Several = 5,
  OptionName = 6,
  PlotHandle = 7,
  ZoneHandle = 8,
  Item = 9,
  Nothing = 10,
  Unknown = 11,
};
// "a number", "true/false", ..., "?" for Unknown; an item by its record kind
// (0 footprint row, 1 stacked-imbalance run, 2 price).
std::string_view kind_name(ValueKind kind, uint8_t sub_kind = 0);
// "none", "price", "distance", ..., "money"; 11 (any unit) is "none".
std::string_view unit_name(uint8_t unit);

}  // namespace qx::script
