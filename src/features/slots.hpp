#pragma once
// Order-flow features requested by scripts, interned into shared slots whose
// values are written into the script's context before every call.

#include <cstdint>
#include <vector>

#include "features/frame.hpp"

namespace qx::features {

// One feature a script asks for (filled by the runtime's manifest reader).
struct FeatureSpec {
  uint8_t kind = 0;
  uint8_t p1 = 0;
  uint16_t p2 = 0;
  uint32_t p3 = 0;
  int64_t p4 = 0;
};

// Context bytes of feature j: kFeatureValuesOffset + 8 × j, for j below kMaxScriptFeatures.
inline constexpr size_t kFeatureValuesOffset = 1024;
inline constexpr size_t kMaxScriptFeatures = 384;

// One distinct feature of a frame and what its code needs.
struct FeatureSlot {
  FeatureSpec spec;
  uint8_t code = 10;
  bool long_window = false;
  uint64_t window = 0;
  uint64_t threshold = 0;
  uint8_t statistic = 0;
  uint32_t window_ms = 0;
  uint16_t levels = 0;
  uint8_t side = 0;
  bool stacked = false;
  int64_t min_size = 0;
  uint32_t max_distance = 0;
};

// The slots of a frame (kept beside it by the runtime).
struct FeatureSlots {
  std::vector<FeatureSlot> slots;
};

// Returns the slot of an equal earlier request or makes one, creating windows and trackers.
uint32_t feature_slot_intern(FeatureFrame& f, FeatureSlots& s, const FeatureSpec& spec);
// The value of one slot now (na as NaN).
double feature_slot_value(FeatureFrame& f, const FeatureSlots& s, uint32_t slot);
// Writes the values of a script's slots at context + 1024 + 8j, for j below min(count, 384).
void feature_values_write(FeatureFrame& f, const FeatureSlots& s, const uint32_t* list, size_t list_len,
                          size_t feature_count, uint8_t* context, size_t context_len);

}  // namespace qx::features
