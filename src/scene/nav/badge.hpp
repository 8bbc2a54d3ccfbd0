#pragma once
// Fixed badge colours by which multi-venue views (tape, DOM, combined charts)
// tell venues apart; repeated feeds of one venue get lighter shades.
#include <array>
#include <cstdint>
#include <span>

namespace qx::scene {

// RGBA8 (red lowest, opaque) of a venue code, mixed toward white by 28 % per repeat, at most 70 %.
uint32_t venue_badge_color(uint8_t venue, uint64_t repeat);

// Colours of up to five feeds in list order; unused entries stay 0.
std::array<uint32_t, 5> venue_badge_colors(std::span<const uint8_t> venues);

}  // namespace qx::scene
