#pragma once
// The resting-size heat sampler a heat view attaches to an instrument: fed
// with every book change, set up once the book is trusted, and advanced by the
// instrument's clock; finished columns go out through the handle's own ring.
#include <cstdint>
#include <memory>
#include <vector>

#include "book/heat.hpp"
#include "spsc/broadcast.hpp"

namespace qx::engine {

struct InstrumentState;

struct HeatHandle {
  book::HeatSampler sampler;
  book::HeatConfig config;  // column length and rows; the row step is chosen at set-up
  uint8_t set_up = 0;
  std::vector<book::HeatRecord> waiting;                        // finished columns of one advance
  std::shared_ptr<spsc::BroadcastRing<book::HeatRecord>> ring;  // what heat views read
  uint64_t ring_pos = 1;
  uint32_t fixed_unit = 0;    // price unit of a row; 0: chosen from the mid
  uint32_t unit_divisor = 1;  // 0 acts as 1
  uint64_t columns = 0;       // column advances so far
};

// A handle for a heat view: columns of period_ns, `rows` rows per resolution.
std::unique_ptr<HeatHandle> heat_handle_new(int64_t period_ns, uint32_t rows, uint32_t fixed_unit,
                                            uint32_t unit_divisor, uint64_t ring_capacity);

// The row unit for a mid: the first of 1, 2, 5, 10, 20, 50, ... that is at
// least max(|mid| x 0.0025 / divisor, 1).
uint32_t heat_unit_for_mid(int64_t mid, uint32_t divisor);

// After every applied event: sets the sampler up once the book is trusted,
// then moves its columns along the instrument's clock and publishes them.
void heat_step(InstrumentState& inst);
// Sets a new handle up at once when the book is trusted and has a best price,
// publishing a first column of the book as it stands; otherwise the first
// such event does it.
void heat_open(InstrumentState& inst);

}  // namespace qx::engine
