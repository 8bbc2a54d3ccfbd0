#pragma once
// Small text helpers shared by reports and lists, and the path of the operating
// system's own programs that the application starts.
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::core {

// An amount in millionths with exactly six decimals: 1500000 -> "1.500000", -5 -> "-0.000005".
std::string format_decimal_6(int64_t millionths);

// A short relative time: "in 1 m 30 s", "2 d 3 h ago".
std::string format_relative_duration(int64_t ns);

// Full path of a program that ships with the operating system, never looked up
// through the search path ("explorer" -> "C:\Windows\explorer.exe").
std::string system_program_path(std::string_view program);

}  // namespace qx::core
