#pragma once
// Texts and small rules shared by the tester's runs, reports and cards:
// venue names, range labels, the latency sentence, refusal names, the
// warm-up start and quoted literals of what the user typed.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace qx::backtest {

// "synth", "binanceus", … by venue code; "unknown" for any other code.
std::string_view venue_name(uint8_t venue);

// "3 Jan 2024 00:00 to 4 Jan 2024 23:59:59.999 UTC (2 days)"; the error text
// when start is not below end.
std::expected<std::string, std::string> backtest_range_label(int64_t start_ns, int64_t end_ns);

// "Orders reach the paper venue 0.25 ms after the market event that triggered them".
std::string latency_text(uint64_t latency_ns);

// The name of a refusal code (1–11, 40–52), else the code in decimal.
std::string reject_reason_name(uint16_t code);

// The UTC instant at which the session opens on the trading day `sessions`
// calendar days before the trading day of `start_ns`.
int64_t warmup_start_time(const core::SessionSpec& spec, int64_t start_ns, uint16_t sessions);

// The text in double quotes with backslash escapes for backslash, quote, NUL,
// tab, CR, LF (\0 \t \r \n) and other characters that do not print: the C0 and C1
// controls, DEL and the invisible format characters (\u{hex}).
std::string quoted_literal(std::string_view text);

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool utf8_valid(std::string_view text);

// Floor division of a time by one day.
inline int64_t day_of_ns(int64_t t) {
  return t >= 0 ? t / core::kNsPerDay : -((-(t + 1)) / core::kNsPerDay) - 1;
}

}  // namespace qx::backtest
