#pragma once
// Text helpers shared by the run files and the .set reader: decimal
// numbers in the program's own grammar, UTF-8 checks. Shared by the run folders, the
// strategy files and the tester.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qx::app::detail {

// A decimal number: optional sign, digits with an optional point (at least one
// digit), optional exponent; or inf, infinity, nan in any case with an optional
// sign. The nearest double; none for anything else.
std::optional<double> parse_decimal(std::string_view s);

// The shortest decimal that reads back as the same double, never with an
// exponent; "NaN", "inf", "-inf".
std::string number_text(double v);
void append_number_text(std::string& out, double v);

// The value with exactly `decimals` decimals, ties to even, no locale ("1.50").
std::string fixed_text(double v, int decimals);
// Money and rates as the run files and the runs window write them: two decimals.
inline std::string two_decimals(double v) {
  return fixed_text(v, 2);
}

// The scalar at s[i] and its length in bytes; a byte that does not start valid UTF-8
// is U+FFFD of length 1.
std::pair<char32_t, size_t> utf8_char_at(std::string_view s, size_t i);

// Whether the bytes are valid UTF-8.
bool valid_utf8(std::string_view s);

// The first n scalar values (bytes that do not continue a sequence start one).
std::string_view first_chars(std::string_view s, size_t n);

// ASCII letters compared without case, every other byte exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

// The whole content of a regular file, opened without blocking (a FIFO or a
// device never stalls the reader); the system's text, or "not a regular file".
std::optional<std::string> read_regular_file(const std::string& path, std::string& error,
                                             uint64_t max_bytes = UINT64_MAX);

// A system error number as the system's text.
std::string errno_text(int err);

}  // namespace qx::app::detail
