#pragma once
// The chart's "chart_style" names as the byte code the chart scenes switch on,
// and the owned value texts of a hovered bar.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/instrument.hpp"

namespace qx::scene {

inline constexpr uint8_t kUnknownChartStyle = 255;

// Code of a chart style name ("candles" 0 .. "price_bubbles" 22), exact match; 255 otherwise.
uint8_t chart_style_kind_from_name(std::string_view name);

// A price in ticks as text ("-61.70"); empty when the fixed-point value overflows.
std::string price_text_owned(uint64_t tick_units, uint8_t decimals, int64_t price);

// Marks an absent size for `size_text_or_na`.
inline constexpr int64_t kSizeAbsent = INT64_MIN;
// A size in the current number detail mode, or "n/a" when absent.
std::string size_text_or_na(const core::Instrument& inst, int64_t size, bool plus);

}  // namespace qx::scene
