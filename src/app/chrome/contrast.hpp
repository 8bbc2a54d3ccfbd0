#pragma once
// The two colour rules every window's text uses to stay readable on any theme.
// Colours are RGBA8 with red in the lowest byte; alpha is ignored.
#include <cstdint>

namespace qx::app {

// WCAG 2 contrast ratio of two colours.
double contrast_ratio(uint32_t a, uint32_t b);
// On a light reference (r+g+b above 480) the colour darkened in steps of 0.05 until it
// reads at 4.5 on the background; otherwise the colour itself (opaque).
uint32_t darken_for_contrast(uint32_t color, uint32_t reference, uint32_t background);

}  // namespace qx::app
