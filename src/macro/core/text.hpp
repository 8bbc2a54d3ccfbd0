#pragma once
// Text helpers of the macro readers: UTF-8 validity and Unicode White_Space.
#include <cstddef>
#include <string_view>

namespace qx::macro {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code
// points above U+10FFFF.
bool utf8_is_valid(std::string_view text);
// Length of the Unicode White_Space character at the start of the text, 0 when none.
size_t white_space_len(std::string_view text);
// The text without Unicode White_Space at either end.
std::string_view white_space_trim(std::string_view text);

}  // namespace qx::macro
