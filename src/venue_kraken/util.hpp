#pragma once
// Small helpers of the Kraken feed: the CRC-32 of its book checksum, the
// rewriting of exponent-notation numbers into plain decimals, and the sleep
// that a stop request cuts short.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "feed/feed.hpp"

namespace qx::venue_kraken {

// The reflected CRC-32 of zlib and Ethernet (polynomial 0xEDB88320), continued
// from crc (0 for a fresh start), eight bytes per step.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);
inline uint32_t crc32(std::string_view bytes) {
  return crc32_update(0, bytes.data(), bytes.size());
}

// A number such as 1.5e-7 as the plain decimal 0.00000015 (at most 64 bytes),
// or none when the text is not mantissa, marker and a 1-3 digit exponent.
std::optional<std::string> expand_exponent_decimal(std::string_view text);

// Waits the duration in steps of at most 20 ms; true when the stop flag ended it
// (also at once when the flag is already set).
bool sleep_unless_stopped(std::chrono::nanoseconds d, const feed::StopFlag& stop);

}  // namespace qx::venue_kraken
