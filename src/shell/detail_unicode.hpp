#pragma once
// Unicode helpers of the shell (code points, white space, case), over ICU. Private to the module.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::shell::detail {

// The code points of valid UTF-8 text (an invalid byte is taken as U+FFFD).
std::vector<uint32_t> code_points(std::string_view s);
void append_utf8(std::string& out, uint32_t cp);
bool is_white_space(uint32_t cp);
bool is_alnum(uint32_t cp);
bool is_lower(uint32_t cp);
bool is_upper(uint32_t cp);
// The first code point of the full lower-case mapping (the code point itself when it has none).
uint32_t to_lower_first(uint32_t cp);
// Full lower-casing of a whole text.
std::string to_lower_full(std::string_view s);
// Full lower-case and upper-case mappings of one code point.
std::u32string lower_of(uint32_t cp);
std::u32string upper_of(uint32_t cp);

}  // namespace qx::shell::detail
