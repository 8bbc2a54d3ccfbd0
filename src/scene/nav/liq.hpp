#pragma once
// Liquidation map data: snapshots of dollars that would be force-closed per
// price and time slot, and the smoothed field on a log-price grid, lined up
// from slot to slot and stored as half-float texels.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qx::scene {

struct LiqLevel {
  double price = 0;  // dollars per coin
  float long_usd = 0;
  float short_usd = 0;
};

struct LiqSlot {
  std::vector<LiqLevel> levels;  // ascending price
  int64_t time = 0;              // seconds since 1970 UTC
  double ref_price = 0;
};

struct LiqData {
  std::string symbol;          // "BTCUSDT" or "ETHUSDT"
  std::vector<LiqSlot> slots;  // ascending time
  double band_pct = 0.05;      // relative width of one level's band, percent
};

struct LiqModel {
  std::vector<int64_t> slot_times;
  std::vector<double> slot_prices;
  std::shared_ptr<const std::vector<uint16_t>> texels;  // rows x slots half floats, slot-major
  double log_base = 0;                                  // ln of the price at the centre of row 0
  double log_step = 1;
  uint32_t rows = 0;
  uint32_t slots = 0;
  float max_value = 0;
};

// Builds the field of a snapshot; the empty model when it holds no usable price.
LiqModel liq_model_build(const LiqData& data);
// How many of the ascending levels lie below p - d.
size_t liq_levels_lower_bound(std::span<const LiqLevel> levels, double p, double d);
// IEEE 754 half precision of a float, rounded to nearest even.
uint16_t float_to_half(float f);

}  // namespace qx::scene
