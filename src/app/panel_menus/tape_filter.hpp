#pragma once
// The tape's filter controls: which side hit the book, the smallest size and
// value shown, large prints only, and a summary of what is filtered with a way
// to clear it. Every change leaves as one settings patch for the tape panel.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/json.hpp"

namespace qx::app {

// The filter keys as the strip reads them from a tape's settings: `aggressor`
// only as a text, `min_qty` and `min_notional` as integers or whole floats of at
// most 9.2e18 (anything else 0), `large_only` only as a boolean.
struct TapeFilters {
  std::string aggressor = "all";
  int64_t min_qty = 0, min_notional = 0;
  bool large_only = false;
};
TapeFilters read_tape_filters(const core::JsonValue& settings);

// A typed size in units of 10^-qty_exp: digits with at most one point, at most
// `qty_exp` fraction digits that count (further ones must be 0), no commas, no
// minus; 0 for anything it cannot read.
int64_t tape_size_from_text(std::string_view text, uint8_t qty_exp);
// A typed value in whole units: commas dropped, an optional sign and digits; 0
// for anything it cannot read and for results below 1.
int64_t tape_value_from_text(std::string_view text);
// `v` as a fixed-point number with `decimals` decimals, trailing zeros and a
// bare point removed ("0.5" for 50000000 at 8).
std::string tape_fixed_text(int64_t v, uint8_t decimals);
// "sells only, size ≥ 0.5, value ≥ 1000, large only", or empty when nothing filters.
std::string tape_filter_summary(const TapeFilters& f, uint8_t qty_exp);

// The edit texts of the two fields, one per panel, kept while the App lives.
using TapeFieldBuffers = std::vector<std::pair<uint64_t, std::string>>;

struct TapeFilterIn {
  uint64_t panel = 0;
  const core::JsonValue* settings = nullptr;
  std::optional<uint8_t> qty_exp;  // none while the panel's instrument is unknown
  TapeFieldBuffers* sizes = nullptr;
  TapeFieldBuffers* values = nullptr;
  uint32_t accent = 0xFFFFAA33;
};
// Draws the controls in the current row; appends the patches to `queue`.
void tape_filter_menu(const TapeFilterIn& in, std::vector<UiAction>& queue);

}  // namespace qx::app
