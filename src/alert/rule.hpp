#pragma once
// Alert rules: the rule record, its JSON form in the per-symbol rule files, the
// file name of a symbol, and the texts that describe a rule to the user.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qx::core {
struct JsonValue;
}

namespace qx::alert {

// The symbol of rules that belong to no chart (economic events, scripts of any chart).
inline constexpr std::string_view kGlobalSymbol = "_global";
// Longest note kept, in bytes.
inline constexpr size_t kMaxNoteBytes = 200;
// A bar number that means "no bar yet".
inline constexpr int64_t kNoBar = INT64_MIN;

// What a rule's condition listens for.
enum class AlertKindTag : uint8_t {
  cross = 0,
  above = 1,
  below = 2,
  bar = 3,
  at_price = 4,
  large_print = 5,
  script = 6,
  event = 7
};
enum class AlertDir : uint8_t { up = 0, down = 1, any = 2 };
enum class AlertMetric : uint8_t { volume = 0, delta = 1 };
enum class AlertCmp : uint8_t { at_least = 0, at_most = 1 };
enum class AlertSide : uint8_t { any = 0, buy = 1, sell = 2 };
// When a rule may fire again.
enum class AlertRepeat : uint8_t { once = 0, every_time = 1, once_per_bar = 2 };

// The level of a cross, above or below rule: a fixed price or a drawn line.
struct AlertLevel {
  bool is_line = false;
  double fixed = 0.0;
  uint64_t drawing = 0;  // line: id of the chart drawing
  int64_t t0 = 0;        // line anchors, ns since 1970, with their prices
  double p0 = 0.0;
  int64_t t1 = 0;
  double p1 = 0.0;
  bool horizontal = false;
  bool ext_left = false;
  bool ext_right = false;
};

// The condition of a rule; only the fields of `tag` are meaningful.
struct AlertKind {
  AlertKindTag tag = AlertKindTag::event;
  AlertLevel level;                          // cross, above, below
  AlertDir dir = AlertDir::any;              // cross
  AlertMetric metric = AlertMetric::volume;  // bar, at_price
  AlertCmp cmp = AlertCmp::at_least;         // bar, at_price
  double value = 0.0;                        // bar, at_price
  double price = 0.0;                        // at_price
  double tol = 0.0;                          // at_price, never negative
  double min_qty = 0.0;                      // large_print
  AlertSide side = AlertSide::any;           // large_print
  bool has_near = false;                     // large_print: near price set
  double near_price = 0.0;
  double near_tol = 0.0;
  std::string script;  // script: name, empty = any script
};

// How the user is told.
struct AlertChannels {
  bool toast = true;
  bool sound = true;
  bool desktop = true;
  bool webhook = true;
  bool push = true;
};

// One rule. The fields after `stopped` are evaluation state, never written to disk.
struct AlertRule {
  uint64_t id = 0;
  std::string name;
  std::string symbol;
  std::string label;
  bool enabled = true;
  AlertKind kind;
  AlertRepeat trigger = AlertRepeat::once;
  uint32_t bar_secs = 60;
  uint32_t cooldown_s = 10;
  uint8_t decimals = 2;
  std::string note;
  AlertChannels channels;
  int64_t created_ns = 0;
  uint32_t fired = 0;
  int64_t last_fired_ns = 0;
  std::optional<int64_t> expires_ns;
  std::string stopped;

  int64_t check_bar = kNoBar;
  int64_t fired_bar = kNoBar;
  int64_t sum_bar = kNoBar;
  double price_sum = 0.0;
  int8_t last_side = 0;
  uint8_t last_met = 2;
};

// Puts the evaluation state back to "nothing seen yet".
void alert_rule_reset(AlertRule& rule);

// A new rule with the defaults (enabled, once, 60 s bars, 10 s cool-down, every channel;
// every_time and no cool-down for script and event rules).
AlertRule alert_rule_new(std::string_view symbol, std::string_view label, uint8_t decimals, AlertKind kind);

// What reading one rule file gave.
struct AlertRuleFileRead {
  std::vector<AlertRule> rules;
  uint32_t skipped = 0;
  std::optional<std::string> message;  // damaged file or skipped rules
};

// Reads a rule file's text. Rules whose id is in `loaded_ids` (or earlier in this
// file) are skipped; the ids read are added to `loaded_ids`.
AlertRuleFileRead alert_rule_file_read(std::string_view text, std::string_view display_name,
                                       std::unordered_set<uint64_t>& loaded_ids);

// One element of a file's "alerts"; none when it is rejected.
std::optional<AlertRule> alert_rule_from_json(const core::JsonValue& v);
std::optional<AlertLevel> alert_level_from_json(const core::JsonValue& v);
core::JsonValue alert_rule_to_json(const AlertRule& rule);
core::JsonValue alert_level_to_json(const AlertLevel& level);
// The file object of the rules of one symbol.
core::JsonValue alert_rules_file_json(const std::vector<const AlertRule*>& rules);
// The file's text as written (indented JSON).
std::string alert_rules_file_text(const std::vector<const AlertRule*>& rules);

std::optional<AlertRepeat> alert_repeat_parse(std::string_view text);
std::string_view alert_repeat_text(AlertRepeat r);
// "cross", "above", ... "event".
std::string_view alert_kind_text(AlertKindTag tag);

// The file name of a symbol's rules, ".json" included. Two different symbols
// never share a file.
std::string alert_symbol_file_name(std::string_view symbol);

// Failure of a file write: the folder, create, write, flush or rename error in words.
using AlertWriteResult = std::expected<void, std::string>;
// Replaces the file whole through "<path>.<pid>.tmp" (created or truncated), flushed
// before the rename; the temporary file is removed when the rename fails.
AlertWriteResult write_file_atomically(const std::string& path, std::string_view bytes);

// The texts of a rule.
std::string alert_rule_text(const AlertKind& kind, uint8_t decimals);
std::string alert_level_text(const AlertLevel& level, uint8_t decimals);
std::string alert_rule_title(const AlertRule& rule);

// A price with `decimals` decimals and thousands grouped by ",".
std::string format_price_grouped(double x, uint8_t decimals);
// At most 4 decimals, trailing zeros and point dropped, no grouping.
std::string format_value_short(double x);

}  // namespace qx::alert
