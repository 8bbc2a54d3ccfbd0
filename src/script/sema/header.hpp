// The header line's name and `with` options: which are known, which belong to
// strategies, and which values each accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"
#include "script/sema/inputs.hpp"

namespace qx::script {

// One accepted header option, in the order written.
struct ScriptOption {
  enum class Origin : uint16_t { Constant = 0, Input = 1, Choice = 2, PaneText = 3 };
  std::string name;
  Origin origin = Origin::Constant;
  uint16_t input = 0;  // the input slot when the origin is an input
  double number = 0;   // a constant's value
  std::string text;    // the choice name or the pane text
};

enum class UpdateMode : uint8_t { EveryTrade = 0, BarClose = 1 };

struct HeaderInfo {
  std::optional<std::string> name;  // the script's name when it is a constant text
  std::vector<ScriptOption> options;
  uint32_t lookback = 500;
  UpdateMode update = UpdateMode::EveryTrade;
};

inline constexpr uint32_t kDefaultLookback = 500;
inline constexpr uint32_t kMaxLookback = 20000;

// Checks the header of a parsed script; `input_slots` maps each declared input
// to its slot in `inputs`. A script without a header gets the defaults of an
// indicator.
// With a typer, the script name and the values of the value options are typed
// first, so that a mistake inside one (an unknown name) gets its own message and
// the header's refusal of that value stays silent; without one they are only folded.
HeaderInfo check_header(const SyntaxTree& tree, const std::unordered_map<std::string, uint16_t>& input_slots,
                        const std::vector<ScriptInput>& inputs, DiagSink& out, const InputValueTyper& type_value = {});

}  // namespace qx::script
