#pragma once
// Small UTF-8 text helpers shared by the navigation code: cutting without splitting
// a character, colour texts. White space typed around a value is trimmed with
// core::trim_unicode_white.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scene/format.hpp"

namespace qx::scene {

// Longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_cut(std::string_view s, size_t max_bytes);

// Number of Unicode scalar values (bytes that do not continue a character).
size_t utf8_count(std::string_view s);

// True when the bytes are well-formed UTF-8.
bool utf8_valid(std::string_view s);

// "#RRGGBB" (alpha 255) or "#RRGGBBAA", digits of either case, as RGBA8 with red
// in the lowest byte; nothing for any other text.
std::optional<uint32_t> parse_color_text(std::string_view s);

// Appends one number formatted by a printf pattern, cut to the free room.
void textbuf_push_fmt(TextBuf& out, const char* fmt, double v);

// "#RRGGBBAA" with upper-case digits.
std::string write_color_text(uint32_t rgba);

}  // namespace qx::scene
