#pragma once
// Feature definitions: what each order-flow feature slot of a script computes, read
// from the manifest's `features` array entry by entry (slot i is entry i).
// An entry that cannot be read leaves its slot empty (kind `kSpecNone`) and the
// instance is still created. The definition is the feature frame's packed form:
//
//   kind  feature                      p1          p2      p3           p4
//   0     recent.<flow field>          field       -       window ms    -
//   1     recent.big_trades/_volume    1 trades    -       window ms    min size
//   2     book.bid_depth/ask_depth     levels      side    -            -
//   3     book.imbalance               levels      -       -            -
//   4/5   book.pulled/book.stacked     side        levels  window ms    -
//   6     book.wall                    side        -       max ticks    min size
//   7/8   session.<f>/prev.<f>         field       -       -            -
//   9     none
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/json.hpp"
#include "features/slots.hpp"

namespace qx::strat {

inline constexpr uint8_t kSpecNone = 9;

// Resolves a number, {"const": x} or {"input": i} (i below 64) against the input values;
// an input slot past the given values reads 0, as the instance's zeroed slot does.
std::optional<double> resolve_operand(const core::JsonValue& v, std::span<const double> inputs);

// One `features` entry with the instance's inputs and its instrument's quantity
// exponent (none without an instrument).
features::FeatureSpec feature_spec_from_entry(const core::JsonValue& entry, std::span<const double> inputs,
                                              std::optional<uint8_t> qty_exp);

// The parameter object of one feature (numbers resolved) -> its definition, or the
// message for the script's author.
std::expected<features::FeatureSpec, std::string> feature_spec_parse(const core::JsonValue& params, uint8_t qty_exp);

}  // namespace qx::strat
