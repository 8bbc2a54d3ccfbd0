#pragma once
// Errors of the bars module, returned as values.
#include <string_view>

namespace qx::bars {

enum class BarsError {
  InvalidBarSpec,  // a bar type outside its valid range
};

// The text shown for an error.
std::string_view bars_error_text(BarsError e);

}  // namespace qx::bars
